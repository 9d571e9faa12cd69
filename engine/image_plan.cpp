#include "engine/image_plan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "disc/cue.h"
#include "engine/run_steps.h"
#include "patch/diz_trailer.h"
#include "patch/header_writer.h"
#include "patch/streams.h"
#include "platform/files.h"

namespace {

constexpr unsigned PROGRESS_STEP_SHIFT = 22;  // a report every 4 MiB read

// One piece of the summary, formatted.
template <typename... Args>
void put_text(void (*text)(const char*, void*), void* context, const char* format, Args... args) {
    char piece[160];
    std::snprintf(piece, sizeof piece, format, args...);
    text(piece, context);
}

// The sectors the edits from index from on fall in, each counted once.
std::uint32_t distinct_sectors(const std::vector<byte_edit>& edits, std::size_t from) {
    std::uint32_t sectors = 0;
    for (std::size_t k = from; k < edits.size(); ++k) {
        const auto same = [&](const byte_edit& earlier) { return earlier.sector == edits[k].sector; };
        if (std::none_of(edits.begin() + static_cast<std::ptrdiff_t>(from),
                         edits.begin() + static_cast<std::ptrdiff_t>(k), same))
            ++sectors;
    }
    return sectors;
}

}  // namespace

const char* counted(char* out, std::size_t len, std::uint64_t n, const char* noun) {
    std::snprintf(out, len, "%llu %s%s", static_cast<unsigned long long>(n), noun, n == 1 ? "" : "s");
    return out;
}

std::string patch_beside(const char* image) {
    const std::string name = image;
    const std::size_t folder = name.find_last_of("/\\");
    const std::size_t base = folder == std::string::npos ? 0 : folder + 1;
    const std::size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot > base;
    return (has_extension ? name.substr(0, dot) : name) + ".ppf";
}

std::size_t format_refusal(const refusal& r, char* out, std::size_t len) {
    const char* format = message_format(r.how);
    int n = 0;
    switch (r.how) {
    case ending::needs_more_sectors: {
        char needs[48];
        char over[48];
        n = std::snprintf(out, len, format, r.text, counted(needs, sizeof needs, r.first, "sector"), r.second,
                          static_cast<unsigned>(r.second * USER_DATA_LEN),
                          counted(over, sizeof over, r.third, "byte"));
        break;
    }
    case ending::no_room:
    case ending::image_lba_differs:
    case ending::raw_sector_no_sync:
    case ending::subheader_copies_differ:
    case ending::needs_more_whole_sectors:
        n = std::snprintf(out, len, format, r.text, r.first, r.second);
        break;
    case ending::cue_bad_line:
    case ending::cue_data_not_at_start:
    case ending::image_low_first_lba:
    case ending::image_bad_block_size:
    case ending::not_whole_sectors: n = std::snprintf(out, len, format, r.text, r.first); break;
    case ending::form2_sector:
    case ending::no_data_sector:
    case ending::not_mode2_sector: n = std::snprintf(out, len, format, r.first); break;
    case ending::too_many_replacements:
        n = std::snprintf(out, len, format, static_cast<unsigned>(MAX_REPLACEMENTS));
        break;
    case ending::not_in_image:
    case ending::overlap:
    case ending::cue_file_missing: n = std::snprintf(out, len, format, r.text, r.other); break;
    default: n = std::snprintf(out, len, format, r.text); break;
    }
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool image_plan::image_file::read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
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
image_plan::image_plan() {}  // NOLINT(cppcoreguidelines-pro-type-member-init,hicpp-member-init)

image_plan::~image_plan() { close_new_files(); }

void image_plan::set_progress_report(progress_report report) { image_.progress = report; }

refusal image_plan::refused(ending how, const char* text, unsigned first, unsigned second) const {
    refusal r;
    r.how = how;
    r.text = text;
    r.first = first;
    r.second = second;
    if (name_in_message(how) == named::patch) r.text = patch_name_;
    return r;
}

refusal image_plan::open_sheet(const char* name) {
    const ending how = sheet_.open(name);
    if (how == ending::completed) {
        image_name_ = sheet_.image_path();
        return GO_ON;
    }
    refusal r = refused(how, name, sheet_.line_or_track());
    r.other = sheet_.image_path();
    return r;
}

refusal image_plan::open_image(const char* name) {
    image_name_ = name;
    std::uint32_t sheet_lba = ANY_FIRST_LBA;
    if (is_cue_name(name)) {
        const refusal r = open_sheet(name);
        if (r.how != ending::completed) return r;
        sheet_lba = sheet_.first_lba();
        name = image_name_;
    }
    if (!image_.open(name)) return refused(ending::cant_open_image, name);
    switch (check_volume(image_, volume_, sheet_lba)) {
    case volume_check::ok: break;
    case volume_check::iso_2048: return refused(ending::image_is_iso2048, name);
    case volume_check::not_whole: return refused(ending::image_not_whole, name);
    case volume_check::too_large: return refused(ending::image_too_large, name);
    case volume_check::no_sync: return refused(ending::image_no_sync, name);
    case volume_check::no_descriptor: return refused(ending::image_no_descriptor, name);
    case volume_check::low_first_lba: return refused(ending::image_low_first_lba, name, volume_.named_lba);
    case volume_check::bad_block_size: return refused(ending::image_bad_block_size, name, volume_.block_size);
    case volume_check::lba_differs:
        return refused(ending::image_lba_differs, name, sheet_lba + DESCRIPTOR_LBA, volume_.named_lba);
    }
    return tree_.read(image_, volume_.first_lba) ? GO_ON : refused(ending::image_bad_tree, name);
}

// A sector's layout, read once. Scans of a run of sectors read through the
// image's window, many sectors a read; other reads take only the head.
sector_layout image_plan::layout_at(std::uint32_t sector, bool in_run) {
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

const char* image_plan::form_of(const iso_entry& e) {
    const std::uint32_t sectors = sectors_for(e.size);
    if (sectors == 0) return "-";
    const std::uint64_t start = std::uint64_t{data_lba(e)};
    if (start < volume_.first_lba || start - volume_.first_lba + sectors > image_.sector_count())
        return "past end";
    const auto first = static_cast<std::uint32_t>(start - volume_.first_lba);
    unsigned counts[5] = {};
    for (std::uint32_t s = 0; s < sectors; ++s) ++counts[static_cast<int>(layout_at(first + s))];
    const auto all = [&counts, sectors](sector_layout l) { return counts[static_cast<int>(l)] == sectors; };
    if (all(sector_layout::mode1)) return "Mode 1";
    if (all(sector_layout::mode2_form1)) return "Form 1";
    if (all(sector_layout::mode2_form2)) return "Form 2";
    if (all(sector_layout::no_sync)) return "audio";
    return "mixed";
}

void image_plan::list_files(void (*row)(const file_row&, void*), void* context) {
    std::vector<std::uint32_t> files;
    for (std::size_t i = 1; i < tree_.count(); ++i) {
        if (tree_.entry(i).primary && !tree_.entry(i).directory && !tree_.entry(i).associated)
            files.push_back(static_cast<std::uint32_t>(i));
    }
    std::sort(files.begin(), files.end(), [this](std::uint32_t a, std::uint32_t b) {
        const iso_entry& x = tree_.entry(a);
        const iso_entry& y = tree_.entry(b);
        return data_lba(x) != data_lba(y) ? data_lba(x) < data_lba(y)
                                          : std::strcmp(tree_.path(x), tree_.path(y)) < 0;
    });
    for (const std::uint32_t i : files) {
        const iso_entry& e = tree_.entry(i);
        const std::uint64_t sector = data_lba(e) >= volume_.first_lba ? data_lba(e) - volume_.first_lba : 0;
        const char* form = form_of(e);  // reads each sector's head once; what follows knows them
        const std::uint64_t whole =
            has_form2_sector(e) ? std::uint64_t{sectors_for(e.size)} * MODE2_BODY_LEN : 0;
        const file_row r{
            tree_.path(e), i,    data_lba(e), sector * USER_DATA_LEN, e.size, sectors_for(e.size),
            room_of(e),    form, whole};
        row(r, context);
    }
}

// Opens the new file to measure it; the caller closes it.
refusal image_plan::open_new_file(const char* name, std::FILE*& file, std::uint32_t& size) const {
    file = open_input(name);
    if (file == nullptr) return refused(ending::cant_open, name);
    const ending measured = measure_new_file(file, size);
    return measured == ending::completed ? GO_ON : refused(measured, name);
}

// The first sector the placement can't write into, of the sectors it keeps
// (new sectors were checked as room). A file of the tree with Form 2
// sectors takes whole sectors instead, so only bytes at an offset meet them.
refusal image_plan::check_sectors(const placement& p) {
    placement own = p;
    if (p.new_from != NO_SECTOR) {
        own.size = static_cast<std::uint32_t>((std::uint64_t{p.new_from} * USER_DATA_LEN) - p.cd_start);
        own.replaces_entry = false;
    }
    // The layouts are those the scan for whole-sector files read already.
    for (std::uint32_t sector = first_sector(own); sector < end_sector(own); ++sector) {
        const sector_layout layout =
            sector < image_.sector_count() ? layout_at(sector, true) : sector_layout::no_sync;
        if (carries_user_data(layout)) continue;
        const unsigned lba = sector + volume_.first_lba;
        return refused(layout == sector_layout::mode2_form2 ? ending::form2_sector : ending::no_data_sector,
                       "", lba);
    }
    return GO_ON;
}

// The kind of sector the file's bytes go in: Mode 1, or Form 1 with the
// subheader of its own first sector (the volume descriptor's for a file
// that owns none), without end marks.
void image_plan::take_sector_kind(placement& p, std::uint32_t first, std::uint32_t own) {
    std::uint8_t raw[RAW_SECTOR_LEN];
    if (own == 0 || !image_.read_sector(first, raw) || !carries_user_data(layout_of(raw))) {
        image_.read_sector(DESCRIPTOR_LBA, raw);
    }
    p.mode1 = layout_of(raw) == sector_layout::mode1;
    std::memcpy(p.subheader, raw + SUBHEADER_AT, sizeof p.subheader);
    p.subheader[SUBMODE_AT - SUBHEADER_AT] &= static_cast<std::uint8_t>(~SUBMODE_END_MARKS);
}

// The end marks of the file's old last sector go on its new last sector.
void image_plan::mark_end(placement& p, std::uint32_t old_first, std::uint32_t old_sectors) {
    const std::uint32_t new_sectors = end_sector(p) - first_sector(p);
    const bool moved = p.new_from == first_sector(p);
    if (old_sectors == 0 || (new_sectors == old_sectors && !moved)) return;
    std::uint8_t raw[RAW_SECTOR_LEN];
    if (!image_.read_sector(old_first + old_sectors - 1, raw)) return;
    if (is_mode2(layout_of(raw))) p.end_marks = raw[SUBMODE_AT] & SUBMODE_END_MARKS;
}

// Every directory record of the entry's extent, in every tree, gets the new
// extent and size: its other names and its Joliet name too.
std::uint32_t image_plan::add_record_edits(std::size_t i, const iso_entry& e, std::uint32_t lba,
                                           std::uint32_t size) {
    const std::size_t from = fields_.size();
    const auto lba_below = [this](std::uint32_t j, std::uint32_t at) { return tree_.entry(j).lba < at; };
    for (auto j = std::lower_bound(same_lba_.begin(), same_lba_.end(), e.lba, lba_below);
         j != same_lba_.end() && tree_.entry(*j).lba == e.lba; ++j) {
        const iso_entry& other = tree_.entry(*j);
        if (other.associated || other.size != e.size || other.record_lba < volume_.first_lba) continue;
        const std::uint32_t sector = other.record_lba - volume_.first_lba;
        if (lba != e.lba)
            fields_.push_back(both_endian_edit(sector, other.record_at + DIRECTORY_RECORD_EXTENT_AT, lba, i));
        if (size != e.size)
            fields_.push_back(both_endian_edit(sector, other.record_at + DIRECTORY_RECORD_SIZE_AT, size, i));
    }
    return distinct_sectors(fields_, from);
}

// The new file takes the place of entry index: within the sectors it owns,
// the free sectors after them, or, with a move, the lowest free run that
// holds it.
refusal image_plan::replace_entry(std::size_t i, std::size_t index) {
    placement& p = placements_[i];
    const iso_entry& e = tree_.entry(index);
    const char* path = tree_.path(e);
    if (e.interleaved) return refused(ending::is_interleaved, path);
    if (e.multi_extent) return refused(ending::is_multi_extent, path);
    const std::uint64_t start = data_lba(e);
    const std::uint32_t own = sectors_for(e.size);
    if (start < volume_.first_lba || start - volume_.first_lba + own > image_.sector_count()) {
        return refused(ending::extent_past_end, path);
    }
    const auto first = static_cast<std::uint32_t>(start - volume_.first_lba);
    p.cd_start = std::uint64_t{first} * USER_DATA_LEN;
    p.replaces_entry = true;
    p.old_size = e.size;
    p.new_from = p.old_last = NO_SECTOR;
    moved_from_[i] = NO_SECTOR;
    if (has_form2_sector(e)) return replace_by_sectors(i, e);
    take_sector_kind(p, first, own);
    const std::uint32_t need = sectors_for(p.size);
    if (need > own) {
        const refusal placed = place_larger(i, first, own, need, e);
        if (placed.how != ending::completed) return placed;
    }
    mark_end(p, first, own);
    const std::uint32_t lba = first_sector(p) + volume_.first_lba;
    record_sectors_[i] = add_record_edits(i, e, moved_from_[i] == NO_SECTOR ? e.lba : lba, p.size);
    return check_sectors(p);
}

// A path the image lacks, with the one closest to it.
refusal image_plan::not_found(const char* path) const {
    const long closest = tree_.closest(path);
    if (closest < 0) return refused(ending::not_in_empty_image, path);
    refusal r = refused(ending::not_in_image, path);
    r.other = tree_.path(tree_.entry(static_cast<std::size_t>(closest)));
    return r;
}

// True when a sector of e's extent, which lies inside the image, is Form 2.
bool image_plan::has_form2_sector(const iso_entry& e) {
    const std::uint32_t sectors = sectors_for(e.size);
    const std::uint64_t start = data_lba(e);
    if (start < volume_.first_lba || start - volume_.first_lba + sectors > image_.sector_count())
        return false;
    const auto first = static_cast<std::uint32_t>(start - volume_.first_lba);
    for (std::uint32_t s = 0; s < sectors; ++s) {
        if (layout_at(first + s, true) == sector_layout::mode2_form2) return true;
    }
    return false;
}

// A file with Form 2 sectors (XA audio, STR video) takes whole sectors from
// the new file, 2336 or 2352 bytes each, as disc tools extract them, up to
// its room in place; it never moves. Its directory size counts sectors x
// 2048: it stays when the new file has no more sectors than the old one, as
// players read a stream up to its end-of-file mark, and counts the new
// sectors when it has more.
// The checks read the new file; the record loop opens it again when it gets
// there, so a run of many files holds few open.
refusal image_plan::replace_by_sectors(std::size_t i, const iso_entry& e) {
    const refusal placed = place_whole_sectors(i, e);
    close_raw_input(placements_[i].source);
    return placed;
}

// The new file's sector length, count and sectors checked, and its end marks.
refusal image_plan::place_whole_sectors(std::size_t i, const iso_entry& e) {
    placement& p = placements_[i];
    const char* path = tree_.path(e);
    p.sector_len = whole_sector_len(p, windows_.source);
    if (p.sector_len == 0) return refused(ending::not_whole_sectors, path, p.size);
    const std::uint32_t sectors = p.size / p.sector_len;
    const std::uint32_t first = first_sector(p);
    const std::uint32_t own = sectors_for(e.size);
    const std::uint32_t room = room_of(e);
    if (sectors > room) return refused(ending::needs_more_whole_sectors, path, sectors, room);
    if (sectors > own) {
        p.new_from = first + own;
        p.old_last = first + own - 1;
        free_.take({first + own, sectors - own});
        const auto size = static_cast<std::uint32_t>(std::uint64_t{sectors} * USER_DATA_LEN);
        record_sectors_[i] = add_record_edits(i, e, e.lba, size);
    }
    mark_end(p, first, own);
    const refusal sectors_checked = check_mode2_sectors(p);
    return sectors_checked.how == ending::completed ? check_new_sectors(i) : sectors_checked;
}

// Every sector a file of whole sectors goes into is a Mode 2 sector.
refusal image_plan::check_mode2_sectors(const placement& p) {
    for (std::uint32_t s = first_sector(p); s < end_sector(p); ++s) {
        if (!is_mode2(layout_at(s))) return refused(ending::not_mode2_sector, "", s + volume_.first_lba);
    }
    return GO_ON;
}

// Each whole sector of the new file has the sync bytes (when raw) and two
// subheader copies that agree.
refusal image_plan::check_new_sectors(std::size_t i) {
    placement& p = placements_[i];
    std::uint32_t index = 0;
    const unsigned lba = first_sector(p) + volume_.first_lba;
    switch (find_sector_fault(p, windows_.source, index)) {
    case sector_fault::none: return GO_ON;
    case sector_fault::unreadable: return refused(ending::cant_read, p.name);
    case sector_fault::no_sync: return refused(ending::raw_sector_no_sync, p.name, index, lba + index);
    case sector_fault::subheader_copies_differ:
        return refused(ending::subheader_copies_differ, p.name, index, lba + index);
    }
    return GO_ON;
}

refusal image_plan::place_replacement(const replacement& r, std::size_t i) {
    const bool by_entry = r.entry > 0 && static_cast<std::size_t>(r.entry) < tree_.count() &&
                          tree_.entry(static_cast<std::size_t>(r.entry)).primary &&
                          !tree_.entry(static_cast<std::size_t>(r.entry)).associated;
    const long index = by_entry ? r.entry : tree_.find(r.iso_path);
    if (index < 0) return not_found(r.iso_path);
    const iso_entry& e = tree_.entry(static_cast<std::size_t>(index));
    if (e.directory) return refused(ending::is_a_directory, r.iso_path);
    long& named = named_by_[static_cast<std::size_t>(index)];
    if (named != -1) return refused(ending::named_twice, by_entry ? tree_.path(e) : r.iso_path);
    named = static_cast<long>(i);
    if (std::any_of(paddings_.begin(), paddings_.end(),
                    [index](const padding& pad) { return pad.entry == index; })) {
        return refused(ending::room_is_replaced, tree_.path(e));
    }
    placement& p = placements_[i];
    p = placement{};
    p.name = r.new_file;
    shown_name_[i] = tree_.path(e);
    std::FILE* file = nullptr;
    const refusal opened = open_new_file(r.new_file, file, p.size);
    if (file != nullptr) std::fclose(file);
    if (opened.how != ending::completed) return opened;
    entry_of_[i] = index;
    return replace_entry(i, static_cast<std::size_t>(index));
}

// True when the file holds what the image's file holds, byte for byte.
bool image_plan::same_as_image(std::FILE* file, std::uint32_t size, const iso_entry& e) {
    if (has_form2_sector(e)) return same_whole_sectors(file, size, e);
    if (size != e.size || data_lba(e) < volume_.first_lba) return false;
    const std::uint32_t first = data_lba(e) - volume_.first_lba;
    std::uint8_t raw[RAW_SECTOR_LEN];
    std::uint8_t bytes[USER_DATA_LEN];
    for (std::uint32_t s = 0; s < sectors_for(size); ++s) {
        const std::size_t n = std::min<std::size_t>(USER_DATA_LEN, size - std::size_t{s} * USER_DATA_LEN);
        if (!image_.read_sector(first + s, raw) || !carries_user_data(layout_of(raw))) return false;
        if (!::read_at(file, std::uint64_t{s} * USER_DATA_LEN, bytes, n)) return false;
        if (std::memcmp(raw + user_data_at(layout_of(raw)), bytes, n) != 0) return false;
    }
    return true;
}

// True when the file holds the sectors of the image's file with Form 2
// sectors: each as 2336 or 2352 bytes (compared from its subheader on, as a
// replacement takes them), or as the 2048 bytes from byte 24 on that bchunk
// and isoinfo extract.
bool image_plan::same_whole_sectors(std::FILE* file, std::uint32_t size, const iso_entry& e) {
    const std::uint32_t first = data_lba(e) - volume_.first_lba;  // inside the image: it has a Form 2 sector
    const std::uint32_t sectors = sectors_for(e.size);
    // The length of each sector the size gives (sectors > 0: a Form 2 sector is one).
    const std::size_t len = size % sectors == 0 ? size / sectors : 0;
    if (len != USER_DATA_LEN && len != MODE2_BODY_LEN && len != RAW_SECTOR_LEN) return false;
    const std::size_t at = len == USER_DATA_LEN ? FORM1_DATA_AT : SUBHEADER_AT;  // in the image's sector
    const std::size_t n = len == USER_DATA_LEN ? USER_DATA_LEN : MODE2_BODY_LEN;
    const std::size_t skip = len - n;  // a raw sector's sync and header
    std::uint8_t raw[RAW_SECTOR_LEN];
    std::uint8_t bytes[RAW_SECTOR_LEN];
    for (std::uint32_t s = 0; s < sectors; ++s) {
        if (!image_.read_sector(first + s, raw) ||
            !::read_at(file, std::uint64_t{s} * len + skip, bytes, n) || std::memcmp(raw + at, bytes, n) != 0)
            return false;
    }
    return true;
}

void image_plan::match_tree(void (*match)(const tree_match&, void*), void* context) {
    for (const tree_file& t : tree_files_) {
        const char* name = tree_names_.data() + t.name_at;
        const bool file = t.entry >= 0 && !tree_.entry(static_cast<std::size_t>(t.entry)).directory;
        bool same = false;
        std::FILE* opened = nullptr;
        std::uint32_t size = 0;
        if (file && open_new_file(name, opened, size).how == ending::completed)
            same = same_as_image(opened, size, tree_.entry(static_cast<std::size_t>(t.entry)));
        if (opened != nullptr) std::fclose(opened);
        match({name, file ? t.entry : -1, same}, context);
    }
}

// A file of a folder: skipped when it is the same as the image's file,
// else placed as if named with -r.
refusal image_plan::place_tree_file(const tree_file& t) {
    const char* name = tree_names_.data() + t.name_at;
    const auto index = static_cast<std::size_t>(t.entry);
    const iso_entry& e = tree_.entry(index);
    if (e.directory) return refused(ending::is_a_directory, tree_.path(e));
    if (named_by_[index] != -1) return refused(ending::named_twice, tree_.path(e));
    named_by_[index] = -2;  // named, whether placed or skipped
    compared_.push_back(name);
    folder_counts& counts = folders_[t.folder];
    ++counts.compared;
    std::FILE* file = nullptr;
    std::uint32_t size = 0;
    const refusal opened = open_new_file(name, file, size);
    const bool same = opened.how == ending::completed && same_as_image(file, size, e);
    if (file != nullptr) std::fclose(file);
    if (opened.how != ending::completed) return opened;
    if (same) return GO_ON;
    ++counts.changed;
    named_by_[index] = -1;
    const std::size_t i = used_++;
    return place_replacement({name + t.relative_at, name, t.entry}, i);
}

// Sorts the placements by first sector; neighbours must not share one of
// the sectors the replaced files own.
refusal image_plan::check_overlaps() {
    order_.resize(used_);
    for (std::size_t i = 0; i < used_; ++i) order_[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order_.begin(), order_.end(), [this](std::uint32_t a, std::uint32_t b) {
        return first_sector(placements_[a]) < first_sector(placements_[b]);
    });
    std::stable_sort(fields_.begin(), fields_.end(), [](const byte_edit& a, const byte_edit& b) {
        return a.sector != b.sector ? a.sector < b.sector : a.at < b.at;
    });
    for (std::size_t k = 1; k < order_.size(); ++k) {
        const placement& p = placements_[order_[k - 1]];
        const placement& q = placements_[order_[k]];
        const std::uint32_t p_owned = moved_from_[order_[k - 1]] == NO_SECTOR ? sectors_for(p.old_size) : 0;
        const std::uint32_t q_owned = moved_from_[order_[k]] == NO_SECTOR ? sectors_for(q.old_size) : 0;
        const std::uint64_t p_end =
            std::max<std::uint64_t>(first_sector(p) + std::uint64_t{p_owned}, end_sector(p));
        if (first_sector(q) < p_end && std::max(q_owned, end_sector(q) - first_sector(q)) > 0) {
            const std::size_t a = std::min(order_[k - 1], order_[k]);
            const std::size_t b = std::max(order_[k - 1], order_[k]);
            refusal r = refused(ending::overlap, shown_name_[a]);
            r.other = shown_name_[b];
            r.item = static_cast<long>(b);
            return r;
        }
    }
    return GO_ON;
}

namespace {

// Collects the names of the folder's regular files, for add_tree.
struct tree_walk {
    std::vector<char>& names;
    std::vector<std::size_t>& starts;
    std::vector<std::size_t>& relative;
};

void keep_found_file(const char* full, std::size_t relative_at, void* context) {
    auto& walk = *static_cast<tree_walk*>(context);
    walk.starts.push_back(walk.names.size());
    walk.relative.push_back(relative_at);
    walk.names.insert(walk.names.end(), full, full + std::strlen(full) + 1);
}

constexpr std::size_t MISSING_SHOWN = 20;  // paths listed; the rest are counted

}  // namespace

void image_plan::list_missing(const std::vector<tree_file>& missing) {
    missing_.clear();
    for (std::size_t i = 0; i < missing.size() && i < MISSING_SHOWN; ++i) {
        missing_ += "  ";
        missing_ += tree_names_.data() + missing[i].name_at;
        missing_ += '\n';
    }
    if (missing.size() > MISSING_SHOWN) {
        char more[48];
        std::snprintf(more, sizeof more, "  and %zu more\n", missing.size() - MISSING_SHOWN);
        missing_ += more;
    }
}

refusal image_plan::add_tree(const char* folder) {
    std::vector<std::size_t> starts;
    std::vector<std::size_t> relative;
    tree_walk walk{tree_names_, starts, relative};
    std::string unreadable;
    if (!walk_folder(folder, keep_found_file, &walk, unreadable)) {
        missing_ = unreadable;
        return refused(ending::cant_read_folder, missing_.c_str());
    }
    const auto folder_index = static_cast<std::uint32_t>(folders_.size());
    folders_.push_back({folder, 0, 0});
    const std::size_t first = tree_files_.size();
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const char* name = tree_names_.data() + starts[k];
        tree_files_.push_back({starts[k], relative[k], folder_index, tree_.find(name + relative[k])});
    }
    // In the order of their names, so every system lists and places them alike.
    std::sort(tree_files_.begin() + static_cast<long>(first), tree_files_.end(),
              [this](const tree_file& a, const tree_file& b) {
                  return std::strcmp(tree_names_.data() + a.name_at, tree_names_.data() + b.name_at) < 0;
              });
    std::vector<tree_file> missing;
    for (std::size_t k = first; k < tree_files_.size(); ++k) {
        if (tree_files_[k].entry < 0) missing.push_back(tree_files_[k]);
    }
    if (missing.empty()) return GO_ON;
    list_missing(missing);
    return refused(ending::not_on_disc, missing_.c_str());
}

// The tables of one run, for count placements, allocated before any is
// placed: the record loop never grows them.
void image_plan::size_tables(std::size_t count) {
    close_new_files();
    fields_.clear();
    placements_.assign(count, placement{});
    entry_of_.assign(count, -1);
    shown_name_.assign(count, "");
    moved_from_.assign(count, NO_SECTOR);
    record_sectors_.assign(count, 0);
    named_by_.assign(tree_.count(), -1);
    compared_.clear();
    compared_.reserve(tree_files_.size());
    if (same_lba_.empty()) {
        for (std::size_t j = 1; j < tree_.count(); ++j) {
            if (!tree_.entry(j).directory) same_lba_.push_back(static_cast<std::uint32_t>(j));
        }
        std::stable_sort(same_lba_.begin(), same_lba_.end(), [this](std::uint32_t a, std::uint32_t b) {
            return tree_.entry(a).lba < tree_.entry(b).lba;
        });
    }
}

refusal image_plan::place_replacements(const replacement* replacements, std::size_t count) {
    size_tables(count + tree_files_.size());
    for (auto& counts : folders_) counts.compared = counts.changed = 0;
    const refusal room = declare_room();
    if (room.how != ending::completed) return room;
    for (std::size_t i = 0; i < count; ++i) {
        used_ = i + 1;  // the placements so far
        refusal r = place_replacement(replacements[i], i);
        if (r.how != ending::completed) {
            r.item = static_cast<long>(i);
            return r;
        }
    }
    for (const tree_file& t : tree_files_) {
        const refusal r = place_tree_file(t);
        if (r.how != ending::completed) return r;
    }
    if (used_ == 0) return refused(ending::nothing_changed);
    return finish_placing();
}

// The edits that follow from all placements together, then their order.
refusal image_plan::finish_placing() {
    add_padding_edits();
    add_volume_size_edits();
    const refusal found = find_references();
    return found.how == ending::completed ? check_overlaps() : found;
}

// The file whose extent starts at this CD offset; -1 when none does.
long image_plan::entry_starting_at(std::uint32_t cd) const {
    if (cd % USER_DATA_LEN != 0) return -1;
    const std::uint64_t lba = std::uint64_t{cd} / USER_DATA_LEN + volume_.first_lba;
    long zero_length = -1;
    for (std::size_t i = 1; i < tree_.count(); ++i) {
        const iso_entry& e = tree_.entry(i);
        if (!e.primary || e.directory || e.associated || data_lba(e) != lba) continue;
        if (e.size > 0) return static_cast<long>(i);
        zero_length = static_cast<long>(i);  // owns no sector; a file of its own LBA comes first
    }
    return zero_length;
}

// NEWFILE at a CD offset: as if its file were named with -r when an extent
// starts there, else anywhere inside the image.
refusal image_plan::place_at_offset(std::uint32_t cd) {
    placement& p = placements_[0];
    p.cd_start = cd;
    const long index = entry_starting_at(cd);
    entry_of_[0] = index;
    fields_.clear();
    if (index >= 0) shown_name_[0] = tree_.path(tree_.entry(static_cast<std::size_t>(index)));
    const bool past_end = std::uint64_t{cd} + p.size > std::uint64_t{image_.sector_count()} * USER_DATA_LEN;
    const refusal r = index >= 0 ? replace_entry(0, static_cast<std::size_t>(index))
                      : past_end ? refused(ending::past_image_end)
                                 : check_sectors(p);
    return r.how == ending::completed ? finish_placing() : r;
}

refusal image_plan::open_offset_source(const char* source, const hex_answer* offset) {
    size_tables(1);
    used_ = 1;
    placements_[0].name = source;
    placements_[0].new_from = placements_[0].old_last = NO_SECTOR;
    shown_name_[0] = source;
    std::FILE* file = nullptr;
    const refusal opened = open_new_file(source, file, placements_[0].size);
    if (file != nullptr) std::fclose(file);
    if (opened.how != ending::completed || offset == nullptr) return opened;
    if (offset->status != hex_status::number) return refused(ending::does_not_fit);
    return place_at_offset(offset->value);
}

refusal image_plan::create_patch(const char* patch, bool may_replace) {
    patch_name_ = patch;
    if (!may_replace && name_exists(patch)) return refused(ending::patch_exists);
    std::vector<std::FILE*> inputs{image_.file()};
    if (sheet_.is_open()) inputs.push_back(sheet_.sheet_file());
    std::vector<const char*> names(compared_);
    for (std::size_t i = 0; i < used_; ++i) names.push_back(placements_[i].name);
    names.push_back(diz_name_);
    if (patch_would_overwrite_input(patch, inputs.data(), inputs.size(), names.data(), names.size())) {
        return refused(ending::would_overwrite);
    }
    return patch_stream.attach(::create_patch(patch, may_replace)) ? GO_ON : refused(ending::cant_create);
}

refusal image_plan::write_header(const char* description) {
    std::uint8_t check_block[CHECK_BLOCK_LEN];
    if (!image_.read_at(CHECK_BLOCK_AT, check_block, sizeof check_block)) {
        return refused(ending::image_unreadable, image_name_);
    }
    header_source from;
    from.description = description;
    from.image_size = static_cast<std::uint32_t>(image_.size());
    from.check_block = check_block;
    from.format = format_;
    return refused(ending_of_outcome(::write_header(from)));
}

refusal image_plan::write_body(std::uint32_t& records, diz_facts& diz) {
    records = 0;
    diz = diz_facts{};
    image_edits edits{placements_.data(), used_, order_.data(), fields_.data(), fields_.size()};
    const record_form form = format_ == ppf_format::v3 ? PPF3_UNDO_RECORDS : PPF2_RECORDS;
    outcome result = write_image_records(image_, edits, windows_, records, form);
    if (result == outcome::done) result = write_diz_trailer(diz_name_, diz, format_);
    refusal r = refused(ending_of_outcome(result), image_name_);
    for (std::size_t i = 0; i < used_ && result == outcome::source_short; ++i) {
        if (placements_[i].read_short) {
            r.text = placements_[i].name;  // the file "Can't read file" names
            r.item = static_cast<long>(i);
        }
    }
    return r;
}

refusal image_plan::close_patch(const refusal& step) {
    const ending how = ::close_patch(step.how);
    if (how == step.how) return step;
    return refused(how);
}

// The references found to a moved file's old place, one line each.
void image_plan::write_references(std::size_t i, void (*text)(const char*, void*), void* context) const {
    bool any = false;
    for (const reference& ref : references_) {
        if (ref.placement != i) continue;
        if (!any) put_text(text, context, "\nReferences to its old LBA %u:", moved_from_[i]);
        any = true;
        char found[64];
        if (ref.size_unit == 0) {
            std::snprintf(found, sizeof found, "no size beside it");
        } else {
            std::snprintf(found, sizeof found, "%s (%u-bit) at 0x%X",
                          ref.size_unit == 'b' ? "size in bytes" : "sectors", ref.size_len * 8U, ref.beside);
        }
        text("\n  ", context);
        text(ref.file, context);
        put_text(text, context, " at 0x%X: %s, %s: %s", ref.offset, ref.msf ? "MSF" : "32-bit LBA", found,
                 ref.rewritten ? "rewritten" : "reported only");
    }
    if (!any) put_text(text, context, "\nNo reference to its old LBA %u found.", moved_from_[i]);
}

void image_plan::write_summary(std::uint32_t records, void (*text)(const char*, void*), void* context) const {
    std::uint32_t rewritten = 0;
    char count[48];
    if (sheet_image() != nullptr) {
        text("\nImage: ", context);
        text(sheet_image(), context);
    }
    for (std::size_t i = 0; i < used_; ++i) {
        const placement& p = placements_[i];
        rewritten += p.sectors_rewritten;
        text("\n", context);
        text(shown_name_[i], context);  // a name of any length, as given
        counted(count, sizeof count, p.sectors_rewritten, "sector");
        const std::uint32_t lba = first_sector(p) + volume_.first_lba;
        if (p.sector_len != 0 && p.new_from != NO_SECTOR) {
            const std::uint32_t sectors = end_sector(p) - first_sector(p);
            put_text(text, context,
                     ": LBA %u, %u sectors from %u-byte sectors, %u of them in its room, %u -> %u bytes, %s "
                     "rewritten",
                     lba, sectors, static_cast<unsigned>(p.sector_len), end_sector(p) - p.new_from,
                     p.old_size, static_cast<unsigned>(std::uint64_t{sectors} * USER_DATA_LEN), count);
        } else if (p.sector_len != 0) {
            put_text(text, context,
                     ": LBA %u, %u of %u sectors from %u-byte sectors, size stays %u bytes, %s rewritten",
                     lba, end_sector(p) - first_sector(p), sectors_for(p.old_size),
                     static_cast<unsigned>(p.sector_len), p.old_size, count);
        } else if (entry_of_[i] >= 0 && moved_from_[i] != NO_SECTOR) {
            put_text(text, context, ": moved from LBA %u to LBA %u, %u -> %u bytes, %s rewritten",
                     moved_from_[i], lba, p.old_size, p.size, count);
            write_references(i, text, context);
        } else if (entry_of_[i] >= 0) {
            put_text(text, context, ": LBA %u, %u -> %u bytes, %s rewritten", lba, p.old_size, p.size, count);
        } else {
            put_text(text, context,
                     " at CD offset 0x%X: %u bytes, %s rewritten (no ISO 9660 file starts there)",
                     static_cast<unsigned>(p.cd_start), p.size, count);
        }
    }
    for (const folder_counts& f : folders_) {
        text("\nFolder ", context);
        text(f.folder, context);
        put_text(text, context, ": %s compared, %u changed, %u the same and skipped",
                 counted(count, sizeof count, f.compared, "file"), f.changed, f.compared - f.changed);
    }
    put_text(text, context, "\n%s, patch of %llu bytes\n", counted(count, sizeof count, records, "record"),
             static_cast<unsigned long long>(patch_stream.bytes()));
    if (rewritten == 0)
        text("\nThe new files are the same as the old ones: the patch changes nothing.\n", context);
}

void image_plan::close_new_files() {
    for (std::size_t i = 0; i < used_; ++i) close_raw_input(placements_[i].source);
    used_ = 0;
}
