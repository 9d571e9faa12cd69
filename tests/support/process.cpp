/*
 * Starts a command in a forked child and gathers its output and end state, either through three
 * pipes or through a pseudo-terminal. Both ways end in exec_in() in the child and decode_status()
 * in the parent. The piped way is a single call that drains the pipes until the child ends. A
 * pty_session lives across calls: its waiting methods append what the terminal shows to output_
 * and search all of it, until finish() reaps the child. Waits on the child have deadlines, so a
 * hang becomes a failure.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

// argv[0] is the program to run.
[[noreturn]] void exec_in(const std::vector<std::string>& command, const std::string& cwd) {
    // The folder changes before execv, so a relative program path is looked up from cwd. _exit
    // keeps the forked copy from running the test program's exit handlers or flushing its buffers.
    // Code 126 means the folder failed, 127 the program.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// A status fits only one of the two cases, so a process killed by a signal keeps exit_code at -1,
// and one that exited keeps signal at 0.
void decode_status(int status, run_result& r) {
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
}

// Waits for pid, killing it after timeout_ms so a hang fails the test.
int wait_or_kill(pid_t pid, int timeout_ms) {
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (clock_type::now() > deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child, so it doesn't stay behind as a zombie.
            waitpid(pid, &status, 0);
            throw std::runtime_error("discgraft did not end in time");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status;
}

// Reads both pipes until the process has ended and its output is read (a
// helper it started, such as wineserver, may keep the pipes open), and
// returns its wait status. Kills it after timeout_ms so a hang fails the test.
int collect(pid_t pid, int out_fd, int err_fd, run_result& r, int timeout_ms) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    bool ended = false;
    int status = 0;
    for (int open_fds = 2; open_fds > 0;) {
        if (clock_type::now() > deadline) break;
        // The child's end is looked for only after 20 ms without output. Once it is seen, one more
        // quiet poll must follow before the loop stops, so output written just before the exit is
        // still read.
        if (poll(fds, 2, 20) <= 0) {
            if (ended) break;
            ended = waitpid(pid, &status, WNOHANG) == pid;
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else {
                // End of file or a read error. poll skips a negative descriptor, so the closed
                // pipe can't wake the loop again.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    // The child may close both pipes and run on, so it gets what is left of the time. Past the
    // deadline left is negative, say -5, and becomes 1 ms. A child already reaped must not be
    // waited for again.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    return ended ? status : wait_or_kill(pid, static_cast<int>(std::max<long>(left.count(), 1)));
}

// Printable text without blanks and without CSI escape sequences.
std::string without_blanks_and_sequences(const std::string& screen) {
    std::string text;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        if (screen[i] == '\x1b' && i + 1 < screen.size() && screen[i + 1] == '[') {
            // Skips the escape and bracket, then the parameters up to the final byte (0x40 to
            // 0x7E), which the outer loop's ++i steps over. In ESC [ 1 2 C A the scan stops at C,
            // and A is the next character looked at.
            i += 2;
            while (i < screen.size() && (screen[i] < 0x40 || screen[i] > 0x7E)) ++i;
        } else if (screen[i] != ' ' && screen[i] != '\r' && screen[i] != '\n') {
            text += screen[i];
        }
    }
    return text;
}

}  // namespace

run_result run_detached_command(const std::vector<std::string>& command, const std::string& input,
                                const std::string& cwd) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        // A new session has no controlling terminal, so the child can't reach the one the tests
        // were started from.
        setsid();
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must not keep in[1], or its own copy of the write end would hold off end of
        // file on its standard input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        exec_in(command, cwd);
    }
    // With out[1] or err[1] still open here, collect() would see no end of file on those pipes.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A child that ends without reading its input would otherwise kill the test program with
    // SIGPIPE. Ignored, the signal turns into a failed write. The setting stays in force after
    // this call.
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
        // The tool may end without reading all of it.
    }
    close(in[1]);
    run_result r;
    const int status = collect(pid, out[0], err[0], r, 20000);
    close(out[0]);
    close(err[0]);
    decode_status(status, r);
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
    return r;
}

run_result run_detached(const std::vector<std::string>& args, const std::string& input,
                        const std::string& cwd) {
    run_result r = run_detached_command(tool_command(args), input, cwd);
    // Only the failures of a run with options go to standard error; the
    // tests that expect one compare it.
    const bool options = !args.empty() && args[0].size() > 1 && args[0][0] == '-';
    // A run without options must keep standard error empty even when it fails; a lone "-" is not
    // an option here. With options, exit code 1 is exempt but 0 is not.
    if (!options || r.exit_code == 0) {
        EXPECT_EQ(r.err, "") << "standard error of discgraft";
    }
    return r;
}

std::vector<std::string> tool_command(const std::vector<std::string>& args) {
    std::vector<std::string> command{DISCGRAFT_BIN};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

pty_session::pty_session(const std::vector<std::string>& command, const std::string& cwd,
                         const std::string& stdin_path) {
    // The parent keeps the slave end open too: settings() and unread_input() ask through it, and
    // the terminal stays up after the child has closed its own copies.
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    // Taken before the fork, so the child can't have changed anything yet.
    tcgetattr(slave_, &initial_);
    pid_ = fork();
    if (pid_ == 0) {
        close(master_);
        // TIOCSCTTY works only for a session leader without a controlling terminal, so setsid must
        // come first.
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);
        dup2(slave_, 0);
        dup2(slave_, 1);
        dup2(slave_, 2);
        if (slave_ > 2) close(slave_);
        // Runs before exec_in() changes the folder, so a relative stdin_path is taken from the
        // test program's folder. Output and the controlling terminal stay as set above.
        if (!stdin_path.empty()) {
            const int fd = open(stdin_path.c_str(), O_RDONLY);
            if (fd < 0) _exit(125);
            dup2(fd, 0);
            close(fd);
        }
        exec_in(command, cwd);
    }
}

pty_session::~pty_session() {
    // finish() sets pid_ to -1 once the child is reaped. The check matters because kill with -1
    // signals every process it may reach.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    close(slave_);
}

void pty_session::send(const std::string& bytes) {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("write to the terminal");
    }
}

// Call it only before finish() has reaped the child, while pid_ still names it.
void pty_session::signal(int sig) const { kill(pid_, sig); }

void pty_session::hang_up() {
    close(master_);
    master_ = -1;
}

void pty_session::read_available(int timeout_ms) {
    // After hang_up() there is nothing to read; the sleep keeps the callers' loops from spinning.
    if (master_ < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        return;
    }
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return;
    char buf[4096];
    const ssize_t got = read(master_, buf, sizeof buf);
    if (got > 0) output_.append(buf, static_cast<std::size_t>(got));
}

bool pty_session::wait_until(const std::function<bool()>& done, int timeout_ms) {
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is tested before the clock, so text collected earlier counts at once, and the
    // last read gets its check even past the deadline.
    while (!done()) {
        if (clock_type::now() > deadline) return false;
        read_available(20);
    }
    return true;
}

bool pty_session::wait_for(const std::string& text, int timeout_ms) {
    return wait_until([&] { return output_.find(text) != std::string::npos; }, timeout_ms);
}

bool pty_session::wait_for_text(const std::string& text, int timeout_ms) {
    const std::string wanted = without_blanks_and_sequences(text);
    // Filters the whole output anew each time, because an escape sequence may arrive split between
    // two reads.
    return wait_until([&] { return without_blanks_and_sequences(output_).find(wanted) != std::string::npos; },
                      timeout_ms);
}

bool pty_session::wait_keystroke_mode(bool on, int timeout_ms) {
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (((settings().c_lflag & ICANON) == 0) != on) {
        if (clock_type::now() > deadline) return false;
        // Reading on keeps the child from blocking on a full terminal while its mode is awaited.
        read_available(5);
    }
    return true;
}

run_result pty_session::finish(int timeout_ms) {
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        // pid_ is still set here, so the destructor kills and reaps the child.
        if (clock_type::now() > deadline) throw std::runtime_error("discgraft did not end in time");
        read_available(10);
    }
    pid_ = -1;
    // Picks up what the terminal still holds after the exit, at most 4096 bytes a read.
    for (int i = 0; i < 5; ++i) read_available(10);
    run_result r;
    decode_status(status, r);
    // Everything since the start, standard error included, as both go to the terminal; err stays
    // empty.
    r.out = output_;
    return r;
}

termios pty_session::settings() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
}

void pty_session::set_settings(const termios& t) const { tcsetattr(slave_, TCSANOW, &t); }

int pty_session::unread_input() const {
    int n = 0;
    ioctl(slave_, FIONREAD, &n);
    return n;
}

// Compares flags and control characters field by field; line speeds are left out.
bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool wait_for_creation(int fd, const std::string& prefix, int timeout_ms) {
    alignas(inotify_event) char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, timeout_ms) > 0) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // The kind of event isn't tested, so the watch behind fd decides what counts. Events
            // without a name have len 0.
            if (event->len > 0 && std::string(event->name).rfind(prefix, 0) == 0) return true;
            // Events vary in size: a fixed header, then len bytes of padded name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return false;
}
