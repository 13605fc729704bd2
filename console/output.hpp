// The two output paths. Both go to standard output and appear at once.
#pragma once
#include <cstdio>

// Where the console texts go; tests point it elsewhere.
extern std::FILE* console_out;

// Formatted text, no line end of its own.
void status_write(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text and a line feed.
void line_write(const char* text);

// Output that bypassed the two paths (the decimals on standard output) ended
// with a line feed.
void console_line_ended();
