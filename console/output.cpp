#include "console/output.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

std::FILE* console_out = stderr;

namespace {
// The last two characters written: "\n" or "\n\r" leave the cursor on a
// fresh line.
char last_char = '\n';
char char_before = '\n';

bool at_terminal() { return console_out == stderr && isatty(STDERR_FILENO); }

// The texts end without a line feed: at a terminal that would leave the
// shell's prompt on the last progress line, and in a file or a pipe the last
// line would be one that tools reading lines drop or merge. "\n\r" leaves a
// fresh line only on a screen.
void end_with_line_feed() {
    const bool ended = last_char == '\n' || (last_char == '\r' && char_before == '\n' && at_terminal());
    if (!ended) {
        std::fputc('\n', console_out);
        std::fflush(console_out);
    }
}

void put(const char* text, std::size_t len) {
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        std::atexit(end_with_line_feed);
    }
    std::fwrite(text, 1, len, console_out);
    if (len > 1) char_before = text[len - 2];
    if (len == 1) char_before = last_char;
    if (len > 0) last_char = text[len - 1];
}

// 0 where the terminal does not say.
std::size_t terminal_columns() {
    winsize ws;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

// One column is left free: a line that fills the last one would leave the
// cursor waiting to wrap, and erasing from there takes its last character.
void put_rewritten(const char* text, std::size_t len) {
    const std::size_t columns = terminal_columns();
    if (columns > 0 && len > columns) len = columns;  // the "\r" takes no column
    put(text, len);
    put("\x1b[K", 3);
}

bool rewrites_line(const char* text, std::size_t len) {
    return len > 1 && text[0] == '\r' && std::memchr(text, '\n', len) == nullptr;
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
    std::vector<char> big;
    const char* text = small;
    if (std::size_t(len) >= sizeof small) {
        big.resize(std::size_t(len) + 1);
        std::vsnprintf(big.data(), big.size(), format, again);
        text = big.data();
    }
    va_end(again);
    if (rewrites_line(text, std::size_t(len)) && at_terminal())
        put_rewritten(text, std::size_t(len));
    else
        put(text, std::size_t(len));
    std::fflush(console_out);
}

void line_write(const char* text) {
    put(text, std::strlen(text));
    put("\n", 1);
    std::fflush(console_out);
}

void failure_reason(const char* name, int error) {
    if (error == 0) return;
    char text[4096 + 256];
    std::snprintf(text, sizeof text, "%s: %s.", name, std::strerror(error));
    line_write(text);
}

void shown_text(const char* text, std::size_t len, std::size_t most, char* out) {
    if (len > most) len = most;
    for (std::size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out[i] = c >= 0x20 && c < 0x7F ? char(c) : '?';
    }
    out[len] = '\0';
}
