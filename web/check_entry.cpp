// The page's second tab: a patch checked against an image, with the report
// of --check, and applied as --apply writes it. The result is handed over
// as the pieces the patch writes; the page puts them between the image's
// own bytes, which it takes from the chosen file itself, so no copy of the
// image is ever made here. Each call answers with one JSON text that stays
// valid until the next call.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/check_report.h"
#include "engine/patch_apply.h"
#include "engine/patch_check.h"
#include "web/json_text.h"

namespace {

std::string reply;  // the last call's JSON

// The files as the page mounted them, and as they were chosen.
struct chosen_files {
    const char* patch;
    const char* image;
    const char* patch_shown;
    const char* image_shown;

    const char* shown(const char* name) const {
        if (std::strcmp(name, patch) == 0) return patch_shown;
        return std::strcmp(name, image) == 0 ? image_shown : name;
    }
};

// The bytes a patch writes, in pieces that never overlap, by offset. The
// image's own bytes stay where they are: the page takes them from the
// image.
class piece_target final : public apply_target {
public:
    bool write_at(std::uint64_t offset, const std::uint8_t* data, std::size_t n) override {
        if (n == 0) return true;
        // Runs in order follow the last piece: it grows.
        if (!pieces_.empty()) {
            auto& last = *std::prev(pieces_.end());
            if (last.first + last.second.size() == offset) {
                last.second.insert(last.second.end(), data, data + n);
                return true;
            }
        }
        overlay(offset, data, n);
        return true;
    }
    bool copy_image(std::uint64_t /*offset*/, std::uint64_t /*n*/) override { return true; }

    const std::map<std::uint64_t, std::vector<std::uint8_t>>& pieces() const { return pieces_; }

private:
    // The pieces the bytes overlap become one, with the new bytes over
    // them: where records overlap, the later one decides.
    void overlay(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
        const std::uint64_t end = offset + n;
        auto first = pieces_.lower_bound(offset);
        if (first != pieces_.begin()) {
            const auto before = std::prev(first);
            if (before->first + before->second.size() > offset) first = before;
        }
        std::uint64_t start = offset;
        std::uint64_t stop = end;
        auto past = first;
        for (; past != pieces_.end() && past->first < end; ++past) {
            start = std::min(start, past->first);
            stop = std::max(stop, past->first + past->second.size());
        }
        std::vector<std::uint8_t> merged(static_cast<std::size_t>(stop - start));
        for (auto p = first; p != past; ++p)
            std::memcpy(merged.data() + static_cast<std::size_t>(p->first - start), p->second.data(),
                        p->second.size());
        std::memcpy(merged.data() + static_cast<std::size_t>(offset - start), data, n);
        pieces_.erase(first, past);
        pieces_.emplace(start, std::move(merged));
    }

    std::map<std::uint64_t, std::vector<std::uint8_t>> pieces_;
};

std::unique_ptr<piece_target> applied;  // the last result's pieces, until released

void add_text(const char* piece, void* context) { *static_cast<std::string*>(context) += piece; }

void add_string(const std::string& text) { append_json_string(reply, text.c_str()); }

// A stop's message, and the input it is about.
std::string refusal_of(tool_stop s, const chosen_files& files) {
    // A cue sheet's refusals name the sheet beside its FILE.
    const bool about_image = std::strcmp(s.name, files.image) == 0 || std::strcmp(s.other, files.image) == 0;
    s.name = files.shown(s.name);
    s.other = files.shown(s.other);
    std::string message(format_tool_stop(s, nullptr, 0) + 1, '\0');
    format_tool_stop(s, message.data(), message.size());
    message.resize(std::strlen(message.c_str()));
    std::string json = "{\"message\":";
    append_json_string(json, message.c_str());
    json += about_image ? ",\"control\":\"image\"}" : ",\"control\":\"patch\"}";
    return json;
}

const char* refuse(const tool_stop& s, const chosen_files& files) {
    reply = "{\"refused\":" + refusal_of(s, files) + "}";
    return reply.c_str();
}

// What --apply would refuse, or "null" when it would apply.
std::string apply_verdict(const chosen_files& files) {
    const auto a = std::make_unique<patch_apply>();
    apply_request request;
    request.patch = files.patch;
    request.image = files.image;
    request.out = "";
    tool_stop step = a->open(request);
    if (step.how == ending::completed) step = a->check();
    return step.how == ending::completed ? "null" : refusal_of(step, files);
}

}  // namespace

extern "C" {

// The report of --check for the patch at patch against the image at image,
// with the names chosen shown, the data track's file of a cue sheet (or
// null), and what --apply would refuse ("apply", or null); or the check's
// refusal.
EMSCRIPTEN_KEEPALIVE const char* discgraft_check(const char* patch, const char* image,
                                                 const char* patch_shown, const char* image_shown) {
    const chosen_files files{patch, image, patch_shown, image_shown};
    const auto check = std::make_unique<patch_check>();
    tool_stop step = check->open(patch, image);
    if (step.how == ending::completed) step = check->run();
    if (step.how != ending::checked && step.how != ending::check_warned && step.how != ending::check_found)
        return refuse(step, files);
    std::string report;
    write_check_report(*check, patch_shown, image_shown, add_text, &report);
    const std::string verdict = apply_verdict(files);
    reply = "{\"report\":";
    add_string(report);
    reply += ",\"image\":";
    if (check->sheet_image() == nullptr) {
        reply += "null";
    } else {
        append_json_string(reply, check->sheet_image());
    }
    reply += ",\"found\":";
    reply += step.how == ending::check_found ? "true" : "false";
    reply += ",\"status\":";
    reply += std::to_string(exit_status(step.how));
    reply += ",\"apply\":" + verdict + "}";
    return reply.c_str();
}

// Applies the patch as --apply PATCH IMAGE -O OUT does, out being the name
// shown: the summary, the data track's file of a cue sheet (or null), the
// result's size, and the pieces the patch writes
// ([offset, address, length] in the module's memory, ascending, until
// discgraft_release); or the refusal.
EMSCRIPTEN_KEEPALIVE const char* discgraft_apply(const char* patch, const char* image,
                                                 const char* patch_shown, const char* image_shown,
                                                 const char* out) {
    const chosen_files files{patch, image, patch_shown, image_shown};
    applied = std::make_unique<piece_target>();
    const auto a = std::make_unique<patch_apply>();
    apply_request request;
    request.patch = patch;
    request.image = image;
    request.out = out;
    tool_stop step = a->open(request);
    if (step.how == ending::completed) step = a->check();
    if (step.how == ending::completed) step = a->write_to(*applied);
    if (step.how != ending::completed) {
        applied.reset();
        return refuse(step, files);
    }
    std::string summary;
    request.patch = patch_shown;
    request.image = image_shown;
    write_apply_summary(*a, request, add_text, &summary);
    reply = "{\"summary\":";
    add_string(summary);
    reply += ",\"image\":";
    if (a->sheet_image() == nullptr) {
        reply += "null";
    } else {
        append_json_string(reply, a->sheet_image());
    }
    reply += ",\"size\":" + std::to_string(a->summary().result_size) + ",\"pieces\":[";
    const char* separator = "";
    for (const auto& piece : applied->pieces()) {
        reply += separator;
        reply += "[" + std::to_string(piece.first) + "," +
                 std::to_string(reinterpret_cast<std::uintptr_t>(piece.second.data())) + "," +
                 std::to_string(piece.second.size()) + "]";
        separator = ",";
    }
    reply += "]}";
    return reply.c_str();
}

// Frees the pieces of the last discgraft_apply.
EMSCRIPTEN_KEEPALIVE void discgraft_release() { applied.reset(); }

// The message of a result that can't be written at out.
EMSCRIPTEN_KEEPALIVE const char* discgraft_cant_write(const char* out) {
    tool_stop s;
    s.how = ending::cant_write;
    s.name = out;
    const chosen_files none{"", "", "", ""};
    reply = refusal_of(s, none);
    return reply.c_str();
}
}
