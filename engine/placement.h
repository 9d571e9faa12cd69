// Where each new file goes in the image: in the place of the file it
// replaces, in the free sectors after it, or, moved, in the lowest free run
// that holds it; Form 2 files as whole sectors; the directory records'
// extents and sizes, the tails and end marks, the padding files given up
// as room and the volume's size, as edits of the sectors they fall in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "disc/free_map.h"
#include "disc/iso9660.h"
#include "engine/disc_image.h"
#include "engine/refusal.h"
#include "patch/image_records.h"

// A file of the image to replace: named by its ISO 9660 path, or by the
// index of its entry in the listing (entry >= 0), for names that are no
// text the caller can hand back.
struct replacement {
    const char* iso_path;
    const char* new_file;
    long entry = -1;
};

// How files that need more sectors than they own may grow: into the free
// sectors right after them always; with move, into the lowest free run that
// holds them. room names padding files whose sectors count as free; the old
// place of a moved file is looked for in the boot executable and in the
// scan files, and with relink its table entries are rewritten.
struct growth_options {
    bool move = false;
    bool relink = false;
    std::vector<const char*> room;
    std::vector<const char*> scan;
};

// What the growth options can't be together: --relink without --move
// (relink_needs_move); completed when they go together.
ending growth_conflict(const growth_options& options);

// Opens a new file to measure it; the caller closes it.
refusal open_new_file(const char* name, std::FILE*& file, std::uint32_t& size);

class placement_plan {
public:
    explicit placement_plan(disc_image& disc) : disc_(disc) {}
    ~placement_plan() { close_new_files(); }
    placement_plan(const placement_plan&) = delete;
    placement_plan& operator=(const placement_plan&) = delete;

    void set_growth(const growth_options& options) { growth_ = options; }
    const growth_options& growth() const { return growth_; }

    // The tables of one run, for count placements, allocated before any is
    // placed: the record loop never grows them.
    void size_tables(std::size_t count);

    // The padding files named as room: their sectors count as free.
    refusal declare_room();

    // The new file of r in the place of the file it names, as placement i.
    refusal place_replacement(const replacement& r, std::size_t i);

    // Placement i as the new file at this CD offset: as if its file were
    // named with -r when an extent starts there, else anywhere in the image.
    refusal place_at_offset(std::uint32_t cd);
    // The one new file placed at an offset, measured.
    refusal open_offset_source(const char* source);

    // The placements so far; the next one's index, counted as used.
    std::size_t used() const { return used_; }
    void set_used(std::size_t n) { used_ = n; }
    std::size_t take_next() { return used_++; }

    // For each tree entry, the placement naming it, -1 for none, or -2 for
    // a folder's file compared and found the same.
    long& named_by(std::size_t entry) { return named_by_[entry]; }

    // The files that must move, largest first, each in the lowest free run
    // that holds it, the track's last sectors last: so the order they were
    // named in changes nothing. One refusal names every file that doesn't fit.
    refusal place_moves();

    // The edits that follow from all placements together: the padding files
    // whose sectors a placement took, and the volume's size.
    void add_padding_edits();
    void add_volume_size_edits();

    // Sorts the placements by first sector; none may start before the
    // farthest end of those before it, their own old sectors counted.
    refusal check_overlaps();

    // A padding file declared as room, as the patch leaves it.
    struct room_change {
        long entry;
        std::uint32_t old_lba;
        std::uint32_t old_size;
        std::uint32_t lba;
        std::uint32_t size;
    };
    const std::vector<room_change>& room_changes() const { return room_changes_; }

    // True when the patch writes into the track's last free_map::TAIL_SECTORS
    // sectors, which an emulator opening a bare image leaves unpatched.
    bool reaches_tail() const;

    // The LBA to look for in the game's tables for placement i: a moved
    // file's old LBA, or the LBA of a file that kept it but changed its
    // number of sectors; NO_SECTOR for others and for a file that owned no
    // sector, which had no place of its own.
    std::uint32_t looked_for(std::size_t i) const;
    // The size every directory record of placement i's file holds after the patch.
    std::uint32_t recorded_size(std::size_t i) const;
    // The sectors placement i's file takes after the patch.
    std::uint32_t new_sectors(std::size_t i) const;

    // The runs of sectors that nothing owns but that hold data, counted
    // from the image's first sector.
    const std::vector<sector_run>& unlisted();

    // Bytes put at offset of a file whose data starts at sector base, cut
    // where they cross from one sector's user data into the next.
    void add_file_edit(std::uint32_t base, std::uint32_t offset, const std::uint8_t* bytes, std::size_t len,
                       std::size_t placement);

    // The sectors each file may take in place: its own and the free run
    // after them.
    std::uint32_t room_of(const iso_entry& e);

    placement& placed(std::size_t i) { return placements_[i]; }
    const placement& placed(std::size_t i) const { return placements_[i]; }
    // True when a field edit writes user data bytes [from, to) of the
    // image's sector.
    bool edits_user_bytes(std::uint32_t sector, std::size_t from, std::size_t to) const;
    long entry_of(std::size_t i) const { return entry_of_[i]; }             // the tree entry replaced, or -1
    const char* shown_name(std::size_t i) const { return shown_name_[i]; }  // the ISO path or new file
    std::uint32_t moved_from(std::size_t i) const { return moved_from_[i]; }  // old LBA, or NO_SECTOR
    std::uint32_t record_sectors(std::size_t i) const { return record_sectors_[i]; }

    // Everything the patch puts into the image, for the record loop.
    image_edits edits();

    void close_new_files();

private:
    refusal check_sectors(const placement& p);
    refusal replace_entry(std::size_t i, std::size_t index);
    refusal replace_by_sectors(std::size_t i, const iso_entry& e);
    bool meets_form2_sector(const iso_entry& e, std::uint32_t new_size);
    refusal place_whole_sectors(std::size_t i, const iso_entry& e);
    refusal check_new_sectors(std::size_t i);
    refusal check_mode2_sectors(const placement& p);
    refusal not_found(const char* path) const;
    long entry_starting_at(std::uint32_t cd) const;
    void take_sector_kind(placement& p, std::uint32_t first, std::uint32_t own);
    void mark_end(placement& p, std::uint32_t old_first, std::uint32_t old_sectors);
    std::uint32_t add_record_edits(std::size_t i, const iso_entry& e, std::uint32_t lba, std::uint32_t size);
    refusal finish_entry(std::size_t i, const iso_entry& e);
    std::uint8_t data_end_marks();
    void build_free_map();
    std::uint32_t data_run(std::uint32_t sector, std::uint32_t most);
    std::uint32_t tail_start() const;
    bool fit_below(std::uint32_t limit, std::uint32_t need, sector_run& run);
    bool lowest_fit(std::uint32_t need, sector_run& run);
    std::uint32_t largest_free_run();
    refusal place_larger(std::size_t i, std::uint32_t first, std::uint32_t own, std::uint32_t need,
                         const iso_entry& e);
    refusal move_file(std::size_t i);
    refusal refuse_unplaced(const std::vector<std::size_t>& unplaced);

    disc_image& disc_;
    growth_options growth_;
    // One row per placement, sized once per run before any is placed.
    std::vector<placement> placements_;
    std::vector<long> entry_of_;
    std::vector<const char*> shown_name_;
    std::size_t used_ = 0;
    std::vector<long> named_by_;
    std::vector<std::uint32_t> same_lba_;    // the files of every tree, by LBA
    std::vector<std::uint32_t> order_;       // the placements by first sector
    std::vector<byte_edit> fields_;          // sorted by sector
    std::vector<std::uint32_t> moved_from_;  // the old LBA of a moved file, or NO_SECTOR
    free_map free_;
    bool free_built_ = false;
    struct padding {
        long entry;
        std::uint32_t start;  // what is left of it
        std::uint32_t first;  // where it was
        std::uint32_t end;
        std::size_t taker;  // the placement that took its first sectors
    };
    std::vector<padding> paddings_;
    std::vector<room_change> room_changes_;
    std::vector<std::uint32_t> record_sectors_;
    std::vector<std::uint32_t> must_move_;  // the sectors a file that must move needs, or 0
    std::string unplaced_;                  // the files a refusal for want of room lists
    int data_end_marks_ = -1;               // the end marks data files carry on this disc, once known
};
