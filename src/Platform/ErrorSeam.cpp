// Default run-time error route of the value core: format, then hand to the installed handler.
#include "Platform/ErrorSeam.h"
#include <cstdarg>
#include <cstdio>

static void ErrorSeam_Throw(const char* text) { throw ErrorSeamException(text); }

static ErrorSeamHandler s_handler = ErrorSeam_Throw;

ErrorSeamHandler ErrorSeam_SetHandler(ErrorSeamHandler handler) {
    ErrorSeamHandler previous = s_handler;
    s_handler = handler ? handler : ErrorSeam_Throw;
    return previous;
}

void ErrorSeam_Report(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    s_handler(text);
}
