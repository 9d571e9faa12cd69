// Arguments, refusals and failures: each message, status and what is left on disk.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/fixtures.h"

namespace {

// Compared byte for byte with the program's output, so the space before the first line break
// counts too. A change to the program's wording has to be made here as well.
const std::string USAGE =
    "Syntax: discgraft filename patch.ppf \n\n"
    "      - filename is the file to be inserted\n"
    "      - patch.ppf is the PPF file that will be created\n"
    "        (If file_id.diz is present in current directory\n"
    "        will be added to patch.ppf)\n"
    "discgraft --help shows the options, and how to make a patch from the image.\n";

// The parameter is the argument list without the program name.
class Usage : public testing::TestWithParam<std::vector<std::string>> {};

// The usage text arrives on standard output with status 1. The scratch directory starts empty, so
// a single name in it afterwards would mean the run had created something.
TEST_P(Usage, PrintsTheUsageAndCreatesNothing) {
    scratch_dir dir;
    const run_result r = run_detached(GetParam(), "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER + USAGE);
    EXPECT_TRUE(dir.names().empty());
}

// No argument and one argument are the two counts below the required pair. src.bin is never
// written to the directory, so the usage text has to come before any attempt to open the source;
// otherwise the one-argument case would report a missing file.
INSTANTIATE_TEST_SUITE_P(TooFewArguments, Usage,
                         testing::Values(std::vector<std::string>{}, std::vector<std::string>{"src.bin"}));

// The two lines of input answer the description and the offset prompts. A plain word in third
// place is tolerated, while OptionAfterPlainNames below expects a refusal once an extra begins
// with a dash.
TEST(Arguments, ExtraArgumentsAreIgnored) {
    scratch_dir dir;
    dir.write("src.bin", "abc");
    const run_result r = run_detached({"src.bin", "out.ppf", "extra"}, "d\n0\n", dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"out.ppf", "src.bin"}));
}

TEST(Arguments, AnExistingPatchIsReplacedWhole) {
    scratch_dir dir;
    dir.write("src.bin", "abc");
    // The old file is 5000 bytes, longer than the 1092 bytes of the new patch. If the program
    // wrote over it without dropping the rest, the old tail would show up in the size check.
    dir.write("out.ppf", "PPF" + std::string(4997, 'o'));
    // chmod sets the mode exactly, whatever the umask. 0640 also differs from the 0644 that a
    // newly created file usually gets, so a replacement that forgot to copy the mode would be
    // noticed.
    ASSERT_EQ(chmod(dir.file("out.ppf").c_str(), 0640), 0);
    ASSERT_EQ(make_patch(dir, "d\n0\n").exit_code, 0);
    // 1084 bytes come before the first record. The record is a four-byte offset and a one-byte
    // length, which makes 5, and then the 3 bytes of "abc": 1092 in total.
    EXPECT_EQ(dir.read("out.ppf").size(), 1084u + 5 + 3);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"out.ppf", "src.bin"}));
    struct stat st {};
    ASSERT_EQ(stat(dir.file("out.ppf").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced patch keeps its permissions";
}

// The link stays a link; the file it names gets the patch.
TEST(Arguments, APatchNamedThroughALinkReplacesTheFileItNames) {
    scratch_dir dir;
    dir.write("src.bin", "abc");
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    dir.write("real/old.ppf", OLD_PATCH);
    // A relative link target is resolved from the directory that holds the link, so it stays right
    // wherever the scratch directory lies.
    ASSERT_EQ(symlink("real/old.ppf", dir.file("link.ppf").c_str()), 0);
    // The target does not exist yet. The run has to create real/new.ppf through the link rather
    // than put a regular file in the link's place.
    ASSERT_EQ(symlink("real/new.ppf", dir.file("dangling.ppf").c_str()), 0);
    for (const char* name : {"link.ppf", "dangling.ppf"}) {
        ASSERT_EQ(run_detached({"src.bin", name}, "d\n0\n", dir.path()).exit_code, 0) << name;
        struct stat st {};
        // lstat describes the link itself. stat would follow it and report a regular file, whether
        // or not the link had survived.
        ASSERT_EQ(lstat(dir.file(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    }
    // CD offset 0 is stored as 24, hex 18, in four little-endian bytes, followed by the length 3.
    // The literal is split before "abc" because a, b and c are hex digits and would be read as
    // part of the \x03 escape. The s suffix keeps the zero bytes, at which a plain C string would
    // end.
    EXPECT_EQ(dir.read("real/old.ppf"), header_bytes("d" + zeros(49)) +
                                            "\x18\x00\x00\x00\x03"
                                            "abc"s);
    // Both runs had the same source and answers, so the file created through the dangling link
    // must equal the one replaced through the other link.
    EXPECT_EQ(dir.read("real/new.ppf"), dir.read("real/old.ppf"));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"dangling.ppf", "link.ppf", "real", "src.bin"}));
}

// One way for a run to break off: the whole of standard input, and the text with which the output
// must end.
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
    // The old patch has known content, so the comparison after the failed run shows whether it was
    // touched.
    dir.write("out.ppf", OLD_PATCH);
    const run_result r = make_patch(dir, GetParam().input);
    EXPECT_EQ(r.exit_code, 1);
    // Just the end of the output is compared, because the prompts printed before the message
    // differ with how far the input got.
    EXPECT_EQ(r.out.substr(r.out.size() - GetParam().message.size()), GetParam().message);
    EXPECT_EQ(dir.read("out.ppf"), OLD_PATCH);
    // The exact list also rules out a half-written temporary file left beside the patch.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"out.ppf", "src.bin"}));
}

// The inputs stop the run at successive points: "d" has no line break, "d\n" gives a description
// but no offset, and 7FFFFFFF is a valid hex number that leaves no room. Three source bytes from
// there would end at 0x80000001, past the limit.
INSTANTIATE_TEST_SUITE_P(Endings, OldPatchKept,
                         testing::Values(kept_case{"DescriptionUnfinished", "d",
                                                   "\nStandard input ended before the description!\n"},
                                         kept_case{"NoOffset", "d\n", "\nNo hex offset given!\n"},
                                         kept_case{"DoesNotFit", "d\n7FFFFFFF\n",
                                                   "\nThe file doesn't fit below CD offset 0x80000000!\n"}));

// The refused trailer keeps the header and records, and they replace the
// old patch as a completed run's would.
TEST(OldPatchKept, ReplacedWhenTheTrailerIsRefused) {
    // TEST does not use the OldPatchKept fixture class; it only shares the name. In a test filter
    // this one is OldPatchKept.*, while the parameterised runs are Endings/OldPatchKept.*.
    scratch_dir dir;
    dir.write("src.bin", "s");
    dir.write("out.ppf", OLD_PATCH);
    // 3073 is one byte over the 3072 that a trailer may hold.
    dir.write("file_id.diz", std::string(3073, 'x'));
    // Status 1 does not mean here that the old patch was kept. The run reports the failure, yet
    // the header and the single record for "s" are in place, without a trailer.
    EXPECT_EQ(make_patch(dir, "d\n0\n").exit_code, 1);
    EXPECT_EQ(dir.read("out.ppf"), header_bytes("d" + zeros(49)) + "\x18\x00\x00\x00\x01s"s);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"file_id.diz", "out.ppf", "src.bin"}));
}

// The expected output goes straight from the banner to the message, so the permission check must
// precede the description prompt; otherwise a user would type answers for nothing.
TEST(Refusal, APatchThatCantReplaceItsTargetIsRefusedBeforeAnyPrompt) {
    scratch_dir dir;
    // Anyone may create and rename files in the scratch directory. This leaves the mode of
    // locked.ppf as the reason for its refusal, and not the directory around it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    dir.write("src.bin", "abc");
    dir.write("locked.ppf", OLD_PATCH);
    ASSERT_EQ(chmod(dir.file("locked.ppf").c_str(), 0444), 0);
    // Here the directory is what forbids the write: ro/out.ppf does not exist and cannot be
    // created in it.
    ASSERT_EQ(mkdir(dir.file("ro").c_str(), 0555), 0);
    for (const std::string patch : {"locked.ppf", "ro/out.ppf"}) {
        // Root passes file permission checks regardless of the mode bits, so both cases need a
        // process without that privilege to see "Permission denied".
        const run_result r = run_detached_command(unprivileged({"src.bin", patch}), "d\n0\n", dir.path());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, BANNER + "\nCan't create file " + patch + ": Permission denied!\n");
    }
    EXPECT_EQ(dir.read("locked.ppf"), OLD_PATCH);
    // locked.ppf could have been replaced by renaming a new file over it, since the directory is
    // writable. The unchanged content and this list show that neither that nor a leftover file
    // happened.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"locked.ppf", "ro", "src.bin"}));
}

// Opening a FIFO for reading would wait for a writer: the source is refused
// at once, and side files that are FIFOs count as absent.
TEST(Fifo, AsTheSourceIsRefusedAtOnce) {
    scratch_dir dir;
    ASSERT_EQ(mkfifo(dir.file("src.fifo").c_str(), 0644), 0);
    const run_result r = run_detached({"src.fifo", "out.ppf"}, "d\n0\n", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER + "\nCan't insert file src.fifo: its size can't be measured!\n");
    // The patch must not appear even briefly as an empty file that stays behind: the source is
    // judged before the output is made.
    EXPECT_FALSE(dir.exists("out.ppf"));
}

// Both side files are FIFOs with no writer, so a plain blocking open for reading would hang the
// run. The result must match a run without them: the "no diz" text in the output, and a patch that
// ends after its one record.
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

// A pair of command line names and the exact message that must follow the banner.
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

// The directory is filled with each kind of file the cases name, so one set-up serves them all.
// Both contents and names are compared afterwards, because opening an input for writing could
// empty it while leaving the list of names unchanged.
TEST_P(Refusal, EndsWithItsMessageAndTouchesNothing) {
    scratch_dir dir;
    dir.write("src.bin", "source bytes");
    dir.write("sector.bin", "sector bytes");
    dir.write("file_id.diz", "diz text");
    // A hard link shares the inode with src.bin but has its own name, so comparing paths as text,
    // or even resolved paths, would not reveal that both are one file.
    ASSERT_EQ(link(dir.file("src.bin").c_str(), dir.file("hard.bin").c_str()), 0);
    ASSERT_EQ(symlink("src.bin", dir.file("soft.bin").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    // Taken after the set-up and before the run, so the later comparison covers the links and the
    // folder as well.
    const std::vector<std::string> before = dir.names();

    // The input would answer both prompts. The run therefore has what it needs to go on, and
    // status 1 comes from the refusal rather than from missing input.
    const run_result r = run_detached({GetParam().source, GetParam().patch}, "d\n0\n", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER + GetParam().message);
    EXPECT_EQ(dir.names(), before);
    EXPECT_EQ(dir.read("src.bin"), "source bytes");
    EXPECT_EQ(dir.read("sector.bin"), "sector bytes");
    EXPECT_EQ(dir.read("file_id.diz"), "diz text");
}

// BothBad fixes the order of the checks: with both names unusable, the source is the one reported.
// The last five cases reach an input by another spelling, a hard link, a symlink or the name of a
// side file, and each message repeats the patch name as it was typed.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    testing::Values(refusal_case{"MissingSource", "missing.bin", "out.ppf",
                                 "\nCan't open file missing.bin: No such file or directory!\n"},
                    refusal_case{"BothBad", "missing.bin", "nodir/out.ppf",
                                 "\nCan't open file missing.bin: No such file or directory!\n"},
                    refusal_case{"SourceIsADirectory", "folder", "out.ppf",
                                 "\nCan't open file folder: Is a directory!\n"},
                    refusal_case{"PatchInMissingDirectory", "src.bin", "nodir/out.ppf",
                                 "\nCan't create file nodir/out.ppf: No such file or directory!\n"},
                    refusal_case{"PatchIsADirectory", "src.bin", "folder",
                                 "\nCan't create file folder: Is a directory!\n"},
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

// file_id.diz is reached here through the directory's path instead of its bare name. The match
// must rest on which file it is, since the two strings differ.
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
    // 0x80000000 is 2147483648 bytes, exactly 2 GiB and the smallest size refused. It is one more
    // than a signed 32-bit number can hold.
    ASSERT_EQ(truncate(dir.file("big.bin").c_str(), 0x80000000LL), 0);  // sparse
    const run_result r = run_detached({"big.bin", "out.ppf"}, "d\n0\n", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER + "\nCan't insert file big.bin: it is 2 GiB or larger!\n");
    EXPECT_FALSE(dir.exists("out.ppf"));
}

// On Linux /dev/full opens normally and fails each write with ENOSPC. The failure can therefore
// appear only after the prompts and the "no diz" text, and a program that ignored the result of
// its writes would end with status 0.
TEST(Failure, AFullDiskIsNeverASuccess) {
    scratch_dir dir;
    dir.write("src.bin", counting_bytes(1000));
    const run_result r = run_detached({"src.bin", "/dev/full"}, "d\n0\n", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER + DESC_PROMPT + OFFSET_PROMPT + NO_DIZ +
                         "\nCan't write file /dev/full: No space left on device!\n");
    EXPECT_EQ(dir.read("src.bin"), counting_bytes(1000));
}

// Files under /sys claim a size of a page but hold fewer bytes.
TEST(Failure, ASourceShorterThanItsSizeIsNotPadded) {
    const std::string short_file = "/sys/kernel/uevent_seqnum";
    struct stat st {};
    // The file holds a decimal number and a line break, at most 21 bytes for a 64-bit value. A
    // claimed size of 64 or more is thus sure to exceed what can be read. Where the file is
    // missing or claims less, the test is skipped, as it would prove nothing.
    if (stat(short_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 64) {
        GTEST_SKIP() << "no file here that reads shorter than its size";
    }
    scratch_dir dir;
    const run_result r = run_detached({short_file, "out.ppf"}, "d\n0\n", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    // The "no diz" text is absent: the short read ends the run before the trailer is considered.
    EXPECT_EQ(r.out, BANNER + DESC_PROMPT + OFFSET_PROMPT + "\nCan't read file " + short_file + "!\n");
}

}  // namespace

namespace {

// The full argument list and the exact text expected on standard error.
struct option_case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
};

// GoogleTest finds this overload by the argument's type. Without it a failing case would be shown
// as a dump of the struct's bytes.
void PrintTo(const option_case& c, std::ostream* os) { *os << c.name; }

// A bad command line gets one message and status 1, before anything exists.
class BadCommandLine : public testing::TestWithParam<option_case> {};

// These command lines use options, so the message is expected on standard error and standard
// output holds the banner alone. The input could answer both prompts, which shows that no prompt
// was reached.
TEST_P(BadCommandLine, IsRefusedWithItsMessage) {
    scratch_dir dir;
    dir.write("src.bin", "abc");
    const run_result r = run_detached(GetParam().args, "d\n0\n", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.err, GetParam().message);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"src.bin"}));
}

// x.bin is never created, so the cases that name it also show that the command line is judged
// before the image is opened. The limits are tried from just outside: 51 bytes of description
// against 50 allowed, and the offset 100000800, which would turn into the acceptable 800 if it
// were cut to 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommandLine,
    testing::Values(
        option_case{"UnknownOption",
                    {"-z", "src.bin", "out.ppf"},
                    "\nUnknown option -z! (discgraft --help lists them)\n"},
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
                    "\nThe patch name is missing! (discgraft --help shows the command lines)\n"},
        option_case{"ThreeArguments",
                    {"-d", "x", "src.bin", "out.ppf", "more"},
                    "\nToo many file names! (discgraft --help shows the command lines)\n"}));

// -i IMAGE and count replacements of /A.BIN.
std::vector<std::string> replacing(int count) {
    std::vector<std::string> args = {"-i", "x.bin"};
    // The same pair is repeated, and 257 of them must give the "More than 256" message. The limit
    // therefore counts the options given, not the different paths.
    for (int i = 0; i < count; ++i) args.insert(args.end(), {"-r", "/A.BIN=src.bin"});
    args.push_back("out.ppf");
    return args;
}

// The messages of the command line's shape and of the newer options.
INSTANTIATE_TEST_SUITE_P(
    Names, BadCommandLine,
    testing::Values(
        option_case{
            "NoNames",
            {"-d", "x"},
            "\nThe new file and the patch name are missing! (discgraft --help shows the command lines)\n"},
        option_case{"NoNewFileWithTheImage",
                    {"-i", "x.bin", "-d", "x"},
                    "\nThe new file is missing! (discgraft --help shows the command lines)\n"},
        option_case{"TooManyWithTheImage",
                    {"-i", "x.bin", "-r", "/A=src.bin", "a.ppf", "b.ppf"},
                    "\nToo many file names! (discgraft --help shows the command lines)\n"},
        option_case{"ListTakesNoNames",
                    {"-i", "x.bin", "-l", "out.ppf"},
                    "\nToo many file names! (discgraft --help shows the command lines)\n"},
        option_case{"OptionAfterTheNames",
                    {"-d", "x", "src.bin", "out.ppf", "-o", "800"},
                    "\nOptions come before the file names! (discgraft --help shows the command lines)\n"},
        option_case{"OptionBetweenTheNames",
                    {"-i", "x.bin", "src.bin", "--offset=800", "out.ppf"},
                    "\nOptions come before the file names! (discgraft --help shows the command lines)\n"},
        option_case{"UnknownLongOption",
                    {"--nope=1", "src.bin", "out.ppf"},
                    "\nUnknown option --nope=1! (discgraft --help lists them)\n"},
        option_case{"UnknownInACluster",
                    {"-lq", "src.bin", "out.ppf"},
                    "\nUnknown option -q! (discgraft --help lists them)\n"},
        option_case{"LongOptionWithoutItsValue", {"-d", "x", "--image"}, "\nOption --image needs a value!\n"},
        option_case{"ValueMissingInACluster", {"-li"}, "\nOption -i needs a value!\n"},
        option_case{"TreeNeedsImage", {"-R", "mod", "out.ppf"}, "\nOption -R needs -i IMAGE!\n"},
        option_case{"TreeAndOffset",
                    {"-i", "x.bin", "-o", "800", "--replace-tree=mod"},
                    "\nOptions -R and -o can't be used together!\n"},
        option_case{"DizAndNoDiz",
                    {"--diz", "notes.txt", "--no-diz", "src.bin", "out.ppf"},
                    "\nOptions --diz and --no-diz can't be used together!\n"},
        option_case{"TooManyReplacements", replacing(257), "\nMore than 256 replacements in one patch!\n"},
        option_case{"DizFileMissing",
                    {"-d", "x", "-o", "0", "--diz", "notes.txt", "src.bin", "out.ppf"},
                    "\nCan't open file notes.txt: No such file or directory!\n"}));

// Every form of an option gives the same patch as its plainest form.
TEST(OptionForms, AllGiveTheSamePatch) {
    // The description is padded with zeros to 50 bytes: 8 and 42. Offset 0x800 is 2048, the start
    // of the second block of 2048 data bytes. It is stored as 2352 + 24 = 2376, hex 948, which
    // gives the bytes 48 09 00 00. The length 5 and the text follow.
    const std::string patch = header_bytes("My patch" + zeros(42)) + "\x48\x09\x00\x00\x05HELLO"s;
    // Between them the forms cover separate and attached values, "=" values, a 0x prefix, "--",
    // another order of options, and --desc as a shortened --description.
    const std::vector<std::vector<std::string>> forms = {
        {"-d", "My patch", "-o", "800", "src.bin", "out.ppf"},
        {"--description=My patch", "--offset=800", "src.bin", "out.ppf"},
        {"--description", "My patch", "--offset", "0x800", "src.bin", "out.ppf"},
        {"-dMy patch", "-o800", "--", "src.bin", "out.ppf"},
        {"-o", "800", "--desc=My patch", "src.bin", "out.ppf"},
    };
    for (const auto& args : forms) {
        // A new directory for each form, so a patch left by the one before cannot pass for this
        // one's.
        scratch_dir dir;
        dir.write("src.bin", "HELLO");
        // Standard input is empty, so a form whose value went unread would run into the end of
        // input at a prompt.
        const run_result r = run_detached(args, "", dir.path());
        EXPECT_EQ(r.exit_code, 0) << args[0] << r.err;
        EXPECT_EQ(r.out, BANNER + NO_DIZ) << args[0];
        EXPECT_EQ(dir.read("out.ppf"), patch) << args[0];
    }
}

// After "--" a name that begins with "-" is a file name.
TEST(OptionForms, DashesEndTheOptions) {
    scratch_dir dir;
    dir.write("-src.bin", "HELLO");
    // Both names begin with a dash, so the source and the patch are each covered.
    const run_result r = run_detached({"-d", "x", "-o", "800", "--", "-src.bin", "-out.ppf"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dir.read("-out.ppf"), header_bytes("x" + zeros(49)) + "\x48\x09\x00\x00\x05HELLO"s);
}

// Without options, an option after the two names would go unheeded: it is
// refused on standard output, before any prompt, and nothing is created.
class OptionAfterPlainNames : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(OptionAfterPlainNames, IsRefusedAndNothingIsCreated) {
    scratch_dir dir;
    dir.write("src.bin", "abc");
    std::vector<std::string> args{"src.bin", "out.ppf"};
    // The extras come after two complete names, so without the check the run would have gone
    // through and ignored them.
    args.insert(args.end(), GetParam().begin(), GetParam().end());
    const run_result r = run_detached(args, "d\n0\n", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out,
              BANNER + "\nOptions come before the file names! (discgraft --help shows the command lines)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"src.bin"}));
}

// The second case puts a plain word first, so the search must go past it to find --nope. The third
// shows that a lone "-" is refused as well, although it names no option.
INSTANTIATE_TEST_SUITE_P(Extras, OptionAfterPlainNames,
                         testing::Values(std::vector<std::string>{"-d", "x"},
                                         std::vector<std::string>{"extra", "--nope"},
                                         std::vector<std::string>{"-"}));

// One whole run: arguments and standard input going in, and the status and both output streams
// expected back in full.
struct stream_case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
    std::string err;
};

void PrintTo(const stream_case& c, std::ostream* os) { *os << c.name; }

// A run with options prints its failures on standard error and the rest on
// standard output; a run without options prints everything on standard
// output, as it always did.
class Streams : public testing::TestWithParam<stream_case> {};

// Both streams are compared whole, so a message sent to the wrong one fails twice: missing from
// its own stream and unexpected in the other.
TEST_P(Streams, CarryWhatTheyShould) {
    const stream_case& c = GetParam();
    scratch_dir dir;
    dir.write("src.bin", "abc");
    const run_result r = run_detached(c.args, c.input, dir.path());
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

// "no enter" lacks a line break, so the description is never finished. The same failure is tried
// with and without options, and its message moves from standard error to standard output. In the
// /dev/full case -d supplies the description, the input supplies the offset, and the failure comes
// when the patch is written.
INSTANTIATE_TEST_SUITE_P(
    Runs, Streams,
    testing::Values(
        stream_case{"OptionsFailureAfterThePrompt",
                    {"-o", "0", "src.bin", "out.ppf"},
                    "no enter",
                    1,
                    BANNER + DESC_PROMPT,
                    "\nStandard input ended before the description!\n"},
        stream_case{"OptionsFailureAtTheOffset",
                    {"-d", "x", "src.bin", "/dev/full"},
                    "0\n",
                    1,
                    BANNER + OFFSET_PROMPT + NO_DIZ,
                    "\nCan't write file /dev/full: No space left on device!\n"},
        stream_case{
            "OptionsSuccess", {"-d", "x", "-o", "0", "src.bin", "out.ppf"}, "", 0, BANNER + NO_DIZ, ""},
        stream_case{"PlainFailure",
                    {"src.bin", "out.ppf"},
                    "no enter",
                    1,
                    BANNER + DESC_PROMPT + "\nStandard input ended before the description!\n",
                    ""},
        stream_case{"PlainUsage", {"src.bin"}, "", 1, BANNER + USAGE, ""}));

// The files to place in the directory, the options under test, and the output and trailer they
// must lead to.
struct trailer_case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> options;  // before "src.bin out.ppf"
    std::string out;                   // after the banner
    std::string trailer;               // the text block without its closing zero; "" for none
};

void PrintTo(const trailer_case& c, std::ostream* os) { *os << c.name; }

// The trailer from file_id.diz, from a file given for it, or none.
class Trailer : public testing::TestWithParam<trailer_case> {};

// The description and offset are given as options, so the output after the banner is just what the
// program says about the trailer.
TEST_P(Trailer, ComesFromTheFileAsked) {
    const trailer_case& c = GetParam();
    scratch_dir dir;
    dir.write("src.bin", "abc");
    for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
    std::vector<std::string> args{"-d", "x", "-o", "0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"src.bin", "out.ppf"});
    const run_result r = run_detached(args, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, BANNER + c.out);
    const ppf_patch patch = parsed(dir.read("out.ppf"));
    EXPECT_EQ(patch.has_trailer, !c.trailer.empty());
    if (!c.trailer.empty()) {
        // Adding the character '\0' appends one zero byte, the block's terminator. The string
        // literal "\0" would append nothing.
        EXPECT_EQ(patch.diz_block, c.trailer + '\0');
    }
}

// GivenFile has both files present, and the one named by --diz wins. NoneAsked prints nothing
// although file_id.diz is there, while NoneThere prints the "no diz" text. The sizes 6 and 1 also
// check the plural and singular wording.
INSTANTIATE_TEST_SUITE_P(
    Sources, Trailer,
    testing::Values(trailer_case{"InTheFolder",
                                 {{"file_id.diz", "folder"}},
                                 {},
                                 "\nfile_id.diz trailer added: 6 bytes of text "
                                 "from file_id.diz\n",
                                 "folder"},
                    trailer_case{"GivenFile",
                                 {{"file_id.diz", "folder"}, {"notes.txt", "N"}},
                                 {"--diz=notes.txt"},
                                 "\nfile_id.diz trailer added: 1 byte of text from notes.txt\n",
                                 "N"},
                    trailer_case{"NoneAsked", {{"file_id.diz", "folder"}}, {"--no-diz"}, "", ""},
                    trailer_case{"NoneThere", {}, {}, NO_DIZ, ""}));

// --diz makes notes.txt an input for this run, so it gets the protection that file_id.diz has by
// its name. Without that, the text would be lost when the patch was created.
TEST(Trailer, AGivenFileIsAnInputThePatchNeverOverwrites) {
    scratch_dir dir;
    dir.write("src.bin", "abc");
    dir.write("notes.txt", "N");
    const run_result r =
        run_detached({"-d", "x", "-o", "0", "--diz", "notes.txt", "src.bin", "notes.txt"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "\nCan't create file notes.txt: it would overwrite an input file!\n");
    EXPECT_EQ(dir.read("notes.txt"), "N");
}

// Unlike an oversized file_id.diz, which is refused after the records are written and leaves a
// patch behind, a file named by --diz is checked first and no patch is made.
TEST(Trailer, AGivenFileTooLargeIsRefusedBeforeThePatch) {
    scratch_dir dir;
    dir.write("src.bin", "abc");
    dir.write("notes.txt", std::string(3073, 'n'));
    const run_result r =
        run_detached({"-d", "x", "-o", "0", "--diz", "notes.txt", "src.bin", "out.ppf"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.err, "\nCan't add notes.txt as file_id.diz: it is greater than 3072 bytes!\n");
    EXPECT_FALSE(dir.exists("out.ppf"));
}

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

// 50 is the longest description accepted; DescriptionTooLong covers 51. With no -o the offset is
// still asked for, hence the input "0\n". The source is empty, which is not an error.
TEST(GivenAnswers, FiftyBytesFillTheField) {
    scratch_dir dir;
    dir.write("src.bin", "");
    const std::string fifty(50, 'f');
    ASSERT_EQ(run_detached({"--description", fifty, "src.bin", "out.ppf"}, "0\n", dir.path()).exit_code, 0);
    // The description field takes bytes 6 to 55 of the header. With all 50 in use, no zero padding
    // is left in it.
    EXPECT_EQ(dir.read("out.ppf").substr(6, 50), fifty);
}

TEST(HelpAndVersion, EndWithStatusZero) {
    scratch_dir dir;
    const run_result help = run_detached({"--help"}, "", dir.path());
    EXPECT_EQ(help.exit_code, 0);
    // rfind with position 0 can match only at the very start, so this tests that the help begins
    // with the banner and the syntax line.
    EXPECT_EQ(help.out.rfind(BANNER + "Syntax: discgraft [-d TEXT] [-o HEX] filename patch.ppf\n", 0), 0u);
    // A new long option belongs in this list too, so that the help text cannot leave it out
    // unnoticed.
    for (const char* option : {"--description", "--offset", "--image", "--replace", "--replace-tree",
                               "--list", "--diz", "--no-diz", "--version"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(run_detached({"-h"}, "", dir.path()).out, help.out);
    const run_result version = run_detached({"--version"}, "", dir.path());
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, BANNER);
    EXPECT_TRUE(dir.names().empty());
}

}  // namespace
