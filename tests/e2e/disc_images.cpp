/*
 * Builds test discs by running genisoimage through the shell, wraps the ISO's 2048-byte sectors
 * into raw ones, and reads the results back through bchunk and isoinfo. Everything lies in the
 * caller's scratch folder under fixed names, so a second call there overwrites the first one's
 * output. LBAs come in two counts: listings give them from the disc's start, while buffers and end
 * marks count from the image's first sector, with first_lba as the difference.
 */
#include "e2e/disc_images.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>

#include "disc/sector.h"
#include "support/raw_sectors.h"

bool have_tools(std::initializer_list<const char*> tools) {
    for (const char* tool : tools) {
        if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) return false;
    }
    return true;
}

// ASSERT_EQ returns from this function alone: a failed command fails the test, but the caller runs
// on.
void run_shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// The exit status is dropped, so a command that fails shows only as empty or short output.
std::string shell_output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, got);
    pclose(pipe);
    return out;
}

std::string make_iso(const scratch_dir& dir, const std::map<std::string, std::string>& files,
                     std::uint32_t first_lba, const std::string& options) {
    for (const auto& [path, bytes] : files) {
        const std::string full = dir.file("disc/" + path);
        run_shell("mkdir -p \"$(dirname '" + full + "')\"");
        write_file(full, bytes);
    }
    // -C places the volume at first_lba, as a later track of a disc; its
    // warning about no earlier session to merge is left out.
    const std::string later = first_lba == 0 ? "" : " -C 0," + std::to_string(first_lba);
    run_shell("genisoimage -quiet -V GRAFT" + later + (options.empty() ? "" : " " + options) + " -o '" +
              dir.file("disc.iso") + "' '" + dir.file("disc") + "'" + (first_lba == 0 ? "" : " 2>/dev/null"));
    return dir.read("disc.iso");
}

// The ISO must be a multiple of 2048 bytes long, since the buffer has room for whole sectors only.
std::string raw_image_of(const std::string& iso, bool mode1, std::uint32_t first_lba,
                         const std::set<long>& end_marks) {
    std::string raw(iso.size() / 2048 * RAW_SECTOR_LEN, '\0');
    for (std::size_t lba = 0; lba * 2048 < iso.size(); ++lba) {
        auto* sector = reinterpret_cast<std::uint8_t*>(&raw[lba * RAW_SECTOR_LEN]);
        wrap_sector(reinterpret_cast<const std::uint8_t*>(iso.data() + lba * 2048),
                    static_cast<std::uint32_t>(lba) + first_lba, mode1, sector);
        if (!mode1 && end_marks.count(static_cast<long>(lba)) != 0) {
            // The subheader is stored twice, four bytes apart, and the check codes cover it, so
            // they are rebuilt after the change.
            sector[SUBMODE_AT] = sector[SUBMODE_AT + 4] = 0x89;  // data, end of record, end of file
            rebuild_check_codes(sector, sector_layout::mode2_form1);
        }
    }
    return raw;
}

std::set<long> last_sectors(const iso_listing& listing, long first_lba) {
    std::set<long> last;
    for (const auto& [path, place] : listing.files) {
        // 5000 bytes at LBA 30 take (5000 + 2047) / 2048 = 3 sectors, the last being 32. An empty
        // file has none and would mark the sector before it.
        if (place.second > 0) last.insert(place.first - first_lba + (place.second + 2047) / 2048 - 1);
    }
    for (const auto& [path, lba] : listing.directories) last.insert(lba - first_lba);
    return last;
}

std::string extract(const scratch_dir& dir, const std::string& raw, bool mode1, const std::string& iso_path,
                    std::uint32_t first_lba) {
    dir.write("back.bin", raw);
    dir.write("back.cue", std::string("FILE \"back.bin\" BINARY\n  TRACK 01 ") + (mode1 ? "MODE1" : "MODE2") +
                              "/2352\n    INDEX 01 00:00:00\n");
    // Removing back01.iso first keeps an earlier call's result from being read if bchunk writes
    // nothing.
    run_shell("cd '" + dir.path() + "' && rm -f back01.iso && bchunk back.bin back.cue back >/dev/null");
    return shell_output("isoinfo -N " + std::to_string(first_lba) + " -i '" + dir.file("back01.iso") +
                        "' -x '" + iso_path + "'");
}

iso_listing isoinfo_files(const std::string& iso_path, std::uint32_t first_lba) {
    iso_listing found;
    std::istringstream listing(
        shell_output("isoinfo -N " + std::to_string(first_lba) + " -l -i '" + iso_path + "'"));
    const std::regex directory("^Directory listing of (.*)$");
    // Captures size, LBA and name in that order; the map stores LBA first.
    const std::regex file("^-\\S+\\s+\\d+\\s+\\d+\\s+\\d+\\s+(\\d+) .*\\[\\s*(\\d+) \\d+\\]\\s+(\\S+)\\s*$");
    const std::regex self("^d.*\\[\\s*(\\d+) \\d+\\]\\s+\\.\\s*$");
    std::string folder;
    for (std::string line; std::getline(listing, line);) {
        std::smatch m;
        // Later lines belong to this folder until the next heading.
        if (std::regex_match(line, m, directory)) folder = m[1];
        if (std::regex_match(line, m, file))
            found.files[folder + std::string(m[3])] = {std::stol(m[2]), std::stol(m[1])};
        if (std::regex_match(line, m, self) && found.directories.count(folder) == 0)
            found.directories[folder] = std::stol(m[1]);
    }
    return found;
}
