// The disc an image holds, opened and checked: a raw image, or a cue sheet
// whose data track's FILE is the image; its volume and its tree of files;
// each sector's layout, read once; the read windows and the image's reads,
// which report how far they have got. The patch plan, extraction and the
// patch tools all read the disc through it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "disc/iso9660.h"
#include "engine/cue_image.h"
#include "engine/read_file.h"
#include "engine/refusal.h"
#include "patch/image_records.h"

// Where reading the image has got to: called as the listing and the patch
// read through it, at most once a few MiB.
using progress_report = void (*)(std::uint64_t done, std::uint64_t total);

class disc_image {
public:
    disc_image();
    disc_image(const disc_image&) = delete;
    disc_image& operator=(const disc_image&) = delete;

    void set_progress_report(progress_report report) { image_.progress = report; }

    // A raw image, or a cue sheet (a name ending in .cue): then the image
    // is its data track's FILE.
    refusal open_image(const char* name);

    // The FILE a cue sheet led to, which the patch applies to; nullptr when
    // the image was named itself.
    const char* sheet_image() const { return sheet_.is_open() ? image_name_ : nullptr; }
    // The image as read: the name given, or the FILE its sheet led to.
    const char* image_name() const { return image_name_; }
    const cue_image& sheet() const { return sheet_; }

    // The open image, its volume and its tree.
    image_reader& image() { return image_; }
    std::FILE* image_file() const { return image_.file(); }
    const volume_facts& volume() const { return volume_; }
    const iso_tree& tree() const { return tree_; }
    read_windows& windows() { return windows_; }

    // The sectors of the data track: up to the next track of a cue sheet's
    // FILE, else to the image's end.
    std::uint32_t track_end() const;

    // A sector's layout, read once. Scans of a run of sectors read through
    // the image's window, many sectors a read; other reads take only the head.
    sector_layout layout_at(std::uint32_t sector, bool in_run = false);

    // "Form 1", "Form 2", "Mode 1", "mixed", "audio", "past end" or "-".
    const char* form_of(const iso_entry& e);

    // True when a sector of e's extent, which lies inside the image, is Form 2:
    // of its first `sectors` sectors, or of all of them.
    static constexpr std::uint32_t WHOLE_EXTENT = ~std::uint32_t{0};
    bool has_form2_sector(const iso_entry& e, std::uint32_t sectors = WHOLE_EXTENT);

private:
    // The image, whose reads report how far they have got.
    class progress_file final : public read_file {
    public:
        bool read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) override;
        progress_report progress = nullptr;

    private:
        std::uint64_t reported_step_ = ~std::uint64_t{0};
    };

    refusal open_sheet(const char* name);
    bool holds_file_data() const;

    progress_file image_;
    cue_image sheet_;
    volume_facts volume_;
    const char* image_name_ = "";
    const char* sheet_name_ = "";
    iso_tree tree_;
    read_windows windows_;
    std::vector<std::uint8_t> layouts_;  // each sector's layout, 0 until read
};
