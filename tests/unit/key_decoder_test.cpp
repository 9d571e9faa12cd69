/*
 * Plays terminal input, pauses included, to key_decoder and checks the codes that come out. Plain
 * bytes pass as they are, known escape sequences become a pair led by 0 or 224, and unknown or cut
 * off ones vanish. scripted_bytes answers each timed read from a script, so timing is tested
 * without real waiting. One decoder must serve a whole script, since it can hold a byte between
 * calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/key_decoder.h"
#include "platform/keys.h"

namespace {

// In a script: a pause of 300 ms (longer than a lone Esc waits, shorter than
// a begun sequence waits), and one of 2 s (longer than both).
constexpr char GAP = '\x01';
constexpr char LONG_GAP = '\x02';
constexpr int GAP_MS = 300;
constexpr int LONG_GAP_MS = 2000;

// Bytes as a terminal would send them, with pauses where the script has
// them. (Ctrl-A and Ctrl-B themselves are never needed by these cases.)
class scripted_bytes final : public byte_source {
public:
    explicit scripted_bytes(std::string script) : script_(std::move(script)) {}
    // Gives -1 both when a wait runs out and when the script is over; at_end() tells the two
    // apart. A pause longer than the wait is used up by the failed read, so the next read gets the
    // byte behind it. A shorter pause, or one met with WAIT_FOREVER, is passed over within the
    // same call.
    int next_byte(int wait_ms) override {
        while (at_ < script_.size() && (script_[at_] == GAP || script_[at_] == LONG_GAP)) {
            const int pause_ms = script_[at_] == GAP ? GAP_MS : LONG_GAP_MS;
            if (wait_ms != WAIT_FOREVER && wait_ms < pause_ms) {
                ++at_;
                return -1;  // the wait ran out; the pause is over for the next read
            }
            ++at_;
        }
        if (at_ == script_.size()) return -1;
        // The cast keeps high bytes positive: 0xC3 must give 195, not a negative number that looks
        // like a timeout.
        return static_cast<unsigned char>(script_[at_++]);
    }
    bool at_end() const { return at_ == script_.size(); }

private:
    std::string script_;
    std::size_t at_ = 0;
};

// All codes the decoder gives for a script, until the bytes end.
std::vector<int> decode_all(const std::string& script, unsigned char erase = 0) {
    scripted_bytes in(script);
    key_decoder decoder;
    std::vector<int> codes;
    // The bound ends the test with a wrong result, not a hang, should the decoder never report
    // KEYS_ENDED.
    for (int guard = 0; guard < 1000; ++guard) {
        unsigned char out[2];
        const int n = decoder.decode(in, erase, out);
        if (n == KEYS_ENDED) break;
        for (int i = 0; i < n; ++i) codes.push_back(out[i]);
    }
    return codes;
}

struct decode_case {
    const char* name;
    std::string script;
    std::vector<int> codes;
};

// Listed by this in test names.
void PrintTo(const decode_case& c, std::ostream* os) { *os << c.name; }

class KeyDecoder : public testing::TestWithParam<decode_case> {};

TEST_P(KeyDecoder, GivesTheCodesOfEachKey) { EXPECT_EQ(decode_all(GetParam().script), GetParam().codes); }

// The same 300 ms pause means different things: right after Esc it makes Esc a key of its own, but
// after "Esc [" the sequence is still waited for. A control byte inside a sequence drops what came
// before and counts itself, and a new Esc starts afresh. Some literals are split because a hex
// escape would swallow a following digit or letter such as 1 or A.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyDecoder,
    testing::Values(
        decode_case{"Letters", "ab", {'a', 'b'}},
        decode_case{"ControlBytesPassUnchanged", "\r\n\x7f\b", {13, 10, 127, 8}},
        decode_case{"HighBytesPassUnchanged", "\xc3\xa9", {0xC3, 0xA9}},
        decode_case{"ArrowsCsi", "\x1b[A\x1b[B\x1b[C\x1b[D", {224, 72, 224, 80, 224, 77, 224, 75}},
        decode_case{"ArrowsSs3", "\x1bOA\x1bOD", {224, 72, 224, 75}},
        decode_case{"HomeEndForms",
                    "\x1b[H\x1b[F\x1bOH\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
                    {224, 71, 224, 79, 224, 71, 224, 71, 224, 79, 224, 71, 224, 79}},
        decode_case{"EditingKeys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {224, 82, 224, 83, 224, 73, 224, 81}},
        decode_case{"F1ToF4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0, 59, 0, 60, 0, 61, 0, 62}},
        decode_case{
            "F5ToF12", "\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~", {0, 63, 0, 64, 0, 68, 224, 133, 224, 134}},
        decode_case{"LinuxConsoleF1F5", "\x1b[[A\x1b[[E", {0, 59, 0, 63}},
        decode_case{"ModifiersIgnored", "\x1b[1;5A\x1b[3;2~", {224, 72, 224, 83}},
        decode_case{"LoneEscThenKey", "\x1b\x01x", {27, 'x'}}, decode_case{"LoneEscAtEnd", "\x1b", {27}},
        decode_case{"EscEscArrow", "\x1b\x01\x1b[A", {27, 224, 72}},
        decode_case{"AltKeyIsEscThenKey", "\x1bx", {27, 'x'}},
        decode_case{"UnknownSequenceDropped", "\x1b[99~a\x1b[Zb\x1bO5Xc", {'a', 'b', 'c'}},
        decode_case{"CutOffSequenceDropped", "\x1b[12\x02z", {'z'}},
        decode_case{"SplitSequenceDecodesWhole",
                    "\x1b[\x01"
                    "1\x01"
                    ";5\x01"
                    "A",
                    {224, 72}},
        decode_case{"SplitSs3DecodesWhole", "\x1bO\x01P", {0, 59}},
        decode_case{"EscThenBracketLateIsTwoKeys", "\x1b\x01[A", {27, '[', 'A'}},
        decode_case{"SequenceBrokenByControl", "\x1b[1\r", {'\r'}},
        decode_case{"SequenceBrokenByEsc", "\x1b[\x1b[A", {224, 72}},
        decode_case{"LongParametersNeverLeak", "\x1b[" + std::string(300, '1') + "~q", {'q'}}));

// A byte equal to the erase character becomes 8, the backspace code. An erase of 0 means none is
// set, so 0x15 passes unchanged.
TEST(KeyDecoder, ErasesWithTheTerminalsEraseCharacter) {
    EXPECT_EQ(decode_all("a\x15", 0x15), (std::vector<int>{'a', 8}));
    EXPECT_EQ(decode_all("a\x15", 0), (std::vector<int>{'a', 0x15}));
}

TEST(KeyDecoder, ReportsTheByteReadAheadAfterALoneEsc) {
    scripted_bytes in("\x1bq");
    key_decoder decoder;
    unsigned char out[2];
    ASSERT_EQ(decoder.decode(in, 0, out), 1);
    EXPECT_EQ(out[0], 27);
    // Telling a lone Esc from a sequence meant reading the q, so the source is empty while a key
    // is still due. Whoever waits for input must ask has_pending() as well as the source.
    EXPECT_TRUE(in.at_end());
    EXPECT_TRUE(decoder.has_pending());
    ASSERT_EQ(decoder.decode(in, 0, out), 1);
    EXPECT_EQ(out[0], 'q');
    EXPECT_FALSE(decoder.has_pending());
}

}  // namespace
