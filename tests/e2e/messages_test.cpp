// Messages that say why a run was refused and what to do next: the system's
// reason for a failure to create, open or write, a folder or an audio track
// given as the image, a folder without files, and options a run would
// ignore. Each refusal comes before anything is created.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/disc_images.h"
#include "e2e/fixtures.h"

namespace {

// One file lies in the root and one in a subfolder. The cases patch /A.BIN by its path, while
// changed/DATA/TEXT.BIN in lay_out mirrors the other, so that -R changed names a file the disc
// does hold.
const std::map<std::string, std::string> DISC_FILES = {{"A.BIN", counting_bytes(3000, 1)},
                                                       {"DATA/TEXT.BIN", counting_bytes(5000, 2)}};

// Paths of everything below the scratch directory, folders included, relative to it. They are
// sorted because directory iteration has no fixed order and two listings are compared element by
// element. Only names are compared, so a file rewritten under its old name would not show.
std::vector<std::string> listing(const scratch_dir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        names.push_back(entry.path().lexically_relative(dir.path()));
    std::sort(names.begin(), names.end());
    return names;
}

// One refused run. The name also becomes the test's suffix, so it must be unique in the suite and
// hold only letters, digits or underscores. The message is the whole of standard error, line
// breaks included, not a part to search for.
struct message_case {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // on standard error, after the banner
    bool unprivileged;    // run as a user that permissions bind
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// message_case. Without it a failing case would be printed as raw bytes.
void PrintTo(const message_case& c, std::ostream* os) { *os << c.name; }

// disc.bin, its cue sheet, a changed copy of a file, an empty folder, a
// folder of folders only, a read-only folder, an audio track, an image
// whose sector 16 lost its sync, a patch and an image it applies to.
void lay_out(const scratch_dir& dir) {
    const std::string raw = raw_image_of(make_iso(dir, DISC_FILES));
    // Only the raw image is needed from here on. Removing the ISO and its source folder leaves the
    // directory to the inputs the cases name.
    std::filesystem::remove_all(dir.file("disc"));
    std::filesystem::remove(dir.file("disc.iso"));
    dir.write("disc.bin", raw);
    // INDEX 01 at 00:00:00 starts the data track at the first byte of disc.bin, so the sheet and
    // the .bin stand for the same image.
    dir.write("disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    dir.write("new.bin", "new bytes");
    std::filesystem::create_directories(dir.file("changed/DATA"));
    dir.write("changed/DATA/TEXT.BIN", "changed");
    std::filesystem::create_directories(dir.file("empty"));
    // Folders inside folders but no regular file: the folder isn't empty, so a run has to look for
    // files at every depth to refuse it.
    std::filesystem::create_directories(dir.file("hollow/DATA/SUB"));
    std::filesystem::create_directories(dir.file("ro"));
    // Mode 0555 lets the folder be read, which listing needs, but not written. An ASSERT that
    // fails here ends lay_out alone; the calling test carries on.
    ASSERT_EQ(chmod(dir.file("ro").c_str(), 0555), 0);
    // Opens the scratch directory to the user the unprivileged runs switch to, so that their
    // refusal comes from the mode of ro and not from the directory above it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    // 40 sectors are 94,080 bytes, past the start of sector 16 at byte 37,632. The file is thus
    // long enough, and it is refused for what it holds, not for its length.
    dir.write("track2.bin", counting_bytes(2352 * 40, 5));  // audio: no sync anywhere
    std::string damaged = raw;
    // Sector 16 starts at byte 37,632. A sync is 00, ten bytes FF, then 00, so zeroing byte 37,633
    // breaks it. The other sectors keep theirs, which sets this image apart from the audio track
    // and earns it a different message.
    damaged[16 * 2352 + 1] = 0;  // sector 16's sync
    dir.write("damaged.bin", damaged);
    // The --check, --apply and --undo cases need an existing patch, so the tool makes one here. It
    // has to be done before the test takes its first listing, or p.ppf would count as a file
    // created by the refused run.
    ASSERT_EQ(run_detached({"-i", "disc.bin", "-d", "d", "-r", "/A.BIN=new.bin", "p.ppf"}, "", dir.path())
                  .exit_code,
              0);
}

class NewMessage : public testing::TestWithParam<message_case> {};

// Each case gets a scratch directory of its own, laid out afresh, so no case sees what another one
// left behind.
TEST_P(NewMessage, SaysWhyBeforeAnythingIsCreated) {
    NEED_TOOLS("genisoimage");
    scratch_dir dir;
    lay_out(dir);
    const std::vector<std::string> before = listing(dir);
    // Root passes permission checks whatever the mode, so the cases on the read-only folder would
    // succeed if the tests ran as root. Those go through unprivileged; the rest run as the current
    // user.
    const std::vector<std::string> command =
        GetParam().unprivileged ? unprivileged(GetParam().args) : tool_command(GetParam().args);
    const run_result r = run_detached_command(command, "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    // An exact comparison: a second message or a missing line break fails the case too.
    EXPECT_EQ(r.err, GetParam().message);
    // Several cases name no output file, so the whole directory is compared instead of one
    // expected path. A file left behind under whatever name fails the case.
    EXPECT_EQ(listing(dir), before);
}

// Shared by the runs that list, patch and check, which must word this refusal alike.
const std::string FOLDER_IMAGE = "\nImage changed is a folder: -i takes the disc's .cue sheet or its .bin!\n";
// The adjacent literals join into one line: the message breaks only at its start and its end, not
// where the source does.
const std::string AUDIO =
    "\nImage track2.bin is an audio track, with no data sector at LBA 16: name the .cue sheet, or the .bin "
    "of "
    "the data track!\n";

// An option is named as it was typed, without its value: -lRchanged is -l with -R clustered behind
// it and is reported as -R, and --description=x as --description. The run is named in one form, so
// --list is reported as -l too. The order of the options doesn't matter: -l comes before -d in one
// case and after -R's kind in none. The function at the end makes each case's name the suffix of
// its test.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewMessage,
    testing::Values(
        // The system's reason for a failure to create, open or write.
        message_case{"CreateInAReadOnlyFolder",
                     {"-i", "disc.bin", "-d", "d", "-r", "/A.BIN=new.bin", "ro/out.ppf"},
                     "\nCan't create file ro/out.ppf: Permission denied!\n",
                     true},
        message_case{"CreateInAMissingFolder",
                     {"-i", "disc.bin", "-d", "d", "-r", "/A.BIN=new.bin", "nodir/out.ppf"},
                     "\nCan't create file nodir/out.ppf: No such file or directory!\n",
                     false},
        message_case{"PatchNamedAsAFolder",
                     {"-i", "disc.bin", "-d", "d", "-r", "/A.BIN=new.bin", "empty"},
                     "\nCan't create file empty: Is a directory!\n",
                     false},
        message_case{"PlainCreateInAReadOnlyFolder",
                     {"-d", "d", "-o", "800", "new.bin", "ro/out.ppf"},
                     "\nCan't create file ro/out.ppf: Permission denied!\n",
                     true},
        message_case{"ApplyIntoAReadOnlyFolder",
                     {"--apply", "p.ppf", "disc.bin", "-O", "ro/out.bin"},
                     "\nCan't create file ro/out.bin: Permission denied!\n",
                     true},
        message_case{"NewFileMissing",
                     {"-i", "disc.bin", "-d", "d", "-r", "/A.BIN=gone.bin"},
                     "\nCan't open file gone.bin: No such file or directory!\n",
                     false},
        message_case{"PatchMissing",
                     {"--check", "gone.ppf", "-i", "disc.bin"},
                     "\nCan't open patch gone.ppf: No such file or directory!\n",
                     false},
        message_case{"DizMissing",
                     {"-i", "disc.bin", "-d", "d", "--diz", "gone.txt", "-r", "/A.BIN=new.bin"},
                     "\nCan't open file gone.txt: No such file or directory!\n",
                     false},
        // A folder or an audio track as the image.
        message_case{"FolderAsTheImageToList", {"-i", "changed", "-l"}, FOLDER_IMAGE, false},
        message_case{
            "FolderAsTheImageToPatch", {"-i", "changed", "-d", "d", "-R", "changed"}, FOLDER_IMAGE, false},
        message_case{"FolderAsTheImageToCheck", {"--check", "p.ppf", "-i", "changed"}, FOLDER_IMAGE, false},
        message_case{"AudioTrackToList", {"-i", "track2.bin", "-l"}, AUDIO, false},
        message_case{
            "AudioTrackToPatch", {"-i", "track2.bin", "-d", "d", "-r", "/A.BIN=new.bin"}, AUDIO, false},
        message_case{"DataTrackWithoutSyncAtSector16",
                     {"-i", "damaged.bin", "-l"},
                     "\nImage damaged.bin has no data sector at LBA 16!\n",
                     false},
        // A folder of changed files that holds none.
        message_case{"EmptyFolder",
                     {"-i", "disc.bin", "-d", "d", "-R", "empty"},
                     "\nFolder empty holds no files: there is nothing to patch!\n",
                     false},
        message_case{"FolderOfFoldersOnly",
                     {"-i", "disc.cue", "-d", "d", "-R", "hollow"},
                     "\nFolder hollow holds no files: there is nothing to patch!\n",
                     false},
        // Options the run would ignore.
        message_case{"ListWithAFolder",
                     {"-i", "disc.bin", "-l", "-R", "changed"},
                     "\nOption -R doesn't go with -l!\n",
                     false},
        message_case{"ListWithAClusteredFolder",
                     {"-i", "disc.bin", "-lRchanged"},
                     "\nOption -R doesn't go with -l!\n",
                     false},
        message_case{"ListWithADescription",
                     {"-l", "-d", "x", "-i", "disc.bin"},
                     "\nOption -d doesn't go with -l!\n",
                     false},
        message_case{"ListWithALongOptionAndItsValue",
                     {"-i", "disc.bin", "-l", "--description=x"},
                     "\nOption --description doesn't go with -l!\n",
                     false},
        message_case{"ListWithMove",
                     {"-i", "disc.bin", "--list", "--move"},
                     "\nOption --move doesn't go with -l!\n",
                     false},
        message_case{"ListWithPpf3",
                     {"-i", "disc.bin", "-l", "--ppf3"},
                     "\nOption --ppf3 doesn't go with -l!\n",
                     false},
        message_case{"ListWithNoDiz",
                     {"-i", "disc.bin", "-l", "--no-diz"},
                     "\nOption --no-diz doesn't go with -l!\n",
                     false},
        message_case{"CheckWithADescription",
                     {"--check", "p.ppf", "-i", "disc.bin", "-d", "x"},
                     "\nOption -d doesn't go with --check!\n",
                     false},
        message_case{"CheckWithAFolder",
                     {"--check", "p.ppf", "-i", "disc.bin", "-R", "changed"},
                     "\nOption -R doesn't go with --check!\n",
                     false},
        message_case{"ApplyWithMove",
                     {"--apply", "p.ppf", "disc.bin", "-O", "out.bin", "--move"},
                     "\nOption --move doesn't go with --apply!\n",
                     false},
        message_case{"UndoWithNoDiz",
                     {"--undo", "p.ppf", "disc.bin", "-O", "out.bin", "--no-diz"},
                     "\nOption --no-diz doesn't go with --undo!\n",
                     false}),
    [](const testing::TestParamInfo<message_case>& param) { return std::string(param.param.name); });

}  // namespace
