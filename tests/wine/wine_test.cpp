// discgraft.exe under Wine against the native build: the same inputs must
// give the same messages, exit statuses and patch bytes.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "e2e/fixtures.h"
#include "support/disc_builder.h"

namespace {

// Builds the argument list that runs the Windows program through Wine's loader. The two variables
// are set in the test process itself, for the child to inherit. WINEDEBUG=-all silences Wine's own
// debug lines, which would otherwise land on stderr and break the comparison with the native
// messages.
std::vector<std::string> wine_command(const std::vector<std::string>& args) {
    setenv("WINEPREFIX", WINEPREFIX_DIR, 1);
    setenv("WINEDEBUG", "-all", 1);
    std::vector<std::string> command{WINE_LOADER, WINE_EXE};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// The console of a Windows program ends its lines with CR LF.
std::string unix_lines(std::string text) {
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
        // Only the CR goes, so the LF is now at this position and the search resumes there. One CR
        // is removed for each LF: "a\r\r\n" becomes "a\r\n", so a doubled CR still shows up as a
        // difference.
        text.erase(at, 1);
    }
    return text;
}

// One run to make on both sides: the files laid out beforehand, the arguments without the
// program's name, and the whole of standard input. No expected output is stored, as the native run
// supplies it.
struct wine_case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;
    std::string input;
};

// googletest finds this by its name and signature when it prints a parameter. Without it a failure
// would show a dump of the struct's bytes in place of the case's name.
void PrintTo(const wine_case& c, std::ostream* os) { *os << c.name; }

// Files of a case; a name ending in "/" is a folder, made before the names
// listed after it.
void lay_out(const scratch_dir& dir, const wine_case& c) {
    for (const auto& [name, bytes] : c.files) {
        // Names must not be empty, as back() needs a character. create_directory makes one level
        // only, so a case lists "dumps/" before "dumps/tracks/". The bytes given for a folder are
        // ignored.
        if (name.back() == '/') {
            std::filesystem::create_directory(dir.file(name));
        } else {
            dir.write(name, bytes);
        }
    }
}

class SameAsNative : public testing::TestWithParam<wine_case> {};

TEST_P(SameAsNative, MessagesStatusAndPatch) {
    const wine_case& c = GetParam();
    // Each side gets its own folder with the same files, so that neither run sees the patch the
    // other wrote, and the two folders can be compared afterwards.
    scratch_dir native_dir;
    scratch_dir wine_dir;
    lay_out(native_dir, c);
    lay_out(wine_dir, c);
    const run_result native = run_detached(c.args, c.input, native_dir.path());
    const run_result wine = run_detached_command(wine_command(c.args), c.input, wine_dir.path());

    // The native run is the reference. Only Wine's text goes through unix_lines, so a stray CR LF
    // in the native output would fail the comparison.
    EXPECT_EQ(wine.exit_code, native.exit_code);
    EXPECT_EQ(unix_lines(wine.out), native.out);
    EXPECT_EQ(unix_lines(wine.err), native.err);
    // The same files with the same bytes: the patch, and the inputs untouched.
    for (const auto& entry : std::filesystem::directory_iterator(native_dir.path())) {
        // The iterator doesn't descend, so folders such as mod/ are passed over and the files at
        // the top level are compared.
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename();
        // Stops here when Wine left no such file, before its bytes are read.
        ASSERT_TRUE(wine_dir.exists(name)) << name;
        EXPECT_EQ(wine_dir.read(name), native_dir.read(name)) << name;
    }
    // The loop above goes by the native names, so a file that only Wine left, such as a temporary
    // one, would pass it unseen. Equal entry counts rule that out. The empty braces are the end
    // iterator.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(wine_dir.path()), {}),
              std::distance(std::filesystem::directory_iterator(native_dir.path()), {}));
}

// 600 bytes typed at offset 800 (hex, 2048) run to 2648, so they stay within one 2048-byte sector.
const std::string SOURCE = counting_bytes(600, 7);

const std::string DISC = [] {
    disc_builder d = sample_disc();
    // Sealing comes last, after every change to the disc, here and in the other images built
    // below.
    d.seal();
    return d.bytes();
}();
// Long enough to cross several sector ends: typed at 7F0 (2032), 16 bytes fit before 2048, then
// come two full sectors of 2048 and a last part of 888.
const std::string CROSSING = counting_bytes(5000, 8);

// The sample disc with /A.BIN's sectors in Form 2.
const std::string DISC_FORM2 = [] {
    disc_builder d = sample_disc();
    // /A.BIN takes these two sectors, room for 4096 bytes of Form 1 data. That is why the image
    // cases replace it with 2500 bytes when it should fit and with 5000, which need three sectors,
    // when it should not.
    d.make_form2(20);
    d.make_form2(21);
    d.seal();
    return d.bytes();
}();

// The input's first line answers the description prompt and the next ones the offset prompt, in
// hex. Some inputs stop early on purpose, as in NoOffset and DescriptionUnfinished, to compare
// what happens at the end of input. In DescriptionCut, 49 letters and a two-byte character make 51
// bytes, one more than the 50 allowed, so the limit falls inside the character. Literals with zero
// bytes need the s suffix, or the string would end at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Runs, SameAsNative,
    testing::Values(
        wine_case{"Usage", {}, {}, ""}, wine_case{"MissingSource", {}, {"missing.bin", "out.ppf"}, ""},
        wine_case{"PatchInMissingDirectory", {{"src.bin", SOURCE}}, {"src.bin", "nodir/out.ppf"}, ""},
        wine_case{"SourceIsADirectory", {{"folder/", ""}}, {"folder", "out.ppf"}, ""},
        wine_case{"PatchIsTheSource", {{"src.bin", SOURCE}}, {"src.bin", "src.bin"}, "d\n0\n"},
        wine_case{"PatchIsSectorBin",
                  {{"src.bin", SOURCE}, {"sector.bin", "s"}},
                  {"src.bin", "sector.bin"},
                  "d\n0\n"},
        wine_case{"Plain", {{"src.bin", SOURCE}}, {"src.bin", "out.ppf"}, "My patch\n800\n"},
        wine_case{"SideFiles",
                  {{"src.bin", SOURCE},
                   {"sector.bin", counting_bytes(2352, 3)},
                   {"file_id.diz", "A\r\nB\r\n\0\0"s}},
                  {"src.bin", "out.ppf"},
                  "abc\b\bx\n0x800\n"},
        wine_case{"OversizedDiz",
                  {{"src.bin", SOURCE}, {"file_id.diz", std::string(3073, 'x')}},
                  {"src.bin", "out.ppf"},
                  "d\n800\n"},
        wine_case{"CrossingSectorEnds", {{"src.bin", CROSSING}}, {"src.bin", "out.ppf"}, "d\n7F0\n"},
        wine_case{"OffsetRetried", {{"src.bin", SOURCE}}, {"src.bin", "out.ppf"}, "d\nzz\n  800\n"},
        wine_case{"NoOffset", {{"src.bin", SOURCE}}, {"src.bin", "out.ppf"}, "d\n"},
        wine_case{"DoesNotFit", {{"src.bin", SOURCE}}, {"src.bin", "out.ppf"}, "d\n7FFFFFFF\n"},
        wine_case{"DescriptionUnfinished", {{"src.bin", SOURCE}}, {"src.bin", "out.ppf"}, "no enter"},
        wine_case{"FullDisk", {{"src.bin", SOURCE}}, {"src.bin", "/dev/full"}, "d\n0\n"},
        wine_case{
            "OldPatchKept", {{"src.bin", SOURCE}, {"out.ppf", "PPF old"}}, {"src.bin", "out.ppf"}, "d\n"},
        wine_case{"OldPatchReplaced",
                  {{"src.bin", SOURCE}, {"out.ppf", "PPF old"}},
                  {"src.bin", "out.ppf"},
                  "d\n0\n"},
        wine_case{"ImageNotReplaced",
                  {{"src.bin", SOURCE}, {"game.bin", std::string(2352, 'o')}},
                  {"src.bin", "game.bin"},
                  "d\n0\n"},
        wine_case{
            "OptionAfterThePlainNames", {{"src.bin", SOURCE}}, {"src.bin", "out.ppf", "-d", "x"}, "d\n0\n"},
        wine_case{"DescriptionCut",
                  {{"src.bin", SOURCE}},
                  {"src.bin", "out.ppf"},
                  std::string(49, 'k') + "\xC3\xA9\n0\n"},
        wine_case{
            "OffsetLineRules", {{"src.bin", SOURCE}}, {"src.bin", "out.ppf"}, "d\n8 00\r\n0x0x8\n800\r\n"},
        wine_case{"OffsetTooLarge", {{"src.bin", SOURCE}}, {"src.bin", "out.ppf"}, "d\n100000800\n"},
        wine_case{"JapaneseName",
                  {{"\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.bin", SOURCE}},
                  {"\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.bin",
                   "\xE3\x83\x91\xE3\x83\x83\xE3\x83\x81.ppf"},
                  "d\n800\n"},
        wine_case{"ImageList", {{"disc.bin", DISC}}, {"-i", "disc.bin", "-l"}, ""},
        wine_case{"ImageReplace",
                  {{"disc.bin", DISC}, {"new.bin", counting_bytes(2500, 3)}, {"b.txt", "longer text"}},
                  {"-i", "disc.bin", "-d", "two files", "-r", "/A.BIN=new.bin", "-r", "/dir/b.txt=b.txt",
                   "out.ppf"},
                  ""},
        wine_case{"ImageOffsetTyped",
                  {{"disc.bin", DISC}, {"new.bin", "at an offset"}},
                  {"-i", "disc.bin", "new.bin", "out.ppf"},
                  "typed\nA7F0\n"},
        wine_case{"ImageTooLarge",
                  {{"disc.bin", DISC}, {"new.bin", counting_bytes(5000, 3)}},
                  {"-i", "disc.bin", "-d", "d", "-r", "/A.BIN=new.bin", "out.ppf"},
                  ""},
        // A sheet made on Windows, its FILE in a folder and in another case.
        wine_case{
            "CueSheet",
            {{"dumps/", ""},
             {"dumps/tracks/", ""},
             {"dumps/tracks/disc image.bin", DISC},
             {"dumps/game.cue",
              "FILE \"tracks\\Disc Image.BIN\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"},
             {"new.bin", counting_bytes(2500, 3)}},
            {"-i", "dumps/game.cue", "-d", "from the sheet", "-r", "/A.BIN=new.bin", "out.ppf"},
            ""},
        wine_case{"BadOption", {}, {"-q", "a", "b"}, ""},
        wine_case{"MissingJapaneseName",
                  {},
                  {"\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.bin", "out.ppf"},
                  ""}));

// The folder of -R, the patch beside the image, the forms of options and
// the messages of the command line.
INSTANTIATE_TEST_SUITE_P(
    Options, SameAsNative,
    testing::Values(
        wine_case{"Tree",
                  {{"disc.bin", DISC},
                   {"mod/", ""},
                   {"mod/A.BIN", counting_bytes(2500, 3)},
                   {"mod/README", zeros(10)},
                   {"mod/dir/", ""},
                   {"mod/dir/b.txt", "longer text"}},
                  {"-i", "disc.bin", "-d", "tree", "-R", "mod", "out.ppf"},
                  ""},
        wine_case{
            "TreeAndReplace",
            {{"disc.bin", DISC}, {"new.bin", "new"}, {"mod/", ""}, {"mod/DIR/", ""}, {"mod/DIR/B.TXT", "b"}},
            {"--image=disc.bin", "-dboth", "-r/A.BIN=new.bin", "--replace-tree=mod", "out.ppf"},
            ""},
        wine_case{"TreeUnknown",
                  {{"disc.bin", DISC},
                   {"mod/", ""},
                   {"mod/A.BIN", "x"},
                   {"mod/NEW.TXT", "x"},
                   {"mod/X/", ""},
                   {"mod/X/Y.BIN", "y"}},
                  {"-i", "disc.bin", "-d", "d", "-R", "mod", "out.ppf"},
                  ""},
        wine_case{"TreeNamedTwice",
                  {{"disc.bin", DISC}, {"new.bin", "new"}, {"mod/", ""}, {"mod/a.bin", "x"}},
                  {"-i", "disc.bin", "-d", "d", "-r", "/A.BIN=new.bin", "-R", "mod", "out.ppf"},
                  ""},
        wine_case{"TreeUnchanged",
                  {{"disc.bin", DISC}, {"mod/", ""}, {"mod/README", zeros(10)}},
                  {"-i", "disc.bin", "-d", "d", "-R", "mod"},
                  ""},
        wine_case{"PatchBesideTheImage",
                  {{"disc.bin", DISC}, {"new.bin", "new"}},
                  {"-i", "disc.bin", "-d", "d", "-r", "/A.BIN=new.bin"},
                  ""},
        wine_case{"PatchBesideTheImageTaken",
                  {{"disc.bin", DISC}, {"new.bin", "new"}, {"disc.ppf", "old"}},
                  {"-i", "disc.bin", "-d", "d", "-r", "/A.BIN=new.bin"},
                  ""},
        wine_case{"NotFoundNamesTheClosest",
                  {{"disc.bin", DISC}, {"new.bin", "new"}},
                  {"-i", "disc.bin", "-d", "d", "-r", "/dir/b.tx=new.bin"},
                  ""},
        wine_case{"Form2File",
                  {{"disc.bin", DISC_FORM2}, {"new.bin", "new"}},
                  {"-i", "disc.bin", "-d", "d", "-r", "/A.BIN=new.bin"},
                  ""},
        wine_case{"LongForms",
                  {{"src.bin", SOURCE}},
                  {"--description=long", "--offset=0x800", "src.bin", "out.ppf"},
                  ""},
        wine_case{"ShortForms", {{"src.bin", SOURCE}}, {"-dshort", "-o800", "--", "src.bin", "out.ppf"}, ""},
        wine_case{"DizGiven",
                  {{"src.bin", SOURCE}, {"notes.txt", "A\r\nB\r\n"}, {"file_id.diz", "not this"}},
                  {"-d", "x", "-o", "800", "--diz", "notes.txt", "src.bin", "out.ppf"},
                  ""},
        wine_case{"NoDiz",
                  {{"src.bin", SOURCE}, {"file_id.diz", "not this"}},
                  {"--no-diz", "-d", "x", "-o", "0", "src.bin", "out.ppf"},
                  ""},
        wine_case{
            "OptionAfterTheNames", {{"src.bin", SOURCE}}, {"-d", "x", "src.bin", "out.ppf", "-o", "800"}, ""},
        wine_case{"PatchNameMissing", {{"src.bin", SOURCE}}, {"-d", "x", "src.bin"}, ""},
        wine_case{"TooManyNames", {{"src.bin", SOURCE}}, {"-d", "x", "src.bin", "a.ppf", "b.ppf"}, ""},
        wine_case{"UnknownLongOption", {}, {"--nope=1", "a", "b"}, ""},
        wine_case{"LongOptionWithoutItsValue", {}, {"-d", "x", "--image"}, ""},
        wine_case{"ValueMissingInACluster", {}, {"-li"}, ""}));

// Keys typed at a terminal reach the Windows console as key events.
TEST(WineConsole, TypedKeysGiveTheNativePatch) {
    // Types a and b, rubs out b with DEL, then types c, F1 (ESC O P), d and Enter. The literal is
    // split because a c right after \x7f would be read as another hex digit of the escape.
    const std::string keys =
        "ab\x7f"
        "c\x1bOPd\r";
    std::string patches[2];
    // Round 0 runs the native tool and round 1 the Windows one, with the same keys.
    for (int i = 0; i < 2; ++i) {
        scratch_dir dir;
        dir.write("src.bin", SOURCE);
        const std::vector<std::string> args{"src.bin", "out.ppf"};
        pty_session s(i == 0 ? tool_command(args) : wine_command(args), dir.path());
        // The order matters: first the prompt, then keystroke mode, then the keys. Keys sent
        // earlier could be handled by the terminal's own line editing, which would take the DEL
        // and the Enter itself.
        ASSERT_TRUE(s.wait_for_text("(max 50 chars):", 20000)) << s.output();
        // Wine's console takes the terminal into keystroke mode for all its input.
        ASSERT_TRUE(s.wait_keystroke_mode(true, 20000));
        s.send(keys);
        ASSERT_TRUE(s.wait_for_text("bin offset):", 20000)) << s.output();
        // A terminal sends CR for the Enter key, not LF.
        s.send("800\r");
        const run_result r = s.finish(20000);
        EXPECT_EQ(r.exit_code, 0) << s.output();
        // Read here because dir lives for one round only.
        patches[i] = dir.read("out.ppf");
    }
    // The description field is 50 bytes from offset 6: five typed and 45 zeros. F1 is kept as two
    // bytes, 0 and 3B. The literal is split so that d doesn't join the hex escape, and the s
    // suffix keeps the zero byte inside the string.
    EXPECT_EQ(patches[1].substr(6, 50),
              "ac\0\x3B"
              "d"s +
                  zeros(45));
    // The check above fixes the description itself, so two patches that were wrong in the same way
    // would not pass on being equal alone.
    EXPECT_EQ(patches[1], patches[0]);
}

// Between reads the console keeps its usual mode, so Ctrl-C ends the process.
TEST(WineConsole, CtrlCEndsTheWait) {
    scratch_dir dir;
    dir.write("src.bin", SOURCE);
    pty_session s(wine_command({"src.bin", "out.ppf"}), dir.path());
    ASSERT_TRUE(s.wait_for_text("(max 50 chars):", 20000)) << s.output();
    ASSERT_TRUE(s.wait_keystroke_mode(true, 20000));
    s.send("ab");
    // The echo shows that the program has taken both keys and is in the middle of the description
    // when Ctrl-C arrives.
    ASSERT_TRUE(s.wait_for_text("ab", 20000)) << s.output();
    s.send("\x03");
    s.finish(20000);  // Wine reports no particular status for it
    // The offset prompt must not appear: Ctrl-C has to end the program, not just the description.
    // The wait is short because a passing test sits through all of it.
    EXPECT_FALSE(s.wait_for_text("bin offset):", 200));
    // The one entry left is src.bin, so neither out.ppf nor a temporary file remains.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "the unfinished patch was left";
    // The program was stopped in keystroke mode, yet the terminal must be back to the settings it
    // started with.
    EXPECT_TRUE(same_settings(s.settings(), s.initial_settings()));
}

// Ctrl-J ends the description, as on other systems.
TEST(WineConsole, CtrlJIsEnter) {
    scratch_dir dir;
    dir.write("src.bin", SOURCE);
    pty_session s(wine_command({"src.bin", "out.ppf"}), dir.path());
    ASSERT_TRUE(s.wait_for_text("(max 50 chars):", 20000)) << s.output();
    ASSERT_TRUE(s.wait_keystroke_mode(true, 20000));
    // Ctrl-J sends LF where Enter sends CR. Were it taken as a plain character, the description
    // would go on and the offset prompt would not come.
    s.send("jk\n");
    ASSERT_TRUE(s.wait_for_text("bin offset):", 20000)) << s.output();
    s.send("800\r");
    const run_result r = s.finish(20000);
    EXPECT_EQ(r.exit_code, 0) << s.output();
    // Two typed bytes and 48 zeros fill the 50-byte field, so the LF itself was not stored.
    EXPECT_EQ(dir.read("out.ppf").substr(6, 50), "jk" + zeros(48));
}

// Every regular file under folder, by its path below it, with its bytes.
std::vector<std::pair<std::string, std::string>> files_under(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        // Folders are not listed themselves, so an empty one leaves no trace in the result.
        if (e.is_regular_file())
            found.emplace_back(std::filesystem::relative(e.path(), folder).generic_string(),
                               read_file(e.path().string()));
    }
    // Directory order is unspecified; sorting lets two lists be compared with ==.
    std::sort(found.begin(), found.end());
    return found;
}

// The sample disc's root with names Windows can't hold beside its own.
const std::string DISC_WINDOWS_NAMES = [] {
    disc_builder d = sample_disc();
    // A directory record takes 33 bytes plus its name, rounded up to an even length: A.BIN;1 has 7
    // characters and takes 40, README.;1 has 9 and takes 42. The sum, 186, is the first free byte
    // in the root directory.
    std::size_t at = 34 + 34 + 40 + 42 + 36;  // after ".", "..", A.BIN;1, README.;1 and DIR
    // CON is a device name on Windows, a name there can't end in a space, and a colon isn't
    // allowed in one. Each record takes 38 bytes, so they start at 186, 224 and 262; the loop
    // relies on record() to move at along.
    for (const char* name : {"CON;1", "SP ;1", "A:B;1"}) d.record(18, at, name, 22, 10, false);
    d.seal();
    return d.bytes();
}();

// -x writes the native files, and refuses the names the system can't hold.
TEST(WineExtract, WritesTheNativeFilesAndRefusesWindowsNames) {
    scratch_dir native_dir;
    scratch_dir wine_dir;
    native_dir.write("disc.bin", DISC_WINDOWS_NAMES);
    wine_dir.write("disc.bin", DISC_WINDOWS_NAMES);
    const std::vector<std::string> args{"-i", "disc.bin", "-x", "out"};
    const run_result native = run_detached(args, "", native_dir.path());
    const run_result wine = run_detached_command(wine_command(args), "", wine_dir.path());
    // Both runs must succeed before their files are compared. For Wine this also shows that
    // refused names are reported without making the run fail.
    ASSERT_EQ(native.exit_code, 0) << native.out << native.err;
    ASSERT_EQ(wine.exit_code, 0) << wine.out << wine.err;
    // What Wine should write is what the native run wrote, less the three names Windows can't
    // hold. They are matched without ";1", as the extracted files don't carry the version.
    auto expected = files_under(native_dir.file("out"));
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [](const auto& f) {
                                      return f.first == "CON" || f.first == "SP " || f.first == "A:B";
                                  }),
                   expected.end());
    // Guards the next comparison, which two empty lists would also pass.
    EXPECT_EQ(expected.size(), 3u) << "A.BIN, README and DIR/B.TXT";
    EXPECT_EQ(files_under(wine_dir.file("out")), expected);
    // The report names the files as the disc does, with ";1", and in the order of their records.
    // The leading line break makes sure that the heading starts a line.
    EXPECT_NE(unix_lines(wine.out).find(
                  "\nNot extracted, names that could leave the folder or that this system can't "
                  "hold:\n  /CON;1\n  /SP ;1\n  /A:B;1\n"),
              std::string::npos)
        << wine.out;
}

}  // namespace
