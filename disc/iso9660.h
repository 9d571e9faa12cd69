// The ISO 9660 file tree of a raw image: the primary volume descriptor, the
// directories walked from the root, and every file in them. The image's
// bytes are untrusted: loops, short or oversized records and extents past the
// image's end are skipped, never followed. Pure logic over an image reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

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

// The user data of the Mode 1 or Form 1 sector at ISO 9660 LBA lba, read
// into raw from an image whose sector 0 is LBA first_lba; nullptr for any
// other sector, or one the image lacks.
inline const std::uint8_t* read_user_data(image_reader& image, std::uint32_t first_lba, std::uint32_t lba,
                                          std::uint8_t* raw) {
    if (lba < first_lba || !image.read_sector(lba - first_lba, raw)) return nullptr;
    const sector_layout layout = layout_of(raw);
    return carries_user_data(layout) ? raw + user_data_at(layout) : nullptr;
}

enum class volume_check {
    ok,
    iso_2048,        // a 2048-byte ISO, not a raw image
    not_whole,       // not a whole number of raw sectors
    too_large,       // 4 GiB or more: PPF 2.0 offsets are 32-bit
    no_sync,         // sector 16 is no data sector
    no_descriptor,   // sector 16 holds no primary volume descriptor
    low_first_lba,   // sector 16's header names an LBA below 16
    bad_block_size,  // a logical block size other than 2048
    lba_differs,     // sector 16's header names another LBA than a cue sheet puts it at
};

// What the volume check found out: the LBA of the image's first sector
// (a data track cut from a larger disc starts past 0), and the sizes that
// the refusals name.
struct volume_facts {
    std::uint32_t first_lba = 0;
    std::uint32_t named_lba = 0;   // what sector 16's header names
    std::uint32_t block_size = 0;  // the descriptor's logical block size
};

// sheet_first_lba is where a cue sheet puts the image's first sector; any
// LBA will do when it is ANY_FIRST_LBA.
constexpr std::uint32_t ANY_FIRST_LBA = 0xFFFFFFFF;
volume_check check_volume(image_reader& image, volume_facts& facts,
                          std::uint32_t sheet_first_lba = ANY_FIRST_LBA);

// A directory record of any tree. Its sizes live in the user data of
// sector record_lba (an ISO 9660 LBA, as every LBA here) at record_at.
struct iso_entry {
    std::uint32_t lba;  // the extent, as recorded
    std::uint32_t size;
    std::uint32_t record_lba;
    std::uint16_t record_at;
    std::uint8_t attribute_sectors;  // an extended attribute record before the data
    bool directory;
    bool primary;           // of the primary tree: the only one paths name
    bool interleaved;       // file unit size or interleave gap set
    bool multi_extent;      // one extent of a file that has several
    bool associated;        // an associated file's record: never listed or matched
    bool xa_stream;         // its CD-XA area says Form 2 sectors or interleaved
    std::uint32_t path_at;  // in the tree's path text; "" outside the primary tree
    std::uint32_t parent;   // the entry of the directory listing it (a root: its own), always before it
};

// Sectors that belong to the volume itself: the system area, the volume
// descriptors up to the terminator, and the path tables.
struct iso_extent {
    std::uint32_t lba;
    std::uint32_t sectors;
};

// Where the file's data begins: after its extended attribute record. Data
// that would begin past the last LBA begins at it, past every image's end,
// instead of wrapping around to LBA 0.
inline std::uint32_t data_lba(const iso_entry& e) {
    return e.lba > UINT32_MAX - e.attribute_sectors ? UINT32_MAX : e.lba + e.attribute_sectors;
}

constexpr std::size_t DIRECTORY_RECORD_LEN_AT = 0;     // the record's length in bytes
constexpr std::size_t DIRECTORY_RECORD_EXTENT_AT = 2;  // both-endian LBA
constexpr std::size_t DIRECTORY_RECORD_SIZE_AT = 10;   // both-endian data length
constexpr std::size_t DIRECTORY_RECORD_SIZE_LEN = 8;
constexpr std::size_t VOLUME_SPACE_SIZE_AT = 80;  // both-endian, in a volume descriptor

// Sectors a file's extent owns: ceil(size / 2048).
inline std::uint32_t sectors_for(std::uint32_t size) {
    return static_cast<std::uint32_t>((std::uint64_t{size} + USER_DATA_LEN - 1) / USER_DATA_LEN);
}

// Every tree of the image, read once: the primary one, and those of
// supplementary and enhanced volume descriptors (Joliet). Associated-file
// records are left out. Each sector of the image is read at most once,
// whatever the records claim, and the tables grow with what the records
// hold, up to the limits below.
class iso_tree {
public:
    static constexpr std::size_t MAX_ENTRIES = std::size_t{1} << 24;    // 16,777,216
    static constexpr std::size_t MAX_PATH_TEXT = std::size_t{1} << 30;  // 1 GiB of paths in all
    static constexpr std::size_t MAX_PATH_LEN = 1024;                   // a path is shorter
    static constexpr std::size_t MAX_IMAGE_SECTORS = (std::uint64_t{1} << 32) / RAW_SECTOR_LEN + 1;

    // The bitmap of the sectors read and the buffer of a directory's
    // sectors are filled by read(), so the constructor leaves them as they are.
    // cppcheck-suppress uninitMemberVar ; read() fills what it uses
    iso_tree() {}  // NOLINT(cppcoreguidelines-pro-type-member-init,hicpp-member-init)

    // Walks the trees from the roots named by the volume descriptors; the
    // image's sector 0 is LBA first_lba. False when there is no readable
    // primary root or the trees pass one of the limits (then over_limit()).
    bool read(image_reader& image, std::uint32_t first_lba);

    // Whether the last read() stopped at a limit: more entries, path text or
    // a longer path than the tree holds.
    bool over_limit() const { return over_limit_; }

    std::size_t count() const { return entries_.size(); }
    // The volume's own sectors, and the descriptors that carry a volume
    // space size (primary and supplementary).
    std::size_t reserved_count() const { return reserved_count_; }
    const iso_extent& reserved(std::size_t i) const { return reserved_[i]; }
    std::size_t descriptor_count() const { return descriptor_count_; }
    std::uint32_t descriptor_lba(std::size_t i) const { return descriptor_lbas_[i]; }
    std::uint32_t volume_space_size() const { return volume_space_size_; }
    // The blocks of the SUSP continuation areas the directory records name
    // (Rock Ridge's long names live there), found as the walk reads each
    // directory sector; no record lists them as an extent.
    std::size_t continuation_count() const { return continuations_.size(); }
    const iso_extent& continuation(std::size_t i) const { return continuations_[i]; }
    const iso_entry& entry(std::size_t i) const { return entries_[i]; }
    const char* path(const iso_entry& e) const { return text_.data() + e.path_at; }

    // The primary-tree entry a path names, matched as disc tools match:
    // without regard to case, with or without the ";1" version, with or
    // without the leading "/" and the "." of a name without extension.
    // The first such entry, or -1 when none. A search of the paths in order,
    // so a folder of thousands of files finds them all in milliseconds.
    long find(const char* wanted) const;

    // The primary-tree file whose path is the fewest edits (a character
    // inserted, dropped or changed) from wanted, both taken without regard
    // to case and without their versions; -1 when the tree has no file.
    long closest(const char* wanted) const;

private:
    bool add(const iso_entry& e, std::uint32_t parent_path, const std::uint8_t* name, std::size_t name_len);
    bool walk_directory(image_reader& image, std::size_t dir);
    bool walk_tree(image_reader& image, const std::uint8_t* descriptor, bool primary);
    bool stop_at_limit();
    static void keep_continuation(const iso_extent& extent, void* tree);
    void reserve(std::uint32_t lba, std::uint32_t sectors);
    void add_descriptor(std::uint32_t lba, const std::uint8_t* descriptor);
    void sort_paths();
    void depth_first_primary(std::vector<std::uint32_t>& order) const;
    // The user data of LBA lba, read into raw; nullptr when it is no Mode 1
    // or Form 1 sector of the image, or was read before.
    const std::uint8_t* first_read(image_reader& image, std::uint32_t lba, std::uint8_t* raw);
    std::uint32_t next_unread(std::uint32_t sector, std::uint32_t end) const;
    std::uint32_t read_run(image_reader& image, std::uint32_t sector, std::uint32_t most);

    std::vector<iso_entry> entries_;
    std::vector<std::uint32_t> by_path_;  // the primary entries, by their paths as find compares them
    std::unordered_set<std::uint32_t> directories_;  // the extents of the directories met
    std::vector<char> text_;
    std::vector<iso_extent> continuations_;
    std::size_t susp_skip_ = 0;  // the SP entry's skip length, from the root's "." record
    bool over_limit_ = false;
    std::uint8_t sectors_read_[MAX_IMAGE_SECTORS / 8 + 1];  // a bit for each sector
    // A directory's sectors, read many a call.
    static constexpr std::uint32_t RUN_SECTORS = 27;  // just under 64 KiB
    std::uint8_t run_[RUN_SECTORS * RAW_SECTOR_LEN];
    std::uint32_t first_lba_ = 0;
    static constexpr std::size_t MAX_DESCRIPTORS = 33;  // the primary one and 32 more
    static constexpr std::size_t MAX_RESERVED = 1 + 4 * MAX_DESCRIPTORS;
    iso_extent reserved_[MAX_RESERVED];
    std::size_t reserved_count_ = 0;
    std::uint32_t descriptor_lbas_[MAX_DESCRIPTORS];
    std::size_t descriptor_count_ = 0;
    std::uint32_t volume_space_size_ = 0;
};

// True when a sector's user data is a volume descriptor of any type.
bool is_volume_descriptor(const std::uint8_t* data);

// Both-endian 32-bit fields of ISO 9660: little-endian first.
std::uint32_t both_endian_value(const std::uint8_t* field);
void store_both_endian(std::uint8_t* field, std::uint32_t value);
