// Runs inside a pseudo-terminal: keystrokes, echo, signals and the terminal's
// settings around them.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <iterator>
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

// After a lone ESC the pause makes it a key of its own, stored as 1B and shown as "^[". After "ESC
// [" the sequence is already under way, and an "A" that comes after the pause still completes the
// up arrow. The byte 01 itself cannot be typed through a key script.
constexpr char PAUSE = '\x01';  // in a key script: wait longer than an escape sequence may take

// Sends the keys between two pauses in one piece, so that an escape sequence arrives whole unless
// the script splits it. Each PAUSE first sends what has been collected, then waits 300 ms.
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
    // The prompt alone is not enough: keys sent before the mode changes would be echoed and edited
    // by the terminal itself, and the expected echo would not match.
    if (!s.wait_for("(max 50 chars): ")) return testing::AssertionFailure() << "no prompt: " << s.output();
    if (!s.wait_keystroke_mode(true)) return testing::AssertionFailure() << "no keystroke mode";
    return testing::AssertionSuccess();
}

// One key script and its two results: field is the full 50-byte description in the patch,
// zero-padded, and echo is what the screen shows between the two prompts. They differ where a key
// is stored but not shown, or shown in another form.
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
    // Checked while the tool still waits for the offset: line mode must be back for that prompt,
    // not just at exit.
    EXPECT_TRUE(same_settings(s.settings(), s.initial_settings()));
    s.send("800\r");
    const run_result r = s.finish();

    EXPECT_EQ(r.exit_code, 0);
    // The whole screen is compared, so a key echoed twice or a stray byte from an escape sequence
    // fails the test.
    EXPECT_EQ(r.out, on_screen(BANNER + DESC_PROMPT) + GetParam().echo +
                         on_screen(OFFSET_PROMPT + "800\n" + NO_DIZ));
    // The record after the header is a little-endian offset, a length and the data. The typed 800
    // is hex for 2048, the start of the second 2048-byte sector; in the raw image that is 2352 +
    // 24 = 2376, or 0x948, hence 48 09 00 00.
    EXPECT_EQ(dir.read("out.ppf"), header_bytes(GetParam().field) + "\x48\x09\x00\x00\x05HELLO"s);
}

// In the first case DEL removes the b, c follows, the left arrow is stored as E0 4B, then d: five
// bytes and 45 zeros. The echo has a bare backspace, so c is drawn over b, and nothing for the
// arrow. In the cut character's case 49 + 3 bytes are typed and just the first of the three fits.
// Some literals are split because a hex escape would swallow a following letter such as c or A;
// the s suffix keeps a leading zero byte from ending the string.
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
                               std::string(55, 'k') + "\r" +
                                   on_screen("\nThe description keeps its first 50 bytes (55 typed).\n")},
                    typed_case{"CharacterCutAtTheFieldsEnd", std::string(49, 'k') + "\xE3\x83\x86\r",
                               std::string(49, 'k') + "\xE3",
                               std::string(49, 'k') + "\xE3\x83\x86\r" +
                                   on_screen("\nThe description keeps its first 50 bytes (52 typed).\n"
                                             "Its 50th byte cuts a UTF-8 character in two.\n")},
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

// The two prompts differ in terminal state: keystroke mode during the description, line mode at
// the offset. A signal has to leave the terminal restored from either.
struct signal_case {
    const char* name;
    bool at_offset;    // at the offset prompt, else during the description
    std::string keys;  // sent to the terminal; empty: the signal is sent directly
    int sig;
};

// Listed by this in test names.
void PrintTo(const signal_case& c, std::ostream* os) { *os << c.name; }

class Interrupted : public testing::TestWithParam<signal_case> {};

TEST_P(Interrupted, DiesOfTheSignalWithTheTerminalRestoredAndTheOldPatchKept) {
    scratch_dir dir;
    dir.write("src.bin", "HELLO");
    // A patch already under the output name shows whether an interrupted run touches it before it
    // has a new one to put there.
    dir.write("out.ppf", OLD_PATCH);
    pty_session s(tool_command({"src.bin", "out.ppf"}), dir.path());
    ASSERT_TRUE(ready_for_description(s));
    if (GetParam().at_offset) {
        s.send("desc\r");
        ASSERT_TRUE(s.wait_for("bin offset): "));
    } else {
        s.send("ab");
        // Waiting for the echo makes sure the tool is reading keys when the signal comes, not
        // still starting.
        ASSERT_TRUE(s.wait_for("ab"));
    }
    // A key goes in by way of the terminal, a direct signal goes past it; both must end the same
    // way.
    if (GetParam().keys.empty()) {
        s.signal(GetParam().sig);
    } else {
        s.send(GetParam().keys);
    }
    const run_result r = s.finish();
    // The tool must be killed by the signal itself, not exit with a code, so that its parent can
    // tell an interrupted run from a failed one.
    EXPECT_EQ(r.signal, GetParam().sig);
    EXPECT_TRUE(same_settings(s.settings(), s.initial_settings()));
    EXPECT_EQ(dir.read("out.ppf"), OLD_PATCH);
    // The two entries are src.bin and out.ppf; a third would be a temporary file left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "a file was left";
}

// SIGUSR1 and SIGALRM are here because they too end a process by default, and would leave the
// terminal in keystroke mode if the tool did not handle them.
INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         testing::Values(signal_case{"CtrlCAtDescription", false, "\x03", SIGINT},
                                         signal_case{"CtrlCAtOffset", true, "\x03", SIGINT},
                                         signal_case{"CtrlBackslashAtDescription", false, "\x1c", SIGQUIT},
                                         signal_case{"TermAtDescription", false, "", SIGTERM},
                                         signal_case{"HangUpAtDescription", false, "", SIGHUP},
                                         signal_case{"TermAtOffset", true, "", SIGTERM},
                                         signal_case{"User1AtDescription", false, "", SIGUSR1},
                                         signal_case{"AlarmAtDescription", false, "", SIGALRM},
                                         signal_case{"AlarmAtOffset", true, "", SIGALRM}));

// A shell with job control stops the tool on Ctrl-Z and resumes it with fg.
TEST(Suspended, ResumesKeystrokesAfterFg) {
    scratch_dir dir;
    dir.write("src.bin", "HELLO");
    // set -m turns on job control, which a non-interactive bash lacks by default. Each fg returns
    // when the tool stops again or ends, so the two markers tell the first stop from the second.
    // The status is 128 plus the signal: 148 for SIGTSTP, 20 on Linux.
    const std::string script =
        "set -m; '" + std::string(DISCGRAFT_BIN) +
        "' src.bin out.ppf; echo \"[stopped $?]\"; fg >/dev/null; echo \"[again $?]\"; fg >/dev/null";
    pty_session s({"/bin/bash", "--norc", "--noprofile", "-c", script}, dir.path());
    ASSERT_TRUE(ready_for_description(s));
    s.send("ab");
    ASSERT_TRUE(s.wait_for("ab"));
    s.send("\x1a");
    ASSERT_TRUE(s.wait_for("[stopped 148]")) << s.output();
    ASSERT_TRUE(s.wait_keystroke_mode(true)) << "keystroke mode is back after fg";
    // The prompt must come after the marker; the one shown before the stop would not prove that it
    // was printed again.
    ASSERT_TRUE(s.wait_for("[stopped 148]" + on_screen("\n" + DESC_PROMPT)))
        << "the prompt again: " << s.output();
    s.send("c\r");
    ASSERT_TRUE(s.wait_for("bin offset): "));
    // The terminal drops a half-typed line on Ctrl-Z; the prompt asks for it whole.
    s.send("21");
    ASSERT_TRUE(s.wait_for("bin offset): 21"));
    s.send("\x1a");
    ASSERT_TRUE(s.wait_for("[again 148]" + on_screen("\n" + OFFSET_PROMPT))) << s.output();
    // Typed whole again. Had the 21 from before the stop survived, the offset would be 21800.
    s.send("800\r");
    const run_result r = s.finish();
    EXPECT_EQ(r.exit_code, 0);
    const std::string patch = dir.read("out.ppf");
    // The description sits at byte 6 of the header. The "ab" typed before the stop is kept, unlike
    // the half-typed offset line.
    EXPECT_EQ(patch.substr(6, 50), "abc" + zeros(47));
    // The first record starts at byte 1084, right after the header; its offset shows that 800 was
    // read and not 21800.
    EXPECT_EQ(patch.substr(1084), "\x48\x09\x00\x00\x05HELLO"s);
    EXPECT_TRUE(same_settings(s.settings(), s.initial_settings()));
}

// A stop that bypasses the tool (SIGSTOP), after which a shell puts the
// terminal back into line mode: on SIGCONT keystroke mode is back and each
// key shows once.
TEST(Suspended, KeystrokeModeIsBackAfterAStopItCouldNotSee) {
    scratch_dir dir;
    dir.write("src.bin", "HELLO");
    pty_session s(tool_command({"src.bin", "out.ppf"}), dir.path());
    ASSERT_TRUE(ready_for_description(s));
    s.send("ab");
    ASSERT_TRUE(s.wait_for("ab"));
    // SIGSTOP cannot be caught, so the tool gets no chance to restore the terminal or note the
    // stop.
    s.signal(SIGSTOP);
    // Gives the stop time to take effect before the settings are changed under the tool.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Plays the shell's part by putting the terminal back into line mode while the tool is
    // stopped.
    s.set_settings(s.initial_settings());
    s.signal(SIGCONT);
    ASSERT_TRUE(s.wait_for("ab" + on_screen(DESC_PROMPT))) << s.output();
    ASSERT_TRUE(s.wait_keystroke_mode(true));
    s.send("xyz");
    // The new keys follow the repeated prompt directly: the earlier "ab" is not shown again,
    // though it is still part of the description.
    ASSERT_TRUE(s.wait_for(on_screen(DESC_PROMPT) + "xyz")) << s.output();
    s.send("\r");
    ASSERT_TRUE(s.wait_for("bin offset): "));
    s.send("800\r");
    const run_result r = s.finish();
    EXPECT_EQ(r.exit_code, 0);
    // With the terminal's own echo left on, each key would show twice, once from the terminal and
    // once from the tool.
    EXPECT_EQ(s.output().find("xx"), std::string::npos) << s.output();
    EXPECT_EQ(dir.read("out.ppf").substr(6, 50), "abxyz" + zeros(45));
    EXPECT_TRUE(same_settings(s.settings(), s.initial_settings()));
}

// Started with "&" from an interactive shell and brought back with fg: the
// settings saved are the user's, not the line editor's.
TEST(Suspended, StartedInTheBackgroundThenFg) {
    scratch_dir dir;
    dir.write("src.bin", "HELLO");
    pty_session s({"/bin/bash", "--norc", "--noprofile", "-i"}, dir.path());
    s.send("PS1='READY> '\r");
    ASSERT_TRUE(s.wait_for("READY> ", 10000)) << s.output();
    // Lets bash's line editor finish setting up the terminal. The later snapshot is also taken at
    // the shell's prompt, so the two compare like with like.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const termios shell_settings = s.settings();
    s.send("'" + std::string(DISCGRAFT_BIN) + "' src.bin out.ppf &\r");
    ASSERT_TRUE(s.wait_for("[1]")) << s.output();
    // Time for the background job to start and reach the terminal before fg brings it forward.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.send("fg\r");
    ASSERT_TRUE(s.wait_keystroke_mode(true)) << s.output();
    // Typed to the tool, not the shell: the "&" is plain text and must end up in the description.
    s.send("bg&fg\r");
    ASSERT_TRUE(s.wait_for("bin offset): ")) << s.output();
    s.send("800\r");
    // The line editor keeps the terminal's echo off. If the tool had saved those settings and put
    // them back for this prompt, the typed 800 would not appear.
    ASSERT_TRUE(s.wait_for(on_screen("bin offset): 800\n" + NO_DIZ))) << "the offset's echo: " << s.output();
    ASSERT_TRUE(s.wait_for("READY> ", 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(same_settings(s.settings(), shell_settings));
    s.send("exit\r");
    s.finish();
    const std::string patch = dir.read("out.ppf");
    EXPECT_EQ(patch, header_bytes("bg&fg" + zeros(45)) + "\x48\x09\x00\x00\x05HELLO"s);
}

// A launcher that ignores Ctrl-C (a script's "&", nohup) keeps it ignored.
TEST(IgnoredSignals, StayIgnored) {
    scratch_dir dir;
    dir.write("src.bin", "HELLO");
    // An ignored signal stays ignored across exec, so the tool starts with SIGINT ignored and must
    // not replace that with a handler of its own.
    pty_session s(
        {"/bin/bash", "-c", "trap '' INT; exec '" + std::string(DISCGRAFT_BIN) + "' src.bin out.ppf"},
        dir.path());
    ASSERT_TRUE(ready_for_description(s));
    s.send("ab");
    ASSERT_TRUE(s.wait_for("ab"));
    // Interrupts by both routes, the key and the direct signal. Neither may end the tool or leave
    // a byte in the description, which must come out as plain "abc".
    s.send("\x03");
    s.signal(SIGINT);
    s.send("c\r");
    ASSERT_TRUE(s.wait_for("bin offset): "));
    s.send("800\r");
    const run_result r = s.finish();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dir.read("out.ppf").substr(6, 50), "abc" + zeros(47));
}

// With SIGHUP ignored, the end of the terminal is reported as what it is.
TEST(HangUp, DuringTheDescriptionIsNamed) {
    scratch_dir dir;
    dir.write("src.bin", "HELLO");
    // HUP is ignored so that the hang-up does not kill the tool before it can report the closed
    // terminal. Output goes to a file because the screen is gone by then.
    pty_session s({"/bin/bash", "-c",
                   "trap '' HUP; exec '" + std::string(DISCGRAFT_BIN) + "' src.bin out.ppf >said.txt"},
                  dir.path());
    // The prompt goes to said.txt and never reaches the screen, so the mode change is the one sign
    // that the tool is ready.
    ASSERT_TRUE(s.wait_keystroke_mode(true));
    s.hang_up();
    const run_result r = s.finish();
    EXPECT_EQ(r.exit_code, 1);
    const std::string said = dir.read("said.txt");
    // Written straight to a file, the text keeps its LF line ends, so on_screen is not applied.
    EXPECT_EQ(said, BANNER + DESC_PROMPT + "\nThe terminal closed before the description!\n");
    EXPECT_FALSE(dir.exists("out.ppf"));
}

// Text typed ahead in keystroke mode ends its lines with CR: the offset line
// typed there is taken as it was meant.
TEST(TypedAhead, ACarriageReturnEndsTheOffsetLine) {
    scratch_dir dir;
    dir.write("src.bin", "HELLO");
    pty_session s(tool_command({"src.bin", "out.ppf"}), dir.path());
    ASSERT_TRUE(ready_for_description(s));
    // Both lines go out in one piece while keystroke mode is on, where the terminal does not turn
    // CR into LF. The offset line is therefore already waiting with a bare CR when the tool comes
    // to read it.
    s.send("d\r800\r");
    const run_result r = s.finish();
    EXPECT_EQ(r.exit_code, 0) << s.output();
    EXPECT_EQ(dir.read("out.ppf"), header_bytes("d" + zeros(49)) + "\x48\x09\x00\x00\x05HELLO"s);
}

// The line typed at the terminal for the wait is never left for the shell.
TEST(TypedAhead, NothingReachesTheNextProgram) {
    scratch_dir dir;
    dir.write("src.bin", "HELLO");
    // The third argument is the tool's standard input. The description still comes from the
    // terminal, but the offset is read from /dev/null and is empty, so the run ends with an error.
    pty_session s(tool_command({"src.bin", "out.ppf"}), dir.path(), "/dev/null");
    ASSERT_TRUE(ready_for_description(s));
    s.send("d\r");
    ASSERT_TRUE(s.wait_for("bin offset): "));
    // The first line ends the wait at the offset prompt. The second stands for a command that a
    // shell would run if it were left in the terminal's input.
    s.send("21800\recho typed ahead\r");
    const run_result r = s.finish();
    EXPECT_EQ(r.exit_code, 1);
    const std::string ending = on_screen("\nNo hex offset given!\n");
    EXPECT_EQ(r.out.substr(r.out.size() - ending.size()), ending);
    // Both lines must be gone from the terminal's input once the tool has ended.
    EXPECT_EQ(s.unread_input(), 0);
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
    // This wait is meant to time out. NO_DIZ follows the offset on the screen, and the file could
    // be read at once, so its absence for 300 ms shows that the tool is holding back.
    EXPECT_FALSE(s.wait_for(NO_DIZ, 300)) << "the offset was read before a keystroke";
    s.send("\r");
    const run_result r = s.finish();
    EXPECT_EQ(r.exit_code, 0);
    // Only Enter was typed at the offset prompt, so the 800 in this record came from the answers
    // file.
    EXPECT_EQ(dir.read("out.ppf"), header_bytes("tty" + zeros(47)) + "\x48\x09\x00\x00\x05HELLO"s);
}

}  // namespace
