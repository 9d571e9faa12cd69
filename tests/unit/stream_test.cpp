/*
 * Copies files of chosen sizes from an in_stream to an out_stream and compares the bytes, then
 * checks that a failed write is reported when the stream closes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/stream.h"
#include "support/scratch_dir.h"

namespace {

// Sizes around the buffer's length take both the quick and the slow paths.
class StreamRoundTrip : public testing::TestWithParam<std::size_t> {};

TEST_P(StreamRoundTrip, CopiesEveryByteInAnyPieceSize) {
    scratch_dir dir;
    const std::string bytes = counting_bytes(GetParam(), 3);
    dir.write("in", bytes);

    // Static, so the same two objects serve each size in turn and must open again after a close.
    static in_stream in;
    static out_stream out;
    ASSERT_TRUE(in.open(dir.file("in").c_str()));
    ASSERT_TRUE(out.attach(std::fopen(dir.file("out").c_str(), "wb")));
    unsigned char piece[300];
    // Steps run 1, 2 and so on to 299, then 1 again, within piece's 300 bytes; a short read marks
    // the end, at once for size 0.
    for (std::size_t step = 1;; step = step % 299 + 1) {
        const std::size_t got = in.read(piece, step);
        out.put(piece, got);
        if (got < step) break;
    }
    in.close();
    ASSERT_TRUE(out.close());
    EXPECT_EQ(dir.read("out"), bytes);
}

INSTANTIATE_TEST_SUITE_P(Sizes, StreamRoundTrip,
                         testing::Values(0, 1, STREAM_BUFFER_LEN - 1, STREAM_BUFFER_LEN,
                                         STREAM_BUFFER_LEN + 1, SOURCE_BUFFER_LEN - 1, SOURCE_BUFFER_LEN,
                                         SOURCE_BUFFER_LEN + 1, 3 * SOURCE_BUFFER_LEN + 77));

TEST(OutStream, ReportsAFullDisk) {
    static out_stream out;
    ASSERT_TRUE(out.attach(std::fopen("/dev/full", "wb")));
    out.put("x", 1);
    EXPECT_TRUE(out.ok());  // still buffered
    EXPECT_FALSE(out.close());
}

}  // namespace
