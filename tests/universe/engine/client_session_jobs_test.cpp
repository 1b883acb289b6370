#include "universe/engine/client_session_jobs.hpp"
#include "universe/engine/known_servers.hpp"

#include "core/peer_config_file.hpp"
#include "platform/file.hpp"
#include "platform/rfcomm.hpp"
#include "platform/sim/driver_backend.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "platform/trust_store.hpp"
#include "universe/host/certificates/certificate_files.hpp"
#include "universe/host/config_files.hpp"
#include "universe/transport/http/static_file_connection.hpp"

#include "tests/support/hex.hpp"
#include "tests/support/io_steps.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/universe/engine/running_server_engine.hpp"
#include "tests/universe/transport/http/fake_https_engine.hpp"

#include <asio/read.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace {
// Names of their own: the test program compiles several files as one.
namespace session_jobs {

using Velmar::Kvm::ClientSessionJobs;
using Velmar::Rfcomm::Client;

constexpr std::size_t kServerIndex = 3;  // the server's place among the known-server records
constexpr std::uint32_t kServerChannel = 1;
// This PC's own record for the server: 10.0.0.2, fe80::2, port 20300 (4C 4F), all three pending.
constexpr const char* kOwnRecord = "0A000002 FE800000000000000000000000000002 4C4F";
// The server's: 10.0.0.1, fe80::1, port 20200 (E8 4E).
constexpr const char* kServerRecord = "0A000001 FE800000000000000000000000000001 E84E";

core::RadioAddress clientPc() { return tests::slotDevice(1); }

// The client engine as the monitor and the jobs see it: ten known-server records in memory, each
// write going to the real per-radio file.
class PerRadioFileEngine : public Velmar::Http::ClientMonitorEngine {
public:
    explicit PerRadioFileEngine(std::filesystem::path path) : path_(std::move(path)) {
        core::Bytes zeros(core::PeerConfigFile::kSize, 0);
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(zeros.data()),
                                                     static_cast<std::streamsize>(zeros.size()));
        auto opened = platform::File::open(path_, platform::File::Access::readWrite, platform::File::Share::readWrite,
                                           platform::File::Disposition::openExisting);
        EXPECT_TRUE(opened);
        if (opened) file_ = std::move(*opened);
    }

    bool operationEnabled() const override { return true; }
    bool radioKnown() const override { return true; }
    std::uint16_t configuredPort() const override { return 20300; }
    void setConfiguredPort(std::uint16_t) override {}
    core::KnownServerRecord& serverRecord(std::size_t index) override { return records.at(index); }
    void PostServerRecordWrite(std::size_t index, const core::KnownServerRecord& record) override {
        EXPECT_EQ(Velmar::Host::WriteKnownServerRecord(file_, index, record), 0);
    }
    void setServerFlags(std::uint8_t) override {}
    CertificateCheck CheckCertificates(const core::RadioAddress&, std::size_t) override { return {}; }
    void SendDeviceRecord(std::size_t index) override { jobs->SendDeviceRecord(index); }
    void StopBluetoothClient() override {}
    void SendUnmapDrive() override {}
    void SendMapHostRequest() override { ++map_host_requests; }
    void SendNetworkChanged() override {}

    // The record at the index as the file holds it.
    core::KnownServerRecord fileRecord(std::size_t index) const {
        const auto bytes = tests::readWholeFile(path_);
        return *core::parseKnownServerRecord(
            core::ByteView(bytes).subspan(core::PeerConfigFile::knownServerRecordOffset(index), core::KnownServerRecord::kSize));
    }

    std::array<core::KnownServerRecord, core::PeerConfigFile::kKnownServerRecordCount> records{};
    ClientSessionJobs* jobs = nullptr;
    int map_host_requests = 0;

private:
    std::filesystem::path path_;
    platform::File file_;
};

// This PC's certificates below its own root; the checks' requests go to the jobs, as the engine's do.
class ClientCertificates : public Velmar::Host::CertificateEngine {
public:
    explicit ClientCertificates(const std::filesystem::path& root) : settings_(platform::Root(root)) {}

    const Velmar::Host::CertificateSettings& certificateSettings() const override { return settings_; }
    core::RadioAddress localRadioAddress() const override { return clientPc(); }
    bool certificateFlag(Velmar::Host::CertificateFlag) const override { return false; }
    void setCertificateFlag(Velmar::Host::CertificateFlag, bool) override {}
    void postCertificateJob(std::function<void()> job) override { job(); }
    void restartHttpsListener() override {}
    void notifyCertificateChanged() override { jobs->NotifyCertificateChange(); }
    void requestDeviceCertificate(Velmar::Host::DeviceCertificateIndex index) override { jobs->SendCertificateState(index); }

    ClientSessionJobs* jobs = nullptr;

private:
    Velmar::Host::CertificateSettings settings_;
};

class IdleLink : public Velmar::Http::PeerLinkControl {
public:
    bool SetPeerAddress(const Velmar::Http::PeerAddress&) override { return false; }
    void Stop() override {}
    bool IsConnectedOverIPv4() const override { return false; }
    bool IsConnectedOverIPv6() const override { return false; }
};

// The engine's side of the client: the session alone matters here.
class SessionOnlyPort : public Velmar::Rfcomm::ClientPort {
public:
    bool mayConnect() const override { return true; }
    void sessionLinkChanged(bool) override {}
    void reportVersionMismatch() override {}
    bool inputHere() const override { return false; }
    void applyFocusFlags(std::uint8_t) override {}
    void takeInput(std::optional<std::uint16_t>, bool, bool) override {}
    void releaseClip() override {}
    void leaveInput(bool) override {}
    bool sendKeptClipboardText(const std::function<bool(core::ByteView)>&) override { return true; }
    void applyServerClipboardText(core::ByteView) override {}
    void returnRefused() override {}
    void switchAcknowledged() override {}
    void clientFinished() override {}
};

// The Bluetooth world's shared air, where the server's listener and service record are: the
// client PC has a root and a radio of its own in the same world.
class SharedAir {
public:
    explicit SharedAir(const platform::Root& server_root) { ::setenv(kVariable, platform::bluetoothAir(server_root).c_str(), 1); }
    ~SharedAir() { ::unsetenv(kVariable); }
    SharedAir(const SharedAir&) = delete;
    SharedAir& operator=(const SharedAir&) = delete;

private:
    static constexpr const char* kVariable = "VELMAR_BLUETOOTH_AIR";
};

// The client PC's side on one io context that the test steps: its RFCOMM client with the jobs,
// the network monitor over an HTTPS server that never listens (no adapter is chosen), and the
// server's known-server record at index 3 with this PC's addresses not yet confirmed.
class ClientPcSide {
public:
    // Without a server engine the test registers the server's session service itself.
    ClientPcSide(asio::io_context& io, bool register_session_service)
        : https_engine_(dir.path() / "share"), files(dir.path() / "Velmar_01_02_03_04_05_06.Cfg"), certificates(dir.path()) {
        EXPECT_TRUE(world_.setRadio(platform::BluetoothRadio{clientPc(), "client", 0x1C010C}));
        if (register_session_service) {
            EXPECT_TRUE(world_.registerService(
                {Velmar::Kvm::kServerRfcommServiceClass, "server session", "", tests::kServerRadio, kServerChannel}));
        }
        Velmar::Http::HttpsSettings settings;
        settings.listen_retry = std::chrono::hours(1);
        https_server_ = Velmar::Http::Server::create(
            https_engine_, settings, {1 << 20, dir.path() / "bodies"},
            [](Velmar::Http::ConnectionContext context, Velmar::Http::ConnBase::TlsStream stream) {
                return std::make_shared<Velmar::Http::StaticFileConnection>(std::move(context), std::move(stream));
            });
        const auto network = asio::make_strand(io);
        monitor.emplace(files, network, https_server_, link_, nullptr, nullptr);
        jobs.emplace(ClientSessionJobs::Services{io.get_executor(), network, asio::make_strand(io), &*monitor, &files,
                                                 &certificates, [this](core::ByteView frame) {
                                                     sent.emplace_back(frame.begin(), frame.end());
                                                     return client->SendRfcommFrame(frame);
                                                 }});
        files.jobs = &*jobs;
        certificates.jobs = &*jobs;
        auto& record = files.records[kServerIndex];
        record.address = tests::kServerRadio;
        record.peer.local_ipv4 = {10, 0, 0, 2};
        record.peer.local_ipv6 = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
        record.peer.pending = core::PeerAddressBlock::kIpv4Changed | core::PeerAddressBlock::kIpv6Changed |
                              core::PeerAddressBlock::kPortChanged;
        monitor->PostSelectByAddress(tests::kServerRadio);
        client = Client::create(port_, {.executor = io.get_executor(),
                                        .lookup_executor = io.get_executor(),
                                        .root = pc_root_,
                                        .bluetooth = &world_,
                                        .local_radio = clientPc(),
                                        .hello = {0xC0, 10, 0, 0, 1920, 1080},
                                        .service_class = Velmar::Kvm::kServerRfcommServiceClass,
                                        .hid_service_class = Velmar::Kvm::kServerHidServiceClass,
                                        .reconnect_wait = std::chrono::milliseconds(50),
                                        .exchange = &*jobs});
        client->SelectServer(tests::kServerRadio);
        client->EnableBluetoothIncoming();
    }
    // The owner disables the client and lets the context settle first: its last steps still
    // reach the port and the jobs.
    ~ClientPcSide() { https_server_->Stop(); }

    std::filesystem::path certDir() const { return tests::certDir(dir.path()); }
    std::filesystem::path devicePem() const {
        return certDir() / (Velmar::Host::deviceText(clientPc(), kServerIndex) + ".pem");
    }
    std::filesystem::path serverCa() const {
        return certDir() / (Velmar::Host::addressText(tests::kServerRadio) + ".crt");
    }

    tests::TempDir dir;

private:
    IdleLink link_;
    SessionOnlyPort port_;
    tests::FakeHttpsEngine https_engine_;
    std::shared_ptr<Velmar::Http::Server> https_server_;
    platform::Root pc_root_{dir.path() / "pc"};
    platform::sim::SimulatedBluetooth world_{pc_root_};

public:
    PerRadioFileEngine files;
    ClientCertificates certificates;
    std::optional<Velmar::Http::ClientNetworkMonitor> monitor;
    std::optional<ClientSessionJobs> jobs;
    std::shared_ptr<Client> client;
    // What the jobs sent, in order.
    std::vector<core::Bytes> sent;
};

// The test plays the server on a listener of the server's radio and steps the context until what
// it waits for has happened.
class ClientSessionJobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::enableRfcommIncomingConnections(root_, true));
        auto listener = platform::RfcommListener::listen(io_.get_executor(), root_, tests::kServerRadio, kServerChannel, 2);
        ASSERT_TRUE(listener);
        listener_ = std::move(*listener);
        side_.emplace(io_, true);
        // Accepts the client, greets it and reads its hello.
        listener_->asyncAccept([&](std::error_code ec, platform::RfcommSocket socket, platform::RfcommEndpoint) {
            if (!ec) server_.emplace(std::move(socket));
        });
        ASSERT_TRUE(waitFor([&] { return server_.has_value(); }));
        write(core::encodeServerHello(0x30, false));
        ASSERT_EQ(read(13).size(), 13u);
    }
    void TearDown() override {
        if (side_) side_->client->PostDisable(false);
        tests::settleIo(io_);
        side_.reset();
    }

    bool waitFor(const std::function<bool()>& condition) { return tests::runIoUntil(io_, condition, std::chrono::seconds(30)); }
    void write(const core::Bytes& bytes) { asio::write(*server_, asio::buffer(bytes)); }
    core::Bytes read(std::size_t n) {
        core::Bytes bytes(n);
        std::size_t got = 0;
        bool done = false;
        asio::async_read(*server_, asio::buffer(bytes), [&](std::error_code, std::size_t count) {
            got = count;
            done = true;
        });
        if (!waitFor([&] { return done; })) server_->cancel();
        waitFor([&] { return done; });
        bytes.resize(got);
        return bytes;
    }

    tests::TempDir dir_;
    platform::Root root_{dir_.path()};
    SharedAir air_{root_};
    asio::io_context io_;
    std::unique_ptr<platform::RfcommListener> listener_;
    std::optional<platform::RfcommSocket> server_;
    std::optional<ClientPcSide> side_;
};

// The hello job: this PC's pending record goes out, and without the server's authority the
// certificate check asks for it.
TEST_F(ClientSessionJobsTest, TheHelloSendsThePendingRecordAndAsksForTheMissingAuthority) {
    EXPECT_EQ(read(28), tests::hex(fmt::format("FE 4E 36 17 00 {} 07", kOwnRecord)));
    EXPECT_EQ(read(3), tests::hex("FE 4E B8"));
}

TEST_F(ClientSessionJobsTest, TheServersRecordIsEchoedWithThisPcsAndItsEchoConfirmsThisPcsRecord) {
    read(28 + 3);  // the hello job's record and authority request

    // The server's record: answered with it as it came and this PC's own; stored in the file.
    const auto server_record = fmt::format("{} 07", kServerRecord);
    write(tests::hex("FE E4 18 17 00 " + server_record));
    EXPECT_EQ(read(51), tests::hex(fmt::format("FE 4E 37 2E 00 {} {} 07", server_record, kOwnRecord)));
    const auto stored = side_->files.fileRecord(kServerIndex);
    EXPECT_EQ(stored.peer.peer_ipv4, (std::array<std::uint8_t, 4>{10, 0, 0, 1}));
    EXPECT_EQ(stored.peer.peer_ipv6[15], 1);
    EXPECT_EQ(stored.peer.peer_port, 20200);

    struct Case {
        const char* name;
        const char* echo;  // the server's echo of this PC's record
        std::uint8_t pending;
    };
    const Case cases[] = {
        // An older IPv4 address echoed: only the IPv6 address and the port are confirmed.
        {"stale IPv4", "0A000009 FE800000000000000000000000000002 4C4F 07", core::PeerAddressBlock::kIpv4Changed},
        {"all", "0A000002 FE800000000000000000000000000002 4C4F 07", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(tests::hex(fmt::format("FE E4 19 2E 00 {} {} 00", c.echo, kServerRecord)));
        ASSERT_TRUE(waitFor([&] { return side_->files.fileRecord(kServerIndex).peer.pending == c.pending; }))
            << int(side_->files.fileRecord(kServerIndex).peer.pending);
    }
    // Confirmed, this PC's record goes out only when a value changes again.
    write(tests::hex("FE E4 18 17 00 " + server_record));
    EXPECT_EQ(read(51), tests::hex(fmt::format("FE 4E 37 2E 00 {} {} 00", server_record, kOwnRecord)));
    EXPECT_EQ(side_->files.fileRecord(kServerIndex).peer.pending, 0);
}

// An echo that confirms only this PC's new port leaves the link up: its control channel carries
// the port to the server, which mounts this PC's share there. Any other echo restarts the link,
// whose control channel asks for the mount by itself.
TEST_F(ClientSessionJobsTest, AnEchoOfThePortAloneAsksTheServerToMapThisPcsShareAtIt) {
    read(28 + 3);  // the hello job's record and authority request
    const auto server_address = tests::hex(fmt::format("FE E4 18 17 00 {} 07", kServerRecord));
    write(server_address);
    read(51);

    struct Case {
        const char* name;
        const char* changes;  // the change bits of the echoed record
        int requests;
    };
    const Case cases[] = {
        {"addresses and port", "07", 0},
        {"port alone", "04", 1},
        {"IPv4 alone", "01", 0},
        {"IPv4 and port", "05", 0},
        {"port alone again", "04", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = side_->files.map_host_requests;
        write(tests::hex(fmt::format("FE E4 19 2E 00 {} {} {} 00", kOwnRecord, c.changes, kServerRecord)));
        // Answered once the echo's job is done: both jobs run in order on the network strand.
        write(server_address);
        ASSERT_EQ(read(51).size(), 51u);
        EXPECT_EQ(side_->files.map_host_requests - before, c.requests);
    }
}

// A certificate frame whose proof tag is wrong stores nothing and asks once more.
TEST_F(ClientSessionJobsTest, CertificatesWithAWrongTagAreAskedForAgain) {
    read(28);
    EXPECT_EQ(read(3), tests::hex("FE 4E B8"));
    const char* wrong_tag = "2D2D2D2D 0102030405060708";
    write(tests::hex(fmt::format("FE E4 5A 0C 00 {}", wrong_tag)));
    EXPECT_EQ(read(3), tests::hex("FE 4E B8"));
    write(tests::hex(fmt::format("FE E4 5B 0C 00 {}", wrong_tag)));
    EXPECT_EQ(read(6), tests::hex("FE 4E 39 01 00 03"));
    EXPECT_FALSE(std::filesystem::exists(side_->devicePem()));
    EXPECT_FALSE(std::filesystem::exists(side_->serverCa()));
    // Both requests are outstanding now: a further notice sends nothing until an answer comes.
    side_->jobs->NotifyCertificateChange();
    side_->jobs->SendCertificateState(kServerIndex);
    tests::settleIo(io_);
    EXPECT_EQ(std::count(side_->sent.begin(), side_->sent.end(), tests::hex("FE 4E B8")), 2);
    EXPECT_EQ(std::count(side_->sent.begin(), side_->sent.end(), tests::hex("FE 4E 39 01 00 03")), 1);
}

// The real server engine answers: from no certificates at all the client ends with the server's
// authority trusted and its own device certificate, which the real tool verifies against it.
class ClientSessionJobsServerTest : public ::testing::Test {
protected:
    ClientSessionJobsServerTest() : bluetooth_(server_.root) {
        EXPECT_TRUE(bluetooth_.setRadio(platform::BluetoothRadio{tests::kServerRadio, "server", 0x1C010C}));
        server_.context.bluetooth = &bluetooth_;
    }
    void SetUp() override { server_.start(); }
    void TearDown() override {
        if (side_) side_->client->PostDisable(false);
        tests::settleIo(io_);
        side_.reset();
        server_.stop();
    }

    platform::sim::DriverBackend backend_;
    tests::RunningServerEngine server_;
    SharedAir air_{server_.root};
    platform::sim::SimulatedBluetooth bluetooth_;
    asio::io_context io_;
    std::optional<ClientPcSide> side_;
};

TEST_F(ClientSessionJobsServerTest, FromNoCertificatesTheClientGetsTheAuthorityAndItsDeviceCertificate) {
    // The left slot's device, once its HID link is up, has its session.
    ASSERT_TRUE(tests::eventually(
        [&] {
            return tests::onContextA(server_, [&] {
                return (server_.engine->deviceState(static_cast<core::DeviceSlot>(1)) & Velmar::Kvm::ServerEngine::kHidLinked) != 0;
            });
        },
        std::chrono::seconds(30)));
    side_.emplace(io_, false);
    ASSERT_TRUE(tests::runIoUntil(io_, [&] { return std::filesystem::exists(side_->devicePem()); },
                                  std::chrono::seconds(60)));
    tests::settleIo(io_);
    std::vector<core::Bytes> requests;
    for (const auto& frame : side_->sent)
        if (frame.size() <= 6) requests.push_back(frame);
    EXPECT_EQ(requests, (std::vector<core::Bytes>{tests::hex("FE 4E B8"), tests::hex("FE 4E 39 01 00 03")}));

    struct stat info {};
    ASSERT_EQ(::stat(side_->devicePem().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(side_->certDir().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The real tool, run in the client's root (the cwd also picks this overload of tests::openssl).
    const auto verified = tests::openssl({"verify", "-CAfile", side_->serverCa().string(), side_->devicePem().string()},
                                         side_->dir.path());
    EXPECT_EQ(verified.exit_code, 0) << verified.output << verified.errors;
    const auto trusted = platform::TrustStore::forRoot(platform::Root(side_->dir.path()))
                             .findByName(Velmar::Host::caCommonName(tests::kServerRadio));
    ASSERT_TRUE(trusted);
    EXPECT_EQ(trusted->size(), 1u);
}

}  // namespace session_jobs
}  // namespace
