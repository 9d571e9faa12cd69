// The backend behind keys.h: one file per platform (terminal_posix.cpp,
// terminal_windows.cpp), chosen by the build.
#pragma once

bool terminal_open();  // false when the process has no terminal
bool terminal_is_stdin();
void terminal_raw_begin();
void terminal_restore();
bool terminal_key_waiting(int wait_ms);
// The codes of the next key into codes: their count (1, or 2 for a key
// without a character), or KEYS_ENDED. Nothing is echoed.
int terminal_read_key(unsigned char codes[2]);
void terminal_echo(int code);
