// The backend behind keys.h: one file per platform (terminal_posix.cpp,
// terminal_windows.cpp), chosen by the build.
#pragma once

bool terminal_open();  // false when the process has no terminal
bool terminal_is_stdin();
// Keystroke mode for the description, and back to the usual mode.
void terminal_raw_begin();
void terminal_raw_end();
bool terminal_key_waiting(int wait_ms);
// The codes of the next key into codes: their count (1, or 2 for a key
// without a character), or KEYS_ENDED. Nothing is echoed.
int terminal_read_key(unsigned char codes[2]);
void terminal_echo(int code);

// Whether the lead code of a key without a character is echoed.
extern const bool TERMINAL_ECHOES_LEAD_CODE;

// True when text is shown as UTF-8: the locale's character set on POSIX,
// the console's output code page on Windows.
bool text_is_utf8();

// Safe in a signal handler and any number of times.
void terminal_restore();
// Drops whatever is still unread at the terminal, once the run has waited
// for a key there, so none of it reaches the next program.
void terminal_discard_typed();
// Around a stop of the process: the usual mode while stopped, keystroke
// mode again afterwards if it was on. terminal_after_continue is false when
// the terminal is gone (a hang-up also sends SIGCONT).
void terminal_before_stop();
bool terminal_after_continue();
