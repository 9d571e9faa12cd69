/*
 * Turns the result of a patch check into a text report: patch header, changes, sector validity,
 * applier hazards and a closing verdict. write_check_report calls one function for each part, and
 * they send their pieces through one report_text to the caller's callback, so the order of the
 * calls is the order of the text. The patch's description and file_id.diz go through put_bytes,
 * which escapes what can't be shown. HAZARD_TEXTS supplies both the hazard lines and whether
 * verdict_of counts each as a fault or a warning.
 */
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

    // The piece is handed on as plain text, so a percent sign in a name has no effect here, unlike
    // in format.
    void put(const char* piece) const { text_(piece, context_); }

    void line(const char* piece) const {
        put(piece);
        put("\n");
    }

    template <typename... Args>
    void format(const char* format, Args... args) const {
        // snprintf cuts a piece at 159 characters and the end mark, so nothing of open length,
        // such as a path or an image name, may be an argument.
        char piece[160];
        std::snprintf(piece, sizeof piece, format, args...);
        put(piece);
    }

private:
    void (*text_)(const char*, void*);
    void* context_;
};

// The length of the UTF-8 sequence at bytes[i] of a printable character
// (no C1 control), or 0 when it is none.
std::size_t utf8_char_len(const std::uint8_t* bytes, std::size_t i, std::size_t len) {
    // The lead byte gives the length. C0 and C1 could only begin an overlong form, and F5 and up a
    // code above 0x10FFFF, so they count as no lead byte, like the continuation bytes 80 to BF.
    const std::uint8_t b = bytes[i];
    const std::size_t n = b >= 0xC2 && b <= 0xDF   ? 2
                          : b >= 0xE0 && b <= 0xEF ? 3
                          : b >= 0xF0 && b <= 0xF4 ? 4
                                                   : 0;
    if (n == 0 || len - i < n) return 0;
    // The shift leaves the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    std::uint32_t code = b & (0x7FU >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((bytes[i + k] & 0xC0) != 0x80) return 0;
        code = code << 6 | (bytes[i + k] & 0x3FU);
    }
    // The least code each length may carry, indexed by n, which rejects overlong forms: E0 80 80
    // decodes to 0, below 0x800. The return also refuses codes under 0xA0, so C2 85, which decodes
    // to 0x85, gives 0.
    constexpr std::uint32_t LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code < LEAST[n] || code > 0x10FFFF || surrogate || code < 0xA0 ? 0 : n;
}

// True when the bytes are valid UTF-8 throughout (controls count as valid:
// they are escaped one by one).
bool is_utf8(const std::uint8_t* bytes, std::size_t len) {
    for (std::size_t i = 0; i < len;) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        const std::uint8_t b = bytes[i];
        const std::size_t n = utf8_char_len(bytes, i, len);
        // utf8_char_len gives 0 for a C1 control as well as for broken bytes, so the pairs C2 80
        // to C2 9F are let through here; otherwise one such control would turn every character
        // beyond ASCII into escapes.
        if (n == 0 && !(b == 0xC2 && i + 1 < len && bytes[i + 1] >= 0x80 && bytes[i + 1] < 0xA0))
            return false;
        i += n == 0 ? 2 : n;  // a C1 control: valid, escaped when shown
    }
    return true;
}

// Bytes as text: printable ASCII as it is, and with utf8 the characters of
// valid UTF-8 text; line ends kept where asked, everything else as \xHH, so
// no control byte of a patch reaches a terminal raw.
void put_bytes(const report_text& out, const std::uint8_t* bytes, std::size_t len, const char* line_start,
               bool utf8) {
    std::string shown;
    // Decided once for the whole text: a single invalid sequence makes every byte from 0x80 up an
    // escape, even those that form valid characters.
    const bool as_utf8 = utf8 && is_utf8(bytes, len);
    for (std::size_t i = 0; i < len; ++i) {
        const std::uint8_t b = bytes[i];
        const std::size_t n = as_utf8 && b >= 0x80 ? utf8_char_len(bytes, i, len) : 0;
        // With a line_start, the CR of a CR LF pair is dropped and the LF begins the next line; a
        // CR on its own is still escaped. With nullptr both come out as \x0D and \x0A, which keeps
        // the text on one line.
        if (line_start != nullptr && b == '\r' && i + 1 < len && bytes[i + 1] == '\n') continue;
        if (line_start != nullptr && b == '\n') {
            shown += '\n';
            shown += line_start;
        } else if (b >= 0x20 && b < 0x7F) {
            shown += static_cast<char>(b);
        } else if (n > 0) {
            shown.append(reinterpret_cast<const char*>(bytes + i), n);
            // The loop's own ++i moves past the character's last byte.
            i += n - 1;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
            shown += escaped;
        }
    }
    // Zero bytes were escaped as \x00 above, so none can end the string early and c_str() hands
    // over all of it.
    out.put(shown.c_str());
}

// The length up to the last non-zero byte.
std::size_t text_len(const std::uint8_t* bytes, std::size_t len) {
    while (len > 0 && bytes[len - 1] == 0) --len;
    // Zeros before the last other byte stay counted, and a field of zeros only gives 0.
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

// Each hazard in the order the report tells them: what its records are
// (nullptr for a hazard of the patch as a whole), what appliers do, and
// whether it is a fault of the patch as well.
struct hazard_text {
    // Put after the count, as in: 3 records past the image's end.
    const char* records;
    // Continues the line after the records' first place, hence the leading colon; where records is
    // nullptr it is the whole line and brings its own indent.
    const char* effect;
    // The key into the counts, so the order of the table's rows decides only the order of the
    // lines.
    hazard which;
    bool fault;
};

constexpr hazard_text HAZARD_TEXTS[] = {
    {nullptr,
     "  a PPF 2.0 patch with no records: the reference applier loops 2^32 times; DuckStation refuses the "
     "patch (\"Failed to apply "
     "ppf patch\")",
     hazard::no_records, false},
    {nullptr, "  a PPF 3.0 patch with undo data and no records: RomPatcher.js throws",
     hazard::undo_no_records, false},
    {nullptr,
     "  a record cut short by the patch's end: ApplyPPF 3 loops 2^32 times; PCSX-ReARMed drops the whole "
     "patch",
     hazard::cut_record, true},
    {"across a 2352-byte sector end",
     ": PCSX-ReARMed drops the whole patch (\"File IO error\") or aborts; PCSX-Redux recurses until its "
     "stack overflows; DuckStation's 2026 builds over-patch them",
     hazard::crosses_sector, false},
    {"past the image's end", ": several appliers grow the image, others drop the record", hazard::past_end,
     true},
    {"at offsets of 4 GiB or more",
     ": PCSX-Redux and PCSX-ReARMed cut the offsets to 32 bits and write inside the image",
     hazard::offset_4gib, false},
    {"of no bytes at or past the image's end",
     ": appliers that grow the image take it for a record past the end, others drop it",
     hazard::zero_length_at_end, false},
    {nullptr, "  PPF 1.0: pop-fe can't read it", hazard::ppf1, false},
    {nullptr, "  image type 1 (GI): PCSX-Redux ignores the patch without a word; pop-fe refuses it",
     hazard::gi_image, false},
    {nullptr,
     "  a PPF 2.0 file_id.diz trailer: PCSX-Redux reads it as records (ignores them, writes the text into "
     "the image, or crashes); RomPatcher.js shows the text as empty",
     hazard::ppf2_trailer, false},
    {nullptr,
     "  a PPF 3.0 file_id.diz trailer: pop-fe patches the image and then fails with OSError; RomPatcher.js "
     "shows the text as empty",
     hazard::ppf3_trailer, false},
    {nullptr,
     "  an image size field of 1: the reference applier asks whether to go on; pop-fe's applier refuses the "
     "patch",
     hazard::size_one, false},
    {"in the last 150 sectors", ": DuckStation, opening a bare .bin without a .cue, leaves them unpatched",
     hazard::last_sectors, false},
    {"changing the patch's own check block",
     ": ApplyPPF 3 applies the patch but can't undo it (\"Binblock/Patchvalidation failed\"); discgraft "
     "--undo can",
     hazard::check_block_changed, false},
};

// Only the number of rows is checked. A new hazard needs HAZARD_COUNT raised and a row naming it
// in which; a hazard named twice would be told and counted twice.
static_assert(sizeof HAZARD_TEXTS / sizeof HAZARD_TEXTS[0] == HAZARD_COUNT, "a text for every hazard");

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

// The two cases that leave with return have no mismatch to explain; missing and differs break out
// of the switch to reach the note on an all-zero block.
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
                std::uint64_t image_size, bool utf8) {
    const ppf_facts& f = r.facts;
    out.put("Patch ");
    out.put(patch);
    out.format(": %s\n  description: \"", ppf_version_name(f.version));
    // Trailing zero padding is left out, and without a line_start a line end is escaped, so the
    // description stays within its quotes on one line.
    put_bytes(out, f.description, text_len(f.description, DESC_LEN), nullptr, utf8);
    out.line("\"");
    if (f.version == 3) {
        out.format("  image type: %s, undo data: %s\n", f.image_type == PPF3_IMAGE_GI ? "GI" : "BIN",
                   f.undo ? "yes" : "no");
    }
    if (f.trailer_damaged) {
        out.format(
            "  file_id.diz: damaged: its length field reads %llu, which puts no begin marker before its "
            "text\n",
            static_cast<ull>(f.trailer_length_field));
    }
    // A damaged trailer has been told above, so none is written only when there is neither a
    // readable nor a damaged one.
    if (!f.has_trailer) {
        if (!f.trailer_damaged) out.line("  file_id.diz: none");
    } else {
        out.format("  file_id.diz: %llu byte%s of text\n    | ", static_cast<ull>(f.diz_text_len),
                   plural(f.diz_text_len));
        // Zeros go first, then one LF, then one CR, so abc CR LF 0 shows as abc with no empty line
        // after it. The order matters, since the line end is only found once the zeros behind it
        // are gone.
        std::size_t len = text_len(r.diz, r.diz_shown);
        if (len > 0 && r.diz[len - 1] == '\n') --len;  // the last line's end
        if (len > 0 && r.diz[len - 1] == '\r') --len;
        put_bytes(out, r.diz, len, "    | ", utf8);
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
    // Empty until a first change is written, so it is both the separator and the mark that
    // something came before: a new LBA and a new size read LBA 100 -> 200, size 5 -> 6.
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
            // The range names its last sector: 3 sectors from LBA 100 on are 100-102.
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
    if (r.damaged.count > 0) {
        out.format(
            "  damaged: %llu record%s would end past the largest file offset (2^63 - 1), the first at "
            "byte %llu of the patch (offset 0x%llX); never written\n",
            static_cast<ull>(r.damaged.count), plural(r.damaged.count), static_cast<ull>(r.damaged.first_at),
            static_cast<ull>(r.damaged.first_offset));
    }
    out.line("Changes:");
    // Touched and changed differ: a record that writes the bytes already there touches its sector
    // without changing it.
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
    // The count is the total and the vector may hold fewer; testing first keeps the unsigned
    // difference from wrapping.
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
        // A valid EDC leads to ECC stale without a further test, so a sector whose layout is
        // unchanged may come here only with at least one code not valid.
        out.put(!s.edc_valid && !s.ecc_valid ? "EDC and ECC stale"
                : !s.edc_valid               ? "EDC stale"
                                             : "ECC stale");
    }
    out.line(s.was_valid ? "" : " (not valid before either)");
}

// A sector whose codes hold for a layout other than its old one.
void put_form_changes(const report_text& out, const check_report& r) {
    for (const form_change& c : r.form_changes)
        out.format("  LBA %u: %s \u2192 %s\n", c.lba, layout_name(c.before), layout_name(c.after));
    if (r.form_change_count > r.form_changes.size())
        out.format("  and %llu changes of layout more\n",
                   static_cast<ull>(r.form_change_count - r.form_changes.size()));
}

void put_validity(const report_text& out, const check_report& r) {
    out.line("Validity:");
    if (r.changed_sectors == 0) {
        out.line("  no sector changes");
        return;
    }
    put_form_changes(out, r);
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
            // For two records past a 4704-byte image the line begins: 2 records past the image's
            // end (4704 bytes), the first at byte, and ends with the effect.
            if (t.which == hazard::past_end) out.format(" (%llu bytes)", static_cast<ull>(image_size));
            put_first(out, seen);
        }
        out.line(t.effect);
    }
}

// The last line: sound or not, in words.
void put_verdict(const report_text& out, const check_verdict& v) {
    if (v.faults > 0) {
        out.format("Not sound: %zu fault%s", v.faults, plural(v.faults));
    } else {
        out.put("Sound");
    }
    // Only a patch with neither faults nor warnings gets this wording. Faults alone end in a full
    // stop, and warnings are numbered after a semicolon whether or not there are faults.
    if (v.warnings == 0 && v.faults == 0) return out.line("; no warnings for appliers.");
    if (v.warnings == 0) return out.line(".");
    out.format("; %zu warning%s for appliers.\n", v.warnings, plural(v.warnings));
}

}  // namespace

check_verdict verdict_of(const check_report& r) {
    check_verdict v;
    // A wrong image shows in its size, in its check block or in both, and counts as one fault
    // either way.
    const bool other_image = r.match.size == size_match::differs || r.match.block == block_match::differs ||
                             r.match.block == block_match::missing;
    // Damaged records are kept apart from the hazard counts, so they are added here; a cut record
    // and records past the end come as faults from the table.
    for (const bool fault : {other_image, r.invalid_count > 0, r.damaged.count > 0, r.facts.trailer_damaged})
        v.faults += fault ? 1 : 0;
    for (const hazard_text& t : HAZARD_TEXTS) {
        // Each hazard counts once however many records show it: 40 records past the end are one
        // fault, and 40 across sector ends one warning.
        if (r.seen(t.which).count == 0) continue;
        if (t.fault) {
            ++v.faults;
        } else {
            ++v.warnings;
        }
    }
    return v;
}

void write_check_report(const patch_check& check, const char* patch, const char* image,
                        void (*text)(const char*, void*), void* context, bool utf8) {
    const report_text out(text, context);
    const check_report& r = check.report();
    // A cue sheet stands for its data track's .bin: the patch applies to it.
    if (check.sheet_image() != nullptr) {
        // Replaced before put_header, so that the size and check block lines name the .bin and not
        // the cue sheet.
        image = check.sheet_image();
        out.put("Image: ");
        out.line(image);
    }
    put_header(out, r, patch, image, check.image_size(), utf8);
    put_changes(out, check, r);
    put_validity(out, r);
    put_hazards(out, r, check.image_size());
    put_verdict(out, verdict_of(r));
}
