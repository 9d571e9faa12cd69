/*
 * Rebuilds in memory each sector the patch's records touch and compares it with the image's own
 * copy, so the effect of the patch is known without writing it. run() marks the touched sectors in
 * one pass over the records, then check_batches() goes through the marked ones, and a sector that
 * comes out the same loses its mark. What is left in touched_ is the changed set, which classify()
 * assigns to files, directories, the volume's own sectors or none of these. That step comes last
 * because a changed directory record can add an extent that claims sectors already compared.
 * open() has to complete before run(), which appends to lists and counts that nothing resets.
 */
#include "engine/patch_check.h"

#include "engine/check_report.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr std::uint64_t SECTOR = RAW_SECTOR_LEN;

// Bits are numbered from the lowest of each byte: sector 10 is bit 2 of byte 1. The caller keeps i
// within the vector, as nothing here tests it.
bool bit(const std::vector<std::uint8_t>& bits, std::uint32_t i) {
    return (bits[i / 8] >> (i % 8) & 1U) != 0;
}

void clear_bit(std::vector<std::uint8_t>& bits, std::uint32_t i) {
    bits[i / 8] = static_cast<std::uint8_t>(bits[i / 8] & ~(1U << (i % 8)));
}

// True for layouts whose sectors carry codes to check.
bool has_codes(sector_layout layout) {
    return carries_user_data(layout) || layout == sector_layout::mode2_form2;
}

// True when a directory record's bytes differ outside its extent and size
// fields, which lie back to back.
bool other_bytes_differ(const std::uint8_t* a, const std::uint8_t* b, std::size_t len) {
    const std::size_t fields_end = DIRECTORY_RECORD_SIZE_AT + DIRECTORY_RECORD_SIZE_LEN;
    // The comparison skips one gap from the extent field to fields_end, which is right only while
    // the two fields touch; the assertion stops the build if the constants move apart.
    static_assert(DIRECTORY_RECORD_SIZE_AT == DIRECTORY_RECORD_EXTENT_AT + 8, "extent, then size");
    if (std::memcmp(a, b, std::min(len, DIRECTORY_RECORD_EXTENT_AT)) != 0) return true;
    // The length test comes first because len - fields_end is unsigned and would wrap for a record
    // that ends before the gap does.
    return len > fields_end && std::memcmp(a + fields_end, b + fields_end, len - fields_end) != 0;
}

// One more sector of entry, listed in the order entries are first met.
void count_in(std::vector<changed_file>& list, std::vector<std::int32_t>& index, std::uint32_t entry) {
    // A negative index means the entry is not listed yet. Its place is the list's size before the
    // push, so the first entry met gets 0, the next 1, and later sectors of either go straight to
    // the increment.
    if (index[entry] < 0) {
        index[entry] = static_cast<std::int32_t>(list.size());
        list.push_back({entry, 0});
    }
    ++list[static_cast<std::size_t>(index[entry])].sectors;
}

bool codes_valid(const std::uint8_t* raw) {
    const code_check c = check_codes(raw);
    return c.edc_valid && c.ecc_valid;
}

}  // namespace

// The touched sectors one pass over the records rebuilds, before and after.
struct patch_check::batch {
    // The indices in sectors rise, since check_batches() fills them in a rising scan;
    // overlay_records() relies on that for its binary search and for taking the first and last as
    // the batch's bounds. before[i] and after[i] belong to sectors[i].
    std::size_t count = 0;
    std::uint32_t sectors[BATCH];
    std::uint8_t before[BATCH][RAW_SECTOR_LEN];
    std::uint8_t after[BATCH][RAW_SECTOR_LEN];
};

patch_check::patch_check() : plan_(std::make_unique<disc_image>()) {}

patch_check::~patch_check() = default;

const char* patch_check::path_of(std::uint32_t entry) const {
    const char* path = plan_->tree().path(plan_->tree().entry(entry));
    return path[0] == '\0' ? "/" : path;
}

bool patch_check::is_primary(std::uint32_t entry) const { return plan_->tree().entry(entry).primary; }

std::uint64_t patch_check::image_size() const { return plan_->image().size(); }

tool_stop patch_check::open(const char* patch, const char* image) {
    // Only the pointers are kept, and a later refusal from check_batches() hands them on, so both
    // strings must outlive the run.
    patch_name_ = patch;
    image_name_ = image;
    // The patch goes first: a refusal there returns before the image is opened. It also fills
    // report_.facts, which the later steps read.
    const tool_stop opened = open_patch(patch_, patch, report_.facts);
    if (opened.how != ending::completed) return opened;
    const refusal r = plan_->open_image(image);
    tool_stop s;
    s.how = r.how;
    s.name = r.text;
    s.other = r.other;
    s.first = r.first;
    s.second = r.second;
    return s;
}

const char* patch_check::sheet_image() const { return plan_ != nullptr ? plan_->sheet_image() : nullptr; }

void patch_check::read_header() {
    const ppf_facts& f = report_.facts;
    image_reader& image = plan_->image();
    std::uint8_t block[CHECK_BLOCK_LEN] = {};
    // The position is tested against the size before the subtraction, which would otherwise wrap
    // for a block that starts past the image's end. When the block does not fit or cannot be read,
    // match_header() is told so through read.
    const bool read = f.has_check_block && f.check_block_at <= image.size() &&
                      image.size() - f.check_block_at >= CHECK_BLOCK_LEN &&
                      image.read_at(f.check_block_at, block, CHECK_BLOCK_LEN);
    report_.match = match_header(f, image.size(), block, read);
    report_.diz_shown = read_diz_text(patch_, f, report_.diz, check_report::DIZ_SHOWN);
}

// Counts the records and their hazards, and marks the sectors they touch.
void patch_check::first_pass() {
    const auto pass = std::make_unique<record_pass>();
    pass_records(patch_, report_.facts, plan_->image().size(), plan_->image().sector_count(), *pass);
    report_.records = pass->records;
    report_.bytes = pass->bytes;
    report_.cut_short = pass->cut_short;
    report_.cut_at = pass->cut_at;
    report_.damaged = pass->damaged;
    std::copy(std::begin(pass->hazards), std::end(pass->hazards), std::begin(report_.hazards));
    in_order_ = pass->in_order;
    // From here touched_ marks what the records reach, changed or not; check_batches() narrows it
    // down.
    touched_ = std::move(pass->touched);
}

// Every file and directory extent of the tree, and the entries by the
// sector their directory record lies in.
void patch_check::build_extents() {
    const iso_tree& tree = plan_->tree();
    const std::uint32_t first_lba = plan_->volume().first_lba;
    for (std::uint32_t i = 0; i < tree.count(); ++i) {
        const iso_entry& e = tree.entry(i);
        // Entries whose data starts before the image's first sector are left out, as the
        // subtraction below would wrap. A file counts only through its primary entry, while
        // directories of any tree count; an empty entry takes no sectors.
        if (data_lba(e) < first_lba || (!e.directory && !e.primary) || e.size == 0) continue;
        const std::uint32_t start = data_lba(e) - first_lba;
        extents_.push_back({start, start + sectors_for(e.size), i, e.directory});
    }
    // Every entry goes in, even those skipped above, because diff_records() reports changes to
    // their directory records too.
    for (std::uint32_t i = 0; i < tree.count(); ++i) by_record_.push_back(i);
    std::sort(by_record_.begin(), by_record_.end(), [&tree](std::uint32_t a, std::uint32_t b) {
        return tree.entry(a).record_lba < tree.entry(b).record_lba;
    });
    file_index_.assign(tree.count(), -1);
    // No sector index reaches UINT32_MAX, so it stands for "not counted yet".
    counted_for_.assign(tree.count(), UINT32_MAX);
    dir_index_.assign(tree.count(), -1);
}

void patch_check::add_outside(std::uint32_t lba) {
    ++report_.outside_sectors;
    std::vector<lba_run>& runs = report_.outside;
    // Sectors arrive in rising order from run(), so only the last run can grow: 100, 101 and 105
    // give {100, 2} and {105, 1}. Once the list is full, a sector that starts a new run is only
    // counted.
    if (!runs.empty() && runs.back().first_lba + runs.back().count == lba) {
        ++runs.back().count;
    } else if (runs.size() < check_report::LISTED) {
        runs.push_back({lba, 1});
    }
}

// A record's new extent belongs to its file as the old one does: a file
// that grows or moves takes sectors that were free.
void patch_check::add_new_extent(const iso_entry& e, std::uint32_t entry, const std::uint8_t* record) {
    const std::uint32_t first_lba = plan_->volume().first_lba;
    // The sum is made in 64 bits, so an extent near the top of the 32-bit range is not wrapped to
    // a low sector before the range test. The attribute sectors are those of the old entry.
    const std::uint64_t lba =
        std::uint64_t{both_endian_value(record + DIRECTORY_RECORD_EXTENT_AT)} + e.attribute_sectors;
    const std::uint32_t size = both_endian_value(record + DIRECTORY_RECORD_SIZE_AT);
    if ((!e.directory && !e.primary) || size == 0 || lba < first_lba || lba - first_lba >= UINT32_MAX) return;
    const auto start = static_cast<std::uint32_t>(lba - first_lba);
    // This breaks the order by start, so it has to happen before sort_extents(), which also builds
    // max_end_.
    extents_.push_back({start, start + sectors_for(size), entry, e.directory});
}

// The directory records in the sector whose bytes change, named by the
// primary entry of their extent.
void patch_check::diff_records(std::uint32_t sector, const std::uint8_t* before, const std::uint8_t* after) {
    const sector_layout layout = layout_of(before);
    // A change of layout may move the user data within the sector, so records are compared only
    // when both copies share one layout; add_invalid() deals with the change itself.
    if (!carries_user_data(layout) || layout_of(after) != layout) return;
    const iso_tree& tree = plan_->tree();
    const std::uint32_t lba = sector + plan_->volume().first_lba;
    const std::uint8_t* old_data = before + user_data_at(layout);
    const std::uint8_t* new_data = after + user_data_at(layout);
    const auto first =
        std::lower_bound(by_record_.begin(), by_record_.end(), lba,
                         [&tree](std::uint32_t e, std::uint32_t l) { return tree.entry(e).record_lba < l; });
    // by_record_ is sorted by record sector, so the entries with a record in this one stand
    // together and the walk ends at the first with another sector.
    for (auto i = first; i != by_record_.end() && tree.entry(*i).record_lba == lba; ++i) {
        const iso_entry& e = tree.entry(*i);
        const std::size_t at = e.record_at;
        // The record's own length byte sets how much is compared, cut off at the end of the user
        // data.
        const std::size_t len =
            std::min<std::size_t>(old_data[at + DIRECTORY_RECORD_LEN_AT], USER_DATA_LEN - at);
        if (std::memcmp(old_data + at, new_data + at, len) == 0) continue;
        changed_record c{*i,
                         *i,
                         both_endian_value(old_data + at + DIRECTORY_RECORD_EXTENT_AT),
                         both_endian_value(new_data + at + DIRECTORY_RECORD_EXTENT_AT),
                         both_endian_value(old_data + at + DIRECTORY_RECORD_SIZE_AT),
                         both_endian_value(new_data + at + DIRECTORY_RECORD_SIZE_AT),
                         other_bytes_differ(old_data + at, new_data + at, len)};
        // For a primary entry the loop does not run and named_entry stays the entry itself.
        // Otherwise the first primary entry with the same extent and kind gives the name; if there
        // is none, the entry names itself.
        for (std::uint32_t j = 0; !e.primary && j < tree.count(); ++j) {
            if (tree.entry(j).primary && tree.entry(j).lba == e.lba &&
                tree.entry(j).directory == e.directory) {
                c.named_entry = j;
                break;
            }
        }
        ++report_.dir_record_count;
        if (report_.dir_records.size() < check_report::LISTED) report_.dir_records.push_back(c);
        // Done for every changed record, also those past the listing limit, or classify() would
        // report the sectors of their new extents as outside.
        add_new_extent(e, *i, new_data + at);
    }
}

// A sector whose codes hold for its new layout is valid, whatever its old
// one; a change of layout is told on its own.
void patch_check::add_invalid(std::uint32_t sector, const std::uint8_t* before, const std::uint8_t* after) {
    const sector_layout old_layout = layout_of(before);
    const sector_layout new_layout = layout_of(after);
    // Only a sector with no codes on either side is passed over. One that had codes and ends in a
    // layout without them goes on and is counted as invalid below.
    if (!has_codes(old_layout) && !has_codes(new_layout)) return;
    const code_check c = check_codes(after);
    const std::uint32_t lba = sector + plan_->volume().first_lba;
    if (has_codes(new_layout) && c.edc_valid && c.ecc_valid) {
        if (old_layout == new_layout) return;
        // The count is compared before it is raised, so values 0 to 63 are listed and later
        // changes are only counted.
        if (report_.form_change_count++ < check_report::LISTED)
            report_.form_changes.push_back({lba, old_layout, new_layout});
        return;
    }
    ++report_.invalid_count;
    if (report_.invalid.size() >= check_report::LISTED) return;
    // The last field is also true when the old layout had no codes: there was nothing to be wrong
    // before the patch.
    report_.invalid.push_back({lba, old_layout, new_layout, c.edc_valid, c.ecc_valid,
                               !has_codes(old_layout) || codes_valid(before)});
}

// A changed sector: its directory records, the volume space size, and
// whether its codes hold. Where it lies is told once every record's new
// extent is known.
void patch_check::compare(std::uint32_t sector, const std::uint8_t* before, const std::uint8_t* after) {
    ++report_.changed_sectors;
    // Runs for every changed sector before any is classified, because it may append to extents_.
    diff_records(sector, before, after);
    diff_space_size(sector, before, after);
    diff_check_block(sector, before, after);
    add_invalid(sector, before, after);
}

// Whether the sector's bytes inside the patch's own check block change.
void patch_check::diff_check_block(std::uint32_t sector, const std::uint8_t* before,
                                   const std::uint8_t* after) {
    const std::uint64_t start = std::uint64_t{sector} * SECTOR;
    // from and to bound the overlap of the sector with the check block, which may straddle two
    // sectors. Without an overlap from is not below to, and nothing is compared.
    const std::uint64_t from = std::max(start, report_.facts.check_block_at);
    const std::uint64_t to = std::min(start + SECTOR, report_.facts.check_block_at + CHECK_BLOCK_LEN);
    if (from < to && std::memcmp(before + (from - start), after + (from - start),
                                 static_cast<std::size_t>(to - from)) != 0)
        block_changed_ = true;
}

void patch_check::diff_space_size(std::uint32_t sector, const std::uint8_t* before,
                                  const std::uint8_t* after) {
    const iso_tree& tree = plan_->tree();
    const sector_layout layout = layout_of(before);
    // Only the sector of the tree's first descriptor gets past this test, so the fields below are
    // set at most once in a run.
    if (tree.descriptor_count() == 0 || tree.descriptor_lba(0) != sector + plan_->volume().first_lba ||
        !carries_user_data(layout) || layout_of(after) != layout)
        return;
    const std::uint32_t old_size = both_endian_value(before + user_data_at(layout) + VOLUME_SPACE_SIZE_AT);
    const std::uint32_t new_size = both_endian_value(after + user_data_at(layout) + VOLUME_SPACE_SIZE_AT);
    report_.space_size_changed = old_size != new_size;
    report_.old_space_size = old_size;
    report_.new_space_size = new_size;
}

void patch_check::sort_extents() {
    std::sort(extents_.begin(), extents_.end(),
              [](const extent& a, const extent& b) { return a.start < b.start; });
    // max_end_[i] is the largest end among extents 0 to i. Extents may nest or overlap, so the end
    // of one says nothing about those before it: [10, 50), [20, 25), [30, 35) give 50, 50, 50.
    std::uint32_t largest = 0;
    for (const extent& x : extents_) {
        largest = std::max(largest, x.end);
        max_end_.push_back(largest);
    }
}

bool patch_check::in_volume_sectors(std::uint32_t sector) const {
    const iso_tree& tree = plan_->tree();
    const std::uint64_t lba = std::uint64_t{sector} + plan_->volume().first_lba;
    for (std::size_t i = 0; i < tree.reserved_count(); ++i) {
        const iso_extent& x = tree.reserved(i);
        // Comparing the distance from the extent's start avoids adding x.lba and x.sectors, a sum
        // that could wrap.
        if (lba >= x.lba && lba - x.lba < x.sectors) return true;
    }
    return false;
}

// Where a changed sector lies: in files, directories (before or after the
// patch), the volume's own sectors, or outside them all.
void patch_check::classify(std::uint32_t sector) {
    bool inside = false;
    const auto past = std::upper_bound(extents_.begin(), extents_.end(), sector,
                                       [](std::uint32_t s, const extent& x) { return s < x.start; });
    // Walks back from the last extent that starts at or before the sector, and stops once no
    // earlier one can reach it. With [10, 50), [20, 25), [30, 35), sector 40 passes over two
    // extents and finds the first, while sector 60 stops at once because 50 is the largest end.
    for (auto i = static_cast<std::size_t>(past - extents_.begin()); i-- > 0 && max_end_[i] > sector;) {
        const extent& x = extents_[i];
        if (sector >= x.end) continue;
        inside = true;
        // Without this, a file whose old and new extents both hold the sector would count it
        // twice. Different entries that share the sector each count it.
        if (counted_for_[x.entry] == sector) continue;  // its old and its new extent
        counted_for_[x.entry] = sector;
        if (x.directory) {
            count_in(report_.directories, dir_index_, x.entry);
        } else {
            count_in(report_.files, file_index_, x.entry);
        }
    }
    // The volume's own sectors are asked only when no extent holds the sector, so one that lies in
    // both counts for the file or directory.
    if (!inside && in_volume_sectors(sector)) {
        ++report_.volume_sectors;
        inside = true;
    }
    if (!inside) add_outside(sector + plan_->volume().first_lba);
}

// Puts every record's bytes into the batch's sectors. Records in order are
// read only from where they reach the batch, up to where they pass it.
bool patch_check::overlay_records(batch& b, std::uint64_t& resume) {
    ppf_records records(patch_, report_.facts);
    // Out of order, each batch reads all records from the start, and since they are applied in
    // patch order, a later record overwrites an earlier one where they overlap.
    records.restart(in_order_ ? resume : report_.facts.records_at);
    const std::uint64_t low = std::uint64_t{b.sectors[0]} * SECTOR;
    const std::uint64_t high = (std::uint64_t{b.sectors[b.count - 1]} + 1) * SECTOR;
    bool resume_set = false;
    for (ppf_record r{}; records.next(r);) {
        // Damaged records go before the sum below, as their end passes the largest offset.
        if (r.len == 0 || r.damaged) continue;
        const std::uint64_t end = r.offset + r.len;
        // The next batch starts at the first record that reaches past this one, so a record that
        // straddles high is read again for its remainder. This stands before the break, which
        // would otherwise leave resume behind.
        if (in_order_ && !resume_set && end > high) {
            resume = r.at;
            resume_set = true;
        }
        if (in_order_ && r.offset >= high) break;
        if (end <= low || r.offset >= high) continue;
        // A record is cut at sector boundaries: 10 bytes that start 4 before a boundary give 4 at
        // the end of one sector and 6 at the start of the next. Sectors not in the batch are
        // skipped.
        for (std::uint64_t s = std::max(r.offset, low) / SECTOR; s * SECTOR < std::min(end, high); ++s) {
            const std::uint32_t* found =
                std::lower_bound(b.sectors, b.sectors + b.count, static_cast<std::uint32_t>(s));
            if (found == b.sectors + b.count || *found != s) continue;
            const std::uint64_t from = std::max(r.offset, s * SECTOR);
            const std::uint64_t to = std::min(end, (s + 1) * SECTOR);
            std::memcpy(b.after[found - b.sectors] + (from - s * SECTOR), r.data + (from - r.offset),
                        static_cast<std::size_t>(to - from));
        }
    }
    // Only a failed read of the patch stops the run; a patch that is cut short still has its
    // earlier records applied, and first_pass() has noted the cut.
    return records.problem() != ppf_problem::unreadable;
}

tool_stop patch_check::check_batches() {
    const auto b = std::make_unique<batch>();
    image_reader& image = plan_->image();
    const std::uint32_t sectors = image.sector_count();
    std::uint64_t resume = report_.facts.records_at;
    for (std::uint32_t next = 0; next < sectors;) {
        b->count = 0;
        // next carries over between batches, so each touched sector is rebuilt once: 300 of them
        // make batches of 128, 128 and 44.
        for (; next < sectors && b->count < BATCH; ++next) {
            if (bit(touched_, next)) b->sectors[b->count++] = next;
        }
        if (b->count == 0) break;
        for (std::size_t i = 0; i < b->count; ++i) {
            if (!image.read_sector(b->sectors[i], b->before[i]))
                return {ending::image_unreadable, image_name_};
            // Starting from the image's bytes means that whatever no record writes compares as
            // equal.
            std::memcpy(b->after[i], b->before[i], RAW_SECTOR_LEN);
        }
        if (!overlay_records(*b, resume)) return stop_for_problem(ppf_problem::unreadable, patch_name_, 0, 0);
        report_.touched_sectors += b->count;
        for (std::size_t i = 0; i < b->count; ++i) {
            if (std::memcmp(b->before[i], b->after[i], RAW_SECTOR_LEN) != 0) {
                compare(b->sectors[i], b->before[i], b->after[i]);
            } else {
                // The scan is already past this sector, so clearing its bit cannot disturb the
                // batches still to come.
                clear_bit(touched_, b->sectors[i]);
            }
        }
    }
    return TOOL_GO_ON;
}

tool_stop patch_check::run() {
    read_header();
    first_pass();
    build_extents();
    const tool_stop checked = check_batches();
    if (checked.how != ending::completed) return checked;
    // Every new extent is known now, and the walk in classify() needs them sorted.
    sort_extents();
    const std::uint32_t sectors = plan_->image().sector_count();
    for (std::uint32_t sector = 0; sector < sectors; ++sector) {
        if (bit(touched_, sector)) classify(sector);
    }
    // A record may write the check block with the bytes it already holds. The hazard stays only if
    // a comparison saw a byte there change, and it has to go before verdict_of() reads the report.
    if (!block_changed_)
        report_.hazards[static_cast<std::size_t>(hazard::check_block_changed)] = hazard_seen{};
    const check_verdict v = verdict_of(report_);
    tool_stop s;
    // Faults outrank warnings, so a patch with both ends as check_found.
    s.how = v.faults > 0 ? ending::check_found : v.warnings > 0 ? ending::check_warned : ending::checked;
    return s;
}
