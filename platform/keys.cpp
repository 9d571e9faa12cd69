#include "platform/keys.h"

#include <cstdio>

#include "platform/terminal.h"

namespace {

bool from_terminal = false;

// Without a terminal, keystrokes are the bytes of standard input, read
// through the same stdio stream the offset is read from; nothing is echoed.
int read_stdin_key() {
    const int c = std::getchar();
    if (c == EOF) return KEYS_ENDED;
    return c == '\n' ? KEY_ENTER : c;
}

}  // namespace

void open_keys() { from_terminal = terminal_open(); }

bool keys_from_terminal() { return from_terminal; }

void begin_keystrokes() {
    if (from_terminal) terminal_raw_begin();
}

void end_keystrokes() {
    if (from_terminal) terminal_restore();
}

bool key_waiting(int wait_ms) { return !from_terminal || terminal_key_waiting(wait_ms); }

int read_key_echo() { return from_terminal ? terminal_read_key_echo() : read_stdin_key(); }

void await_offset_key() {
    if (from_terminal && !terminal_is_stdin()) terminal_key_waiting(WAIT_FOREVER);
}
