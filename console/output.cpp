#include "console/output.hpp"

#include <cstdarg>

std::FILE* console_out = stdout;

void status_write(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(console_out, format, args);
    va_end(args);
    std::fflush(console_out);
}

void line_write(const char* text) {
    std::fputs(text, console_out);
    std::fputc('\n', console_out);
    std::fflush(console_out);
}
