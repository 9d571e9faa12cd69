/*
 * Lays out raw sectors in one zero-filled string and writes headers, a volume descriptor and
 * directory records into it at fixed offsets. The constructor gives each sector its sync and
 * header, later calls fill in user data or change a sector's kind. Check codes are not computed
 * until seal, so it has to come after the last edit. memory_image then serves such bytes through
 * the image_reader interface.
 */
#include "support/disc_builder.h"

#include <cstring>

namespace {

std::uint8_t bcd(unsigned v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); }

}  // namespace

disc_builder::disc_builder(std::uint32_t sectors, bool mode1)
    : bytes_(sectors * RAW_SECTOR_LEN, '\0'), mode1_(mode1) {
    for (std::uint32_t lba = 0; lba < sectors; ++lba) {
        auto* raw = reinterpret_cast<std::uint8_t*>(&bytes_[lba * RAW_SECTOR_LEN]);
        std::memset(raw + 1, 0xFF, 10);
        // Sector addresses start 150 frames (2 seconds) before LBA 0, at 75 frames a second: LBA
        // 16 is frame 166, stored in BCD as 00 02 16.
        const unsigned frame = lba + 150;
        raw[12] = bcd(frame / 4500);
        raw[13] = bcd(frame / 75 % 60);
        raw[14] = bcd(frame % 75);
        raw[MODE_AT] = mode1 ? 1 : 2;
        // The subheader is stored twice, four bytes apart, so both submode bytes have to change
        // together.
        if (!mode1) raw[SUBMODE_AT] = raw[SUBMODE_AT + 4] = 0x08;
    }
}

std::uint8_t* disc_builder::data(std::uint32_t lba) {
    return reinterpret_cast<std::uint8_t*>(&bytes_[lba * RAW_SECTOR_LEN]) +
           (mode1_ ? MODE1_DATA_AT : FORM1_DATA_AT);
}

void disc_builder::make_form2(std::uint32_t lba) {
    bytes_[lba * RAW_SECTOR_LEN + SUBMODE_AT] = bytes_[lba * RAW_SECTOR_LEN + SUBMODE_AT + 4] = 0x28;
}

void disc_builder::make_audio(std::uint32_t lba) {
    std::memset(&bytes_[lba * RAW_SECTOR_LEN], 0x55, SYNC_LEN);
}

void disc_builder::descriptor(std::uint32_t root_lba, std::uint32_t root_size) {
    std::uint8_t* pvd = data(DESCRIPTOR_LBA);
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    pvd[129] = 0x08;  // logical block size 2048, both-endian 16-bit
    pvd[130] = 0x08;
    // The root's record lies inside the descriptor; its name is one zero byte, which makes it 33 +
    // 1 = 34 bytes long.
    std::size_t at = 156;
    record(DESCRIPTOR_LBA, at, std::string(1, '\0'), root_lba, root_size, true);
}

std::size_t disc_builder::record(std::uint32_t lba, std::size_t& at, const std::string& name,
                                 std::uint32_t extent, std::uint32_t size, bool directory) {
    std::uint8_t* r = data(lba) + at;
    // Keeps the record length even: the 7 bytes of A.BIN;1 give 40, a 4-byte name gives 38 with
    // its pad byte. The length has to fit in r[0], so a name can have at most 221 bytes.
    const std::size_t len = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0);
    r[0] = static_cast<std::uint8_t>(len);
    store_both_endian(r + 2, extent);
    store_both_endian(r + 10, size);
    r[25] = directory ? 0x02 : 0x00;
    r[32] = static_cast<std::uint8_t>(name.size());
    std::memcpy(r + 33, name.data(), name.size());
    const std::size_t written = at;
    at += len;
    return written;
}

void disc_builder::seal() {
    for (std::size_t lba = 0; lba * RAW_SECTOR_LEN < bytes_.size(); ++lba) {
        auto* raw = reinterpret_cast<std::uint8_t*>(&bytes_[lba * RAW_SECTOR_LEN]);
        const sector_layout layout = layout_of(raw);
        if (layout == sector_layout::mode1 || layout == sector_layout::mode2_form1)
            rebuild_check_codes(raw, layout);
    }
}

// The disc comes back unsealed; a caller that needs valid check codes calls seal after its own
// edits.
disc_builder sample_disc() {
    disc_builder d(24);
    d.descriptor(18, 2048);
    std::size_t at = 0;
    d.record(18, at, std::string(1, '\0'), 18, 2048, true);
    d.record(18, at, std::string(1, '\1'), 18, 2048, true);
    // 3000 bytes need two sectors of 2048, LBA 20 and 21, so the next file starts at 22.
    d.record(18, at, "A.BIN;1", 20, 3000, false);
    d.record(18, at, "README.;1", 22, 10, false);
    d.record(18, at, "DIR", 19, 2048, true);
    at = 0;
    d.record(19, at, std::string(1, '\0'), 19, 2048, true);
    d.record(19, at, std::string(1, '\1'), 18, 2048, true);
    d.record(19, at, "B.TXT;1", 23, 5, false);
    return d;
}

bool memory_image::read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    // The bound is the real bytes, not size(), so a read in the part that size_override only
    // pretends fails. Subtracting avoids an overflow of offset + n.
    if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
    std::memcpy(out, bytes_.data() + offset, n);
    return true;
}
