#include "engine/patch_apply.h"

#include <algorithm>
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

    bool put(std::uint64_t at, const std::uint8_t* data, std::size_t n) {
        if (n == 0) return true;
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

tool_stop patch_apply::open(const apply_request& request) {
    request_ = request;
    const tool_stop opened = open_patch(patch_, request.patch, facts_);
    if (opened.how != ending::completed) return opened;
    if (!image_.open(request.image)) return stop(ending::cant_open_image, request.image);
    summary_.image_size = image_.size();
    if (request.undo && (facts_.version != 3 || !facts_.undo))
        return stop(ending::no_undo_data, request.patch);
    if (request.out != nullptr) {
        if (same_file(image_.file(), request.out) || same_file(patch_.file(), request.out))
            return stop(ending::would_overwrite, request.out);
        const ending kept = may_replace(request.out, written_kind::raw_image);
        return kept == ending::completed ? TOOL_GO_ON : stop(kept, request.out);
    }
    if (same_file(patch_.file(), request.image)) return stop(ending::would_overwrite, request.image);
    update_ = open_for_update(request.image);
    return update_ != nullptr ? TOOL_GO_ON : stop(ending::cant_update_image, request.image);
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
    if (r.len == 0) return TOOL_GO_ON;  // writes nothing, wherever it points
    const std::uint64_t size = image_.size();
    const bool past_end = r.offset > size || r.len > size - r.offset;
    if (r.offset < last_end) summary_.in_order = false;
    if (request_.undo && !summary_.in_order) return stop(ending::undo_out_of_order, request_.patch);
    last_end = r.offset + r.len;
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

tool_stop patch_apply::check() {
    summary_.result_size = image_.size();
    const tool_stop header = check_header();
    if (header.how != ending::completed) return header;
    ppf_records records(patch_, facts_);
    const auto window = request_.undo ? std::make_unique<read_ahead>() : nullptr;
    std::uint64_t last_end = 0;
    for (ppf_record r{}; records.next(r);) {
        const tool_stop s = check_record(r, last_end);
        if (s.how != ending::completed) return s;
        if (window != nullptr && r.len > 0 && !warned_not_patched_ &&
            !image_holds(image_, *window, r.offset, r.data, r.len)) {
            tool_stop not_patched = stop(ending::not_patched, request_.image);
            not_patched.first = r.at;
            not_patched.second = r.offset;
            warned_not_patched_ = true;
            const tool_stop refused = refuse_or_warn(not_patched);
            if (refused.how != ending::completed) return refused;
        }
    }
    return stop_for_problem(records.problem(), request_.patch, records.problem_at(), 0);
}

// The records, in patch order, through one run writer: built front to
// back from the image when they come in order, else over a whole copy. In
// place, the gaps are read from the target itself.
tool_stop patch_apply::write_records(apply_target& target, std::FILE* fill, bool in_place) {
    const char* written = in_place ? request_.image : request_.out;
    const bool whole_copy = !in_place && !summary_.in_order;
    const auto runs = std::make_unique<run_writer>(target, in_place || whole_copy ? image_.size() : 0);
    if (in_place) {
        runs->fill_from_target(fill);
    } else if (summary_.in_order) {
        runs->fill_from(image_.file(), image_.size());
        runs->front_to_back(image_.size());
    } else if (!target.copy_image(0, image_.size())) {
        return stop(ending::cant_write, written);
    }
    ppf_records records(patch_, facts_);
    for (ppf_record r{}; records.next(r);) {
        if (!runs->put(r.offset, request_.undo ? r.old : r.data, r.len))
            return stop(ending::cant_write, written);
    }
    if (records.problem() != ppf_problem::none)
        return stop_for_problem(records.problem(), request_.patch, records.problem_at(), 0);
    if (!runs->finish()) return stop(ending::cant_write, written);
    return TOOL_GO_ON;
}

tool_stop patch_apply::write() {
    if (update_ != nullptr) {
        file_target in_place(update_, update_);
        const tool_stop written = write_records(in_place, update_, true);
        const bool closed = std::fclose(update_) == 0;
        update_ = nullptr;
        if (written.how != ending::completed) return written;
        return closed ? TOOL_GO_ON : stop(ending::cant_write, request_.image);
    }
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
