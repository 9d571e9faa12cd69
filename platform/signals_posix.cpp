#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "platform/files.h"
#include "platform/keys.h"
#include "platform/out_folder.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace {

// Every signal whose default action ends the process and that a user or
// the system may send while the run waits.
constexpr int ENDING_SIGNALS[] = {SIGINT,  SIGQUIT, SIGHUP,  SIGTERM, SIGPIPE,   SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

sigset_t ending_set;

void write_all(int fd, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t put = write(fd, text, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        text += put;
        left -= static_cast<std::size_t>(put);
    }
}

void on_ending_signal(int sig) {
    terminal_restore();
    terminal_discard_typed();
    discard_patch();
    drop_out_file();
    signal(sig, SIG_DFL);
    raise(sig);  // delivered when the handler returns, as the signal is unblocked then
}

// Ctrl-Z: stop with the terminal in its usual mode.
void on_suspend(int /*sig*/) {
    const int interrupted_errno = errno;
    terminal_before_stop();
    signal(SIGTSTP, SIG_DFL);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    kill(getpid(), SIGTSTP);  // stops here until SIGCONT
    struct sigaction act {};
    act.sa_handler = on_suspend;
    act.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &act, nullptr);
    errno = interrupted_errno;
}

// After any stop: keystroke mode again if it was on, and the prompt again.
void on_continue(int /*sig*/) {
    const int interrupted_errno = errno;
    const char* prompt = waiting_prompt();
    if (terminal_after_continue() && prompt != nullptr) write_all(STDOUT_FILENO, prompt);
    errno = interrupted_errno;
}

// Installs handler for sig unless the process was started with it ignored.
void handle_unless_ignored(int sig, void (*handler)(int), int flags) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
    struct sigaction act {};
    act.sa_handler = handler;
    act.sa_flags = flags;
    sigemptyset(&act.sa_mask);
    if (handler == on_ending_signal) act.sa_mask = ending_set;  // one ending at a time
    sigaction(sig, &act, nullptr);
}

}  // namespace

void watch_signals() {
    sigemptyset(&ending_set);
    for (int sig : ENDING_SIGNALS) sigaddset(&ending_set, sig);
    for (int sig : ENDING_SIGNALS) handle_unless_ignored(sig, on_ending_signal, 0);
    handle_unless_ignored(SIGTSTP, on_suspend, SA_RESTART);
    handle_unless_ignored(SIGCONT, on_continue, SA_RESTART);
}

void hold_ending_signals() { sigprocmask(SIG_BLOCK, &ending_set, nullptr); }
void release_ending_signals() { sigprocmask(SIG_UNBLOCK, &ending_set, nullptr); }

bool ending_signal_held() {
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    return std::any_of(std::begin(ENDING_SIGNALS), std::end(ENDING_SIGNALS),
                       [&pending](int sig) { return sigismember(&pending, sig) == 1; });
}
