// An HTTPS server for end-to-end tests: listens on loopback, or for IPv6 on the address given,
// admits the peers named on the command line, writes its port to a file and serves until SIGTERM
// or SIGINT. It serves static files, or with --webdav the WebDAV share with this process's user
// as the console user.
#include "tests/universe/share/webdav/fake_share_engine.hpp"
#include "tests/universe/transport/http/fake_https_engine.hpp"
#include "universe/share/webdav/connection.hpp"
#include "universe/transport/http/server.hpp"
#include "universe/transport/http/static_file_connection.hpp"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: velmar-https-test-server --root DIR --cert PEM --port-file FILE [--admit-v4 ADDR]...\n"
                 "       [--admit-v6 ADDR]... [--timeout-ms N] [--client-mode] [--webdav] [--port N]\n"
                 "       [--listen-v6 ADDR[%%SCOPE]]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path root, cert, port_file;
    std::vector<std::string> admit_v4, admit_v6;
    std::optional<long> timeout_ms;
    bool client_mode = false;
    bool webdav = false;
    std::uint16_t port = 0;
    std::string listen_v6 = "::1";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--root" && has_value) root = argv[++i];
        else if (arg == "--cert" && has_value) cert = argv[++i];
        else if (arg == "--port-file" && has_value) port_file = argv[++i];
        else if (arg == "--admit-v4" && has_value) admit_v4.emplace_back(argv[++i]);
        else if (arg == "--admit-v6" && has_value) admit_v6.emplace_back(argv[++i]);
        else if (arg == "--timeout-ms" && has_value) timeout_ms = std::stol(argv[++i]);
        else if (arg == "--client-mode") client_mode = true;
        else if (arg == "--webdav") webdav = true;
        else if (arg == "--port" && has_value) port = static_cast<std::uint16_t>(std::stoul(argv[++i]));
        else if (arg == "--listen-v6" && has_value) listen_v6 = argv[++i];
        else return usage();
    }
    if (root.empty() || cert.empty() || port_file.empty()) return usage();

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    tests::FakeHttpsEngine engine(root, client_mode ? core::OperatingMode::MODE_CLIENT
                                                    : core::OperatingMode::MODE_SERVER);
    Velmar::Http::HttpsSettings settings;
    settings.listen_v4 = asio::ip::make_address("127.0.0.1");
    std::error_code bad_address;
    settings.listen_v6 = asio::ip::make_address(listen_v6, bad_address);
    if (bad_address || !settings.listen_v6.is_v6()) return usage();
    if (timeout_ms) {
        const std::chrono::milliseconds timeout(*timeout_ms);
        settings.handshake_timeout = settings.read_timeout = settings.write_timeout = settings.idle_timeout = timeout;
    }
    Velmar::Http::BodyStoreSettings body_store;
    body_store.tempFolder = root.parent_path() / "bodies";
    tests::FakeShareEngine share(root);
    share.user = platform::sessions::queryUserToken(platform::sessions::consoleSession());
    auto server = Velmar::Http::Server::create(
        engine, settings, body_store,
        [webdav, &share](Velmar::Http::ConnectionContext context,
                         Velmar::Http::ConnBase::TlsStream stream) -> std::shared_ptr<Velmar::Http::ConnBase> {
            if (webdav) return std::make_shared<Velmar::Http::Connection>(std::move(context), std::move(stream), share);
            return std::make_shared<Velmar::Http::StaticFileConnection>(std::move(context), std::move(stream));
        });

    Velmar::Http::IPv4PeerTable v4;
    for (const auto& peer : admit_v4)
        v4[asio::ip::make_address_v4("127.0.0.1").to_bytes()].push_back({asio::ip::make_address_v4(peer).to_bytes(), 2});
    Velmar::Http::IPv6PeerTable v6;
    for (const auto& peer : admit_v6)
        v6[settings.listen_v6.to_v6().to_bytes()].push_back({asio::ip::make_address_v6(peer).to_bytes(), 3});
    server->ReplaceIPv4PeerTable(std::move(v4));
    server->ReplaceIPv6PeerTable(std::move(v6));

    server->setPort(port);
    server->Start(cert);
    if (server->state() != Velmar::Http::Server::State::listening) {
        std::fprintf(stderr, "not listening\n");
        server->Stop();
        return 1;
    }
    {
        const auto temporary = port_file.string() + ".tmp";
        std::ofstream(temporary) << server->boundPort() << "\n";
        std::filesystem::rename(temporary, port_file);
    }
    int received = 0;
    sigwait(&signals, &received);
    server->Stop();
    return 0;
}
