// What a patch would do to an image, without writing anything: its header
// against the image, the ISO 9660 files and directory records its records
// change, whether every changed sector's EDC and ECC hold afterwards, and
// the patterns that break known appliers. Reads the patch, the image's
// tree, and only the image sectors that the records touch. One
// patch_check holds one run; it prints nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/check_records.h"
#include "engine/disc_image.h"
#include "engine/patch_tools.h"
#include "patch/ppf_reader.h"

struct changed_file {
    std::uint32_t entry;
    std::uint32_t sectors;
};

// A directory record whose bytes change: of entry, named by named_entry
// (the primary tree's entry of the same extent).
struct changed_record {
    std::uint32_t entry;
    std::uint32_t named_entry;
    std::uint32_t old_lba;
    std::uint32_t new_lba;
    std::uint32_t old_size;
    std::uint32_t new_size;
    bool other_bytes;  // bytes other than the extent and size fields change
};

struct lba_run {
    std::uint32_t first_lba;
    std::uint32_t count;
};

struct invalid_sector {
    std::uint32_t lba;
    sector_layout before;
    sector_layout after;
    bool edc_valid;
    bool ecc_valid;
    bool was_valid;  // its codes held before the patch
};

// A changed sector whose codes hold for its new layout, which differs.
struct form_change {
    std::uint32_t lba;
    sector_layout before;
    sector_layout after;
};

struct check_report {
    static constexpr std::size_t LISTED = 64;  // items of each list shown; the rest are counted
    static constexpr std::size_t DIZ_SHOWN = 4096;

    ppf_facts facts;
    header_match match;
    std::uint8_t diz[DIZ_SHOWN]{};
    std::size_t diz_shown = 0;
    bool cut_short = false;
    std::uint64_t cut_at = 0;
    hazard_seen damaged;  // records whose end passes the largest file offset
    std::uint64_t records = 0;
    std::uint64_t bytes = 0;
    std::uint64_t touched_sectors = 0;
    std::uint64_t changed_sectors = 0;
    std::vector<changed_file> files;
    std::vector<changed_file> directories;
    std::uint64_t volume_sectors = 0;  // the volume's descriptors and path tables
    bool space_size_changed = false;   // the primary descriptor's volume space size
    std::uint32_t old_space_size = 0;
    std::uint32_t new_space_size = 0;
    std::vector<changed_record> dir_records;
    std::uint64_t dir_record_count = 0;
    std::vector<lba_run> outside;
    std::uint64_t outside_sectors = 0;
    std::vector<invalid_sector> invalid;
    std::uint64_t invalid_count = 0;
    std::vector<form_change> form_changes;
    std::uint64_t form_change_count = 0;
    hazard_seen hazards[HAZARD_COUNT];

    const hazard_seen& seen(hazard h) const { return hazards[static_cast<std::size_t>(h)]; }
};

class patch_check {
public:
    // Sectors one pass over the records rebuilds.
    static constexpr std::size_t BATCH = 128;

    patch_check();
    ~patch_check();
    patch_check(const patch_check&) = delete;
    patch_check& operator=(const patch_check&) = delete;

    tool_stop open(const char* patch, const char* image);
    // checked when the patch is sound with no warning, check_warned when
    // it is sound with warnings for appliers, check_found for a fault.
    tool_stop run();

    const check_report& report() const { return report_; }
    // The path of a tree entry: "/" for a root.
    const char* path_of(std::uint32_t entry) const;
    bool is_primary(std::uint32_t entry) const;
    std::uint64_t image_size() const;
    // The .bin of the data track when the image was named by its cue
    // sheet; nullptr for a raw image.
    const char* sheet_image() const;

private:
    struct extent {
        std::uint32_t start;  // the image's sector index
        std::uint32_t end;
        std::uint32_t entry;
        bool directory;
    };
    struct batch;

    void read_header();
    void first_pass();
    void build_extents();
    tool_stop check_batches();
    bool overlay_records(batch& b, std::uint64_t& resume);
    void compare(std::uint32_t sector, const std::uint8_t* before, const std::uint8_t* after);
    void diff_check_block(std::uint32_t sector, const std::uint8_t* before, const std::uint8_t* after);
    void diff_space_size(std::uint32_t sector, const std::uint8_t* before, const std::uint8_t* after);
    void sort_extents();
    void classify(std::uint32_t sector);
    bool in_volume_sectors(std::uint32_t sector) const;
    void diff_records(std::uint32_t sector, const std::uint8_t* before, const std::uint8_t* after);
    void add_new_extent(const iso_entry& e, std::uint32_t entry, const std::uint8_t* record);
    void add_outside(std::uint32_t lba);
    void add_invalid(std::uint32_t sector, const std::uint8_t* before, const std::uint8_t* after);

    const char* patch_name_ = "";
    const char* image_name_ = "";
    read_file patch_;
    std::unique_ptr<disc_image> plan_;
    check_report report_;
    std::vector<std::uint8_t> touched_;  // a bit for each sector of the image; then the changed ones
    bool in_order_ = true;
    bool block_changed_ = false;            // bytes of the patch's own check block
    std::vector<extent> extents_;           // sorted by start
    std::vector<std::uint32_t> max_end_;    // the largest end of extents_[0..i]
    std::vector<std::uint32_t> by_record_;  // entries sorted by the sector of their record
    std::vector<std::int32_t> file_index_;  // entry -> its place in report_.files, or -1
    std::vector<std::int32_t> dir_index_;
    std::vector<std::uint32_t> counted_for_;  // entry -> the sector it was last counted in
};
