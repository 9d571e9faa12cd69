// POSIX terminal backend: keystrokes from the controlling terminal (/dev/tty),
// so they come from the terminal even when standard input is redirected.
// Keystroke mode is entered in one place, in the foreground, where the
// terminal's own settings are saved; restore() puts them back, guarded by a
// flag so every way out can call it: the end of the description, exit, and
// the signal handlers.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/key_decoder.h"
#include "platform/keys.h"
#include "platform/signals.h"
#include "platform/terminal.h"

const bool TERMINAL_ECHOES_LEAD_CODE = false;  // a raw 0xE0 would corrupt a UTF-8 terminal

namespace {

int tty_fd = -1;
termios saved_settings;  // the user's, taken when keystroke mode is entered
termios raw_settings;
volatile std::sig_atomic_t raw_active = 0;
volatile std::sig_atomic_t raw_wanted = 0;  // between terminal_raw_begin and restore
volatile std::sig_atomic_t waited = 0;      // the run waited for a key at the terminal
key_decoder decoder;

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

void leave_raw() {
    if (raw_active == 0) return;
    tcsetattr(tty_fd, TCSADRAIN, &saved_settings);
    raw_active = 0;
}

// Saves the settings as they are now (unless they are still keystroke
// mode's own, as after a stop nobody resumed from) and enters keystroke mode.
void enter_raw() {
    termios now{};
    if (tcgetattr(tty_fd, &now) != 0) return;
    if (raw_active == 0 || !same_settings(now, raw_settings)) saved_settings = now;
    raw_settings = saved_settings;
    // Bytes arrive as typed: no line editing, no echo, no CR/LF translation,
    // no flow control. ISIG stays on, so the interrupt and suspend keys work.
    raw_settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    raw_settings.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
    raw_settings.c_cc[VMIN] = 1;
    raw_settings.c_cc[VTIME] = 0;
    raw_active = tcsetattr(tty_fd, TCSADRAIN, &raw_settings) == 0 ? 1 : 0;
}

bool signal_ignored(int sig) {
    struct sigaction old {};
    return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

// A process in the background that changes the settings is stopped by the
// terminal; it waits for fg here, before it takes the settings to save.
void wait_for_foreground() {
    while (tcgetpgrp(tty_fd) != getpgrp() && !signal_ignored(SIGTTOU)) kill(0, SIGTTOU);
}

class tty_source final : public byte_source {
public:
    int next_byte(int wait_ms) override {
        if (!wait_readable(wait_ms)) return -1;
        unsigned char b = 0;
        for (;;) {
            const ssize_t got = read(tty_fd, &b, 1);
            if (got == 1) return b;
            if (got == 0 || errno != EINTR) return -1;
        }
    }

    static bool wait_readable(int wait_ms) {
        waited = 1;
        pollfd p{tty_fd, POLLIN, 0};
        for (;;) {
            const int ready = poll(&p, 1, wait_ms);
            if (ready > 0) return true;  // data, or a hang-up that read() reports
            if (ready == 0 || errno != EINTR) return false;
        }
    }
};

}  // namespace

// The echo of a code: the code itself, but control codes other than NUL,
// Backspace, Enter and Tab are shown as ^X, the way the terminal's own echo
// shows them, so none of them (Esc starts a sequence, SO switches character
// sets) can change the terminal's state.
void terminal_echo(int code) {
    unsigned char out[2] = {static_cast<unsigned char>(code), 0};
    std::size_t len = 1;
    const bool shown_raw = code == 0 || code == KEY_BACKSPACE || code == KEY_ENTER || code == '\t';
    if (code < 0x20 && !shown_raw) {
        out[0] = '^';
        out[1] = static_cast<unsigned char>(code + 0x40);
        len = 2;
    }
    while (write(tty_fd, out, len) < 0 && errno == EINTR) {
    }
}

bool terminal_open() {
    tty_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios now{};
    if (tty_fd >= 0 && tcgetattr(tty_fd, &now) == 0) {
        std::atexit(terminal_restore);
        return true;
    }
    if (tty_fd >= 0) close(tty_fd);
    tty_fd = -1;
    return false;
}

bool terminal_is_stdin() { return isatty(STDIN_FILENO) == 1; }

void terminal_raw_begin() {
    wait_for_foreground();
    hold_ending_signals();
    raw_wanted = 1;
    enter_raw();
    release_ending_signals();
}

void terminal_raw_end() {
    hold_ending_signals();
    raw_wanted = 0;
    leave_raw();
    release_ending_signals();
}

void terminal_restore() {
    raw_wanted = 0;
    leave_raw();
}

void terminal_discard_typed() {
    if (tty_fd >= 0 && waited != 0) tcflush(tty_fd, TCIFLUSH);
}

void terminal_before_stop() { leave_raw(); }

bool terminal_after_continue() {
    termios now{};
    if (tty_fd >= 0 && tcgetattr(tty_fd, &now) != 0) return false;
    if (raw_wanted != 0) enter_raw();
    return true;
}

bool terminal_key_waiting(int wait_ms) { return decoder.has_pending() || tty_source::wait_readable(wait_ms); }

int terminal_read_key(unsigned char codes[2]) {
    tty_source source;
    const auto erase = static_cast<unsigned char>(saved_settings.c_cc[VERASE]);
    int count = 0;
    while (count == 0) count = decoder.decode(source, erase == _POSIX_VDISABLE ? 0 : erase, codes);
    return count;
}

bool text_is_utf8() {
    // The environment's character set, with the locale the run had put back.
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    char saved[64] = "C";
    if (current != nullptr && std::strlen(current) < sizeof saved)
        std::memcpy(saved, current, std::strlen(current) + 1);
    const bool set = std::setlocale(LC_CTYPE, "") != nullptr;
    const char* codeset = nl_langinfo(CODESET);
    const bool utf8 = set && codeset != nullptr &&
                      (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    std::setlocale(LC_CTYPE, saved);
    return utf8;
}
