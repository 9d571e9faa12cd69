#include "engine/patch_apply.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/replaced_file.h"
#include "patch/image_records.h"
#include "patch/ppf_layout.h"
#include "platform/files.h"

namespace {

// True when the n bytes at offset, all inside the image, equal data: read
// through the window, as an undone patch's records come in ascending order.
bool image_holds(read_file& image, read_ahead& window, std::uint64_t offset, const std::uint8_t* data,
                 std::size_t n) {
    const auto fill = [&image](std::uint64_t from, std::uint8_t* buffer, std::size_t len) {
        return image.read_at(from, buffer, len);
    };
    std::uint8_t held[CHUNK_LEN];
    return n <= sizeof held && window.read(&image, image.size(), offset, held, n, fill) &&
           std::memcmp(held, data, n) == 0;
}

// Record bytes gathered into runs before they reach the target, so that
// nearby records become one write. Within one window, the bytes between
// records come from the fill file (read once for the rest of the window),
// so a run spans them; without one, only touching records join. Built
// front to back, the target gets the image's bytes before each run, and
// the rest after the last.
class run_writer {
public:
    static constexpr std::size_t LEN = std::size_t{256} * 1024;

    run_writer(apply_target& target, std::uint64_t target_size)
        : target_(target), target_size_(target_size) {}

    // Gaps are read from file, of size bytes; the target itself grows as
    // it is written.
    void fill_from(std::FILE* file, std::uint64_t size) {
        fill_ = file;
        fill_size_ = size;
    }
    void fill_from_target(std::FILE* file) {
        fill_ = file;
        fill_is_target_ = true;
    }
    void front_to_back(std::uint64_t image_size) { copy_size_ = image_size; }

    // The n bytes at at, which finish records records.
    bool put(std::uint64_t at, const std::uint8_t* data, std::size_t n, std::uint64_t records = 1) {
        if (n == 0) return true;
        if (!record_end_fits(at, n)) return false;
        const std::uint64_t end = at + n;
        if (empty() || at < start_ || end > start_ + LEN || (fill_ == nullptr && (at > to_ || end < from_))) {
            if (!flush()) return false;
            start_ = from_ = to_ = at;
            prefetched_ = at + LEN;
        }
        if (at > to_ && !fill(to_, at)) return false;
        if (end < from_ && !fill(end, from_)) return false;
        std::memcpy(buffer_ + (at - start_), data, n);
        from_ = std::min(from_, at);
        to_ = std::max(to_, end);
        in_run_ += records;
        return true;
    }

    // Writes the last run and, building front to back, the rest.
    bool finish() {
        if (!flush()) return false;
        if (copied_to_ < copy_size_ && !target_.copy_image(copied_to_, copy_size_ - copied_to_)) return false;
        target_size_ = std::max(target_size_, copy_size_);
        return true;
    }

    std::uint64_t size() const { return target_size_; }
    // The records whose bytes have all reached the target.
    std::uint64_t records_written() const { return written_; }

private:
    bool empty() const { return from_ == to_; }

    std::uint64_t fill_size() const { return fill_is_target_ ? target_size_ : fill_size_; }

    // Bytes [from, to) of the window from the fill file: zero past its end.
    // The first gap at or after the window's start reads the rest of it.
    bool fill(std::uint64_t from, std::uint64_t to) {
        if (from >= prefetched_) return true;
        if (from >= to_) {
            to = start_ + LEN;
            prefetched_ = from;
        }
        const std::uint64_t known = fill_size();
        const std::uint64_t stored = std::min(std::max(from, known), to);
        if (stored > from &&
            !read_at(fill_, from, buffer_ + (from - start_), static_cast<std::size_t>(stored - from)))
            return false;
        std::memset(buffer_ + (stored - start_), 0, static_cast<std::size_t>(to - stored));
        return true;
    }

    bool flush() {
        if (empty()) return true;
        const std::uint64_t until = std::min(from_, copy_size_);
        if (until > copied_to_ && !target_.copy_image(copied_to_, until - copied_to_)) return false;
        if (!target_.write_at(from_, buffer_ + (from_ - start_), static_cast<std::size_t>(to_ - from_)))
            return false;
        copied_to_ = std::max(copied_to_, to_);
        target_size_ = std::max(target_size_, to_);
        from_ = to_;
        written_ += in_run_;
        in_run_ = 0;
        return true;
    }

    apply_target& target_;
    std::uint64_t target_size_;
    std::FILE* fill_ = nullptr;
    std::uint64_t fill_size_ = 0;
    bool fill_is_target_ = false;
    std::uint64_t copy_size_ = 0;  // building front to back: the image's size
    std::uint64_t copied_to_ = 0;
    std::uint64_t start_ = 0;  // the window is [start_, start_ + LEN)
    std::uint64_t from_ = 0;   // the run is [from_, to_)
    std::uint64_t to_ = 0;
    std::uint64_t prefetched_ = 0;  // the window holds the fill file's bytes from here on
    std::uint64_t in_run_ = 0;      // records whose last bytes are in the run
    std::uint64_t written_ = 0;
    std::uint8_t buffer_[LEN]{};
};

// A file the run writes: OUT, or the image in place; the image's own bytes
// are copied from it inside the kernel where it can.
class file_target final : public apply_target {
public:
    file_target(std::FILE* file, std::FILE* image) : file_(file), image_(image) {}
    bool write_at(std::uint64_t offset, const std::uint8_t* data, std::size_t n) override {
        return ::write_at(file_, offset, data, n);
    }
    bool copy_image(std::uint64_t offset, std::uint64_t n) override {
        return copy_at(image_, offset, file_, offset, n);
    }

private:
    std::FILE* file_;
    std::FILE* image_;
};

// The byte ranges the records write, front to back, each with the record
// that decides it: the last one in patch order to write it, as applying
// leaves it, or the first, as undoing in reverse patch order leaves it.
// ranked is sorted by offset; active has room for all of it.
template <typename Range>
bool sweep_records(const std::vector<ranked_record>& ranked, std::vector<std::size_t>& active, bool last_wins,
                   Range range) {
    const auto loses = [&ranked, last_wins](std::size_t a, std::size_t b) {
        return last_wins ? ranked[a].index < ranked[b].index : ranked[a].index > ranked[b].index;
    };
    active.clear();
    std::size_t next = 0;
    std::uint64_t pos = 0;
    while (next < ranked.size() || !active.empty()) {
        if (active.empty()) pos = std::max(pos, ranked[next].offset);
        for (; next < ranked.size() && ranked[next].offset <= pos; ++next) {
            active.push_back(next);
            std::push_heap(active.begin(), active.end(), loses);
        }
        while (!active.empty() && ranked[active.front()].end <= pos) {
            std::pop_heap(active.begin(), active.end(), loses);
            active.pop_back();
        }
        if (active.empty()) continue;
        const ranked_record& top = ranked[active.front()];
        const std::uint64_t to = next < ranked.size() ? std::min(top.end, ranked[next].offset) : top.end;
        if (!range(top, pos, to)) return false;
        pos = to;
    }
    return true;
}

tool_stop stop(ending how, const char* name) {
    tool_stop s;
    s.how = how;
    s.name = name;
    return s;
}

bool same_file(std::FILE* open, const char* name) {
    file_id a;
    file_id b;
    return identify_open(open, a) && identify_path(name, b) && a == b;
}

}  // namespace

patch_apply::~patch_apply() {
    if (update_ != nullptr) std::fclose(update_);
}

// A cue sheet as the image: the records go to its data track's FILE, and
// the sheet stays open as an input.
tool_stop patch_apply::open_sheet(const char* name) {
    const ending how = sheet_.open(name);
    tool_stop s = stop(how, name);
    s.other = sheet_.image_path();
    s.first = sheet_.line_or_track();
    if (how == ending::completed) request_.image = sheet_.image_path();
    return s;
}

tool_stop patch_apply::open(const apply_request& request) {
    request_ = request;
    const tool_stop opened = open_patch(patch_, request.patch, facts_);
    if (opened.how != ending::completed) return opened;
    if (is_cue_name(request.image)) {
        const tool_stop sheet = open_sheet(request.image);
        if (sheet.how != ending::completed) return sheet;
    }
    if (!image_.open(request_.image)) return stop(ending::cant_open_image, request_.image);
    summary_.image_size = image_.size();
    if (request.undo && (facts_.version != 3 || !facts_.undo))
        return stop(ending::no_undo_data, request.patch);
    if (request.out != nullptr) {
        if (same_file(image_.file(), request.out) || same_file(patch_.file(), request.out) ||
            (sheet_.is_open() && same_file(sheet_.sheet_file(), request.out)))
            return stop(ending::would_overwrite, request.out);
        const ending kept = may_replace(request.out, written_kind::raw_image);
        return kept == ending::completed ? TOOL_GO_ON : stop(kept, request.out);
    }
    if (same_file(patch_.file(), request_.image)) return stop(ending::would_overwrite, request_.image);
    update_ = open_for_update(request_.image);
    return update_ != nullptr ? TOOL_GO_ON : stop(ending::cant_update_image, request_.image);
}

tool_stop patch_apply::refuse_or_warn(const tool_stop& s) {
    if (!request_.force) return s;
    if (warning_count_ < MAX_WARNINGS) warnings_[warning_count_++] = s;
    return TOOL_GO_ON;
}

// The size field and the check block, as the version carries them. An
// undo holds the records' data against the image instead.
tool_stop patch_apply::check_header() {
    if (request_.undo) return TOOL_GO_ON;
    std::uint8_t block[CHECK_BLOCK_LEN] = {};
    const std::uint64_t at = facts_.check_block_at;
    const bool read = facts_.has_check_block && at <= image_.size() &&
                      image_.size() - at >= CHECK_BLOCK_LEN && image_.read_at(at, block, CHECK_BLOCK_LEN);
    const header_match m = match_header(facts_, image_.size(), block, read);
    const tool_stop mismatch = stop_for_mismatch(facts_, m, request_.image, image_.size());
    return mismatch.how == ending::completed ? TOOL_GO_ON : refuse_or_warn(mismatch);
}

tool_stop patch_apply::check_record(const ppf_record& r, std::uint64_t& last_end) {
    ++summary_.records;
    if (r.damaged) {
        tool_stop s = stop(ending::record_damaged, request_.patch);
        s.first = r.at;
        s.second = r.offset;
        return s;
    }
    if (r.len == 0) return TOOL_GO_ON;  // writes nothing, wherever it points
    const std::uint64_t size = image_.size();
    const bool past_end = r.offset > size || r.len > size - r.offset;
    if (r.offset < last_end) summary_.in_order = false;
    last_end = r.offset + r.len;
    touched_from_ = std::min(touched_from_, r.offset);
    touched_to_ = std::max(touched_to_, last_end);
    summary_.bytes += r.len;
    if (past_end) summary_.result_size = std::max(summary_.result_size, r.offset + r.len);
    if (past_end && !request_.undo && !warned_past_end_) {
        tool_stop s = stop(ending::record_past_end, request_.image);
        s.first = r.at;
        s.second = r.offset + r.len - 1;
        s.third = size;
        warned_past_end_ = true;
        return refuse_or_warn(s);
    }
    return TOOL_GO_ON;
}

// Records out of order, by offset; whether any two write the same bytes.
void patch_apply::rank_records() {
    ranked_.reserve(static_cast<std::size_t>(summary_.records));
    active_.reserve(static_cast<std::size_t>(summary_.records));
    ppf_records records(patch_, facts_);
    std::uint64_t index = 0;
    for (ppf_record r{}; records.next(r); ++index) {
        if (r.len > 0) ranked_.push_back({r.offset, r.offset + r.len, r.at, index});
    }
    std::stable_sort(ranked_.begin(), ranked_.end(),
                     [](const ranked_record& a, const ranked_record& b) { return a.offset < b.offset; });
    std::uint64_t end = 0;
    for (const ranked_record& r : ranked_) {
        summary_.overlapping = summary_.overlapping || r.offset < end;
        end = std::max(end, r.end);
    }
}

// Records in order: each one's bytes against the image, front to back.
tool_stop patch_apply::check_patched_in_order() {
    ppf_records records(patch_, facts_);
    const auto window = std::make_unique<read_ahead>();
    for (ppf_record r{}; records.next(r);) {
        if (r.len == 0 || image_holds(image_, *window, r.offset, r.data, r.len)) continue;
        tool_stop s = stop(ending::not_patched, request_.image);
        s.first = r.at;
        s.second = r.offset;
        return refuse_or_warn(s);
    }
    return TOOL_GO_ON;
}

// Records in any order: each byte against the last record to write it; the
// record named is the first in patch order that differs.
tool_stop patch_apply::check_patched_by_ranges() {
    ppf_records records(patch_, facts_);
    const auto window = std::make_unique<read_ahead>();
    const ranked_record* first = nullptr;
    const auto compare = [&](const ranked_record& top, std::uint64_t from, std::uint64_t to) {
        records.restart(top.at);
        ppf_record r{};
        if (!records.next(r)) return false;
        const auto n = static_cast<std::size_t>(to - from);
        if ((first == nullptr || top.index < first->index) &&
            !image_holds(image_, *window, from, r.data + (from - r.offset), n))
            first = &top;
        return true;
    };
    if (!sweep_records(ranked_, active_, true, compare))
        return stop_for_problem(ppf_problem::unreadable, request_.patch, 0, 0);
    if (first == nullptr) return TOOL_GO_ON;
    tool_stop s =
        stop(summary_.overlapping ? ending::not_patched_overlapping : ending::not_patched, request_.image);
    s.first = first->at;
    s.second = first->offset;
    return refuse_or_warn(s);
}

tool_stop patch_apply::check() {
    summary_.result_size = image_.size();
    const tool_stop header = check_header();
    if (header.how != ending::completed) return header;
    if (facts_.trailer_damaged) {
        tool_stop s = stop(ending::trailer_damaged, request_.patch);
        s.first = facts_.trailer_length_field;
        const tool_stop t = refuse_or_warn(s);
        if (t.how != ending::completed) return t;
    }
    ppf_records records(patch_, facts_);
    std::uint64_t last_end = 0;
    for (ppf_record r{}; records.next(r);) {
        const tool_stop s = check_record(r, last_end);
        if (s.how != ending::completed) return s;
    }
    const tool_stop read = stop_for_problem(records.problem(), request_.patch, records.problem_at(), 0);
    if (read.how != ending::completed) return read;
    if (!summary_.in_order) rank_records();
    if (!request_.undo) return TOOL_GO_ON;
    return summary_.in_order ? check_patched_in_order() : check_patched_by_ranges();
}

// The records through one run writer: built front to back from the image
// when they come in order (an undo's ranges always do), else over a whole
// copy in patch order. In place, the gaps are read from the target itself.
tool_stop patch_apply::write_records(apply_target& target, std::FILE* fill, bool in_place) {
    const char* written = in_place ? request_.image : request_.out;
    const bool ascending = summary_.in_order || request_.undo;
    const bool whole_copy = !in_place && !ascending;
    const auto runs = std::make_unique<run_writer>(target, in_place || whole_copy ? image_.size() : 0);
    const auto failed = [&]() {
        write_failure_ = std::strerror(errno);
        records_written_ = runs->records_written();
        return stop(ending::cant_write, written);
    };
    if (in_place) {
        runs->fill_from_target(fill);
    } else if (ascending) {
        runs->fill_from(image_.file(), image_.size());
        runs->front_to_back(image_.size());
    } else if (!target.copy_image(0, image_.size())) {
        return failed();
    }
    ppf_records records(patch_, facts_);
    if (request_.undo && !summary_.in_order) {
        // Each byte's old data from the first record that writes it.
        const auto put_old = [&](const ranked_record& top, std::uint64_t from, std::uint64_t to) {
            records.restart(top.at);
            ppf_record r{};
            return records.next(r) && runs->put(from, r.old + (from - r.offset),
                                                static_cast<std::size_t>(to - from), to == top.end ? 1 : 0);
        };
        if (!sweep_records(ranked_, active_, false, put_old)) return failed();
    } else {
        for (ppf_record r{}; records.next(r);) {
            if (!runs->put(r.offset, request_.undo ? r.old : r.data, r.len)) return failed();
        }
    }
    if (records.problem() != ppf_problem::none)
        return stop_for_problem(records.problem(), request_.patch, records.problem_at(), 0);
    if (!runs->finish()) return failed();
    records_written_ = summary_.records;
    return TOOL_GO_ON;
}

// A write in place that failed once records were written: how far it got,
// and the way back.
tool_stop patch_apply::partly_written() const {
    tool_stop s = stop(request_.undo ? ending::partly_undone
                       : facts_.undo ? ending::partly_applied_undoable
                                     : ending::partly_applied,
                       request_.image);
    s.first = records_written_;
    s.second = summary_.records;
    s.other = write_failure_;
    return s;
}

// The room for every byte the records write first, so a full disk leaves
// the image as it was.
tool_stop patch_apply::write_in_place() {
    const char* why = "";
    if (touched_to_ > touched_from_ &&
        !reserve_range(update_, touched_from_, touched_to_ - touched_from_, &why)) {
        std::fclose(update_);
        update_ = nullptr;
        tool_stop s = stop(ending::cant_make_room, request_.image);
        s.other = why;
        return s;
    }
    file_target in_place(update_, update_);
    const tool_stop written = write_records(in_place, update_, true);
    const bool closed = std::fclose(update_) == 0;
    update_ = nullptr;
    if (written.how == ending::cant_write) return partly_written();
    if (written.how != ending::completed) return written;
    if (closed) return TOOL_GO_ON;
    write_failure_ = std::strerror(errno);
    return partly_written();
}

tool_stop patch_apply::write() {
    if (update_ != nullptr) return write_in_place();
    std::FILE* out = create_patch(request_.out);
    if (out == nullptr) return stop(ending::cant_create, request_.out);
    file_target target(out, image_.file());
    const tool_stop written = write_records(target, nullptr, false);
    const bool closed = std::fclose(out) == 0;
    if (written.how == ending::completed && closed && put_patch_in_place()) return TOOL_GO_ON;
    discard_patch();
    return written.how != ending::completed ? written : stop(ending::cant_write, request_.out);
}

tool_stop patch_apply::write_to(apply_target& target) { return write_records(target, nullptr, false); }

void write_apply_summary(const patch_apply& a, const apply_request& shown, void (*text)(const char*, void*),
                         void* context) {
    using ull = unsigned long long;
    const apply_summary& s = a.summary();
    char piece[160];
    text(shown.undo ? "Undid " : "Applied ", context);
    text(ppf_version_name(a.facts().version), context);
    text(" patch ", context);
    text(shown.patch, context);
    text(shown.undo ? " on " : " to ", context);
    text(shown.image, context);
    std::snprintf(piece, sizeof piece, ": %llu record%s, %llu bytes %s", static_cast<ull>(s.records),
                  s.records == 1 ? "" : "s", static_cast<ull>(s.bytes), shown.undo ? "put back" : "written");
    text(piece, context);
    if (shown.out != nullptr) {
        text(", into ", context);
        text(shown.out, context);
    } else {
        text(", in place", context);
    }
    if (s.result_size > s.image_size) {
        std::snprintf(piece, sizeof piece, "; the image grew from %llu to %llu bytes",
                      static_cast<ull>(s.image_size), static_cast<ull>(s.result_size));
        text(piece, context);
    }
    text("\n", context);
}
