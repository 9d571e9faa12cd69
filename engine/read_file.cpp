/*
 * Holds one stdio handle from open until destruction and serves reads at an offset from it, with
 * the size measured once at opening.
 */
#include "engine/read_file.h"

#include <cerrno>

#include "platform/files.h"

read_file::~read_file() {
    if (file_ != nullptr) std::fclose(file_);
}

bool read_file::open(const char* name) {
    file_ = open_input(name);
    if (file_ == nullptr) return false;
    const file_facts facts = examine(file_);
    size_ = facts.kind == file_kind::regular ? static_cast<std::uint64_t>(facts.size) : 0;
    if (facts.kind == file_kind::regular) return true;
    errno = facts.kind == file_kind::directory ? EISDIR : 0;  // the reason a message gives, if any
    return false;
}

bool read_file::read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    // A read of zero bytes succeeds without touching the file, even before open.
    return n == 0 || ::read_at(file_, offset, out, n);
}
