// The ISO 9660 file tree of a raw image: the primary volume descriptor, the
// directories walked from the root, and every file in them. The image's
// bytes are untrusted: loops, short or oversized records and extents past the
// image's end are skipped, never followed. Pure logic over an image reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disc/sector.h"

constexpr std::uint32_t DESCRIPTOR_LBA = 16;
constexpr std::size_t CHECK_BLOCK_AT = 0x9320;         // raw offset of PPF's check block
constexpr std::size_t ISO2048_DESCRIPTOR_AT = 0x8000;  // in an image of 2048-byte sectors

// Bytes of the image by raw offset.
class image_reader {
public:
    // False when the n bytes at offset can't all be read.
    virtual bool read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) = 0;
    virtual std::uint64_t size() const = 0;
    std::uint32_t sector_count() const { return static_cast<std::uint32_t>(size() / RAW_SECTOR_LEN); }
    bool read_sector(std::uint32_t lba, std::uint8_t* raw) {
        return lba < sector_count() && read_at(std::uint64_t{lba} * RAW_SECTOR_LEN, raw, RAW_SECTOR_LEN);
    }

protected:
    ~image_reader() = default;
};

enum class volume_check {
    ok,
    iso_2048,       // a 2048-byte ISO, not a raw image
    not_whole,      // not a whole number of raw sectors
    too_large,      // 4 GiB or more: PPF 2.0 offsets are 32-bit
    no_sync,        // sector 16 is no data sector
    no_descriptor,  // sector 16 holds no primary volume descriptor
};

volume_check check_volume(image_reader& image);

// A file or directory of the tree. A directory record's sizes live in the
// user data of sector record_lba at record_at.
struct iso_entry {
    std::uint32_t lba;
    std::uint32_t size;
    std::uint32_t record_lba;
    std::uint16_t record_at;
    bool directory;
    std::uint32_t path_at;  // in the tree's path text
};

constexpr std::size_t DIRECTORY_RECORD_SIZE_AT = 10;  // both-endian data length

// Sectors a file's extent owns: ceil(size / 2048).
inline std::uint32_t sectors_for(std::uint32_t size) {
    return static_cast<std::uint32_t>((std::uint64_t{size} + USER_DATA_LEN - 1) / USER_DATA_LEN);
}

// The whole tree, read once into fixed tables.
class iso_tree {
public:
    static constexpr std::size_t MAX_ENTRIES = 65536;
    static constexpr std::size_t MAX_DIRECTORIES = 8192;
    static constexpr std::size_t PATH_TEXT = std::size_t{4} << 20;
    static constexpr std::size_t MAX_PATH_LEN = 1024;

    // Walks the tree from the root named by the volume descriptor. False
    // when there is no readable root or the tree is larger than the tables.
    bool read(image_reader& image);

    std::size_t count() const { return count_; }
    const iso_entry& entry(std::size_t i) const { return entries_[i]; }
    const char* path(const iso_entry& e) const { return text_ + e.path_at; }

    // The entry a path names, matched as disc tools match: without regard to
    // case, with or without the ";1" version, with or without the leading
    // "/" and the "." of a name without extension. -1 when none.
    long find(const char* wanted) const;

private:
    bool add(const iso_entry& e, std::uint32_t parent_path, const std::uint8_t* name, std::size_t name_len);
    bool walk_directory(image_reader& image, std::size_t dir);
    bool seen_directory(std::uint32_t lba) const;

    iso_entry entries_[MAX_ENTRIES]{};
    std::size_t count_ = 0;
    std::uint32_t directories_[MAX_DIRECTORIES]{};
    std::size_t directory_count_ = 0;
    char text_[PATH_TEXT]{};
    std::size_t text_used_ = 0;
};

// Both-endian 32-bit fields of ISO 9660: little-endian first.
std::uint32_t both_endian_value(const std::uint8_t* field);
void store_both_endian(std::uint8_t* field, std::uint32_t value);
