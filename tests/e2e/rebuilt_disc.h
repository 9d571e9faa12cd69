// Test discs made by genisoimage and wrapped with the end marks pressed
// discs carry, and the image a careful rebuild gives after a replacement,
// built here from the rules alone, to compare patched images with.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/disc_images.h"
#include "e2e/fixtures.h"

std::string both_endian(std::uint32_t v);

// A disc made by genisoimage with extra options, from files written here
// (A.BIN, DATA/TEXT.BIN, H1.BIN, Z.BIN, and the extra ones) and the hard
// links made after them.
struct disc {
    std::string iso;  // the 2048-byte sectors, as edited
    iso_listing listing;
    std::set<long> marks;  // the sectors that carry end marks
    std::uint32_t first_lba = 0;
};

disc make_disc(const scratch_dir& dir, const std::string& options,
               const std::vector<std::pair<std::string, std::string>>& links = {},
               const std::map<std::string, std::string>& extra = {});

// Lists the disc (isoinfo reads a later session's image with -N), and
// marks the last sector of each file and directory.
void list_disc(const scratch_dir& dir, disc& d);

// The disc as raw Mode 2 Form 1 sectors with its end marks.
std::string raw_of(const disc& d);

// The directory record of the extent at lba with the old size, found by
// its extent and data length fields.
std::size_t record_of(const std::string& iso, std::uint32_t lba, std::uint32_t size);

// The image a careful rebuild gives: the new bytes at the data's place,
// zeros to the end of its last sector, every record of the extent with the
// new size, and the end marks on the new last sector.
std::string expected_image(disc d, long lba, std::uint32_t old_size, const std::string& bytes,
                           long attribute = 0);

// raw as disc.bin in dir, patched by a run with these arguments (after
// -i disc.bin -d d, before out.ppf) and the patch applied.
std::string patched_image(const scratch_dir& dir, const std::string& raw,
                          const std::vector<std::string>& args);

// Every sector valid and equal to the expected image's.
void expect_same_valid_image(const std::string& patched, const std::string& expected);
