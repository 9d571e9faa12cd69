// POSIX terminal backend: keystrokes from the controlling terminal (/dev/tty),
// so they come from the terminal even when standard input is redirected.
// One place saves the settings and switches to keystroke mode; restore() puts
// them back, guarded by a flag so every way out can call it: the end of the
// description, exit, and the signal handlers below.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <initializer_list>

#include "platform/key_decoder.h"
#include "platform/keys.h"
#include "platform/terminal.h"

namespace {

int tty_fd = -1;
termios saved_settings;
volatile std::sig_atomic_t raw_active = 0;
key_decoder decoder;

void restore() {
    if (raw_active == 0) return;
    tcsetattr(tty_fd, TCSADRAIN, &saved_settings);
    raw_active = 0;
}

void enter_raw() {
    termios raw = saved_settings;
    // Bytes arrive as typed: no line editing, no echo, no CR/LF translation.
    // ISIG stays on, so the interrupt and suspend keys keep working.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(tty_fd, TCSADRAIN, &raw) == 0) raw_active = 1;
}

// Interrupt, quit, hang-up and terminate: restore, then die of the signal.
void on_fatal_signal(int sig) {
    restore();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Suspend with the terminal restored; resume keystroke mode after fg.
void on_suspend(int /*sig*/) {
    const int interrupted_errno = errno;
    const bool was_raw = raw_active != 0;
    restore();
    std::signal(SIGTSTP, SIG_DFL);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    kill(getpid(), SIGTSTP);  // stops here until SIGCONT
    std::signal(SIGTSTP, on_suspend);
    if (was_raw) enter_raw();
    errno = interrupted_errno;
}

void install_handlers() {
    struct sigaction act {};
    sigemptyset(&act.sa_mask);
    act.sa_handler = on_fatal_signal;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &act, nullptr);
    act.sa_handler = on_suspend;
    act.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &act, nullptr);
    std::atexit(restore);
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
    if (tty_fd < 0) return false;
    if (tcgetattr(tty_fd, &saved_settings) != 0) {
        close(tty_fd);
        tty_fd = -1;
        return false;
    }
    install_handlers();
    return true;
}

bool terminal_is_stdin() { return isatty(STDIN_FILENO) == 1; }

void terminal_raw_begin() {
    if (raw_active == 0) enter_raw();
}

void terminal_restore() { restore(); }

bool terminal_key_waiting(int wait_ms) { return decoder.has_pending() || tty_source::wait_readable(wait_ms); }

int terminal_read_key(unsigned char codes[2]) {
    tty_source source;
    const auto erase = static_cast<unsigned char>(saved_settings.c_cc[VERASE]);
    int count = 0;
    while (count == 0) count = decoder.decode(source, erase == _POSIX_VDISABLE ? 0 : erase, codes);
    return count;
}
