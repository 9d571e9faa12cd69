// Keystrokes for the description and the wait before the offset. They come
// from the controlling terminal (the console on Windows) even when standard
// input or output is redirected; a process without one takes them from
// standard input instead, so the tool can be scripted.
#pragma once

constexpr int KEY_BACKSPACE = 8;
constexpr int KEY_ENTER = 13;
constexpr int KEY_ESC = 27;
constexpr int KEYS_ENDED = -1;  // read_key_echo: no keystroke will come
constexpr int WAIT_FOREVER = -1;

// Picks the keystroke source: the terminal, or standard input without one.
void open_keys();
bool keys_from_terminal();

// Keystroke mode for typing a description: no line buffering, no echo by
// the terminal, the interrupt key still working. end_keystrokes is safe to
// call at any time and any number of times.
void begin_keystrokes();
void end_keystrokes();

// True when a code is ready for read_key_echo, or when the keystrokes have
// ended (read_key_echo then answers at once). Waits up to wait_ms
// (WAIT_FOREVER: until then). Consumes nothing.
bool key_waiting(int wait_ms);

// The next code, echoed. A key without a character gives a lead code (0 or
// 224) and then its key code on the next call; a POSIX terminal shows
// neither, the Windows console shows the lead code. KEYS_ENDED when no
// keystroke can come any more.
int read_key_echo();

// Before the offset is read: waits for a keystroke at the terminal when
// standard input is not that terminal; no wait otherwise.
void await_offset_key();

// At the end of the run: drops keys typed at the terminal that the run has
// not read, once it has waited there, so they never reach the next program.
void discard_typed_ahead();

// The prompt the run waits at (nullptr: none), shown again when the run
// resumes after a stop.
void set_waiting_prompt(const char* prompt);
const char* waiting_prompt();
