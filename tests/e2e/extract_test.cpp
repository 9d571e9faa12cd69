// The disc's files written out with -x, compared with what other tools and
// the raw sectors say they are, and taken back with -R: a genisoimage disc
// with XA-marked Form 2 files, a Mode 1 disc and a dump of one .bin per
// track. Then hostile names in a directory sector made by hand, files that
// exist, links in the folder, and Ctrl-C in the middle of a file.
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "disc/sector.h"
#include "e2e/disc_images.h"
#include "e2e/fixtures.h"
#include "e2e/rebuilt_disc.h"
#include "support/disc_builder.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t RAW = 2352;
constexpr std::size_t BODY = 2336;
constexpr std::uint8_t XA_AUDIO = 0x64;  // real-time, Form 2, audio

const std::string NOTHING_TO_PATCH =
    "\nThe files compared are the same as the image's: there is nothing to patch!\n";

// A file of the disc whose sectors (every step-th, from the first) become
// XA audio in Form 2 once the disc is wrapped.
struct stream {
    std::string path;  // as isoinfo lists it
    std::size_t step;
};

struct disc_case {
    const char* name;
    std::map<std::string, std::string> files;
    std::vector<stream> streams;
    bool mode1 = false;
    bool raw = false;             // --raw: whole sectors of 2352 bytes
    bool per_track = false;       // a dump of one .bin per track, read through its sheet
    std::string audio_file = "";  // a file whose record is made to point at the audio track
    bool one_bin = false;         // a dump of one .bin for both tracks, read through its sheet
};

void PrintTo(const disc_case& c, std::ostream* os) { *os << c.name; }

// Every file under folder, by its path below it, with its bytes.
std::map<std::string, std::string> files_under(const std::string& folder) {
    std::map<std::string, std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file())
            found[fs::relative(e.path(), folder).string()] = read_file(e.path().string());
    }
    return found;
}

std::set<std::string> keys_of(const std::map<std::string, std::string>& files) {
    std::set<std::string> keys;
    for (const auto& [path, bytes] : files) keys.insert(path);
    return keys;
}

std::set<std::string> folders_under(const std::string& folder) {
    std::set<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_directory()) found.insert(fs::relative(e.path(), folder).string());
    }
    return found;
}

std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// A path as isoinfo lists it, as -x writes it: no leading '/', no ";1", no
// lone dot of a name without extension.
std::string written_path(std::string iso_path) {
    iso_path.erase(0, 1);
    iso_path.erase(iso_path.rfind(';'));
    const std::size_t slash = iso_path.rfind('/');
    const std::string name = iso_path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.size() > 1 && name.back() == '.' && name.find('.') == name.size() - 1) iso_path.pop_back();
    return iso_path;
}

std::int64_t mtime_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mtime;
}

// The made disc: the ISO's listing, the data track's raw sectors and the
// image -x and -R are given.
struct made_disc {
    iso_listing listing;
    std::string raw;
    std::string image;
    std::uint32_t audio_lba = 0;
};

made_disc make_disc(const scratch_dir& dir, const disc_case& c) {
    made_disc d;
    std::string iso = make_iso(dir, c.files);
    d.listing = isoinfo_files(dir.file("disc.iso"));
    if (!c.audio_file.empty()) {
        // The file's extent moves to the audio track, which follows the data.
        const auto [lba, size] = d.listing.files.at(c.audio_file);
        d.audio_lba = static_cast<std::uint32_t>(iso.size() / 2048);
        const std::size_t record =
            record_of(iso, static_cast<std::uint32_t>(lba), static_cast<std::uint32_t>(size));
        iso.replace(record + 2, 8, both_endian(d.audio_lba));
        write_file(dir.file("disc.iso"), iso);
    }
    d.raw = raw_image_of(iso, c.mode1, 0, last_sectors(d.listing));
    for (const stream& s : c.streams) {
        const auto [lba, size] = d.listing.files.at(s.path);
        for (long k = 0; k * 2048 < size; k += static_cast<long>(s.step)) {
            char* sector = &d.raw[static_cast<std::size_t>(lba + k) * RAW];
            sector[18] = sector[22] = static_cast<char>(XA_AUDIO);
            for (std::size_t i = 2072; i < 2348; ++i)
                sector[i] = static_cast<char>(i * 7 + static_cast<std::size_t>(k));
            std::fill(sector + 2348, sector + RAW, '\0');  // a Form 2 sector's EDC may be zero
        }
    }
    const std::string audio = counting_bytes(300 * RAW, 5);  // no sync in it
    if (c.one_bin) {
        run_shell("mkdir -p '" + dir.file("dumps") + "'");
        dir.write("dumps/game.bin", d.raw + audio);
        const std::size_t sectors = d.raw.size() / RAW;
        char msf[48];
        std::snprintf(msf, sizeof msf, "%02zu:%02zu:%02zu", sectors / 4500, sectors / 75 % 60, sectors % 75);
        dir.write("dumps/game.cue",
                  "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                  "  TRACK 02 AUDIO\n    INDEX 01 " +
                      std::string(msf) + "\n");
        d.image = "dumps/game.cue";
        return d;
    }
    if (!c.per_track) {
        dir.write("disc.bin", d.raw);
        d.image = "disc.bin";
        return d;
    }
    run_shell("mkdir -p '" + dir.file("dumps") + "'");
    dir.write("dumps/Game (Track 1).bin", d.raw);
    dir.write("dumps/Game (Track 2).bin", audio);
    dir.write("dumps/game.cue",
              "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
              "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    d.image = "dumps/game.cue";
    return d;
}

bool is_stream(const disc_case& c, const std::string& path) {
    for (const stream& s : c.streams) {
        if (s.path == path) return true;
    }
    return false;
}

// What a file of whole sectors holds: each of its sectors from the raw
// image, from the subheader on (or whole).
std::string whole_sectors(const made_disc& d, const std::string& path, bool raw) {
    const auto [lba, size] = d.listing.files.at(path);
    std::string out;
    for (long k = 0; k * 2048 < size; ++k) {
        const std::size_t at = static_cast<std::size_t>(lba + k) * RAW;
        out += raw ? d.raw.substr(at, RAW) : d.raw.substr(at + 16, BODY);
    }
    return out;
}

std::vector<std::string> extract_args(const disc_case& c, const made_disc& d, const std::string& folder) {
    std::vector<std::string> args{"-i", d.image, "-x", folder};
    if (c.raw) args.insert(args.begin() + 2, "--raw");
    return args;
}

const std::map<std::string, std::string> MIXED_FILES = {
    {"A.BIN", counting_bytes(3000, 1)},
    {"EMPTY.TXT", ""},
    {"README", "no extension\n"},
    {"L1/L2/L3/DEEP.TXT", counting_bytes(5000, 2)},
    {"L1/SIDE.DAT", counting_bytes(2048, 3)},
    {"XA/MUSIC.XA", counting_bytes(8 * 2048, 4)},
    {"MOVIE/MIX.STR", counting_bytes(16 * 2048, 5)},
};

const std::vector<stream> XA_STREAMS = {{"/XA/MUSIC.XA;1", 1}, {"/MOVIE/MIX.STR;1", 4}};
const disc_case MODE2{"Mode2", MIXED_FILES, XA_STREAMS, false, false, false, "", false};
const disc_case MODE2_RAW{"Mode2Raw", MIXED_FILES, XA_STREAMS, false, true, false, "", false};
const disc_case MODE1{
    "Mode1",
    {{"A.BIN", counting_bytes(3000, 1)}, {"EMPTY.TXT", ""}, {"L1/L2/L3/DEEP.TXT", counting_bytes(5000, 2)}},
    {},
    true,
    false,
    false,
    "",
    false};
const disc_case PER_TRACK{"PerTrackDump",
                          {{"A.BIN", counting_bytes(3000, 1)},
                           {"EMPTY.TXT", ""},
                           {"DATA/TEXT.BIN", counting_bytes(5000, 2)},
                           {"XA/VOICE.XA", counting_bytes(4 * 2048, 6)},
                           {"TRACK2.DA", counting_bytes(4 * 2048, 7)}},
                          {{"/XA/VOICE.XA;1", 1}},
                          false,
                          false,
                          true,
                          "/TRACK2.DA;1",
                          false};
const disc_case ONE_BIN{"OneBinDump",
                        {{"A.BIN", counting_bytes(3000, 1)},
                         {"EMPTY.TXT", ""},
                         {"XA/VOICE.XA", counting_bytes(4 * 2048, 6)},
                         {"TRACK2.DA", counting_bytes(4 * 2048, 7)}},
                        {{"/XA/VOICE.XA;1", 1}},
                        false,
                        false,
                        false,
                        "/TRACK2.DA;1",
                        true};

class ExtractedDisc : public testing::TestWithParam<disc_case> {};

// Each file as isoinfo reads it (Form 1, Mode 1) or as its raw sectors are
// (Form 2), in the folders the listing has, with the time genisoimage
// recorded from the file it was made from; an audio file is named in the
// notice with its track, and not written.
TEST_P(ExtractedDisc, HoldsWhatAnIndependentReadingFinds) {
    NEED_TOOLS("genisoimage", "isoinfo", "bchunk");
    const disc_case& c = GetParam();
    scratch_dir dir;
    const made_disc d = make_disc(dir, c);
    std::set<std::string> around = names_in(dir.path());
    const run_result r = run_detached(extract_args(c, d, "out"), "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    around.insert("out");
    EXPECT_EQ(names_in(dir.path()), around) << "nothing beside the folder";
    std::map<std::string, std::string> expected;
    std::size_t bytes = 0;
    std::size_t whole = 0;
    for (const auto& [path, place] : d.listing.files) {
        (void)place;
        if (path == c.audio_file) continue;
        std::string& content = expected[written_path(path)];
        content = is_stream(c, path) ? whole_sectors(d, path, c.raw) : extract(dir, d.raw, c.mode1, path);
        bytes += content.size();
        whole += is_stream(c, path) ? 1 : 0;
    }
    const std::map<std::string, std::string> written = files_under(dir.file("out"));
    EXPECT_EQ(keys_of(written), keys_of(expected)) << r.out;
    for (const auto& [path, content] : written) {
        const auto e = expected.find(path);
        EXPECT_TRUE(e != expected.end() && e->second == content) << path << " differs";
    }
    std::set<std::string> folders;
    for (const auto& [path, lba] : d.listing.directories) {
        if (path != "/") folders.insert(path.substr(1, path.size() - 2));
    }
    EXPECT_EQ(folders_under(dir.file("out")), folders);
    for (const auto& [path, content] : expected) {
        EXPECT_EQ(mtime_of(dir.file("out/" + path)), mtime_of(dir.file("disc/" + path))) << path;
    }
    const std::size_t empty = 1;
    const std::string counts =
        "\nExtracted " + std::to_string(expected.size()) + " files and " + std::to_string(folders.size()) +
        (folders.size() == 1 ? " folder, " : " folders, ") + std::to_string(bytes) +
        " bytes: " + std::to_string(expected.size() - whole - empty) + " of data, " + std::to_string(whole) +
        " of whole sectors (" + (c.raw ? "2352" : "2336") + " bytes each), 1 empty\n";
    EXPECT_NE(r.out.find(counts), std::string::npos) << r.out;
    if (!c.audio_file.empty()) {
        EXPECT_NE(r.out.find("\nNot extracted, audio files:\n  " + c.audio_file + " (track 2)\n"),
                  std::string::npos)
            << r.out;
    }
}

// Extracted and taken back untouched, every file is the same and no patch
// is made; with one file edited, the folder's patch is the patch of that
// file alone.
TEST_P(ExtractedDisc, ComesBackThroughTheFolderExactly) {
    NEED_TOOLS("genisoimage", "isoinfo");
    const disc_case& c = GetParam();
    scratch_dir dir;
    const made_disc d = make_disc(dir, c);
    ASSERT_EQ(run_detached(extract_args(c, d, "out"), "", dir.path()).exit_code, 0);
    const run_result same =
        run_detached({"-i", d.image, "-d", "trip", "-R", "out", "tree.ppf"}, "", dir.path());
    EXPECT_EQ(same.exit_code, 1) << same.out;
    EXPECT_EQ(same.err, NOTHING_TO_PATCH);
    EXPECT_FALSE(dir.exists("tree.ppf"));

    // One Form 1 file and, where the disc has one, one file of whole sectors.
    std::vector<std::string> edited{"A.BIN"};
    if (!c.streams.empty()) edited.push_back(written_path(c.streams[0].path));
    for (const std::string& path : edited) {
        std::string bytes = dir.read("out/" + path);
        bytes[100] = static_cast<char>(bytes[100] ^ 0x5A);
        bytes[bytes.size() - 1] = static_cast<char>(bytes[bytes.size() - 1] ^ 0x33);
        dir.write("out/" + path, bytes);
        dir.write("alone", bytes);
        const run_result tree =
            run_detached({"-i", d.image, "-d", "trip", "-R", "out", "tree.ppf"}, "", dir.path());
        ASSERT_EQ(tree.exit_code, 0) << tree.out << tree.err;
        const run_result alone = run_detached(
            {"-i", d.image, "-d", "trip", "-r", "/" + path + "=alone", "alone.ppf"}, "", dir.path());
        ASSERT_EQ(alone.exit_code, 0) << alone.out << alone.err;
        EXPECT_EQ(dir.read("tree.ppf"), dir.read("alone.ppf")) << path;
        EXPECT_NE(tree.out.find(", 1 changed, "), std::string::npos) << tree.out;
        std::string back = bytes;
        back[100] = static_cast<char>(back[100] ^ 0x5A);
        back[back.size() - 1] = static_cast<char>(back[back.size() - 1] ^ 0x33);
        dir.write("out/" + path, back);
    }
}

INSTANTIATE_TEST_SUITE_P(Discs, ExtractedDisc, testing::Values(MODE2, MODE2_RAW, MODE1, PER_TRACK, ONE_BIN),
                         testing::PrintToStringParamName());

// A root directory made by hand: a good file, names that could leave the
// folder or hold bytes no name may, a folder named ".." with a file in it,
// and names that differ only in case or version.
std::string hostile_disc() {
    disc_builder d(30);
    d.descriptor(18, 2048);
    std::size_t at = 0;
    d.record(18, at, std::string(1, '\0'), 18, 2048, true);
    d.record(18, at, std::string(1, '\1'), 18, 2048, true);
    d.record(18, at, "GOOD.TXT;1", 24, 5, false);
    d.record(18, at, "..;1", 25, 5, false);
    d.record(18, at, "A/B;1", 25, 5, false);
    d.record(18, at, "X\x01Y;1", 25, 5, false);
    d.record(18, at, "CON;1", 26, 3, false);
    d.record(18, at, "CASE.TXT;1", 25, 5, false);
    d.record(18, at, "case.txt;1", 25, 5, false);
    d.record(18, at, "V.TXT;1", 25, 5, false);
    d.record(18, at, "V.TXT;2", 25, 5, false);
    d.record(18, at, "..", 19, 2048, true);
    at = 0;
    d.record(19, at, std::string(1, '\0'), 19, 2048, true);
    d.record(19, at, std::string(1, '\1'), 18, 2048, true);
    d.record(19, at, "ESCAPE.TXT;1", 25, 5, false);
    std::memcpy(d.data(24), "good\n", 5);
    std::memcpy(d.data(25), "evil\n", 5);
    std::memcpy(d.data(26), "con", 3);
    d.seal();
    return d.bytes();
}

// Nothing is written outside the folder or for a refused name; each is
// named, and the good files are written.
TEST(ExtractHostileNames, AreRefusedAndNamed) {
    scratch_dir dir;
    dir.write("hostile.bin", hostile_disc());
    const run_result r = run_detached({"-i", "hostile.bin", "-x", "out"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"hostile.bin", "out"}));
    EXPECT_EQ(files_under(dir.file("out")),
              (std::map<std::string, std::string>{{"GOOD.TXT", "good\n"}, {"CON", "con"}}));
    EXPECT_TRUE(folders_under(dir.file("out")).empty());
    const std::string bad =
        "\nNot extracted, names that could leave the folder or that this system can't hold:";
    const std::string pair =
        "\nNot extracted, names that differ only in case or version from another in their folder:";
    ASSERT_NE(r.out.find(bad), std::string::npos) << r.out;
    ASSERT_NE(r.out.find(pair), std::string::npos) << r.out;
    const std::string bad_part = r.out.substr(r.out.find(bad), r.out.find(pair) - r.out.find(bad));
    const std::string pair_part = r.out.substr(r.out.find(pair));
    for (const char* line :
         {"\n  /..;1\n", "\n  /A\\x2FB;1\n", "\n  /X\\x01Y;1\n", "\n  /.. and all it holds\n"})
        EXPECT_NE(bad_part.find(line), std::string::npos) << line << r.out;
    for (const char* line : {"\n  /CASE.TXT;1\n", "\n  /case.txt;1\n", "\n  /V.TXT;1\n", "\n  /V.TXT;2\n"})
        EXPECT_NE(pair_part.find(line), std::string::npos) << line << r.out;
    EXPECT_EQ(r.out.find("ESCAPE"), std::string::npos)
        << "a refused folder's notice stands for what it holds";
    EXPECT_NE(r.out.find("\nExtracted 2 files and 0 folders, 8 bytes: 2 of data,"), std::string::npos)
        << r.out;
}

const std::map<std::string, std::string> SMALL_DISC = {
    {"README", "read me\n"},
    {"DATA/TEXT.BIN", counting_bytes(5000, 2)},
};

// A disc of SMALL_DISC as disc.bin in dir.
void small_disc(const scratch_dir& dir) { dir.write("disc.bin", raw_image_of(make_iso(dir, SMALL_DISC))); }

run_result extract_into(const scratch_dir& dir, const std::string& folder, bool force) {
    std::vector<std::string> args{"-i", "disc.bin", "-x", folder};
    if (force) args.push_back("--force");
    std::rotate(args.begin() + 2, args.end() - (force ? 1 : 0), args.end());
    return run_detached(args, "", dir.path());
}

// A file that exists stops the run before anything is written, naming it;
// --force replaces it.
TEST(ExtractOverFiles, RefusesUnlessForcedAndThenReplaces) {
    NEED_TOOLS("genisoimage");
    scratch_dir dir;
    small_disc(dir);
    run_shell("mkdir -p '" + dir.file("out/DATA") + "'");
    dir.write("out/DATA/TEXT.BIN", "mine");
    const run_result refused = extract_into(dir, "out", false);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err,
              "\nNothing extracted: out/DATA/TEXT.BIN exists, and only --force replaces a file!\n");
    EXPECT_EQ(files_under(dir.file("out")), (std::map<std::string, std::string>{{"DATA/TEXT.BIN", "mine"}}));

    const run_result forced = extract_into(dir, "out", true);
    ASSERT_EQ(forced.exit_code, 0) << forced.out << forced.err;
    EXPECT_EQ(keys_of(files_under(dir.file("out"))), (std::set<std::string>{"DATA/TEXT.BIN", "README"}));
    EXPECT_TRUE(dir.read("out/DATA/TEXT.BIN") == SMALL_DISC.at("DATA/TEXT.BIN"));
}

// A link in the folder that leads out of it is replaced itself, never
// written through; a link in a folder's place stops the run.
TEST(ExtractOverFiles, NeverWritesThroughALink) {
    NEED_TOOLS("genisoimage");
    scratch_dir dir;
    small_disc(dir);
    dir.write("outside.txt", "keep");
    run_shell("mkdir -p '" + dir.file("out") + "' '" + dir.file("elsewhere") + "' '" + dir.file("out2") +
              "'");
    ASSERT_EQ(symlink("../outside.txt", dir.file("out/README").c_str()), 0);
    EXPECT_EQ(extract_into(dir, "out", false).exit_code, 1) << "a link is a file that exists";
    const run_result forced = extract_into(dir, "out", true);
    ASSERT_EQ(forced.exit_code, 0) << forced.out << forced.err;
    EXPECT_EQ(dir.read("outside.txt"), "keep");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file("out/README"))));
    EXPECT_EQ(dir.read("out/README"), SMALL_DISC.at("README"));

    ASSERT_EQ(symlink("../elsewhere", dir.file("out2/DATA").c_str()), 0);
    const run_result in_the_way = extract_into(dir, "out2", true);
    EXPECT_EQ(in_the_way.exit_code, 1);
    EXPECT_EQ(in_the_way.err,
              "\nNothing extracted: out2/DATA is in the way of a folder or file of the disc!\n");
    EXPECT_TRUE(fs::is_empty(dir.file("elsewhere")));
    EXPECT_EQ(names_in(dir.file("out2")), (std::set<std::string>{"DATA"}));
}

// What file managers leave in a folder is skipped and named, so is what
// --exclude matches, and names that are no files are named as such; the
// files that differ still make the patch -r makes of them.
TEST(TreeSkipList, PassesOverAndNamesWhatItDoesNotCompare) {
    NEED_TOOLS("genisoimage");
    scratch_dir dir;
    small_disc(dir);
    ASSERT_EQ(extract_into(dir, "out", false).exit_code, 0);
    for (const char* junk : {"out/Thumbs.db", "out/DATA/desktop.ini", "out/DATA/.DS_Store", "out/._README",
                             "out/README~", "out/.git/config", "out/NOTES.bak", "out/DATA/OLD.bak"}) {
        run_shell("mkdir -p \"$(dirname '" + dir.file(junk) + "')\"");
        dir.write(junk, "junk");
    }
    ASSERT_EQ(symlink("nowhere", dir.file("out/DANGLING").c_str()), 0);
    ASSERT_EQ(symlink("DATA", dir.file("out/LINKED").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("out/DATA/PIPE").c_str(), 0600), 0);
    std::string text = dir.read("out/DATA/TEXT.BIN");
    text[7] = 'x';
    dir.write("out/DATA/TEXT.BIN", text);
    dir.write("alone", text);
    const run_result r = run_detached(
        {"-i", "disc.bin", "-d", "d", "-R", "out", "--exclude", "*.bak", "tree.ppf"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string notices =
        "\nSkipped, as file managers add them and the disc has no file there:\n"
        "  out/._README\n"
        "  out/.git/config\n"
        "  out/DATA/.DS_Store\n"
        "  out/DATA/desktop.ini\n"
        "  out/README~\n"
        "  out/Thumbs.db\n"
        "\nSkipped by --exclude:\n"
        "  out/DATA/OLD.bak\n"
        "  out/NOTES.bak\n"
        "\nNot compared, as they are no regular files:\n"
        "  out/DANGLING (a link that leads nowhere)\n"
        "  out/DATA/PIPE (a FIFO or a device)\n"
        "  out/LINKED (a link to a folder, not followed)\n";
    EXPECT_EQ(r.out.substr(0, BANNER.size() + notices.size()), BANNER + notices);
    EXPECT_NE(r.out.find("Folder out: 2 files compared, 1 changed"), std::string::npos) << r.out;
    ASSERT_EQ(
        run_detached({"-i", "disc.bin", "-d", "d", "-r", "/DATA/TEXT.BIN=alone", "alone.ppf"}, "", dir.path())
            .exit_code,
        0);
    EXPECT_EQ(dir.read("tree.ppf"), dir.read("alone.ppf"));

    const run_result unmatched =
        run_detached({"-i", "disc.bin", "-d", "d", "--exclude", "*.bak", "x.ppf"}, "", dir.path());
    EXPECT_EQ(unmatched.err, "\nOption --exclude needs -R DIR!\n");
}

// ISO paths after the folder extract only those files and folders, with
// the folders on their way; a path the disc lacks is refused before
// anything is written.
TEST(ExtractPaths, WriteOnlyWhatTheyName) {
    NEED_TOOLS("genisoimage");
    scratch_dir dir;
    dir.write("disc.bin", raw_image_of(make_iso(dir, MIXED_FILES)));
    const run_result some =
        run_detached({"-i", "disc.bin", "-x", "some", "/L1/L2", "/readme"}, "", dir.path());
    ASSERT_EQ(some.exit_code, 0) << some.out << some.err;
    EXPECT_EQ(keys_of(files_under(dir.file("some"))), (std::set<std::string>{"L1/L2/L3/DEEP.TXT", "README"}));
    EXPECT_EQ(folders_under(dir.file("some")), (std::set<std::string>{"L1", "L1/L2", "L1/L2/L3"}));

    const run_result missing = run_detached({"-i", "disc.bin", "-x", "none", "/L1/SIDE.DAX"}, "", dir.path());
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("/L1/SIDE.DAT;1"), std::string::npos) << missing.err;
    EXPECT_FALSE(dir.exists("none"));
}

struct line_case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
};

void PrintTo(const line_case& c, std::ostream* os) { *os << c.name; }

class ExtractCommandLine : public testing::TestWithParam<line_case> {};

// Options that don't go with -x, or need it, are refused before anything
// is read or written.
TEST_P(ExtractCommandLine, IsRefusedWithItsMessage) {
    scratch_dir dir;
    const run_result r = run_detached(GetParam().args, "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, GetParam().message);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ExtractCommandLine,
    testing::Values(
        line_case{"NeedsImage", {"-x", "out"}, "\nOption -x needs -i IMAGE!\n"},
        line_case{"NotWithList",
                  {"-i", "d.bin", "-l", "-x", "out"},
                  "\nOptions -x and -l can't be used together!\n"},
        line_case{"NotWithReplace",
                  {"-i", "d.bin", "-x", "out", "-r", "/A=b"},
                  "\nOptions -x and -r can't be used together!\n"},
        line_case{"NotWithTree",
                  {"-i", "d.bin", "-x", "out", "-R", "t"},
                  "\nOptions -x and -R can't be used together!\n"},
        line_case{"NotWithMove",
                  {"-i", "d.bin", "-x", "out", "--move"},
                  "\nOptions -x and --move can't be used together!\n"},
        line_case{"RawNeedsExtract", {"-i", "d.bin", "--raw", "-l"}, "\nOption --raw needs -x DIR!\n"},
        line_case{
            "ForceNeedsExtract", {"-i", "d.bin", "--force", "-R", "t"}, "\nOption --force needs -x DIR!\n"},
        line_case{"ExcludeNeedsTree",
                  {"-i", "d.bin", "--exclude", "*", "-l"},
                  "\nOption --exclude needs -R DIR!\n"},
        line_case{"OptionAfterPaths",
                  {"-i", "d.bin", "-x", "out", "/A", "--raw"},
                  "\nOptions come before the file names! (discgraft --help shows the command lines)\n"}),
    testing::PrintToStringParamName());

// Extracted beside itself, a disc that holds a file of the image's name
// never replaces the image, even with --force.
TEST(ExtractOverFiles, NeverReplacesTheImage) {
    NEED_TOOLS("genisoimage");
    scratch_dir dir;
    const std::string raw =
        raw_image_of(make_iso(dir, {{"DISC.BIN", "the disc's own file"}, {"A.TXT", "a"}}));
    dir.write("DISC.BIN", raw);
    const run_result r = run_detached({"-i", "DISC.BIN", "--force", "-x", "."}, "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "\nCan't create file ./DISC.BIN: it would overwrite an input file!\n");
    EXPECT_TRUE(dir.read("DISC.BIN") == raw);
    EXPECT_FALSE(dir.exists("A.TXT")) << "refused before anything is written";
}

// Ctrl-C in the middle of a large file: the run ends by the signal, and
// neither the file nor any part of it stays.
TEST(ExtractInterrupted, LeavesNoHalfWrittenFile) {
    NEED_TOOLS("genisoimage");
    scratch_dir dir;
    dir.write("disc.bin",
              raw_image_of(make_iso(dir, {{"BIG.BIN", counting_bytes(std::size_t{48} << 20, 3)}})));
    // A busy machine may let the run finish the file before it is stopped:
    // such a try shows nothing, and the next one starts again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string out = "out" + std::to_string(attempt);
        run_shell("mkdir -p '" + dir.file(out) + "'");
        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, dir.file(out).c_str(), IN_CREATE), 0);
        pty_session s(tool_command({"-i", "disc.bin", "-x", out}), dir.path());
        const bool created = wait_for_creation(watch, ".discgraft-", 10000);
        close(watch);
        ASSERT_TRUE(created) << s.output();
        s.signal(SIGSTOP);
        const std::set<std::string> during = names_in(dir.file(out));
        s.send("\x03");
        s.signal(SIGCONT);
        const run_result r = s.finish();
        const bool in_the_middle = during.size() == 1 && during.begin()->rfind(".discgraft-", 0) == 0;
        if (!in_the_middle && r.signal == 0) continue;  // the file was whole before the stop
        EXPECT_EQ(r.signal, SIGINT) << r.out;
        EXPECT_TRUE(in_the_middle) << "stopped in the middle of the file";
        EXPECT_TRUE(fs::is_empty(dir.file(out)));
        return;
    }
    FAIL() << "every run wrote the whole file before it could be stopped";
}

}  // namespace
