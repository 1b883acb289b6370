#include "center/receiver/rtp_buffer.hpp"
#include "tests/support/hex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Velmar::Http::Receiver;
using QueueResult = RtpBuffer::QueueResult;

// The first two blocks of the CBC-AES128 example of NIST SP 800-38A.
const AesCbc::Key kNistKey{0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const AesCbc::Key kNistIv{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
const std::string kNistCipher = "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2";
const std::string kNistPlain = "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51";

core::Bytes audioPacket(std::uint16_t sequence, const core::Bytes& payload) {
    core::Bytes packet = tests::hex("8060");
    packet.push_back(static_cast<std::uint8_t>(sequence >> 8));
    packet.push_back(static_cast<std::uint8_t>(sequence));
    const core::Bytes rest = tests::hex("00001000 11223344");
    packet.insert(packet.end(), rest.begin(), rest.end());
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

RtpBuffer keyedBuffer() {
    RtpBuffer buffer;
    buffer.SetCipher(AesCbc::create(kNistKey, kNistIv));
    return buffer;
}

TEST(AesCbcTest, EveryCallStartsFromTheIv) {
    auto cipher = AesCbc::create(kNistKey, kNistIv);
    ASSERT_TRUE(cipher);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        core::Bytes data = tests::hex(kNistCipher);
        ASSERT_TRUE(cipher->Decrypt(data.data(), data.data(), data.size()));
        EXPECT_EQ(data, tests::hex(kNistPlain));
    }
    core::Bytes partial(15);
    EXPECT_FALSE(cipher->Decrypt(partial.data(), partial.data(), partial.size()));
}

TEST(RtpBufferTest, PayloadsAreDecryptedBlockByBlockWithTheTailInClear) {
    RtpBuffer buffer = keyedBuffer();
    const core::Bytes tail = tests::hex("A1B2C3");
    core::Bytes payload = tests::hex(kNistCipher);
    payload.insert(payload.end(), tail.begin(), tail.end());
    core::Bytes expected = tests::hex(kNistPlain);
    expected.insert(expected.end(), tail.begin(), tail.end());

    // Two packets with the same bytes decrypt alike: no chaining runs from one to the next.
    ASSERT_EQ(buffer.Queue(audioPacket(1, payload), 10), QueueResult::stored);
    ASSERT_EQ(buffer.Queue(audioPacket(2, payload), 20), QueueResult::stored);
    const auto due = buffer.Dequeue();
    ASSERT_EQ(due.size(), 2u);
    for (const AudioPacket& packet : due) EXPECT_EQ(packet.payload, expected);
    EXPECT_EQ(due[0].play_time, 10);
    EXPECT_EQ(due[1].play_time, 20);
}

TEST(RtpBufferTest, PacketsWithoutACipherOrAWholeHeaderAreDropped) {
    RtpBuffer unkeyed;
    EXPECT_EQ(unkeyed.Queue(audioPacket(1, tests::hex("0102")), 0), QueueResult::dropped);
    EXPECT_TRUE(unkeyed.empty());
    RtpBuffer buffer = keyedBuffer();
    EXPECT_EQ(buffer.Queue(tests::hex("8060 0001 00001000 112233"), 0), QueueResult::dropped);
    EXPECT_TRUE(buffer.empty());
}

// One step: a datagram of `sequence` is queued (play time = its sequence number) and the buffer
// hands over what is due; `payload` is a short clear tail unless given.
struct Step {
    std::uint16_t sequence;
    QueueResult result;
    std::vector<std::int64_t> due;
    std::optional<ResendRange> missing = std::nullopt;
    std::optional<core::Bytes> payload = std::nullopt;
};

std::vector<std::int64_t> playTimes(std::uint16_t from, std::uint16_t through) {
    std::vector<std::int64_t> times;
    for (std::uint16_t s = from;; ++s) {
        times.push_back(s);
        if (s == through) return times;
    }
}

TEST(RtpBufferTest, OrdersWaitsGivesUpAndRequestsAsTheSequenceNumbersSay) {
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    std::vector<Case> cases{
        {"reordered",
         {{5, QueueResult::stored, {5}},
          {7, QueueResult::stored, {}, ResendRange{6, 1}},
          {6, QueueResult::stored, {6, 7}}}},
        {"late and second copies",
         {{5, QueueResult::stored, {5}},
          {5, QueueResult::ignored, {}},
          {4, QueueResult::ignored, {}},
          {7, QueueResult::stored, {}, ResendRange{6, 1}},
          {7, QueueResult::ignored, {}, ResendRange{6, 1}}}},
        {"wrap without a flush",
         {{65'534, QueueResult::stored, {65'534}},
          {0, QueueResult::stored, {}, ResendRange{65'535, 1}},
          {65'535, QueueResult::stored, {65'535, 0}},
          {1, QueueResult::stored, {1}}}},
        {"32 ahead flushes",
         {{7, QueueResult::stored, {7}},
          {10, QueueResult::stored, {}, ResendRange{8, 2}},
          {40, QueueResult::stored, {40}},
          {10, QueueResult::ignored, {}},
          {41, QueueResult::stored, {41}}}},
        {"two missing at the head",
         {{9, QueueResult::stored, {9}},
          {12, QueueResult::stored, {}, ResendRange{10, 2}},
          {14, QueueResult::stored, {}, ResendRange{10, 2}}}},
        {"an empty sender packet stores nothing",
         {{5, QueueResult::stored, {5}},
          {6, QueueResult::ignored, {}, std::nullopt, tests::hex("00683400")},
          {7, QueueResult::stored, {}, ResendRange{6, 1}}}},
        {"a packet without payload still holds its place",
         {{5, QueueResult::stored, {5}},
          {7, QueueResult::stored, {}, ResendRange{6, 1}, core::Bytes{}},
          {7, QueueResult::ignored, {}, ResendRange{6, 1}, core::Bytes{}},
          {6, QueueResult::stored, {6, 7}}}},
    };
    // Packet 6 never comes while 7 to 37 do: 37 gives it up, and 7 onwards go at the next datagram.
    Case given_up{"gap given up", {{5, QueueResult::stored, {5}}}};
    for (std::uint16_t s = 7; s <= 36; ++s) given_up.steps.push_back({s, QueueResult::stored, {}, ResendRange{6, 1}});
    given_up.steps.push_back({37, QueueResult::stored, {}});
    given_up.steps.push_back({38, QueueResult::stored, playTimes(7, 38)});
    cases.push_back(given_up);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtpBuffer buffer = keyedBuffer();
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.sequence);
            EXPECT_EQ(buffer.Queue(audioPacket(step.sequence, step.payload.value_or(core::Bytes{0xAB})), step.sequence),
                      step.result);
            std::vector<std::int64_t> due;
            for (const AudioPacket& packet : buffer.Dequeue()) due.push_back(packet.play_time);
            EXPECT_EQ(due, step.due);
            EXPECT_EQ(buffer.Missing(), step.missing);
        }
    }
}

TEST(RtpBufferTest, AFlushDropsWhatWaitsAndTheNextPacketStartsAfresh) {
    RtpBuffer buffer = keyedBuffer();
    ASSERT_EQ(buffer.Queue(audioPacket(100, {1}), 100), QueueResult::stored);
    ASSERT_EQ(buffer.Queue(audioPacket(102, {1}), 102), QueueResult::stored);
    buffer.Flush(500);
    EXPECT_TRUE(buffer.Dequeue().empty());
    EXPECT_FALSE(buffer.Missing());
    // Even a number below the flush's starts the buffer.
    ASSERT_EQ(buffer.Queue(audioPacket(90, {1}), 90), QueueResult::stored);
    const auto due = buffer.Dequeue();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].play_time, 90);
}

TEST(RtpBufferTest, ResendRequestIsWrittenFieldByField) {
    EXPECT_EQ(tests::bytesOf(writeResendRequest(0x0107, {10, 2})), tests::hex("80D5 0107 000A 0002"));
    EXPECT_EQ(tests::bytesOf(writeResendRequest(0xFFFF, {0xFFFE, 1})), tests::hex("80D5 FFFF FFFE 0001"));
}

}  // namespace
