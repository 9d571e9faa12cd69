// A disc of more entries than a 16-bit count holds: listed whole and
// patched in its last folder, checked against isoinfo and bchunk.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/disc_images.h"
#include "e2e/fixtures.h"

namespace {

constexpr int FOLDERS = 70;
constexpr int FILES_PER_FOLDER = 1000;  // 70,000 files and 70 folders

std::string name_of(int folder, int file) {
    char name[32];
    std::snprintf(name, sizeof name, "D%02d/F%03d.BIN", folder, file);
    return name;
}

// Every hundredth file holds its own name; the others are empty, so the
// disc stays a few MiB.
std::string content_of(int folder, int file) { return file % 100 == 0 ? name_of(folder, file) : ""; }

// The files straight into dir/disc, then genisoimage over them.
void make_large_iso(const scratch_dir& dir) {
    for (int d = 0; d < FOLDERS; ++d) {
        std::filesystem::create_directories(dir.file("disc/" + name_of(d, 0).substr(0, 3)));
        for (int f = 0; f < FILES_PER_FOLDER; ++f)
            std::ofstream(dir.file("disc/" + name_of(d, f))) << content_of(d, f);
    }
    run_shell("genisoimage -quiet -o '" + dir.file("disc.iso") + "' '" + dir.file("disc") + "'");
}

// Path, LBA and size of each line of -l: the LBA first, the size third,
// the path last.
std::map<std::string, std::pair<long, long>> listed_files(const std::string& listing) {
    std::map<std::string, std::pair<long, long>> files;
    std::istringstream lines(listing);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        long lba = 0;
        std::string offset;
        long size = 0;
        fields >> lba >> offset >> size;
        files[line.substr(line.rfind(' ') + 1)] = {lba, size};
    }
    return files;
}

TEST(LargeTree, ListsEveryOneOf70000Files) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    make_large_iso(dir);
    dir.write("disc.bin", raw_image_of(dir.read("disc.iso")));
    const run_result r = run_detached({"-i", "disc.bin", "-l"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out.substr(0, 500);
    const auto listed = listed_files(r.out.substr(BANNER.size()));
    EXPECT_EQ(listed.size(), std::size_t{FOLDERS} * FILES_PER_FOLDER);
    EXPECT_EQ(listed, isoinfo_files(dir.file("disc.iso")).files);
}

TEST(LargeTree, PatchesAFileInItsLastFolder) {
    NEED_TOOLS("genisoimage", "isoinfo", "bchunk");
    scratch_dir dir;
    make_large_iso(dir);
    const std::string raw = raw_image_of(dir.read("disc.iso"));
    dir.write("disc.bin", raw);
    dir.write("new.bin", "the new bytes of the last folder's file");
    const std::string last = "/" + name_of(FOLDERS - 1, 900);
    const run_result r =
        run_detached({"-i", "disc.bin", "-d", "large", "-r", last + "=new.bin", "out.ppf"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::string patched = raw;
    std::string error;
    ASSERT_TRUE(apply_ppf(parsed(dir.read("out.ppf")), patched, true, error)) << error;
    EXPECT_EQ(extract(dir, patched, false, last + ";1"), "the new bytes of the last folder's file");
    EXPECT_EQ(extract(dir, patched, false, "/" + name_of(FOLDERS - 1, 800) + ";1"),
              content_of(FOLDERS - 1, 800));
    EXPECT_EQ(extract(dir, patched, false, "/" + name_of(0, 0) + ";1"), content_of(0, 0));
}

}  // namespace
