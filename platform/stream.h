// Buffered byte streams over stdio files. The buffers are fixed arrays inside
// the stream objects, so a run copies any size of file in constant memory and
// with one system call per buffer instead of one per field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

constexpr std::size_t STREAM_BUFFER_LEN = std::size_t{128} * 1024;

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
    unsigned char buffer_[STREAM_BUFFER_LEN]{};
};

class out_stream {
public:
    // Takes over an open file (nullptr: false).
    bool attach(std::FILE* file);
    // Appends n bytes. A failed write is remembered: see ok().
    void put(const void* src, std::size_t n) {
        if (n <= STREAM_BUFFER_LEN - used_) {
            std::memcpy(buffer_ + used_, src, n);
            used_ += n;
            return;
        }
        put_slow(static_cast<const unsigned char*>(src), n);
    }
    void put_byte(std::uint8_t byte) { put(&byte, 1); }
    bool ok() const { return !failed_; }
    // Flushes and closes; true only when every byte reached the file.
    bool close();

private:
    void put_slow(const unsigned char* src, std::size_t n);
    void flush();

    std::FILE* file_ = nullptr;
    std::size_t used_ = 0;
    bool failed_ = false;
    unsigned char buffer_[STREAM_BUFFER_LEN]{};
};
