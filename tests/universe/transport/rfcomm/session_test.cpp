#include "universe/transport/rfcomm/session.hpp"

#include "tests/support/hex.hpp"
#include "tests/support/io_steps.hpp"

#include <asio/local/connect_pair.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Velmar::Rfcomm::Session;

const core::RadioAddress kDevice{0x66, 0x55, 0x44, 0x33, 0x22, 0x11};

// Records what the session asks of the engine, as one line per call.
class RecordingSessionEngine : public Velmar::Rfcomm::SessionEngine {
public:
    std::uint8_t helloFocusFlags(int) const override { return flags; }
    bool holdsInput(int) const override { return holds_input; }
    void setSessionLinked(int slot, bool linked) override { calls.push_back(fmt::format("linked {} {}", slot, linked)); }
    void refreshHidService(const core::RadioAddress&) override { calls.push_back("sdp"); }
    void helloSent(int slot) override { calls.push_back(fmt::format("hello sent {}", slot)); }
    void storeClientHello(int slot, const core::ClientHello& hello, bool first) override {
        calls.push_back(fmt::format("hello {} {:02X} {}x{} {}", slot, hello.kind, hello.width, hello.height, first));
    }
    bool returnToServer(int slot, std::uint16_t place) override {
        calls.push_back(fmt::format("return {} {}", slot, place));
        return return_accepted;
    }
    void addressMessage(int slot, std::uint8_t type, core::ByteView payload) override {
        calls.push_back(fmt::format("address {} {:02X} {}", slot, type, payload.size()));
    }
    void certificateRequest(int slot, const core::RadioAddress&, std::uint8_t type, std::uint8_t index) override {
        calls.push_back(fmt::format("certificate {} {:02X} {}", slot, type, index));
    }
    void clipboardFromDevice(int slot, core::ByteView text) override {
        calls.push_back(fmt::format("clipboard {} {}", slot, text.size()));
    }

    std::uint8_t flags = 0x11;
    bool holds_input = false;
    bool return_accepted = true;
    std::vector<std::string> calls;
};

class RecordingOwner : public Velmar::Rfcomm::SessionOwner {
public:
    void RemoveSession(const std::shared_ptr<Session>&) override { ++removed; }
    void SessionEnded(const Session*) override { ++ended; }
    int removed = 0;
    int ended = 0;
};

// A session on one end of a socket pair; the test plays the device on the other end.
class SessionTest : public ::testing::Test {
protected:
    void startSession(int target_index) {
        platform::RfcommSocket server_end(io_);
        asio::local::connect_pair(server_end, device_);
        session_ = Session::create(engine_, owner_, std::move(server_end), {1, target_index, kDevice});
        session_->Start();
        tests::settleIo(io_);
    }

    void deviceSends(const std::string& hex) {
        asio::write(device_, asio::buffer(tests::hex(hex)));
    }

    core::Bytes deviceReads(std::size_t n) {
        core::Bytes got(n);
        std::size_t have = 0;
        EXPECT_TRUE(tests::runIoUntil(io_, [&] {
            std::error_code ec;
            if (device_.available(ec) > 0) have += device_.read_some(asio::buffer(got.data() + have, n - have), ec);
            return have == n;
        }));
        return got;
    }

    bool runUntilCalls(std::size_t n) {
        return tests::runIoUntil(io_, [&] { return engine_.calls.size() >= n; });
    }

    asio::io_context io_;
    platform::RfcommSocket device_{io_};
    RecordingSessionEngine engine_;
    std::shared_ptr<RecordingOwner> owner_ = std::make_shared<RecordingOwner>();
    std::shared_ptr<Session> session_;
};

TEST_F(SessionTest, PlacedSlotGetsHelloAndIsLinked) {
    engine_.flags = 0x11;
    startSession(0);
    EXPECT_EQ(deviceReads(8), tests::hex("FE E4 11 03 00 11 00 15"));
    EXPECT_EQ(engine_.calls, (std::vector<std::string>{"hello sent 1", "linked 1 true", "sdp"}));
}

TEST_F(SessionTest, DispatchesEachMessageAtItsExactLength) {
    struct Case {
        const char* name;
        const char* frames;
        const char* call;  // nullptr: none
    };
    const Case cases[] = {
        {"hello", "FE 4E 31 08 00 C0 0A 00 00 80 07 38 04", "hello 1 C0 1920x1080 true"},
        {"short hello", "FE 4E 31 07 00 C0 0A 00 00 80 07 38", nullptr},
        {"return", "FE 4E 32 02 00 34 12", "return 1 4660"},
        {"return of one byte", "FE 4E 32 01 00 34", nullptr},
        {"address record", "FE 4E 36 17 00 0000000000000000000000000000000000000000000000", "address 1 36 23"},
        {"record of 45 bytes",
         "FE 4E 37 2D 00 000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
         nullptr},
        {"share stopped", "FE 4E BA", "address 1 BA 0"},
        {"certificate index 5", "FE 00 4E 39 01 00 05", "certificate 1 39 5"},
        {"certificate index 10 is ignored", "FE 4E 39 01 00 0A", nullptr},
        {"certificate changed", "FE 4E B8", "certificate 1 B8 0"},
        {"clipboard", "FE 4E 73 03 00 61 62 63", "clipboard 1 3"},
        {"empty clipboard", "FE 4E 73 00 00", nullptr},
        {"unknown type", "FE 4E 20 01 00 00", nullptr},
    };
    startSession(0);
    deviceReads(8);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_.calls.clear();
        // A known frame after each case shows that the case's own frame was consumed whole.
        deviceSends(std::string(c.frames) + " FE 4E B8");
        ASSERT_TRUE(runUntilCalls(c.call ? 2 : 1));
        tests::settleIo(io_);
        std::vector<std::string> expected;
        if (c.call) expected.push_back(c.call);
        expected.push_back("certificate 1 B8 0");
        EXPECT_EQ(engine_.calls, expected);
    }
}

TEST_F(SessionTest, ClipboardIsCutToWholeCharactersWithinTheLimit) {
    startSession(0);
    deviceReads(8);
    engine_.calls.clear();
    // 1022 ASCII bytes and a two-byte character whose second byte falls past the limit.
    std::string frame = "FE 4E 73 00 04";
    for (int i = 0; i < 1022; ++i) frame += " 61";
    frame += " C3 A9";
    deviceSends(frame);
    ASSERT_TRUE(runUntilCalls(1));
    EXPECT_EQ(engine_.calls, (std::vector<std::string>{"clipboard 1 1022"}));
}

TEST_F(SessionTest, RefusedReturnIsAnswered) {
    engine_.return_accepted = false;
    startSession(2);
    deviceReads(8);
    deviceSends("FE 4E 32 02 00 00 40");
    EXPECT_EQ(deviceReads(3), tests::hex("FE E4 93"));
}

TEST_F(SessionTest, CloseEndsTheSessionAndUnlinksTheSlot) {
    startSession(0);
    deviceReads(8);
    engine_.calls.clear();
    deviceSends("FE 4E B0 FE 4E B8");
    ASSERT_TRUE(tests::runIoUntil(io_, [&] { return owner_->removed == 1; }));
    EXPECT_EQ(engine_.calls, (std::vector<std::string>{"linked 1 false"}));
    EXPECT_FALSE(session_->SendRfcommMessage(tests::hex("FE E4 94")));
    session_.reset();
    tests::settleIo(io_);
    EXPECT_EQ(owner_->ended, 1);
    // The device sees the end of the stream.
    std::array<std::uint8_t, 1> byte{};
    std::error_code ec;
    asio::read(device_, asio::buffer(byte), ec);
    EXPECT_EQ(ec, asio::error::eof);
}

TEST_F(SessionTest, UnplacedSlotActsOnlyOnClose) {
    startSession(-1);
    EXPECT_TRUE(engine_.calls.empty());  // no hello, not linked
    deviceSends("FE 4E 31 08 00 C0 0A 00 00 80 07 38 04 FE 4E B8 FE 4E 39 01 00 05 FE 4E B0");
    ASSERT_TRUE(tests::runIoUntil(io_, [&] { return owner_->removed == 1; }));
    EXPECT_EQ(engine_.calls, (std::vector<std::string>{"linked 1 false"}));
}

TEST_F(SessionTest, DeviceHangingUpEndsTheSession) {
    startSession(0);
    deviceReads(8);
    device_.close();
    ASSERT_TRUE(tests::runIoUntil(io_, [&] { return owner_->removed == 1; }));
}

TEST_F(SessionTest, FramesAreWrittenWholeInOrder) {
    startSession(0);
    deviceReads(8);
    core::Bytes large(70000, 0x41);
    ASSERT_TRUE(session_->SendRfcommMessage(large));
    ASSERT_TRUE(session_->SendRfcommMessage(tests::hex("FE E4 94")));
    const core::Bytes got = deviceReads(large.size() + 3);
    EXPECT_EQ(core::Bytes(got.begin(), got.begin() + 70000), large);
    EXPECT_EQ(core::Bytes(got.end() - 3, got.end()), tests::hex("FE E4 94"));
}

}  // namespace
