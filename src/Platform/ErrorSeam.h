// Stand-in route for run-time errors raised by the value core until the interpreter's error raiser
// is wired in: a replaceable handler, throwing ErrorSeamException by default.
#pragma once
#include <stdexcept>
#include <string>

class ErrorSeamException : public std::runtime_error {
public:
    explicit ErrorSeamException(const std::string& text) : std::runtime_error(text) {}
};

// Receives the formatted message (at most 1,023 bytes). A handler that returns instead of throwing
// means errors are being caught silently: the caller goes on with its fallback result.
using ErrorSeamHandler = void (*)(const char* text);

// Installs a handler; null restores the default (throw ErrorSeamException). Returns the previous one.
ErrorSeamHandler ErrorSeam_SetHandler(ErrorSeamHandler handler);
// printf-style report through the current handler.
void ErrorSeam_Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
