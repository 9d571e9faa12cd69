// Runs inside a pseudo-terminal: keystrokes, echo, signals and the terminal's
// settings around them.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/fixtures.h"

namespace {

// What the terminal shows: output line ends arrive as CR LF.
std::string on_screen(const std::string& text) {
    std::string shown;
    for (char c : text) shown += c == '\n' ? "\r\n" : std::string(1, c);
    return shown;
}

constexpr char PAUSE = '\x01';  // in a key script: wait longer than an escape sequence may take

void type(pty_session& s, const std::string& keys) {
    std::string chunk;
    for (char c : keys) {
        if (c != PAUSE) {
            chunk += c;
            continue;
        }
        if (!chunk.empty()) s.send(chunk);
        chunk.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (!chunk.empty()) s.send(chunk);
}

// The description prompt is shown and the terminal is in keystroke mode.
testing::AssertionResult ready_for_description(pty_session& s) {
    if (!s.wait_for("(max 50 chars): ")) return testing::AssertionFailure() << "no prompt: " << s.output();
    if (!s.wait_keystroke_mode(true)) return testing::AssertionFailure() << "no keystroke mode";
    return testing::AssertionSuccess();
}

struct typed_case {
    const char* name;
    std::string keys;
    std::string field;
    std::string echo;
};

// Listed by this in test names.
void PrintTo(const typed_case& c, std::ostream* os) { *os << c.name; }

class TypedDescription : public testing::TestWithParam<typed_case> {};

TEST_P(TypedDescription, StoresCodesEchoesThemAndRestoresTheTerminal) {
    scratch_dir dir;
    dir.write("src.bin", "HELLO");
    pty_session s(tool_command({"src.bin", "out.ppf"}), dir.path());
    ASSERT_TRUE(ready_for_description(s));
    type(s, GetParam().keys);
    ASSERT_TRUE(s.wait_for("bin offset): ")) << s.output();
    EXPECT_TRUE(same_settings(s.settings(), s.initial_settings()));
    s.send("800\r");
    const run_result r = s.finish();

    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, on_screen(BANNER + DESC_PROMPT) + GetParam().echo +
                         on_screen(OFFSET_PROMPT + "800\n" + NO_DIZ));
    EXPECT_EQ(dir.read("out.ppf"), header_bytes(GetParam().field) + "\x48\x09\x00\x00\x05HELLO"s);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TypedDescription,
    testing::Values(typed_case{"DelIsBackspaceArrowIsTwoCodes",
                               "ab\x7f"
                               "c\x1b[Dd\r",
                               "ac\xE0\x4B"
                               "d" +
                                   zeros(45),
                               "ab\bcd\r"},
                    typed_case{"CtrlHIsBackspace", "xy\b\bz\r", "z" + zeros(49), "xy\b\bz\r"},
                    typed_case{"LineFeedIsEnter", "hi\n", "hi" + zeros(48), "hi\r"},
                    typed_case{"MoreThanFiftyKeys", std::string(55, 'k') + "\r", std::string(50, 'k'),
                               std::string(55, 'k') + "\r"},
                    typed_case{"FunctionKeysShowNothing", "\x1bOP\x1b[24~x\r", "\0\x3B\xE0\x86x"s + zeros(45),
                               "x\r"},
                    typed_case{"FlowControlKeysAreCodes",
                               "a\x13\x11"
                               "b\r",
                               "a\x13\x11"
                               "b" +
                                   zeros(46),
                               "a^S^Qb\r"},
                    typed_case{"SequenceSplitByTheLine",
                               "\x1b["
                               "\x01"
                               "A\r",
                               "\xE0\x48" + zeros(48), "\r"},
                    typed_case{"LoneEscShownAsCaret",
                               "\x1b"
                               "\x01"
                               "x\r",
                               "\x1bx" + zeros(48), "^[x\r"},
                    typed_case{"UnknownSequenceLeavesNoTrace", "a\x1b[99~b\r", "ab" + zeros(48), "ab\r"}));

struct signal_case {
    const char* name;
    bool at_offset;    // at the offset prompt, else during the description
    std::string keys;  // sent to the terminal; empty: the signal is sent directly
    int sig;
};

// Listed by this in test names.
void PrintTo(const signal_case& c, std::ostream* os) { *os << c.name; }

class Interrupted : public testing::TestWithParam<signal_case> {};

TEST_P(Interrupted, DiesOfTheSignalWithTheTerminalRestored) {
    scratch_dir dir;
    dir.write("src.bin", "HELLO");
    pty_session s(tool_command({"src.bin", "out.ppf"}), dir.path());
    ASSERT_TRUE(ready_for_description(s));
    if (GetParam().at_offset) {
        s.send("desc\r");
        ASSERT_TRUE(s.wait_for("bin offset): "));
    } else {
        s.send("ab");
        ASSERT_TRUE(s.wait_for("ab"));
    }
    if (GetParam().keys.empty()) {
        s.signal(GetParam().sig);
    } else {
        s.send(GetParam().keys);
    }
    const run_result r = s.finish();
    EXPECT_EQ(r.signal, GetParam().sig);
    EXPECT_TRUE(same_settings(s.settings(), s.initial_settings()));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         testing::Values(signal_case{"CtrlCAtDescription", false, "\x03", SIGINT},
                                         signal_case{"CtrlCAtOffset", true, "\x03", SIGINT},
                                         signal_case{"CtrlBackslashAtDescription", false, "\x1c", SIGQUIT},
                                         signal_case{"TermAtDescription", false, "", SIGTERM},
                                         signal_case{"HangUpAtDescription", false, "", SIGHUP},
                                         signal_case{"TermAtOffset", true, "", SIGTERM}));

// A shell with job control stops the tool on Ctrl-Z and resumes it with fg.
TEST(Suspended, ResumesKeystrokesAfterFg) {
    scratch_dir dir;
    dir.write("src.bin", "HELLO");
    const std::string script =
        "set -m; '" + std::string(DISCGRAFT_BIN) + "' src.bin out.ppf; echo \"[stopped $?]\"; fg >/dev/null";
    pty_session s({"/bin/bash", "--norc", "--noprofile", "-c", script}, dir.path());
    ASSERT_TRUE(ready_for_description(s));
    s.send("ab");
    ASSERT_TRUE(s.wait_for("ab"));
    s.send("\x1a");
    ASSERT_TRUE(s.wait_for("[stopped 148]")) << s.output();
    ASSERT_TRUE(s.wait_keystroke_mode(true)) << "keystroke mode is back after fg";
    s.send("c\r");
    ASSERT_TRUE(s.wait_for("bin offset): "));
    s.send("800\r");
    const run_result r = s.finish();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dir.read("out.ppf").substr(6, 50), "abc" + zeros(47));
    EXPECT_TRUE(same_settings(s.settings(), s.initial_settings()));
}

// With standard input redirected, keystrokes still come from the terminal and
// the offset waits for a keystroke there before it is read from the file.
TEST(RedirectedInput, KeysFromTheTerminalOffsetFromTheFile) {
    scratch_dir dir;
    dir.write("src.bin", "HELLO");
    dir.write("answers", "800\n");
    pty_session s(tool_command({"src.bin", "out.ppf"}), dir.path(), dir.file("answers"));
    ASSERT_TRUE(ready_for_description(s));
    s.send("tty\r");
    ASSERT_TRUE(s.wait_for("bin offset): "));
    EXPECT_FALSE(s.wait_for(NO_DIZ, 300)) << "the offset was read before a keystroke";
    s.send("\r");
    const run_result r = s.finish();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dir.read("out.ppf"), header_bytes("tty" + zeros(47)) + "\x48\x09\x00\x00\x05HELLO"s);
}

}  // namespace
