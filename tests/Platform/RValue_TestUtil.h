// Shared helpers of the value tests: the message of a raised run-time error, and scoped values.
#pragma once
#include <functional>
#include <string>
#include "Files/Code/Code_Error.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"

// Runs fn with run-time errors raised; returns the message of the error, or "" when none was raised.
// Without the exception struct the long text is returned; callers then match the message inside it.
inline std::string RaisedMessage(const std::function<void()>& fn, bool* exact = nullptr) {
    Error_SetSilent(false);
    Error_SetVariableTablesReady(true);
    try {
        fn();
    } catch (const PZVSLException& e) {
        ExceptionFields fields{};
        if (Exception_ReadStruct(&e.value, &fields)) {
            MM_Free(fields.stackLines);
            if (exact) *exact = true;
            return fields.message ? fields.message : "";
        }
        if (exact) *exact = false;
        const char* text = RValue_GetText(&e.value);
        return text ? text : "";
    }
    return "";
}

// The expected text is the message or a part of it (tests name the part they care about).
inline bool MessageMatches(const std::string& raised, bool /*exact*/, const std::string& expected) {
    return raised.find(expected) != std::string::npos;
}

#define EXPECT_RAISES(statement, expected)                                                    \
    do {                                                                                      \
        bool exact_ = false;                                                                  \
        std::string raised_ = RaisedMessage([&] { statement; }, &exact_);                     \
        EXPECT_TRUE(!raised_.empty() && MessageMatches(raised_, exact_, expected))            \
            << "expected \"" << (expected) << "\", raised \"" << raised_ << "\"";             \
    } while (0)

// Owns a string value for the length of a test.
struct ScopedString {
    RValue v{};
    explicit ScopedString(const char* text) {
        v.kind = KIND_UNDEFINED;
        RValue_SetString(&v, text);
    }
    ~ScopedString() { RValue_Free(&v); }
};

// The text RValue_AppendText writes for one value into a fresh buffer; the buffer is freed even when
// the writer raises an error.
inline std::string AppendedText(const RValue& v, int32_t startCapacity = 8) {
    int32_t capacity = startCapacity;
    char* buffer = capacity > 0 ? static_cast<char*>(MM_AllocZero(capacity)) : nullptr;
    char* pos = buffer;
    struct Owner {
        char** block;
        ~Owner() { MM_Free(*block); }
    } owner{&buffer};
    RValue_AppendText(&pos, &buffer, &capacity, &v);
    return buffer ? std::string(buffer, pos - buffer) : std::string();
}
