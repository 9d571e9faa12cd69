// Files that grow or move land only on sectors that hold nothing and that
// nothing owns: not on Rock Ridge's continuation areas, an El Torito boot
// catalog or image, data no record lists, another track's pregap; Mode 1
// user data keep every byte. Each patch is applied and the disc read back:
// isoinfo (with -R and -J), every file's bytes, no two extents overlapping,
// every sector outside the new extents and the directories as it was, and
// --check on the patch.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/rebuilt_disc.h"
#include "support/check_codes.h"

namespace {

constexpr std::size_t RAW = 2352;

// A disc made here: genisoimage with options over files, with symlinks.
struct made_disc {
    std::string iso;
    bool mode1 = false;
    std::map<std::string, std::string> files;  // ISO path with ";1", as isoinfo -l names them -> bytes
    iso_listing listing;
};

made_disc build_disc(const scratch_dir& dir, const std::string& options,
                     const std::map<std::string, std::string>& files,
                     const std::vector<std::pair<std::string, std::string>>& symlinks = {}) {
    run_shell("rm -rf '" + dir.file("disc") + "' && mkdir -p '" + dir.file("disc") + "'");
    made_disc d;
    for (const auto& [path, bytes] : files) {
        run_shell("mkdir -p \"$(dirname '" + dir.file("disc/" + path) + "')\"");
        dir.write("disc/" + path, bytes);
    }
    for (const auto& [name, target] : symlinks)
        run_shell("ln -s '" + target + "' '" + dir.file("disc/" + name) + "'");
    run_shell("genisoimage -quiet " + options + " -o '" + dir.file("disc.iso") + "' '" + dir.file("disc") +
              "'");
    d.iso = dir.read("disc.iso");
    dir.write("listed.iso", d.iso);
    d.listing = isoinfo_files(dir.file("listed.iso"));
    for (const auto& [path, bytes] : files) {
        std::string upper = "/" + path;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return std::toupper(c); });
        if (d.listing.files.count(upper + ";1") != 0) d.files[upper + ";1"] = bytes;
    }
    return d;
}

// The record of path in the 2048-byte image, found by its extent and size.
std::size_t record_at(const made_disc& d, const std::string& path) {
    const auto [lba, size] = d.listing.files.at(path);
    return record_of(d.iso, static_cast<std::uint32_t>(lba), static_cast<std::uint32_t>(size));
}

// Sets a file's recorded size, in both byte orders, leaving its sectors.
void set_recorded_size(made_disc& d, const std::string& path, std::uint32_t size) {
    d.iso.replace(record_at(d, path) + 10, 8, both_endian(size));
    d.listing.files[path].second = size;
    if (size == 0) d.files[path] = "";
    if (size != 0) d.files[path].resize(size);
}

std::string raw_of(const made_disc& d) { return raw_image_of(d.iso, d.mode1, 0, last_sectors(d.listing)); }

bool all_zero(const std::string& iso, long lba) {
    const auto at = static_cast<std::size_t>(lba) * 2048;
    return std::all_of(iso.begin() + static_cast<long>(at), iso.begin() + static_cast<long>(at + 2048),
                       [](char c) { return c == '\0'; });
}

const std::string NOTICE = "Notice: the patch writes into the last 150 sectors of the track.";

// The patch checked against the image it was made for: sound (0), or with
// the notice in the summary, a warning for bare-.bin appliers (2).
void expect_check_passes(const scratch_dir& dir, const std::string& image, const std::string& summary) {
    const run_result r = run_detached({"--check", "out.ppf", "-i", image}, "", dir.path());
    const bool notice = summary.find(NOTICE) != std::string::npos;
    EXPECT_EQ(r.exit_code, notice ? 2 : 0) << r.out << r.err;
}

struct patch_run {
    run_result run;
    std::string patched;
};

// raw as disc.bin, a patch made by discgraft with args, checked and applied.
patch_run patch_disc(const scratch_dir& dir, const std::string& raw, const std::vector<std::string>& args,
                     const std::string& image = "disc.bin") {
    dir.write("disc.bin", raw);
    std::vector<std::string> all = {"-i", image, "-d", "d"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("out.ppf");
    patch_run p{run_detached(all, "", dir.path()), raw};
    EXPECT_EQ(p.run.exit_code, 0) << p.run.out << p.run.err;
    if (p.run.exit_code != 0) return p;
    expect_check_passes(dir, image, p.run.out);
    std::string error;
    EXPECT_TRUE(apply_ppf(parsed(dir.read("out.ppf")), p.patched, true, error)) << error;
    return p;
}

// The names isoinfo lists with an option (-R or -J): each line's name part,
// a symlink with its target.
std::vector<std::string> names_of(const scratch_dir& dir, const std::string& iso, const std::string& option) {
    std::istringstream lines(shell_output("isoinfo " + option + " -l -i '" + dir.file(iso) + "'"));
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("]  ");
        if (at != std::string::npos) names.push_back(line.substr(at + 3));
        if (line.rfind("Directory listing of ", 0) == 0) names.push_back(line);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The 2048-byte sectors of a raw image, as bchunk gives them.
std::string iso_of(const scratch_dir& dir, const std::string& raw, bool mode1, const std::string& name) {
    extract(dir, raw, mode1, "/");
    run_shell("mv '" + dir.file("back01.iso") + "' '" + dir.file(name) + "'");
    return dir.read(name);
}

// What a patched disc must hold: the files' bytes (new ones where replaced),
// and the sectors the new extents may take.
struct read_back {
    iso_listing listing;
    std::string iso;
};

read_back expect_sound_disc(const scratch_dir& dir, const made_disc& before, const std::string& patched,
                            const std::map<std::string, std::string>& replaced,
                            const std::string& name_options) {
    read_back b;
    iso_of(dir, raw_of(before), before.mode1, "before.iso");
    b.iso = iso_of(dir, patched, before.mode1, "after.iso");
    b.listing = isoinfo_files(dir.file("after.iso"));
    std::map<std::string, std::string> files = before.files;
    for (const auto& [path, bytes] : replaced) files[path] = bytes;
    for (const auto& [path, bytes] : files) {
        EXPECT_EQ(shell_output("isoinfo -i '" + dir.file("after.iso") + "' -x '" + path + "'"), bytes)
            << path;
    }
    for (const std::string& option : {std::string("-R"), std::string("-J")}) {
        if (name_options.find(option) == std::string::npos) continue;
        std::vector<std::string> was = names_of(dir, "before.iso", option);
        std::vector<std::string> now = names_of(dir, "after.iso", option);
        EXPECT_EQ(now, was) << "isoinfo " << option;
    }
    // No two extents share a sector; every sector outside the replaced
    // files' extents, the descriptors and the directories is as it was.
    std::vector<std::pair<long, long>> extents;
    std::set<long> may_change;
    for (long s = 16; s < 18; ++s) may_change.insert(s);
    for (const auto& [path, lba] : b.listing.directories) extents.emplace_back(lba, lba + 1);
    // The sectors of every record (in any tree) of a replaced file.
    for (const auto& [path, bytes] : replaced) {
        const auto [lba, size] = before.listing.files.at(path);
        const std::string fields =
            both_endian(static_cast<std::uint32_t>(lba)) + both_endian(static_cast<std::uint32_t>(size));
        for (std::size_t at = before.iso.find(fields); at != std::string::npos;
             at = before.iso.find(fields, at + 1))
            may_change.insert(static_cast<long>(at / 2048));
    }
    for (const auto& [path, place] : b.listing.files) {
        const long end = place.first + (place.second + 2047) / 2048;
        if (end > place.first) extents.emplace_back(place.first, end);
        if (replaced.count(path) == 0) continue;
        for (long s = place.first; s < end; ++s) {
            may_change.insert(s);
            const bool own = before.listing.files.at(path).first <= s &&
                             s < before.listing.files.at(path).first +
                                     (before.listing.files.at(path).second + 2047) / 2048;
            EXPECT_TRUE(own || all_zero(before.iso, s)) << path << " took LBA " << s << ", which held data";
        }
    }
    std::sort(extents.begin(), extents.end());
    for (std::size_t k = 1; k < extents.size(); ++k) {
        EXPECT_LE(extents[k - 1].second, extents[k].first)
            << "extents at " << extents[k - 1].first << " and " << extents[k].first << " overlap";
    }
    for (std::size_t s = 0; s * RAW < patched.size(); ++s) {
        std::string why;
        EXPECT_TRUE(check_codes_valid(reinterpret_cast<const std::uint8_t*>(patched.data() + s * RAW), why))
            << "LBA " << s << ": " << why;
        if (may_change.count(static_cast<long>(s)) == 0) {
            EXPECT_EQ(patched.compare(s * RAW, RAW, raw_of(before), s * RAW, RAW), 0)
                << "LBA " << s << " changed";
        }
    }
    return b;
}

// The files every disc of these tests holds besides its own.
std::map<std::string, std::string> base_files() {
    return {{"A.BIN", counting_bytes(3000, 1)},
            {"H1.BIN", counting_bytes(6000, 4)},
            {"PAD.BIN", std::string(4 * 2048, '\0')},
            {"S.TXT", counting_bytes(100, 6)},
            {"Z.BIN", counting_bytes(10000, 3)}};
}

struct owned_case {
    const char* name;
    std::string options;
    std::map<std::string, std::string> extra;
    std::vector<std::pair<std::string, std::string>> symlinks;
    std::function<void(made_disc&)> edit;  // applied to the image before it is wrapped
    bool mode1;
    std::vector<std::string> args;  // before the -r
    std::string path;               // the file replaced
    std::size_t size;               // by this many bytes of 0xFF
    bool moves;
};

void PrintTo(const owned_case& c, std::ostream* os) { *os << c.name; }

class OwnedSectors : public testing::TestWithParam<owned_case> {};

TEST_P(OwnedSectors, AreNeverRoom) {
    NEED_TOOLS("genisoimage", "isoinfo", "bchunk");
    const owned_case& c = GetParam();
    scratch_dir dir;
    std::map<std::string, std::string> files = base_files();
    for (const auto& [path, bytes] : c.extra) files[path] = bytes;
    made_disc d = build_disc(dir, c.options, files, c.symlinks);
    d.mode1 = c.mode1;
    if (c.edit) c.edit(d);
    const std::string bytes(c.size, '\xFF');
    dir.write("new", bytes);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-r", c.path.substr(0, c.path.size() - 2) + "=new"});
    const patch_run p = patch_disc(dir, raw_of(d), args);
    if (p.run.exit_code != 0) return;
    const read_back b = expect_sound_disc(dir, d, p.patched, {{c.path, bytes}}, c.options);
    const long was = d.listing.files.at(c.path).first;
    EXPECT_EQ(b.listing.files.at(c.path).first != was, c.moves) << p.run.out;
}

// PAD.BIN's record says 0 bytes and H1.BIN's 100: PAD's four zero sectors
// are free, H1's last two hold data no record lists.
void unlist(made_disc& d) {
    set_recorded_size(d, "/PAD.BIN;1", 0);
    set_recorded_size(d, "/H1.BIN;1", 100);
}

INSTANTIATE_TEST_SUITE_P(
    Discs, OwnedSectors,
    testing::Values(
        // The continuation areas of the symlinks and the ER entry lie
        // between the directories and the files: two sectors.
        owned_case{
            "RockRidgeContinuationAreas",
            "-R",
            {{std::string(180, 'L') + ".TXT", counting_bytes(50, 2)}},
            {{"link", std::string(200, 't')}, {"deep", "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x"}},
            nullptr,
            false,
            {"--move"},
            "/S.TXT;1",
            4000,
            true},
        // The boot image's last three sectors are zero and hidden from the tree.
        owned_case{"ElToritoCatalogAndImage",
                   "-J -b boot.img -c boot.cat -hide boot.img -hide-joliet boot.img -hide-joliet boot.cat "
                   "-hide boot.cat -no-emul-boot -boot-load-size 16",
                   {{"boot.img", counting_bytes(2048, 9) + std::string(3 * 2048, '\0')}},
                   {},
                   nullptr,
                   false,
                   {"--move"},
                   "/S.TXT;1",
                   5000,
                   true},
        // Moved into PAD's zero sectors, not onto H1's unlisted data below them.
        owned_case{"UnlistedDataAndZeroSectorsBetweenFiles",
                   "",
                   {},
                   {},
                   unlist,
                   false,
                   {"--move"},
                   "/S.TXT;1",
                   4000,
                   true},
        // Grown in place: the old last sector's bytes 2 and 6 (Mode 2's submode
        // bytes) are user data here and keep their 0xFF.
        owned_case{"Mode1GrownInPlace", "", {}, {}, nullptr, true, {}, "/Z.BIN;1", 7 * 2048 - 10, false},
        owned_case{"Mode1Moved", "", {}, {}, nullptr, true, {"--move"}, "/A.BIN;1", 5000, true}));

TEST(UnlistedData, IsListedAfterTheFiles) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    made_disc d = build_disc(dir, "", base_files());
    unlist(d);
    dir.write("disc.bin", raw_of(d));
    const run_result r = run_detached({"-i", "disc.bin", "-l"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const long h1 = d.listing.files.at("/H1.BIN;1").first;
    const std::string line = "\nunlisted data: LBA " + std::to_string(h1 + 1) + "\xE2\x80\x93" +
                             std::to_string(h1 + 2) + " (2 sectors)\n";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_GT(r.out.find(line), r.out.find("/Z.BIN;1")) << "after the files";
    EXPECT_EQ(r.out.find("unlisted data", r.out.find(line) + line.size()), std::string::npos)
        << "one run only: " << r.out;
}

// A second data track in the same FILE, after a pregap of ten data sectors
// (INDEX 00 to INDEX 01): seen through the sheet, the first track's free
// sectors end where the pregap begins.
TEST(OtherTracks, TheirPregapIsNoRoom) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    made_disc d = build_disc(dir, "", base_files());
    const long track = static_cast<long>(d.iso.size() / 2048);
    std::string raw = raw_of(d);
    raw += raw_image_of(d.iso + std::string(40 * 2048, '\0'), false).substr(raw.size());
    dir.write("disc.bin", raw);
    const auto msf = [](long lba) {
        char out[48];
        std::snprintf(out, sizeof out, "%02ld:%02ld:%02ld", lba / 4500, lba / 75 % 60, lba % 75);
        return std::string(out);
    };
    dir.write("disc.cue",
              "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
              "  TRACK 02 MODE2/2352\n    INDEX 00 " +
                  msf(track) + "\n    INDEX 01 " + msf(track + 10) + "\n");
    const long z_end = d.listing.files.at("/Z.BIN;1").first + 5;
    const long free_at_end = track - z_end;
    ASSERT_GT(free_at_end, 0);
    dir.write("new", std::string(static_cast<std::size_t>(free_at_end + 5) * 2048, 'x'));
    const run_result r =
        run_detached({"-i", "disc.cue", "-d", "d", "--move", "-r", "/A.BIN=new", "out.ppf"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "\nCan't move /A.BIN;1: it needs " + std::to_string(free_at_end + 5) +
                         " sectors, the largest free run holds " + std::to_string(free_at_end) + "!\n");
}

}  // namespace
