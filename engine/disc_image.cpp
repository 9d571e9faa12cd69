#include "engine/disc_image.h"

#include <algorithm>

#include "disc/cue.h"
#include "disc/sector.h"
#include "platform/files.h"

namespace {

constexpr unsigned PROGRESS_STEP_SHIFT = 22;  // a report every 4 MiB read

// The image as the tree walk reads it: the layout of each whole sector
// read is kept, so what follows (the listing's form column, the scans of
// files) need not read its head again.
class layout_keeper final : public image_reader {
public:
    layout_keeper(image_reader& image, std::vector<std::uint8_t>& layouts)
        : image_(image), layouts_(layouts) {}
    bool read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) override {
        if (!image_.read_at(offset, out, n)) return false;
        if (offset % RAW_SECTOR_LEN != 0) return true;
        const std::uint64_t first = offset / RAW_SECTOR_LEN;
        if (first >= layouts_.size()) return true;
        const auto at = static_cast<std::size_t>(first);  // an index of the table: below its size
        for (std::size_t k = 0; (k + 1) * RAW_SECTOR_LEN <= n && at + k < layouts_.size(); ++k)
            layouts_[at + k] =
                static_cast<std::uint8_t>(static_cast<int>(layout_of(out + k * RAW_SECTOR_LEN)) + 1);
        return true;
    }
    std::uint64_t size() const override { return image_.size(); }

private:
    image_reader& image_;
    std::vector<std::uint8_t>& layouts_;
};

// A track of audio sectors has no sync at its start either; a data track
// does, whatever its sector 16 holds.
bool starts_without_sync(read_file& image) {
    std::uint8_t head[SYNC_LEN] = {};
    return image.read_at(0, head, sizeof head) && !has_sync(head);
}

}  // namespace

bool disc_image::progress_file::read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    const std::uint64_t step = offset >> PROGRESS_STEP_SHIFT;
    if (progress != nullptr && step != reported_step_) {
        reported_step_ = step;
        progress(offset, size());
    }
    return read_file::read_at(offset, out, n);
}

// The tables are filled as the run goes; what a run doesn't reach costs no
// memory.
// cppcheck-suppress uninitMemberVar ; the read windows are filled before they are read
disc_image::disc_image() {}  // NOLINT(cppcoreguidelines-pro-type-member-init,hicpp-member-init)

refusal disc_image::open_sheet(const char* name) {
    const ending how = sheet_.open(name);
    if (how == ending::completed) {
        image_name_ = sheet_.image_path();
        return GO_ON;
    }
    refusal r = refused(how, name, sheet_.line_or_track());
    r.other = sheet_.image_path();
    return r;
}

refusal disc_image::open_image(const char* name) {
    image_name_ = name;
    std::uint32_t sheet_lba = ANY_FIRST_LBA;
    if (is_cue_name(name)) {
        sheet_name_ = name;
        const refusal r = open_sheet(name);
        if (r.how != ending::completed) return r;
        sheet_lba = sheet_.first_lba();
        name = image_name_;
    }
    if (names_folder(name)) return refused(ending::image_is_folder, name);
    if (!image_.open(name)) return refused(ending::cant_open_image, name);
    switch (check_volume(image_, volume_, sheet_lba)) {
    case volume_check::ok: break;
    case volume_check::iso_2048: return refused(ending::image_is_iso2048, name);
    case volume_check::not_whole: return refused(ending::image_not_whole, name);
    case volume_check::too_large: return refused(ending::image_too_large, name);
    case volume_check::no_sync:
        return refused(starts_without_sync(image_) ? ending::image_is_audio : ending::image_no_sync, name);
    case volume_check::no_descriptor: return refused(ending::image_no_descriptor, name);
    case volume_check::low_first_lba: return refused(ending::image_low_first_lba, name, volume_.named_lba);
    case volume_check::bad_block_size: return refused(ending::image_bad_block_size, name, volume_.block_size);
    case volume_check::lba_differs:
        return refused(ending::image_lba_differs, name, sheet_lba + DESCRIPTOR_LBA, volume_.named_lba);
    }
    layouts_.assign(image_.sector_count(), 0);
    layout_keeper walked(image_, layouts_);
    if (!tree_.read(walked, volume_.first_lba))
        return refused(tree_.over_limit() ? ending::image_tree_over_limit : ending::image_bad_tree, name);
    if (sheet_.is_open() && !holds_file_data())
        return refused(ending::cue_tree_elsewhere, sheet_name_, sheet_lba);
    return GO_ON;
}

// True when the data of some file of the tree lies in the image.
bool disc_image::holds_file_data() const {
    const std::uint64_t end = std::uint64_t{volume_.first_lba} + image_.sector_count();
    for (std::size_t i = 0; i < tree_.count(); ++i) {
        const iso_entry& e = tree_.entry(i);
        if (!e.directory && e.size > 0 && data_lba(e) >= volume_.first_lba && data_lba(e) < end) return true;
    }
    return false;
}

std::uint32_t disc_image::track_end() const {
    // A cue sheet tells where the data track ends when more tracks follow
    // in its FILE; else it ends with the image.
    const std::uint32_t track = sheet_.is_open() ? sheet_.track_sectors() : cue_image::NO_TRACK_END;
    return std::min(track, image_.sector_count());
}

sector_layout disc_image::layout_at(std::uint32_t sector, bool in_run) {
    if (layouts_.empty()) layouts_.assign(image_.sector_count(), 0);
    std::uint8_t& known = layouts_[sector];
    if (known == 0) {
        std::uint8_t raw[RAW_SECTOR_LEN] = {};  // only the head is read: sync, header and subheader
        const std::uint64_t at = static_cast<std::uint64_t>(sector) * RAW_SECTOR_LEN;
        const bool got = in_run ? read_sector_head(image_, windows_.image, sector, raw)
                                : image_.read_at(at, raw, FORM1_DATA_AT);
        if (!got) return sector_layout::no_sync;
        known = static_cast<std::uint8_t>(static_cast<int>(layout_of(raw)) + 1);
    }
    return static_cast<sector_layout>(known - 1);
}

const char* disc_image::form_of(const iso_entry& e) {
    const std::uint32_t sectors = sectors_for(e.size);
    if (sectors == 0) return "-";
    const std::uint64_t start = std::uint64_t{data_lba(e)};
    if (start < volume_.first_lba || start - volume_.first_lba + sectors > image_.sector_count())
        return "past end";
    const auto first = static_cast<std::uint32_t>(start - volume_.first_lba);
    unsigned counts[5] = {};
    for (std::uint32_t s = 0; s < sectors; ++s) ++counts[static_cast<int>(layout_at(first + s, true))];
    const auto all = [&counts, sectors](sector_layout l) { return counts[static_cast<int>(l)] == sectors; };
    if (all(sector_layout::mode1)) return "Mode 1";
    if (all(sector_layout::mode2_form1)) return "Form 1";
    if (all(sector_layout::mode2_form2)) return "Form 2";
    if (all(sector_layout::no_sync)) return "audio";
    return "mixed";
}

bool disc_image::has_form2_sector(const iso_entry& e, std::uint32_t sectors) {
    const std::uint32_t own = sectors_for(e.size);
    const std::uint64_t start = data_lba(e);
    if (start < volume_.first_lba || start - volume_.first_lba + own > image_.sector_count()) return false;
    const auto first = static_cast<std::uint32_t>(start - volume_.first_lba);
    for (std::uint32_t s = 0; s < own && s < sectors; ++s) {
        if (layout_at(first + s, true) == sector_layout::mode2_form2) return true;
    }
    return false;
}
