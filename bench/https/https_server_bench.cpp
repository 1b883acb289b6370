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
//   https_server_bench compare [rounds] [seconds] [connections] [large connections]
//                                                      this server (two io threads) beside nginx with 2 and with
//                                                      4 workers on the same files over TLS 1.3, in alternating
//                                                      rounds: wrk on a 1 KiB file over `connections` (64) and
//                                                      on a 1 GiB file over `large connections` (2: one alone
//                                                      is bounded by wrk itself), each of this server's
//                                                      connections logged in once; prints each round's
//                                                      figures, the medians and their ratios
//   https_server_bench many [count]                    count kept-alive connections logged in at once, each
//                                                      served twice, in two rounds after a warm-up of 64; prints
//                                                      errors and the server's resident memory (it runs in a
//                                                      child process) at start, with them open and 5 s after
//                                                      they closed, with its anonymous part and the
//                                                      allocator's bytes in use and pages resident
//   https_server_bench serve [seconds]                 only serves the files (for a profiler to attach); prints
//                                                      the port and the Authorization values wrk would need
//   https_server_bench listing [files] [listings] [workers|io]
//                                                      `listings` PROPFINDs at once of a folder of `files` files
//                                                      while 8 other connections GET a small file again and
//                                                      again; prints the listings' outcomes, the GETs' times and
//                                                      this process's peak resident memory; with io the
//                                                      methods' work runs on the io threads, as it once did
// The files are served by the WebDAV share's connection, as the engines serve them.
#include "core/utf16.hpp"
#include "platform/process.hpp"
#include "universe/transport/http/digest_nonce_registry.hpp"
#include "universe/transport/http/md5.hpp"
#include "universe/transport/http/server.hpp"
#include "universe/share/webdav/connection.hpp"
#include "universe/share/webdav/drive_mount_records.hpp"
#include "universe/share/webdav/file_workers.hpp"
#include "universe/share/webdav/lock_table.hpp"
#include "universe/share/webdav/shared_folders.hpp"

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
#include <sstream>
#include <thread>

#include <jemalloc/jemalloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The Home folder with no folder shared, served with the rights of an unprivileged console user.
class BenchShare : public Velmar::Http::ShareEngine {
public:
    explicit BenchShare(const std::filesystem::path& home) : folders_(home) {}
    const Velmar::Http::SharedFolders& sharedFolders() const override { return folders_; }
    std::optional<platform::sessions::Token> consoleUserToken() const override {
        return platform::sessions::Token{65534, 65534};
    }
    const Velmar::Http::DriveMountRecords& driveMounts() const override { return mounts_; }
    bool sharesDrive(std::size_t) const override { return false; }
    const platform::WebClient* webClient() const override { return nullptr; }
    Velmar::Http::LockTable& locks() const override { return locks_; }
    void postFileWork(std::function<void()> job) const override {
        if (work_on_io_thread) return job();
        workers_.post(std::move(job));
    }

    // Shares `folder` read-only, at /root/C<folder>.
    bool share(const std::filesystem::path& folder) {
        core::Bytes list = core::utf8ToUtf16Le("C:" + folder.string() + ";RO;");
        std::replace(list.begin(), list.end(), std::uint8_t{'/'}, std::uint8_t{'\\'});
        list.insert(list.end(), {0, 0});
        return folders_.Rebuild(list);
    }
    // The methods' file-system work runs on the io thread that read the request, as it did
    // before the file workers: for comparison.
    bool work_on_io_thread = false;

private:
    Velmar::Http::SharedFolders folders_;
    Velmar::Http::DriveMountRecords mounts_{6};
    mutable Velmar::Http::LockTable locks_;
    mutable Velmar::Http::FileWorkers workers_;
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

std::size_t residentKib(pid_t pid = 0) {
    std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoul(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// The anonymous part of a process's resident memory: its heaps, stacks and other private pages.
std::size_t anonymousKib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.rfind("Anonymous:", 0) == 0) return std::strtoul(line.c_str() + 10, nullptr, 10);
    }
    return 0;
}

// What the programs' allocator holds: the bytes handed out, its own books, and the pages it keeps
// resident for both (jemalloc's "stats.allocated", "stats.metadata" and "stats.resident", as of now).
struct HeapFigures {
    std::size_t in_use_kib = 0;
    std::size_t metadata_kib = 0;
    std::size_t resident_kib = 0;
};

HeapFigures heapFigures() {
    std::uint64_t epoch = 1;
    std::size_t length = sizeof epoch;
    (void)mallctl("epoch", &epoch, &length, &epoch, length);
    const auto figure = [](const char* name) {
        std::size_t value = 0, size = sizeof value;
        (void)mallctl(name, &value, &size, nullptr, 0);
        return value / 1024;
    };
    return {figure("stats.allocated"), figure("stats.metadata"), figure("stats.resident")};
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

    // The nonce of the challenge that a GET of `uri` without credentials is answered with.
    std::optional<std::string> challenge(const std::string& uri) {
        send("GET " + uri + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const std::string refusal = reply();
        std::smatch match;
        if (!std::regex_search(refusal, match, std::regex("nonce=\"([^\"]+)\""))) return std::nullopt;
        return match[1].str();
    }

    // A GET answered 401, then its answer; true when the answer is served.
    bool logIn(const Velmar::Http::DigestCredential& pair, const std::string& cnonce) {
        const auto nonce = challenge("/small.txt");
        if (!nonce) return false;
        send("GET /small.txt HTTP/1.1\r\nHost: x\r\nAuthorization: " +
             authorization(pair, *nonce, "/small.txt", "00000001", cnonce) + "\r\n\r\n");
        return reply().rfind("HTTP/1.1 200", 0) == 0;
    }

private:
    asio::ssl::stream<asio::ip::tcp::socket> stream_;
    std::string in_;
};

struct Setup {
    std::filesystem::path dir;
    std::unique_ptr<BenchEngine> engine;
    std::unique_ptr<BenchShare> share;
    Velmar::Http::HttpsSettings settings;
    std::shared_ptr<Velmar::Http::Server> server;

    ~Setup() {
        if (server) server->Stop();
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }

    // With `large`, the share also holds a 1 GiB file.
    bool start(bool large = false) {
        namespace fs = std::filesystem;
        char dir_template[] = "/tmp/velmar-https-bench-XXXXXX";
        if (mkdtemp(dir_template) == nullptr) return false;
        dir = dir_template;
        const auto root = dir / "share";
        fs::create_directories(root);
        // The console user reads the files; nginx's workers run as that user too.
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        std::ofstream(root / "small.txt") << std::string(128, 'x');
        std::ofstream(root / "1k.bin") << std::string(1024, 'k');
        if (large) {
            std::string block(1 << 20, '\0');
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
            std::ofstream out(root / "1g.bin", std::ios::binary);
            for (int i = 0; i < 1024; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        if (!run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-days",
                  "1", "-subj", "/CN=velmar-bench", "-keyout", (dir / "key.pem").string(), "-out",
                  (dir / "cert.pem").string(), "-passout", "pass:Qm7bT2xw"}))
            return false;
        std::ofstream(dir / "device.pem") << readFile(dir / "cert.pem") << readFile(dir / "key.pem");

        engine = std::make_unique<BenchEngine>(root);
        share = std::make_unique<BenchShare>(root);
        settings.listen_v4 = asio::ip::make_address("127.0.0.1");
        settings.listen_v6 = asio::ip::make_address("::1");
        server = Velmar::Http::Server::create(
            *engine, settings, Velmar::Http::BodyStoreSettings{1 << 20, dir / "bodies"},
            [this](Velmar::Http::ConnectionContext context, Velmar::Http::ConnBase::TlsStream stream) {
                return std::make_shared<Velmar::Http::Connection>(std::move(context), std::move(stream), *share);
            });
        Velmar::Http::IPv4PeerTable table;
        table[{127, 0, 0, 1}].push_back({{127, 0, 0, 1}, 0});
        server->ReplaceIPv4PeerTable(std::move(table));
        server->Start(dir / "device.pem");
        return server->state() == Velmar::Http::Server::State::listening;
    }

    std::string url(const std::string& file = "small.txt") const {
        return "https://127.0.0.1:" + std::to_string(server->boundPort()) + "/" + file;
    }
};

// The nonce of a challenge the server sends over TLS to a client of its own; nothing when none came.
std::optional<std::string> challengeNonce(const Setup& setup, const std::string& file) {
    try {
        asio::io_context io;
        asio::ssl::context tls(asio::ssl::context::tls_client);
        return Client(io, tls, setup.server->boundPort()).challenge("/" + file);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "no challenge: %s\n", e.what());
        return std::nullopt;
    }
}

// wrk has no MD5 and does not tell its Lua script which connection a request goes on, so the
// answers are computed here and each wrk thread hands out its own, one per request while it owes
// them. Each thread acts as one client on several connections: it answers a real challenge of its
// own and counts its requests with that nonce. A connection checks the first answer it is sent
// through the full Digest path (nonce known, count not seen before and not too far below the
// highest, response right) and none after it, as for any peer. Threads sharing a nonce would
// break the count window: a connection whose handshake came late sends a count far above the
// other thread's. Nothing when a challenge did not come.
//
// A thread owes an answer to each of its connections at the start, and one more for the request
// wrk builds on the first thread before the run to check the script. A connection that finishes its
// handshake after the thread's answers went to the others is refused once, as a client without
// credentials is; the thread then owes one more round, and the next request of that connection is
// among it, since every other connection sends at most one in between. With one connection per
// thread there is nothing to be late behind, and the response hook would make wrk keep every
// body, a whole 1 GiB one too.
std::optional<std::filesystem::path> writeAnswerScript(const Setup& setup, int connections,
                                                       const std::string& file = "small.txt") {
    const int per_thread = (connections + 1) / 2;
    const auto path = setup.dir / ("answers-" + file + ".lua");
    std::ofstream script(path);
    script << "local answers = {\n";
    for (int thread = 0; thread < 2; ++thread) {
        const auto nonce = challengeNonce(setup, file);
        if (!nonce) return std::nullopt;
        script << "{\n";
        // A round at the start, one after each refusal of each connection, and one to spare.
        for (int i = 1; i <= per_thread * (per_thread + 2); ++i) {
            char nc[9];
            std::snprintf(nc, sizeof nc, "%08x", i);
            script << "'" << authorization(setup.settings.server_mode_credential, *nonce, "/" + file, nc,
                                           "bench" + std::to_string(thread))
                   << "',\n";
        }
        script << "},\n";
    }
    script << "}\n"
              "local threads = 0\n"
              "function setup(thread) thread:set('id', threads + 1); threads = threads + 1 end\n"
              "local given = 0\n"
              "local owed = "
           << per_thread + 1
           << "\n"
              "local plain = nil\n"
              "function request()\n"
              "  if owed > 0 and answers[id][given + 1] then\n"
              "    owed = owed - 1\n"
              "    given = given + 1\n"
              "    return wrk.format(nil, nil, {Authorization = answers[id][given]})\n"
              "  end\n"
              "  plain = plain or wrk.format()\n"
              "  return plain\n"
              "end\n";
    if (per_thread > 1)
        script << "function response(status) if status == 401 then owed = " << per_thread << " end end\n";
    return path;
}

// wrk's rate for one run: answered requests per second and bytes per second.
struct Rate {
    double requests = 0;
    double bytes = 0;
    long refused = 0;  // requests answered 401, each a connection's first whose answer went elsewhere
};

double scaled(const std::string& number, const std::string& unit) {
    const double value = std::stod(number);
    if (unit == "KB") return value * 1024;
    if (unit == "MB") return value * 1024 * 1024;
    if (unit == "GB") return value * 1024 * 1024 * 1024;
    return value;
}

// Nothing when wrk saw a socket error or more refusals than it has connections: a connection
// refused twice, or one that was not answered 200 at all.
std::optional<Rate> wrkRate(const std::string& report, int connections) {
    std::smatch requests, refused, bytes;
    if (!std::regex_search(report, requests, std::regex("(\\d+) requests in ([0-9.]+)s")) ||
        !std::regex_search(report, bytes, std::regex("Transfer/sec:\\s+([0-9.]+)([KMG]?B)")) ||
        report.find("Socket errors") != std::string::npos)
        return std::nullopt;
    const long count = std::stol(requests[1]);
    const long not_served = std::regex_search(report, refused, std::regex("Non-2xx or 3xx responses: (\\d+)"))
                                ? std::stol(refused[1])
                                : 0;
    if (not_served > connections) return std::nullopt;
    return Rate{static_cast<double>(count - not_served) / std::stod(requests[2]), scaled(bytes[1], bytes[2]),
                not_served};
}

int load(const std::string& seconds, const std::string& connections) {
    Setup setup;
    if (!setup.start()) return 1;
    const auto script = writeAnswerScript(setup, std::stoi(connections));
    if (!script) return 1;
    std::string report;
    if (!run({"wrk", "-t2", "-c" + connections, "-d" + seconds + "s", "--latency", "-s", script->string(), setup.url()},
             &report))
        return 1;
    std::fputs(report.c_str(), stdout);
    const auto rate = wrkRate(report, std::stoi(connections));
    if (!rate) {
        std::puts("FAILED: some requests failed");
        return 1;
    }
    std::printf("all requests answered 200 but %ld challenged first ones of late connections\n", rate->refused);
    return 0;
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


// A port nothing listens on now.
std::uint16_t freePort() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

double loadAverage() {
    double one = 0;
    std::ifstream("/proc/loadavg") >> one;
    return one;
}

// nginx on its own port and folder, serving the same share with the same certificate.
class Nginx {
public:
    Nginx(const Setup& setup, int workers) : dir_(setup.dir / ("nginx" + std::to_string(workers))), port_(freePort()) {
        std::filesystem::create_directories(dir_ / "temp");
        std::ofstream(setup.dir / "pass") << setup.settings.key_pass_phrase << "\n";
        std::ofstream(dir_ / "nginx.conf")
            << "worker_processes " << workers << ";\n"
            << "pid " << (dir_ / "nginx.pid").string() << ";\n"
            << "error_log " << (dir_ / "error.log").string() << ";\n"
            << "user nobody nogroup;\n"
            << "events { worker_connections 4096; }\n"
            << "http {\n  access_log off;\n  default_type application/octet-stream;\n"
            << "  keepalive_requests 100000000;\n"
            << "  client_body_temp_path " << (dir_ / "temp").string() << ";\n"
            << "  proxy_temp_path " << (dir_ / "temp").string() << ";\n"
            << "  fastcgi_temp_path " << (dir_ / "temp").string() << ";\n"
            << "  uwsgi_temp_path " << (dir_ / "temp").string() << ";\n"
            << "  scgi_temp_path " << (dir_ / "temp").string() << ";\n"
            << "  server {\n    listen 127.0.0.1:" << port_ << " ssl;\n"
            << "    ssl_protocols TLSv1.3;\n"
            << "    ssl_certificate " << (setup.dir / "cert.pem").string() << ";\n"
            << "    ssl_certificate_key " << (setup.dir / "key.pem").string() << ";\n"
            << "    ssl_password_file " << (setup.dir / "pass").string() << ";\n"
            << "    root " << (setup.dir / "share").string() << ";\n  }\n}\n";
        started_ = run({"nginx", "-p", dir_.string(), "-c", (dir_ / "nginx.conf").string()});
    }
    // The signal returns before nginx has gone; its master removes the pid file last, and the
    // share's folder is removed after this.
    ~Nginx() {
        if (!started_) return;
        run({"nginx", "-p", dir_.string(), "-c", (dir_ / "nginx.conf").string(), "-s", "stop"});
        for (int i = 0; i < 100 && std::filesystem::exists(dir_ / "nginx.pid"); ++i) std::this_thread::sleep_for(50ms);
    }
    bool started() const { return started_; }
    std::string url(const std::string& file) const { return "https://127.0.0.1:" + std::to_string(port_) + "/" + file; }
    // The CPU time nginx's master and workers have used so far, in seconds.
    double cpuSeconds() const {
        long master = 0;
        std::ifstream(dir_ / "nginx.pid") >> master;
        double ticks = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // After the command's closing parenthesis: state, parent, ... utime is the 14th field, stime the 15th.
            std::istringstream fields(line.substr(line.rfind(')') + 2));
            std::string state;
            long parent = 0;
            fields >> state >> parent;
            std::string skipped;
            for (int i = 0; i < 9; ++i) fields >> skipped;
            double user = 0, system = 0;
            fields >> user >> system;
            const long pid = std::atol(entry.path().filename().c_str());
            if (pid == master || parent == master) ticks += user + system;
        }
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

private:
    std::filesystem::path dir_;
    std::uint16_t port_;
    bool started_ = false;
};

std::optional<Rate> runWrk(const std::vector<std::string>& args, int connections) {
    std::string report;
    if (!run(args, &report)) return std::nullopt;
    auto rate = wrkRate(report, connections);
    if (!rate) std::fprintf(stderr, "wrk saw errors:\n%s", report.c_str());
    return rate;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// This process's CPU time (both io threads and the rest; wrk runs as a child and is not counted).
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int compare(int rounds, const std::string& seconds, const std::string& connections,
            const std::string& large_connections) {
    Setup setup;
    if (!setup.start(true)) return 1;
    Nginx nginx2(setup, 2);
    Nginx nginx4(setup, 4);
    if (!nginx2.started() || !nginx4.started()) return 1;
    const std::string duration = "-d" + seconds + "s";
    const int connection_count = std::stoi(connections);
    const int large_count = std::stoi(large_connections);
    struct Series {
        const char* name;
        std::vector<double> small, large, small_per_cpu;
    };
    Series ours{"velmar (2 io threads)", {}, {}, {}}, n2{"nginx, 2 workers", {}, {}, {}}, n4{"nginx, 4 workers", {}, {}, {}};
    for (int round = 1; round <= rounds; ++round) {
        // Written before the server's CPU time is taken: the answers are computed in this process.
        const auto script = writeAnswerScript(setup, connection_count, "1k.bin");
        const auto large_script = writeAnswerScript(setup, large_count, "1g.bin");
        if (!script || !large_script) return 1;
        // nginx gets the same scripts and ignores the Authorization headers: both servers read the
        // same requests, and wrk spends the same on making them.
        const auto small_run = [&](const std::string& url) {
            return runWrk({"wrk", "-t2", "-c" + connections, duration, "-s", script->string(), url}, connection_count);
        };
        const auto large_run = [&](const std::string& url) {
            return runWrk({"wrk", large_count > 1 ? "-t2" : "-t1", "-c" + large_connections, duration, "--timeout", "60s",
                           "-s", large_script->string(), url},
                          large_count);
        };
        const double cpu_before = cpuSeconds();
        const auto small = small_run(setup.url("1k.bin"));
        const double cpu = cpuSeconds() - cpu_before;
        const double nginx_cpu_before = nginx2.cpuSeconds();
        const auto small2 = small_run(nginx2.url("1k.bin"));
        const double nginx_cpu = nginx2.cpuSeconds() - nginx_cpu_before;
        const auto small4 = small_run(nginx4.url("1k.bin"));
        const auto large = large_run(setup.url("1g.bin"));
        const auto large2 = large_run(nginx2.url("1g.bin"));
        const auto large4 = large_run(nginx4.url("1g.bin"));
        if (!small || !small2 || !small4 || !large || !large2 || !large4) return 1;
        ours.small.push_back(small->requests);
        ours.small_per_cpu.push_back(small->requests * std::stod(seconds) / cpu);
        n2.small.push_back(small2->requests);
        n2.small_per_cpu.push_back(small2->requests * std::stod(seconds) / nginx_cpu);
        n4.small.push_back(small4->requests);
        ours.large.push_back(large->bytes);
        n2.large.push_back(large2->bytes);
        n4.large.push_back(large4->bytes);
        std::printf("round %d (load %.2f): 1 KiB req/s velmar %.0f (%.0f per CPU-second, %ld challenged), nginx-2 %.0f,"
                    " nginx-4 %.0f; 1 GiB MiB/s velmar %.0f, nginx-2 %.0f, nginx-4 %.0f\n",
                    round, loadAverage(), small->requests, ours.small_per_cpu.back(), small->refused, small2->requests,
                    small4->requests, large->bytes / 1048576, large2->bytes / 1048576, large4->bytes / 1048576);
        std::fflush(stdout);
    }
    std::printf("medians over %d rounds of %s s (load %.2f):\n", rounds, seconds.c_str(), loadAverage());
    for (const Series* series : {&ours, &n2, &n4})
        std::printf("  %-24s 1 KiB %9.0f req/s   1 GiB %7.0f MiB/s\n", series->name, median(series->small),
                    median(series->large) / 1048576);
    std::printf("  1 KiB per CPU-second of the server: velmar %.0f req, nginx-2 %.0f req, ratio %.2f\n",
                median(ours.small_per_cpu), median(n2.small_per_cpu), median(ours.small_per_cpu) / median(n2.small_per_cpu));
    std::printf("ratio to nginx-2: 1 KiB %.2f, 1 GiB %.2f; to nginx-4: 1 KiB %.2f, 1 GiB %.2f\n",
                median(ours.small) / median(n2.small), median(ours.large) / median(n2.large),
                median(ours.small) / median(n4.small), median(ours.large) / median(n4.large));
    return 0;
}

// The server runs in a child process, so its resident memory is the server's alone.
int many(int count) {
    // The client ends of every connection live in this process.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    int to_parent[2], to_child[2];
    if (pipe(to_parent) != 0 || pipe(to_child) != 0) return 1;
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        close(to_parent[0]);
        close(to_child[1]);
        // A forked child starts without the allocator's background thread (jemalloc(3),
        // "background_thread"); the server program has it from its start.
        bool enable = true;
        (void)mallctl("background_thread", nullptr, nullptr, &enable, sizeof enable);
        Setup setup;
        const std::uint16_t port = setup.start() ? setup.server->boundPort() : 0;
        if (write(to_parent[1], &port, sizeof port) != sizeof port) _exit(1);
        // Each byte asks for the heap's figures.
        char asked;
        while (read(to_child[0], &asked, 1) > 0) {
            const HeapFigures heap = heapFigures();
            if (write(to_parent[1], &heap, sizeof heap) != sizeof heap) _exit(1);
        }
        return 0;
    }
    close(to_parent[1]);
    close(to_child[0]);
    std::uint16_t port = 0;
    if (read(to_parent[0], &port, sizeof port) != sizeof port || port == 0) return 1;
    const Velmar::Http::HttpsSettings settings;
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    const auto settle = [] { std::this_thread::sleep_for(1s); };
    const auto heap = [&] {
        HeapFigures figures;
        if (write(to_child[1], "h", 1) != 1 || read(to_parent[0], &figures, sizeof figures) != sizeof figures)
            std::fprintf(stderr, "no heap figures from the server\n");
        return figures;
    };
    const auto describe = [&](const char* when) {
        const HeapFigures figures = heap();
        std::printf("  %s: resident %zu KiB, anonymous %zu KiB, heap in use %zu KiB, its books %zu KiB, both resident "
                    "%zu KiB\n",
                    when, residentKib(child), anonymousKib(child), figures.in_use_kib, figures.metadata_kib,
                    figures.resident_kib);
    };
    settle();
    const std::size_t at_start = residentKib(child);
    describe("at start");
    int errors = 0;
    // Round 0 warms the server up with a few connections: the TLS library's code and tables that a
    // handshake needs are then resident, and the start after it is what the burst is held to. A
    // second burst shows whether what the first left behind is reused or lost.
    constexpr int kWarmUp = 64;
    std::size_t warm = 0;
    for (int round = 0; round <= 2; ++round) {
        const int connections = round == 0 ? kWarmUp : count;
        std::size_t with_them = 0;
        {
            std::vector<std::unique_ptr<Client>> clients;
            for (int i = 0; i < connections; ++i) {
                try {
                    clients.push_back(std::make_unique<Client>(io, tls, port));
                    if (!clients.back()->logIn(settings.server_mode_credential,
                                               "m" + std::to_string(round) + "-" + std::to_string(i)))
                        ++errors;
                } catch (const std::exception&) {
                    ++errors;
                }
            }
            // All of them open at once, each served again on its kept-alive connection.
            for (auto& client : clients) client->send("GET /1k.bin HTTP/1.1\r\nHost: x\r\n\r\n");
            for (auto& client : clients) {
                try {
                    if (client->reply().rfind("HTTP/1.1 200", 0) != 0) ++errors;
                } catch (const std::exception&) {
                    ++errors;
                }
            }
            settle();
            with_them = residentKib(child);
        }
        // The server hands the freed memory back a second after the last connection went, and on a
        // loaded machine giving back some 90 MB takes a second or two more.
        std::this_thread::sleep_for(5s);
        const std::size_t after = residentKib(child);
        const auto percent = [after](std::size_t base) {
            return 100.0 * (static_cast<double>(after) - static_cast<double>(base)) / static_cast<double>(base);
        };
        if (round == 0) {
            warm = after;
            std::printf("warm-up, %d connections (load %.2f): %d errors; the server's resident memory at start %zu KiB, "
                        "after they closed %zu KiB (%+.1f %%)\n",
                        connections, loadAverage(), errors, at_start, warm, percent(at_start));
        } else {
            std::printf("round %d, %d kept-alive logged-in connections at once (load %.2f): %d errors so far; the "
                        "server's resident memory with them open %zu KiB, after they closed %zu KiB (%+.1f %% of the "
                        "start, %+.1f %% of the warm start)\n",
                        round, connections, loadAverage(), errors, with_them, after, percent(at_start), percent(warm));
        }
        describe("after they closed");
        std::fflush(stdout);
    }
    close(to_child[1]);
    int status = 0;
    waitpid(child, &status, 0);
    return errors == 0 ? 0 : 1;
}

// The connections the serve mode's scripts are written for.
constexpr int kServedConnections = 64;

std::size_t peakResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtoul(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

int listing(int files, int listings, const std::string& where) {
    Setup setup;
    if (!setup.start()) return 1;
    setup.share->work_on_io_thread = where == "io";
    const auto big = setup.dir / "big";
    std::filesystem::create_directories(big);
    // The console user lists it.
    std::filesystem::permissions(big, std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                          std::filesystem::perms::others_exec);
    for (int i = 0; i < files; ++i) std::ofstream(big / ("file-" + std::to_string(i) + ".txt")) << i;
    if (!setup.share->share(big)) return 1;
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    // Enough connections that every io thread carries some.
    std::vector<std::unique_ptr<Client>> readers;
    for (int i = 0; i < 8; ++i) {
        readers.push_back(std::make_unique<Client>(io, tls, setup.server->boundPort()));
        if (!readers.back()->logIn(setup.settings.server_mode_credential, "r" + std::to_string(i))) return 1;
    }
    const auto& pair = setup.settings.server_mode_credential;
    const std::string url = "https://127.0.0.1:" + std::to_string(setup.server->boundPort()) + "/root/C" + big.string() + "/";
    std::atomic<int> running{listings};
    std::vector<std::string> outcomes(static_cast<std::size_t>(listings));
    std::vector<std::thread> listers;
    for (int i = 0; i < listings; ++i)
        listers.emplace_back([&, i] {
            std::string output;
            run({"curl", "-sk", "--max-time", "300", "--digest", "-u", pair.user + ":" + pair.password, "-X",
                 "PROPFIND", "-H", "Depth: 1", "-o", "/dev/null", "-w", "%{http_code} %{time_total}s", url},
                &output);
            outcomes[static_cast<std::size_t>(i)] = output;
            --running;
        });
    std::vector<double> waits;
    int closed = 0;  // readers the server closed on, after the time-outs of waiting requests
    while (running > 0 && !readers.empty()) {
        for (auto reader = readers.begin(); reader != readers.end();) {
            const auto start = Clock::now();
            try {
                (*reader)->send("GET /small.txt HTTP/1.1\r\nHost: x\r\n\r\n");
                if ((*reader)->reply().rfind("HTTP/1.1 200", 0) != 0) return 1;
            } catch (const std::exception&) {
                ++closed;
                reader = readers.erase(reader);
                continue;
            }
            waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            ++reader;
        }
    }
    for (auto& lister : listers) lister.join();
    if (waits.empty()) waits.push_back(0);
    std::sort(waits.begin(), waits.end());
    std::printf("%d listings of %d files, work on the %s; listings: ", listings, files,
                where == "io" ? "io threads" : "file workers");
    for (const auto& outcome : outcomes) std::printf("%s  ", outcome.c_str());
    std::printf("\nGETs on 8 other connections meanwhile: %zu, median %.1f ms, 99th %.1f ms, longest %.1f ms "
                "(connections closed by the server: %d); peak resident %zu KiB; load %.1f\n",
                waits.size(), median(waits), waits[waits.size() * 99 / 100], waits.back(), closed, peakResidentKib(),
                loadAverage());
    return 0;
}

int serve(int seconds) {
    Setup setup;
    if (!setup.start(true)) return 1;
    const auto small = writeAnswerScript(setup, kServedConnections, "1k.bin");
    const auto large = writeAnswerScript(setup, 1, "1g.bin");
    if (!small || !large) return 1;
    std::printf("pid %d serving %s and %s\nwrk -t2 -c%d -s %s for the first, wrk -t1 -c1 -s %s for the second\n",
                getpid(), setup.url("1k.bin").c_str(), setup.url("1g.bin").c_str(), kServedConnections,
                small->c_str(), large->c_str());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "load";
    const auto arg = [&](int i, const char* fallback) { return std::string(argc > i ? argv[i] : fallback); };
    if (mode == "load") return load(arg(2, "5"), arg(3, "16"));
    if (mode == "flood") return flood(arg(2, "30"), arg(3, "64"));
    if (mode == "heads") return heads(std::stoi(arg(2, "300")));
    if (mode == "compare") return compare(std::stoi(arg(2, "3")), arg(3, "5"), arg(4, "64"), arg(5, "2"));
    if (mode == "many") return many(std::stoi(arg(2, "1000")));
    if (mode == "serve") return serve(std::stoi(arg(2, "60")));
    if (mode == "listing") return listing(std::stoi(arg(2, "50000")), std::stoi(arg(3, "20")), arg(4, "workers"));
    std::fprintf(stderr, "usage: https_server_bench load|flood|heads|compare|many|serve|listing [...]\n");
    return 2;
}
