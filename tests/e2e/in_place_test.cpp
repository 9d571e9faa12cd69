// Applying and undoing in place when the disk is full, when a write fails
// part way, and when a signal comes while the records are written: the
// image is never changed without a word, and the words say how to go on.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/disc_images.h"
#include "e2e/fixtures.h"

namespace {

std::string le(std::uint64_t v, int width) {
    std::string s;
    for (int i = 0; i < width; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
}

// Records far apart, so each one is a write of its own.
constexpr std::size_t RECORDS = 6;
constexpr std::uint64_t STEP = 400 * 1024;
constexpr std::size_t IMAGE_LEN = 3 * 1024 * 1024;

std::uint64_t record_offset(std::size_t i) { return 0xA000 + i * STEP; }

// A PPF 3.0 patch with the image's check block and, with undo, its old bytes;
// or PPF 2.0 without undo data.
std::string spread_patch(const std::string& image, bool ppf3) {
    std::string p = (ppf3 ? "PPF30\x02"s : "PPF20\x01"s) + "spread" + zeros(44);
    p += ppf3 ? "\x00\x01\x01\x00"s : le(image.size(), 4);
    p += image.substr(0x9320, 1024);
    for (std::size_t i = 0; i < RECORDS; ++i) {
        const std::string data(200, static_cast<char>('a' + i));
        p += le(record_offset(i), ppf3 ? 8 : 4) + static_cast<char>(data.size()) + data;
        if (ppf3) p += image.substr(record_offset(i), data.size());
    }
    return p;
}

std::string applied(const std::string& image, const std::string& patch) {
    std::string out = image;
    std::string error;
    EXPECT_TRUE(apply_ppf(parsed(patch), out, true, error)) << error;
    return out;
}

// discgraft with the failing writes preloaded and the knobs set.
std::vector<std::string> with_writes(const std::vector<std::string>& knobs,
                                     const std::vector<std::string>& args) {
    std::vector<std::string> command = {"/usr/bin/env", "LD_PRELOAD=" FAILING_WRITES_LIB,
                                        "ASAN_OPTIONS=verify_asan_link_order=0"};
    command.insert(command.end(), knobs.begin(), knobs.end());
    const std::vector<std::string> tool = tool_command(args);
    command.insert(command.end(), tool.begin(), tool.end());
    return command;
}

std::string said(const run_result& r) {
    return (r.out.rfind(BANNER, 0) == 0 ? r.out.substr(BANNER.size()) : r.out) + r.err;
}

struct partial_case {
    const char* name;
    bool ppf3;
    bool undo;  // the run undoes the patch
    std::string way_back;
};

void PrintTo(const partial_case& c, std::ostream* os) { *os << c.name; }

class PartlyWritten : public testing::TestWithParam<partial_case> {};

// Two records go through, the third write fails: the message says so, and
// the way back it names brings the image back.
TEST_P(PartlyWritten, SaysHowFarItGotAndTheWayBack) {
    const partial_case& c = GetParam();
    scratch_dir dir;
    const std::string original = counting_bytes(IMAGE_LEN, 3);
    const std::string patch = spread_patch(original, c.ppf3);
    const std::string patched = applied(original, patch);
    dir.write("p.ppf", patch);
    dir.write("image.bin", c.undo ? patched : original);
    const std::string verb = c.undo ? "--undo" : "--apply";
    const run_result r = run_detached_command(
        with_writes({"DISCGRAFT_TEST_FAIL_AFTER=2"}, {verb, "p.ppf", "image.bin", "--in-place"}), "",
        dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(said(r), "\nImage image.bin is partly " + std::string(c.undo ? "undone" : "written") +
                           ": 2 of 6 records were " + (c.undo ? "put back" : "written") +
                           " before a write failed (No space left on device); " + c.way_back + "!\n");
    const std::string half = dir.read("image.bin");
    EXPECT_NE(half, original);
    EXPECT_NE(half, patched);

    // The way back: again, or undone with --force.
    const bool restore = c.way_back.find("--undo --force") != std::string::npos;
    std::vector<std::string> again = {restore ? "--undo" : verb, "p.ppf", "image.bin", "--in-place"};
    if (restore) again.push_back("--force");
    const run_result finished = run_detached(again, "", dir.path());
    EXPECT_EQ(finished.exit_code, 0) << said(finished);
    EXPECT_TRUE(dir.read("image.bin") == (c.undo || restore ? original : patched));
}

INSTANTIATE_TEST_SUITE_P(
    Writes, PartlyWritten,
    testing::Values(partial_case{"Ppf2Applied", false, false, "apply the patch again to finish"},
                    partial_case{"Ppf3Applied", true, false,
                                 "apply the patch again to finish, or `--undo --force` restores it"},
                    partial_case{"Ppf3Undone", true, true, "`--undo --force` again finishes it"}));

// A signal that comes while the records are written waits for the last of
// them; the run then says the image is whole before the signal ends it.
TEST(InPlaceSignal, WaitsForTheLastRecordAndSaysTheImageIsWhole) {
    scratch_dir dir;
    const std::string original = counting_bytes(IMAGE_LEN, 5);
    const std::string patch = spread_patch(original, false);
    dir.write("p.ppf", patch);
    dir.write("image.bin", original);
    const std::string mark = dir.file("writing");
    pty_session s(with_writes({"DISCGRAFT_TEST_SLOW_MS=150", "DISCGRAFT_TEST_MARK=" + mark},
                              {"--apply", "p.ppf", "image.bin", "--in-place"}),
                  dir.path());
    for (int i = 0; i < 500 && !std::filesystem::exists(mark); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(mark)) << "the records are being written";
    s.signal(SIGTERM);
    const run_result r = s.finish();
    EXPECT_EQ(r.signal, SIGTERM) << r.out;
    EXPECT_NE(
        r.out.find("\r\nImage image.bin is whole: all 6 records were written before the signal ended the "
                   "run.\r\n"),
        std::string::npos)
        << r.out;
    EXPECT_TRUE(dir.read("image.bin") == applied(original, patch));
}

// A small tmpfs, mounted for the test and always unmounted after it.
class small_disk {
public:
    explicit small_disk(const std::string& at) : at_(at) {
        mkdir(at.c_str(), 0755);
        mounted_ = mount("discgraft-test", at.c_str(), "tmpfs", 0, "size=2m") == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~small_disk() {
        if (mounted_) umount2(at_.c_str(), MNT_DETACH);
    }
    small_disk(const small_disk&) = delete;
    small_disk& operator=(const small_disk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::string at_;
    bool mounted_ = false;
    std::string why_;
};

// Fills the disk up with a file of its own.
void fill(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    const std::string block(64 * 1024, 'f');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
}

// The image: its first bytes written, the rest a hole that takes no room.
void write_sparse_image(const std::string& path) {
    const std::string head(0x9320 + 1024, 'h');
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    out.close();
    ASSERT_EQ(truncate(path.c_str(), IMAGE_LEN), 0);
}

// Without its --force warning, if any.
std::string refusal_of(const run_result& r) {
    const std::string all = said(r);
    return all.rfind("\n--force: ", 0) == 0 ? all.substr(all.find('\n', 1) + 1) : all;
}

// On a full disk, an image with holes where the records go can't take
// them: the room is looked for first, and the image stays as it was.
TEST(FullDisk, LeavesTheImageUnchangedAndSaysWhy) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting the small tmpfs of this test needs root";
    scratch_dir dir;
    small_disk disk(dir.file("disk"));
    if (!disk.mounted()) GTEST_SKIP() << "the small tmpfs of this test can't be mounted: " << disk.why();
    const std::string image = dir.file("disk/image.bin");
    write_sparse_image(image);
    const std::string original = dir.read("disk/image.bin");
    for (const bool ppf3 : {false, true}) {
        const std::string patch = spread_patch(original, ppf3);
        dir.write("p.ppf", patch);
        fill(dir.file("disk/filler"));
        for (const std::string verb : {"--apply", "--undo"}) {
            if (verb == "--undo" && !ppf3) continue;
            const run_result r =
                run_detached({verb, "p.ppf", "disk/image.bin", "--in-place", "--force"}, "", dir.path());
            EXPECT_EQ(r.exit_code, 1) << verb;
            EXPECT_EQ(refusal_of(r),
                      "\nCan't make room for the records in image disk/image.bin (No space left on device)! "
                      "Nothing was written.\n")
                << verb;
            EXPECT_TRUE(dir.read("disk/image.bin") == original) << verb;
        }
        std::filesystem::remove(dir.file("disk/filler"));
        // With room again, the same run goes through.
        const run_result r =
            run_detached({"--apply", "p.ppf", "disk/image.bin", "--in-place"}, "", dir.path());
        EXPECT_EQ(r.exit_code, 0) << said(r);
        EXPECT_TRUE(dir.read("disk/image.bin") == applied(original, patch));
        write_sparse_image(image);
    }
}

}  // namespace
