// Serves a small file over TLS with Digest authentication and drives it with wrk for a few
// seconds: https_server_bench [seconds] [connections]. Prints wrk's figures and fails when any
// request failed.
#include "platform/process.hpp"
#include "universe/transport/http/digest_nonce_registry.hpp"
#include "universe/transport/http/md5.hpp"
#include "universe/transport/http/server.hpp"
#include "universe/transport/http/static_file_connection.hpp"

#include <asio/executor_work_guard.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using namespace std::chrono_literals;

class BenchEngine : public Velmar::Http::HttpsEngine {
public:
    explicit BenchEngine(std::filesystem::path root) : root_(std::move(root)) {}
    core::OperatingMode mode() const override { return core::OperatingMode::MODE_SERVER; }
    std::filesystem::path shareRoot() const override { return root_; }
    Velmar::Http::PeerIdentity peerIdentity(int slot) const override { return {{}, static_cast<std::uint8_t>(slot)}; }
    Velmar::Http::DigestNonceRegistry& digestNonces() override { return nonces_; }
    asio::any_io_executor executor() override { return context_.get_executor(); }
    void clearLocks() override {}

private:
    std::filesystem::path root_;
    Velmar::Http::DigestNonceRegistry nonces_;
    asio::io_context context_;
};

std::string md5(const std::string& text) {
    return Velmar::Http::Md5Hex(core::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool run(const std::vector<std::string>& args, std::string* output = nullptr) {
    platform::ProcessOptions options;
    options.timeout = 120s;
    auto outcome = platform::runProcess(args, options);
    if (!outcome || outcome->exit_code != 0) {
        std::fprintf(stderr, "%s failed: %s\n", args[0].c_str(), outcome ? outcome->errors.c_str() : "not started");
        return false;
    }
    if (output) *output = outcome->output;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string seconds = argc > 1 ? argv[1] : "5";
    const std::string connections = argc > 2 ? argv[2] : "16";

    char dir_template[] = "/tmp/velmar-https-bench-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) return 1;
    const std::filesystem::path dir = dir_template;
    const auto root = dir / "share";
    std::filesystem::create_directories(root);
    std::ofstream(root / "small.txt") << std::string(128, 'x');
    if (!run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-days", "1",
              "-subj", "/CN=velmar-bench", "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(),
              "-passout", "pass:Qm7bT2xw"}))
        return 1;
    std::ofstream(dir / "device.pem") << readFile(dir / "cert.pem") << readFile(dir / "key.pem");

    BenchEngine engine(root);
    Velmar::Http::HttpsSettings settings;
    settings.listen_v4 = asio::ip::make_address("127.0.0.1");
    settings.listen_v6 = asio::ip::make_address("::1");
    auto server = Velmar::Http::Server::create(
        engine, settings, Velmar::Http::BodyStoreSettings{1 << 20, dir / "bodies"},
        [](Velmar::Http::ConnectionContext context, Velmar::Http::ConnBase::TlsStream stream) {
            return std::make_shared<Velmar::Http::StaticFileConnection>(std::move(context), std::move(stream));
        });
    Velmar::Http::IPv4PeerTable table;
    table[{127, 0, 0, 1}].push_back({{127, 0, 0, 1}, 0});
    server->ReplaceIPv4PeerTable(std::move(table));
    server->Start(dir / "device.pem");
    if (server->state() != Velmar::Http::Server::State::listening) return 1;

    // Every connection answers the same challenge once; later requests on it are not checked.
    const auto nonce = engine.digestNonces().issue();
    const auto& pair = settings.server_mode_credential;
    const std::string ha1 = md5(pair.user + ":defaultRealm@velmar:" + pair.password);
    const std::string response = md5(ha1 + ":" + *nonce + ":00000001:bench:auth:" + md5("GET:/small.txt"));
    const std::string authorization = "Authorization: Digest username=\"" + pair.user +
                                      "\", realm=\"defaultRealm@velmar\", nonce=\"" + *nonce +
                                      "\", uri=\"/small.txt\", qop=auth, nc=00000001, cnonce=\"bench\", response=\"" +
                                      response + "\"";
    const std::string url = "https://127.0.0.1:" + std::to_string(server->boundPort()) + "/small.txt";
    std::string report;
    const bool ran = run({"wrk", "-t2", "-c" + connections, "-d" + seconds + "s", "--latency", "-H", authorization, url},
                         &report);
    server->Stop();
    std::filesystem::remove_all(dir);
    if (!ran) return 1;
    std::fputs(report.c_str(), stdout);
    const bool failed = report.find("Non-2xx") != std::string::npos || report.find("Socket errors") != std::string::npos;
    std::puts(failed ? "FAILED: some requests failed" : "all requests answered 200");
    return failed ? 1 : 0;
}
