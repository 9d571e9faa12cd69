/*
 * Finds the boot catalog by scanning the volume descriptors, then steps through it in 32-byte
 * entries and collects the extent of each image they name. catalog_walk loads the catalog's
 * sectors as entries are asked for and counts them, since no length for the whole catalog is read
 * from the disc. Extent 0 belongs to the catalog itself: it goes in first with one sector and gets
 * its real count once the walk is over. What was collected before a failed read is kept.
 */
#include "disc/el_torito.h"

#include <cstring>

#include "disc/little_endian.h"

namespace {

constexpr char BOOT_SYSTEM_ID[] = "EL TORITO SPECIFICATION";
constexpr std::size_t BOOT_SYSTEM_ID_AT = 7;
constexpr std::size_t CATALOG_LBA_AT = 71;  // little-endian
constexpr std::uint8_t TYPE_BOOT_RECORD = 0;
constexpr std::uint8_t TYPE_TERMINATOR = 255;
constexpr std::uint32_t MAX_DESCRIPTORS = 33;

constexpr std::size_t ENTRY_LEN = 32;
constexpr std::uint8_t VALIDATION_HEADER = 0x01;
constexpr std::size_t KEY_AT = 30;  // 0x55 0xAA
constexpr std::uint8_t SECTION_HEADER = 0x90;
constexpr std::uint8_t LAST_SECTION_HEADER = 0x91;
constexpr std::uint8_t BOOTABLE = 0x88;
constexpr std::uint8_t NOT_BOOTABLE = 0x00;
constexpr std::uint8_t EXTENSION = 0x44;
constexpr std::size_t SECTION_COUNT_AT = 2;  // little-endian 16-bit
constexpr std::size_t MEDIA_AT = 1;
constexpr std::size_t LOAD_COUNT_AT = 6;  // 512-byte units, little-endian 16-bit
constexpr std::size_t IMAGE_LBA_AT = 8;   // little-endian
constexpr std::uint32_t VIRTUAL_SECTOR = 512;
constexpr std::uint32_t MAX_CATALOG_SECTORS = 16;

// The sectors an emulated floppy takes by its media type, else those the
// entry loads; at least one.
std::uint32_t image_sectors(const std::uint8_t* entry) {
    // With 2048 bytes of user data a sector, a load count of 5 is 2560 bytes and takes 2 sectors;
    // a 1.44 MB floppy takes 2880 * 512 / 2048 = 720. Even the largest load count, 65535, fits 32
    // bits once multiplied.
    std::uint32_t units = load_le16(entry + LOAD_COUNT_AT);
    switch (entry[MEDIA_AT] & 0x0FU) {
    case 1: units = 2400; break;  // 1.2 MB
    case 2: units = 2880; break;  // 1.44 MB
    case 3: units = 5760; break;  // 2.88 MB
    default: break;
    }
    const std::uint32_t bytes = units * VIRTUAL_SECTOR;
    const std::uint32_t whole = bytes / std::uint32_t{USER_DATA_LEN};
    const std::uint32_t sectors = bytes % std::uint32_t{USER_DATA_LEN} == 0 ? whole : whole + 1;
    return sectors == 0 ? 1 : sectors;
}

// An extent that finds the array full, or that names LBA 0, is dropped without a sign, so count
// stays within MAX.
void add(boot_extents& out, std::uint32_t lba, std::uint32_t sectors) {
    if (out.count < boot_extents::MAX && lba != 0) out.extent[out.count++] = {lba, sectors};
}

// The catalog's LBA that the boot record names; 0 when there is none.
std::uint32_t catalog_lba(image_reader& image, std::uint32_t first_lba) {
    std::uint8_t raw[RAW_SECTOR_LEN];
    for (std::uint32_t i = 0; i < MAX_DESCRIPTORS; ++i) {
        const std::uint8_t* vd = read_user_data(image, first_lba, first_lba + DESCRIPTOR_LBA + i, raw);
        // A sector that can't be read or lacks the descriptor mark ends the search just as the
        // terminator does; a boot record of another system is passed over.
        if (vd == nullptr || !is_volume_descriptor(vd) || vd[0] == TYPE_TERMINATOR) return 0;
        if (vd[0] == TYPE_BOOT_RECORD &&
            std::memcmp(vd + BOOT_SYSTEM_ID_AT, BOOT_SYSTEM_ID, sizeof BOOT_SYSTEM_ID - 1) == 0) {
            return load_le32(vd + CATALOG_LBA_AT);
        }
    }
    return 0;
}

// Reads the catalog's entries from its sectors on; false at its end.
class catalog_walk {
public:
    catalog_walk(image_reader& image, std::uint32_t first_lba, std::uint32_t lba)
        : image_(image), first_lba_(first_lba), lba_(lba) {}

    const std::uint8_t* next() {
        if (at_ == USER_DATA_LEN) {
            // Bounds the walk on a catalog without an end: 16 sectors of 64 entries, 1024 in all.
            if (sectors_ == MAX_CATALOG_SECTORS) return nullptr;
            data_ = read_user_data(image_, first_lba_, lba_ + sectors_, raw_);
            if (data_ == nullptr) return nullptr;
            ++sectors_;
            at_ = 0;
        }
        const std::uint8_t* entry = data_ + at_;
        at_ += ENTRY_LEN;
        return entry;
    }
    std::uint32_t sectors() const { return sectors_; }

private:
    image_reader& image_;
    std::uint32_t first_lba_;
    std::uint32_t lba_;
    std::uint8_t raw_[RAW_SECTOR_LEN] = {};
    const std::uint8_t* data_ = nullptr;
    // Starts as if a sector were used up, so that the first next() loads one.
    std::size_t at_ = USER_DATA_LEN;
    std::uint32_t sectors_ = 0;
};

// An entry marked not bootable still names an image that takes sectors, so both kinds count.
bool is_boot_entry(const std::uint8_t* entry) { return entry[0] == BOOTABLE || entry[0] == NOT_BOOTABLE; }

}  // namespace

void read_boot_extents(image_reader& image, std::uint32_t first_lba, boot_extents& out) {
    out.count = 0;
    const std::uint32_t lba = catalog_lba(image, first_lba);
    if (lba == 0) return;
    catalog_walk walk(image, first_lba, lba);
    const std::uint8_t* validation = walk.next();
    if (validation == nullptr) return;
    // Added before the validation entry is checked: a catalog that fails the check is still
    // listed, with the one sector read.
    add(out, lba, 1);
    if (validation[0] != VALIDATION_HEADER || validation[KEY_AT] != 0x55 || validation[KEY_AT + 1] != 0xAA)
        return;
    const std::uint8_t* initial = walk.next();
    if (initial == nullptr) return;
    if (is_boot_entry(initial) && load_le32(initial + IMAGE_LBA_AT) != 0)
        add(out, load_le32(initial + IMAGE_LBA_AT), image_sectors(initial));
    for (const std::uint8_t* header = walk.next(); header != nullptr; header = walk.next()) {
        if (header[0] != SECTION_HEADER && header[0] != LAST_SECTION_HEADER) break;
        // Only boot entries lower n: with a count of 2, the entries 0x88, 0x44, 0x88 are all read
        // and both images added.
        for (std::uint32_t n = load_le16(header + SECTION_COUNT_AT); n > 0;) {
            const std::uint8_t* entry = walk.next();
            if (entry == nullptr) break;
            if (entry[0] == EXTENSION) continue;  // more selection criteria of the entry before
            if (!is_boot_entry(entry)) break;
            add(out, load_le32(entry + IMAGE_LBA_AT), image_sectors(entry));
            --n;
        }
        if (header[0] == LAST_SECTION_HEADER) break;
    }
    out.extent[0].sectors = walk.sectors();
}
