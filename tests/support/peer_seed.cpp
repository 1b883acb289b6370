#include "tests/support/peer_seed.hpp"

#include "core/main_config_record.hpp"
#include "core/peer_config_file.hpp"
#include "universe/host/certificates/certificate_authority.hpp"
#include "universe/host/certificates/certificate_files.hpp"
#include "universe/host/certificates/peer_certificates.hpp"
#include "universe/host/config_files.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <deque>
#include <fstream>
#include <iterator>
#include <map>

namespace tests {
namespace {

using Velmar::Host::CertificateFlag;

// The certificate work of one PC, run on the caller's thread: its jobs run once the call that
// posted them has returned, as on the engine's certificate strand.
class SeedCertificateEngine final : public Velmar::Host::CertificateEngine {
public:
    SeedCertificateEngine(const platform::Root& root, core::RadioAddress local) : settings_(root), local_(local) {}

    const Velmar::Host::CertificateSettings& certificateSettings() const override { return settings_; }
    core::RadioAddress localRadioAddress() const override { return local_; }
    bool certificateFlag(CertificateFlag flag) const override { return flags_.at(flag); }
    void setCertificateFlag(CertificateFlag flag, bool set) override { flags_[flag] = set; }
    void postCertificateJob(std::function<void()> job) override { jobs_.push_back(std::move(job)); }
    void restartHttpsListener() override {}
    void notifyCertificateChanged() override {}
    void requestDeviceCertificate(Velmar::Host::DeviceCertificateIndex) override {}

    void runJobs() {
        while (!jobs_.empty()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            job();
        }
    }

private:
    Velmar::Host::CertificateSettings settings_;
    core::RadioAddress local_;
    std::map<CertificateFlag, bool> flags_{{CertificateFlag::caIssued, false},
                                           {CertificateFlag::ownCertificateIssued, false}};
    std::deque<std::function<void()>> jobs_;
};

core::Error seedError(const std::string& what) { return core::makeError(std::errc::io_error, what); }

// One side's record of the other after the exchange: both addresses echoed, the record in use.
core::PeerAddressBlock exchangedAddresses(std::uint64_t adapter, const std::array<std::uint8_t, 4>& local,
                                          const std::array<std::uint8_t, 4>& peer, std::uint16_t peer_port) {
    core::PeerAddressBlock block;
    block.adapter_luid = adapter;
    block.local_ipv4 = local;
    block.peer_ipv4 = peer;
    block.peer_port = peer_port;
    block.option = 1;
    return block;
}

// Both configuration files of one PC with their defaults, then its mode and port in Velmar.Cfg.
template <class Config>
core::Result<void> seedConfig(const Velmar::Host::ConfigFiles& files, const core::RadioAddress& radio,
                              core::OperatingMode mode, std::uint16_t port, Config& config,
                              int (Velmar::Host::ConfigFiles::*read)(Config&) const) {
    std::filesystem::path main_path;
    if (files.GetMainConfigPath(main_path) != 0) return seedError("no configuration folder");
    std::filesystem::create_directories(main_path.parent_path());
    if (files.CreateMainConfigFile(main_path, radio) != 0) return seedError("Velmar.Cfg not created");
    if ((files.*read)(config) != 0) return seedError("configuration not readable");
    auto general = config.general;
    general.mode = static_cast<std::uint8_t>(mode);
    general.port = port;
    if (Velmar::Host::WriteGeneralSettingsBlock(config, general) != 0) return seedError("general settings not written");
    config.general = general;
    return core::ok();
}

}  // namespace

core::Result<void> seedPeers(const platform::Root& server, const platform::Root& client, const PeerSeed& seed) {
    const auto always_free = [](std::uint16_t) { return true; };
    const Velmar::Host::ConfigFiles server_files(server, [&] { return seed.server_radio; }, always_free);
    const Velmar::Host::ConfigFiles client_files(client, [&] { return seed.client_radio; }, always_free);

    // The client PC's place in its slot on the server.
    Velmar::Host::ServerConfig server_config;
    if (auto seeded = seedConfig(server_files, seed.server_radio, core::OperatingMode::MODE_SERVER, seed.server_port,
                                 server_config, &Velmar::Host::ConfigFiles::ReadServerConfig);
        !seeded)
        return seeded;
    core::DeviceSlotRecord slot;
    slot.present = 1;
    slot.address = seed.client_radio;
    slot.hello_received = 1;
    slot.width = 1920;
    slot.height = 1080;
    slot.index = 0;  // the server is first in the client's list of known servers
    slot.position = seed.position;
    slot.return_at_edge = seed.return_at_edge ? 1 : 0;
    if (Velmar::Host::WriteDeviceSlotRecord(server_config.peer_file, seed.slot, slot) != 0 ||
        Velmar::Host::WriteDeviceSlotData(
            server_config.peer_file, seed.slot,
            exchangedAddresses(seed.server_adapter, seed.server_ipv4, seed.client_ipv4, seed.client_port)) != 0)
        return seedError("the client's slot not written");

    // The server as the client's current and only known server.
    Velmar::Host::ClientConfig client_config;
    if (auto seeded = seedConfig(client_files, seed.client_radio, core::OperatingMode::MODE_CLIENT, seed.client_port,
                                 client_config, &Velmar::Host::ConfigFiles::ReadClientConfig);
        !seeded)
        return seeded;
    core::KnownServerRecord known;
    known.address = seed.server_radio;
    known.peer = exchangedAddresses(seed.client_adapter, seed.client_ipv4, seed.server_ipv4, seed.server_port);
    known.peer.option = 0;  // a client's server options: none set
    if (Velmar::Host::WriteKnownServerRecord(client_config.peer_file, 0, known) != 0 ||
        Velmar::Host::WriteKnownServerList(client_config, {seed.server_radio}) != 0 ||
        Velmar::Host::WriteCurrentServerAddress(client_config, seed.server_radio) != 0)
        return seedError("the client's server not written");

    // Certificates last: a new per-radio file sweeps the certificate folder.
    SeedCertificateEngine authority(server, seed.server_radio);
    if (!Velmar::Host::EnsureCertificates(authority, true)) return seedError("no certificate authority made");
    authority.runJobs();
    const auto device_pem = Velmar::Host::IssueDeviceCertificate(authority, seed.client_radio, slot.index);
    authority.runJobs();
    if (device_pem.empty()) return seedError("no device certificate issued");
    auto hotkeys = server_config.hotkeys;
    hotkeys.ca_issued = authority.certificateFlag(CertificateFlag::caIssued) ? 1 : 0;
    hotkeys.own_certificate_issued = authority.certificateFlag(CertificateFlag::ownCertificateIssued) ? 1 : 0;
    if (Velmar::Host::WriteHotkeySettingsBlock(server_config, hotkeys) != 0) return seedError("certificate flags not written");

    const auto folders = Velmar::Host::certificateFolders(server);
    if (!folders) return folders.error();
    SeedCertificateEngine peer(client, seed.client_radio);
    if (!Velmar::Host::InstallPeerCaCertificate(peer, seed.server_radio, Velmar::Host::ReadWholeFile(folders->ca / "ca.crt")) ||
        !Velmar::Host::StoreDeviceCertificate(peer, slot.index, device_pem))
        return seedError("the client does not hold its certificates");
    peer.runJobs();
    return core::ok();
}

core::Result<std::unique_ptr<VethPair>> seedPeersOnVeth(const platform::Root& server, const platform::Root& client,
                                                         PeerSeed& seed) {
    auto pair = VethPair::create();
    if (!pair) return pair.error();
    seed.server_adapter = (*pair)->server().luid;
    seed.server_ipv4 = (*pair)->server().ipv4;
    seed.client_adapter = (*pair)->client().luid;
    seed.client_ipv4 = (*pair)->client().ipv4;
    seed.server_port = freeLoopbackPort();
    seed.client_port = freeLoopbackPort();
    if (auto seeded = seedPeers(server, client, seed); !seeded) return seeded.error();
    return pair;
}

core::Result<void> trustServerAuthority(const platform::Root& client, const core::RadioAddress& client_radio,
                                        const core::RadioAddress& server, const std::filesystem::path& ca_file) {
    SeedCertificateEngine peer(client, client_radio);
    const bool trusted = Velmar::Host::InstallPeerCaCertificate(peer, server, Velmar::Host::ReadWholeFile(ca_file));
    peer.runJobs();
    if (!trusted) return seedError("the server's authority is not trusted");
    return core::ok();
}

namespace {

template <class Record>
Record storedAt(const platform::Root& root, const core::RadioAddress& radio, std::size_t offset,
                core::Result<Record> (*parse)(core::ByteView)) {
    const Velmar::Host::ConfigFiles files(root, [&] { return radio; }, [](std::uint16_t) { return true; });
    std::filesystem::path path;
    if (files.GetPeerConfigPath(path, radio) != 0) return {};
    std::ifstream in(path, std::ios::binary);
    const core::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < offset + Record::kSize) return {};
    auto record = parse(core::ByteView(bytes).subspan(offset, Record::kSize));
    return record ? *record : Record{};
}

}  // namespace

core::DeviceSlotRecord storedSlotRecord(const platform::Root& server, const core::RadioAddress& server_radio,
                                        core::DeviceSlot slot) {
    return storedAt(server, server_radio, core::PeerConfigFile::slotOffset(slot), &core::parseDeviceSlotRecord);
}

core::PeerAddressBlock storedSlotData(const platform::Root& server, const core::RadioAddress& server_radio,
                                      core::DeviceSlot slot) {
    return storedAt(server, server_radio, core::PeerConfigFile::slotDataOffset(slot), &core::parsePeerAddressBlock);
}

core::KnownServerRecord storedServerRecord(const platform::Root& client, const core::RadioAddress& client_radio,
                                           std::size_t index) {
    return storedAt(client, client_radio, core::PeerConfigFile::knownServerRecordOffset(index),
                    &core::parseKnownServerRecord);
}

std::uint16_t freeLoopbackPort() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

}  // namespace tests
