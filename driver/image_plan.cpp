/*
 * Places new files over parts of a disc image and writes the patch that does so. open_image comes
 * first and reads the tree; place_replacements, or open_offset_source with place_at_offset, then
 * fills the placements; create_image_patch, write_image_header and write_image_body write from
 * them, and write_summary describes them before close_new_files lets them go. The steps share the
 * image, the tree and arrays indexed by placement, so they serve one run at a time and in this
 * order. A placing step that can't go on returns a refusal that says why, else GO_ON.
 */
#include "driver/image_plan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "driver/run_steps.h"
#include "patch/diz_trailer.h"
#include "patch/header_writer.h"
#include "patch/streams.h"
#include "platform/files.h"

namespace {

constexpr unsigned PROGRESS_STEP_SHIFT = 22;  // a report every 4 MiB read

progress_report progress = nullptr;

// The original image, only ever read.
class image_file final : public image_reader {
public:
    bool open(const char* name) {
        // The object is reused: opening another image closes the one before. A file that isn't
        // regular is refused with size 0, and stays in file_ until the next open.
        if (file_ != nullptr) std::fclose(file_);
        size_ = 0;
        file_ = open_input(name);
        if (file_ == nullptr) return false;
        const file_facts facts = examine(file_);
        size_ = facts.kind == file_kind::regular ? static_cast<std::uint64_t>(facts.size) : 0;
        return facts.kind == file_kind::regular;
    }
    std::FILE* file() const { return file_; }
    bool read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) override {
        const std::uint64_t step = offset >> PROGRESS_STEP_SHIFT;
        // Compares for a change, not for progress, so a jump back to an earlier 4 MiB step is
        // reported too. Offset 5000000 is in step 1.
        if (progress != nullptr && step != reported_step_) {
            reported_step_ = step;
            progress(offset, size_);
        }
        // The :: picks the free function; without it the name would mean this method.
        return ::read_at(file_, offset, out, n);
    }
    std::uint64_t size() const override { return size_; }

private:
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
    // No offset shifted right by 22 bits gives all ones, so the first read is reported.
    std::uint64_t reported_step_ = ~std::uint64_t{0};
};

refusal refused(ending how, const char* text = "", const char* other = "", unsigned first = 0,
                unsigned second = 0) {
    return {how, text, other, first, second, -1};
}

// r is a copy, so the refusal passed in keeps its item of -1.
refusal about(refusal r, std::size_t item) {
    r.item = static_cast<long>(item);
    return r;
}

image_file image;
iso_tree tree;  // large tables: kept out of the stack
placement placements[MAX_REPLACEMENTS];
long entry_of[MAX_REPLACEMENTS];  // the tree entry each placement replaces, or -1
const char* shown_name[MAX_REPLACEMENTS];
const char* file_name[MAX_REPLACEMENTS];  // the new file of each placement
std::size_t placements_used = 0;
// Scratch space for list_files: the entry numbers it sorts, so that the tree's own order stays.
std::size_t order[iso_tree::MAX_ENTRIES];

refusal open_new_file(const char* name, std::FILE*& file, std::uint32_t& size) {
    // Set before the open, because the endings for a file that can't be opened or measured take
    // the name from there.
    set_source_name(name);
    file = open_input(name);
    if (file == nullptr) return refused(ending::cant_open);
    const ending measured = measure_new_file(file, size);
    // file stays set when measuring fails; it is the placement's source, which close_new_files
    // closes.
    return measured == ending::completed ? GO_ON : refused(measured);
}

refusal check_sectors(const placement& p) {
    std::uint32_t lba = 0;
    if (!find_unwritable_sector(image, p, lba)) return GO_ON;
    std::uint8_t raw[RAW_SECTOR_LEN];
    // The sector is read again just to choose the message: Form 2 has its own, and a sector that
    // can't be read gets the general one.
    const bool form2 = image.read_sector(lba, raw) && layout_of(raw) == sector_layout::mode2_form2;
    return refused(form2 ? ending::form2_sector : ending::no_data_sector, "", "", lba);
}

// The new file takes the place of entry e, within the sectors it owns.
refusal replace_entry(placement& p, long index) {
    const iso_entry& e = tree.entry(static_cast<std::size_t>(index));
    const char* path = tree.path(e);
    // Added in 64 bits, since an LBA near the 32-bit limit plus a length could wrap and seem to
    // fit.
    if (std::uint64_t{e.lba} + sectors_for(e.size) > image.sector_count()) {
        return refused(ending::extent_past_end, path);
    }
    // Compares sectors, not bytes: an old file of 3000 bytes owns two sectors, so a new one of up
    // to 4096 bytes fits.
    if (sectors_for(p.size) > sectors_for(e.size)) {
        return refused(ending::needs_more_sectors, path, "", sectors_for(p.size), sectors_for(e.size));
    }
    // CD offsets count 2048 bytes a sector, not 2352: LBA 100 starts at 204800.
    p.cd_start = std::uint64_t{e.lba} * USER_DATA_LEN;
    p.replaces_entry = true;
    p.old_size = e.size;
    p.record_lba = e.record_lba;
    p.record_at = e.record_at;
    return check_sectors(p);
}

refusal place_replacement(const replacement& r, std::size_t i) {
    const long index = tree.find(r.iso_path);
    if (index < 0) return refused(ending::not_in_image, r.iso_path);
    if (tree.entry(static_cast<std::size_t>(index)).directory)
        return refused(ending::is_a_directory, r.iso_path);
    // Compares entry numbers, not names, so two spellings that find the same entry are caught as
    // well.
    for (std::size_t j = 0; j < i; ++j) {
        if (entry_of[j] == index) return refused(ending::named_twice, r.iso_path);
    }
    placement& p = placements[i];
    // Starts from a clean placement, so nothing of an earlier run is left, and source is set from
    // here on only by open_new_file.
    p = placement{};
    file_name[i] = r.new_file;
    const refusal opened = open_new_file(r.new_file, p.source, p.size);
    if (opened.how != ending::completed) return opened;
    entry_of[i] = index;
    shown_name[i] = tree.path(tree.entry(static_cast<std::size_t>(index)));
    return replace_entry(p, index);
}

// Sectors the replaced file owns on the disc.
bool owned_overlap(std::size_t a, std::size_t b) {
    const placement& p = placements[a];
    const placement& q = placements[b];
    // The old size counts, since the whole old extent belongs to the replacement even when the new
    // file is shorter. Ends are exclusive: a file in sectors 100 and 101 does not overlap one that
    // starts at 102.
    const std::uint64_t p_end = first_sector(p) + std::uint64_t{sectors_for(p.old_size)};
    const std::uint64_t q_end = first_sector(q) + std::uint64_t{sectors_for(q.old_size)};
    return first_sector(p) < q_end && first_sector(q) < p_end;
}

// The file whose extent starts at this CD offset; -1 when none does.
long entry_starting_at(std::uint32_t cd) {
    // An extent starts on a sector boundary, so 204800 may match a file at LBA 100 while 204801
    // can match none.
    if (cd % USER_DATA_LEN != 0) return -1;
    long zero_length = -1;
    for (std::size_t i = 1; i < tree.count(); ++i) {
        const iso_entry& e = tree.entry(i);
        if (e.directory || std::uint64_t{e.lba} * USER_DATA_LEN != cd) continue;
        // A file with bytes wins at once over an empty one at the same LBA, whichever the tree
        // lists first.
        if (e.size > 0) return static_cast<long>(i);
        zero_length = static_cast<long>(i);  // owns no sector; a file of its own LBA comes first
    }
    return zero_length;
}

const char* form_of(const iso_entry& e) {
    unsigned mode1 = 0;
    unsigned form1 = 0;
    unsigned form2 = 0;
    const std::uint32_t sectors = sectors_for(e.size);
    for (std::uint32_t s = 0; s < sectors; ++s) {
        // The first 24 bytes hold the sync, header and subheader, so the rest of each sector isn't
        // read. They go into a zeroed full-size sector, because layout_of takes a raw one.
        std::uint8_t head[FORM1_DATA_AT] = {};
        if (!image.read_at((std::uint64_t{e.lba} + s) * RAW_SECTOR_LEN, head, sizeof head)) return "past end";
        std::uint8_t raw[RAW_SECTOR_LEN] = {};
        std::memcpy(raw, head, sizeof head);
        const sector_layout layout = layout_of(raw);
        // A sector raises one counter at most. Audio or an unknown mode raises none, so a file
        // with such a sector ends up as "mixed".
        mode1 += layout == sector_layout::mode1 ? 1U : 0U;
        form1 += layout == sector_layout::mode2_form1 ? 1U : 0U;
        form2 += layout == sector_layout::mode2_form2 ? 1U : 0U;
    }
    // Has to come before the comparisons: with no sectors, mode1 == sectors would hold as 0 == 0
    // and an empty file would show as "Mode 1".
    if (sectors == 0) return "-";
    if (mode1 == sectors) return "Mode 1";
    if (form1 == sectors) return "Form 1";
    if (form2 == sectors) return "Form 2";
    return "mixed";
}

// One piece of the summary, formatted.
template <typename... Args>
void put_text(void (*text)(const char*, void*), void* context, const char* format, Args... args) {
    // snprintf cuts a piece to 127 characters and its end byte, which is why write_summary hands
    // names to text directly.
    char piece[128];
    std::snprintf(piece, sizeof piece, format, args...);
    text(piece, context);
}

}  // namespace

std::size_t format_refusal(const refusal& r, char* out, std::size_t len) {
    const char* format = message_format(r.how);
    const char* name = named_in_message(r.how);
    int n = 0;
    // The arguments must match each ending's format in number and type, so an ending whose format
    // takes numbers or two names needs a case of its own here.
    switch (r.how) {
    case ending::needs_more_sectors: n = std::snprintf(out, len, format, r.text, r.first, r.second); break;
    case ending::form2_sector:
    case ending::no_data_sector: n = std::snprintf(out, len, format, r.first); break;
    case ending::overlap: n = std::snprintf(out, len, format, r.text, r.other); break;
    // Formats without a name come here too; printf functions ignore an argument the format doesn't
    // use.
    default: n = std::snprintf(out, len, format, name != nullptr ? name : r.text); break;
    }
    // A negative count is a formatting error and becomes 0. The count can exceed len when the text
    // was cut.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void set_progress_report(progress_report report) { progress = report; }

refusal open_image(const char* name) {
    if (!image.open(name)) return refused(ending::cant_open_image, name);
    // The volume is checked before the tree is read, so an unsuitable image gets its specific
    // message and not that of a bad tree.
    switch (check_volume(image)) {
    case volume_check::ok: break;
    case volume_check::iso_2048: return refused(ending::image_is_iso2048, name);
    case volume_check::not_whole: return refused(ending::image_not_whole, name);
    case volume_check::too_large: return refused(ending::image_too_large, name);
    case volume_check::no_sync: return refused(ending::image_no_sync, name);
    case volume_check::no_descriptor: return refused(ending::image_no_descriptor, name);
    }
    return tree.read(image) ? GO_ON : refused(ending::image_bad_tree, name);
}

void list_files(void (*row)(const file_row&, void*), void* context) {
    std::size_t files = 0;
    for (std::size_t i = 1; i < tree.count(); ++i) {
        if (!tree.entry(i).directory) order[files++] = i;
    }
    std::sort(order, order + files, [](std::size_t a, std::size_t b) {
        const iso_entry& x = tree.entry(a);
        const iso_entry& y = tree.entry(b);
        // The path settles ties, since files can share an LBA, as empty ones may; the listing then
        // comes out the same each time.
        return x.lba != y.lba ? x.lba < y.lba : std::strcmp(tree.path(x), tree.path(y)) < 0;
    });
    for (std::size_t i = 0; i < files; ++i) {
        const iso_entry& e = tree.entry(order[i]);
        // form_of reads the head of each sector of the file, so a listing takes time with large
        // files and sets off progress reports.
        const file_row r{tree.path(e),        e.lba,     std::uint64_t{e.lba} * USER_DATA_LEN, e.size,
                         sectors_for(e.size), form_of(e)};
        row(r, context);
    }
}

refusal place_replacements(const replacement* replacements, std::size_t count) {
    // count may be at most MAX_REPLACEMENTS, the length of the arrays.
    placements_used = count;
    for (std::size_t i = 0; i < count; ++i) {
        const refusal r = place_replacement(replacements[i], i);
        if (r.how != ending::completed) {
            // With i = 2, a file that was opened but then refused gives 3, so close_new_files
            // reaches it; one refused before it was opened gives 2.
            placements_used = i + (placements[i].source != nullptr ? 1 : 0);  // the files opened, to close
            return about(r, i);
        }
    }
    // Pairs are compared once all are placed, as each needs its start and old size. The later one
    // of a pair is named as the item.
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = i + 1; j < count; ++j) {
            if (owned_overlap(i, j)) return about(refused(ending::overlap, shown_name[i], shown_name[j]), j);
        }
    }
    return GO_ON;
}

// NEWFILE at a CD offset: as if its file were named with -r when an extent
// starts there, else anywhere inside the image.
refusal place_at_offset(std::uint32_t cd) {
    // Needs the file that open_offset_source opened, as the size set there decides whether it
    // fits.
    placement& p = placements[0];
    p.cd_start = cd;
    const long index = entry_starting_at(cd);
    entry_of[0] = index;
    if (index >= 0) {
        shown_name[0] = tree.path(tree.entry(static_cast<std::size_t>(index)));
        return replace_entry(p, index);
    }
    // Measured in user data bytes: an image of 100 sectors ends at 204800, so 800 bytes at 204000
    // just fit.
    if (std::uint64_t{cd} + p.size > std::uint64_t{image.sector_count()} * USER_DATA_LEN) {
        return refused(ending::past_image_end);
    }
    return check_sectors(p);
}

refusal open_offset_source(const char* source, const hex_answer* offset) {
    // Counted before the open, so that close_new_files also covers a file that opened but was then
    // refused.
    placements_used = 1;
    placements[0] = placement{};
    shown_name[0] = source;
    file_name[0] = source;
    const refusal opened = open_new_file(source, placements[0].source, placements[0].size);
    // Without an offset this returns GO_ON with the file open but not placed; place_at_offset must
    // follow before anything is written.
    if (opened.how != ending::completed || offset == nullptr) return opened;
    if (offset->status != hex_status::number) return refused(ending::does_not_fit);
    return place_at_offset(offset->value);
}

refusal create_image_patch(const char* patch) {
    std::FILE* inputs[MAX_REPLACEMENTS + 1];
    inputs[0] = image.file();
    for (std::size_t i = 0; i < placements_used; ++i) inputs[i + 1] = placements[i].source;
    // Checked before create_patch, against the image and the new files, while they are all open.
    if (patch_would_overwrite_input(patch, inputs, placements_used + 1, false)) {
        return refused(ending::would_overwrite);
    }
    return patch_stream.attach(create_patch(patch)) ? GO_ON : refused(ending::cant_create);
}

outcome write_image_header(const char* description) {
    std::uint8_t check_block[CHECK_BLOCK_LEN];
    // Read before the header is written, so a failure here leaves no part of the header in the
    // patch.
    if (!image.read_at(CHECK_BLOCK_AT, check_block, sizeof check_block)) return outcome::image_unreadable;
    header_source from;
    from.description = description;
    // Narrowed to 32 bits; open_image has already refused an image that check_volume finds too
    // large.
    from.image_size = static_cast<std::uint32_t>(image.size());
    from.check_block = check_block;
    return write_header(from);
}

outcome write_image_body(std::uint32_t& records) {
    records = 0;
    outcome result = write_image_records(image, placements, placements_used, records);
    // Runs whatever the result, since a failed write is when the name is needed. If several files
    // read short, the last one is named.
    for (std::size_t i = 0; i < placements_used; ++i) {
        if (placements[i].read_short) set_source_name(file_name[i]);  // the file "Can't read file" names
    }
    // The trailer follows complete records only; after a failure the first outcome is returned
    // unchanged.
    if (result == outcome::done) result = write_diz_trailer();
    return result;
}

std::size_t placement_count() { return placements_used; }
const placement& placement_at(std::size_t i) { return placements[i]; }

void write_summary(std::uint32_t records, void (*text)(const char*, void*), void* context) {
    for (std::size_t i = 0; i < placements_used; ++i) {
        const placement& p = placements[i];
        text("\n", context);
        text(shown_name[i], context);  // a name of any length, as given
        // A placement with an entry is described by its LBA and old size; one at a bare offset has
        // neither to show.
        if (entry_of[i] >= 0) {
            put_text(text, context, ": LBA %u, %u -> %u bytes, %u sectors rewritten", first_sector(p),
                     p.old_size, p.size, p.sectors_rewritten);
        } else {
            put_text(text, context,
                     " at CD offset 0x%X: %u bytes, %u sectors rewritten (no ISO 9660 file starts there)",
                     static_cast<unsigned>(p.cd_start), p.size, p.sectors_rewritten);
        }
    }
    put_text(text, context, "\n%u records, patch of %llu bytes\n", records,
             static_cast<unsigned long long>(patch_stream.bytes()));
    if (records == 0)
        text("\nThe new files are the same as the old ones: the patch holds no records.\n", context);
}

void close_new_files() {
    for (std::size_t i = 0; i < placements_used; ++i) {
        if (placements[i].source != nullptr) std::fclose(placements[i].source);
        // Cleared along with the count, so a second call closes nothing twice and a later run can
        // tell opened files from unopened ones.
        placements[i].source = nullptr;
    }
    placements_used = 0;
}
