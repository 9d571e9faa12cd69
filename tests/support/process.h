// Running the built discgraft: detached from any terminal with piped input,
// or inside a pseudo-terminal of its own.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

struct run_result {
    int exit_code = -1;  // -1 when the process died of a signal
    int signal = 0;
    std::string out;
    std::string err;
};

// Runs discgraft with args in cwd, in a session of its own (so it has no
// controlling terminal), with input as its standard input.
run_result run_detached(const std::vector<std::string>& args, const std::string& input,
                        const std::string& cwd);

// The same for any command (program path first).
run_result run_detached_command(const std::vector<std::string>& command, const std::string& input,
                                const std::string& cwd);

// discgraft's path followed by args.
std::vector<std::string> tool_command(const std::vector<std::string>& args);

// A command (program path first) in a pseudo-terminal that is its
// controlling terminal, standard input and output. stdin_path, when given,
// redirects standard input.
class pty_session {
public:
    pty_session(const std::vector<std::string>& command, const std::string& cwd,
                const std::string& stdin_path = "");
    ~pty_session();
    pty_session(const pty_session&) = delete;
    pty_session& operator=(const pty_session&) = delete;

    void send(const std::string& bytes);
    void signal(int sig) const;
    // Closes the terminal's far end, as when its window or line goes away.
    void hang_up();
    // Reads output until it holds text; false after timeout_ms.
    bool wait_for(const std::string& text, int timeout_ms = 5000);
    // The same for text as the screen shows it: Wine's console draws it
    // with escape sequences between the characters, blanks as cursor moves.
    bool wait_for_text(const std::string& text, int timeout_ms = 5000);
    // Waits until the terminal is (or is no longer) in keystroke mode.
    bool wait_keystroke_mode(bool on, int timeout_ms = 5000);
    // Waits for the process to end and collects the rest of its output.
    run_result finish(int timeout_ms = 10000);

    termios settings() const;
    void set_settings(const termios& t) const;  // as a shell does when it takes the terminal back
    // Bytes typed at the terminal that no process has read.
    int unread_input() const;
    const termios& initial_settings() const { return initial_; }
    const std::string& output() const { return output_; }

private:
    void read_available(int timeout_ms);
    bool wait_until(const std::function<bool()>& done, int timeout_ms);

    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    termios initial_{};
    std::string output_;
};

bool same_settings(const termios& a, const termios& b);

// Waits until a file whose name starts with prefix is created in the
// folder that fd (an inotify descriptor) watches; false after timeout_ms.
bool wait_for_creation(int fd, const std::string& prefix, int timeout_ms);
