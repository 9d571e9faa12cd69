// Arguments, refusals and failures: each message, status and what is left on disk.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/fixtures.h"

namespace {

const std::string USAGE =
    "Syntax: discgraft filename patch.ppf \n\n"
    "      - filename is the file to be inserted\n"
    "      - patch.ppf is the PPF file that will be created\n"
    "        (If file_id.diz is present in current directory\n"
    "        will be added to patch.ppf)\n";

std::vector<std::string> listing(const scratch_dir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class Usage : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Usage, PrintsTheUsageAndCreatesNothing) {
    scratch_dir dir;
    const run_result r = run_detached(GetParam(), "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER + USAGE);
    EXPECT_TRUE(listing(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(TooFewArguments, Usage,
                         testing::Values(std::vector<std::string>{}, std::vector<std::string>{"src.bin"}));

TEST(Arguments, ExtraArgumentsAreIgnored) {
    scratch_dir dir;
    dir.write("src.bin", "abc");
    const run_result r = run_detached({"src.bin", "out.ppf", "extra"}, "d\n0\n", dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"out.ppf", "src.bin"}));
}

TEST(Arguments, AnExistingPatchIsReplacedWhole) {
    scratch_dir dir;
    dir.write("src.bin", "abc");
    dir.write("out.ppf", std::string(5000, 'o'));
    ASSERT_EQ(chmod(dir.file("out.ppf").c_str(), 0640), 0);
    ASSERT_EQ(make_patch(dir, "d\n0\n").exit_code, 0);
    EXPECT_EQ(dir.read("out.ppf").size(), 1084u + 5 + 3);
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"out.ppf", "src.bin"}));
    struct stat st {};
    ASSERT_EQ(stat(dir.file("out.ppf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced patch keeps its permissions";
}

// The link stays a link; the file it names gets the patch.
TEST(Arguments, APatchNamedThroughALinkReplacesTheFileItNames) {
    scratch_dir dir;
    dir.write("src.bin", "abc");
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    dir.write("real/old.ppf", "old patch");
    ASSERT_EQ(symlink("real/old.ppf", dir.file("link.ppf").c_str()), 0);
    ASSERT_EQ(symlink("real/new.ppf", dir.file("dangling.ppf").c_str()), 0);
    for (const char* name : {"link.ppf", "dangling.ppf"}) {
        ASSERT_EQ(run_detached({"src.bin", name}, "d\n0\n", dir.path()).exit_code, 0) << name;
        struct stat st {};
        ASSERT_EQ(lstat(dir.file(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    }
    EXPECT_EQ(dir.read("real/old.ppf"), header_bytes("d" + zeros(49)) +
                                            "\x18\x00\x00\x00\x03"
                                            "abc"s);
    EXPECT_EQ(dir.read("real/new.ppf"), dir.read("real/old.ppf"));
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"dangling.ppf", "link.ppf", "real", "src.bin"}));
}

struct kept_case {
    const char* name;
    std::string input;
    std::string message;
};

// Listed by this in test names.
void PrintTo(const kept_case& c, std::ostream* os) { *os << c.name; }

// A run that fails after the patch was begun leaves the old patch as it was
// and nothing beside it.
class OldPatchKept : public testing::TestWithParam<kept_case> {};

TEST_P(OldPatchKept, WhenTheRunFails) {
    scratch_dir dir;
    dir.write("src.bin", "abc");
    dir.write("out.ppf", "old patch");
    const run_result r = make_patch(dir, GetParam().input);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.substr(r.out.size() - GetParam().message.size()), GetParam().message);
    EXPECT_EQ(dir.read("out.ppf"), "old patch");
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"out.ppf", "src.bin"}));
}

INSTANTIATE_TEST_SUITE_P(Endings, OldPatchKept,
                         testing::Values(kept_case{"DescriptionUnfinished", "d",
                                                   "\nStandard input ended before the description!\n"},
                                         kept_case{"NoOffset", "d\n", "\nNo hex offset given!\n"},
                                         kept_case{"DoesNotFit", "d\n7FFFFFFF\n",
                                                   "\nThe file doesn't fit below CD offset 0x80000000!\n"}));

// The refused trailer keeps the header and records, and they replace the
// old patch as a completed run's would.
TEST(OldPatchKept, ReplacedWhenTheTrailerIsRefused) {
    scratch_dir dir;
    dir.write("src.bin", "s");
    dir.write("out.ppf", "old patch");
    dir.write("file_id.diz", std::string(3073, 'x'));
    EXPECT_EQ(make_patch(dir, "d\n0\n").exit_code, 1);
    EXPECT_EQ(dir.read("out.ppf"), header_bytes("d" + zeros(49)) + "\x18\x00\x00\x00\x01s"s);
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"file_id.diz", "out.ppf", "src.bin"}));
}

TEST(Refusal, APatchThatCantReplaceItsTargetIsRefusedBeforeAnyPrompt) {
    scratch_dir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    dir.write("src.bin", "abc");
    dir.write("locked.ppf", "old patch");
    ASSERT_EQ(chmod(dir.file("locked.ppf").c_str(), 0444), 0);
    ASSERT_EQ(mkdir(dir.file("ro").c_str(), 0555), 0);
    for (const std::string patch : {"locked.ppf", "ro/out.ppf"}) {
        const run_result r = run_detached_command(unprivileged({"src.bin", patch}), "d\n0\n", dir.path());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, BANNER + "\nCan't create file " + patch + "!\n");
    }
    EXPECT_EQ(dir.read("locked.ppf"), "old patch");
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"locked.ppf", "ro", "src.bin"}));
}

// Opening a FIFO for reading would wait for a writer: the source is refused
// at once, and side files that are FIFOs count as absent.
TEST(Fifo, AsTheSourceIsRefusedAtOnce) {
    scratch_dir dir;
    ASSERT_EQ(mkfifo(dir.file("src.fifo").c_str(), 0644), 0);
    const run_result r = run_detached({"src.fifo", "out.ppf"}, "d\n0\n", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER + "\nCan't insert file src.fifo: its size can't be measured!\n");
    EXPECT_FALSE(dir.exists("out.ppf"));
}

TEST(Fifo, AsASideFileCountsAsAbsent) {
    scratch_dir dir;
    dir.write("src.bin", "abc");
    ASSERT_EQ(mkfifo(dir.file("sector.bin").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(dir.file("file_id.diz").c_str(), 0644), 0);
    const run_result r = make_patch(dir, "d\n0\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, BANNER + DESC_PROMPT + OFFSET_PROMPT + NO_DIZ);
    EXPECT_EQ(dir.read("out.ppf"), header_bytes("d" + zeros(49)) +
                                       "\x18\x00\x00\x00\x03"
                                       "abc"s);
}

struct refusal_case {
    const char* name;
    std::string source;  // argument 1, relative to the scratch directory
    std::string patch;   // argument 2
    std::string message;
};

// Listed by this in test names.
void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

// Every refusal before the patch exists: no patch is created and the inputs
// are left as they were.
class Refusal : public testing::TestWithParam<refusal_case> {};

TEST_P(Refusal, EndsWithItsMessageAndTouchesNothing) {
    scratch_dir dir;
    dir.write("src.bin", "source bytes");
    dir.write("sector.bin", "sector bytes");
    dir.write("file_id.diz", "diz text");
    ASSERT_EQ(link(dir.file("src.bin").c_str(), dir.file("hard.bin").c_str()), 0);
    ASSERT_EQ(symlink("src.bin", dir.file("soft.bin").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    const std::vector<std::string> before = listing(dir);

    const run_result r = run_detached({GetParam().source, GetParam().patch}, "d\n0\n", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER + GetParam().message);
    EXPECT_EQ(listing(dir), before);
    EXPECT_EQ(dir.read("src.bin"), "source bytes");
    EXPECT_EQ(dir.read("sector.bin"), "sector bytes");
    EXPECT_EQ(dir.read("file_id.diz"), "diz text");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    testing::Values(
        refusal_case{"MissingSource", "missing.bin", "out.ppf", "\nCan't open file missing.bin!\n"},
        refusal_case{"BothBad", "missing.bin", "nodir/out.ppf", "\nCan't open file missing.bin!\n"},
        refusal_case{"SourceIsADirectory", "folder", "out.ppf", "\nCan't open file folder!\n"},
        refusal_case{"PatchInMissingDirectory", "src.bin", "nodir/out.ppf",
                     "\nCan't create file nodir/out.ppf!\n"},
        refusal_case{"PatchIsADirectory", "src.bin", "folder", "\nCan't create file folder!\n"},
        refusal_case{"SourceIsADevice", "/dev/null", "out.ppf",
                     "\nCan't insert file /dev/null: its size can't be measured!\n"},
        refusal_case{"PatchIsTheSource", "src.bin", "./src.bin",
                     "\nCan't create file ./src.bin: it would overwrite an input file!\n"},
        refusal_case{"PatchIsAHardLinkToTheSource", "src.bin", "hard.bin",
                     "\nCan't create file hard.bin: it would overwrite an input file!\n"},
        refusal_case{"PatchIsASymlinkToTheSource", "src.bin", "soft.bin",
                     "\nCan't create file soft.bin: it would overwrite an input file!\n"},
        refusal_case{"PatchIsSectorBin", "src.bin", "sector.bin",
                     "\nCan't create file sector.bin: it would overwrite an input file!\n"},
        refusal_case{"PatchIsFileIdDiz", "src.bin", "file_id.diz",
                     "\nCan't create file file_id.diz: it would overwrite an input file!\n"}));

TEST(Refusal, PatchIsFileIdDizThroughAnotherPath) {
    scratch_dir dir;
    dir.write("src.bin", "source bytes");
    dir.write("file_id.diz", "diz text");
    const std::string patch = dir.file("file_id.diz");
    const run_result r = run_detached({"src.bin", patch}, "d\n0\n", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER + "\nCan't create file " + patch + ": it would overwrite an input file!\n");
    EXPECT_EQ(dir.read("file_id.diz"), "diz text");
}

TEST(Refusal, SourceOf2GiBOrMore) {
    scratch_dir dir;
    dir.write("big.bin", "");
    ASSERT_EQ(truncate(dir.file("big.bin").c_str(), 0x80000000LL), 0);  // sparse
    const run_result r = run_detached({"big.bin", "out.ppf"}, "d\n0\n", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER + "\nCan't insert file big.bin: it is 2 GiB or larger!\n");
    EXPECT_FALSE(dir.exists("out.ppf"));
}

TEST(Failure, AFullDiskIsNeverASuccess) {
    scratch_dir dir;
    dir.write("src.bin", counting_bytes(1000));
    const run_result r = run_detached({"src.bin", "/dev/full"}, "d\n0\n", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER + DESC_PROMPT + OFFSET_PROMPT + NO_DIZ + "\nCan't write file /dev/full!\n");
    EXPECT_EQ(dir.read("src.bin"), counting_bytes(1000));
}

// Files under /sys claim a size of a page but hold fewer bytes.
TEST(Failure, ASourceShorterThanItsSizeIsNotPadded) {
    const std::string short_file = "/sys/kernel/uevent_seqnum";
    struct stat st {};
    if (stat(short_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 64) {
        GTEST_SKIP() << "no file here that reads shorter than its size";
    }
    scratch_dir dir;
    const run_result r = run_detached({short_file, "out.ppf"}, "d\n0\n", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER + DESC_PROMPT + OFFSET_PROMPT + "\nCan't read file " + short_file + "!\n");
}

}  // namespace

namespace {

struct option_case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
};

void PrintTo(const option_case& c, std::ostream* os) { *os << c.name; }

// A bad command line gets one message and status 1, before anything exists.
class BadCommandLine : public testing::TestWithParam<option_case> {};

TEST_P(BadCommandLine, IsRefusedWithItsMessage) {
    scratch_dir dir;
    dir.write("src.bin", "abc");
    const run_result r = run_detached(GetParam().args, "d\n0\n", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER + GetParam().message);
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"src.bin"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommandLine,
    testing::Values(
        option_case{"UnknownOption",
                    {"-x", "src.bin", "out.ppf"},
                    "\nUnknown option -x! (discgraft --help lists them)\n"},
        option_case{"MissingValue", {"-d", "x", "-i"}, "\nOption -i needs a value!\n"},
        option_case{"MissingValueAtTheEnd", {"-o"}, "\nOption -o needs a value!\n"},
        option_case{
            "ReplaceNeedsImage", {"-r", "/A.BIN=src.bin", "out.ppf"}, "\nOption -r needs -i IMAGE!\n"},
        option_case{"ListNeedsImage", {"-l"}, "\nOption -l needs -i IMAGE!\n"},
        option_case{"ReplacementWithoutEquals",
                    {"-i", "x.bin", "-r", "/A.BIN", "out.ppf"},
                    "\nA replacement is ISO_PATH=NEWFILE, not /A.BIN!\n"},
        option_case{"ReplaceAndOffset",
                    {"-i", "x.bin", "-o", "800", "-r", "/A=src.bin", "out.ppf"},
                    "\nOptions -r and -o can't be used together!\n"},
        option_case{"DescriptionTooLong",
                    {"-d", std::string(51, 'd'), "src.bin", "out.ppf"},
                    "\nThe description is longer than 50 bytes!\n"},
        option_case{"OffsetNotHex", {"-o", "8 00", "src.bin", "out.ppf"}, "\nNot a hex offset: 8 00!\n"},
        option_case{"OffsetTooLarge",
                    {"-o", "100000800", "src.bin", "out.ppf"},
                    "\nThe file doesn't fit below CD offset 0x80000000!\n"},
        option_case{"OffsetPastTheLimit",
                    {"-o", "7FFFFFFF", "src.bin", "out.ppf"},
                    "\nThe file doesn't fit below CD offset 0x80000000!\n"},
        option_case{"OneArgument",
                    {"-d", "x", "src.bin"},
                    "\nWrong number of arguments! (discgraft --help shows them)\n"},
        option_case{"ThreeArguments",
                    {"-d", "x", "src.bin", "out.ppf", "more"},
                    "\nWrong number of arguments! (discgraft --help shows them)\n"}));

// Given on the command line, the description and the offset are not asked
// for: the same patch as the typed answers give, with no prompt.
TEST(GivenAnswers, MakeThePatchWithoutAsking) {
    scratch_dir dir;
    dir.write("src.bin", "HELLO");
    const run_result r =
        run_detached({"-d", "My patch", "-o", "0x800", "--", "src.bin", "out.ppf"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, BANNER + NO_DIZ);
    EXPECT_EQ(dir.read("out.ppf"), header_bytes("My patch" + zeros(42)) + "\x48\x09\x00\x00\x05HELLO"s);
}

TEST(GivenAnswers, FiftyBytesFillTheField) {
    scratch_dir dir;
    dir.write("src.bin", "");
    const std::string fifty(50, 'f');
    ASSERT_EQ(run_detached({"--description", fifty, "src.bin", "out.ppf"}, "0\n", dir.path()).exit_code, 0);
    EXPECT_EQ(dir.read("out.ppf").substr(6, 50), fifty);
}

TEST(HelpAndVersion, EndWithStatusZero) {
    scratch_dir dir;
    const run_result help = run_detached({"--help"}, "", dir.path());
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind(BANNER + "Syntax: discgraft [-d TEXT] [-o HEX] filename patch.ppf\n", 0), 0u);
    for (const char* option : {"--description", "--offset", "--image", "--replace", "--list", "--version"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(run_detached({"-h"}, "", dir.path()).out, help.out);
    const run_result version = run_detached({"--version"}, "", dir.path());
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, BANNER);
    EXPECT_TRUE(listing(dir).empty());
}

}  // namespace
