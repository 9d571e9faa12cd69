/*
 * Prints a finished check as text on standard output: the patch's header, its records and what
 * they change, the validity of the changed sectors, what appliers may trip over, and a result
 * line. Nothing is judged here: the printers choose words for one check_report and ask patch_check
 * for paths and the image's size. They share no state but the output stream, so the order of the
 * calls is the order of the report. Lists can hold less than the count beside them; the text then
 * says that there is more.
 */
#include "cli/check_report.h"

#include <cstdio>

namespace {

using ull = unsigned long long;

// Bytes as text: printable ASCII as it is, line ends kept where asked,
// everything else as \xHH, so no byte of a patch reaches the terminal raw.
void print_bytes(const std::uint8_t* bytes, std::size_t len, const char* line_start) {
    for (std::size_t i = 0; i < len; ++i) {
        const std::uint8_t b = bytes[i];
        // With line_start set, the CR of a CR LF pair is dropped and the LF breaks the line. A CR
        // on its own, or as the last byte, falls through and prints as \x0D.
        if (line_start != nullptr && b == '\r' && i + 1 < len && bytes[i + 1] == '\n') continue;
        if (line_start != nullptr && b == '\n') {
            std::printf("\n%s", line_start);
        } else if (b >= 0x20 && b < 0x7F) {
            std::putchar(b);
        } else {
            std::printf("\\x%02X", b);
        }
    }
}

// The length up to the last non-zero byte.
std::size_t text_len(const std::uint8_t* bytes, std::size_t len) {
    while (len > 0 && bytes[len - 1] == 0) --len;
    // Zero bytes inside the text stay and print as \x00; a field of zeros alone gives 0.
    return len;
}

// A version other than 1 or 2 is named PPF 3.0, so a new one needs its own case here.
const char* version_name(int version) {
    return version == 1 ? "PPF 1.0" : version == 2 ? "PPF 2.0" : "PPF 3.0";
}

const char* layout_name(sector_layout layout) {
    switch (layout) {
    case sector_layout::mode1: return "Mode 1";
    case sector_layout::mode2_form1: return "Form 1";
    case sector_layout::mode2_form2: return "Form 2";
    case sector_layout::no_sync: return "no sync";
    case sector_layout::other_mode: return "another mode";
    }
    // Reached by a value outside the cases above. Without a default case the compiler can warn
    // when an enumerator has none.
    return "?";
}

const char* plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

void print_size_field(const check_report& r, const char* image, std::uint64_t image_size) {
    const ull size = r.facts.image_size;
    switch (r.match.size) {
    case size_match::not_carried:
        std::printf("  image size: not carried by %s\n", version_name(r.facts.version));
        break;
    case size_match::is_one: std::puts("  image size: 1, the field of a patch made without the image"); break;
    case size_match::matches: std::printf("  image size: %llu bytes, as %s has\n", size, image); break;
    case size_match::differs:
        std::printf("  image size: %llu bytes, but %s has %llu: differs\n", size, image,
                    static_cast<ull>(image_size));
        break;
    }
}

void print_check_block(const check_report& r, const char* image) {
    const ull at = r.facts.check_block_at;
    switch (r.match.block) {
    // The first two cases return and the others break, so that the note on zero bytes below
    // follows a block that is missing or differs, not one that matches.
    case block_match::not_carried: std::puts("  check block: none"); return;
    case block_match::matches:
        std::printf("  check block: matches the 1024 bytes at 0x%llX of %s\n", at, image);
        return;
    case block_match::missing:
        std::printf("  check block: %s ends before 0x%llX: differs\n", image, at);
        break;
    case block_match::differs:
        std::printf("  check block: differs from the 1024 bytes at 0x%llX of %s, first at byte %llu\n", at,
                    image, static_cast<ull>(r.match.first_difference));
        break;
    }
    if (r.match.block_all_zero) std::puts("    (all zero bytes: made without sector.bin)");
}

void print_header(const check_report& r, const char* patch, const char* image, std::uint64_t image_size) {
    const ppf_facts& f = r.facts;
    std::printf("Patch %s: %s\n  description: \"", patch, version_name(f.version));
    // The field is passed with a length, so it needs no closing zero. Without a line_start a line
    // break in it prints as \x0A, which keeps the description on one line.
    print_bytes(f.description, text_len(f.description, DESC_LEN), nullptr);
    std::puts("\"");
    if (f.version == 3) {
        std::printf("  image type: %s, undo data: %s\n", f.image_type == PPF3_IMAGE_GI ? "GI" : "BIN",
                    f.undo ? "yes" : "no");
    }
    if (!f.has_trailer) {
        std::puts("  file_id.diz: none");
    } else {
        std::printf("  file_id.diz: %llu bytes\n    | ", static_cast<ull>(f.diz_len));
        std::size_t len = text_len(r.diz, r.diz_shown);
        if (len > 0 && r.diz[len - 1] == '\n') --len;  // the last line's end
        // Taken after the LF, so "ab\r\n" goes from 4 to 3 to 2 bytes and the text ends without an
        // empty "    | " line.
        if (len > 0 && r.diz[len - 1] == '\r') --len;
        print_bytes(r.diz, len, "    | ");
        std::puts(r.diz_shown < f.diz_len ? " ..." : "");
    }
    print_size_field(r, image, image_size);
    print_check_block(r, image);
}

void print_changes(const patch_check& check, const check_report& r) {
    std::printf("Records: %llu, %llu bytes of data; %llu sector%s touched, %llu changed\n",
                static_cast<ull>(r.records), static_cast<ull>(r.bytes), static_cast<ull>(r.touched_sectors),
                plural(r.touched_sectors), static_cast<ull>(r.changed_sectors));
    if (r.cut_short)
        std::printf("  cut short: the record at byte %llu ends past the records' end\n",
                    static_cast<ull>(r.cut_at));
    std::puts("Changes:");
    if (r.changed_sectors == 0) std::puts("  none: the image already holds every byte the records write");
    for (const changed_file& f : r.files)
        std::printf("  %s: %u sector%s\n", check.path_of(f.entry), f.sectors, plural(f.sectors));
    for (const changed_file& d : r.directories) {
        std::printf("  directory %s%s: %u sector%s\n", check.path_of(d.entry),
                    check.is_primary(d.entry) ? "" : " (a supplementary tree's)", d.sectors,
                    plural(d.sectors));
    }
    // The path comes from named_entry, the note on the tree from entry: two different fields that
    // must not be swapped.
    for (const changed_record& c : r.dir_records) {
        std::printf("  directory record of %s%s: ", check.path_of(c.named_entry),
                    check.is_primary(c.entry) ? "" : " (a supplementary tree's)");
        // Empty until a change is printed, then it parts the next one from it. A new size and
        // other bytes give "size 10 -> 20, other bytes"; other bytes alone give "other bytes"
        // without a comma.
        const char* sep = "";
        if (c.old_lba != c.new_lba) {
            std::printf("LBA %u -> %u", c.old_lba, c.new_lba);
            sep = ", ";
        }
        if (c.old_size != c.new_size) {
            std::printf("%ssize %u -> %u", sep, c.old_size, c.new_size);
            sep = ", ";
        }
        std::printf("%s\n", c.other_bytes ? (sep[0] != '\0' ? ", other bytes" : "other bytes") : "");
    }
    // With 25 counted and 20 held in the list, the line says 5 more. The test also keeps the
    // unsigned difference from wrapping.
    if (r.dir_record_count > r.dir_records.size())
        std::printf("  and %llu directory records more\n",
                    static_cast<ull>(r.dir_record_count - r.dir_records.size()));
    if (r.volume_sectors > 0) {
        std::printf("  the volume's descriptors and path tables: %llu sector%s\n",
                    static_cast<ull>(r.volume_sectors), plural(r.volume_sectors));
    }
    if (r.space_size_changed)
        std::printf("  volume space size: %u -> %u sectors\n", r.old_space_size, r.new_space_size);
    // This makes the outside sectors the last part of the section: a line added below would be
    // missing when there are none.
    if (r.outside_sectors == 0) return;
    std::printf("  outside every file: %llu sector%s:", static_cast<ull>(r.outside_sectors),
                plural(r.outside_sectors));
    // Adds up sectors, not runs, to compare with outside_sectors; a smaller sum ends the line with
    // " ...".
    std::uint64_t listed = 0;
    for (const lba_run& run : r.outside) {
        listed += run.count;
        if (run.count == 1) {
            std::printf(" LBA %u", run.first_lba);
        } else {
            // The end is part of the run: first_lba 100 with a count of 3 prints 100-102.
            std::printf(" LBA %u-%u", run.first_lba, run.first_lba + run.count - 1);
        }
    }
    std::puts(listed < r.outside_sectors ? " ..." : "");
}

void print_validity(const check_report& r) {
    std::puts("Validity:");
    // Has to come first: with nothing changed, a count of 0 invalid sectors would pass the next
    // test and print "all 0 changed sectors" as valid.
    if (r.changed_sectors == 0) {
        std::puts("  no sector changes");
        return;
    }
    if (r.invalid_count == 0) {
        std::printf("  EDC/ECC valid in %s %llu changed sector%s\n", r.changed_sectors == 1 ? "the" : "all",
                    static_cast<ull>(r.changed_sectors), plural(r.changed_sectors));
        return;
    }
    std::printf("  EDC/ECC not valid in %llu of %llu changed sector%s:\n", static_cast<ull>(r.invalid_count),
                static_cast<ull>(r.changed_sectors), plural(r.changed_sectors));
    for (const invalid_sector& s : r.invalid) {
        std::printf("  LBA %u (%s", s.lba, layout_name(s.after));
        if (s.before != s.after) std::printf(", was %s", layout_name(s.before));
        std::fputs("): ", stdout);
        // A changed layout is told in place of the EDC and ECC flags, which are not looked at
        // then.
        if (s.before != s.after) {
            std::fputs("its layout changed", stdout);
        } else {
            // With edc_valid set the text is "ECC stale" without a look at ecc_valid, so an entry
            // whose layout stayed must have at least one flag false.
            std::fputs(!s.edc_valid && !s.ecc_valid ? "EDC and ECC stale"
                       : !s.edc_valid               ? "EDC stale"
                                                    : "ECC stale",
                       stdout);
        }
        std::puts(s.was_valid ? "" : " (not valid before either)");
    }
    if (r.invalid_count > r.invalid.size())
        std::printf("  and %llu sectors more\n", static_cast<ull>(r.invalid_count - r.invalid.size()));
}

// The records' first place, as hazards name it.
void print_first(const hazard_seen& h) {
    // Continues a line: the caller has printed the count without a line break, and its next puts
    // names the effect and ends the line.
    std::printf(", the first at byte %llu of the patch (offset 0x%llX)", static_cast<ull>(h.first_at),
                static_cast<ull>(h.first_offset));
}

void print_hazards(const check_report& r, std::uint64_t image_size) {
    std::puts("Applier hazards:");
    bool any = false;
    // Looks at the whole array, while the lines below ask for one hazard by name. A hazard added
    // to the enum needs a block of its own here, or it would suppress "none" and print nothing.
    for (std::size_t i = 0; i < HAZARD_COUNT; ++i) any = any || r.hazards[i].count > 0;
    if (!any) std::puts("  none");
    const hazard_seen& none = r.seen(hazard::no_records);
    if (none.count > 0)
        std::puts(
            "  no records: the reference applier loops 2^32 times; DuckStation refuses the patch (\"Failed "
            "to apply ppf patch\")");
    const hazard_seen& cross = r.seen(hazard::crosses_sector);
    if (cross.count > 0) {
        std::printf("  %llu record%s across a 2352-byte sector end", static_cast<ull>(cross.count),
                    plural(cross.count));
        print_first(cross);
        std::puts(
            ": PCSX-Redux recurses until its stack overflows; DuckStation's 2026 builds over-patch them");
    }
    const hazard_seen& past = r.seen(hazard::past_end);
    if (past.count > 0) {
        std::printf("  %llu record%s past the image's end (%llu bytes)", static_cast<ull>(past.count),
                    plural(past.count), static_cast<ull>(image_size));
        print_first(past);
        std::puts(": several appliers grow the image, others drop the record");
    }
    const hazard_seen& zero = r.seen(hazard::zero_length_at_end);
    if (zero.count > 0) {
        std::printf("  %llu record%s of no bytes at or past the image's end", static_cast<ull>(zero.count),
                    plural(zero.count));
        print_first(zero);
        std::puts(": appliers that grow the image take it for a record past the end, others drop it");
    }
    if (r.seen(hazard::ppf2_trailer).count > 0) {
        std::puts(
            "  a PPF 2.0 file_id.diz trailer: PCSX-Redux reads it as records (ignores them, writes the text "
            "into "
            "the image, or crashes); RomPatcher.js shows the text as empty");
    }
    if (r.seen(hazard::size_one).count > 0)
        std::puts(
            "  an image size field of 1: the reference applier asks whether to go on; pop-fe's applier "
            "refuses the patch");
    const hazard_seen& last = r.seen(hazard::last_sectors);
    if (last.count > 0) {
        std::printf("  %llu record%s in the last 150 sectors", static_cast<ull>(last.count),
                    plural(last.count));
        print_first(last);
        std::puts(": DuckStation, opening a bare .bin without a .cue, leaves them unpatched");
    }
}

}  // namespace

void print_check_report(const patch_check& check, const char* patch, const char* image) {
    const check_report& r = check.report();
    // A cue sheet stands for its data track's .bin: the patch applies to it.
    if (check.sheet_image() != nullptr) {
        // Set before print_header, which puts the name into the size and check block lines.
        image = check.sheet_image();
        std::printf("Image: %s\n", image);
    }
    print_header(r, patch, image, check.image_size());
    print_changes(check, r);
    print_validity(r);
    print_hazards(r, check.image_size());
    // Just words: the function returns nothing, so the caller has to take the exit status from
    // found_anything() too for the two to agree.
    std::puts(r.found_anything() ? "Result: found something (status 1)" : "Result: nothing found (status 0)");
}
