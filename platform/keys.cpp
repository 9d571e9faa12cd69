#include "platform/keys.h"

#include <cstdio>

#include "platform/terminal.h"

namespace {

bool from_terminal = false;
int pending_code = -1;  // key code of a two-code key, delivered on the next read
const char* volatile prompt_shown = nullptr;

// Without a terminal, keystrokes are the bytes of standard input, read
// through the same stdio stream the offset is read from; nothing is echoed.
int read_stdin_key() {
    const int c = std::getchar();
    if (c == EOF) return KEYS_ENDED;
    return c == '\n' ? KEY_ENTER : c;
}

constexpr int LINE_FEED = 10;
constexpr int DEL = 127;

// Enter and Backspace in all their forms, whatever the backend: CR and LF
// (Ctrl-J) are Enter, Ctrl-H and DEL (Ctrl+Backspace on Windows) Backspace.
int normalized(int code) {
    if (code == LINE_FEED) return KEY_ENTER;
    if (code == DEL) return KEY_BACKSPACE;
    return code;
}

// A key without a character gives its lead code now and its key code on the
// next call; neither shows unless the backend echoes lead codes.
int read_terminal_key() {
    if (pending_code >= 0) {
        const int code = pending_code;
        pending_code = -1;
        return code;
    }
    unsigned char codes[2];
    const int count = terminal_read_key(codes);
    if (count == KEYS_ENDED) return KEYS_ENDED;
    if (count == 2) {
        pending_code = codes[1];
        if (TERMINAL_ECHOES_LEAD_CODE) terminal_echo(codes[0]);
        return codes[0];
    }
    const int code = normalized(codes[0]);
    terminal_echo(code);
    return code;
}

}  // namespace

void open_keys() { from_terminal = terminal_open(); }

bool keys_from_terminal() { return from_terminal; }

void begin_keystrokes() {
    if (from_terminal) terminal_raw_begin();
}

void end_keystrokes() {
    if (from_terminal) terminal_raw_end();
}

bool key_waiting(int wait_ms) { return !from_terminal || pending_code >= 0 || terminal_key_waiting(wait_ms); }

int read_key_echo() { return from_terminal ? read_terminal_key() : read_stdin_key(); }

void await_offset_key() {
    if (from_terminal && !terminal_is_stdin()) terminal_key_waiting(WAIT_FOREVER);
}

void discard_typed_ahead() {
    if (from_terminal) terminal_discard_typed();
}

void set_waiting_prompt(const char* prompt) { prompt_shown = prompt; }

const char* waiting_prompt() { return prompt_shown; }
