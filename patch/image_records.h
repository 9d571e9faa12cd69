// Records for files put into a copy of the original image: every sector they
// touch is rebuilt from the image (new user data, directory records' new
// sizes, end marks, EDC and ECC recomputed) and only the bytes that differ
// become records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "disc/iso9660.h"
#include "patch/outcome.h"
#include "patch/ppf_layout.h"
#include "platform/files.h"

// One file put into the image: its bytes from CD offset cd_start (counted
// from the image's first sector). A file that replaces one with Form 2
// sectors holds whole Mode 2 sectors instead (sector_len 2336 or 2352),
// one for each sector from cd_start on. The record loop opens its file when
// it reaches its first sector and closes it past its last.
struct placement {
    const char* name;
    raw_input source;
    std::uint64_t cd_start;
    std::uint32_t size;
    std::uint32_t old_size;
    std::uint16_t sector_len;         // 0: the bytes go into user data; else the length of each whole sector
    std::uint32_t sectors_rewritten;  // counted by write_image_records
    // From this sector on, the file's sectors were free sectors: they become
    // data sectors of the file's own kind (Mode 1, or Form 1 with its
    // subheader). NO_SECTOR: none.
    std::uint32_t new_from;
    std::uint32_t old_last;  // the old last sector, whose end marks go: NO_SECTOR to keep them
    std::uint8_t subheader[4];
    std::uint8_t end_marks;  // submode end marks for its last sector, or 0
    bool mode1;
    bool replaces_entry;  // its last sector's tail is zeroed
    bool wrote_here;      // its working mark for one sector
    bool read_short;      // set when its file delivered fewer bytes than its size
};

constexpr std::uint32_t NO_SECTOR = ~std::uint32_t{0};

// Bytes set in the user data of a sector: a directory record's extent or
// data length, a volume descriptor's size, a reference in a file. It counts
// as a rewrite of the placement it belongs to.
struct byte_edit {
    static constexpr std::size_t MAX_LEN = 8;
    std::uint32_t sector;
    std::uint16_t at;
    std::uint8_t len;
    std::uint8_t bytes[MAX_LEN];
    std::uint32_t placement;
};

// A both-endian 32-bit field (ISO 9660's sizes and extents) as an edit.
byte_edit both_endian_edit(std::uint32_t sector, std::size_t at, std::uint32_t value, std::size_t placement);

// Everything one patch puts into the image. The placements' sectors don't
// overlap; order lists them by first sector, edits are sorted by sector.
// Each placement's file is closed again when the records are written.
struct image_edits {
    placement* placements;
    std::size_t count;
    const std::uint32_t* order;
    const byte_edit* fields;
    std::size_t field_count;
};

// The sectors the file's bytes fall in: [first, end). A file that replaces
// one of the tree and is emptied still ends in its first sector; a file of
// whole sectors covers one sector for each of them.
std::uint32_t first_sector(const placement& p);
std::uint32_t end_sector(const placement& p);

// Bytes read ahead of the sectors being rebuilt, which come in ascending
// order: one system call for many sectors instead of one each. One run
// owns its windows.
class read_ahead {
public:
    static constexpr std::size_t LEN = std::size_t{64} * 1024;
    // The buffer holds nothing until the first read fills it.
    // cppcheck-suppress uninitMemberVar
    read_ahead() {}  // NOLINT(cppcoreguidelines-pro-type-member-init,hicpp-member-init)
    // Copies the n bytes at offset of a file of size bytes, known by key and
    // read with fill(offset, buffer, len); false when they can't be read.
    template <typename Fill>
    bool read(const void* key, std::uint64_t size, std::uint64_t offset, std::uint8_t* out, std::size_t n,
              Fill fill);
    // Holds nothing again: for a file whose key may be another file's next.
    void forget() {
        key_ = nullptr;
        len_ = 0;
    }

private:
    const void* key_ = nullptr;
    std::uint64_t start_ = 0;
    std::size_t len_ = 0;
    // cppcheck-suppress uninitMemberVarPrivate ; filled before it is read
    std::uint8_t buffer_[LEN];
};

template <typename Fill>
bool read_ahead::read(const void* key, std::uint64_t size, std::uint64_t offset, std::uint8_t* out,
                      std::size_t n, Fill fill) {
    if (key != key_ || offset < start_ || offset + n > start_ + len_) {
        if (offset > size || n > size - offset) return false;
        const std::uint64_t left = size - offset;
        const std::size_t len = left < LEN ? static_cast<std::size_t>(left) : LEN;
        if (n > len || !fill(offset, buffer_, len)) return false;
        key_ = key;
        start_ = offset;
        len_ = len;
    }
    std::memcpy(out, buffer_ + (offset - start_), n);
    return true;
}

struct read_windows {
    read_ahead image;
    read_ahead source;
};

// The length of the whole Mode 2 sectors a new file of p.size bytes holds:
// MODE2_BODY_LEN (bytes 16..2351 of each: subheader, data, codes) or
// RAW_SECTOR_LEN; 0 for any other size, and for none at all. Every 343392
// bytes are both 147 sectors of 2336 and 146 of 2352: such a file is raw
// when it starts with the sync bytes, which no 2336-byte sector can (its
// subheader copies would differ).
std::uint16_t whole_sector_len(placement& p, read_ahead& source);

// What keeps one of a placement's whole sectors out of the image.
enum class sector_fault { none, unreadable, no_sync, subheader_copies_differ };

// The first of the placement's whole sectors that can't go into the image:
// a raw one without the sync bytes, or one whose subheader copies differ.
// index counts the new file's sectors from 0. Both open the placement's
// file when they read it; its owner closes it.
sector_fault find_sector_fault(placement& p, read_ahead& source, std::uint32_t& index);

// The head of sector lba (sync, header and subheader: FORM1_DATA_AT bytes),
// read through the image's window; false when it can't be read.
bool read_sector_head(image_reader& image, read_ahead& image_ahead, std::uint32_t lba, std::uint8_t* head);
// The whole raw sector lba, read through the image's window.
bool read_sector_ahead(image_reader& image, read_ahead& image_ahead, std::uint32_t lba, std::uint8_t* raw);

// The records that rewrite each differing byte, in ascending order, at most
// 255 bytes each and never across a sector's end. Runs parted by fewer
// unchanged bytes than a record's head costs are joined. When nothing
// differs, one record rewrites the first byte of the first file's data with
// the value it has: some appliers refuse or loop on a patch without records.
// Records take the form's offset width, and with undo data the old bytes.
outcome write_image_records(image_reader& image, image_edits& edits, read_windows& windows,
                            std::uint32_t& records, const record_form& form = PPF2_RECORDS);

// The records for one sector: the bytes of now that differ from before.
// Returns their count.
std::uint32_t write_sector_changes(std::uint32_t lba, const std::uint8_t* before, const std::uint8_t* now,
                                   const record_form& form = PPF2_RECORDS);
