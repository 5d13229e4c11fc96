// An overlay canvas that records each text and rectangle drawn as one line, for the overlay tests.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Sound/DIZezaDU/AL.h"

namespace audiotest {

struct RecordingCanvas : AudioDebugCanvas {
    std::vector<std::string> calls;
    float TextWidth(const char* text) override { return float(std::strlen(text)) * 6; }
    float LineHeight() override { return 10; }
    void Text(uint32_t outline, uint32_t colour, float x, float y, const char* text) override {
        char line[300];
        std::snprintf(line, sizeof line, "text %x %x %g %g %s", outline, colour, double(x), double(y), text);
        calls.push_back(line);
    }
    void Rect(uint32_t colour, float x, float y, float w, float h) override {
        char line[200];
        std::snprintf(line, sizeof line, "rect %x %g %g %g %g", colour, double(x), double(y), double(w), double(h));
        calls.push_back(line);
    }
};

}  // namespace audiotest
