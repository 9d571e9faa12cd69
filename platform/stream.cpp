/*
 * Holds the slow paths of the two streams, reached when a request doesn't fit what the buffer
 * holds or has free. stdio's own buffering is turned off, so bytes pass between these buffers and
 * the file without another copy.
 */
#include "platform/stream.h"

#include "platform/files.h"

bool in_stream::open(const char* name) {
    file_ = open_input(name);
    pos_ = end_ = 0;
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IONBF, 0);
    return file_ != nullptr;
}

// With 100 bytes buffered and n = 300, copies the 100, refills, then copies 200. An end or error
// returns what was copied so far.
std::size_t in_stream::read_slow(unsigned char* dst, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        if (pos_ == end_) {
            pos_ = 0;
            end_ = std::fread(buffer_, 1, SOURCE_BUFFER_LEN, file_);
            if (end_ == 0) break;
        }
        std::size_t take = end_ - pos_;
        if (take > n - done) take = n - done;
        std::memcpy(dst + done, buffer_ + pos_, take);
        pos_ += take;
        done += take;
    }
    return done;
}

void in_stream::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

bool out_stream::attach(std::FILE* file) {
    file_ = file;
    used_ = 0;
    flushed_ = 0;
    failed_ = false;
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IONBF, 0);
    return file_ != nullptr;
}

void out_stream::flush() {
    // After a failure nothing more is written, yet the buffer still empties and bytes() keeps
    // counting, so callers may go on and check later.
    if (used_ != 0 && !failed_ && std::fwrite(buffer_, 1, used_, file_) != used_) failed_ = true;
    flushed_ += used_;
    used_ = 0;
}

void out_stream::put_slow(const unsigned char* src, std::size_t n) {
    while (n != 0) {
        // Flushes only when more bytes need the space, so a buffer just filled waits.
        if (used_ == STREAM_BUFFER_LEN) flush();
        std::size_t take = STREAM_BUFFER_LEN - used_;
        if (take > n) take = n;
        std::memcpy(buffer_ + used_, src, take);
        used_ += take;
        src += take;
        n -= take;
    }
}

bool out_stream::close() {
    // A repeated close gives the same answer.
    if (file_ == nullptr) return !failed_;
    flush();
    if (std::fflush(file_) != 0) failed_ = true;
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}
