#include "universe/share/webdav/connection.hpp"

#include "core/utf16.hpp"
#include "platform/process.hpp"
#include "tests/support/openssl.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/universe/share/webdav/fake_share_engine.hpp"
#include "tests/universe/transport/http/fake_https_engine.hpp"
#include "universe/share/webdav/shared_folders.hpp"
#include "universe/transport/http/server.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

namespace {

using namespace std::chrono_literals;
using tests::FakeShareEngine;

constexpr platform::sessions::Token kNobody{65534, 65534};

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

constexpr char kPeerHost[] = "velmar0123456789ab01";

TEST(MapPeerDrivePath, NamesTheShareOfAMountedPeerThatSharesItsDrive) {
    FakeShareEngine share("/nowhere");
    share.mounts.write(3, {4431, 'Y', {}, 1, kPeerHost});
    share.mounts.write(4, {0, 0, {}, 2, "velmar0123456789ab02"});
    share.drive_sharing = {true, true, true, true, true, true};
    const struct {
        std::string path, mapped;
    } cases[] = {
        {"/velmar0123456789ab01/docs/a.txt", "\\\\velmar0123456789ab01@SSL@4431\\DavWWWRoot\\docs\\a.txt"},
        {"/velmar0123456789ab01/", "\\\\velmar0123456789ab01@SSL@4431\\DavWWWRoot\\"},
        {"/velmar0123456789ab01", ""},                // no second "/"
        {"/velmar0123456789ab02/docs/a.txt", ""},     // no port: not mounted
        {"/velmar0123456789ab03/docs/a.txt", ""},     // no record
        {"/VELMAR0123456789AB01/docs/a.txt", ""},     // host names compare exactly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Velmar::Http::MapPeerDrivePath(c.path, share), c.mapped);
    }
    share.drive_sharing[3] = false;
    EXPECT_EQ(Velmar::Http::MapPeerDrivePath("/velmar0123456789ab01/docs/a.txt", share), "");
}

struct Fetched {
    int status = 0;
    std::string body;
    std::string head;
};

// A server-mode engine's HTTPS server with the WebDAV connection kind over a Home folder, with
// Data shared read-only and `Data` holding files of every kind a peer may ask for.
class WebDavConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "reading as the console user needs root to change identity";
        namespace fs = std::filesystem;
        fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::create_directories(home_);
        fs::create_directories(data_ / "nodoc");
        fs::create_directories(dir_.path() / "Outside");
        for (int i = 0; i < 1000; ++i) thousand_ += static_cast<char>('a' + i * 7 % 26);
        std::ofstream(data_ / "k.txt") << thousand_;
        std::ofstream(data_ / "empty.txt");
        std::ofstream(data_ / ".hidden") << "h";
        std::ofstream(data_ / "private.txt") << "p";
        fs::permissions(data_ / "private.txt", fs::perms::owner_read | fs::perms::owner_write);
        std::ofstream(dir_.path() / "Outside" / "secret.txt") << "s";
        fs::create_directory_symlink(dir_.path() / "Outside", data_ / "escape");
        share("RO");
        share_engine_.user = kNobody;

        tests::openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-days", "30",
                        "-subj", "/CN=velmar-test", "-keyout", (dir_.path() / "key.pem").string(), "-out",
                        (dir_.path() / "cert.pem").string(), "-passout", "pass:Qm7bT2xw"});
        const auto pem = dir_.path() / "device.pem";
        std::ofstream(pem) << readFile(dir_.path() / "cert.pem") << readFile(dir_.path() / "key.pem");

        settings_.listen_v4 = asio::ip::make_address("127.0.0.1");
        settings_.listen_v6 = asio::ip::make_address("::1");
        server_ = listen(engine_, share_engine_, pem, 2);
    }
    void TearDown() override {
        if (server_) server_->Stop();
    }

    // A server with the WebDAV connection kind on loopback, admitting loopback as `slot`.
    std::shared_ptr<Velmar::Http::Server> listen(Velmar::Http::HttpsEngine& engine, const FakeShareEngine& share,
                                                 const std::filesystem::path& pem, std::uint8_t slot) {
        auto server = Velmar::Http::Server::create(
            engine, settings_, {1 << 20, pem.parent_path() / "bodies"},
            [&share](Velmar::Http::ConnectionContext context, Velmar::Http::ConnBase::TlsStream stream) {
                return std::make_shared<Velmar::Http::Connection>(std::move(context), std::move(stream), share);
            });
        Velmar::Http::IPv4PeerTable peers;
        peers[asio::ip::make_address_v4("127.0.0.1").to_bytes()].push_back(
            {asio::ip::make_address_v4("127.0.0.1").to_bytes(), slot});
        server->ReplaceIPv4PeerTable(std::move(peers));
        server->Start(pem);
        EXPECT_EQ(server->state(), Velmar::Http::Server::State::listening);
        return server;
    }

    void share(const std::string& access) {
        std::string text = "C:" + data_.string() + ";" + access + ";";
        std::replace(text.begin(), text.end(), '/', '\\');
        core::Bytes list = core::utf8ToUtf16Le(text);
        list.insert(list.end(), {0, 0});
        ASSERT_TRUE(share_engine_.folders.Rebuild(list));
    }

    // The request path of a file of Data, through its link.
    std::string inData(const std::string& name) const {
        return "/root/C" + data_.string() + (name.empty() ? "" : "/" + name);
    }

    // curl as a peer with the pair a server-mode engine accepts; `target` is sent as written.
    Fetched fetch(const std::string& target, std::vector<std::string> extra = {}) {
        const auto body = dir_.path() / "body";
        std::filesystem::remove(body);
        const auto& pair = settings_.server_mode_credential;
        std::vector<std::string> args{"curl", "-sk", "--max-time", "10", "--path-as-is", "--digest", "-u",
                                      pair.user + ":" + pair.password, "-o", body.string(), "-D", "-"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("https://127.0.0.1:" + std::to_string(server_->boundPort()) + target);
        platform::ProcessOptions options;
        options.timeout = 20s;
        const auto outcome = platform::runProcess(args, options);
        EXPECT_TRUE(outcome && !outcome->timed_out);
        if (!outcome) return {};
        Fetched fetched;
        // The head of the last reply: the 401 challenge comes first.
        const auto last = outcome->output.rfind("HTTP/1.1 ");
        if (last == std::string::npos) return fetched;
        fetched.head = outcome->output.substr(last);
        fetched.status = std::stoi(fetched.head.substr(9, 3));
        fetched.body = readFile(body);
        return fetched;
    }

    tests::TempDir dir_;
    std::filesystem::path home_ = dir_.path() / "Home";
    std::filesystem::path data_ = dir_.path() / "Data";
    std::string thousand_;
    tests::FakeHttpsEngine engine_{home_};
    FakeShareEngine share_engine_{home_};
    Velmar::Http::HttpsSettings settings_;
    std::shared_ptr<Velmar::Http::Server> server_;
};

TEST_F(WebDavConnectionTest, ServesFilesWholeAndInRanges) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string body;
    } cases[] = {
        {"whole", {}, 200, thousand_},
        {"second half", {"-r", "500-999"}, 206, thousand_.substr(500)},
        {"first byte", {"-r", "0-0"}, 206, thousand_.substr(0, 1)},
        {"past the end", {"-r", "1000-1100"}, 416, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fetched = fetch(inData("k.txt"), c.args);
        EXPECT_EQ(fetched.status, c.status);
        if (c.status != 416) EXPECT_EQ(fetched.body, c.body);
    }
}

TEST_F(WebDavConnectionTest, AnswersHeadAndEmptyFilesWithTheirLength) {
    const auto empty = fetch(inData("empty.txt"));
    EXPECT_EQ(empty.status, 200);
    EXPECT_NE(empty.head.find("Content-Length: 0\r\n"), std::string::npos) << empty.head;
    EXPECT_EQ(empty.body, "");

    const auto head = fetch(inData("k.txt"), {"-I"});
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(head.head.find("Content-Length: 1000\r\n"), std::string::npos) << head.head;
    // curl -I stores the heads where the body would go; the file's bytes are not among them.
    EXPECT_EQ(head.body.find(thousand_.substr(0, 40)), std::string::npos);
}

TEST_F(WebDavConnectionTest, RefusesWhatThePeerMayNotRead) {
    const struct {
        std::string name, target;
        int status;
    } cases[] = {
        {"a file the console user cannot read", inData("private.txt"), 404},
        {"a dot file", inData(".hidden"), 404},
        {"a link out of the shared folder", inData("escape/secret.txt"), 404},
        {"a missing file", inData("none.txt"), 404},
        {"climbing out of the Home folder", "/root/../../Outside/secret.txt", 400},
        {"climbing out, percent-encoded", "/root/%2e%2e%2f%2e%2e%2fOutside%2fsecret.txt", 400},
        {"a folder without default document", inData("nodoc"), 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fetched = fetch(c.target);
        EXPECT_EQ(fetched.status, c.status);
        EXPECT_EQ(fetched.body.find('s'), std::string::npos);
        EXPECT_EQ(fetched.body.find('p'), std::string::npos);
    }
}

TEST_F(WebDavConnectionTest, FollowsTheShareAndTheConsoleUser) {
    share("WO");  // neither RO nor RW: nothing to read
    EXPECT_EQ(fetch(inData("k.txt")).status, 404);
    share("RW");
    EXPECT_EQ(fetch(inData("k.txt")).status, 200);
    share_engine_.user.reset();
    EXPECT_EQ(fetch(inData("k.txt")).status, 404);
}

TEST_F(WebDavConnectionTest, ReadsAStoredDecomposedNameWithoutRenamingIt) {
    const auto stored = data_ / "A\xCC\x88.txt";  // decomposed, as some systems store it
    std::ofstream(stored) << "umlaut";
    const auto fetched = fetch(inData("%C3%84.txt"));  // composed, as peers ask
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, "umlaut");
    EXPECT_TRUE(std::filesystem::exists(stored));
    EXPECT_FALSE(std::filesystem::exists(data_ / "\xC3\x84.txt"));
}

TEST_F(WebDavConnectionTest, KnowsTheWebDavMethodsOnly) {
    EXPECT_EQ(fetch(inData("k.txt"), {"-X", "TRACE"}).status, 405);
    EXPECT_EQ(fetch(inData("k.txt"), {"-X", "PROPFIND"}).status, 501);
}

// A client PC whose server relays: its own HTTPS server in client mode serves docs/a.txt of its
// Home folder, with a certificate of an authority this PC trusts, issued to its peer host name.
class WebDavRelayTest : public WebDavConnectionTest {
protected:
    void SetUp() override {
        WebDavConnectionTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const auto dir = dir_.path() / "peer";
        std::filesystem::create_directories(peer_home_ / "docs");
        std::filesystem::create_directories(dir / "trust");
        std::ofstream(peer_home_ / "docs" / "a.txt") << thousand_;
        const auto at = [&](const char* name) { return (dir / name).string(); };
        tests::openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                        "30", "-subj", "/CN=velmar-test-ca", "-keyout", at("ca.key"), "-out", at("ca.pem")});
        tests::openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-subj",
                        std::string("/CN=") + kPeerHost, "-keyout", at("key.pem"), "-out", at("peer.csr"), "-passout",
                        "pass:Qm7bT2xw"});
        tests::openssl({"x509", "-req", "-in", at("peer.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
                        "-CAcreateserial", "-days", "30", "-out", at("cert.pem")});
        tests::openssl({"x509", "-in", at("ca.pem"), "-outform", "DER", "-out", at("trust/ca.der")});
        std::ofstream(dir / "device.pem") << readFile(dir / "cert.pem") << readFile(dir / "key.pem");

        peer_share_.user = platform::sessions::Token{0, 0};
        peer_server_ = listen(peer_engine_, peer_share_, dir / "device.pem", 6);

        std::ofstream(dir / "hosts") << "# peers\n127.0.0.1 " << kPeerHost << "\n";
        share_engine_.client.emplace(platform::WebClient::Settings{dir / "hosts", dir / "trust",
                                                                   settings_.client_mode_credential.user,
                                                                   settings_.client_mode_credential.password,
                                                                   dir / "spool"});
        share_engine_.mounts.write(2, {peer_server_->boundPort(), 'Z', {}, 1, kPeerHost});
        share_engine_.drive_sharing[2] = true;
    }
    void TearDown() override {
        if (peer_server_) peer_server_->Stop();
        WebDavConnectionTest::TearDown();
    }

    std::filesystem::path peer_home_ = dir_.path() / "peer" / "Home";
    tests::FakeHttpsEngine peer_engine_{peer_home_, core::OperatingMode::MODE_CLIENT};
    FakeShareEngine peer_share_{peer_home_};
    std::shared_ptr<Velmar::Http::Server> peer_server_;
};

TEST_F(WebDavRelayTest, ServesAFileOfAMountedPeerByteForByte) {
    const std::string path = std::string("/") + kPeerHost + "/docs/a.txt";
    const auto whole = fetch(path);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, thousand_);
    const auto half = fetch(path, {"-r", "500-999"});
    EXPECT_EQ(half.status, 206);
    EXPECT_EQ(half.body, thousand_.substr(500));
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "peer" / "spool"));

    EXPECT_EQ(fetch(std::string("/") + kPeerHost + "/docs/none.txt").status, 404);
    share_engine_.drive_sharing[2] = false;
    EXPECT_EQ(fetch(path).status, 404);
}

TEST_F(WebDavRelayTest, RefusesAPeerWhoseCertificateNamesAnotherHost) {
    std::ofstream(dir_.path() / "peer" / "hosts") << "127.0.0.1 velmar0123456789ab02\n";
    share_engine_.mounts.write(2, {peer_server_->boundPort(), 'Z', {}, 2, "velmar0123456789ab02"});
    EXPECT_EQ(fetch("/velmar0123456789ab02/docs/a.txt").status, 404);
}

}  // namespace
