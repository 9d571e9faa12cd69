// Placing several files: padding files declared as room shortened in every
// record (and a second patch on the patched disc), empty files filled, the
// files that move placed largest first whatever their order, overlaps found
// past a file of no sectors, the references to files grown in place or
// moved (false hits in real executables reported as they are), and the
// volume space size of a track past LBA 0 in both layouts.
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/sound_disc.h"

namespace {

std::map<std::string, std::string> files_with(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> files = {{"A.BIN", counting_bytes(3000, 1)},
                                                {"H1.BIN", counting_bytes(6000, 4)},
                                                {"PAD.BIN", std::string(4 * 2048, '\0')},
                                                {"S.TXT", counting_bytes(100, 6)},
                                                {"Z.BIN", counting_bytes(10000, 3)}};
    for (const auto& [path, bytes] : extra) files[path] = bytes;
    return files;
}

std::uint8_t submode(const std::string& raw, long lba) {
    return static_cast<std::uint8_t>(raw[static_cast<std::size_t>(lba) * 2352 + 18]);
}

// The disc as a patch left it, to patch again.
made_disc patched_disc(const scratch_dir& dir, const made_disc& before, const std::string& patched,
                       const std::map<std::string, std::string>& replaced) {
    made_disc d;
    d.raw = patched;
    d.iso = iso_of(dir, patched, false, "again.iso");
    d.listing = isoinfo_files(dir.file("again.iso"));
    d.files = before.files;
    for (const auto& [path, bytes] : replaced) d.files[path] = bytes;
    return d;
}

// G.BIN (one sector) grows in place through GPAD1.BIN into GPAD2.BIN, both
// declared as room: GPAD1 is emptied, GPAD2 keeps its last two sectors at a
// later LBA. A second patch takes GPAD2 as room again, and lands on its
// sectors, not on G.BIN's.
TEST(Room, TwoPaddingFilesKeepWhatIsLeftAndASecondPatchFindsIt) {
    NEED_TOOLS("genisoimage", "isoinfo", "bchunk");
    scratch_dir dir;
    const std::string pad(4 * 2048, '\0');
    const made_disc d = build_disc(
        dir, "", files_with({{"G.BIN", counting_bytes(100, 5)}, {"GPAD1.BIN", pad}, {"GPAD2.BIN", pad}}));
    const long g = d.listing.files.at("/G.BIN;1").first;
    const long pad1 = d.listing.files.at("/GPAD1.BIN;1").first;
    const long pad2 = d.listing.files.at("/GPAD2.BIN;1").first;
    ASSERT_EQ(pad1, g + 1);
    ASSERT_EQ(pad2, g + 5);
    const std::string grown = counting_bytes(7 * 2048 - 100, 8);
    dir.write("new", grown);
    const patch_run first =
        patch_disc(dir, raw_of(d), {"--room", "/GPAD1.BIN", "--room", "/GPAD2.BIN", "-r", "/G.BIN=new"});
    ASSERT_EQ(first.run.exit_code, 0);
    const std::map<std::string, std::string> once = {
        {"/G.BIN;1", grown}, {"/GPAD1.BIN;1", ""}, {"/GPAD2.BIN;1", std::string(2 * 2048, '\0')}};
    const disc_read_back b = expect_sound_disc(dir, d, first.patched, once, "");
    EXPECT_EQ(b.listing.files.at("/G.BIN;1"), std::make_pair(g, 7 * 2048L - 100));
    EXPECT_EQ(b.listing.files.at("/GPAD1.BIN;1").second, 0);
    EXPECT_EQ(b.listing.files.at("/GPAD2.BIN;1"), std::make_pair(pad2 + 2, 2 * 2048L));
    EXPECT_NE(first.run.out.find("\nRoom /GPAD1.BIN;1: now LBA " + std::to_string(pad2) +
                                 ", 0 bytes (was LBA " + std::to_string(pad1) + ", 8192 bytes)"),
              std::string::npos)
        << first.run.out;
    EXPECT_NE(first.run.out.find("\nRoom /GPAD2.BIN;1: now LBA " + std::to_string(pad2 + 2) +
                                 ", 4096 bytes (was LBA " + std::to_string(pad2) + ", 8192 bytes)"),
              std::string::npos)
        << first.run.out;

    const made_disc again = patched_disc(dir, d, first.patched, once);
    const std::string text = counting_bytes(3000, 9);
    dir.write("new2", text);
    const patch_run second =
        patch_disc(dir, again.raw, {"--move", "--room", "/GPAD2.BIN", "-r", "/S.TXT=new2"});
    ASSERT_EQ(second.run.exit_code, 0);
    const disc_read_back c =
        expect_sound_disc(dir, again, second.patched, {{"/S.TXT;1", text}, {"/GPAD2.BIN;1", ""}}, "");
    EXPECT_EQ(c.listing.files.at("/S.TXT;1"), std::make_pair(pad2 + 2, 3000L));
    EXPECT_EQ(c.listing.files.at("/GPAD2.BIN;1").second, 0);
}

// A free run of two zero sectors (GA.BIN's, whose record says 0 bytes),
// then GPAD1.BIN and GPAD2.BIN declared as room: a file that moves there
// goes to the lowest padding's start, whichever --room came first.
TEST(Room, AMovedFileTakesTheLowestPaddingInItsRunInAnyOrder) {
    NEED_TOOLS("genisoimage", "isoinfo", "bchunk");
    scratch_dir dir;
    const std::string pad(4 * 2048, '\0');
    made_disc d = build_disc(
        dir, "",
        files_with({{"GA.BIN", std::string(2 * 2048, '\0')}, {"GPAD1.BIN", pad}, {"GPAD2.BIN", pad}}));
    set_recorded_size(d, "/GA.BIN;1", 0);
    const long ga = d.listing.files.at("/GA.BIN;1").first;
    const long pad1 = d.listing.files.at("/GPAD1.BIN;1").first;
    ASSERT_EQ(pad1, ga + 2);
    ASSERT_EQ(d.listing.files.at("/GPAD2.BIN;1").first, pad1 + 4);
    const std::string text = counting_bytes(3000, 9);
    dir.write("new", text);
    std::string patches[2];
    for (int order = 0; order < 2; ++order) {
        const char* first = order == 0 ? "/GPAD1.BIN" : "/GPAD2.BIN";
        const char* second = order == 0 ? "/GPAD2.BIN" : "/GPAD1.BIN";
        const patch_run p =
            patch_disc(dir, raw_of(d), {"--move", "--room", first, "--room", second, "-r", "/S.TXT=new"});
        ASSERT_EQ(p.run.exit_code, 0);
        const disc_read_back b = expect_sound_disc(
            dir, d, p.patched, {{"/S.TXT;1", text}, {"/GPAD1.BIN;1", std::string(2 * 2048, '\0')}}, "");
        EXPECT_EQ(b.listing.files.at("/S.TXT;1"), std::make_pair(pad1, 3000L))
            << "--room " << first << " first";
        EXPECT_EQ(b.listing.files.at("/GPAD1.BIN;1"), std::make_pair(pad1 + 2, 2 * 2048L));
        patches[order] = dir.read("out.ppf");
    }
    EXPECT_EQ(patches[0], patches[1]);
}

// PAD.BIN's record says 0 bytes: its four zero sectors are free, and an
// empty file's room in place.
void empty_pad(made_disc& d) { set_recorded_size(d, "/PAD.BIN;1", 0); }

TEST(EmptyFile, IsFilledInPlaceWithTheDiscsEndMarks) {
    NEED_TOOLS("genisoimage", "isoinfo", "bchunk");
    scratch_dir dir;
    made_disc d = build_disc(dir, "", files_with({}));
    empty_pad(d);
    const long pad = d.listing.files.at("/PAD.BIN;1").first;
    const std::string bytes = counting_bytes(5000, 2);
    dir.write("new", bytes);
    const patch_run p = patch_disc(dir, raw_of(d), {"-r", "/PAD.BIN=new"});
    ASSERT_EQ(p.run.exit_code, 0);
    const disc_read_back b = expect_sound_disc(dir, d, p.patched, {{"/PAD.BIN;1", bytes}}, "");
    EXPECT_EQ(b.listing.files.at("/PAD.BIN;1"), std::make_pair(pad, 5000L));
    EXPECT_EQ(submode(p.patched, pad), 0x08);
    EXPECT_EQ(submode(p.patched, pad + 2), 0x89);
}

TEST(EmptyFile, IsFilledElsewhereWithMoveAndKeepsTheEndMarks) {
    NEED_TOOLS("genisoimage", "isoinfo", "bchunk");
    scratch_dir dir;
    const made_disc d = build_disc(dir, "", files_with({{"EMPTY.DAT", ""}}));
    const long was = d.listing.files.at("/EMPTY.DAT;1").first;
    const std::string bytes = counting_bytes(3000, 2);
    dir.write("new", bytes);
    const patch_run p = patch_disc(dir, raw_of(d), {"--move", "-r", "/EMPTY.DAT=new"});
    ASSERT_EQ(p.run.exit_code, 0);
    const disc_read_back b = expect_sound_disc(dir, d, p.patched, {{"/EMPTY.DAT;1", bytes}}, "");
    const long now = b.listing.files.at("/EMPTY.DAT;1").first;
    EXPECT_NE(now, was);
    EXPECT_EQ(submode(p.patched, now), 0x08);
    EXPECT_EQ(submode(p.patched, now + 1), 0x89);
    EXPECT_NE(
        p.run.out.find("It owned no sector, so its old LBA was no place of its own: no reference to it is "
                       "looked for."),
        std::string::npos)
        << p.run.out;
}

std::string bcd_msf(long lba) {
    const auto bcd = [](long v) { return static_cast<char>((v / 10) << 4 | (v % 10)); };
    const long frame = lba + 150;
    return {bcd(frame / 4500), bcd(frame / 75 % 60), bcd(frame % 75)};
}

const std::map<std::string, std::string> BOOT = {
    {"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\n"},
    {"SLUS_000.01", std::string(3 * 2048, 'x')}};

// A disc whose boot executable is exe, given the disc's layout (which an
// executable of the same size keeps).
made_disc with_executable(const scratch_dir& dir, const std::map<std::string, std::string>& extra,
                          const std::function<std::string(const iso_listing&)>& exe) {
    std::map<std::string, std::string> files = files_with(BOOT);
    for (const auto& [path, bytes] : extra) files[path] = bytes;
    const made_disc first = build_disc(dir, "", files);
    files["SLUS_000.01"] = exe(first.listing);
    made_disc d = build_disc(dir, "", files);
    EXPECT_EQ(d.listing.files, first.listing.files);
    return d;
}

// EMPTY.DAT owns no sector: its LBA is the next file's. That file's table
// entry stays when EMPTY.DAT is filled and moved with --relink.
TEST(EmptyFile, HasNoOldPlaceToRelink) {
    NEED_TOOLS("genisoimage", "isoinfo", "bchunk");
    scratch_dir dir;
    long lba = 0;
    const made_disc d = with_executable(dir, {{"EMPTY.DAT", ""}}, [&lba](const iso_listing& l) {
        lba = l.files.at("/EMPTY.DAT;1").first;
        long size = 0;
        for (const auto& [path, place] : l.files) {
            if (place.first == lba && place.second > 0) size = place.second;
        }
        std::string exe = counting_bytes(3 * 2048, 5);
        exe.replace(0x100, 8, le32(static_cast<std::uint32_t>(lba)) + le32(static_cast<std::uint32_t>(size)));
        exe.replace(0x200, 7, bcd_msf(lba) + '\0' + "\0\0\0"s);
        return exe;
    });
    const std::string exe = d.files.at("/SLUS_000.01;1");
    dir.write("new", counting_bytes(3000, 2));
    const patch_run p = patch_disc(dir, raw_of(d), {"--move", "--relink", "-r", "/EMPTY.DAT=new"});
    ASSERT_EQ(p.run.exit_code, 0);
    expect_sound_disc(dir, d, p.patched, {{"/EMPTY.DAT;1", counting_bytes(3000, 2)}}, "");
    EXPECT_EQ(p.run.out.find("References"), std::string::npos) << p.run.out;
}

// Z.BIN grows in place: its LBA stays, its size in the executable's table
// is reported without --relink and rewritten with it.
TEST(References, OfAFileGrownInPlaceAreLookedFor) {
    NEED_TOOLS("genisoimage", "isoinfo", "bchunk");
    scratch_dir dir;
    const made_disc d = with_executable(dir, {}, [](const iso_listing& l) {
        std::string exe = counting_bytes(3 * 2048, 5);
        exe.replace(0x100, 8, le32(static_cast<std::uint32_t>(l.files.at("/Z.BIN;1").first)) + le32(10000));
        return exe;
    });
    const long z = d.listing.files.at("/Z.BIN;1").first;
    const std::string grown = counting_bytes(12000, 8);
    dir.write("new", grown);
    const std::string line = "\nReferences to its LBA " + std::to_string(z) +
                             ":\n  /SLUS_000.01;1 at 0x100: 32-bit LBA, size in bytes (32-bit) at 0x104: ";
    const patch_run reported = patch_disc(dir, raw_of(d), {"-r", "/Z.BIN=new"});
    EXPECT_NE(reported.run.out.find(line + "reported only (--relink rewrites them)"), std::string::npos)
        << reported.run.out;
    expect_sound_disc(dir, d, reported.patched, {{"/Z.BIN;1", grown}}, "");

    const patch_run relinked = patch_disc(dir, raw_of(d), {"--move", "--relink", "-r", "/Z.BIN=new"});
    EXPECT_NE(relinked.run.out.find(line + "rewritten"), std::string::npos) << relinked.run.out;
    std::string exe = d.files.at("/SLUS_000.01;1");
    exe.replace(0x104, 4, le32(12000));
    expect_sound_disc(dir, d, relinked.patched, {{"/Z.BIN;1", grown}, {"/SLUS_000.01;1", exe}}, "");
}

// A hit of an LBA in an executable: where, and in which form.
struct hit {
    std::uint32_t offset;
    bool msf;
    bool operator<(const hit& o) const { return offset != o.offset ? offset < o.offset : msf < o.msf; }
    bool operator==(const hit& o) const { return offset == o.offset && msf == o.msf; }
};

// Every place the LBA stands in bytes, as BCD minute-second-frame first,
// else as a 32-bit little-endian number; a hit's bytes are no other's.
std::set<hit> hits_of(const std::string& bytes, long lba) {
    const std::string msf = bcd_msf(lba);
    const std::string word = le32(static_cast<std::uint32_t>(lba));
    std::set<hit> hits;
    for (std::size_t k = 0; k < bytes.size();) {
        if (bytes.compare(k, 3, msf) == 0 && k + 3 <= bytes.size()) {
            hits.insert({static_cast<std::uint32_t>(k), true});
            k += 3;
        } else if (k + 4 <= bytes.size() && bytes.compare(k, 4, word) == 0) {
            hits.insert({static_cast<std::uint32_t>(k), false});
            k += 4;
        } else {
            ++k;
        }
    }
    return hits;
}

struct executable_case {
    const char* name;
    std::string path;  // a program of this machine, cut to 64 KiB; "" for random bytes
    std::string moved;
};

void PrintTo(const executable_case& c, std::ostream* os) { *os << c.name; }

std::string executable_bytes(const executable_case& c) {
    std::string bytes;
    if (!c.path.empty()) {
        bytes = read_file(c.path).substr(0, 64 * 1024);
    } else {
        std::mt19937 random(23);
        for (int i = 0; i < 64 * 1024; ++i) bytes += static_cast<char>(random() % 4 == 0 ? 0 : random());
    }
    return bytes;
}

class FalseHits : public testing::TestWithParam<executable_case> {};

// Executables that hold no table of the disc: every place the moved file's
// old LBA stands is reported with its form, and a size beside it only where
// the file's old size (in bytes or sectors, never 0) stands near.
TEST_P(FalseHits, AreEachReportedWithTheSizeBesideThem) {
    NEED_TOOLS("genisoimage", "isoinfo", "bchunk");
    const executable_case& c = GetParam();
    if (!c.path.empty() && access(c.path.c_str(), R_OK) != 0) GTEST_SKIP() << c.path << " is not here";
    const std::string exe = executable_bytes(c);
    scratch_dir dir;
    std::map<std::string, std::string> files = files_with({{"EMPTY.DAT", ""}});
    files["SYSTEM.CNF"] = BOOT.at("SYSTEM.CNF");
    files["SLUS_000.01"] = exe;
    const made_disc d = build_disc(dir, "", files);
    const auto [lba, size] = d.listing.files.at(c.moved);
    dir.write("new", counting_bytes(static_cast<std::size_t>(size + 2048 * 3), 4));
    const patch_run p =
        patch_disc(dir, raw_of(d), {"--move", "-r", c.moved.substr(0, c.moved.size() - 2) + "=new"});
    ASSERT_EQ(p.run.exit_code, 0);
    const std::set<hit> expected = size == 0 ? std::set<hit>{} : hits_of(exe, lba);
    std::set<hit> reported;
    const std::regex line("  /SLUS_000\\.01;1 at 0x([0-9A-F]+): (MSF|32-bit LBA), (.*): (.*)");
    std::istringstream lines(p.run.out);
    const std::uint32_t sectors = static_cast<std::uint32_t>((size + 2047) / 2048);
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (!std::regex_match(text, m, line)) continue;
        const auto at = static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16));
        reported.insert({at, m[2] == "MSF"});
        std::smatch beside;
        const std::string found = m[3];
        if (found == "no size beside it") {
            EXPECT_EQ(m[4], "reported only") << text;
            continue;
        }
        EXPECT_EQ(m[4], "reported only (--relink rewrites them)") << text;
        ASSERT_TRUE(std::regex_match(
            found, beside, std::regex("(size in bytes|sectors) \\((32|16)-bit\\) at 0x([0-9A-F]+)")))
            << text;
        const auto where = static_cast<std::size_t>(std::stoul(beside[3], nullptr, 16));
        const std::uint32_t value = beside[1] == "sectors" ? sectors : static_cast<std::uint32_t>(size);
        EXPECT_NE(value, 0U) << text;
        const std::size_t len = beside[2] == "32" ? 4 : 2;
        EXPECT_EQ(exe.compare(where, len, le32(value).substr(0, len)), 0) << text;
        EXPECT_LE(where > at ? where - at : at - where, 16U + 4U) << text;
    }
    EXPECT_EQ(reported.size(), expected.size()) << p.run.out;
    EXPECT_TRUE(reported == expected) << p.run.out;
    if (size != 0) {
        EXPECT_FALSE(expected.empty()) << "the case shows no false hit";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Executables, FalseHits,
    testing::Values(executable_case{"Ls", "/bin/ls", "/A.BIN;1"},
                    executable_case{"Bash", "/bin/bash", "/A.BIN;1"},
                    executable_case{"Cmake", "/usr/bin/cmake", "/S.TXT;1"},
                    executable_case{"RandomBytes", "", "/A.BIN;1"},
                    // An empty file owned no sector: its LBA (the next file's) is not looked for.
                    executable_case{"EmptyFileInLs", "/bin/ls", "/EMPTY.DAT;1"}));

// A.BIN (3 sectors) and S.TXT (4) must move; PAD's four sectors are the only
// free run below the track's last sectors. Largest first, S.TXT gets them
// whichever file is named first, and the two patches are the same.
TEST(Order, OfTheFilesNamedChangesNothing) {
    NEED_TOOLS("genisoimage", "isoinfo", "bchunk");
    scratch_dir dir;
    made_disc d = build_disc(dir, "", files_with({}));
    empty_pad(d);
    const long pad = d.listing.files.at("/PAD.BIN;1").first;
    const std::string a = counting_bytes(5000, 1);
    const std::string s = counting_bytes(8000, 2);
    dir.write("a", a);
    dir.write("s", s);
    const patch_run forth = patch_disc(dir, raw_of(d), {"--move", "-r", "/A.BIN=a", "-r", "/S.TXT=s"});
    const std::string first_patch = dir.read("out.ppf");
    const patch_run back = patch_disc(dir, raw_of(d), {"--move", "-r", "/S.TXT=s", "-r", "/A.BIN=a"});
    EXPECT_TRUE(first_patch == dir.read("out.ppf")) << "the patches differ";
    const disc_read_back b = expect_sound_disc(dir, d, back.patched, {{"/A.BIN;1", a}, {"/S.TXT;1", s}}, "");
    EXPECT_EQ(b.listing.files.at("/S.TXT;1").first, pad);
    EXPECT_NE(forth.run.out.find(NOTICE), std::string::npos) << "A.BIN went into the track's last sectors";
}

TEST(Order, OneRefusalNamesEveryFileThatDoesNotFit) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const made_disc d = build_disc(dir, "", files_with({}));
    dir.write("disc.bin", raw_of(d));
    dir.write("big", std::string(3000 * 2048, 'x'));
    dir.write("bigger", std::string(4000 * 2048, 'y'));
    dir.write("small", counting_bytes(5000, 1));
    const run_result r = run_detached({"-i", "disc.bin", "-d", "d", "--move", "-r", "/S.TXT=big", "-r",
                                       "/A.BIN=small", "-r", "/H1.BIN=bigger", "out.ppf"},
                                      "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    // A.BIN took three of the free sectors after the last file.
    const long largest =
        static_cast<long>(d.iso.size() / 2048) - (d.listing.files.at("/Z.BIN;1").first + 5) - 3;
    EXPECT_EQ(r.err, "\nCan't move these files, the largest free run holds " + std::to_string(largest) +
                         " sectors:\n  /H1.BIN;1 needs 4000 sectors\n  /S.TXT;1 needs 3000 sectors\n");
    EXPECT_FALSE(dir.exists("out.ppf"));
}

// Z.BIN's record is made to start inside H1.BIN, and EMPTY.DAT's at the same
// LBA: sorted by first sector, the empty file lies between the two.
TEST(Overlaps, AreFoundPastAFileOfNoSectors) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    made_disc d = build_disc(dir, "", files_with({{"EMPTY.DAT", ""}}));
    const long h1 = d.listing.files.at("/H1.BIN;1").first;
    d.iso.replace(record_at(d, "/Z.BIN;1") + 2, 8, both_endian(static_cast<std::uint32_t>(h1 + 1)));
    d.iso.replace(record_at(d, "/EMPTY.DAT;1") + 2, 8, both_endian(static_cast<std::uint32_t>(h1 + 1)));
    dir.write("disc.bin", raw_of(d));
    dir.write("h", counting_bytes(6000, 7));
    dir.write("z", counting_bytes(10000, 8));
    dir.write("e", "");
    const run_result r = run_detached(
        {"-i", "disc.bin", "-d", "d", "-r", "/H1.BIN=h", "-r", "/EMPTY.DAT=e", "-r", "/Z.BIN=z", "out.ppf"},
        "", dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.err, "\nCan't replace /H1.BIN;1 and /Z.BIN;1: their sectors overlap!\n");
}

struct volume_case {
    const char* name;
    bool from_zero;  // the size counts from LBA 0, not from the track's start
};

void PrintTo(const volume_case& c, std::ostream* os) { *os << c.name; }

class VolumeSpaceSize : public testing::TestWithParam<volume_case> {};

// A track at LBA 1000 of 1396 sectors, larger than its first LBA whichever
// way its size counts: Z.TXT grows 10 sectors past the volume.
TEST_P(VolumeSpaceSize, GrowsInTheLayoutItHas) {
    NEED_TOOLS("genisoimage", "isoinfo");
    constexpr std::uint32_t FIRST = 1000;
    scratch_dir dir;
    std::string iso = make_iso(dir, {{"BIG.BIN", counting_bytes(2500000, 3)}, {"Z.TXT", "hi\n"}}, FIRST);
    const iso_listing listing = isoinfo_files(dir.file("disc.iso"), FIRST);
    const auto track = static_cast<std::uint32_t>(iso.size() / 2048);
    ASSERT_GT(track, FIRST);
    ASSERT_EQ(read_le32(iso, 16 * 2048 + 80), track) << "genisoimage counts from the track's start";
    const std::uint32_t origin = GetParam().from_zero ? 0 : FIRST;
    if (GetParam().from_zero) iso.replace(16 * 2048 + 80, 8, both_endian(FIRST + track));
    iso += std::string(40 * 2048, '\0');
    const long z = listing.files.at("/Z.TXT;1").first;
    const std::uint32_t end = FIRST + track + 10;  // the LBA after Z.TXT's new last sector
    dir.write("disc.bin", raw_image_of(iso, false, FIRST, last_sectors(listing, FIRST)));
    dir.write("new",
              counting_bytes(static_cast<std::size_t>(end - static_cast<std::uint32_t>(z)) * 2048 - 7, 2));
    const run_result r =
        run_detached({"-i", "disc.bin", "-d", "d", "-r", "/Z.TXT=new", "out.ppf"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string patched = read_file(dir.file("disc.bin"));
    std::string error;
    ASSERT_TRUE(apply_ppf(parsed(dir.read("out.ppf")), patched, true, error)) << error;
    EXPECT_EQ(patched.compare(16 * 2352 + 24 + 80, 8, both_endian(end - origin)), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, VolumeSpaceSize,
                         testing::Values(volume_case{"FromTheTrackStart", false},
                                         volume_case{"FromLba0", true}));

}  // namespace
