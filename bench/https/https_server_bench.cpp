// Drives the HTTPS server with Digest authentication over loopback; a program to run by hand:
//   https_server_bench load [seconds] [connections]    wrk on a small file, each connection logged in once;
//                                                      fails when any request failed
//   https_server_bench flood [seconds] [connections]   wrk sends requests without credentials (each answered
//                                                      401) while a peer logs in again and again; prints the
//                                                      401 rate of every 5 s, how long the logins took and
//                                                      this process's resident memory
//   https_server_bench heads [count]                   count connections each send a head announcing a 1 MiB
//                                                      body and no byte of it, first without credentials, then
//                                                      logged in; prints this process's resident memory
#include "platform/process.hpp"
#include "universe/transport/http/digest_nonce_registry.hpp"
#include "universe/transport/http/md5.hpp"
#include "universe/transport/http/server.hpp"
#include "universe/transport/http/static_file_connection.hpp"

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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
    options.timeout = 600s;
    auto outcome = platform::runProcess(args, options);
    if (!outcome || outcome->exit_code != 0) {
        std::fprintf(stderr, "%s failed: %s\n", args[0].c_str(), outcome ? outcome->errors.c_str() : "not started");
        return false;
    }
    if (output) *output = outcome->output;
    return true;
}

// The Authorization value answering `nonce` for a GET of `uri` with the server-mode pair.
std::string authorization(const Velmar::Http::DigestCredential& pair, const std::string& nonce, const std::string& uri,
                          const std::string& nc, const std::string& cnonce) {
    const std::string ha1 = md5(pair.user + ":defaultRealm@velmar:" + pair.password);
    const std::string response = md5(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + md5("GET:" + uri));
    return "Digest username=\"" + pair.user + "\", realm=\"defaultRealm@velmar\", nonce=\"" + nonce + "\", uri=\"" +
           uri + "\", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\", response=\"" + response + "\"";
}

std::size_t residentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoul(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// One blocking TLS connection to the server.
class Client {
public:
    Client(asio::io_context& io, asio::ssl::context& tls, std::uint16_t port) : stream_(io, tls) {
        stream_.next_layer().connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        stream_.handshake(asio::ssl::stream_base::client);
    }

    void send(const std::string& text) { asio::write(stream_, asio::buffer(text)); }

    // One reply: its head and a Content-Length body.
    std::string reply() {
        const std::size_t head_end = asio::read_until(stream_, asio::dynamic_buffer(in_), "\r\n\r\n");
        std::smatch match;
        const std::string head = in_.substr(0, head_end);
        std::size_t length = 0;
        if (std::regex_search(head, match, std::regex("Content-Length: (\\d+)\r\n"))) length = std::stoul(match[1]);
        if (in_.size() < head_end + length)
            asio::read(stream_, asio::dynamic_buffer(in_), asio::transfer_exactly(head_end + length - in_.size()));
        std::string whole = in_.substr(0, head_end + length);
        in_.erase(0, head_end + length);
        return whole;
    }

    // A GET answered 401, then its answer; true when the answer is served.
    bool logIn(const Velmar::Http::DigestCredential& pair, const std::string& cnonce) {
        send("GET /small.txt HTTP/1.1\r\nHost: x\r\n\r\n");
        const std::string challenge = reply();
        std::smatch match;
        if (!std::regex_search(challenge, match, std::regex("nonce=\"([^\"]+)\""))) return false;
        send("GET /small.txt HTTP/1.1\r\nHost: x\r\nAuthorization: " +
             authorization(pair, match[1], "/small.txt", "00000001", cnonce) + "\r\n\r\n");
        return reply().rfind("HTTP/1.1 200", 0) == 0;
    }

private:
    asio::ssl::stream<asio::ip::tcp::socket> stream_;
    std::string in_;
};

struct Setup {
    std::filesystem::path dir;
    std::unique_ptr<BenchEngine> engine;
    Velmar::Http::HttpsSettings settings;
    std::shared_ptr<Velmar::Http::Server> server;

    ~Setup() {
        if (server) server->Stop();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }

    bool start() {
        char dir_template[] = "/tmp/velmar-https-bench-XXXXXX";
        if (mkdtemp(dir_template) == nullptr) return false;
        dir = dir_template;
        const auto root = dir / "share";
        std::filesystem::create_directories(root);
        std::ofstream(root / "small.txt") << std::string(128, 'x');
        if (!run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-days",
                  "1", "-subj", "/CN=velmar-bench", "-keyout", (dir / "key.pem").string(), "-out",
                  (dir / "cert.pem").string(), "-passout", "pass:Qm7bT2xw"}))
            return false;
        std::ofstream(dir / "device.pem") << readFile(dir / "cert.pem") << readFile(dir / "key.pem");

        engine = std::make_unique<BenchEngine>(root);
        settings.listen_v4 = asio::ip::make_address("127.0.0.1");
        settings.listen_v6 = asio::ip::make_address("::1");
        server = Velmar::Http::Server::create(
            *engine, settings, Velmar::Http::BodyStoreSettings{1 << 20, dir / "bodies"},
            [](Velmar::Http::ConnectionContext context, Velmar::Http::ConnBase::TlsStream stream) {
                return std::make_shared<Velmar::Http::StaticFileConnection>(std::move(context), std::move(stream));
            });
        Velmar::Http::IPv4PeerTable table;
        table[{127, 0, 0, 1}].push_back({{127, 0, 0, 1}, 0});
        server->ReplaceIPv4PeerTable(std::move(table));
        server->Start(dir / "device.pem");
        return server->state() == Velmar::Http::Server::State::listening;
    }

    std::string url() const { return "https://127.0.0.1:" + std::to_string(server->boundPort()) + "/small.txt"; }
};

// A connection answers one challenge and is not checked again, and the server refuses a nonce count
// it has seen before: the wrk threads hand out answers with counts of their own, one per request
// until they run out, and count up together (odd and even) as one client on several connections.
std::filesystem::path writeAnswerScript(Setup& setup, int per_thread) {
    const auto nonce = setup.engine->digestNonces().issue();
    const auto path = setup.dir / "answers.lua";
    std::ofstream script(path);
    script << "local answers = {\n";
    for (int thread = 0; thread < 2; ++thread) {
        script << "{\n";
        for (int i = 1; i <= per_thread; ++i) {
            char nc[9];
            std::snprintf(nc, sizeof nc, "%08x", 2 * i - 1 + thread);
            script << "'" << authorization(setup.settings.server_mode_credential, *nonce, "/small.txt", nc,
                                           "bench" + std::to_string(thread))
                   << "',\n";
        }
        script << "},\n";
    }
    script << "}\n"
              "local threads = 0\n"
              "function setup(thread) thread:set('id', threads + 1); threads = threads + 1 end\n"
              "local sent = 0\n"
              "local plain = nil\n"
              "function request()\n"
              "  sent = sent + 1\n"
              "  local answer = answers[id][sent]\n"
              "  if answer then return wrk.format(nil, nil, {Authorization = answer}) end\n"
              "  plain = plain or wrk.format()\n"
              "  return plain\n"
              "end\n";
    return path;
}

int load(const std::string& seconds, const std::string& connections) {
    Setup setup;
    if (!setup.start()) return 1;
    const auto script = writeAnswerScript(setup, 4096);
    std::string report;
    if (!run({"wrk", "-t2", "-c" + connections, "-d" + seconds + "s", "--latency", "-s", script.string(), setup.url()},
             &report))
        return 1;
    std::fputs(report.c_str(), stdout);
    const bool failed = report.find("Non-2xx") != std::string::npos || report.find("Socket errors") != std::string::npos;
    std::puts(failed ? "FAILED: some requests failed" : "all requests answered 200");
    return failed ? 1 : 0;
}

struct Logins {
    std::vector<double> millis;
    int failed = 0;

    void print(const char* what) {
        std::sort(millis.begin(), millis.end());
        if (millis.empty()) {
            std::printf("%s: no login succeeded (%d failed)\n", what, failed);
            return;
        }
        std::printf("%s: %zu logins, median %.1f ms, max %.1f ms, %d failed\n", what, millis.size(),
                    millis[millis.size() / 2], millis.back(), failed);
    }
};

void logInOnce(Setup& setup, asio::io_context& io, asio::ssl::context& tls, Logins& logins, int& serial) {
    const auto start = Clock::now();
    try {
        Client client(io, tls, setup.server->boundPort());
        if (client.logIn(setup.settings.server_mode_credential, "peer" + std::to_string(serial++))) {
            logins.millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            return;
        }
    } catch (const std::exception&) {
    }
    ++logins.failed;
}

int flood(const std::string& seconds, const std::string& connections) {
    Setup setup;
    if (!setup.start()) return 1;
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    int serial = 0;
    Logins quiet;
    for (int i = 0; i < 20; ++i) logInOnce(setup, io, tls, quiet, serial);
    const std::size_t resident_before = residentKib();

    // In rounds of 5 s, so the rate shows how it changes as challenges pile up.
    bool ran = true;
    std::atomic<bool> done{false};
    std::thread flooder([&] {
        const int rounds = std::max(1, std::stoi(seconds) / 5);
        for (int round = 1; round <= rounds && ran; ++round) {
            std::string report;
            ran = run({"wrk", "-t2", "-c" + connections, "-d5s", setup.url()}, &report);
            std::smatch rate;
            if (ran && std::regex_search(report, rate, std::regex("Requests/sec:\\s+([0-9.]+)")))
                std::printf("401s per second in round %d: %s\n", round, rate[1].str().c_str());
        }
        done = true;
    });
    Logins flooded;
    while (!done) {
        logInOnce(setup, io, tls, flooded, serial);
        std::this_thread::sleep_for(250ms);
    }
    flooder.join();
    Logins after;
    for (int i = 0; i < 20; ++i) logInOnce(setup, io, tls, after, serial);
    if (!ran) return 1;
    quiet.print("login before the flood");
    flooded.print("login during the flood");
    after.print("login after the flood");
    std::printf("resident before the flood: %zu KiB, after it: %zu KiB\n", resident_before, residentKib());
    return 0;
}

int heads(int count) {
    Setup setup;
    if (!setup.start()) return 1;
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    const std::string head = "POST /e HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n";
    const auto settle = [] { std::this_thread::sleep_for(1s); };
    std::printf("resident at start: %zu KiB\n", residentKib());
    for (const bool logged_in : {false, true}) {
        const char* who = logged_in ? "logged-in" : "unauthenticated";
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<Client>(io, tls, setup.server->boundPort()));
            if (logged_in && !clients.back()->logIn(setup.settings.server_mode_credential, "h" + std::to_string(i))) {
                std::fprintf(stderr, "login %d failed\n", i);
                return 1;
            }
        }
        settle();
        const std::size_t connected = residentKib();
        for (auto& client : clients) client->send(head);
        settle();
        const std::size_t announced = residentKib();
        clients.clear();
        settle();
        std::printf("%d %s connections: %zu KiB; after each announced 1 MiB: %zu KiB (+%ld KiB); after they closed: "
                    "%zu KiB\n",
                    count, who, connected, announced, static_cast<long>(announced) - static_cast<long>(connected),
                    residentKib());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "load";
    const auto arg = [&](int i, const char* fallback) { return std::string(argc > i ? argv[i] : fallback); };
    if (mode == "load") return load(arg(2, "5"), arg(3, "16"));
    if (mode == "flood") return flood(arg(2, "30"), arg(3, "64"));
    if (mode == "heads") return heads(std::stoi(arg(2, "300")));
    std::fprintf(stderr, "usage: https_server_bench load|flood|heads [...]\n");
    return 2;
}
