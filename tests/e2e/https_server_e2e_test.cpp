// The HTTPS server with its static-file connection kind, driven by the real openssl, curl and
// Python clients over loopback.
#include "platform/process.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <regex>

namespace {

using namespace std::chrono_literals;

constexpr char kUser[] = "PeerLinkUserBravo22x";
constexpr char kPassword[] = "Hb5*kR8vNq2mXz7*tW4cYp9LdF";
constexpr char kDeviceName[] = "velmar0a1b2c3d4e5f0a";

platform::ProcessOutcome run(std::vector<std::string> args, std::optional<std::string> input = std::string()) {
    platform::ProcessOptions options;
    options.timeout = 20s;
    options.input = std::move(input);
    auto outcome = platform::runProcess(args, options);
    EXPECT_TRUE(outcome) << args[0] << ": " << outcome.error().message();
    if (!outcome) return {};
    EXPECT_FALSE(outcome->timed_out) << args[0];
    return *outcome;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// A device certificate with its key encrypted under the shipped pass phrase, as one PEM file.
std::filesystem::path makeDeviceCertificate(const std::filesystem::path& dir) {
    run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-days", "30",
         "-subj", std::string("/CN=") + kDeviceName, "-keyout", (dir / "key.pem").string(), "-out",
         (dir / "cert.pem").string(), "-passout", "pass:Qm7bT2xw"});
    const auto pem = dir / "device.pem";
    std::ofstream(pem) << readFile(dir / "cert.pem") << readFile(dir / "key.pem");
    return pem;
}

class HttpsServerE2E : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(share());
        std::ofstream(share() / "t.txt") << "0123456789";
        std::string big;
        for (int i = 0; i < 20000; ++i) big += static_cast<char>('a' + i % 26);
        std::ofstream(share() / "big.txt") << big;
        cert_ = makeDeviceCertificate(temp_.path());
    }

    std::filesystem::path share() const { return temp_.path() / "share"; }

    void startServer(std::vector<std::string> extra = {}) {
        const auto port_file = temp_.path() / "port";
        std::vector<std::string> args{"--root", share().string(), "--cert", cert_.string(), "--port-file",
                                      port_file.string(), "--admit-v4", "127.0.0.1", "--admit-v6", "::1"};
        args.insert(args.end(), extra.begin(), extra.end());
        server_ = std::make_unique<tests::ChildProcess>(tests::builtProgram("velmar-https-test-server"), args,
                                                        std::vector<std::string>{}, temp_.path() / "server.log");
        ASSERT_TRUE(tests::eventually([&] { return std::filesystem::exists(port_file); }))
            << readFile(temp_.path() / "server.log");
        port_ = std::stoi(readFile(port_file));
    }

    std::string url(const std::string& path, bool v6 = false) const {
        return std::string("https://") + (v6 ? "[::1]" : "127.0.0.1") + ":" + std::to_string(port_) + path;
    }

    // curl with Digest credentials; the head goes to stdout with the body after it.
    platform::ProcessOutcome curl(std::vector<std::string> args, const std::string& password = kPassword) {
        std::vector<std::string> command{"curl", "-sS", "-k", "--max-time", "15", "--digest", "-u",
                                         std::string(kUser) + ":" + password, "-D", "-"};
        command.insert(command.end(), args.begin(), args.end());
        return run(command);
    }

    platform::ProcessOutcome python(const std::string& script, std::vector<std::string> args = {}) {
        std::vector<std::string> command{"python3", "-c", script, std::to_string(port_)};
        command.insert(command.end(), args.begin(), args.end());
        return run(command);
    }

    // Python's urllib with its Digest handler holding this side's pair: `script` opens URLs below
    // `base` with `opener`.
    platform::ProcessOutcome pythonDigest(const std::string& script) {
        return python(R"(
import ssl, sys, urllib.request
base = "https://127.0.0.1:%s" % sys.argv[1]
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
passwords = urllib.request.HTTPPasswordMgrWithDefaultRealm()
passwords.add_password(None, base, sys.argv[2], sys.argv[3])
opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=context),
                                     urllib.request.HTTPDigestAuthHandler(passwords))
)" + script,
                      {kUser, kPassword});
    }

    tests::TempDir temp_;
    std::filesystem::path cert_;
    std::unique_ptr<tests::ChildProcess> server_;
    int port_ = 0;
};

TEST_F(HttpsServerE2E, OpenSslSeesTheDeviceCertificateOnBothFamilies) {
    startServer();
    for (const char* host : {"127.0.0.1", "[::1]"}) {
        SCOPED_TRACE(host);
        const auto outcome = run({"openssl", "s_client", "-connect", std::string(host) + ":" + std::to_string(port_)});
        EXPECT_NE(outcome.output.find(std::string("CN = ") + kDeviceName), std::string::npos) << outcome.output;
        EXPECT_NE(outcome.output.find("TLSv1."), std::string::npos);
    }
}

TEST_F(HttpsServerE2E, ProtocolsBelowTls12AreRefused) {
    startServer();
    const auto outcome = run({"openssl", "s_client", "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0", "-connect",
                              "127.0.0.1:" + std::to_string(port_)});
    if (outcome.errors.find("no protocols available") != std::string::npos)
        GTEST_SKIP() << "this openssl cannot offer TLS 1.1";
    EXPECT_NE(outcome.errors.find("alert protocol version"), std::string::npos) << outcome.errors;
    EXPECT_EQ(outcome.output.find(kDeviceName), std::string::npos);
}

// The same loopback peer is listed under 127.0.0.1 only; from 127.0.0.2 it is an unknown peer.
TEST_F(HttpsServerE2E, UnlistedPeerIsClosedBeforeAnyTls) {
    startServer();
    const auto outcome = python(R"(
import socket, sys
port = int(sys.argv[1])
for source in ("127.0.0.2", "127.0.0.1"):
    s = socket.socket()
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    s.settimeout(1.0)
    try:
        data = s.recv(100)
        print(source, "closed" if data == b"" else "bytes")
    except socket.timeout:
        print(source, "open")
    except ConnectionResetError:
        print(source, "closed")
    s.close()
)");
    EXPECT_EQ(outcome.output, "127.0.0.2 closed\n127.0.0.1 open\n") << outcome.errors;

    const auto refused = run({"curl", "-sk", "--max-time", "10", "--interface", "127.0.0.2", url("/t.txt")});
    EXPECT_NE(refused.exit_code, 0);
}

TEST_F(HttpsServerE2E, DigestRangeAnswers206AfterOneChallenge) {
    startServer();
    const auto outcome = curl({"-r", "2-4", url("/t.txt")});
    EXPECT_EQ(count(outcome.output, "HTTP/1.1 401 Unauthorized\r\n"), 1) << outcome.output;
    EXPECT_NE(outcome.output.find("WWW-Authenticate: Digest realm=\"defaultRealm@velmar\", qop=\"auth\", nonce=\""),
              std::string::npos);
    EXPECT_NE(outcome.output.find("HTTP/1.1 206 Partial Content\r\n"), std::string::npos);
    EXPECT_NE(outcome.output.find("Content-Range: bytes 2-4/10\r\n"), std::string::npos);
    EXPECT_NE(outcome.output.find("Content-Length: 3\r\n"), std::string::npos);
    EXPECT_EQ(outcome.output.substr(outcome.output.size() - 3), "234");
}

TEST_F(HttpsServerE2E, WebDavKindServesTheHomeFolderAndKnowsItsMethods) {
    startServer({"--webdav"});
    const auto file = curl({url("/t.txt")});
    EXPECT_NE(file.output.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << file.output;
    EXPECT_EQ(file.output.substr(file.output.size() - 10), "0123456789");
    EXPECT_NE(curl({"-X", "PROPFIND", "-H", "Depth: 1", url("/")}).output.find("<D:href>/t.txt</D:href>"),
              std::string::npos);
    EXPECT_NE(curl({"-X", "POST", "-d", "x", url("/t.txt")}).output.find("HTTP/1.1 405 "), std::string::npos);
}

TEST_F(HttpsServerE2E, WrongCredentialsGet401) {
    startServer();
    EXPECT_EQ(run({"curl", "-sk", "--max-time", "15", "--digest", "-u", std::string(kUser) + ":wrong", "-o",
                   "/dev/null", "-w", "%{http_code}", url("/t.txt")})
                  .output,
              "401");
    // The pair a client-mode PC accepts is refused by a server-mode PC.
    EXPECT_EQ(run({"curl", "-sk", "--max-time", "15", "--digest", "-u",
                   "PeerLinkUserAlpha1:Wq7#pZr2mV9xcB4nL6sJ3y", "-o", "/dev/null", "-w", "%{http_code}", url("/t.txt")})
                  .output,
              "401");
}

TEST_F(HttpsServerE2E, PythonDigestHandlerIsServed) {
    startServer();
    const auto outcome = pythonDigest(R"(
reply = opener.open(base + "/t.txt", timeout=10)
print(reply.status, reply.read().decode())
)");
    EXPECT_EQ(outcome.output, "200 0123456789\n") << outcome.errors;
}

TEST_F(HttpsServerE2E, KeptAliveConnectionIsAuthenticatedOnce) {
    startServer();
    const auto outcome = run({"curl", "-sk", "-v", "--max-time", "15", "--digest", "-u",
                              std::string(kUser) + ":" + kPassword, url("/t.txt"), url("/t.txt", false),
                              url("/big.txt")});
    EXPECT_EQ(count(outcome.errors, "< HTTP/1.1 401"), 1) << outcome.errors;
    EXPECT_EQ(count(outcome.errors, "< HTTP/1.1 200"), 3);
    EXPECT_EQ(count(outcome.errors, "Re-using existing connection"), 3);
    EXPECT_EQ(outcome.output, "01234567890123456789" + readFile(share() / "big.txt"));
}

// A body waits for credentials. curl, which waits for 100 Continue before a long body, gets the
// 401 instead and never sends it; Python's handler, which sends a body whole before it reads,
// still reads its 401 and answers it.
TEST_F(HttpsServerE2E, BodyIsReadOnlyOnceCredentialsPassed) {
    startServer();
    std::string body;
    for (int i = 0; i < 2000000; ++i) body += static_cast<char>('a' + i % 23);
    const auto file = temp_.path() / "body.txt";
    std::ofstream(file) << body;

    const auto refused = run({"curl", "-sk", "-v", "--max-time", "15", "--digest", "-u", std::string(kUser) + ":wrong",
                              "--data-binary", "@" + file.string(), "-o", "/dev/null", url("/e")});
    EXPECT_EQ(count(refused.errors, "< HTTP/1.1 401"), 2) << refused.errors;
    EXPECT_EQ(count(refused.errors, "100 Continue"), 0);
    EXPECT_EQ(count(refused.errors, "< Connection: close"), 1);

    const auto echoed = temp_.path() / "echoed.txt";
    const auto served = curl({"--data-binary", "@" + file.string(), "-o", echoed.string(), url("/e")});
    EXPECT_NE(served.output.find("HTTP/1.1 200 OK"), std::string::npos) << served.output;
    EXPECT_EQ(readFile(echoed), body);

    const auto python_post = pythonDigest(R"(
for size in (1000, 300000):
    body = bytes(i % 251 for i in range(size))
    reply = opener.open(urllib.request.Request(base + "/e", data=body), timeout=10)
    print(reply.status, reply.read() == body)
)");
    EXPECT_EQ(python_post.output, "200 True\n200 True\n") << python_post.errors;
}

// Requests that two readers could read two ways are refused: a NUL in the path (decoding stopped
// there and served another file) and two different lengths.
TEST_F(HttpsServerE2E, AmbiguousRequestsAreRefused) {
    startServer();
    const auto nul = curl({"--path-as-is", url("/t.txt%00.html")});
    EXPECT_EQ(nul.output.substr(0, 24), "HTTP/1.1 400 Bad Request") << nul.output;
    EXPECT_EQ(nul.output.find("0123456789"), std::string::npos);

    const auto lengths = python(R"(
import socket, ssl, sys
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
tls = context.wrap_socket(socket.create_connection(("127.0.0.1", int(sys.argv[1]))))
tls.sendall(b"POST /e HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!")
reply = b""
while b"\r\n\r\n" not in reply:
    reply += tls.recv(1000)
print(reply.split(b"\r\n")[0].decode())
)");
    EXPECT_EQ(lengths.output, "HTTP/1.1 400 Bad Request\n") << lengths.errors;
}

TEST_F(HttpsServerE2E, MultipartRangesCarryEveryPartInOrder) {
    startServer();
    const auto outcome = curl({"-r", "19990-19999,0-1", url("/big.txt", true)});
    const std::string& text = outcome.output;
    const auto head_end = text.rfind("\r\n\r\n--");
    ASSERT_NE(head_end, std::string::npos) << text;
    const std::string body = text.substr(head_end + 2);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, std::regex("boundary=([0-9a-f-]{36})\r\n"))) << text;
    const std::string boundary = match[1];
    ASSERT_TRUE(std::regex_search(text, match, std::regex("206 Partial Content[^]*Content-Length: (\\d+)\r\n")));
    EXPECT_EQ(std::stoul(match[1]), body.size());
    const std::string expected = "\r\n--" + boundary + "\r\nContent-Range: bytes 0-1/20000\r\n\r\nab" + "\r\n--" +
                                 boundary + "\r\nContent-Range: bytes 19990-19999/20000\r\n\r\n" +
                                 readFile(share() / "big.txt").substr(19990) + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(body, expected);
}

TEST_F(HttpsServerE2E, ChunkedReplyEndsWithTheLastChunk) {
    startServer();
    const auto raw = curl({"--raw", url("/big.txt?chunked")});
    EXPECT_NE(raw.output.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << raw.output;
    EXPECT_NE(raw.output.find("\r\n2000\r\n"), std::string::npos);  // a piece of 8192 bytes
    EXPECT_EQ(raw.output.substr(raw.output.size() - 7), "\r\n0\r\n\r\n");
    const auto decoded = run({"curl", "-sk", "--max-time", "15", "--digest", "-u", std::string(kUser) + ":" + kPassword,
                              url("/big.txt?chunked")});
    EXPECT_EQ(decoded.output, readFile(share() / "big.txt"));
}

TEST_F(HttpsServerE2E, ShortTimeOutsCloseSilentPeers) {
    startServer({"--timeout-ms", "300"});
    // A peer that never starts TLS, one that sends no head after it, and one idle after a reply.
    const auto outcome = python(R"(
import socket, ssl, sys
port = int(sys.argv[1])
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE

def closed(sock):
    sock.settimeout(15)
    try:
        return sock.recv(100) == b""
    except (ConnectionResetError, ssl.SSLError):
        return True

raw = socket.create_connection(("127.0.0.1", port))
print("no handshake", closed(raw))
tls = context.wrap_socket(socket.create_connection(("127.0.0.1", port)))
print("no head", closed(tls))
tls = context.wrap_socket(socket.create_connection(("127.0.0.1", port)))
tls.sendall(b"GET /t.txt HTTP/1.1\r\nHost: x\r\n\r\n")
reply = b""
while b"\r\n\r\n" not in reply:
    reply += tls.recv(1000)
print(reply.split(b"\r\n")[0].decode())
print("idle", closed(tls))
)");
    EXPECT_EQ(outcome.output, "no handshake True\nno head True\nHTTP/1.1 401 Unauthorized\nidle True\n")
        << outcome.errors;
}

TEST_F(HttpsServerE2E, StopWaitsForOpenConnectionsAndEnds) {
    startServer();
    const auto script = temp_.path() / "hold.py";
    std::ofstream(script) << R"(
import socket, ssl, sys, time
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
tls = context.wrap_socket(socket.create_connection(("127.0.0.1", int(sys.argv[1]))))
open(sys.argv[2], "w").write("connected")
tls.settimeout(15)
try:
    print("closed" if tls.recv(100) == b"" else "bytes")
except (ConnectionResetError, ssl.SSLError):
    print("closed")
)";
    const auto marker = temp_.path() / "connected";
    tests::ChildProcess holder("/usr/bin/env", {"python3", script.string(), std::to_string(port_), marker.string()}, {},
                               temp_.path() / "holder.log");
    ASSERT_TRUE(tests::eventually([&] { return std::filesystem::exists(marker); }))
        << "client: " << readFile(temp_.path() / "holder.log") << "server: " << readFile(temp_.path() / "server.log");
    server_->signal(SIGTERM);
    EXPECT_EQ(server_->waitFor(15s), 0);
    EXPECT_EQ(holder.waitFor(15s), 0);
    EXPECT_EQ(readFile(temp_.path() / "holder.log"), "closed\n");
}

}  // namespace
