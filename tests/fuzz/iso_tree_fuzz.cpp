// Any bytes as the directories of a disc must walk into a tree without a
// crash, a hang or a read outside the image, and the lookup of each path
// must find the first entry of that path that is no associated file. The
// input is the user data of the sectors from LBA 16 on, each wrapped into a
// Mode 2 Form 1 sector; the descriptor's "CD001" is given, its root record
// comes from the input. The input's last byte picks the sectors that are
// Form 2 instead (bit n: every (n+2)th sector).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "disc/iso9660.h"

namespace {

constexpr std::size_t MAX_SECTORS = 64;

class fuzz_image final : public image_reader {
public:
    void load(const std::uint8_t* data, std::size_t size) {
        sectors_ = DESCRIPTOR_LBA + 1 + size / USER_DATA_LEN;
        if (sectors_ > MAX_SECTORS) sectors_ = MAX_SECTORS;
        const std::uint8_t form2_bits = size > 0 ? data[size - 1] : 0;
        std::memset(raw_, 0, sizeof raw_);
        for (std::size_t lba = 0; lba < sectors_; ++lba) {
            std::uint8_t* s = raw_ + lba * RAW_SECTOR_LEN;
            std::memset(s + 1, 0xFF, 10);
            s[MODE_AT] = 2;
            bool form2 = false;
            for (unsigned bit = 0; bit < 8; ++bit)
                form2 |= ((form2_bits >> bit) & 1U) && lba % (bit + 2) == 0;
            if (lba != DESCRIPTOR_LBA && form2) s[SUBMODE_AT] = 0x20;
            if (lba < DESCRIPTOR_LBA) continue;
            const std::size_t from = (lba - DESCRIPTOR_LBA) * USER_DATA_LEN;
            if (from < size) {
                const std::size_t n = size - from < USER_DATA_LEN ? size - from : USER_DATA_LEN;
                std::memcpy(s + FORM1_DATA_AT, data + from, n);
            }
        }
        std::uint8_t* pvd = raw_ + DESCRIPTOR_LBA * RAW_SECTOR_LEN + FORM1_DATA_AT;
        pvd[0] = 1;
        std::memcpy(pvd + 1, "CD001", 5);
    }
    bool read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) override {
        if (offset > size() || n > size() - offset) return false;
        std::memcpy(out, raw_ + offset, n);
        return true;
    }
    std::uint64_t size() const override { return sectors_ * RAW_SECTOR_LEN; }

private:
    std::uint8_t raw_[MAX_SECTORS * RAW_SECTOR_LEN];
    std::size_t sectors_ = 0;
};

fuzz_image image;  // large: kept out of the stack
iso_tree tree;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    image.load(data, size);
    if (!tree.read(image, 0)) return 0;
    for (std::size_t i = 1; i < tree.count(); ++i) {
        // Paths name the primary tree only, and never an associated file.
        if (!tree.entry(i).primary || tree.entry(i).associated) continue;
        const char* path = tree.path(tree.entry(i));
        if (std::strlen(path) >= iso_tree::MAX_PATH_LEN) std::abort();
        // The first entry of that path: this one, or one before it.
        const long found = tree.find(path);
        if (found < 1 || static_cast<std::size_t>(found) > i) std::abort();
    }
    return 0;
}
