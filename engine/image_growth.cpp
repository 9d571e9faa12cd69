// Files that need more sectors than they own: grown into the free sectors
// right after them, or moved to the lowest free run that holds them, with
// the padding files declared as room shortened and the moved file's old
// place looked for in the game's own files.
#include <algorithm>
#include <cstring>

#include "engine/image_plan.h"
#include "platform/files.h"

namespace {

constexpr std::size_t NEAR = 16;  // how far from a found LBA its size may stand
constexpr std::size_t SCAN_CHUNK = std::size_t{64} * 1024;
constexpr std::size_t SCAN_OVERLAP = 64;  // bytes a chunk shares with the next, for finds across them
constexpr std::size_t MSF_LEN = 3;

std::uint8_t bcd(std::uint32_t v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); }

// The BCD minute, second and frame of a sector's header address.
void msf_of(std::uint32_t lba, std::uint8_t* out) {
    constexpr std::uint32_t FRAMES = 75;
    constexpr std::uint32_t SECONDS = 60;
    const std::uint32_t frame = lba + LEAD_IN_FRAMES;
    out[0] = bcd(frame / (FRAMES * SECONDS));
    out[1] = bcd(frame / FRAMES % SECONDS);
    out[2] = bcd(frame % FRAMES);
}

void put_le(std::uint8_t* out, std::uint32_t value, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

bool holds_le(const std::uint8_t* at, std::uint32_t value, std::size_t len) {
    std::uint8_t bytes[4];
    put_le(bytes, value, len);
    return std::memcmp(at, bytes, len) == 0;
}

bool is_data(sector_layout layout) {
    return layout == sector_layout::mode1 || layout == sector_layout::mode2_form1 ||
           layout == sector_layout::mode2_form2;
}

// The path SYSTEM.CNF's BOOT line names ("cdrom:\SLUS_000.01;1"), in out.
bool boot_path(const char* text, std::size_t len, char* out, std::size_t out_len) {
    for (std::size_t i = 0; i + 4 <= len; ++i) {
        if (std::memcmp(text + i, "BOOT", 4) != 0 || (i > 0 && text[i - 1] != '\n')) continue;
        const char* colon = static_cast<const char*>(std::memchr(text + i, ':', len - i));
        if (colon == nullptr) return false;
        std::size_t n = 0;
        for (const char* c = colon + 1; c < text + len && *c != '\r' && *c != '\n' && *c != ' '; ++c) {
            if (n + 1 < out_len) out[n++] = *c == '\\' ? '/' : *c;
        }
        out[n] = '\0';
        return n > 0;
    }
    return false;
}

}  // namespace

ending growth_conflict(const growth_options& options) {
    return options.relink && !options.move ? ending::relink_needs_move : ending::completed;
}

void image_plan::build_free_map() {
    if (free_built_) return;
    // A cue sheet tells where the data track ends when more tracks follow
    // in its FILE; else it ends with the image.
    const std::uint32_t track = sheet_.is_open() ? sheet_.track_sectors() : cue_image::NO_TRACK_END;
    free_.build(tree_, volume_.first_lba, std::min(track, image_.sector_count()));
    free_built_ = true;
}

// The data sectors (Mode 1, Mode 2 of either form) in a row from sector on,
// at most most of them.
std::uint32_t image_plan::data_run(std::uint32_t sector, std::uint32_t most) {
    std::uint32_t n = 0;
    while (n < most && is_data(layout_at(sector + n))) ++n;
    return n;
}

std::uint32_t image_plan::room_of(const iso_entry& e) {
    const std::uint32_t own = sectors_for(e.size);
    if (data_lba(e) < volume_.first_lba) return own;
    const std::uint32_t end = data_lba(e) - volume_.first_lba + own;
    if (own == 0 || end > image_.sector_count()) return own;
    build_free_map();
    return own + data_run(end, free_.free_from(end));
}

// The lowest run of free data sectors that holds need of them; in a run
// where a declared padding file starts, the file goes at its start.
bool image_plan::lowest_fit(std::uint32_t need, sector_run& run, std::uint32_t& largest) {
    largest = 0;
    for (const sector_run& free : free_.runs()) {
        for (std::uint32_t at = free.start; at < free.start + free.count;) {
            const std::uint32_t n = data_run(at, free.start + free.count - at);
            if (n == 0) {
                ++at;
                continue;
            }
            largest = std::max(largest, n);
            if (n >= need) {
                run = {at, need};
                for (const padding& pad : paddings_) {
                    if (pad.start > at && pad.start + need <= at + n) run.start = pad.start;
                }
                return true;
            }
            at += n;
        }
    }
    return false;
}

refusal image_plan::place_larger(std::size_t i, std::uint32_t first, std::uint32_t own, std::uint32_t need,
                                 const iso_entry& e) {
    placement& p = placements_[i];
    build_free_map();
    const std::uint32_t after = own == 0 ? 0 : data_run(first + own, free_.free_from(first + own));
    if (need <= own + after) {
        p.new_from = first + own;
        p.old_last = first + own - 1;
        free_.take({first + own, need - own});
        return GO_ON;
    }
    const char* path = tree_.path(e);
    if (!growth_.move) {
        refusal r = refused(ending::needs_more_sectors, path, need, own + after);
        r.third = static_cast<unsigned>(p.size - std::uint64_t{own + after} * USER_DATA_LEN);
        return r;
    }
    if (e.attribute_sectors != 0) return refused(ending::move_has_attributes, path);
    sector_run run{};
    std::uint32_t largest = 0;
    if (!lowest_fit(need, run, largest)) return refused(ending::no_room, path, need, largest);
    p.cd_start = std::uint64_t{run.start} * USER_DATA_LEN;
    p.new_from = run.start;
    moved_from_[i] = e.lba;
    free_.take(run);
    for (padding& pad : paddings_) {
        if (pad.start != run.start) continue;
        pad.start = std::min(pad.end, run.start + need);
        pad.taker = i;
    }
    return GO_ON;
}

// The padding files named as room: their sectors count as free.
refusal image_plan::declare_room() {
    paddings_.clear();
    for (const char* path : growth_.room) {
        const long index = tree_.find(path);
        if (index < 0 || tree_.entry(static_cast<std::size_t>(index)).directory) {
            return refused(ending::room_not_found, path);
        }
        const iso_entry& e = tree_.entry(static_cast<std::size_t>(index));
        const std::uint32_t length = sectors_for(e.size);
        if (data_lba(e) < volume_.first_lba ||
            data_lba(e) - volume_.first_lba + length > image_.sector_count()) {
            return refused(ending::extent_past_end, tree_.path(e));
        }
        const std::uint32_t first = data_lba(e) - volume_.first_lba;
        if (data_run(first, length) != length) return refused(ending::room_not_data, tree_.path(e));
        build_free_map();
        free_.release({first, length});
        paddings_.push_back({index, first, first, first + length, 0});
    }
    return GO_ON;
}

// A padding file that gave its first sectors keeps the rest: a later LBA
// and a smaller size, in every record of its extent.
void image_plan::add_padding_edits() {
    for (const padding& pad : paddings_) {
        if (pad.start == pad.first) continue;
        const iso_entry& e = tree_.entry(static_cast<std::size_t>(pad.entry));
        const std::uint64_t taken = std::uint64_t{pad.start - pad.first} * USER_DATA_LEN;
        const auto left = static_cast<std::uint32_t>(e.size > taken ? e.size - taken : 0);
        add_record_edits(pad.taker, e, pad.start + volume_.first_lba, left);
    }
}

// A file that grew or moved past the volume space size makes it grow, in
// every volume descriptor. The size counts from LBA 0, or, as some tools
// write a track of their own, from the track's first sector.
void image_plan::add_volume_size_edits() {
    const std::uint32_t size = tree_.volume_space_size();
    const std::uint64_t counted_from = size > volume_.first_lba ? 0 : volume_.first_lba;
    std::uint64_t end = size;
    std::size_t reaching = 0;
    for (std::size_t i = 0; i < used_; ++i) {
        const std::uint64_t last =
            std::uint64_t{end_sector(placements_[i])} + volume_.first_lba - counted_from;
        if (placements_[i].new_from != NO_SECTOR && last > end) {
            end = last;
            reaching = i;
        }
    }
    if (end == size) return;
    for (std::size_t d = 0; d < tree_.descriptor_count(); ++d) {
        fields_.push_back(both_endian_edit(tree_.descriptor_lba(d) - volume_.first_lba, VOLUME_SPACE_SIZE_AT,
                                           static_cast<std::uint32_t>(end), reaching));
    }
}

// Bytes put at offset of a file whose data starts at sector base, cut where
// they cross from one sector's user data into the next.
void image_plan::add_file_edit(std::uint32_t base, std::uint32_t offset, const std::uint8_t* bytes,
                               std::size_t len, std::size_t placement_index) {
    while (len > 0) {
        const std::uint32_t in_sector = offset % USER_DATA_LEN;
        const std::size_t n = std::min<std::size_t>(len, USER_DATA_LEN - in_sector);
        byte_edit edit{};
        edit.sector = base + offset / static_cast<std::uint32_t>(USER_DATA_LEN);
        edit.at = static_cast<std::uint16_t>(in_sector);
        edit.len = static_cast<std::uint8_t>(n);
        std::memcpy(edit.bytes, bytes, n);
        edit.placement = static_cast<std::uint32_t>(placement_index);
        fields_.push_back(edit);
        bytes += n;
        offset += static_cast<std::uint32_t>(n);
        len -= n;
    }
}

// Where moved file i's old LBA stands in the file of entry, and with
// relink, the table entries that also hold its old size rewritten.
void image_plan::scan_file(std::size_t i, long entry) {
    const iso_entry& f = tree_.entry(static_cast<std::size_t>(entry));
    const placement& moved = placements_[i];
    // The file as the patch leaves it: a replaced file's new bytes.
    const placement* replaced = nullptr;
    for (std::size_t j = 0; j < used_; ++j) {
        if (entry_of_[j] == entry) replaced = &placements_[j];
    }
    if (replaced != nullptr && replaced->sector_len != 0) return;  // whole sectors, no user data to scan
    const std::uint32_t base =
        replaced != nullptr ? first_sector(*replaced) : data_lba(f) - volume_.first_lba;
    const std::uint32_t size = replaced != nullptr ? replaced->size : f.size;
    const std::uint32_t old_lba = moved_from_[i];
    const std::uint32_t old_sectors = sectors_for(moved.old_size);
    const std::uint32_t new_lba = first_sector(moved) + volume_.first_lba;
    std::uint8_t lba_bytes[4];
    std::uint8_t msf_bytes[MSF_LEN];
    put_le(lba_bytes, old_lba, 4);
    msf_of(old_lba, msf_bytes);
    std::vector<std::uint8_t> chunk(SCAN_CHUNK + SCAN_OVERLAP);
    std::FILE* new_file = replaced != nullptr ? open_input(replaced->name) : nullptr;
    if (replaced != nullptr && new_file == nullptr) return;
    for (std::uint32_t from = 0; from < size; from += SCAN_CHUNK) {
        const std::size_t n = std::min<std::size_t>(chunk.size(), size - from);
        bool read = true;
        for (std::size_t got = 0; got < n && read;) {
            const std::uint32_t at = from + static_cast<std::uint32_t>(got);
            const std::size_t piece = std::min<std::size_t>(n - got, USER_DATA_LEN - at % USER_DATA_LEN);
            if (replaced != nullptr) {
                read = read_at(new_file, at, chunk.data() + got, piece);
            } else {
                std::uint8_t raw[RAW_SECTOR_LEN];
                const std::uint32_t sector = base + at / static_cast<std::uint32_t>(USER_DATA_LEN);
                read = image_.read_sector(sector, raw) && carries_user_data(layout_of(raw));
                if (read)
                    std::memcpy(chunk.data() + got, raw + user_data_at(layout_of(raw)) + at % USER_DATA_LEN,
                                piece);
            }
            got += piece;
        }
        if (!read) break;
        const std::size_t scan_end = from + SCAN_CHUNK < size ? SCAN_CHUNK : n;
        for (std::size_t k = 0; k < scan_end; ++k) {
            const bool msf = k + MSF_LEN <= n && std::memcmp(chunk.data() + k, msf_bytes, MSF_LEN) == 0;
            const bool lba = !msf && k + 4 <= n && std::memcmp(chunk.data() + k, lba_bytes, 4) == 0;
            if (!msf && !lba) continue;
            const std::size_t len = msf ? MSF_LEN : 4;
            reference ref{tree_.path(f), from + static_cast<std::uint32_t>(k), msf, 0, 0, 0, false, i};
            // A size beside it, in bytes or in sectors, marks a table entry.
            const std::size_t lo = k >= NEAR ? k - NEAR : 0;
            for (std::size_t b = lo; b + 2 <= n && b <= k + len + NEAR && ref.size_unit == 0; ++b) {
                if (b + len > k && b < k + len) continue;
                if (b + 4 <= n && holds_le(chunk.data() + b, moved.old_size, 4)) {
                    ref = {ref.file, ref.offset, msf, from + static_cast<std::uint32_t>(b), 'b', 4, false, i};
                } else if (b + 4 <= n && old_sectors > 0 && holds_le(chunk.data() + b, old_sectors, 4)) {
                    ref = {ref.file, ref.offset, msf, from + static_cast<std::uint32_t>(b), 's', 4, false, i};
                } else if (old_sectors > 0 && old_sectors < 0x10000 &&
                           holds_le(chunk.data() + b, old_sectors, 2)) {
                    ref = {ref.file, ref.offset, msf, from + static_cast<std::uint32_t>(b), 's', 2, false, i};
                }
            }
            if (growth_.relink && ref.size_unit != 0) {
                std::uint8_t bytes[4];
                if (msf) {
                    msf_of(new_lba, bytes);
                } else {
                    put_le(bytes, new_lba, 4);
                }
                add_file_edit(base, ref.offset, bytes, len, i);
                put_le(bytes, ref.size_unit == 'b' ? moved.size : sectors_for(moved.size), ref.size_len);
                add_file_edit(base, ref.beside, bytes, ref.size_len, i);
                ref.rewritten = true;
            }
            references_.push_back(ref);
            k += len - 1;
        }
    }
    if (new_file != nullptr) std::fclose(new_file);
}

// The files that may hold a moved file's old place: the boot executable
// that SYSTEM.CNF names, and those named to scan.
refusal image_plan::find_references() {
    references_.clear();
    bool any_moved = false;
    for (std::size_t i = 0; i < used_; ++i) any_moved |= moved_from_[i] != NO_SECTOR;
    if (!any_moved) return GO_ON;
    std::vector<long> files;
    const long cnf = tree_.find("/SYSTEM.CNF");
    if (cnf >= 0) {
        const iso_entry& e = tree_.entry(static_cast<std::size_t>(cnf));
        std::uint8_t raw[RAW_SECTOR_LEN];
        if (data_lba(e) >= volume_.first_lba && image_.read_sector(data_lba(e) - volume_.first_lba, raw) &&
            carries_user_data(layout_of(raw))) {
            char path[iso_tree::MAX_PATH_LEN];
            const auto* text = reinterpret_cast<const char*>(raw + user_data_at(layout_of(raw)));
            const long boot = boot_path(text, std::min<std::size_t>(e.size, USER_DATA_LEN), path, sizeof path)
                                  ? tree_.find(path)
                                  : -1;
            if (boot >= 0) files.push_back(boot);
        }
    }
    for (const char* name : growth_.scan) {
        const long index = tree_.find(name);
        if (index < 0 || tree_.entry(static_cast<std::size_t>(index)).directory) {
            return refused(ending::scan_not_found, name);
        }
        if (std::find(files.begin(), files.end(), index) == files.end()) files.push_back(index);
    }
    for (std::size_t i = 0; i < used_; ++i) {
        if (moved_from_[i] == NO_SECTOR) continue;
        for (const long f : files) scan_file(i, f);
    }
    return GO_ON;
}
