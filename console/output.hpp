// The two output paths of the console texts. Both go to standard error, so
// that standard output carries only the decimals, and appear at once.
#pragma once
#include <cstdio>

// Where the console texts go; tests point it elsewhere.
extern std::FILE* console_out;

// Formatted text, no line end of its own. At a terminal a rewritten line
// (one that starts with a carriage return and holds no line feed) is cut to
// the terminal's width and clears what is left of the line it overwrites.
void status_write(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text and a line feed.
void line_write(const char* text);

// "NAME: REASON." after a failed write of the file NAME, the reason from
// strerror(error); nothing when error is 0.
void failure_reason(const char* name, int error);

// A text of the user's (an answer, a value) fit to show inside a message:
// at most `most` bytes, those outside printable ASCII as '?'.
void shown_text(const char* text, std::size_t len, std::size_t most, char* out);
