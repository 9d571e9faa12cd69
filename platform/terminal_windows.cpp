// Windows console backend: keystrokes from the console's own input device
// ("CONIN$") and the echo to its output device ("CONOUT$"), so both reach the
// console even when standard input or output is redirected. The input mode
// is changed only around each read and put back at once: between reads the
// console keeps its usual mode, and Ctrl-C ends the process as it waits.
#include <windows.h>

#include "platform/key_codes.h"
#include "platform/keys.h"
#include "platform/terminal.h"

const bool TERMINAL_ECHOES_LEAD_CODE = true;  // as the console's own getch echo does

namespace {

HANDLE console_in = INVALID_HANDLE_VALUE;
volatile LONG waited = 0;  // the run waited for a key at the console
HANDLE console_out = INVALID_HANDLE_VALUE;

// The key a virtual-key code stands for when it gives no character.
bool special_key_of(WORD virtual_key, special_key& key) {
    if (virtual_key >= VK_F1 && virtual_key <= VK_F12) {
        key = nth_key(special_key::f1, virtual_key - VK_F1);
        return true;
    }
    switch (virtual_key) {
    case VK_HOME: key = special_key::home; return true;
    case VK_UP: key = special_key::up; return true;
    case VK_PRIOR: key = special_key::page_up; return true;
    case VK_LEFT: key = special_key::left; return true;
    case VK_RIGHT: key = special_key::right; return true;
    case VK_END: key = special_key::end; return true;
    case VK_DOWN: key = special_key::down; return true;
    case VK_NEXT: key = special_key::page_down; return true;
    case VK_INSERT: key = special_key::insert; return true;
    case VK_DELETE: key = special_key::del; return true;
    default: return false;
    }
}

// A character typed as Alt and digits on the numeric keypad arrives with the
// release of Alt.
bool is_alt_numpad_character(const KEY_EVENT_RECORD& key) {
    return key.bKeyDown == FALSE && key.wVirtualKeyCode == VK_MENU && key.uChar.AsciiChar != 0;
}

// A key press that gives codes: a character, or a key without one. Other key
// releases, a modifier alone, mouse, focus, menu and size events do not.
bool gives_codes(const INPUT_RECORD& event) {
    if (event.EventType != KEY_EVENT) return false;
    const KEY_EVENT_RECORD& key = event.Event.KeyEvent;
    if (is_alt_numpad_character(key)) return true;
    special_key special{};
    return key.bKeyDown != FALSE &&
           (key.uChar.AsciiChar != 0 || special_key_of(key.wVirtualKeyCode, special));
}

// Drops the events at the head of the queue that give no code, so none of
// them hides a key behind it. True when a key press is at the head.
bool key_at_head() {
    for (;;) {
        DWORD waiting = 0;
        INPUT_RECORD event{};
        DWORD got = 0;
        if (GetNumberOfConsoleInputEvents(console_in, &waiting) == 0 || waiting == 0) return false;
        if (PeekConsoleInputA(console_in, &event, 1, &got) == 0 || got == 0) return false;
        if (gives_codes(event)) return true;
        ReadConsoleInputA(console_in, &event, 1, &got);
    }
}

// The first key press, read with line input, echo and control-key
// processing off; false when the console can't be read.
bool read_key_event(KEY_EVENT_RECORD& key) {
    DWORD usual_mode = 0;
    if (GetConsoleMode(console_in, &usual_mode) == 0) return false;
    SetConsoleMode(console_in, usual_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                                ENABLE_PROCESSED_INPUT));
    INPUT_RECORD event{};
    DWORD got = 0;
    bool read = false;
    do {
        read = ReadConsoleInputA(console_in, &event, 1, &got) != 0 && got == 1;
    } while (read && !gives_codes(event));
    SetConsoleMode(console_in, usual_mode);
    if (read) key = event.Event.KeyEvent;
    return read;
}

}  // namespace

bool terminal_open() {
    console_in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (console_in == INVALID_HANDLE_VALUE || GetConsoleMode(console_in, &mode) == 0) return false;
    console_out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    return true;
}

bool terminal_is_stdin() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// The console's mode changes only for the length of one read, so there is no
// keystroke mode to enter or leave, and the console has no job control.
void terminal_raw_begin() {}
void terminal_raw_end() {}
void terminal_restore() {}
void terminal_before_stop() {}
bool terminal_after_continue() { return true; }

void terminal_discard_typed() {
    if (waited != 0) FlushConsoleInputBuffer(console_in);
}

bool terminal_key_waiting(int wait_ms) {
    waited = 1;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (key_at_head()) return true;
        DWORD wait = INFINITE;
        if (wait_ms != WAIT_FOREVER) {
            const ULONGLONG spent = GetTickCount64() - start;
            if (spent >= static_cast<ULONGLONG>(wait_ms)) return false;
            wait = static_cast<DWORD>(static_cast<ULONGLONG>(wait_ms) - spent);
        }
        // A console that can't be waited on can't be read either: the read reports it.
        if (WaitForSingleObject(console_in, wait) == WAIT_FAILED) return true;
    }
}

int terminal_read_key(unsigned char codes[2]) {
    KEY_EVENT_RECORD key{};
    if (!read_key_event(key)) return KEYS_ENDED;
    codes[0] = static_cast<unsigned char>(key.uChar.AsciiChar);
    special_key special{};
    if (codes[0] != 0 || !special_key_of(key.wVirtualKeyCode, special)) return 1;
    const key_pair pair = codes_for(special);
    codes[0] = pair.lead;
    codes[1] = pair.code;
    return 2;
}

void terminal_echo(int code) {
    const char echoed = static_cast<char>(code);
    DWORD written = 0;
    WriteConsoleA(console_out, &echoed, 1, &written, nullptr);
}

bool text_is_utf8() { return GetConsoleOutputCP() == CP_UTF8; }
