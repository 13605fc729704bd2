// Keyboard polling on the controlling terminal (standard input), and the
// signals that ask a run to stop.
//
// While a compute loop runs, a terminal on standard input is put in
// non-canonical mode without echo; it is restored on every way out: normal
// end, exit(), and the signals that end or stop the process. Without a
// terminal, or with standard output going into a pipe (the terminal then
// belongs to the pipeline's other programs too), nothing is touched and no
// key is ever waiting.
#pragma once

constexpr int key_escape = 27;

// Enters key mode (idempotent) and from then on takes SIGINT, SIGTERM and
// SIGHUP as requests to stop; before it they keep their default action.
void keys_begin();
// Puts the terminal back as keys_begin found it, dropping unread keys.
void keys_end();

// Whether a key is waiting; never waits, never takes the key.
bool key_waiting();
// The next key: 27 for a lone ESC, 0 for an escape sequence (arrow or
// function key, consumed whole), else the byte. Call after key_waiting().
int read_key();

// The signal that asked the run to stop (taken like ESC), or 0.
int stop_requested();
