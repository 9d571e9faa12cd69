// One run over the original image and the files put into it: the image
// opened and checked, each new file placed where it goes, the patch written,
// and the listing and summary as text. An image_plan holds everything of one
// run and nothing outlives it; it reads no keys and prints nothing, so the
// command line and the browser page run the same steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disc/free_map.h"
#include "disc/iso9660.h"
#include "engine/cue_image.h"
#include "engine/endings.h"
#include "engine/read_file.h"
#include "patch/diz_trailer.h"
#include "patch/hex_offset.h"
#include "patch/image_records.h"
#include "patch/outcome.h"
#include "patch/ppf_layout.h"

// The files of one patch named one by one: the -r options of a command
// line, the files ticked on the page. A folder (-R) has no such limit.
constexpr std::size_t MAX_REPLACEMENTS = 256;

// A file of the image to replace: named by its ISO 9660 path, or by the
// index of its entry in the listing (entry >= 0), for names that are no
// text the caller can hand back.
struct replacement {
    const char* iso_path;
    const char* new_file;
    long entry = -1;
};

// A reason to stop, with what its message names: text is the name its %s
// prints (the image, the ISO path, the new file or the patch).
struct refusal {
    ending how = ending::completed;
    const char* text = "";
    const char* other = "";
    unsigned first = 0;
    unsigned second = 0;
    unsigned third = 0;
    long item = -1;  // the replacement it is about, or -1
};

constexpr refusal GO_ON{};

// The refusal's message, as the run prints it, cut to fit len bytes; the
// length of the whole message, as snprintf counts it.
std::size_t format_refusal(const refusal& r, char* out, std::size_t len);

// Where reading the image has got to: called as the listing and the patch
// read through it, at most once a few MiB.
using progress_report = void (*)(std::uint64_t done, std::uint64_t total);

// One file of the listing.
struct file_row {
    const char* path;
    std::size_t entry;  // what a replacement's entry names
    std::uint32_t lba;  // where its data begins
    std::uint64_t cd_offset;
    std::uint32_t size;
    std::uint32_t sectors;
    std::uint32_t room;
    const char* form;  // "Form 1", "Form 2", "Mode 1", "mixed", "audio", "past end" or "-"
    // For a file with Form 2 sectors, replaced by whole sectors: its size
    // as 2336-byte sectors, as disc tools extract it; 0 for other files.
    std::uint64_t whole_sector_size;
};

// A file of a folder of add_tree as the image has it: entry names the
// image's file of its path, -1 when the image has none there (or a
// directory); same when it holds that file's bytes, which a patch skips.
struct tree_match {
    const char* name;  // as the folder's walk found it
    long entry;
    bool same;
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

// A place in a file where a moved file's old LBA stands.
struct reference {
    const char* file;
    std::uint32_t offset;
    bool msf;               // minute, second and frame in BCD, else a 32-bit LBA
    std::uint32_t beside;   // where its size stands, when size_unit is not 0
    char size_unit;         // 'b' bytes, 's' sectors, 0 none found
    std::uint8_t size_len;  // 4 or 2 bytes
    bool rewritten;
    std::size_t placement;
};

// "1 sector", "2 sectors": a count and its noun, in out.
const char* counted(char* out, std::size_t len, std::uint64_t n, const char* noun);

// The patch beside the image, named as emulators look for it: the name
// given for the image with its extension replaced by .ppf (game.bin and
// game.cue give game.ppf).
std::string patch_beside(const char* image);

class image_plan {
public:
    image_plan();
    ~image_plan();
    image_plan(const image_plan&) = delete;
    image_plan& operator=(const image_plan&) = delete;

    void set_progress_report(progress_report report);
    void set_growth(const growth_options& options) { growth_ = options; }

    // The version the patch is written in (PPF 2.0 unless set).
    void set_format(ppf_format format) { format_ = format; }

    // A raw image, or a cue sheet (a name ending in .cue): then the image
    // is its data track's FILE.
    refusal open_image(const char* name);

    // The FILE a cue sheet led to, which the patch applies to; nullptr when
    // the image was named itself.
    const char* sheet_image() const { return sheet_.is_open() ? image_name_ : nullptr; }

    // The image's files in LBA order, then by path; room counts the sectors
    // each may take in place: its own and the free run after them.
    void list_files(void (*row)(const file_row& r, void* context), void* context);

    // The regular files under folder whose paths (as -r names them) name
    // files of the image, to compare in place_replacements. Refuses a
    // folder that can't be read, and files whose paths the image lacks.
    refusal add_tree(const char* folder);

    // Each file of the folders added, in the order a patch takes them,
    // matched to the image's file of its path and compared with it. After a
    // refusal of add_tree for files the image lacks, these come too.
    void match_tree(void (*match)(const tree_match& m, void* context), void* context);

    // Each new file in the place of the ISO 9660 file its replacement names;
    // then each file of the folders added that differs from the image's
    // file of its path, while those the same are counted and skipped.
    refusal place_replacements(const replacement* replacements, std::size_t count);

    // One new file at a CD offset (nullptr: asked for later, see place_at_offset).
    refusal open_offset_source(const char* source, const hex_answer* offset);
    refusal place_at_offset(std::uint32_t cd);

    // The file the trailer comes from: DIZ_NAME unless set, nullptr for none.
    void use_diz(const char* name) { diz_name_ = name; }

    // Creates the patch, unless it would overwrite an input, or (without
    // may_replace) unless anything takes its name.
    refusal create_patch(const char* patch, bool may_replace = true);

    // The header: the description (nullptr: it was typed into the header),
    // the image's size and its check block.
    refusal write_header(const char* description);

    // The records, then the trailer from the file use_diz named.
    refusal write_body(std::uint32_t& records, diz_facts& diz);

    // Closes the patch after the step that ended the run: it stays only
    // when whole (or without the trailer a too large file_id.diz refused).
    refusal close_patch(const refusal& step);

    // The references to moved files' old places, as the summary lists them.
    const std::vector<reference>& references() const { return references_; }

    // The files placed, in the order they were named.
    std::size_t placement_count() const { return used_; }
    const placement& placement_at(std::size_t i) const { return placements_[i]; }

    // The sectors holding placement i's own directory records that the
    // patch edits (their extent or size): one per directory naming it, in
    // each tree. Each is among its sectors_rewritten, as an edit changes the
    // bytes it sets.
    std::uint32_t record_sectors_at(std::size_t i) const { return record_sectors_[i]; }

    // The open image, its volume and its tree, for runs that read them.
    image_reader& image() { return image_; }
    const volume_facts& volume() const { return volume_; }
    const iso_tree& tree() const { return tree_; }

    // The summary of a finished patch, in pieces of text.
    void write_summary(std::uint32_t records, void (*text)(const char* piece, void* context),
                       void* context) const;

private:
    // The image, whose reads report how far they have got.
    class image_file final : public read_file {
    public:
        bool read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) override;
        progress_report progress = nullptr;

    private:
        std::uint64_t reported_step_ = ~std::uint64_t{0};
    };

    // A file under a folder of add_tree: its name in tree_names_, from
    // relative_at on the path the image is asked for.
    struct tree_file {
        std::size_t name_at;
        std::size_t relative_at;
        std::uint32_t folder;
        long entry;
    };
    struct folder_counts {
        const char* folder;
        std::uint32_t compared;
        std::uint32_t changed;
    };

    refusal refused(ending how, const char* text = "", unsigned first = 0, unsigned second = 0) const;
    refusal open_sheet(const char* name);
    refusal open_new_file(const char* name, std::FILE*& file, std::uint32_t& size) const;
    refusal check_sectors(const placement& p);
    refusal replace_entry(std::size_t i, std::size_t index);
    bool has_form2_sector(const iso_entry& e);
    refusal replace_by_sectors(std::size_t i, const iso_entry& e);
    refusal place_whole_sectors(std::size_t i, const iso_entry& e);
    refusal check_new_sectors(std::size_t i);
    refusal check_mode2_sectors(const placement& p);
    refusal place_replacement(const replacement& r, std::size_t i);
    refusal place_tree_file(const tree_file& t);
    refusal not_found(const char* path) const;
    refusal check_overlaps();
    refusal finish_placing();
    void write_references(std::size_t i, void (*text)(const char*, void*), void* context) const;
    bool same_as_image(std::FILE* file, std::uint32_t size, const iso_entry& e);
    bool same_whole_sectors(std::FILE* file, std::uint32_t size, const iso_entry& e);
    void list_missing(const std::vector<tree_file>& missing);
    long entry_starting_at(std::uint32_t cd) const;
    sector_layout layout_at(std::uint32_t sector, bool in_run = false);
    void take_sector_kind(placement& p, std::uint32_t first, std::uint32_t own);
    void mark_end(placement& p, std::uint32_t old_first, std::uint32_t old_sectors);
    std::uint32_t add_record_edits(std::size_t i, const iso_entry& e, std::uint32_t lba, std::uint32_t size);
    void build_free_map();
    std::uint32_t data_run(std::uint32_t sector, std::uint32_t most);
    std::uint32_t room_of(const iso_entry& e);
    bool lowest_fit(std::uint32_t need, sector_run& run, std::uint32_t& largest);
    refusal place_larger(std::size_t i, std::uint32_t first, std::uint32_t own, std::uint32_t need,
                         const iso_entry& e);
    refusal declare_room();
    void add_padding_edits();
    void add_volume_size_edits();
    refusal find_references();
    void scan_file(std::size_t i, long entry);
    void add_file_edit(std::uint32_t base, std::uint32_t offset, const std::uint8_t* bytes, std::size_t len,
                       std::size_t placement);
    const char* form_of(const iso_entry& e);
    void size_tables(std::size_t count);
    void close_new_files();

    image_file image_;
    cue_image sheet_;
    volume_facts volume_;
    const char* image_name_ = "";
    ppf_format format_ = ppf_format::v2;
    const char* patch_name_ = "";
    const char* diz_name_ = DIZ_NAME;
    iso_tree tree_;
    read_windows windows_;
    // One row per placement, sized once per run before any is placed.
    std::vector<placement> placements_;
    std::vector<long> entry_of_;           // the tree entry each placement replaces, or -1
    std::vector<const char*> shown_name_;  // the ISO path, or the new file at an offset
    std::size_t used_ = 0;
    std::vector<long> named_by_;             // for each tree entry, the placement naming it, or -1
    std::vector<std::uint32_t> same_lba_;    // the files of every tree, by LBA
    std::vector<char> tree_names_;           // the names of tree_files_, each ending in '\0'
    std::vector<tree_file> tree_files_;      // by folder, then by name
    std::vector<folder_counts> folders_;     // the folders of add_tree
    std::vector<const char*> compared_;      // the files of the folders, once placed
    std::string missing_;                    // the paths a refusal lists
    std::vector<std::uint32_t> order_;       // the placements by first sector
    std::vector<byte_edit> fields_;          // sorted by sector
    std::vector<std::uint32_t> moved_from_;  // the old LBA of a moved file, or NO_SECTOR
    growth_options growth_;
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
    std::vector<reference> references_;
    std::vector<std::uint8_t> layouts_;  // each sector's layout, 0 until read

    // For each placement, see record_sectors_at.
    std::vector<std::uint32_t> record_sectors_;
};
