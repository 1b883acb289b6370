#include "universe/engine/client_transport.hpp"

#include "core/log.hpp"
#include "universe/engine/client_engine.hpp"
#include "universe/share/webdav/connection.hpp"

namespace Velmar::Kvm {
namespace {

constexpr const char* kClientTransportArea = "engine";

}  // namespace

ClientTransport::ClientTransport(ClientEngine& engine)
    : EngineCertificates(engine, engine.config_), engine_(engine) {}

ClientTransport::~ClientTransport() {
    if (server_) server_->Stop();
}

void ClientTransport::Start() {
    const auto bodies = Velmar::Http::defaultBodyFolder(*engine_.context().root);
    Velmar::Http::clearBodyFolder(bodies);
    server_ = Velmar::Http::Server::create(
        *this, settings_, {1 << 20, bodies},
        [this](Velmar::Http::ConnectionContext context, Velmar::Http::ConnBase::TlsStream stream) {
            return std::make_shared<Velmar::Http::Connection>(std::move(context), std::move(stream), *this);
        });
}

std::filesystem::path ClientTransport::shareRoot() const { return engine_.context().home; }

asio::any_io_executor ClientTransport::executor() { return engine_.strand(Engine::kNetworkStrand); }

const Velmar::Http::SharedFolders& ClientTransport::sharedFolders() const { return engine_.sharedFolders(); }

std::optional<platform::sessions::Token> ClientTransport::consoleUserToken() const {
    return engine_.consoleUserToken();
}

const Velmar::Http::DriveMountRecords& ClientTransport::driveMounts() const { return engine_.driveMounts(); }

core::RadioAddress ClientTransport::localRadioAddress() const { return engine_.radioAddress(); }

// Both go over the Bluetooth session; a check before the session exists is repeated by the
// session's hello.
void ClientTransport::notifyCertificateChanged() {
    if (auto* exchange = engine_.sessionExchange()) exchange->NotifyCertificateChange();
}

void ClientTransport::requestDeviceCertificate(Velmar::Host::DeviceCertificateIndex index) {
    if (auto* exchange = engine_.sessionExchange()) exchange->SendCertificateState(index);
}

}  // namespace Velmar::Kvm
