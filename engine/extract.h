// The disc's files written out, laid out as on the disc, through a sink the
// front end gives: the command line writes into a folder on disk, the page
// into a folder the user picked or into a zip. The same bytes either way:
//   - names from the primary tree, in the disc's case, without ";1" (and
//     without the lone "." of a name without extension);
//   - Mode 1 and Form 1 files as their data, the directory's size of it;
//   - files with Form 2 sectors as whole sectors: 2336 bytes each (from the
//     subheader on), or 2352 with raw; what -r and -R take back;
//   - no audio files, which the summary lists with their track;
//   - each file's time its directory record's recording date.
// A name that could leave the folder or that the system can't hold, and
// names that differ only in case or version from a neighbour's, are refused
// and listed; nothing is written for them, or below a refused folder.
//
// A run, as both front ends take it:
//   extraction x;
//   refusal r = x.plan(disc, options);        // what goes where; a path the disc lacks
//   if (ok) r = x.check_places(sink);         // before anything is written
//   if (ok) r = x.write(disc, sink);          // folders, then files in the disc's order
//   x.write_summary(text, context);           // notices, then the counts
// The engine never prints: the summary comes as pieces of text. The
// extraction is large (its read buffer): make it on the heap. A sink whose
// files may end up on Windows (a zip, a folder the browser picked) sets
// windows_names. What -R and the page's folder pass over is decided by
// skipped_file in engine/skip_list.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disc/iso9660.h"
#include "engine/disc_image.h"
#include "engine/refusal.h"

// What takes a path in the folder extracted into.
enum class place_taken {
    nothing,
    folder,  // a real folder, no link to one
    other,   // a file, a link (of any kind), a device ...
    input,   // the image or its cue sheet: never replaced, even with force
};

// A file's modification time: seconds since 1970-01-01 00:00 UTC.
struct file_time {
    std::int64_t seconds = 0;
    bool known = false;  // false: the record's date is none (a zero month, ...)
};

// What an extraction writes to. Paths are relative to the folder extracted
// into, with '/' between names ("DATA/MOVIE/OPEN.STR"); each name in them
// passed the checks: none is "", "." or "..", none holds '/', '\' or a
// byte below 0x20 or 0x7F, and none breaks the rules the options' windows
// names. Folders come before what they hold; one file is open at a time.
// A false return ends the run with a refusal naming the path.
class extract_sink {
public:
    // What takes path now, not following a link: asked for every folder
    // and file before anything is written.
    virtual place_taken taken(const char* path) = 0;
    // The folder path, made unless it is a folder already.
    virtual bool make_folder(const char* path) = 0;
    // A new file at path, put in place only by end_file: until then
    // whatever path held stays, and an interrupted run leaves no part of it.
    virtual bool begin_file(const char* path) = 0;
    virtual bool write(const std::uint8_t* bytes, std::size_t n) = 0;
    // The file is whole: it gets its time and takes its name, replacing
    // what held it (a file, or a link itself, never where a link leads).
    virtual bool end_file(const file_time& time) = 0;
    // The file begun is dropped, as the image could not be read.
    virtual void drop_file() = 0;

protected:
    ~extract_sink() = default;
};

struct extract_options {
    bool raw = false;                // Form 2 files as 2352-byte sectors, not 2336
    bool force = false;              // files that exist are replaced
    bool windows_names = false;      // Windows' rules: no CON, NUL, COM1 ..., no name ending in '.' or ' '
    std::vector<const char*> paths;  // only these ISO paths (files, or folders with all they hold)
};

// How a file of the disc is written, or why it is not.
enum class extract_kind {
    folder,
    data,           // Mode 1 or Form 1: its bytes
    whole_sectors,  // it has Form 2 sectors: whole sectors
    empty,          // no bytes
    audio,          // not written: audio sectors
    outside,        // not written: its extent lies past the image's end, and no audio track is there
    unreadable,     // not written: sectors that carry no data and are no audio
    interleaved,    // not written: its sectors are interleaved with another file's
    bad_name,       // not written: a name that could leave the folder or the system can't hold
    name_pair,      // not written: another name in its folder differs only in case or version
};

// One folder or file of the disc, as the run takes it.
struct extract_item {
    std::uint32_t entry;  // of the disc's tree
    extract_kind kind;
    std::size_t path_at;   // its path in the folder extracted into, in the run's text
    std::size_t shown_at;  // for an item a notice names: its ISO path, bytes that are no text as \xNN
    unsigned track;        // an audio file's track, 0 when no cue sheet tells
    file_time time;
    bool directory;
};

class extraction {
public:
    // cppcheck-suppress uninitMemberVar ; the buffer is filled before it is read
    extraction() {}  // NOLINT(cppcoreguidelines-pro-type-member-init,hicpp-member-init)

    // What to write, from the primary tree (or from below the paths of the
    // options): each name checked, each file's kind found from its
    // sectors. Refuses a path the disc lacks.
    refusal plan(disc_image& disc, const extract_options& options);

    // Before anything is written: refuses a folder of the disc whose place
    // something else takes, and, without force, the first file that exists.
    refusal check_places(extract_sink& sink) const;

    // Writes the folders and then the files in the order of their sectors.
    refusal write(disc_image& disc, extract_sink& sink);

    // The items in the order they are written, and each one's path.
    std::size_t item_count() const { return items_.size(); }
    const extract_item& item(std::size_t i) const { return items_[i]; }
    const char* path_of(const extract_item& item) const { return text_.data() + item.path_at; }

    // What was written, as counted by write.
    struct counts {
        std::uint32_t files = 0;
        std::uint32_t folders = 0;
        std::uint64_t bytes = 0;
        std::uint32_t data = 0;
        std::uint32_t whole_sectors = 0;
        std::uint32_t empty = 0;
    };
    const counts& written() const { return written_; }

    // The notices (files not written, and why), then what was written.
    void write_summary(void (*text)(const char* piece, void* context), void* context) const;

private:
    struct name_facts;
    refusal select(const iso_tree& tree, std::vector<std::uint8_t>& wanted) const;
    void read_names(disc_image& disc, const std::vector<std::uint8_t>& wanted,
                    std::vector<name_facts>& names) const;
    void add_items(disc_image& disc, std::vector<name_facts>& names);
    extract_kind kind_of(disc_image& disc, const iso_entry& e, unsigned& track) const;
    refusal write_file(disc_image& disc, extract_sink& sink, const extract_item& item);
    bool copy_sectors(disc_image& disc, extract_sink& sink, const iso_entry& e, bool whole);
    std::size_t add_text(const std::string& text);
    void write_notices(extract_kind kind, const char* why, void (*text)(const char*, void*),
                       void* context) const;

    extract_options options_;
    std::vector<extract_item> items_;  // folders first (each before what it holds), then files by LBA
    std::vector<char> text_;           // the items' paths, each ending in '\0'
    counts written_;
    std::uint32_t first_lba_ = 0;
    // The sectors of one read, packed in place into what the sink gets.
    static constexpr std::size_t BATCH_SECTORS = 27;
    std::uint8_t batch_[BATCH_SECTORS * RAW_SECTOR_LEN];
};

// The rules a name of the disc must pass to be written, as a name of its
// own (no '/' in it); version and lone dot taken off first.
enum class name_fault {
    none,
    empty,
    dots,            // "." or ".."
    separator,       // '/' or '\'
    control,         // a byte below 0x20, or 0x7F
    windows_device,  // CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, with any extension
    windows_end,     // ending in '.' or ' '
    windows_char,    // one of < > : " | ? *
};
name_fault check_name(const char* name, std::size_t len, bool windows_names);

// The name as written: its ";N" version taken off, and the "." of a file
// name without extension ("README.;1" gives "README").
std::string written_name(const std::uint8_t* name, std::size_t len, bool directory);

// The recording date of a directory record (its 7 bytes at offset 18).
file_time record_time(const std::uint8_t* date);
