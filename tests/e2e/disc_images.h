// Disc images for end-to-end tests: an ISO 9660 image made with genisoimage
// from files laid out here, wrapped into raw sectors with valid EDC and ECC,
// and the outside tools that read them back.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "support/scratch_dir.h"

// The tools a test needs; a test is skipped without them, and fails in CI.
bool have_tools(std::initializer_list<const char*> tools);
#define NEED_TOOLS(...)                                                                 \
    do {                                                                                \
        if (!have_tools({__VA_ARGS__})) {                                               \
            if (std::getenv("CI") != nullptr) FAIL() << "a disc tool is missing in CI"; \
            GTEST_SKIP() << "a disc tool is missing";                                   \
        }                                                                               \
    } while (false)

void run_shell(const std::string& command);
std::string shell_output(const std::string& command);

// Writes each file (path relative to the disc's root) into dir/disc and
// makes dir/disc.iso from it, for a track that starts at first_lba, with
// genisoimage's options (such as -XA) when given.
std::string make_iso(const scratch_dir& dir, const std::map<std::string, std::string>& files,
                     std::uint32_t first_lba = 0, const std::string& options = "");

// 2048-byte sectors as raw Mode 2 Form 1 (or Mode 1) sectors: sync, header
// (from first_lba on), subheader, data, and valid EDC and ECC. The sectors
// in end_marks (counted from the image's first) carry the end-of-record and
// end-of-file bits, as pressed discs carry them on the last sector of each
// file and directory.
std::string raw_image_of(const std::string& iso, bool mode1 = false, std::uint32_t first_lba = 0,
                         const std::set<long>& end_marks = {});

// The raw image turned back into an ISO with bchunk, and one file of it
// extracted with isoinfo.
std::string extract(const scratch_dir& dir, const std::string& raw, bool mode1, const std::string& iso_path,
                    std::uint32_t first_lba = 0);

// Path (with ";1"), LBA and size of every file, as isoinfo -l lists them;
// directories ("/", "/DATA/") with the LBA of their first sector.
struct iso_listing {
    std::map<std::string, std::pair<long, long>> files;
    std::map<std::string, long> directories;
};
iso_listing isoinfo_files(const std::string& iso_path, std::uint32_t first_lba = 0);

// The last sector of each file and of each (one-sector) directory of the
// listing, counted from the image's first sector, which is LBA first_lba.
std::set<long> last_sectors(const iso_listing& listing, long first_lba = 0);
