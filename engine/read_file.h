// A regular file read by offset, as the runs read their inputs: an image or
// a patch, only ever read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "disc/iso9660.h"
#include "patch/ppf_bytes.h"

class read_file : public image_reader, public ppf_bytes {
public:
    read_file() = default;
    ~read_file();
    read_file(const read_file&) = delete;
    read_file& operator=(const read_file&) = delete;

    // False when it can't be opened or is no regular file.
    bool open(const char* name);
    bool read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) override;
    std::uint64_t size() const override { return size_; }
    std::FILE* file() const { return file_; }

private:
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
};
