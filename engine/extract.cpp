/*
 * Copies chosen files of a disc image into a sink, through plan, check_places, write and
 * write_summary in that order. The planning step marks the wanted entries, takes their names and
 * times from the raw directory records, and builds items_, where an item's kind says whether it is
 * written or only reported. The later steps walk items_, whose path offsets point into text_.
 * Planning resets both, along with options_, first_lba_ and the counts in written_, so it must
 * come first. Sector numbers within the image are disc LBAs minus first_lba_.
 */
#include "engine/extract.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Byte offsets from the start of an ISO 9660 directory record; the name follows directly after its
// one-byte length.
constexpr std::size_t RECORD_DATE_AT = 18;
constexpr std::size_t RECORD_NAME_LEN_AT = 32;
constexpr std::size_t RECORD_NAME_AT = 33;

// Only A to Z fold, whatever the locale; bytes above 0x7F compare as they stand.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool less_ignoring_case(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) < lower(y); });
}

// Equality is built from the ordering itself, so it can't disagree with the sort in read_names
// that brings such names together. The size test is a quick way out.
bool same_ignoring_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && !less_ignoring_case(a, b) && !less_ignoring_case(b, a);
}

// A name as a notice shows it: bytes that are no text, and separators
// inside the name, as \xNN.
void append_shown(std::string& out, const std::uint8_t* name, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) {
        const std::uint8_t c = name[i];
        // A name A/B is shown as A\x2FB, so a slash in a name can't be taken for a folder's. Bytes
        // from 0x80 up pass unchanged.
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
}

template <typename... Args>
void put_text(void (*text)(const char*, void*), void* context, const char* format, Args... args) {
    // A piece over 199 characters is cut, so the ISO paths in notices, which have no such bound,
    // go to text directly.
    char piece[200];
    std::snprintf(piece, sizeof piece, format, args...);
    text(piece, context);
}

// Folders are not counted here; callers that want them too test for them separately.
bool is_written(extract_kind kind) {
    return kind == extract_kind::data || kind == extract_kind::whole_sectors || kind == extract_kind::empty;
}

}  // namespace

// What the run knows of an entry of the tree before it becomes an entry_item.
struct extraction::name_facts {
    std::string name;   // as written
    std::string shown;  // a refused name's ISO path, as notices show it
    file_time time;
    // Set by read_names only once the entry's record has been read, so it says more than the mark
    // select gives.
    bool wanted = false;
    name_fault fault = name_fault::none;
    bool paired = false;
    bool refused_above = false;  // below a folder not written
    // Offset into text_, set by add_items and then read when the paths of the folder's own entries
    // are built.
    std::size_t path_at = 0;
};

// Returns an offset and not a pointer, because text_ can move when a later path is added.
std::size_t extraction::add_text(const std::string& text) {
    const std::size_t at = text_.size();
    text_.insert(text_.end(), text.begin(), text.end());
    text_.push_back('\0');
    return at;
}

// wanted[i]: 1 for each entry to write, 2 for a folder only on the way to one.
refusal extraction::select(const iso_tree& tree, std::vector<std::uint8_t>& wanted) const {
    wanted.assign(tree.count(), options_.paths.empty() ? 1 : 0);
    for (const char* path : options_.paths) {
        const long found = tree.find(path);
        if (found < 0) {
            const long closest = tree.closest(path);
            if (closest < 0) return refused(ending::not_in_empty_image, path);
            refusal r = refused(ending::not_in_image, path);
            r.other = tree.path(tree.entry(static_cast<std::size_t>(closest)));
            return r;
        }
        auto i = static_cast<std::size_t>(found);
        // A path named outright gets 1 even if an earlier path had left 2 there.
        wanted[i] = 1;
        // Climbs to the root, raising only 0 to 2 so that a folder chosen whole stays 1. For
        // DATA/MOVIE/OPEN.STR the file gets 1, MOVIE and DATA get 2, and their other entries stay
        // 0, since the pass below hands down only 1.
        while (i != 0 && tree.entry(i).parent != i) {
            i = tree.entry(i).parent;
            if (wanted[i] == 0) wanted[i] = 2;
        }
    }
    // A parent comes before what it lists, so one pass hands the choice down.
    for (std::size_t i = 1; i < tree.count(); ++i) {
        if (wanted[tree.entry(i).parent] == 1) wanted[i] = 1;
    }
    return GO_ON;
}

// Each wanted entry's name and time from its own directory record, and the
// names that are refused, alone or as pairs.
void extraction::read_names(disc_image& disc, const std::vector<std::uint8_t>& wanted,
                            std::vector<name_facts>& names) const {
    const iso_tree& tree = disc.tree();
    // Indexed like the tree. Entry 0, the root, keeps its defaults and so is never wanted, which
    // is why add_items treats parent 0 apart.
    names.assign(tree.count(), name_facts{});
    std::uint8_t raw[RAW_SECTOR_LEN];
    std::uint32_t in_raw = NO_SECTOR;
    std::vector<std::uint32_t> named;
    for (std::size_t i = 1; i < tree.count(); ++i) {
        const iso_entry& e = tree.entry(i);
        // Marks 1 and 2 both count here, as folders on the way must be made too. The LBA test
        // keeps the unsigned subtraction below from wrapping.
        if (!e.primary || e.associated || wanted[i] == 0 || e.record_lba < first_lba_) continue;
        const std::uint32_t sector = e.record_lba - first_lba_;
        // Records that follow one another in the same sector share one read; a failed read forgets
        // the sector, so the buffer is not taken for valid data.
        if (sector != in_raw) {
            in_raw = disc.image().read_sector(sector, raw) ? sector : NO_SECTOR;
            if (in_raw == NO_SECTOR) continue;
        }
        const sector_layout layout = layout_of(raw);
        if (!carries_user_data(layout)) continue;
        const std::uint8_t* record = raw + user_data_at(layout) + e.record_at;
        const std::size_t len = record[RECORD_NAME_LEN_AT];
        // The name must end within the sector's user data: with 2048 bytes, a record at 2000 whose
        // name takes 20 bytes would end at 2053 and is passed over.
        if (e.record_at + RECORD_NAME_AT + len > USER_DATA_LEN) continue;
        name_facts& n = names[i];
        n.wanted = true;
        n.name = written_name(record + RECORD_NAME_AT, len, e.directory);
        n.time = record_time(record + RECORD_DATE_AT);
        n.fault = check_name(n.name.data(), n.name.size(), options_.windows_names);
        if (n.fault != name_fault::none) {  // a name that passes is shown as the tree's path
            n.shown = tree.path(tree.entry(e.parent));
            n.shown += '/';
            // Uses the record's own bytes, so the notice still shows the version that written_name
            // takes off.
            append_shown(n.shown, record + RECORD_NAME_AT, len);
        }
        named.push_back(static_cast<std::uint32_t>(i));
    }
    // Names of one folder that differ only in case or version: sorted so
    // that each meets its neighbours.
    std::sort(named.begin(), named.end(), [&](std::uint32_t a, std::uint32_t b) {
        const std::uint32_t pa = tree.entry(a).parent;
        const std::uint32_t pb = tree.entry(b).parent;
        // Orders by folder, then by name without case, then by index, so that equal names still
        // have a fixed order. Versions are already off: A.TXT;1 and a.txt;2 end up side by side.
        if (pa != pb) return pa < pb;
        if (less_ignoring_case(names[a].name, names[b].name)) return true;
        return !less_ignoring_case(names[b].name, names[a].name) && a < b;
    });
    // Comparing neighbours is enough for longer runs: of three equal names, the first step marks
    // the first two and the next marks the last two.
    for (std::size_t k = 1; k < named.size(); ++k) {
        const std::uint32_t a = named[k - 1];
        const std::uint32_t b = named[k];
        if (tree.entry(a).parent == tree.entry(b).parent && same_ignoring_case(names[a].name, names[b].name))
            names[a].paired = names[b].paired = true;
    }
}

// What a file is, from its sectors: the kind of the first ones that
// decide, an audio file's track from the cue sheet.
extract_kind extraction::kind_of(disc_image& disc, const iso_entry& e, unsigned& track) const {
    track = 0;
    // Tested before the size and the sectors, as the checks below assume one unbroken run of
    // sectors.
    if (e.interleaved || e.multi_extent) return extract_kind::interleaved;
    if (e.size == 0) return extract_kind::empty;
    const char* form = disc.form_of(e);
    const bool audio = std::strcmp(form, "audio") == 0;
    // A file past the image's end may still belong to an audio track of the cue sheet. It then
    // counts as audio, otherwise as outside. Sectors that are audio themselves need no sheet;
    // without an audio track in it, the track is 0.
    if (audio || std::strcmp(form, "past end") == 0) {
        track = disc.sheet().is_open() ? disc.sheet().track_at(data_lba(e)) : 0;
        const bool audio_track = track != 0 && disc.sheet().track_is_audio(track);
        if (!audio_track) track = 0;
        return audio || audio_track ? extract_kind::audio : extract_kind::outside;
    }
    // Asked before the scan below, so a single Form 2 sector sends the file out as whole sectors.
    if (disc.has_form2_sector(e)) return extract_kind::whole_sectors;
    const std::uint32_t first = data_lba(e) - first_lba_;
    // One sector without user data refuses the whole file, before the sink has been given any of
    // it.
    for (std::uint32_t s = 0; s < sectors_for(e.size); ++s) {
        if (!carries_user_data(disc.layout_at(first + s, true))) return extract_kind::unreadable;
    }
    return extract_kind::data;
}

void extraction::add_items(disc_image& disc, std::vector<name_facts>& names) {
    const iso_tree& tree = disc.tree();
    std::vector<extract_item> files;
    for (std::size_t i = 1; i < tree.count(); ++i) {
        name_facts& n = names[i];
        if (!n.wanted) continue;
        const iso_entry& e = tree.entry(i);
        // Relies on parents coming before their entries in the tree: refused_above and path_at of
        // the parent were settled earlier in this same pass.
        const name_facts& parent = names[e.parent];
        const bool parent_written =
            parent.wanted && !parent.refused_above && parent.fault == name_fault::none && !parent.paired;
        if (e.parent != 0 && !parent_written) {
            // The mark carries on downwards, since an entry below this one finds its own parent
            // refused. None of them becomes an item.
            n.refused_above = true;  // the folder's notice stands for it
            continue;
        }
        // The parent's path is copied into a string first, because add_text may move text_.
        std::string path = e.parent == 0 ? std::string() : std::string(text_.data() + parent.path_at) + '/';
        path += n.name;
        n.path_at = add_text(path);
        extract_item entry_item{static_cast<std::uint32_t>(i),
                                extract_kind::folder,
                                n.path_at,
                                n.path_at,
                                0,
                                n.time,
                                e.directory};
        // A faulty name outranks a pair, and either outranks the file's kind, so the sectors of a
        // refused file are not looked at.
        if (n.fault != name_fault::none) {
            entry_item.kind = extract_kind::bad_name;
        } else if (n.paired) {
            entry_item.kind = extract_kind::name_pair;
        } else if (!e.directory) {
            entry_item.kind = kind_of(disc, e, entry_item.track);
        }
        // Only what a notice names keeps its ISO path.
        if (n.fault != name_fault::none) {
            entry_item.shown_at = add_text(n.shown);
        } else if (entry_item.kind != extract_kind::folder && !is_written(entry_item.kind)) {
            entry_item.shown_at = add_text(tree.path(e));
        }
        (entry_item.kind == extract_kind::folder ? items_ : files).push_back(entry_item);
    }
    // Files in the order of their sectors: the image is read front to back.
    std::stable_sort(files.begin(), files.end(), [&tree](const extract_item& a, const extract_item& b) {
        // Files with the same LBA keep their tree order, as the sort is stable.
        return data_lba(tree.entry(a.entry)) < data_lba(tree.entry(b.entry));
    });
    // Appended after the folders, so write can make each folder before a file needs it.
    items_.insert(items_.end(), files.begin(), files.end());
}

refusal extraction::plan(disc_image& disc, const extract_options& options) {
    // The copy still holds the caller's path pointers, so those strings must live through this
    // call.
    options_ = options;
    first_lba_ = disc.volume().first_lba;
    items_.clear();
    text_.clear();
    written_ = counts{};
    std::vector<std::uint8_t> wanted;
    const refusal chosen = select(disc.tree(), wanted);
    // items_ is still empty here, so after a refusal there is nothing to write.
    if (chosen.how != ending::completed) return chosen;
    std::vector<name_facts> names;
    read_names(disc, wanted, names);
    add_items(disc, names);
    return GO_ON;
}

refusal extraction::check_places(extract_sink& sink) const {
    for (const extract_item& entry_item : items_) {
        if (entry_item.kind != extract_kind::folder && !is_written(entry_item.kind)) continue;
        const place_taken taken = sink.taken(path_of(entry_item));
        // Comes before the other tests, so force can't override it.
        if (taken == place_taken::input) return refused(ending::would_overwrite, path_of(entry_item));
        const bool folder = entry_item.kind == extract_kind::folder;
        // A folder may meet a folder, but not a file or link; a file may not meet a folder, even
        // with force. A file meeting a file needs force.
        if (taken == (folder ? place_taken::other : place_taken::folder))
            return refused(ending::extract_in_the_way, path_of(entry_item));
        if (!folder && taken == place_taken::other && !options_.force)
            return refused(ending::extract_exists, path_of(entry_item));
    }
    return GO_ON;
}

// The file's sectors from the image, a batch a read: their user data, the
// directory's size of it, or whole sectors.
bool extraction::copy_sectors(disc_image& disc, extract_sink& sink, const iso_entry& e, bool whole) {
    const std::uint32_t sectors = sectors_for(e.size);
    const std::uint32_t first = data_lba(e) - first_lba_;
    std::uint64_t left = e.size;
    // Without raw, copying starts 2352 - 2336 = 16 bytes into the sector, past its sync pattern
    // and header.
    const std::size_t whole_len = options_.raw ? RAW_SECTOR_LEN : MODE2_BODY_LEN;
    for (std::uint32_t s = 0; s < sectors;) {
        const std::uint32_t n = std::min<std::uint32_t>(sectors - s, BATCH_SECTORS);
        // Computed in 64 bits: sector 2,000,000 starts at byte 4,704,000,000, beyond what 32 bits
        // hold.
        const std::uint64_t at = std::uint64_t{first + s} * RAW_SECTOR_LEN;
        if (!disc.image().read_at(at, batch_, std::size_t{n} * RAW_SECTOR_LEN)) return false;
        std::size_t packed = 0;
        for (std::uint32_t k = 0; k < n; ++k) {
            // cppcheck-suppress redundantInitialization ; each sector is read before the packing reaches it
            const std::uint8_t* sector = batch_ + std::size_t{k} * RAW_SECTOR_LEN;
            if (whole) {
                // Source and target share batch_ and can overlap, hence memmove. What is packed is
                // never longer than the sectors already passed, so it can't overwrite one still to
                // come.
                std::memmove(batch_ + packed, sector + RAW_SECTOR_LEN - whole_len, whole_len);
                packed += whole_len;
                continue;
            }
            const sector_layout layout = layout_of(sector);
            if (!carries_user_data(layout)) return false;
            // The last sector gives only what is left: with 2048 bytes a sector, a file of 5000
            // bytes takes 2048, 2048 and 904.
            const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(left, USER_DATA_LEN));
            std::memmove(batch_ + packed, sector + user_data_at(layout), len);
            packed += len;
            left -= len;
        }
        if (!sink.write(batch_, packed)) return false;
        written_.bytes += packed;
        s += n;
    }
    return true;
}

refusal extraction::write_file(disc_image& disc, extract_sink& sink, const extract_item& entry_item) {
    const iso_entry& e = disc.tree().entry(entry_item.entry);
    if (!sink.begin_file(path_of(entry_item)))
        return refused(ending::extract_cant_write, path_of(entry_item));
    // An empty file skips the copying but is still begun and ended, so it exists with its time.
    if (entry_item.kind != extract_kind::empty &&
        !copy_sectors(disc, sink, e, entry_item.kind == extract_kind::whole_sectors)) {
        sink.drop_file();
        return refused(ending::image_unreadable, disc.image_name());
    }
    if (!sink.end_file(entry_item.time)) return refused(ending::extract_cant_write, path_of(entry_item));
    // Counted only after end_file succeeds, and under exactly one kind, so data, whole_sectors and
    // empty add up to files.
    ++written_.files;
    ++(entry_item.kind == extract_kind::data            ? written_.data
       : entry_item.kind == extract_kind::whole_sectors ? written_.whole_sectors
                                                        : written_.empty);
    return GO_ON;
}

// Stops at the first refusal; written_ keeps what was counted until then, which write_summary can
// still report.
refusal extraction::write(disc_image& disc, extract_sink& sink) {
    for (const extract_item& entry_item : items_) {
        if (entry_item.kind == extract_kind::folder) {
            if (!sink.make_folder(path_of(entry_item)))
                return refused(ending::extract_cant_make_folder, path_of(entry_item));
            ++written_.folders;
        } else if (is_written(entry_item.kind)) {
            const refusal r = write_file(disc, sink, entry_item);
            if (r.how != ending::completed) return r;
        }
    }
    return GO_ON;
}

// The items of one kind not written, under a line that says why.
void extraction::write_notices(extract_kind kind, const char* why, void (*text)(const char*, void*),
                               void* context) const {
    bool any = false;
    for (const extract_item& entry_item : items_) {
        if (entry_item.kind != kind) continue;
        // The heading waits for the first match, so a kind without items leaves no text at all.
        if (!any) put_text(text, context, "\nNot extracted, %s:", why);
        any = true;
        text("\n  ", context);
        text(text_.data() + entry_item.shown_at, context);
        if (entry_item.track != 0) put_text(text, context, " (track %u)", entry_item.track);
        // The entries below a refused folder have no items of their own, so this line speaks for
        // them.
        if (entry_item.directory) text(" and all it holds", context);
    }
    if (any) text("\n", context);
}

void extraction::write_summary(void (*text)(const char*, void*), void* context) const {
    write_notices(extract_kind::audio, "audio files", text, context);
    write_notices(extract_kind::outside, "files whose sectors lie past the image's end", text, context);
    write_notices(extract_kind::unreadable, "files with sectors that hold no data", text, context);
    write_notices(extract_kind::interleaved, "interleaved files and files in several extents", text, context);
    write_notices(extract_kind::bad_name, "names that could leave the folder or that this system can't hold",
                  text, context);
    write_notices(extract_kind::name_pair,
                  "names that differ only in case or version from another in their folder", text, context);
    // Three separate buffers, because all three texts are used in one format call.
    char files[48];
    char folders[48];
    char bytes[48];
    put_text(text, context,
             "\nExtracted %s and %s, %s: %u of data, %u of whole sectors (%u bytes each), %u empty\n",
             counted(files, sizeof files, written_.files, "file"),
             counted(folders, sizeof folders, written_.folders, "folder"),
             counted(bytes, sizeof bytes, written_.bytes, "byte"), written_.data, written_.whole_sectors,
             static_cast<unsigned>(options_.raw ? RAW_SECTOR_LEN : MODE2_BODY_LEN), written_.empty);
}
