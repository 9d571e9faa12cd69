#include "engine/references.h"

#include <algorithm>
#include <cstring>

#include "disc/little_endian.h"
#include "platform/files.h"

namespace {

constexpr std::size_t NEAR = 16;  // how far from a found LBA its size may stand
constexpr std::size_t SCAN_CHUNK = std::size_t{64} * 1024;
constexpr std::size_t SCAN_OVERLAP = 64;  // bytes a chunk shares with the next, for finds across them
constexpr std::size_t MSF_LEN = 3;

bool holds_le(const std::uint8_t* at, std::uint32_t value, std::size_t len) {
    std::uint8_t bytes[4];
    store_le(bytes, value, len);
    return std::memcmp(at, bytes, len) == 0;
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

// Where the LBA that placement i's file had stands in the file of entry (a
// moved file's old one, or the one a file kept while its number of sectors
// changed), and with relink, the table entries that also hold its old size
// rewritten. A size of 0 never counts as the size beside it.
void scan_file(disc_image& disc, placement_plan& plan, std::size_t i, long entry,
               std::vector<reference>& found) {
    const iso_entry& f = disc.tree().entry(static_cast<std::size_t>(entry));
    const placement& moved = plan.placed(i);
    // The file as the patch leaves it: a replaced file's new bytes.
    const placement* replaced = nullptr;
    for (std::size_t j = 0; j < plan.used(); ++j) {
        if (plan.entry_of(j) == entry) replaced = &plan.placed(j);
    }
    if (replaced != nullptr && replaced->sector_len != 0) return;  // whole sectors, no user data to scan
    const std::uint32_t base =
        replaced != nullptr ? first_sector(*replaced) : data_lba(f) - disc.volume().first_lba;
    const std::uint32_t size = replaced != nullptr ? replaced->size : f.size;
    const std::uint32_t old_lba = plan.looked_for(i);
    const std::uint32_t old_sectors = sectors_for(moved.old_size);
    const std::uint32_t new_lba = first_sector(moved) + disc.volume().first_lba;
    std::uint8_t lba_bytes[4];
    std::uint8_t msf_bytes[MSF_LEN];
    store_le(lba_bytes, old_lba, 4);
    header_address(old_lba, msf_bytes);
    std::vector<std::uint8_t> chunk(SCAN_CHUNK + SCAN_OVERLAP);
    std::FILE* new_file = replaced != nullptr ? open_input(replaced->name) : nullptr;
    if (replaced != nullptr && new_file == nullptr) return;
    for (std::uint32_t from = 0; from < size; from += SCAN_CHUNK) {
        const std::size_t n = std::min<std::size_t>(chunk.size(), size - from);
        // The new file in one read; the image's sectors through its window.
        bool read = replaced == nullptr || read_at(new_file, from, chunk.data(), n);
        for (std::size_t got = 0; replaced == nullptr && got < n && read;) {
            const std::uint32_t at = from + static_cast<std::uint32_t>(got);
            const std::size_t piece = std::min<std::size_t>(n - got, USER_DATA_LEN - at % USER_DATA_LEN);
            std::uint8_t raw[RAW_SECTOR_LEN];
            const std::uint32_t sector = base + at / static_cast<std::uint32_t>(USER_DATA_LEN);
            read = sector < disc.image().sector_count() &&
                   read_sector_ahead(disc.image(), disc.windows().image, sector, raw) &&
                   carries_user_data(layout_of(raw));
            if (read)
                std::memcpy(chunk.data() + got, raw + user_data_at(layout_of(raw)) + at % USER_DATA_LEN,
                            piece);
            got += piece;
        }
        if (!read) break;
        const std::size_t scan_end = from + SCAN_CHUNK < size ? SCAN_CHUNK : n;
        for (std::size_t k = 0; k < scan_end; ++k) {
            const bool msf = k + MSF_LEN <= n && std::memcmp(chunk.data() + k, msf_bytes, MSF_LEN) == 0;
            const bool lba = !msf && k + 4 <= n && std::memcmp(chunk.data() + k, lba_bytes, 4) == 0;
            if (!msf && !lba) continue;
            const std::size_t len = msf ? MSF_LEN : 4;
            reference ref{disc.tree().path(f), from + static_cast<std::uint32_t>(k), msf, 0, 0, 0, false, i};
            // A size beside it, in bytes or in sectors, marks a table entry.
            const std::size_t lo = k >= NEAR ? k - NEAR : 0;
            for (std::size_t b = lo; b + 2 <= n && b <= k + len + NEAR && ref.size_unit == 0; ++b) {
                if (b + len > k && b < k + len) continue;
                if (b + 4 <= n && moved.old_size > 0 && holds_le(chunk.data() + b, moved.old_size, 4)) {
                    ref = {ref.file, ref.offset, msf, from + static_cast<std::uint32_t>(b), 'b', 4, false, i};
                } else if (b + 4 <= n && old_sectors > 0 && holds_le(chunk.data() + b, old_sectors, 4)) {
                    ref = {ref.file, ref.offset, msf, from + static_cast<std::uint32_t>(b), 's', 4, false, i};
                } else if (old_sectors > 0 && old_sectors < 0x10000 &&
                           holds_le(chunk.data() + b, old_sectors, 2)) {
                    ref = {ref.file, ref.offset, msf, from + static_cast<std::uint32_t>(b), 's', 2, false, i};
                }
            }
            if (plan.growth().relink && ref.size_unit != 0) {
                std::uint8_t bytes[4];
                if (msf) {
                    header_address(new_lba, bytes);
                } else {
                    store_le(bytes, new_lba, 4);
                }
                if (new_lba != old_lba) plan.add_file_edit(base, ref.offset, bytes, len, i);
                store_le(bytes, ref.size_unit == 'b' ? plan.recorded_size(i) : plan.new_sectors(i),
                         ref.size_len);
                plan.add_file_edit(base, ref.beside, bytes, ref.size_len, i);
                ref.rewritten = true;
            }
            found.push_back(ref);
            k += len - 1;
        }
    }
    if (new_file != nullptr) std::fclose(new_file);
}

}  // namespace

// The files that may hold a file's old place: the boot executable that
// SYSTEM.CNF names, and those named to scan. A file that owned no sector
// had no place: nothing is looked for.
refusal find_references(disc_image& disc, placement_plan& plan, std::vector<reference>& found) {
    found.clear();
    bool any = false;
    for (std::size_t i = 0; i < plan.used(); ++i) any |= plan.looked_for(i) != NO_SECTOR;
    if (!any) return GO_ON;
    std::vector<long> files;
    const long cnf = disc.tree().find("/SYSTEM.CNF");
    if (cnf >= 0) {
        const iso_entry& e = disc.tree().entry(static_cast<std::size_t>(cnf));
        std::uint8_t raw[RAW_SECTOR_LEN];
        if (data_lba(e) >= disc.volume().first_lba &&
            disc.image().read_sector(data_lba(e) - disc.volume().first_lba, raw) &&
            carries_user_data(layout_of(raw))) {
            char path[iso_tree::MAX_PATH_LEN];
            const auto* text = reinterpret_cast<const char*>(raw + user_data_at(layout_of(raw)));
            const long boot = boot_path(text, std::min<std::size_t>(e.size, USER_DATA_LEN), path, sizeof path)
                                  ? disc.tree().find(path)
                                  : -1;
            if (boot >= 0) files.push_back(boot);
        }
    }
    for (const char* name : plan.growth().scan) {
        const long index = disc.tree().find(name);
        if (index < 0 || disc.tree().entry(static_cast<std::size_t>(index)).directory) {
            return refused(ending::scan_not_found, name);
        }
        if (std::find(files.begin(), files.end(), index) == files.end()) files.push_back(index);
    }
    for (std::size_t i = 0; i < plan.used(); ++i) {
        if (plan.looked_for(i) == NO_SECTOR) continue;
        for (const long f : files) scan_file(disc, plan, i, f, found);
    }
    return GO_ON;
}
