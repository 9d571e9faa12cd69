#include "engine/image_plan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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

}  // namespace

const char* counted(char* out, std::size_t len, std::uint64_t n, const char* noun) {
    std::snprintf(out, len, "%llu %s%s", static_cast<unsigned long long>(n), noun, n == 1 ? "" : "s");
    return out;
}

std::size_t format_refusal(const refusal& r, char* out, std::size_t len) {
    const char* format = message_format(r.how);
    int n = 0;
    switch (r.how) {
    case ending::needs_more_sectors:
    case ending::no_room: n = std::snprintf(out, len, format, r.text, r.first, r.second); break;
    case ending::image_low_first_lba:
    case ending::image_bad_block_size: n = std::snprintf(out, len, format, r.text, r.first); break;
    case ending::form2_sector:
    case ending::no_data_sector: n = std::snprintf(out, len, format, r.first); break;
    case ending::too_many_replacements:
        n = std::snprintf(out, len, format, static_cast<unsigned>(MAX_REPLACEMENTS));
        break;
    case ending::overlap: n = std::snprintf(out, len, format, r.text, r.other); break;
    default: n = std::snprintf(out, len, format, r.text); break;
    }
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

image_plan::image_file::~image_file() {
    if (file_ != nullptr) std::fclose(file_);
}

bool image_plan::image_file::open(const char* name) {
    file_ = open_input(name);
    if (file_ == nullptr) return false;
    const file_facts facts = examine(file_);
    size_ = facts.kind == file_kind::regular ? static_cast<std::uint64_t>(facts.size) : 0;
    return facts.kind == file_kind::regular;
}

bool image_plan::image_file::read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    const std::uint64_t step = offset >> PROGRESS_STEP_SHIFT;
    if (progress != nullptr && step != reported_step_) {
        reported_step_ = step;
        progress(offset, size_);
    }
    return ::read_at(file_, offset, out, n);
}

// The tables are filled as the run goes; what a run doesn't reach costs no
// memory.
// cppcheck-suppress uninitMemberVar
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

refusal image_plan::open_image(const char* name) {
    image_name_ = name;
    if (!image_.open(name)) return refused(ending::cant_open_image, name);
    switch (check_volume(image_, volume_)) {
    case volume_check::ok: break;
    case volume_check::iso_2048: return refused(ending::image_is_iso2048, name);
    case volume_check::not_whole: return refused(ending::image_not_whole, name);
    case volume_check::too_large: return refused(ending::image_too_large, name);
    case volume_check::no_sync: return refused(ending::image_no_sync, name);
    case volume_check::no_descriptor: return refused(ending::image_no_descriptor, name);
    case volume_check::low_first_lba: return refused(ending::image_low_first_lba, name, volume_.named_lba);
    case volume_check::bad_block_size: return refused(ending::image_bad_block_size, name, volume_.block_size);
    }
    return tree_.read(image_, volume_.first_lba) ? GO_ON : refused(ending::image_bad_tree, name);
}

sector_layout image_plan::layout_at(std::uint32_t sector) {
    if (layouts_.empty()) layouts_.assign(image_.sector_count(), 0);
    std::uint8_t& known = layouts_[sector];
    if (known == 0) {
        std::uint8_t raw[RAW_SECTOR_LEN] = {};  // only the head is read: sync, header and subheader
        if (!image_.read_at(std::uint64_t{sector} * RAW_SECTOR_LEN, raw, FORM1_DATA_AT))
            return sector_layout::no_sync;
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
        const file_row r{tree_.path(e),       i,          data_lba(e), sector * USER_DATA_LEN, e.size,
                         sectors_for(e.size), room_of(e), form_of(e)};
        row(r, context);
    }
}

refusal image_plan::open_new_file(const char* name, std::FILE*& file, std::uint32_t& size) const {
    file = open_input(name);
    if (file == nullptr) return refused(ending::cant_open, name);
    const ending measured = measure_new_file(file, size);
    return measured == ending::completed ? GO_ON : refused(measured, name);
}

// The file's own sectors that it keeps must carry user data; new sectors
// were checked as room.
refusal image_plan::check_sectors(const placement& p) {
    placement own = p;
    if (p.new_from != NO_SECTOR) {
        own.size = static_cast<std::uint32_t>((std::uint64_t{p.new_from} * USER_DATA_LEN) - p.cd_start);
        own.replaces_entry = false;
    }
    std::uint32_t sector = 0;
    if (!find_unwritable_sector(image_, own, sector)) return GO_ON;
    const bool form2 = sector < image_.sector_count() && layout_at(sector) == sector_layout::mode2_form2;
    return refused(form2 ? ending::form2_sector : ending::no_data_sector, "", sector + volume_.first_lba);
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
    const std::uint32_t new_sectors = std::max(sectors_for(p.size), 1U);
    const bool moved = p.new_from == first_sector(p);
    if (old_sectors == 0 || (new_sectors == old_sectors && !moved)) return;
    std::uint8_t raw[RAW_SECTOR_LEN];
    if (!image_.read_sector(old_first + old_sectors - 1, raw)) return;
    if (layout_of(raw) == sector_layout::mode2_form1) p.end_marks = raw[SUBMODE_AT] & SUBMODE_END_MARKS;
}

// Every directory record of the entry's extent, in every tree, gets the new
// extent and size: its other names and its Joliet name too.
void image_plan::add_record_edits(std::size_t i, const iso_entry& e, std::uint32_t lba, std::uint32_t size) {
    for (std::size_t j = 1; j < tree_.count(); ++j) {
        const iso_entry& other = tree_.entry(j);
        if (other.directory || other.associated || other.lba != e.lba || other.size != e.size ||
            other.record_lba < volume_.first_lba)
            continue;
        const std::uint32_t sector = other.record_lba - volume_.first_lba;
        if (lba != e.lba)
            fields_.push_back(both_endian_edit(sector, other.record_at + DIRECTORY_RECORD_EXTENT_AT, lba, i));
        if (size != e.size)
            fields_.push_back(both_endian_edit(sector, other.record_at + DIRECTORY_RECORD_SIZE_AT, size, i));
    }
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
    take_sector_kind(p, first, own);
    const std::uint32_t need = sectors_for(p.size);
    if (need > own) {
        const refusal placed = place_larger(i, first, own, need, e);
        if (placed.how != ending::completed) return placed;
    }
    mark_end(p, first, own);
    const std::uint32_t lba = first_sector(p) + volume_.first_lba;
    add_record_edits(i, e, moved_from_[i] == NO_SECTOR ? e.lba : lba, p.size);
    return check_sectors(p);
}

refusal image_plan::place_replacement(const replacement& r, std::size_t i) {
    const bool by_entry = r.entry > 0 && static_cast<std::size_t>(r.entry) < tree_.count() &&
                          tree_.entry(static_cast<std::size_t>(r.entry)).primary &&
                          !tree_.entry(static_cast<std::size_t>(r.entry)).associated;
    const long index = by_entry ? r.entry : tree_.find(r.iso_path);
    if (index < 0) return refused(ending::not_in_image, r.iso_path);
    const iso_entry& e = tree_.entry(static_cast<std::size_t>(index));
    if (e.directory) return refused(ending::is_a_directory, r.iso_path);
    for (std::size_t j = 0; j < i; ++j) {
        if (entry_of_[j] == index) return refused(ending::named_twice, by_entry ? tree_.path(e) : r.iso_path);
    }
    if (std::any_of(paddings_.begin(), paddings_.end(),
                    [index](const padding& pad) { return pad.entry == index; })) {
        return refused(ending::room_is_replaced, tree_.path(e));
    }
    placement& p = placements_[i];
    p = placement{};
    file_name_[i] = r.new_file;
    entry_of_[i] = -1;
    shown_name_[i] = tree_.path(e);
    const refusal opened = open_new_file(r.new_file, p.source, p.size);
    if (opened.how != ending::completed) return opened;
    entry_of_[i] = index;
    return replace_entry(i, static_cast<std::size_t>(index));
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

refusal image_plan::place_replacements(const replacement* replacements, std::size_t count) {
    close_new_files();
    fields_.clear();
    const refusal room = declare_room();
    if (room.how != ending::completed) return room;
    for (std::size_t i = 0; i < count; ++i) {
        used_ = i + 1;  // the files opened so far, to close
        refusal r = place_replacement(replacements[i], i);
        if (r.how != ending::completed) {
            r.item = static_cast<long>(i);
            return r;
        }
    }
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
    close_new_files();
    used_ = 1;
    placements_[0] = placement{};
    placements_[0].new_from = placements_[0].old_last = NO_SECTOR;
    moved_from_[0] = NO_SECTOR;
    entry_of_[0] = -1;
    shown_name_[0] = source;
    file_name_[0] = source;
    const refusal opened = open_new_file(source, placements_[0].source, placements_[0].size);
    if (opened.how != ending::completed || offset == nullptr) return opened;
    if (offset->status != hex_status::number) return refused(ending::does_not_fit);
    return place_at_offset(offset->value);
}

refusal image_plan::create_patch(const char* patch) {
    patch_name_ = patch;
    std::vector<std::FILE*> inputs{image_.file()};
    for (std::size_t i = 0; i < used_; ++i) inputs.push_back(placements_[i].source);
    if (patch_would_overwrite_input(patch, inputs.data(), inputs.size(), false)) {
        return refused(ending::would_overwrite);
    }
    return patch_stream.attach(::create_patch(patch)) ? GO_ON : refused(ending::cant_create);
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

refusal image_plan::write_body(std::uint32_t& records, bool& diz_added) {
    records = 0;
    diz_added = false;
    image_edits edits{placements_, used_, order_.data(), fields_.data(), fields_.size()};
    const record_form form = format_ == ppf_format::v3 ? PPF3_UNDO_RECORDS : PPF2_RECORDS;
    outcome result = write_image_records(image_, edits, windows_, records, form);
    if (result == outcome::done) result = write_diz_trailer(diz_added, format_);
    refusal r = refused(ending_of_outcome(result), image_name_);
    for (std::size_t i = 0; i < used_ && result == outcome::source_short; ++i) {
        if (placements_[i].read_short) {
            r.text = file_name_[i];  // the file "Can't read file" names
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
    for (std::size_t i = 0; i < used_; ++i) {
        const placement& p = placements_[i];
        rewritten += p.sectors_rewritten;
        text("\n", context);
        text(shown_name_[i], context);  // a name of any length, as given
        counted(count, sizeof count, p.sectors_rewritten, "sector");
        const std::uint32_t lba = first_sector(p) + volume_.first_lba;
        if (entry_of_[i] >= 0 && moved_from_[i] != NO_SECTOR) {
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
    put_text(text, context, "\n%s, patch of %llu bytes\n", counted(count, sizeof count, records, "record"),
             static_cast<unsigned long long>(patch_stream.bytes()));
    if (rewritten == 0)
        text("\nThe new files are the same as the old ones: the patch changes nothing.\n", context);
}

void image_plan::close_new_files() {
    for (std::size_t i = 0; i < used_; ++i) {
        if (placements_[i].source != nullptr) std::fclose(placements_[i].source);
        placements_[i].source = nullptr;
    }
    used_ = 0;
}
