#include "center/receiver/audio_stream.hpp"

#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_messages.hpp"
#include "center/receiver/receiver_session.hpp"
#include "center/receiver/stream.hpp"
#include "tests/center/receiver/audio_test_sender.hpp"
#include "tests/center/receiver/offset_timing.hpp"
#include "tests/support/hex.hpp"
#include "tests/support/io_steps.hpp"

#include <asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace Velmar::Http::Receiver;

// The sender's clock runs this far ahead of the local one in the tests with a timing client.
constexpr std::int64_t kAudioClockLead = 3'000'000;
constexpr std::uint64_t kUnixEpochAsNtpSeconds = 2'208'988'800;

// Key material whose bytes count up from `first`.
template <class Bytes>
Bytes countingBytes(std::uint8_t first) {
    Bytes out;
    std::iota(out.begin(), out.end(), first);
    return out;
}

SessionKey audioTestKey() { return countingBytes<SessionKey>(0x10); }
SessionKey audioTestIv() { return countingBytes<SessionKey>(0xA0); }
SharedSecret audioTestSecret() { return countingBytes<SharedSecret>(0x30); }

// A payload of `size` bytes that tells its packets apart.
core::Bytes audioPayload(std::size_t size, std::uint8_t mark) {
    core::Bytes payload(size);
    std::iota(payload.begin(), payload.end(), mark);
    return payload;
}

core::Bytes sealedPacket(std::uint16_t sequence, std::uint32_t timestamp, const core::Bytes& plain) {
    return tests::rtpPacket(sequence, timestamp,
                            tests::encryptAudioPayload(audioTestKey(), audioTestIv(), audioTestSecret(), plain));
}

// A packet sent again, as it comes on the control port.
core::Bytes resentPacket(const core::Bytes& packet) {
    core::Bytes datagram = tests::hex("80D60001");
    datagram.insert(datagram.end(), packet.begin(), packet.end());
    return datagram;
}

// A sync of kind 0xD4 (the marker bit set): `rtp_time` is played at `sender_micros` (since 1970).
core::Bytes syncDatagram(std::uint32_t rtp_time, std::int64_t sender_micros) {
    const auto seconds = static_cast<std::uint64_t>(sender_micros / 1'000'000) + kUnixEpochAsNtpSeconds;
    const auto fraction = (static_cast<std::uint64_t>(sender_micros % 1'000'000) << 32) / 1'000'000;
    core::Bytes datagram = tests::hex("90D40007");
    const std::uint32_t stamped = rtp_time + 11'025;
    for (int shift = 24; shift >= 0; shift -= 8) datagram.push_back(static_cast<std::uint8_t>(stamped >> shift));
    for (int shift = 24; shift >= 0; shift -= 8) datagram.push_back(static_cast<std::uint8_t>(seconds >> shift));
    for (int shift = 24; shift >= 0; shift -= 8) datagram.push_back(static_cast<std::uint8_t>(fraction >> shift));
    datagram.resize(20);
    return datagram;
}

// The session's decoder as the audio stream drives it; only the sound is recorded. Everything
// runs on the test thread's io context.
class RecordingSound final : public Stream {
public:
    struct Packet {
        core::Bytes payload;
        std::int64_t timestamp = 0;
    };

    bool OpenVideoDecoder() override { return false; }
    bool StartVideo() override { return false; }
    void StopVideo(bool) override {}
    void PushVideoPacket(std::int64_t, const std::uint8_t*, std::uint32_t) override {}

    bool OpenAudioDecoder() override {
        calls.push_back("open");
        return true;
    }
    void StartAudio() override { calls.push_back("start"); }
    void StopAudio(bool release) override { calls.push_back(release ? "release" : "stop"); }
    void PushAudioPacket(const std::uint8_t* data, std::uint32_t length, std::int64_t timestamp) override {
        packets.push_back({core::Bytes(data, data + length), timestamp});
    }

    std::vector<std::string> calls;
    std::vector<Packet> packets;
};

// One UDP socket of the sender's on 127.0.0.1 that records the resend requests it gets.
class SenderSocket {
public:
    explicit SenderSocket(asio::io_context& io) : socket_(io, {asio::ip::make_address("127.0.0.1"), 0}) { receive(); }

    std::uint16_t port() const { return socket_.local_endpoint().port(); }
    void send(const core::Bytes& datagram, std::uint16_t to) {
        socket_.send_to(asio::buffer(datagram), {asio::ip::make_address("127.0.0.1"), to});
    }
    const std::vector<core::Bytes>& received() const { return received_; }

private:
    void receive() {
        socket_.async_receive_from(asio::buffer(buffer_), source_, [this](std::error_code error, std::size_t n) {
            if (error) return;
            received_.emplace_back(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
            receive();
        });
    }

    asio::ip::udp::socket socket_;
    asio::ip::udp::endpoint source_;
    std::array<std::uint8_t, 64> buffer_{};
    std::vector<core::Bytes> received_;
};

class AudioStreamTest : public testing::Test {
protected:
    struct Ports {
        std::uint16_t control = 0;
        std::uint16_t data = 0;
    };

    AudioStreamTest() : strand_(asio::make_strand(io_)), context_(io_, strand_) {
        context_.send_to_main_window = [this](platform::ui::UINT message, platform::ui::WParam, platform::ui::LParam) {
            sound_->calls.push_back(message == WM_VELMAR_AUDIO_STOP ? "window stop" : "window other");
        };
        const auto loopback = asio::ip::make_address("127.0.0.1");
        session_ = std::make_shared<ReceiverSession>(context_, io_, asio::ip::tcp::endpoint(loopback, 7000),
                                                     asio::ip::tcp::endpoint(loopback, 50000), "127.0.0.1", -1);
        session_->stream = sound_;
    }

    ~AudioStreamTest() override {
        for (const auto& audio : made_) audio->PostStop(true);
        made_.clear();
        tests::settleIo(io_);
        session_->Release();
    }

    // A keyed, started stream whose resend requests go to `sender_control_port` (0: none named).
    std::shared_ptr<AudioStream> startAudio(std::uint16_t sender_control_port, Ports& ports) {
        auto audio = AudioStream::create(session_);
        made_.push_back(audio);
        audio->SetKeys(audioTestKey(), audioTestIv(), audioTestSecret());
        EXPECT_EQ(audio->Start(sender_control_port, ports.control, ports.data), 0);
        EXPECT_NE(ports.control, 0);
        EXPECT_NE(ports.data, 0);
        tests::settleIo(io_);
        return audio;
    }

    bool waitForPackets(std::size_t count) {
        return tests::runIoUntil(io_, [&] { return sound_->packets.size() >= count; });
    }
    static bool waitForRequests(asio::io_context& io, const SenderSocket& socket, std::size_t count) {
        return tests::runIoUntil(io, [&] { return socket.received().size() >= count; });
    }

    asio::io_context io_;
    asio::strand<asio::any_io_executor> strand_;
    ReceiverContext context_;
    std::shared_ptr<ReceiverSession> session_;
    std::shared_ptr<RecordingSound> sound_ = std::make_shared<RecordingSound>();
    std::vector<std::shared_ptr<AudioStream>> made_;
    SenderSocket sender_data_{io_};
    SenderSocket sender_control_{io_};
};

TEST_F(AudioStreamTest, DecryptedPayloadsGoInOrderAndAGapIsAskedForOnTheSendersControlPort) {
    Ports ports;
    startAudio(sender_control_.port(), ports);
    // Two whole blocks and a clear tail of 7 bytes.
    const std::vector<std::pair<std::uint16_t, core::Bytes>> sent{
        {5, audioPayload(39, 0x05)}, {7, audioPayload(39, 0x07)}, {6, audioPayload(39, 0x06)}};
    for (const auto& [sequence, plain] : sent) {
        sender_data_.send(sealedPacket(sequence, 4410u * sequence, plain), ports.data);
        if (sequence == 7) {
            ASSERT_TRUE(waitForRequests(io_, sender_control_, 1));
        }
    }
    ASSERT_TRUE(waitForPackets(3));
    EXPECT_EQ(sender_control_.received().front(), tests::hex("80D5 0000 0006 0001"));
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::uint8_t mark = static_cast<std::uint8_t>(5 + i);
        EXPECT_EQ(sound_->packets[i].payload, audioPayload(39, mark));
    }
    EXPECT_EQ(sound_->calls, (std::vector<std::string>{"open", "start"}));
}

// Requests go to the port SETUP named, else to where the sender's control datagrams come from;
// while neither is known none is made.
TEST_F(AudioStreamTest, ResendRequestsGoToTheNamedControlPortElseToTheLastControlSource) {
    struct Case {
        const char* name;
        bool named;
    };
    const Case cases[] = {
        {"named in SETUP", true},
        {"learnt from a sync", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        SenderSocket named(io_);
        SenderSocket syncing(io_);
        sound_->packets.clear();
        Ports ports;
        startAudio(test.named ? named.port() : 0, ports);
        sender_data_.send(sealedPacket(9, 0, audioPayload(20, 9)), ports.data);
        ASSERT_TRUE(waitForPackets(1));
        // 10 and 11 missing, 12 waits.
        sender_data_.send(sealedPacket(12, 0, audioPayload(20, 12)), ports.data);
        syncing.send(syncDatagram(0, 1'700'000'000'000'000), ports.control);
        const SenderSocket& expected = test.named ? named : syncing;
        ASSERT_TRUE(waitForRequests(io_, expected, 1));
        EXPECT_EQ(expected.received().front(), tests::hex("80D5 0000 000A 0002"));
        const SenderSocket& other = test.named ? syncing : named;
        EXPECT_TRUE(other.received().empty());
        made_.back()->PostStop(false);
        tests::settleIo(io_);
    }
}

TEST_F(AudioStreamTest, SyncsSetThePlayTimeOfLaterPackets) {
    struct Case {
        const char* name;
        bool timing_client;
        std::int64_t expected_shift;
    };
    const Case cases[] = {
        {"the sender's clock", false, 0},
        {"the local clock by the timing client", true, kAudioClockLead},
    };
    constexpr std::int64_t kSenderMicros = 1'700'000'000'250'000;
    constexpr std::uint32_t kRtpTime = 441'000;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        session_->timing = test.timing_client ? std::make_shared<tests::OffsetTiming>(session_, kAudioClockLead) : nullptr;
        sound_->packets.clear();
        Ports ports;
        startAudio(sender_control_.port(), ports);
        // Both on the control port, so the sync comes first; the packet 1 s of samples later.
        sender_control_.send(syncDatagram(kRtpTime, kSenderMicros), ports.control);
        sender_control_.send(resentPacket(sealedPacket(3, kRtpTime + 44'100, audioPayload(24, 3))), ports.control);
        ASSERT_TRUE(waitForPackets(1));
        EXPECT_EQ(sound_->packets[0].payload, audioPayload(24, 3));
        EXPECT_NEAR(static_cast<double>(sound_->packets[0].timestamp),
                    static_cast<double>(kSenderMicros + 1'000'000 - test.expected_shift), 1.0);
        made_.back()->PostStop(false);
        tests::settleIo(io_);
        session_->timing.reset();
    }
}

// A datagram longer than its buffer is dropped, not cut: the copy of the same packet that
// follows is the one handed over. A control datagram holds a whole data packet behind 4 bytes.
TEST_F(AudioStreamTest, OverlongDatagramsAreDroppedWhole) {
    struct Case {
        const char* name;
        bool control;
        std::size_t packet_size;
        bool taken;
    };
    const Case cases[] = {
        {"data packet of 256 bytes", false, 256, true},
        {"data packet of 257 bytes", false, 257, false},
        {"resent packet of 256 bytes", true, 256, true},
        {"resent packet of 257 bytes", true, 257, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        sound_->packets.clear();
        Ports ports;
        startAudio(sender_control_.port(), ports);
        sender_data_.send(sealedPacket(0, 0, audioPayload(16, 0)), ports.data);
        ASSERT_TRUE(waitForPackets(1));
        const auto long_plain = audioPayload(test.packet_size - 12, 0x40);
        const auto short_plain = audioPayload(16, 0x80);
        for (const auto& plain : {long_plain, short_plain}) {
            const auto packet = sealedPacket(1, 0, plain);
            if (test.control) {
                sender_control_.send(resentPacket(packet), ports.control);
            } else {
                sender_data_.send(packet, ports.data);
            }
        }
        ASSERT_TRUE(waitForPackets(2));
        EXPECT_EQ(sound_->packets[1].payload, test.taken ? long_plain : short_plain);
        made_.back()->PostStop(false);
        tests::settleIo(io_);
    }
}

TEST_F(AudioStreamTest, StartAnswersByKeysSocketsAndWhetherItRuns) {
    Ports ports;
    auto audio = AudioStream::create(session_);
    made_.push_back(audio);
    EXPECT_EQ(audio->Start(0, ports.control, ports.data), -1);

    audio->SetKeys(audioTestKey(), audioTestIv(), audioTestSecret());
    ASSERT_EQ(audio->Start(0, ports.control, ports.data), 0);
    Ports again;
    ASSERT_EQ(audio->Start(0, again.control, again.data), 0);
    EXPECT_EQ(again.control, ports.control);
    EXPECT_EQ(again.data, ports.data);

    // An address of no interface here: the bind fails, and the sockets with it.
    auto elsewhere = std::make_shared<ReceiverSession>(context_, io_, asio::ip::tcp::endpoint(asio::ip::make_address("192.0.2.1"), 7000),
                                                       asio::ip::tcp::endpoint(asio::ip::make_address("192.0.2.2"), 50000),
                                                       "192.0.2.2", -1);
    auto unbound = AudioStream::create(elsewhere);
    unbound->SetKeys(audioTestKey(), audioTestIv(), audioTestSecret());
    EXPECT_EQ(unbound->Start(0, again.control, again.data), 1);
    unbound.reset();
    tests::settleIo(io_);
    elsewhere->Release();
}

// A stop tells the window before the decoder; a start right behind it, before the stop has run,
// opens new sockets and begins afresh.
TEST_F(AudioStreamTest, StopReachesWindowAndDecoderAndAStartAfterItBeginsAfresh) {
    Ports first;
    auto audio = startAudio(sender_control_.port(), first);
    sender_data_.send(sealedPacket(40, 0, audioPayload(16, 40)), first.data);
    ASSERT_TRUE(waitForPackets(1));
    audio->PostStop(false);
    Ports second;
    ASSERT_EQ(audio->Start(sender_control_.port(), second.control, second.data), 0);
    EXPECT_NE(second.control, first.control);
    EXPECT_NE(second.data, first.data);
    tests::settleIo(io_);
    EXPECT_EQ(sound_->calls, (std::vector<std::string>{"open", "start", "window stop", "stop", "start"}));

    // Any sequence number starts the buffer again.
    sender_data_.send(sealedPacket(3, 0, audioPayload(16, 3)), second.data);
    ASSERT_TRUE(waitForPackets(2));
    EXPECT_EQ(sound_->packets[1].payload, audioPayload(16, 3));
}

}  // namespace
