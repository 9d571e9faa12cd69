#include "engine/check_report.h"

#include <cstdio>
#include <string>

namespace {

using ull = unsigned long long;

// The sink of the report's text. Names of any length go in pieces of their
// own; formatted pieces hold numbers and fixed words only.
class report_text {
public:
    report_text(void (*text)(const char*, void*), void* context) : text_(text), context_(context) {}

    void put(const char* piece) const { text_(piece, context_); }

    void line(const char* piece) const {
        put(piece);
        put("\n");
    }

    template <typename... Args>
    void format(const char* format, Args... args) const {
        char piece[160];
        std::snprintf(piece, sizeof piece, format, args...);
        put(piece);
    }

private:
    void (*text_)(const char*, void*);
    void* context_;
};

// Bytes as text: printable ASCII as it is, line ends kept where asked,
// everything else as \xHH, so no byte of a patch reaches a terminal raw.
void put_bytes(const report_text& out, const std::uint8_t* bytes, std::size_t len, const char* line_start) {
    std::string shown;
    for (std::size_t i = 0; i < len; ++i) {
        const std::uint8_t b = bytes[i];
        if (line_start != nullptr && b == '\r' && i + 1 < len && bytes[i + 1] == '\n') continue;
        if (line_start != nullptr && b == '\n') {
            shown += '\n';
            shown += line_start;
        } else if (b >= 0x20 && b < 0x7F) {
            shown += static_cast<char>(b);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
            shown += escaped;
        }
    }
    out.put(shown.c_str());
}

// The length up to the last non-zero byte.
std::size_t text_len(const std::uint8_t* bytes, std::size_t len) {
    while (len > 0 && bytes[len - 1] == 0) --len;
    return len;
}

const char* layout_name(sector_layout layout) {
    switch (layout) {
    case sector_layout::mode1: return "Mode 1";
    case sector_layout::mode2_form1: return "Form 1";
    case sector_layout::mode2_form2: return "Form 2";
    case sector_layout::no_sync: return "no sync";
    case sector_layout::other_mode: return "another mode";
    }
    return "?";
}

const char* plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

void put_size_field(const report_text& out, const check_report& r, const char* image,
                    std::uint64_t image_size) {
    const ull size = r.facts.image_size;
    switch (r.match.size) {
    case size_match::not_carried:
        out.format("  image size: not carried by %s\n", ppf_version_name(r.facts.version));
        break;
    case size_match::is_one: out.line("  image size: 1, the field of a patch made without the image"); break;
    case size_match::matches:
        out.format("  image size: %llu bytes, as ", size);
        out.put(image);
        out.put(" has\n");
        break;
    case size_match::differs:
        out.format("  image size: %llu bytes, but ", size);
        out.put(image);
        out.format(" has %llu: differs\n", static_cast<ull>(image_size));
        break;
    }
}

void put_check_block(const report_text& out, const check_report& r, const char* image) {
    const ull at = r.facts.check_block_at;
    switch (r.match.block) {
    case block_match::not_carried: out.line("  check block: none"); return;
    case block_match::matches:
        out.format("  check block: matches the 1024 bytes at 0x%llX of ", at);
        out.line(image);
        return;
    case block_match::missing:
        out.put("  check block: ");
        out.put(image);
        out.format(" ends before 0x%llX: differs\n", at);
        break;
    case block_match::differs:
        out.format("  check block: differs from the 1024 bytes at 0x%llX of ", at);
        out.put(image);
        out.format(", first at byte %llu\n", static_cast<ull>(r.match.first_difference));
        break;
    }
    if (r.match.block_all_zero) out.line("    (all zero bytes: made without sector.bin)");
}

void put_header(const report_text& out, const check_report& r, const char* patch, const char* image,
                std::uint64_t image_size) {
    const ppf_facts& f = r.facts;
    out.put("Patch ");
    out.put(patch);
    out.format(": %s\n  description: \"", ppf_version_name(f.version));
    put_bytes(out, f.description, text_len(f.description, DESC_LEN), nullptr);
    out.line("\"");
    if (f.version == 3) {
        out.format("  image type: %s, undo data: %s\n", f.image_type == PPF3_IMAGE_GI ? "GI" : "BIN",
                   f.undo ? "yes" : "no");
    }
    if (!f.has_trailer) {
        out.line("  file_id.diz: none");
    } else {
        out.format("  file_id.diz: %llu bytes\n    | ", static_cast<ull>(f.diz_len));
        std::size_t len = text_len(r.diz, r.diz_shown);
        if (len > 0 && r.diz[len - 1] == '\n') --len;  // the last line's end
        if (len > 0 && r.diz[len - 1] == '\r') --len;
        put_bytes(out, r.diz, len, "    | ");
        out.line(r.diz_shown < f.diz_len ? " ..." : "");
    }
    put_size_field(out, r, image, image_size);
    put_check_block(out, r, image);
}

// A directory's or directory record's path, and which tree it is of.
void put_tree_path(const report_text& out, const patch_check& check, std::uint32_t named,
                   std::uint32_t entry) {
    out.put(check.path_of(named));
    if (!check.is_primary(entry)) out.put(" (a supplementary tree's)");
}

void put_record_change(const report_text& out, const patch_check& check, const changed_record& c) {
    out.put("  directory record of ");
    put_tree_path(out, check, c.named_entry, c.entry);
    out.put(": ");
    const char* sep = "";
    if (c.old_lba != c.new_lba) {
        out.format("LBA %u -> %u", c.old_lba, c.new_lba);
        sep = ", ";
    }
    if (c.old_size != c.new_size) {
        out.format("%ssize %u -> %u", sep, c.old_size, c.new_size);
        sep = ", ";
    }
    out.line(c.other_bytes ? (sep[0] != '\0' ? ", other bytes" : "other bytes") : "");
}

void put_outside(const report_text& out, const check_report& r) {
    out.format("  outside every file: %llu sector%s:", static_cast<ull>(r.outside_sectors),
               plural(r.outside_sectors));
    std::uint64_t listed = 0;
    for (const lba_run& run : r.outside) {
        listed += run.count;
        if (run.count == 1) {
            out.format(" LBA %u", run.first_lba);
        } else {
            out.format(" LBA %u-%u", run.first_lba, run.first_lba + run.count - 1);
        }
    }
    out.line(listed < r.outside_sectors ? " ..." : "");
}

void put_changes(const report_text& out, const patch_check& check, const check_report& r) {
    out.format("Records: %llu, %llu bytes of data; %llu sector%s touched, %llu changed\n",
               static_cast<ull>(r.records), static_cast<ull>(r.bytes), static_cast<ull>(r.touched_sectors),
               plural(r.touched_sectors), static_cast<ull>(r.changed_sectors));
    if (r.cut_short)
        out.format("  cut short: the record at byte %llu ends past the records' end\n",
                   static_cast<ull>(r.cut_at));
    out.line("Changes:");
    if (r.changed_sectors == 0) out.line("  none: the image already holds every byte the records write");
    for (const changed_file& f : r.files) {
        out.put("  ");
        out.put(check.path_of(f.entry));
        out.format(": %u sector%s\n", f.sectors, plural(f.sectors));
    }
    for (const changed_file& d : r.directories) {
        out.put("  directory ");
        put_tree_path(out, check, d.entry, d.entry);
        out.format(": %u sector%s\n", d.sectors, plural(d.sectors));
    }
    for (const changed_record& c : r.dir_records) put_record_change(out, check, c);
    if (r.dir_record_count > r.dir_records.size())
        out.format("  and %llu directory records more\n",
                   static_cast<ull>(r.dir_record_count - r.dir_records.size()));
    if (r.volume_sectors > 0) {
        out.format("  the volume's descriptors and path tables: %llu sector%s\n",
                   static_cast<ull>(r.volume_sectors), plural(r.volume_sectors));
    }
    if (r.space_size_changed)
        out.format("  volume space size: %u -> %u sectors\n", r.old_space_size, r.new_space_size);
    if (r.outside_sectors > 0) put_outside(out, r);
}

void put_invalid(const report_text& out, const invalid_sector& s) {
    out.format("  LBA %u (%s", s.lba, layout_name(s.after));
    if (s.before != s.after) out.format(", was %s", layout_name(s.before));
    out.put("): ");
    if (s.before != s.after) {
        out.put("its layout changed");
    } else {
        out.put(!s.edc_valid && !s.ecc_valid ? "EDC and ECC stale"
                : !s.edc_valid               ? "EDC stale"
                                             : "ECC stale");
    }
    out.line(s.was_valid ? "" : " (not valid before either)");
}

void put_validity(const report_text& out, const check_report& r) {
    out.line("Validity:");
    if (r.changed_sectors == 0) {
        out.line("  no sector changes");
        return;
    }
    if (r.invalid_count == 0) {
        out.format("  EDC/ECC valid in %s %llu changed sector%s\n", r.changed_sectors == 1 ? "the" : "all",
                   static_cast<ull>(r.changed_sectors), plural(r.changed_sectors));
        return;
    }
    out.format("  EDC/ECC not valid in %llu of %llu changed sector%s:\n", static_cast<ull>(r.invalid_count),
               static_cast<ull>(r.changed_sectors), plural(r.changed_sectors));
    for (const invalid_sector& s : r.invalid) put_invalid(out, s);
    if (r.invalid_count > r.invalid.size())
        out.format("  and %llu sectors more\n", static_cast<ull>(r.invalid_count - r.invalid.size()));
}

// A hazard's count and what it is, with the records' first place.
void put_counted(const report_text& out, const hazard_seen& h, const char* what) {
    out.format("  %llu record%s %s", static_cast<ull>(h.count), plural(h.count), what);
}

void put_first(const report_text& out, const hazard_seen& h) {
    out.format(", the first at byte %llu of the patch (offset 0x%llX)", static_cast<ull>(h.first_at),
               static_cast<ull>(h.first_offset));
}

// Each hazard in the order the report tells them: what its records are
// (nullptr for a hazard of the patch as a whole) and what appliers do.
struct hazard_text {
    hazard which;
    const char* records;
    const char* effect;
};

constexpr hazard_text HAZARD_TEXTS[] = {
    {hazard::no_records, nullptr,
     "  no records: the reference applier loops 2^32 times; DuckStation refuses the patch (\"Failed to apply "
     "ppf patch\")"},
    {hazard::crosses_sector, "across a 2352-byte sector end",
     ": PCSX-Redux recurses until its stack overflows; DuckStation's 2026 builds over-patch them"},
    {hazard::past_end, "past the image's end", ": several appliers grow the image, others drop the record"},
    {hazard::zero_length_at_end, "of no bytes at or past the image's end",
     ": appliers that grow the image take it for a record past the end, others drop it"},
    {hazard::ppf2_trailer, nullptr,
     "  a PPF 2.0 file_id.diz trailer: PCSX-Redux reads it as records (ignores them, writes the text into "
     "the "
     "image, or crashes); RomPatcher.js shows the text as empty"},
    {hazard::size_one, nullptr,
     "  an image size field of 1: the reference applier asks whether to go on; pop-fe's applier refuses the "
     "patch"},
    {hazard::last_sectors, "in the last 150 sectors",
     ": DuckStation, opening a bare .bin without a .cue, leaves them unpatched"},
};

static_assert(sizeof HAZARD_TEXTS / sizeof HAZARD_TEXTS[0] == HAZARD_COUNT, "a text for every hazard");

void put_hazards(const report_text& out, const check_report& r, std::uint64_t image_size) {
    out.line("Applier hazards:");
    bool any = false;
    for (std::size_t i = 0; i < HAZARD_COUNT; ++i) any = any || r.hazards[i].count > 0;
    if (!any) out.line("  none");
    for (const hazard_text& t : HAZARD_TEXTS) {
        const hazard_seen& seen = r.seen(t.which);
        if (seen.count == 0) continue;
        if (t.records != nullptr) {
            put_counted(out, seen, t.records);
            if (t.which == hazard::past_end) out.format(" (%llu bytes)", static_cast<ull>(image_size));
            put_first(out, seen);
        }
        out.line(t.effect);
    }
}

}  // namespace

void write_check_report(const patch_check& check, const char* patch, const char* image,
                        void (*text)(const char*, void*), void* context) {
    const report_text out(text, context);
    const check_report& r = check.report();
    // A cue sheet stands for its data track's .bin: the patch applies to it.
    if (check.sheet_image() != nullptr) {
        image = check.sheet_image();
        out.put("Image: ");
        out.line(image);
    }
    put_header(out, r, patch, image, check.image_size());
    put_changes(out, check, r);
    put_validity(out, r);
    put_hazards(out, r, check.image_size());
    out.line(r.found_anything() ? "Result: found something (status 1)" : "Result: nothing found (status 0)");
}
