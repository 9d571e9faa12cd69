#include "e2e/rebuilt_disc.h"

#include <algorithm>

#include "support/check_codes.h"

std::string both_endian(std::uint32_t v) {
    return le32(v) + std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                                 static_cast<char>(v >> 8), static_cast<char>(v)};
}

disc make_disc(const scratch_dir& dir, const std::string& options,
               const std::vector<std::pair<std::string, std::string>>& links,
               const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> files = {
        {"A.BIN", counting_bytes(3000, 1)},
        {"DATA/TEXT.BIN", counting_bytes(5000, 2)},
        {"H1.BIN", counting_bytes(6000, 4)},
        {"Z.BIN", counting_bytes(10000, 3)},
    };
    for (const auto& [path, bytes] : extra) files[path] = bytes;
    for (const auto& [path, bytes] : files) {
        run_shell("mkdir -p \"$(dirname '" + dir.file("disc/" + path) + "')\"");
        dir.write("disc/" + path, bytes);
    }
    for (const auto& [from, to] : links)
        run_shell("ln '" + dir.file("disc/" + from) + "' '" + dir.file("disc/" + to) + "'");
    run_shell("genisoimage -quiet " + options + " -o '" + dir.file("disc.iso") + "' '" + dir.file("disc") +
              "'");
    disc d;
    d.iso = dir.read("disc.iso");
    return d;
}

// Lists the disc (isoinfo reads a later session's image with -N), and
// marks the last sector of each file and directory.
void list_disc(const scratch_dir& dir, disc& d) {
    dir.write("listed.iso", d.iso);
    d.listing = isoinfo_files(dir.file("listed.iso"), d.first_lba);
    d.marks = last_sectors(d.listing, d.first_lba);
}

std::string raw_of(const disc& d) { return raw_image_of(d.iso, false, d.first_lba, d.marks); }

// The directory record of the extent at lba with the old size, found by
// its extent and data length fields.
std::size_t record_of(const std::string& iso, std::uint32_t lba, std::uint32_t size) {
    const std::size_t at = iso.find(both_endian(lba) + both_endian(size));
    EXPECT_NE(at, std::string::npos);
    return at - 2;
}

// The image a careful rebuild gives: the new bytes at the data's place,
// zeros to the end of its last sector, every record of the extent with the
// new size, and the end marks on the new last sector.
std::string expected_image(disc d, long lba, std::uint32_t old_size, const std::string& bytes,
                           long attribute) {
    const auto data = static_cast<std::size_t>(lba - d.first_lba + attribute) * 2048;
    const std::size_t sectors = std::max<std::size_t>(1, (bytes.size() + 2047) / 2048);
    d.iso.replace(data, bytes.size(), bytes);
    std::fill(d.iso.begin() + static_cast<long>(data + bytes.size()),
              d.iso.begin() + static_cast<long>(data + sectors * 2048), '\0');
    const std::string old_fields = both_endian(static_cast<std::uint32_t>(lba)) + both_endian(old_size);
    const std::string new_fields =
        both_endian(static_cast<std::uint32_t>(lba)) + both_endian(static_cast<std::uint32_t>(bytes.size()));
    for (std::size_t at = d.iso.find(old_fields); at != std::string::npos;
         at = d.iso.find(old_fields, at + 1)) {
        d.iso.replace(at, new_fields.size(), new_fields);
    }
    // A file that grows takes the end marks from its old last sector.
    const std::size_t old_sectors = (old_size + 2047) / 2048;
    if (sectors > old_sectors && old_sectors > 0)
        d.marks.erase(static_cast<long>(data / 2048 + old_sectors - 1));
    d.marks.insert(static_cast<long>(data / 2048 + sectors - 1));
    return raw_of(d);
}

std::string patched_image(const scratch_dir& dir, const std::string& raw,
                          const std::vector<std::string>& args) {
    dir.write("disc.bin", raw);
    std::vector<std::string> all = {"-i", "disc.bin", "-d", "d"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("out.ppf");
    const run_result r = run_detached(all, "", dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The patch passes its own check: sound, or with the notice of the
    // track's last sectors, a warning for bare-.bin appliers only.
    const run_result check = run_detached({"--check", "out.ppf", "-i", "disc.bin"}, "", dir.path());
    const bool notice = r.out.find("Notice: the patch writes into the last 150 sectors") != std::string::npos;
    EXPECT_EQ(check.exit_code, notice ? 2 : 0) << check.out << check.err;
    std::string image = raw;
    std::string error;
    EXPECT_TRUE(apply_ppf(parsed(dir.read("out.ppf")), image, true, error)) << error;
    return image;
}

void expect_same_valid_image(const std::string& patched, const std::string& expected) {
    ASSERT_EQ(patched.size(), expected.size());
    for (std::size_t lba = 0; lba * 2352 < patched.size(); ++lba) {
        std::string why;
        EXPECT_TRUE(
            check_codes_valid(reinterpret_cast<const std::uint8_t*>(patched.data() + lba * 2352), why))
            << "LBA " << lba << ": " << why;
        EXPECT_EQ(patched.compare(lba * 2352, 2352, expected, lba * 2352, 2352), 0) << "sector " << lba;
    }
}
