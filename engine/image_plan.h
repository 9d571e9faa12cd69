// One run over the original image and the files put into it, as the
// command line and the browser page take it step by step: the disc opened,
// the listing, the folders matched, each new file placed, the references to
// moved files found, the patch written and the summary as text. An
// image_plan holds everything of one run and nothing outlives it; it reads
// no keys and prints nothing. Each step is done by the part its name says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disc/iso9660.h"
#include "engine/disc_image.h"
#include "engine/endings.h"
#include "engine/patch_out.h"
#include "engine/placement.h"
#include "engine/references.h"
#include "engine/refusal.h"
#include "engine/tree_match.h"
#include "patch/diz_trailer.h"
#include "patch/hex_offset.h"
#include "patch/image_records.h"
#include "patch/ppf_layout.h"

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

class image_plan {
public:
    image_plan() : placements_(disc_) {}
    image_plan(const image_plan&) = delete;
    image_plan& operator=(const image_plan&) = delete;

    void set_progress_report(progress_report report) { disc_.set_progress_report(report); }
    void set_growth(const growth_options& options) { placements_.set_growth(options); }

    // The version the patch is written in (PPF 2.0 unless set).
    void set_format(ppf_format format) { out_.set_format(format); }

    // A raw image, or a cue sheet (a name ending in .cue): then the image
    // is its data track's FILE.
    refusal open_image(const char* name) { return disc_.open_image(name); }

    // The FILE a cue sheet led to, which the patch applies to; nullptr when
    // the image was named itself.
    const char* sheet_image() const { return disc_.sheet_image(); }

    // The image's files in LBA order, then by path; room counts the sectors
    // each may take in place: its own and the free run after them.
    void list_files(void (*row)(const file_row& r, void* context), void* context);

    // The runs of sectors that nothing owns but that hold data (games read
    // such sectors by LBA), in LBA order: never room for a file.
    void list_unlisted(void (*run)(std::uint32_t lba, std::uint32_t sectors, void* context), void* context);

    // The regular files under folder whose paths (as -r names them) name
    // files of the image, to compare in place_replacements. Refuses a
    // folder that can't be read, and files whose paths the image lacks.
    refusal add_tree(const char* folder) { return folders_.add_tree(folder, disc_.tree()); }

    // The --exclude patterns of the folders added after.
    void set_excludes(const std::vector<const char*>& patterns) { folders_.set_excludes(patterns); }

    // What add_tree passed over, as notices: file managers' files, excluded
    // files, and names that are no regular files.
    void write_tree_notices(void (*text)(const char* piece, void* context), void* context) const {
        folders_.write_notices(text, context);
    }

    // Each file of the folders added, in the order a patch takes them,
    // matched to the image's file of its path and compared with it. After a
    // refusal of add_tree for files the image lacks, these come too.
    void match_tree(void (*match)(const tree_match& m, void* context), void* context) {
        folders_.match_tree(disc_, match, context);
    }

    // Each new file in the place of the ISO 9660 file its replacement names;
    // then each file of the folders added that differs from the image's
    // file of its path, while those the same are counted and skipped.
    refusal place_replacements(const replacement* replacements, std::size_t count);

    // One new file at a CD offset (nullptr: asked for later, see place_at_offset).
    refusal open_offset_source(const char* source, const hex_answer* offset);
    refusal place_at_offset(std::uint32_t cd);

    // The file the trailer comes from: DIZ_NAME unless set, nullptr for none.
    void use_diz(const char* name) { out_.use_diz(name); }

    // Creates the patch, unless it would overwrite an input, or (without
    // may_replace) unless anything takes its name.
    refusal create_patch(const char* patch, bool may_replace = true) {
        return out_.create_patch(patch, may_replace, disc_, placements_, folders_.compared());
    }

    // The header: the description (nullptr: it was typed into the header),
    // the image's size and its check block.
    refusal write_header(const char* description) { return out_.write_header(disc_, description); }

    // The records, then the trailer from the file use_diz named.
    refusal write_body(std::uint32_t& records, diz_facts& diz) {
        return out_.write_body(disc_, placements_, records, diz);
    }

    // Closes the patch after the step that ended the run: it stays only
    // when whole (or without the trailer a too large file_id.diz refused).
    refusal close_patch(const refusal& step) { return out_.close_patch(step); }

    // The references to moved files' old places, as the summary lists them.
    const std::vector<reference>& references() const { return references_; }

    // The files placed, in the order they were named.
    std::size_t placement_count() const { return placements_.used(); }
    const placement& placement_at(std::size_t i) const { return placements_.placed(i); }

    // The sectors holding placement i's own directory records that the
    // patch edits (their extent or size): one per directory naming it, in
    // each tree. Each is among its sectors_rewritten, as an edit changes the
    // bytes it sets.
    std::uint32_t record_sectors_at(std::size_t i) const { return placements_.record_sectors(i); }

    // The open image, its volume and its tree, for runs that read them.
    image_reader& image() { return disc_.image(); }
    const volume_facts& volume() const { return disc_.volume(); }
    const iso_tree& tree() const { return disc_.tree(); }

    // The summary of a finished patch, in pieces of text.
    void write_summary(std::uint32_t records, void (*text)(const char* piece, void* context),
                       void* context) const {
        ::write_summary({disc_, placements_, references_, folders_.folders(), out_.format()}, records, text,
                        context);
    }

private:
    refusal finish_placing();

    disc_image disc_;
    placement_plan placements_;
    folder_tree folders_;
    std::vector<reference> references_;
    patch_out out_;
};
