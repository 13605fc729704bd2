#include "console/output.hpp"

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <vector>

std::FILE* console_out = stdout;

namespace {
char last_char = '\n';

// The texts end without a line feed; at a terminal that would leave the
// shell's prompt on the last progress line.
void end_with_line_feed() {
    if (console_out == stdout && last_char != '\n' && isatty(STDOUT_FILENO)) {
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

void track(const char* text, std::size_t len) {
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        std::atexit(end_with_line_feed);
    }
    if (len > 0) last_char = text[len - 1];
}
}  // namespace

void status_write(const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int len = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (len < 0) {
        va_end(again);
        return;
    }
    if (std::size_t(len) < sizeof small) {
        std::fwrite(small, 1, std::size_t(len), console_out);
        track(small, std::size_t(len));
    } else {
        std::vector<char> big(std::size_t(len) + 1);
        std::vsnprintf(big.data(), big.size(), format, again);
        std::fwrite(big.data(), 1, std::size_t(len), console_out);
        track(big.data(), std::size_t(len));
    }
    va_end(again);
    std::fflush(console_out);
}

void line_write(const char* text) {
    std::fputs(text, console_out);
    std::fputc('\n', console_out);
    track("\n", 1);
    std::fflush(console_out);
}

void console_line_ended() { track("\n", 1); }
