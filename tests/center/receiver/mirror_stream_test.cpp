#include "center/receiver/mirror_stream.hpp"
#include "center/receiver/picture_tally.hpp"

#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_messages.hpp"
#include "center/receiver/receiver_session.hpp"
#include "center/receiver/stream.hpp"
#include "tests/center/receiver/mirror_test_sender.hpp"
#include "tests/center/receiver/offset_timing.hpp"
#include "tests/center/receiver/player/h264_access_units.hpp"
#include "tests/support/io_steps.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <numeric>
#include <thread>

namespace {

using namespace Velmar::Http::Receiver;
using tests::MirrorTestSender;
using tests::nalUnitsOf;
using tests::ntpTime;
using tests::withStartCodes;

constexpr std::uint64_t kMirrorConnectionId = 0x1122334455667788u;
// The fake timing client's view: the sender's clock runs this far ahead.
constexpr std::int64_t kFixedClockOffset = 250'000;

// What the stream hands to the decoder, as the decoder would see it.
class RecordingStream final : public Stream {
public:
    struct Packet {
        std::int64_t timestamp;
        core::Bytes bytes;
    };
    bool OpenVideoDecoder() override {
        std::lock_guard lock(mutex_);
        calls_.push_back("open");
        return true;
    }
    bool StartVideo() override {
        std::lock_guard lock(mutex_);
        calls_.push_back("start");
        return true;
    }
    void StopVideo(bool release) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(release ? "stop release" : "stop");
    }
    void PushVideoPacket(std::int64_t timestamp, const std::uint8_t* data, std::uint32_t length) override {
        std::lock_guard lock(mutex_);
        packets_.push_back({timestamp, core::Bytes(data, data + length)});
    }
    std::vector<Packet> packets() const {
        std::lock_guard lock(mutex_);
        return packets_;
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    PictureTally* tally() override { return &tally_; }

private:
    PictureTally tally_;
    mutable std::mutex mutex_;
    std::vector<Packet> packets_;
    std::vector<std::string> calls_;
};

SessionKey mirrorTestKey() {
    SessionKey key;
    std::iota(key.begin(), key.end(), std::uint8_t{0x40});
    return key;
}

SharedSecret mirrorTestSecret() {
    SharedSecret secret;
    std::iota(secret.begin(), secret.end(), std::uint8_t{0x80});
    return secret;
}

class MirrorStreamTest : public testing::Test {
protected:
    MirrorStreamTest() : strand_(asio::make_strand(io_)), context_(io_, strand_) {
        context_.send_to_main_window = [this](platform::ui::UINT message, platform::ui::WParam, platform::ui::LParam) {
            std::lock_guard lock(mutex_);
            messages_.push_back(message);
        };
        const auto loopback = asio::ip::make_address("127.0.0.1");
        session_ = std::make_shared<ReceiverSession>(context_, io_, asio::ip::tcp::endpoint(loopback, 7000),
                                                     asio::ip::tcp::endpoint(loopback, 50000), "127.0.0.1", -1);
        session_->stream = recording_;
        session_->timing = std::make_shared<tests::OffsetTiming>(session_, kFixedClockOffset);
        sender_cipher_ = MirrorVideoCipher::create(mirrorTestKey(), mirrorTestSecret(), kMirrorConnectionId);
    }

    ~MirrorStreamTest() override {
        // Stopping closes the connection, which ends a sender still waiting on it.
        if (mirror_) mirror_->PostStop(true);
        tests::settleIo(io_);
        if (sender_thread_.joinable()) sender_thread_.join();
        mirror_.reset();
        tests::settleIo(io_);
        session_->Release();
    }

    // A started stream; its port.
    std::uint16_t startMirror() {
        mirror_ = MirrorStream::create(session_);
        mirror_->SetKeys(mirrorTestKey(), mirrorTestSecret());
        std::uint16_t port = 0;
        EXPECT_EQ(mirror_->Start(kMirrorConnectionId, port), 0);
        tests::settleIo(io_);
        return port;
    }

    // Runs the sender's script on its own thread while the test thread runs the receiver.
    void send(std::function<void()> script) {
        sender_done_ = false;
        sender_thread_ = std::thread([this, script = std::move(script)] {
            script();
            sender_done_ = true;
        });
    }
    bool waitForPackets(std::size_t count) {
        return tests::runIoUntil(io_, [&] { return recording_->packets().size() >= count; });
    }
    bool waitForSender() {
        const bool done = tests::runIoUntil(io_, [&] { return sender_done_.load(); });
        sender_thread_.join();
        return done;
    }

    asio::io_context io_;
    asio::strand<asio::any_io_executor> strand_;
    ReceiverContext context_;
    std::shared_ptr<ReceiverSession> session_;
    std::shared_ptr<RecordingStream> recording_ = std::make_shared<RecordingStream>();
    std::shared_ptr<MirrorStream> mirror_;
    std::unique_ptr<MirrorVideoCipher> sender_cipher_;
    std::thread sender_thread_;
    std::atomic<bool> sender_done_{false};
    std::mutex mutex_;
    std::vector<platform::ui::UINT> messages_;
    tests::TempDir temp_;
};

// A real encoder's stream, sent as a sender sends it, reaches the decoder unit for unit behind
// 4-byte start codes, with the parameter sets apart and each picture at its local time.
TEST_F(MirrorStreamTest, EncodedStreamReachesTheDecoderAsAnnexB) {
    const auto source = tests::makeTestPattern(temp_.path(), 640, 480, 12);
    ASSERT_FALSE(source.empty()) << "ffmpeg made no stream";
    const auto units = tests::splitAccessUnits(source);
    ASSERT_TRUE(units.front().parameter_sets);
    const auto parameter_sets = nalUnitsOf(units.front().bytes);
    ASSERT_EQ(parameter_sets.size(), 2u);

    const auto port = startMirror();
    ASSERT_NE(port, 0);
    send([&] {
        MirrorTestSender sender(*sender_cipher_);
        sender.connect(port);
        sender.sendParameterSets(parameter_sets[0], parameter_sets[1]);
        for (std::size_t i = 1; i < units.size(); ++i) {
            sender.sendVideo(nalUnitsOf(units[i].bytes), ntpTime(static_cast<std::uint32_t>(10 + i), 0x8000'0000));
            sender.sendHeartbeat();
        }
    });
    ASSERT_TRUE(waitForPackets(units.size()));
    ASSERT_TRUE(waitForSender());

    const auto packets = recording_->packets();
    ASSERT_EQ(packets.size(), units.size());
    EXPECT_EQ(packets[0].timestamp, CODEC_CONFIG_TIMESTAMP);
    EXPECT_EQ(packets[0].bytes, withStartCodes(parameter_sets));
    for (std::size_t i = 1; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        // The header's time: no 1900-to-1970 step, the timing client's offset subtracted.
        EXPECT_EQ(packets[i].timestamp, static_cast<std::int64_t>((10 + i) * 1'000'000 + 500'000) - kFixedClockOffset);
        EXPECT_EQ(packets[i].bytes, withStartCodes(nalUnitsOf(units[i].bytes)));
    }
    EXPECT_EQ(recording_->calls(), (std::vector<std::string>{"open", "start"}));
    // Every heartbeat but the last was followed by a header and dropped as what it is.
    EXPECT_EQ(recording_->tally()->lost(PictureLoss::other_payload), units.size() - 2);
    EXPECT_EQ(recording_->tally()->lost(PictureLoss::overrun), 0u);
}

// A payload larger than the buffers makes them grow while the one before still waits in them.
TEST_F(MirrorStreamTest, PayloadLargerThanTheBuffersArrivesWithTheWaitingOneIntact) {
    const core::Bytes small = {0x09, 0xF0, 0x11, 0x22, 0x33};
    core::Bytes large(600'000 - 4);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    const auto port = startMirror();
    send([&] {
        MirrorTestSender sender(*sender_cipher_);
        sender.connect(port);
        sender.sendVideo({small}, ntpTime(1, 0));
        sender.sendVideo({large}, ntpTime(2, 0));
        sender.sendVideo({small}, ntpTime(3, 0));
        sender.sendHeartbeat();
    });
    ASSERT_TRUE(waitForPackets(3));
    ASSERT_TRUE(waitForSender());
    const auto packets = recording_->packets();
    EXPECT_EQ(packets[0].bytes, withStartCodes({small}));
    EXPECT_EQ(packets[1].bytes, withStartCodes({large}));
    EXPECT_EQ(packets[2].bytes, withStartCodes({small}));
}

// A reconnecting sender goes on with its keystream; its old connection is closed.
TEST_F(MirrorStreamTest, SecondConnectionReplacesTheFirstAndTheKeystreamGoesOn) {
    const core::Bytes first = {0x65, 1, 2, 3, 4, 5, 6, 7, 8};  // ends 13 bytes into a block
    const core::Bytes second = {0x41, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const auto port = startMirror();
    MirrorTestSender old_sender(*sender_cipher_);
    send([&] {
        old_sender.connect(port);
        old_sender.sendVideo({first}, ntpTime(1, 0));
        old_sender.sendHeartbeat();
    });
    ASSERT_TRUE(waitForPackets(1));
    ASSERT_TRUE(waitForSender());
    send([&] {
        MirrorTestSender sender(*sender_cipher_);
        sender.connect(port);
        EXPECT_TRUE(old_sender.closedByReceiver());
        sender.sendVideo({second}, ntpTime(2, 0));
        sender.sendHeartbeat();
    });
    ASSERT_TRUE(waitForPackets(2));
    ASSERT_TRUE(waitForSender());
    const auto packets = recording_->packets();
    EXPECT_EQ(packets[0].bytes, withStartCodes({first}));
    EXPECT_EQ(packets[1].bytes, withStartCodes({second}));
}

// Whatever closes a connection, the listener stays and the sender's next connection is read.
TEST_F(MirrorStreamTest, ConnectionEndsButNotTheListener) {
    struct Case {
        const char* name;
        std::chrono::milliseconds deadline;
        std::function<void(MirrorTestSender&)> offend;
    };
    context_.settings.max_mirror_payload_length = 4096;
    // Only the case's own fault can close the connection before the test gives up.
    const Case cases[] = {
        {"silence", std::chrono::milliseconds(100), [](MirrorTestSender&) {}},
        {"payload above the limit", std::chrono::minutes(1),
         [](MirrorTestSender& sender) { sender.sendPacket(2, 0, core::Bytes(4097, 0)); }},
    };
    const auto port = startMirror();
    std::size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context_.settings.io_deadline = c.deadline;
        const core::Bytes unit = {0x65, static_cast<std::uint8_t>(expected)};
        send([&] {
            MirrorTestSender sender(*sender_cipher_);
            sender.connect(port);
            c.offend(sender);
            EXPECT_TRUE(sender.closedByReceiver());
            MirrorTestSender next(*sender_cipher_);
            next.connect(port);
            next.sendVideo({unit}, ntpTime(1, 0));
            next.sendHeartbeat();
        });
        ASSERT_TRUE(waitForPackets(++expected));
        ASSERT_TRUE(waitForSender());
        EXPECT_EQ(recording_->packets().back().bytes, withStartCodes({unit}));
    }
}

// Payloads whose unit lengths or parameter-set lengths overrun them are dropped whole; the keystream
// still counts their bytes, so what follows decrypts.
TEST_F(MirrorStreamTest, OverrunningPayloadsAreDroppedAndTheStreamGoesOn) {
    const core::Bytes good = {0x65, 0xAA, 0xBB};
    const auto port = startMirror();
    send([&] {
        MirrorTestSender sender(*sender_cipher_);
        sender.connect(port);
        sender.sendEncrypted({0, 0, 0, 9, 0x65, 1, 2}, ntpTime(1, 0));
        sender.sendEncrypted({0, 0, 0, 1, 0x65, 0, 0}, ntpTime(1, 0));
        sender.sendPacket(MirrorHeader::kCodecConfiguration, 0, {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 4, 0x67, 0x42});
        sender.sendVideo({good}, ntpTime(2, 0));
        sender.sendHeartbeat();
    });
    ASSERT_TRUE(waitForPackets(1));
    ASSERT_TRUE(waitForSender());
    tests::settleIo(io_);
    const auto packets = recording_->packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].bytes, withStartCodes({good}));
    EXPECT_EQ(recording_->tally()->lost(PictureLoss::overrun), 3u);
    EXPECT_EQ(recording_->tally()->lost(PictureLoss::other_payload), 0u);
}

TEST_F(MirrorStreamTest, StartAnswersBeforeKeysAndWhileListening) {
    mirror_ = MirrorStream::create(session_);
    std::uint16_t port = 0;
    EXPECT_EQ(mirror_->Start(kMirrorConnectionId, port), -1);
    mirror_->SetKeys(mirrorTestKey(), mirrorTestSecret());
    ASSERT_EQ(mirror_->Start(kMirrorConnectionId, port), 0);
    tests::settleIo(io_);
    std::uint16_t again = 0;
    EXPECT_EQ(mirror_->Start(kMirrorConnectionId, again), 0);
    EXPECT_EQ(again, port);
    // The port still takes the sender.
    send([&] {
        MirrorTestSender sender(*sender_cipher_);
        sender.connect(port);
        sender.sendVideo({{0x65, 1}}, ntpTime(1, 0));
        sender.sendHeartbeat();
    });
    EXPECT_TRUE(waitForPackets(1));
    EXPECT_TRUE(waitForSender());
}

// TEARDOWN pauses the window's video and keeps the decoder; the connection's close releases it.
TEST_F(MirrorStreamTest, StopTellsTheWindowAndStopsTheDecoder) {
    startMirror();
    mirror_->PostStop(false);
    tests::settleIo(io_);
    EXPECT_EQ(recording_->calls(), (std::vector<std::string>{"open", "start", "stop"}));
    {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(messages_, (std::vector<platform::ui::UINT>{WM_VELMAR_MIRROR_VIDEO_STOP}));
    }
    std::uint16_t port = 0;
    EXPECT_EQ(mirror_->Start(kMirrorConnectionId, port), 0);
    tests::settleIo(io_);
    mirror_->PostStop(true);
    tests::settleIo(io_);
    EXPECT_EQ(recording_->calls(), (std::vector<std::string>{"open", "start", "stop", "start", "stop release"}));
}

}  // namespace
