#pragma once

#include "universe/engine/engine_certificates.hpp"
#include "universe/share/webdav/file_workers.hpp"
#include "universe/share/webdav/lock_table.hpp"
#include "universe/share/webdav/share_engine.hpp"
#include "universe/transport/http/digest_nonce_registry.hpp"
#include "universe/transport/http/https_engine.hpp"
#include "universe/transport/http/https_settings.hpp"
#include "universe/transport/http/server.hpp"

#include <memory>

namespace Velmar::Kvm {

class ClientEngine;

// The client engine's HTTPS server, which serves this PC's Home folder to its server only (the
// network monitor admits nothing else), and what that server and the certificate checks of the
// server relation reach of the engine. Its Bluetooth requests (a new authority, a device
// certificate) are logged until the Bluetooth client exists. Calls come from the server's threads
// and from the engine's network and certificate strands; the engine outlives it.
class ClientTransport final : public Velmar::Http::HttpsEngine,
                              public Velmar::Http::ShareEngine,
                              public EngineCertificates {
public:
    explicit ClientTransport(ClientEngine& engine);
    ~ClientTransport() override;
    ClientTransport(const ClientTransport&) = delete;
    ClientTransport& operator=(const ClientTransport&) = delete;

    // Changed before Start only.
    Velmar::Http::HttpsSettings& settings() { return settings_; }
    // Makes the HTTPS server; the network monitor has it listen.
    void Start();
    const std::shared_ptr<Velmar::Http::Server>& sharedServer() const { return server_; }

    // HttpsEngine
    core::OperatingMode mode() const override { return core::OperatingMode::MODE_CLIENT; }
    std::filesystem::path shareRoot() const override;
    // Channels are a server's: no slot has an identity here.
    Velmar::Http::PeerIdentity peerIdentity(int) const override { return {}; }
    Velmar::Http::DigestNonceRegistry& digestNonces() override { return nonces_; }
    asio::any_io_executor executor() override;
    void clearLocks() override { locks_.clear(); }

    // ShareEngine: a client PC relays no peer's drive.
    const Velmar::Http::SharedFolders& sharedFolders() const override;
    std::optional<platform::sessions::Token> consoleUserToken() const override;
    const Velmar::Http::DriveMountRecords& driveMounts() const override;
    bool sharesDrive(std::size_t) const override { return false; }
    const platform::WebClient* webClient() const override { return nullptr; }
    Velmar::Http::LockTable& locks() const override { return locks_; }
    void postFileWork(std::function<void()> job) const override { file_workers_.post(std::move(job)); }

    // CertificateEngine
    core::RadioAddress localRadioAddress() const override;
    // A client PC's own certificates are its servers': nothing of its own to reload.
    void restartHttpsListener() override {}
    void notifyCertificateChanged() override;
    void requestDeviceCertificate(Velmar::Host::DeviceCertificateIndex index) override;

private:
    ClientEngine& engine_;
    Velmar::Http::HttpsSettings settings_;
    Velmar::Http::DigestNonceRegistry nonces_;
    std::shared_ptr<Velmar::Http::Server> server_;
    mutable Velmar::Http::LockTable locks_;
    mutable Velmar::Http::FileWorkers file_workers_;
};

}  // namespace Velmar::Kvm
