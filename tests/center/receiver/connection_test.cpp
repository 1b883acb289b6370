#include "center/receiver/connection.hpp"
#include "center/receiver/receiver_messages.hpp"
#include "center/receiver/receiver_session.hpp"
#include "center/receiver/stream.hpp"
#include "platform/net_info.hpp"
#include "platform/process.hpp"
#include "platform/sim/fake_neighbour_table.hpp"
#include "tests/center/receiver/receiver_fixture.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/tls_test_client.hpp"

#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include <fmt/format.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <latch>
#include <regex>

namespace {

using namespace Velmar::Http::Receiver;
using platform::MacAddress;

// A decoder that keeps what it is handed.
class RecordingStream : public Stream {
public:
    struct Packet {
        std::int64_t timestamp;
        core::Bytes bytes;
    };

    RecordingStream(std::mutex& mutex, tests::Watch& watch) : mutex_(mutex), watch_(watch) {}
    bool OpenVideoDecoder() override { return note([&] { ++opens; }); }
    bool StartVideo() override { return note([&] { ++starts; }); }
    void StopVideo(bool release) override {
        note([&] { stops.push_back(release); });
    }
    void PushVideoPacket(std::int64_t timestamp, const std::uint8_t* data, std::uint32_t length) override {
        note([&] { packets.push_back({timestamp, core::Bytes(data, data + length)}); });
    }

    // Read under the fixture's mutex.
    int opens = 0;
    int starts = 0;
    std::vector<bool> stops;
    std::vector<Packet> packets;

private:
    template <class Change>
    bool note(Change change) {
        std::lock_guard lock(mutex_);
        change();
        watch_.notify();
        return true;
    }

    std::mutex& mutex_;
    tests::Watch& watch_;
};

// One configured device slot as the configuration image holds it: the address least significant
// byte first.
struct Slot {
    bool present = false;
    std::array<std::uint8_t, 6> address{};
    std::uint8_t device_type = 0;
};

// The peer's hardware address in network order, sharing `matching` leading positions with a slot's.
MacAddress macMatching(const Slot& slot, int matching) {
    MacAddress mac{};
    for (int k = 0; k < 6; ++k) mac[k] = k < matching ? slot.address[5 - k] : static_cast<std::uint8_t>(~slot.address[5 - k]);
    return mac;
}

// The hidden main window as the receiver's window glue answers: the classification of configured
// slots, a window made on create, playback started unless told otherwise; every message recorded.
class StandInWindow {
public:
    struct Message {
        platform::ui::UINT message;
        const ReceiverSession* session;
    };

    void install(ReceiverContext& context, std::mutex& mutex, tests::Watch& watch) {
        context.send_to_main_window = [this, &mutex, &watch](platform::ui::UINT message, platform::ui::WParam wparam,
                                                             platform::ui::LParam lparam) {
            std::lock_guard lock(mutex);
            auto* session = reinterpret_cast<ReceiverSession*>(lparam);
            if (message == WM_VELMAR_CLASSIFY_PEER) {
                classify(*reinterpret_cast<PeerClassRecord*>(wparam), reinterpret_cast<const std::uint8_t*>(lparam));
                session = nullptr;
            } else if (message == WM_VELMAR_MIRROR_CREATE) {
                session->mirror_window = std::make_shared<int>(0);
                device_index = session->device_index;
            } else if (message == WM_VELMAR_MIRROR_START) {
                *reinterpret_cast<std::uint8_t*>(wparam) = start_result;
            }
            messages.push_back(message);
            watch.notify();
        };
    }

    std::array<Slot, 6> slots{};
    std::uint8_t start_result = 1;
    std::vector<platform::ui::UINT> messages;
    std::int32_t device_index = -2;

private:
    void classify(PeerClassRecord& record, const std::uint8_t* mac) const {
        int best_slot = -1;
        int best_count = 0;
        for (int slot = 0; slot < 6; ++slot) {
            if (!slots[slot].present) continue;
            int count = 0;
            for (int k = 0; k < 6; ++k) count += mac[k] == slots[slot].address[5 - k];
            if (count > best_count) {
                best_count = count;
                best_slot = slot;
            }
        }
        if (best_count >= 3) record = {best_slot, slots[best_slot].device_type};
    }
};

core::Bytes frame(std::uint64_t timestamp, const core::Bytes& body) {
    core::Bytes bytes(ClientDeviceFrameHeader::kSize);
    writeClientDeviceFrameHeader({timestamp, static_cast<std::uint32_t>(body.size())},
                                 std::span<std::uint8_t, ClientDeviceFrameHeader::kSize>(bytes.data(), bytes.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

class ConnectionTest : public tests::ReceiverFixture {
protected:
    static constexpr std::uint64_t kAdapter = 0x0047'0000'0300'0000u;

    ConnectionTest() {
        context_.neighbours = neighbours_;
        window_.install(context_, mutex_, watch_);
        context_.make_stream = [this](ReceiverSession&) {
            auto stream = std::make_shared<RecordingStream>(mutex_, watch_);
            std::lock_guard lock(mutex_);
            streams_.push_back(stream);
            return stream;
        };
        device_.present = true;
        device_.address = {0x55, 0x44, 0x33, 0x22, 0x11, 0x00};
        device_.device_type = kStreamingDeviceType;
        window_.slots[2] = device_;
    }
    ~ConnectionTest() override { endThreads(); }

    // Starts the server; the peer at 127.0.0.1 has the hardware address `mac`.
    std::uint16_t run(const MacAddress& mac) {
        neighbours_->setEntry(asio::ip::make_address("127.0.0.1"), kAdapter, mac);
        addMirroringRules(true, true);
        startServer();
        return waitRunning();
    }

    template <class Predicate>
    bool waitFor(Predicate done) {
        std::unique_lock lock(mutex_);
        return watch_.waitFor(lock, done);
    }
    // The last decoder made; under mutex_.
    RecordingStream* stream() { return streams_.empty() ? nullptr : streams_.back().get(); }
    bool closedByServer(tests::TlsTestClient& client) { return client.readBytes(1).empty(); }

    std::shared_ptr<platform::sim::FakeNeighbourTable> neighbours_ = std::make_shared<platform::sim::FakeNeighbourTable>();
    StandInWindow window_;
    Slot device_;
    std::vector<std::shared_ptr<RecordingStream>> streams_;
};

// A request in clear text is answered, within 10 s, when the peer is served as a sender.
bool answeredInClear(std::uint16_t port, const std::string& address = "127.0.0.1") {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    std::error_code error;
    socket.connect({asio::ip::make_address(address), port}, error);
    if (!error) asio::write(socket, asio::buffer(std::string("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n")), error);
    if (error) return false;
    std::string reply;
    error = asio::error::timed_out;
    asio::async_read_until(socket, asio::dynamic_buffer(reply), "\r\n",
                           [&](const std::error_code& result, std::size_t) { error = result; });
    io.run_for(std::chrono::seconds(10));
    return !error && reply.starts_with("RTSP/1.0 200 OK\r\n");
}

TEST_F(ConnectionTest, PeerMatchingAStreamingSlotInThreePositionsGetsTlsAndKeepAliveBytes) {
    context_.settings.keep_alive_interval = std::chrono::milliseconds(20);
    const auto port = run(macMatching(device_, 3));
    tests::TlsTestClient client(port, std::nullopt);
    EXPECT_EQ(client.readBytes(3), (core::Bytes{0, 0, 0}));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(window_.device_index, 2);
    EXPECT_EQ(window_.messages, (std::vector<platform::ui::UINT>{WM_VELMAR_CLASSIFY_PEER, WM_VELMAR_MIRROR_CREATE,
                                                                 WM_VELMAR_MIRROR_START}));
    ASSERT_EQ(streams_.size(), 1u);
    EXPECT_EQ(streams_[0]->opens, 1);
    EXPECT_EQ(streams_[0]->starts, 1);
}

TEST_F(ConnectionTest, OtherPeersAreServedInClearText) {
    Slot pc = device_;
    pc.address = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    pc.device_type = 0xC1;
    window_.slots[4] = pc;
    const auto port = run(macMatching(device_, 2));
    struct Case {
        const char* name;
        MacAddress mac;
        std::uint64_t adapter;
    };
    for (const Case& c : {Case{"two positions of a streaming slot", macMatching(device_, 2), kAdapter},
                          Case{"a PC client's slot in full", macMatching(pc, 6), kAdapter},
                          Case{"no hardware address on the adapter", macMatching(device_, 6), kAdapter + 1}}) {
        SCOPED_TRACE(c.name);
        neighbours_->setEntry(asio::ip::make_address("127.0.0.1"), kAdapter, c.mac);
        context_.adapter_luid = c.adapter;
        EXPECT_TRUE(answeredInClear(port));
    }
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(streams_.empty());
}

TEST_F(ConnectionTest, HardwareAddressMissingFromTheTableIsResolved) {
    const auto port = run(macMatching(device_, 2));
    neighbours_->setResolvable(asio::ip::make_address("127.0.0.1"), kAdapter + 1, macMatching(device_, 4));
    context_.adapter_luid = kAdapter + 1;
    tests::TlsTestClient client(port, std::nullopt);
    EXPECT_TRUE(waitFor([&] { return !streams_.empty() && streams_[0]->starts == 1; }));
    EXPECT_EQ(neighbours_->probeCount(), 1);
}

TEST_F(ConnectionTest, PeersWaitingForTheirHardwareAddressHoldUpNobodyElse) {
    // Longer than the test: the waiting devices are found only once the test puts them in the table.
    context_.settings.resolve_wait = std::chrono::seconds(60);
    context_.settings.keep_alive_interval = std::chrono::milliseconds(20);
    const auto port = run(macMatching(device_, 2));
    const auto waiting = asio::ip::make_address("127.0.0.2");
    // More of them than the receiver has threads, each sending its TLS hello at once.
    constexpr int kDevices = 3;
    std::vector<std::future<core::Bytes>> devices;
    for (int i = 0; i < kDevices; ++i)
        devices.push_back(std::async(std::launch::async, [port] {
            tests::TlsTestClient client(port, std::nullopt, "127.0.0.2");
            return client.readBytes(1);
        }));
    ASSERT_TRUE(tests::eventually([&] { return neighbours_->probeCount() == kDevices; }));
    EXPECT_TRUE(answeredInClear(port));
    // Found late, each is still a device whose hello was left for the handshake.
    neighbours_->setEntry(waiting, kAdapter, macMatching(device_, 3));
    for (auto& device : devices) EXPECT_EQ(device.get(), core::Bytes{0});
    std::lock_guard lock(mutex_);
    EXPECT_EQ(streams_.size(), static_cast<std::size_t>(kDevices));
}

// Pieces of a real H.264 stream: the parameter sets and the first pictures, each with its start code.
std::vector<core::Bytes> h264Units() {
    tests::TempDir dir;
    const auto file = dir.path() / "clip.h264";
    platform::ProcessOptions options;
    options.timeout = std::chrono::seconds(30);
    const auto made = platform::runProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                            "testsrc=size=64x48:rate=10", "-frames:v", "3", "-c:v", "libx264", "-f",
                                            "h264", file.string()},
                                           options);
    EXPECT_TRUE(made && made->exit_code == 0);
    std::ifstream in(file, std::ios::binary);
    const core::Bytes clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<core::Bytes> units;
    const core::Bytes start_code{0, 0, 0, 1};
    auto at = std::search(clip.begin(), clip.end(), start_code.begin(), start_code.end());
    while (at != clip.end()) {
        const auto next = std::search(at + 4, clip.end(), start_code.begin(), start_code.end());
        units.emplace_back(at, next);
        at = next;
    }
    return units;
}

TEST_F(ConnectionTest, EachBodyGoesToTheStreamWhenTheNextHeaderArrivesAndTheLastNever) {
    const auto units = h264Units();
    // Parameter sets (NAL types 7 and 8), then pictures.
    ASSERT_GE(units.size(), 4u);
    const auto port = run(macMatching(device_, 3));
    tests::TlsTestClient client(port, std::nullopt);
    // Bit 63 marks codec configuration whatever the other bits say.
    ASSERT_TRUE(client.write(frame(0x8000'0000'0000'1234u, units[0])));
    ASSERT_TRUE(client.write(frame(0xFFFF'FFFF'FFFF'FFFFu, units[1])));
    ASSERT_TRUE(client.write(frame(1000, units[2])));
    ASSERT_TRUE(client.write(frame(2000, units[3])));
    ASSERT_TRUE(waitFor([&] { return stream() && stream()->packets.size() == 3; }));
    // A header alone lets the previous body go; a second one has nothing to hand over.
    ASSERT_TRUE(client.write(frame(0, {})));
    ASSERT_TRUE(client.write(frame(0, {})));
    ASSERT_TRUE(client.write(frame(3000, units.back())));
    ASSERT_TRUE(waitFor([&] { return stream()->packets.size() == 4; }));
    client.close();
    ASSERT_TRUE(waitFor([&] { return !stream()->stops.empty() && window_.messages.back() == WM_VELMAR_MIRROR_DESTROY; }));

    std::lock_guard lock(mutex_);
    const auto& packets = stream()->packets;
    ASSERT_EQ(packets.size(), 4u);
    const std::int64_t expected[] = {CODEC_CONFIG_TIMESTAMP, CODEC_CONFIG_TIMESTAMP, 1000, 2000};
    for (std::size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(packets[i].timestamp, expected[i]);
        EXPECT_EQ(packets[i].bytes, units[i]);
    }
    EXPECT_EQ(stream()->stops, std::vector<bool>{true});
    EXPECT_EQ(window_.messages, (std::vector<platform::ui::UINT>{WM_VELMAR_CLASSIFY_PEER, WM_VELMAR_MIRROR_CREATE,
                                                                 WM_VELMAR_MIRROR_START, WM_VELMAR_MIRROR_STOP,
                                                                 WM_VELMAR_MIRROR_DESTROY}));
}

TEST_F(ConnectionTest, BodyLargerThanTheStartingBuffersArrivesWhole) {
    const auto port = run(macMatching(device_, 3));
    tests::TlsTestClient client(port, std::nullopt);
    core::Bytes body(600000);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    ASSERT_TRUE(client.write(frame(5, {1, 2, 3})));
    ASSERT_TRUE(client.write(frame(6, body)));
    ASSERT_TRUE(client.write(frame(7, {4})));
    ASSERT_TRUE(waitFor([&] { return stream() && stream()->packets.size() == 2; }));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(stream()->packets[0].bytes, (core::Bytes{1, 2, 3}));
    EXPECT_EQ(stream()->packets[1].timestamp, 6);
    EXPECT_TRUE(stream()->packets[1].bytes == body);
}

TEST_F(ConnectionTest, SilenceOrAFrameAboveTheLimitClosesTheDevicesConnection) {
    context_.settings.io_deadline = std::chrono::milliseconds(200);
    context_.settings.max_frame_length = 1000;
    const auto port = run(macMatching(device_, 3));
    struct Case {
        const char* name;
        std::optional<std::uint32_t> announced_length;
    };
    for (const Case& c : {Case{"silent", std::nullopt}, Case{"too long", 1001u}}) {
        SCOPED_TRACE(c.name);
        tests::TlsTestClient client(port, std::nullopt);
        if (c.announced_length) {
            // A body of the limit itself goes through first.
            ASSERT_TRUE(client.write(frame(1, core::Bytes(1000, 0xAB))));
            ASSERT_TRUE(client.write(frame(0, {})));
            core::Bytes header = frame(2, {});
            header[11] = static_cast<std::uint8_t>(*c.announced_length);
            header[10] = static_cast<std::uint8_t>(*c.announced_length >> 8);
            ASSERT_TRUE(client.write(header));
        }
        std::optional<bool> closed;
        for (int i = 0; i < 100 && !closed; ++i) {
            const auto bytes = client.readBytes(1);  // keep-alive bytes until the close
            if (bytes.empty()) closed = true;
        }
        EXPECT_TRUE(closed);
        ASSERT_TRUE(waitFor([&] { return !stream()->stops.empty(); }));
        std::lock_guard lock(mutex_);
        EXPECT_EQ(stream()->packets.size(), c.announced_length ? 1u : 0u);
    }
}

TEST_F(ConnectionTest, PlaybackThatDoesNotStartDestroysTheWindowAndCloses) {
    window_.start_result = 0;
    const auto port = run(macMatching(device_, 3));
    tests::TlsTestClient client(port, std::nullopt);
    EXPECT_TRUE(closedByServer(client));
    ASSERT_TRUE(waitFor([&] { return window_.messages.size() == 4; }));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(window_.messages, (std::vector<platform::ui::UINT>{WM_VELMAR_CLASSIFY_PEER, WM_VELMAR_MIRROR_CREATE,
                                                                 WM_VELMAR_MIRROR_START, WM_VELMAR_MIRROR_DESTROY}));
    EXPECT_TRUE(stream()->packets.empty());
}

TEST_F(ConnectionTest, SilentSenderIsClosedAtTheDeadline) {
    context_.settings.io_deadline = std::chrono::milliseconds(200);
    const auto port = run(macMatching(device_, 2));
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(socket, asio::buffer(std::string("OPTIONS * RTSP/1.0")));  // never ends its line
    std::array<std::uint8_t, 1> byte{};
    std::error_code error;
    asio::read(socket, asio::buffer(byte), error);
    EXPECT_EQ(error, asio::error::eof);
}

// A network namespace of the test's own, held by a descriptor: it goes with the last thread in it.
class NetworkNamespace {
public:
    NetworkNamespace() {
        std::thread([this] {
            if (::unshare(CLONE_NEWNET) != 0) {
                reason_ = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
                return;
            }
            fd_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
            if (fd_ < 0) reason_ = std::string("open(/proc/thread-self/ns/net): ") + std::strerror(errno);
        }).join();
    }
    ~NetworkNamespace() {
        if (fd_ >= 0) ::close(fd_);
    }
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool made() const { return fd_ >= 0; }
    const std::string& reason() const { return reason_; }
    // The name another program opens it by.
    std::string path() const { return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_); }
    // Moves the calling thread in for good: the sockets, threads and programs it makes from then
    // on belong to the namespace.
    bool enter() const { return ::setns(fd_, CLONE_NEWNET) == 0; }
    // Does the job on a thread of its own inside the namespace.
    void run(const std::function<void()>& job) const {
        std::thread([&] {
            ASSERT_TRUE(enter()) << std::strerror(errno);
            job();
        }).join();
    }

private:
    int fd_ = -1;
    std::string reason_;
};

bool ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    platform::ProcessOptions options;
    options.timeout = std::chrono::seconds(10);
    const auto outcome = platform::runProcess(args, options);
    return outcome && outcome->exit_code == 0;
}

std::string macText(const MacAddress& mac) {
    return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// The receiver in one network namespace, on its end of a veth pair; peers connect from a second
// namespace through the other end, whose hardware address the receiver's system neighbour table
// learns from the connection itself.
class ConnectionAcrossNamespacesTest : public ConnectionTest {
protected:
    static constexpr char kReceiverEnd[] = "rcv0";
    static constexpr char kPeerEnd[] = "peer0";
    // The receiver's addresses on its end, one of each family.
    static constexpr std::array<const char*, 2> kReceiverAddresses{"10.46.0.1", "fd46::1"};

    void SetUp() override {
        if (!receiver_ns_.made() || !peer_ns_.made())
            GTEST_SKIP() << "no network namespaces here (needs root): "
                         << (receiver_ns_.made() ? peer_ns_ : receiver_ns_).reason();
        bool joined = false;
        std::uint32_t index = 0;
        receiver_ns_.run([&] {
            joined = ip({"link", "add", kReceiverEnd, "type", "veth", "peer", "name", kPeerEnd, "netns", peer_ns_.path()});
            if (!joined) return;
            ASSERT_TRUE(ip({"addr", "add", "10.46.0.1/24", "dev", kReceiverEnd}));
            ASSERT_TRUE(ip({"addr", "add", "fd46::1/64", "dev", kReceiverEnd, "nodad"}));
            ASSERT_TRUE(ip({"link", "set", kReceiverEnd, "up"}));
            index = if_nametoindex(kReceiverEnd);
        });
        if (!joined) GTEST_SKIP() << "no veth pair here: ip link add ... type veth failed";
        ASSERT_NE(index, 0u);
        peer_ns_.run([&] {
            ASSERT_TRUE(ip({"addr", "add", "10.46.0.2/24", "dev", kPeerEnd}));
            ASSERT_TRUE(ip({"addr", "add", "fd46::2/64", "dev", kPeerEnd, "nodad"}));
            ASSERT_TRUE(ip({"link", "set", kPeerEnd, "up"}));
        });
        if (HasFatalFailure()) return;
        context_.neighbours = platform::makeSystemNeighbourTable();
        context_.adapter_luid = platform::makeLuid(platform::IfType::ethernet, index);
        // The first keep-alive byte comes soon.
        context_.settings.keep_alive_interval = std::chrono::milliseconds(100);
        enterOnCoreThreads();
        addMirroringRules(true, true);
        startServer();
        port_ = waitRunning();
    }

    // Both core threads move into the receiver's namespace, and with them the server's acceptors
    // and threads: each takes one of two jobs that wait for each other.
    void enterOnCoreThreads() {
        std::latch both(2);
        std::array<std::promise<bool>, 2> entered;
        for (auto& result : entered)
            asio::post(core_io_, [&] {
                const bool ok = receiver_ns_.enter();
                both.arrive_and_wait();
                result.set_value(ok);
            });
        for (auto& result : entered) ASSERT_TRUE(result.get_future().get());
    }

    // The peer's end takes the hardware address; the receiver forgets what it knew of the old one.
    void setPeerMac(const MacAddress& mac) {
        peer_ns_.run([&] { ASSERT_TRUE(ip({"link", "set", kPeerEnd, "address", macText(mac)})); });
        // Else the receiver's answer to the peer's first packet could go to the old address.
        receiver_ns_.run([&] { ASSERT_TRUE(ip({"neigh", "flush", "dev", kReceiverEnd})); });
    }

    NetworkNamespace receiver_ns_;
    NetworkNamespace peer_ns_;
    std::uint16_t port_ = 0;
};

// The certificate part of a PEM file.
std::string certificatePem(const std::string& path) {
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string end = "-----END CERTIFICATE-----";
    const auto from = text.find("-----BEGIN CERTIFICATE-----");
    const auto to = text.find(end);
    return from == std::string::npos || to == std::string::npos ? std::string() : text.substr(from, to + end.size() - from);
}

TEST_F(ConnectionAcrossNamespacesTest, StreamingDeviceGetsTheDeviceCertificateAndKeepAliveBytes) {
    setPeerMac(macMatching(device_, 3));
    const auto certificate = certificatePem(certificatePath());
    ASSERT_FALSE(certificate.empty());
    for (const char* address : kReceiverAddresses) {
        SCOPED_TRACE(address);
        const auto output_file = temp_.path() / "s_client.out";
        std::filesystem::remove(output_file);
        std::string output;
        peer_ns_.run([&] {
            // Its input is empty: without -ign_eof it would leave before the first keep-alive.
            tests::ChildProcess client("/usr/bin/openssl",
                                       {"s_client", "-connect", fmt::format("[{}]:{}", address, port_), "-ign_eof"}, {},
                                       output_file);
            // What it prints ends with the application data: a keep-alive byte is a NUL.
            tests::eventually([&] {
                std::ifstream in(output_file, std::ios::binary);
                output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                return output.find('\0') != std::string::npos;
            });
        });
        const auto keep_alive = output.find('\0');
        ASSERT_NE(keep_alive, std::string::npos) << output;
        EXPECT_NE(output.find(certificate), std::string::npos) << output;
        EXPECT_LT(output.find(certificate), keep_alive);
        EXPECT_TRUE(std::regex_search(output, std::regex("New, TLSv1\\.[23], Cipher is"))) << output;
    }
    std::lock_guard lock(mutex_);
    EXPECT_EQ(window_.device_index, 2);
    EXPECT_EQ(streams_.size(), 2u);
}

TEST_F(ConnectionAcrossNamespacesTest, OtherPeersAreServedInClearText) {
    Slot pc = device_;
    pc.address = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    pc.device_type = 0xC1;
    {
        std::lock_guard lock(mutex_);
        window_.slots[4] = pc;
    }
    struct Case {
        const char* name;
        MacAddress mac;
    };
    for (const Case& c : {Case{"two positions of a streaming slot", macMatching(device_, 2)},
                          Case{"a PC client's slot in full", macMatching(pc, 6)}}) {
        SCOPED_TRACE(c.name);
        setPeerMac(c.mac);
        for (const char* address : kReceiverAddresses) {
            SCOPED_TRACE(address);
            bool answered = false;
            peer_ns_.run([&] { answered = answeredInClear(port_, address); });
            EXPECT_TRUE(answered);
        }
    }
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(streams_.empty());
    EXPECT_EQ(std::count(window_.messages.begin(), window_.messages.end(), WM_VELMAR_CLASSIFY_PEER), 4);
}

}  // namespace
