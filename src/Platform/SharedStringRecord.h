#pragma once
// Making string records from known lengths: the one place a record's length is bounded.
#include <cstddef>
#include <cstdint>

struct SharedString;

// Longest text a record keeps: its length has 31 bits, and a length with bit 31 set would mark the
// text as not owned (never freed) and be cut by every reader of the length.
constexpr size_t SHAREDSTRING_MAX_LENGTH = size_t(INT32_MAX) - 1;

// Record with a copy of a's la bytes then b's lb bytes, refCount 1. Null (nothing read) when the
// text would be longer than SHAREDSTRING_MAX_LENGTH, or when memory ran out.
SharedString* SharedString_NewJoined(const char* a, size_t la, const char* b, size_t lb);
