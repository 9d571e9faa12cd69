/*
 * Builds small ISO 9660 discs with genisoimage, has discgraft patch their raw form, applies the
 * patch in memory and compares the result with the disc before it. A made_disc carries the state:
 * its iso, files and listing must agree, because later lookups go by the listed extent and size.
 * The usual path is build_disc, perhaps set_recorded_size, then raw_of, patch_disc and
 * expect_sound_disc. The steps exchange data through fixed file names in the scratch directory, so
 * a later call overwrites what an earlier one left there.
 */
#include "e2e/sound_disc.h"

#include <algorithm>
#include <sstream>

#include "support/check_codes.h"

namespace {

// Bytes in one raw CD sector, against 2048 in an ISO image. Sector s starts at s * RAW, so LBA 16
// is at byte 37632.
constexpr std::size_t RAW = 2352;

}  // namespace

// Matched word for word in the tool's output by expect_check_passes, so a change in the tool's
// wording has to be made here too.
const std::string NOTICE = "Notice: the patch writes into the last 150 sectors of the track.";

made_disc build_disc(const scratch_dir& dir, const std::string& options,
                     const std::map<std::string, std::string>& files,
                     const std::vector<std::pair<std::string, std::string>>& symlinks) {
    // Start from an empty tree, or files of an earlier build in the same directory would land on
    // this disc.
    run_shell("rm -rf '" + dir.file("disc") + "' && mkdir -p '" + dir.file("disc") + "'");
    made_disc d;
    for (const auto& [path, bytes] : files) {
        // Nested paths need their parent directories first. Paths reach the shell inside single
        // quotes and so must not contain one.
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
        // Turns a source name into its ISO 9660 form: "dir/a.bin" becomes "/DIR/A.BIN", then ";1"
        // is added for the lookup. A name genisoimage altered further is not found and gets no
        // entry in files.
        std::string upper = "/" + path;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return std::toupper(c); });
        if (d.listing.files.count(upper + ";1") != 0) d.files[upper + ";1"] = bytes;
    }
    return d;
}

// The record of path in the 2048-byte image, found by its extent and size.
std::size_t record_at(const made_disc& d, const std::string& path) {
    // Throws if path is not listed; it must have the listing's form, such as "/A.BIN;1".
    const auto [lba, size] = d.listing.files.at(path);
    return record_of(d.iso, static_cast<std::uint32_t>(lba), static_cast<std::uint32_t>(size));
}

// Sets a file's recorded size, in both byte orders, leaving its sectors.
void set_recorded_size(made_disc& d, const std::string& path, std::uint32_t size) {
    // In a directory record the size follows the extent, at offset 10: four bytes little-endian,
    // then four big-endian. The record is searched for by its old size, so this must come before
    // the listing is updated.
    d.iso.replace(record_at(d, path) + 10, 8, both_endian(size));
    d.listing.files[path].second = size;
    if (size == 0) d.files[path] = "";
    // Growing pads the expected bytes with zeros, which fits the disc only if its sectors hold
    // zeros past the old end.
    if (size != 0) d.files[path].resize(size);
}

std::string raw_of(const made_disc& d) {
    // A stored raw image wins over iso, so once raw is set, edits to iso no longer show here.
    return d.raw.empty() ? raw_image_of(d.iso, d.mode1, 0, last_sectors(d.listing)) : d.raw;
}

bool all_zero(const std::string& iso, long lba) {
    const auto at = static_cast<std::size_t>(lba) * 2048;
    return std::all_of(iso.begin() + static_cast<long>(at), iso.begin() + static_cast<long>(at + 2048),
                       [](char c) { return c == '\0'; });
}

// The patch checked against the image it was made for: sound (0), or with
// the notice in the summary, a warning for bare-.bin appliers (2).
void expect_check_passes(const scratch_dir& dir, const std::string& image, const std::string& summary) {
    const run_result r = run_detached({"--check", "out.ppf", "-i", image}, "", dir.path());
    // Ties the two runs together: a warning from --check without the notice fails, and so does the
    // notice without the warning.
    const bool notice = summary.find(NOTICE) != std::string::npos;
    EXPECT_EQ(r.exit_code, notice ? 2 : 0) << r.out << r.err;
}

// raw as disc.bin, a patch made by discgraft with args, checked and applied.
patch_run patch_disc(const scratch_dir& dir, const std::string& raw, const std::vector<std::string>& args,
                     const std::string& image) {
    dir.write("disc.bin", raw);
    std::vector<std::string> all = {"-i", image, "-d", "d"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("out.ppf");
    // patched starts as a copy of raw and apply_ppf changes it in place. If the tool fails, the
    // caller gets it back unpatched.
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
        // In a long listing the name follows the bracket with the extent, so "[ 24 00]  A.BIN"
        // gives "A.BIN". Sizes and extents are dropped because a replaced file may change them.
        const std::size_t at = line.find("]  ");
        if (at != std::string::npos) names.push_back(line.substr(at + 3));
        if (line.rfind("Directory listing of ", 0) == 0) names.push_back(line);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The 2048-byte sectors of a raw image, as bchunk gives them.
std::string iso_of(const scratch_dir& dir, const std::string& raw, bool mode1, const std::string& name) {
    // extract leaves its result as back01.iso; the rename keeps it from being overwritten by the
    // next extraction, so images before and after can be compared.
    extract(dir, raw, mode1, "/");
    run_shell("mv '" + dir.file("back01.iso") + "' '" + dir.file(name) + "'");
    return dir.read(name);
}

disc_read_back expect_sound_disc(const scratch_dir& dir, const made_disc& before, const std::string& patched,
                                 const std::map<std::string, std::string>& replaced,
                                 const std::string& name_options) {
    disc_read_back b;
    iso_of(dir, raw_of(before), before.mode1, "before.iso");
    b.iso = iso_of(dir, patched, before.mode1, "after.iso");
    b.listing = isoinfo_files(dir.file("after.iso"));
    // New bytes override the old ones by path; files that were not replaced must still read back
    // as before.
    std::map<std::string, std::string> files = before.files;
    for (const auto& [path, bytes] : replaced) files[path] = bytes;
    for (const auto& [path, bytes] : files) {
        EXPECT_EQ(shell_output("isoinfo -i '" + dir.file("after.iso") + "' -x '" + path + "'"), bytes)
            << path;
    }
    for (const std::string& option : {std::string("-R"), std::string("-J")}) {
        // Compare only the name trees the disc was made with: -R for Rock Ridge, -J for Joliet.
        if (name_options.find(option) == std::string::npos) continue;
        std::vector<std::string> was = names_of(dir, "before.iso", option);
        std::vector<std::string> now = names_of(dir, "after.iso", option);
        EXPECT_EQ(now, was) << "isoinfo " << option;
    }
    // No two extents share a sector; every sector outside the replaced
    // files' extents, the descriptors and the directories is as it was.
    std::vector<std::pair<long, long>> extents;
    // Sectors that may differ from the old image. Those a moved file leaves behind are not added,
    // so they must keep their old content unless something else here covers them.
    std::set<long> may_change;
    for (long s = 16; s < 18; ++s) may_change.insert(s);
    for (const auto& [path, lba] : b.listing.directories) extents.emplace_back(lba, lba + 1);
    // The sectors of every record (in any tree) of a replaced file.
    for (const auto& [path, bytes] : replaced) {
        const auto [lba, size] = before.listing.files.at(path);
        // A directory record holds extent and size side by side, each in both byte orders. These
        // 16 bytes are the same in the Joliet tree, so one search finds the records of both trees.
        const std::string fields =
            both_endian(static_cast<std::uint32_t>(lba)) + both_endian(static_cast<std::uint32_t>(size));
        for (std::size_t at = before.iso.find(fields); at != std::string::npos;
             at = before.iso.find(fields, at + 1))
            may_change.insert(static_cast<long>(at / 2048));
    }
    for (const auto& [path, place] : b.listing.files) {
        // Rounds up to whole sectors: 2049 bytes take two, and an empty file takes none and is
        // left out of the overlap check.
        const long end = place.first + (place.second + 2047) / 2048;
        if (end > place.first) extents.emplace_back(place.first, end);
        if (replaced.count(path) == 0) continue;
        for (long s = place.first; s < end; ++s) {
            may_change.insert(s);
            // A sector the file already had may be overwritten; a new one must have been all
            // zeros. A 3000-byte file at LBA 24 owns 24 and 25, so growing into 26 passes only if
            // 26 was empty.
            const bool own = before.listing.files.at(path).first <= s &&
                             s < before.listing.files.at(path).first +
                                     (before.listing.files.at(path).second + 2047) / 2048;
            EXPECT_TRUE(own || all_zero(before.iso, s)) << path << " took LBA " << s << ", which held data";
        }
    }
    // Once sorted by start, comparing neighbours is enough to find an overlap. Two names sharing
    // one extent would fail as well.
    std::sort(extents.begin(), extents.end());
    for (std::size_t k = 1; k < extents.size(); ++k) {
        EXPECT_LE(extents[k - 1].second, extents[k].first)
            << "extents at " << extents[k - 1].first << " and " << extents[k].first << " overlap";
    }
    // Check codes are tested on changed and unchanged sectors alike; the unchanged ones must also
    // match in all 2352 bytes, headers included.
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
