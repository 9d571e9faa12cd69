// Buffered byte streams over stdio files. The buffers are fixed arrays inside
// the stream objects, so a run copies any size of file in constant memory and
// with one system call per buffer instead of one per field. The patch buffer
// can be filled in place, so record data is copied once, from the source's
// buffer straight to where it goes in the patch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

constexpr std::size_t STREAM_BUFFER_LEN = std::size_t{128} * 1024;
// Larger reads of the source measured faster; 512 KiB keeps the peak memory
// well under 4 MiB.
constexpr std::size_t SOURCE_BUFFER_LEN = std::size_t{512} * 1024;

class in_stream {
public:
    bool open(const char* name);
    std::FILE* file() const { return file_; }
    // Copies up to n bytes; fewer only at the end of the file or on an error.
    std::size_t read(void* dst, std::size_t n) {
        if (n <= static_cast<std::size_t>(end_ - pos_)) {
            std::memcpy(dst, buffer_ + pos_, n);
            pos_ += n;
            return n;
        }
        return read_slow(static_cast<unsigned char*>(dst), n);
    }
    void close();

private:
    std::size_t read_slow(unsigned char* dst, std::size_t n);
    std::FILE* file_ = nullptr;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    unsigned char buffer_[SOURCE_BUFFER_LEN]{};
};

class out_stream {
public:
    // Takes over an open file (nullptr: false).
    bool attach(std::FILE* file);
    // Appends n bytes. A failed write is remembered: see ok().
    void put(const void* src, std::size_t n) {
        if (n <= room()) {
            std::memcpy(buffer_ + used_, src, n);
            used_ += n;
            return;
        }
        put_slow(static_cast<const unsigned char*>(src), n);
    }
    void put_byte(std::uint8_t byte) { put(&byte, 1); }

    // Filling the buffer in place: make_room flushes unless n bytes
    // (at most STREAM_BUFFER_LEN) are free at tail(); advance appends the
    // n bytes written there.
    void make_room(std::size_t n) {
        if (n > room()) flush();
    }
    unsigned char* tail() { return buffer_ + used_; }
    std::size_t room() const { return STREAM_BUFFER_LEN - used_; }
    void advance(std::size_t n) { used_ += n; }

    bool ok() const { return !failed_; }
    // Bytes appended so far.
    std::uint64_t bytes() const { return flushed_ + used_; }
    // Flushes and closes; true only when every byte reached the file.
    bool close();

private:
    void put_slow(const unsigned char* src, std::size_t n);
    void flush();

    std::FILE* file_ = nullptr;
    std::size_t used_ = 0;
    std::uint64_t flushed_ = 0;
    bool failed_ = false;
    unsigned char buffer_[STREAM_BUFFER_LEN]{};
};
