// Hand-made patches of every version and discgraft's own, for the tests of
// applying, undoing and checking: a genisoimage disc wrapped into raw
// sectors, patch builders, and the runs of the tool on them.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "disc/sector.h"
#include "e2e/disc_images.h"
#include "e2e/fixtures.h"

// In a namespace of their own: other tests have a disc of their own.
namespace patch_cases {

inline const std::map<std::string, std::string> DISC_FILES = {
    {"A.BIN", counting_bytes(3000, 1)},
    {"DATA/TEXT.BIN", counting_bytes(5000, 2)},
    {"Z.BIN", counting_bytes(10000, 3)},
};

// In a namespace of its own: rebuilt_disc.h's disc is another type of the
// same test program, and two classes of one name would share their members.
namespace patch_cases {
struct disc {
    std::string raw;
    iso_listing listing;
};
}  // namespace patch_cases
using patch_cases::disc;

inline disc make_disc(const scratch_dir& dir) {
    disc d;
    d.raw = raw_image_of(make_iso(dir, DISC_FILES));
    dir.write("disc.bin", d.raw);
    d.listing = isoinfo_files(dir.file("disc.iso"));
    return d;
}

inline long lba_of(const disc& d, const std::string& path) { return d.listing.files.at(path).first; }

inline std::uint32_t size_of(const disc& d) { return static_cast<std::uint32_t>(d.raw.size()); }

// The raw offset of a file's data byte n, in its Form 1 sectors.
inline std::uint64_t data_offset(const disc& d, const std::string& path, std::uint64_t n) {
    return (static_cast<std::uint64_t>(lba_of(d, path)) + n / 2048) * 2352 + 24 + n % 2048;
}

inline std::string le(std::uint64_t v, int width) {
    std::string s;
    for (int i = 0; i < width; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
}

inline std::string description(const std::string& text) { return text + zeros(50 - text.size()); }

struct rec {
    std::uint64_t offset;
    std::string data;
};

inline std::string ppf1(const std::vector<rec>& records) {
    std::string p = "PPF10\x00"s + description("one");
    for (const rec& r : records) p += le(r.offset, 4) + static_cast<char>(r.data.size()) + r.data;
    return p;
}

// PPF 2.0 with the image's check block and the given size field.
inline std::string ppf2(const std::string& raw, std::uint32_t size, const std::vector<rec>& records) {
    std::string p = "PPF20\x01"s + description("two") + le(size, 4) + raw.substr(0x9320, 1024);
    for (const rec& r : records) p += le(r.offset, 4) + static_cast<char>(r.data.size()) + r.data;
    return p;
}

// PPF 3.0 of a BIN image; with undo, each record carries the raw image's
// old bytes.
inline std::string ppf3(const std::string& raw, bool block, bool undo, const std::vector<rec>& records) {
    std::string p = "PPF30\x02"s + description("three") + "\x00"s + static_cast<char>(block) +
                    static_cast<char>(undo) + "\x00"s;
    if (block) p += raw.substr(0x9320, 1024);
    // Each record's old bytes as the records before it leave them.
    std::string image = raw;
    for (const rec& r : records) {
        p += le(r.offset, 8) + static_cast<char>(r.data.size()) + r.data;
        if (undo) p += image.substr(r.offset, r.data.size());
        if (undo) image.replace(r.offset, r.data.size(), r.data);
    }
    return p;
}

inline std::string trailer(const std::string& text, int width) {
    return "@BEGIN_FILE_ID.DIZ" + text + "@END_FILE_ID.DIZ" + le(text.size(), width);
}

// The records of a sector of /A.BIN rewritten by make, its differing bytes
// only, none across its end.
inline std::vector<rec> sector_records(const disc& d, void (*make)(std::string& sector)) {
    const std::size_t at = static_cast<std::size_t>(lba_of(d, "/A.BIN;1")) * 2352;
    std::string sector = d.raw.substr(at, 2352);
    make(sector);
    std::vector<rec> records;
    for (std::size_t i = 0; i < 2352;) {
        if (sector[i] == d.raw[at + i]) {
            ++i;
            continue;
        }
        const std::size_t len = std::min<std::size_t>(255, 2352 - i);
        records.push_back({at + i, sector.substr(i, len)});
        i += len;
    }
    return records;
}

// A sector of /A.BIN rewritten whole, its codes made anew: the records of
// its differing bytes, none across its end.
inline std::vector<rec> rebuilt_sector_records(const disc& d) {
    return sector_records(d, [](std::string& sector) {
        for (std::size_t i = 24; i < 24 + 2048; ++i) sector[i] = static_cast<char>(i * 13);
        rebuild_check_codes(reinterpret_cast<std::uint8_t*>(&sector[0]), sector_layout::mode2_form1);
    });
}

inline run_result graft(const scratch_dir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"-i", "disc.bin", "-d", "graft"});
    return run_detached(args, "", dir.path());
}

inline run_result tool(const scratch_dir& dir, const std::vector<std::string>& args) {
    return run_detached(args, "", dir.path());
}

// What a run printed after the banner: its report on standard output, then
// any failure, which goes to standard error.
inline std::string said(const run_result& r) {
    return (r.out.rfind(BANNER, 0) == 0 ? r.out.substr(BANNER.size()) : r.out) + r.err;
}

// discgraft's own patch of /DATA/TEXT.BIN, read back.
inline std::string own_patch(const scratch_dir& dir, const std::vector<std::string>& options) {
    dir.write("new", counting_bytes(4000, 9));
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-r", "/DATA/TEXT.BIN=new", "own.ppf"});
    const run_result r = graft(dir, args);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return dir.read("own.ppf");
}

inline std::uint64_t z_start(const disc& d) { return data_offset(d, "/Z.BIN;1", 0); }

}  // namespace patch_cases
