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
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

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
        fs::create_directories(pub_);
        fs::permissions(pub_, fs::perms::all);
        std::ofstream(home_ / "t.txt") << "home";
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

    // Data with `access`, and Pub, writable by the console user, read and write.
    void share(const std::string& access) {
        std::string text = "C:" + data_.string() + ";" + access + ";C:" + pub_.string() + ";RW;";
        std::replace(text.begin(), text.end(), '/', '\\');
        core::Bytes list = core::utf8ToUtf16Le(text);
        list.insert(list.end(), {0, 0});
        ASSERT_TRUE(share_engine_.folders.Rebuild(list));
    }

    // The request path of a file of Data, through its link.
    std::string inData(const std::string& name) const {
        return "/root/C" + data_.string() + (name.empty() ? "" : "/" + name);
    }
    std::string inPub(const std::string& name) const {
        return "/root/C" + pub_.string() + (name.empty() ? "" : "/" + name);
    }

    // curl as a peer with the pair a server-mode engine accepts; `target` is sent as written.
    Fetched fetch(const std::string& target, std::vector<std::string> extra = {}) {
        return fetchFrom(*server_, settings_.server_mode_credential, target, std::move(extra));
    }
    Fetched fetchFrom(const Velmar::Http::Server& server, const Velmar::Http::DigestCredential& pair,
                      const std::string& target, std::vector<std::string> extra) {
        const auto body = dir_.path() / "body";
        std::filesystem::remove(body);
        std::vector<std::string> args{"curl", "-sk", "--max-time", "10", "--path-as-is", "--digest", "-u",
                                      pair.user + ":" + pair.password, "-o", body.string(), "-D", "-"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("https://127.0.0.1:" + std::to_string(server.boundPort()) + target);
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
    std::filesystem::path pub_ = dir_.path() / "Pub";
    std::string thousand_;
    tests::FakeHttpsEngine engine_{home_};
    // A share that grants each peer few locks, so that a test reaches the bound.
    FakeShareEngine share_engine_{home_, {3600s, [] { return std::chrono::steady_clock::now(); }, 4, 1000}};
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
        if (c.status != 416) { EXPECT_EQ(fetched.body, c.body); }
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
    // Readable by the console user: opening it for reading waits for a writer unless told not to.
    ASSERT_EQ(::mkfifo((data_ / "pipe").c_str(), 0600), 0);
    std::filesystem::permissions(data_ / "pipe", std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::others_read);
    const struct {
        std::string name, target;
        int status;
    } cases[] = {
        {"a file the console user cannot read", inData("private.txt"), 404},
        {"a dot file", inData(".hidden"), 404},
        {"a link out of the shared folder", inData("escape/secret.txt"), 404},
        {"a missing file", inData("none.txt"), 404},
        {"a named pipe nobody writes to", inData("pipe"), 404},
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

TEST_F(WebDavConnectionTest, ServesAFolderByItsFirstDefaultDocumentThatIsAFile) {
    namespace fs = std::filesystem;
    fs::create_directories(data_ / "site");
    std::ofstream(data_ / "site" / "index.html") << "html";
    std::ofstream(data_ / "site" / "index.htm") << "htm";
    // A folder of the first name does not hide a file of the second.
    fs::create_directories(data_ / "odd" / "index.html");
    std::ofstream(data_ / "odd" / "index.htm") << "odd htm";
    const struct {
        std::string target;
        std::string body;
    } cases[] = {{inData("site"), "html"}, {inData("site/"), "html"}, {inData("odd"), "odd htm"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto fetched = fetch(c.target);
        EXPECT_EQ(fetched.status, 200);
        EXPECT_EQ(fetched.body, c.body);
    }
}

TEST_F(WebDavConnectionTest, AnswersReadsWith400OnceTheHomeFolderIsGone) {
    namespace fs = std::filesystem;
    ASSERT_EQ(fetch(inData("k.txt")).status, 200);
    fs::rename(home_, dir_.path() / "Home.away");
    for (const std::string& target : {inData("k.txt"), inData("none.txt"), std::string("/")}) {
        SCOPED_TRACE(target);
        const auto fetched = fetch(target);
        EXPECT_EQ(fetched.status, 400);
        EXPECT_EQ(fetched.body, "");
    }
    fs::rename(dir_.path() / "Home.away", home_);
    EXPECT_EQ(fetch(inData("k.txt")).body, thousand_);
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
}

// A method name is matched in any case, and the Digest answer hashes it as the peer sent it.
TEST_F(WebDavConnectionTest, ServesAMethodWrittenInLowerCase) {
    const auto fetched = fetch(inData("k.txt"), {"-X", "get"});
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, thousand_);
}

// What the served tree holds, entry by entry: links by target, files by content.
std::map<std::string, std::string> treeOf(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const auto name = it->path().lexically_relative(dir).string();
        if (name == "body" || name.starts_with("bodies")) continue;
        if (it->is_symlink()) tree[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) tree[name] = "/";
        else tree[name] = readFile(it->path());
    }
    return tree;
}

std::vector<std::string> withBody(const std::string& method, const std::string& body) {
    return {"-X", method, "--data-binary", body};
}

TEST_F(WebDavConnectionTest, ChangesTheReadWriteFolderAsTheConsoleUser) {
    namespace fs = std::filesystem;
    const std::string port = std::to_string(server_->boundPort());
    const std::string destination = "Destination: https://127.0.0.1:" + port + inPub("");
    const struct {
        const char* name;
        std::string target;
        std::vector<std::string> args;
        int status;
    } steps[] = {
        {"new file", inPub("a.txt"), withBody("PUT", "first"), 201},
        {"replaced", inPub("a.txt"), withBody("PUT", "second"), 200},
        {"into a missing folder", inPub("none/a.txt"), withBody("PUT", "x"), 409},
        {"partial upload", inPub("a.txt"), {"-X", "PUT", "--data-binary", "z", "-H", "Content-Range: bytes 0-0/9"}, 400},
        {"folder", inPub("d"), {"-X", "MKCOL"}, 201},
        {"folder again", inPub("d"), {"-X", "MKCOL"}, 200},
        {"folder over a file", inPub("a.txt"), {"-X", "MKCOL"}, 405},
        {"folder in a missing one", inPub("none/d"), {"-X", "MKCOL"}, 409},
        {"file over a folder", inPub("d"), withBody("PUT", "x"), 405},
        {"copy", inPub("a.txt"), {"-X", "COPY", "-H", destination + "/d/b.txt"}, 201},
        {"copy over", inPub("a.txt"), {"-X", "COPY", "-H", destination + "/d/b.txt"}, 204},
        {"copy, no overwrite", inPub("a.txt"), {"-X", "COPY", "-H", destination + "/d/b.txt", "-H", "Overwrite: F"}, 412},
        {"copy onto a folder", inPub("a.txt"), {"-X", "COPY", "-H", destination + "/d"}, 403},
        // A destination counts as this server only with the request's host and port.
        {"copy to another host", inPub("a.txt"),
         {"-X", "COPY", "-H", "Destination: https://192.0.2.1:" + port + inPub("d/o.txt")}, 502},
        {"copy to another port", inPub("a.txt"),
         {"-X", "COPY", "-H", "Destination: https://127.0.0.1:1" + inPub("d/o.txt")}, 502},
        {"move to a host without its port", inPub("a.txt"),
         {"-X", "MOVE", "-H", "Destination: https://127.0.0.1" + inPub("d/o.txt")}, 502},
        {"copy to this host in other capitals", inPub("a.txt"),
         {"-X", "COPY", "-H", "Host: LocalHost:" + port, "-H", "Destination: https://localhost:" + port + inPub("d/l.txt")},
         201},
        {"folder copied", inPub("d"), {"-X", "COPY", "-H", destination + "/e"}, 201},
        {"folder into itself", inPub("d"), {"-X", "COPY", "-H", destination + "/d/in"}, 403},
        {"move", inPub("a.txt"), {"-X", "MOVE", "-H", destination + "/c.txt"}, 201},
        {"moved away", inPub("a.txt"), {"-X", "MOVE", "-H", destination + "/x.txt"}, 404},
        {"folder onto a folder", inPub("e"), {"-X", "MOVE", "-H", destination + "/d"}, 403},
        {"move with depth 0", inPub("e"), {"-X", "MOVE", "-H", destination + "/f", "-H", "Depth: 0"}, 400},
        {"destination outside", inPub("c.txt"), {"-X", "MOVE", "-H", "Destination: /root/../../x"}, 400},
        {"delete", inPub("c.txt"), {"-X", "DELETE"}, 200},
        {"delete a folder", inPub("e"), {"-X", "DELETE"}, 200},
        {"delete again", inPub("e"), {"-X", "DELETE"}, 404},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(fetch(step.target, step.args).status, step.status);
    }
    EXPECT_EQ(readFile(pub_ / "d" / "b.txt"), "second");
    EXPECT_EQ(readFile(pub_ / "d" / "l.txt"), "second");
    EXPECT_FALSE(fs::exists(pub_ / "d" / "o.txt"));
    EXPECT_FALSE(fs::exists(pub_ / "a.txt"));
    EXPECT_FALSE(fs::exists(pub_ / "c.txt"));
    EXPECT_FALSE(fs::exists(pub_ / "e"));
    struct stat made {};
    ASSERT_EQ(::stat((pub_ / "d" / "b.txt").c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, kNobody.uid);  // written by the console user, not the engine
    // No temporary file of an upload is left behind.
    EXPECT_EQ(treeOf(pub_).size(), 3u) << ::testing::PrintToString(treeOf(pub_));
}

TEST_F(WebDavConnectionTest, RefusesChangesWhereThePeerMayNotWrite) {
    namespace fs = std::filesystem;
    const auto drive = dir_.path() / "drives" / "Z";
    fs::create_directories(drive);
    fs::create_directory_symlink(drive, home_ / "velmar0123456789ab01");
    const std::string into_pub = "Destination: https://127.0.0.1:" + std::to_string(server_->boundPort()) + inPub("moved");
    std::ofstream(pub_ / "p.txt") << "pub";
    const auto before = treeOf(dir_.path());
    const std::string share_link = inData("");
    const std::string data_parent = "/root/C" + data_.parent_path().string();
    const struct {
        const char* name;
        std::string target;
        std::vector<std::string> args;
    } cases[] = {
        {"put into the read-only folder", inData("new.txt"), withBody("PUT", "x")},
        {"put over a read-only file", inData("k.txt"), withBody("PUT", "x")},
        {"put into Home outside root", "/new.txt", withBody("PUT", "x")},
        {"put over a file of Home", "/t.txt", withBody("PUT", "x")},
        {"folder in the read-only folder", inData("d"), {"-X", "MKCOL"}},
        {"folder in Home", "/d", {"-X", "MKCOL"}},
        {"delete in the read-only folder", inData("k.txt"), {"-X", "DELETE"}},
        {"delete root", "/root", {"-X", "DELETE"}},
        {"delete the share link", share_link, {"-X", "DELETE"}},
        {"delete the share link's level", data_parent, {"-X", "DELETE"}},
        {"delete a drive link", "/velmar0123456789ab01", {"-X", "DELETE"}},
        {"delete Home", "/", {"-X", "DELETE"}},
        {"move out of the read-only folder", inData("k.txt"), {"-X", "MOVE", "-H", into_pub}},
        {"move the share link", share_link, {"-X", "MOVE", "-H", into_pub}},
        {"move root", "/root", {"-X", "MOVE", "-H", into_pub}},
        {"copy into the read-only folder", inPub("p.txt"), {"-X", "COPY", "-H", "Destination: " + inData("p.txt")}},
        {"copy onto a share link", inPub("p.txt"), {"-X", "COPY", "-H", "Destination: " + share_link}},
        {"copy onto a drive link", inPub("p.txt"), {"-X", "COPY", "-H", "Destination: /velmar0123456789ab01"}},
        {"copy into Home", inPub("p.txt"), {"-X", "COPY", "-H", "Destination: /p.txt"}},
        {"lock in the read-only folder", inData("k.txt"),
         {"-X", "LOCK", "--data-binary", "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/>"
                                         "</D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>"}},
        {"lock a share link", share_link,
         {"-X", "LOCK", "--data-binary", "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/>"
                                         "</D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>"}},
        {"proppatch in the read-only folder", inData("k.txt"),
         withBody("PROPPATCH", "<D:propertyupdate xmlns:D=\"DAV:\" xmlns:Z=\"urn:schemas-microsoft-com:\"><D:set>"
                               "<D:prop><Z:Win32FileAttributes>00000020</Z:Win32FileAttributes></D:prop></D:set>"
                               "</D:propertyupdate>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fetch(c.target, c.args).status, 403);
    }
    EXPECT_EQ(treeOf(dir_.path()), before);
}

// A folder on a file system apart from the given folder's: one made in /dev/shm where that is
// another file system, else, as root, a tmpfs of its own mounted on a new folder beside the
// test folders. Gone with the object.
class FolderOnAnotherFileSystem {
public:
    explicit FolderOnAnotherFileSystem(const std::filesystem::path& here) {
        if (std::filesystem::is_directory("/dev/shm") && make("/dev/shm/velmar-move-XXXXXX") && apart(here)) return;
        remove();
        if (::geteuid() != 0) {
            reason_ = "/dev/shm shares the test folder's file system; mounting another needs root";
            return;
        }
        if (!make((std::filesystem::temp_directory_path() / "velmar-move-XXXXXX").string())) return;
        if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=4m,mode=0777") != 0) {
            reason_ = std::string("no tmpfs mounted: ") + std::strerror(errno);
            remove();
            return;
        }
        mounted_ = true;
    }
    ~FolderOnAnotherFileSystem() { remove(); }
    FolderOnAnotherFileSystem(const FolderOnAnotherFileSystem&) = delete;
    FolderOnAnotherFileSystem& operator=(const FolderOnAnotherFileSystem&) = delete;

    // Empty, with the reason in reason(), when there is none.
    const std::filesystem::path& path() const { return path_; }
    const std::string& reason() const { return reason_; }

private:
    bool make(std::string pattern) {
        if (::mkdtemp(pattern.data()) == nullptr) {
            reason_ = "no folder made: " + pattern;
            return false;
        }
        path_ = pattern;
        return true;
    }
    bool apart(const std::filesystem::path& here) const {
        struct stat a {}, b {};
        return ::stat(here.c_str(), &a) == 0 && ::stat(path_.c_str(), &b) == 0 && a.st_dev != b.st_dev;
    }
    void remove() {
        if (path_.empty()) return;
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        mounted_ = false;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        path_.clear();
    }

    std::filesystem::path path_;
    std::string reason_;
    bool mounted_ = false;
};

TEST_F(WebDavConnectionTest, MovesBetweenSharedFoldersOnTwoFileSystems) {
    namespace fs = std::filesystem;
    const FolderOnAnotherFileSystem second(pub_);
    if (second.path().empty()) GTEST_SKIP() << second.reason();
    const fs::path& other = second.path();
    fs::permissions(other, fs::perms::all);
    std::string list = "C:" + pub_.string() + ";RW;C:" + other.string() + ";RW;";
    std::replace(list.begin(), list.end(), '/', '\\');
    core::Bytes payload = core::utf8ToUtf16Le(list);
    payload.insert(payload.end(), {0, 0});
    ASSERT_TRUE(share_engine_.folders.Rebuild(payload));

    EXPECT_EQ(fetch(inPub("f.txt"), withBody("PUT", "file")).status, 201);
    EXPECT_EQ(fetch(inPub("d"), {"-X", "MKCOL"}).status, 201);
    EXPECT_EQ(fetch(inPub("d/in.txt"), withBody("PUT", "inside")).status, 201);
    const std::string to = "Destination: /root/C" + other.string();
    EXPECT_EQ(fetch(inPub("f.txt"), {"-X", "MOVE", "-H", to + "/f.txt"}).status, 201);
    EXPECT_EQ(fetch(inPub("d"), {"-X", "MOVE", "-H", to + "/d"}).status, 201);
    EXPECT_EQ(readFile(other / "f.txt"), "file");
    EXPECT_EQ(readFile(other / "d" / "in.txt"), "inside");
    EXPECT_TRUE(fs::is_empty(pub_));
}

// Past 1 MiB a body waits in the program's private folder, which the console user cannot enter.
TEST_F(WebDavConnectionTest, StoresALargeUploadAsTheConsoleUser) {
    std::string large;
    for (int i = 0; i < (3 << 20) / 2; ++i) large += static_cast<char>('a' + i % 23), large += static_cast<char>(i);
    std::ofstream(dir_.path() / "large.bin", std::ios::binary) << large;
    const auto stored = fetch(inPub("large.bin"), {"-X", "PUT", "--data-binary", "@" + (dir_.path() / "large.bin").string()});
    EXPECT_EQ(stored.status, 201);
    EXPECT_EQ(readFile(pub_ / "large.bin"), large);
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "bodies"));
}

// A peer that authenticates, announces a body and sends half of it before it goes.
constexpr char kCutOffPut[] = R"py(
import hashlib, re, socket, ssl, sys
port, path, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
peer = context.wrap_socket(socket.create_connection(("127.0.0.1", port)))
peer.sendall(("HEAD %s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode())
head = b""
while b"\r\n\r\n" not in head:
    head += peer.recv(4096)
realm = re.search(rb'realm="([^"]*)"', head).group(1).decode()
nonce = re.search(rb'nonce="([^"]*)"', head).group(1).decode()
md5 = lambda text: hashlib.md5(text.encode()).hexdigest()
answer = md5("%s:%s:00000001:c0ffee:auth:%s" % (md5("%s:%s:%s" % (user, realm, password)), nonce, md5("PUT:" + path)))
peer.sendall(("PUT %s HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\nAuthorization: Digest username=\"%s\", "
              "realm=\"%s\", nonce=\"%s\", uri=\"%s\", qop=auth, nc=00000001, cnonce=\"c0ffee\", response=\"%s\"\r\n\r\n"
              % (path, user, realm, nonce, path, answer)).encode() + b"x" * 50)
peer.close()
print("sent")
)py";

TEST_F(WebDavConnectionTest, APutCutOffMidwayLeavesTheOldFileWhole) {
    std::ofstream(pub_ / "old.txt") << "the old content";
    const auto& pair = settings_.server_mode_credential;
    platform::ProcessOptions options;
    options.timeout = 20s;
    const auto outcome = platform::runProcess({"python3", "-c", kCutOffPut, std::to_string(server_->boundPort()),
                                               inPub("old.txt"), pair.user, pair.password},
                                              options);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->output, "sent\n") << outcome->errors;
    // The server has dropped the connection once a later request on a new one is answered.
    EXPECT_EQ(fetch(inPub("old.txt")).status, 200);
    EXPECT_EQ(readFile(pub_ / "old.txt"), "the old content");
    EXPECT_EQ(treeOf(pub_).size(), 1u) << ::testing::PrintToString(treeOf(pub_));
}

const std::string kLockBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
    "<D:locktype><D:write/></D:locktype><D:owner><D:href>a&lt;b&amp;c</D:href></D:owner></D:lockinfo>";

TEST_F(WebDavConnectionTest, LocksGateChangesUntilTheTokenIsPresented) {
    const auto locked = fetch(inPub("l.txt"), {"-X", "LOCK", "-H", "Timeout: Second-600", "--data-binary", kLockBody});
    ASSERT_EQ(locked.status, 200);
    EXPECT_TRUE(std::filesystem::exists(pub_ / "l.txt"));  // a lock on an unmapped name makes the file
    const std::regex token_header("\r\nLock-Token: <(urn:uuid:[0-9a-f-]{36})>\r\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(locked.head, match, token_header)) << locked.head;
    const std::string token = match[1];
    EXPECT_NE(locked.body.find("<D:locktoken><D:href>" + token + "</D:href></D:locktoken>"), std::string::npos);
    EXPECT_NE(locked.body.find("<D:owner><D:href>a&lt;b&amp;c</D:href></D:owner>"), std::string::npos) << locked.body;
    EXPECT_NE(locked.body.find("<D:timeout>Second-600</D:timeout>"), std::string::npos);

    const auto refused = fetch(inPub("l.txt"), withBody("PUT", "x"));
    EXPECT_EQ(refused.status, 423);
    EXPECT_NE(refused.body.find("<D:lock-token-submitted><D:href>" + inPub("l.txt") + "</D:href>"), std::string::npos)
        << refused.body;
    EXPECT_EQ(fetch(inPub("l.txt"), {"-X", "DELETE"}).status, 423);
    EXPECT_EQ(fetch(inPub("l.txt"), {"-X", "LOCK", "--data-binary", kLockBody}).status, 423);
    EXPECT_EQ(fetch(inPub(""), {"-X", "DELETE", "-H", "If: (<urn:uuid:other>)"}).status, 423);  // a lock below
    EXPECT_EQ(fetch(inPub("l.txt2"), withBody("PUT", "x")).status, 201);                       // not below it
    const std::vector<std::string> presented = {"-X", "PUT", "--data-binary", "y", "-H", "If: (<" + token + ">)"};
    EXPECT_EQ(fetch(inPub("l.txt"), presented).status, 200);
    EXPECT_EQ(readFile(pub_ / "l.txt"), "y");

    const auto refreshed = fetch(inPub("l.txt"), {"-X", "LOCK", "-H", "If: (<" + token + ">)", "-H", "Timeout: Infinite"});
    EXPECT_EQ(refreshed.status, 200);
    EXPECT_NE(refreshed.body.find("<D:timeout>Second-3600</D:timeout>"), std::string::npos) << refreshed.body;

    EXPECT_EQ(fetch(inPub("l.txt"), {"-X", "UNLOCK", "-H", "Lock-Token: <urn:uuid:other>"}).status, 409);
    EXPECT_EQ(fetch(inPub("l.txt"), {"-X", "UNLOCK"}).status, 400);
    EXPECT_EQ(fetch(inPub("l.txt"), withBody("PUT", "z")).status, 423);  // the lock stayed
    EXPECT_EQ(fetch(inPub("l.txt"), {"-X", "UNLOCK", "-H", "Lock-Token: <" + token + ">"}).status, 204);
    EXPECT_EQ(fetch(inPub("l.txt"), withBody("PUT", "z")).status, 200);

    const struct {
        const char* name;
        std::vector<std::string> args;
    } refused_kinds[] = {
        {"shared", {"-X", "LOCK", "--data-binary",
                    "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:shared/></D:lockscope><D:locktype><D:write/>"
                    "</D:locktype></D:lockinfo>"}},
        {"deep", {"-X", "LOCK", "-H", "Depth: infinity", "--data-binary", kLockBody}},
    };
    for (const auto& c : refused_kinds) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fetch(inPub("l.txt"), c.args).status, 403);
    }
}

// Each lock on an unmapped name makes a file: a peer past its share of locks is refused before
// anything is made, and gets locks again once it gave one back.
TEST_F(WebDavConnectionTest, RefusesLocksBeyondAPeersShare) {
    const std::vector<std::string> lock = {"-X", "LOCK", "--data-binary", kLockBody};
    const std::regex token_header("\r\nLock-Token: <(urn:uuid:[0-9a-f-]{36})>\r\n");
    std::string first_token;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto locked = fetch(inPub("n" + std::to_string(i)), lock);
        EXPECT_EQ(locked.status, 200);
        std::smatch match;
        if (i == 0 && std::regex_search(locked.head, match, token_header)) first_token = match[1];
    }
    EXPECT_EQ(fetch(inPub("over"), lock).status, 503);
    EXPECT_FALSE(std::filesystem::exists(pub_ / "over"));
    ASSERT_FALSE(first_token.empty());
    EXPECT_EQ(fetch(inPub("n0"), {"-X", "UNLOCK", "-H", "Lock-Token: <" + first_token + ">"}).status, 204);
    EXPECT_EQ(fetch(inPub("over"), lock).status, 200);
    EXPECT_TRUE(std::filesystem::exists(pub_ / "over"));
}

TEST_F(WebDavConnectionTest, AnswersOptionsWithTheClassesTheAgentUses) {
    const struct {
        const char* agent;
        const char* dav;
    } cases[] = {{"Microsoft-WebDAV-MiniRedir/10.0.19045", "1, 2"},
                 {"WebDAVFS/3.0", "1, 2"},
                 {"litmus/0.13 neon/0.32", "1"},
                 {"curl Microsoft-WebDAV-MiniRedir/10", "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.agent);
        const auto reply = fetch(inPub(""), {"-X", "OPTIONS", "-A", c.agent});
        EXPECT_EQ(reply.status, 200);
        EXPECT_NE(reply.head.find(std::string("\r\nDAV: ") + c.dav + "\r\n"), std::string::npos) << reply.head;
    }
}

TEST_F(WebDavConnectionTest, ListsFoldersWithTheirLiveProperties) {
    namespace fs = std::filesystem;
    const auto drive = dir_.path() / "drives" / "Z";
    fs::create_directories(drive);
    // The requester (slot 2 of the fake engine) and another peer both have drive links.
    fs::create_directory_symlink(drive, home_ / "velmar0a1b2c3d4e5f02");
    fs::create_directory_symlink(drive, home_ / "velmar0123456789ab01");
    const auto home = fetch("/", {"-X", "PROPFIND", "-H", "Depth: 1"});
    EXPECT_EQ(home.status, 207);
    EXPECT_NE(home.body.find("<D:href>/root/</D:href>"), std::string::npos) << home.body;
    EXPECT_NE(home.body.find("<D:href>/velmar0123456789ab01/</D:href>"), std::string::npos);
    EXPECT_EQ(home.body.find("velmar0a1b2c3d4e5f02"), std::string::npos);

    std::ofstream(pub_ / "e\xCC\x81.txt") << "accent";  // decomposed, as some clients store names
    std::ofstream(data_ / "e\xCC\x81.txt") << "accent";
    std::ofstream(pub_ / ".dot") << "hidden";
    const auto pub = fetch(inPub(""), {"-X", "PROPFIND", "-H", "Depth: 1"});
    EXPECT_EQ(pub.status, 207);
    EXPECT_NE(pub.body.find("<D:href>" + inPub("%C3%A9.txt") + "</D:href>"), std::string::npos) << pub.body;
    EXPECT_NE(pub.body.find("<D:getcontentlength>6</D:getcontentlength>"), std::string::npos);
    EXPECT_EQ(pub.body.find(".dot"), std::string::npos);
    EXPECT_TRUE(fs::exists(pub_ / "\xC3\xA9.txt"));  // renamed where the peer may write
    const auto data = fetch(inData(""), {"-X", "PROPFIND", "-H", "Depth: 1"});
    EXPECT_NE(data.body.find("<D:href>" + inData("%C3%A9.txt") + "</D:href>"), std::string::npos);
    EXPECT_EQ(data.body.find("private.txt"), std::string::npos);  // the console user cannot read it
    EXPECT_TRUE(fs::exists(data_ / "e\xCC\x81.txt"));  // not in the read-only folder

    const auto one = fetch(inData("k.txt"), {"-X", "PROPFIND", "-H", "Depth: 0", "--data-binary",
                                             "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:getcontentlength/></D:prop>"
                                             "</D:propfind>"});
    EXPECT_EQ(one.status, 207);
    EXPECT_NE(one.body.find("<D:getcontentlength>1000</D:getcontentlength>"), std::string::npos) << one.body;
    EXPECT_EQ(one.body.find("resourcetype"), std::string::npos);

    const struct {
        const char* name;
        std::string target;
        std::vector<std::string> args;
        int status;
    } refused[] = {
        {"depth infinity", inPub(""), {"-X", "PROPFIND", "-H", "Depth: infinity"}, 400},
        {"no depth", inPub(""), {"-X", "PROPFIND"}, 400},
        {"a dot file", inPub(".dot"), {"-X", "PROPFIND", "-H", "Depth: 0"}, 404},
        {"through a link out of the folder", inData("escape"), {"-X", "PROPFIND", "-H", "Depth: 1"}, 404},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fetch(c.target, c.args).status, c.status);
    }
}

// A listing's file-system work waits for the file workers, not on an io thread: meanwhile a read
// on another connection is answered, and the listing follows once its work has run.
TEST_F(WebDavConnectionTest, AListingWaitingForItsWorkHoldsUpNoRead) {
    share_engine_.holdFileWork();
    Fetched listing;
    std::atomic<bool> listed{false};
    std::thread lister([&] {
        listing = fetch(inData(""), {"-X", "PROPFIND", "-H", "Depth: 1"});
        listed = true;
    });
    EXPECT_TRUE(share_engine_.waitForHeldWork(15s));
    const auto read = fetch(inData("k.txt"));
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body, thousand_);
    EXPECT_FALSE(listed);  // the listing waits for its work
    share_engine_.releaseFileWork();
    lister.join();
    EXPECT_EQ(listing.status, 207);
    EXPECT_NE(listing.body.find("<D:href>" + inData("k.txt") + "</D:href>"), std::string::npos) << listing.body;
}

TEST_F(WebDavConnectionTest, AcknowledgesWin32PropertiesWithoutApplyingThem) {
    namespace fs = std::filesystem;
    std::ofstream(pub_ / "t.txt") << "t";
    fs::permissions(pub_ / "t.txt", fs::perms::all);
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(pub_ / "t.txt", old_time);
    const auto patched = fetch(
        inPub("t.txt"),
        withBody("PROPPATCH", "<D:propertyupdate xmlns:D=\"DAV:\" xmlns:Z=\"urn:schemas-microsoft-com:\"><D:set><D:prop>"
                              "<Z:Win32FileAttributes>00000020</Z:Win32FileAttributes><Z:Win32LastModifiedTime>Tue, "
                              "05 Mar 2024 07:08:09 GMT</Z:Win32LastModifiedTime></D:prop></D:set></D:propertyupdate>"));
    EXPECT_EQ(patched.status, 207);
    EXPECT_NE(patched.body.find("<Z:Win32LastModifiedTime/><Z:Win32FileAttributes/>"), std::string::npos)
        << patched.body;
    EXPECT_EQ(fs::last_write_time(pub_ / "t.txt"), old_time);
    const auto unknown = fetch(inPub("t.txt"), withBody("PROPPATCH", "<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop>"
                                                                     "<x:color xmlns:x=\"urn:x\">red</x:color></D:prop>"
                                                                     "</D:set></D:propertyupdate>"));
    EXPECT_EQ(unknown.status, 501);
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

TEST_F(WebDavRelayTest, RelaysOnlyInServerModeAndBelowAHostName) {
    // The client PC's own server, asked for a file of this PC's share: a client PC relays nothing.
    std::ofstream(dir_.path() / "peer" / "hosts") << "127.0.0.1 velmar0123456789ab02\n";
    peer_share_.client.emplace(platform::WebClient::Settings{dir_.path() / "peer" / "hosts", dir_.path() / "peer" / "trust",
                                                             settings_.client_mode_credential.user,
                                                             settings_.client_mode_credential.password,
                                                             dir_.path() / "peer" / "spool"});
    peer_share_.mounts.write(0, {server_->boundPort(), 'Y', {}, 2, "velmar0123456789ab02"});
    peer_share_.drive_sharing[0] = true;
    EXPECT_EQ(fetchFrom(*peer_server_, settings_.client_mode_credential, "/velmar0123456789ab02" + inData("k.txt"), {})
                  .status,
              404);
    EXPECT_EQ(fetch(std::string("/") + kPeerHost).status, 404);  // 21 characters: no file of a peer
}

// What the redirector asks before it maps the peer's share as a drive: the pair the peer's mode
// accepts passes, the other is refused, and a name under another certificate is not trusted.
TEST_F(WebDavRelayTest, TheDriveCheckReachesThePeersShareOnlyWithItsPair) {
    const auto dir = dir_.path() / "peer";
    const auto check = [&](const Velmar::Http::DigestCredential& pair, const std::string& host) {
        return platform::checkDavShare({dir / "hosts", dir / "trust", pair.user, pair.password, {}}, host,
                                       peer_server_->boundPort());
    };
    EXPECT_TRUE(check(settings_.client_mode_credential, kPeerHost));
    EXPECT_EQ(check(settings_.server_mode_credential, kPeerHost).error().code,
              std::make_error_code(std::errc::permission_denied));
    std::ofstream(dir / "hosts", std::ios::app) << "127.0.0.1 velmar0123456789ab07\n";
    EXPECT_FALSE(check(settings_.client_mode_credential, "velmar0123456789ab07"));
}

// A peer that takes the connection and never answers holds up its relays, not the server.
TEST_F(WebDavRelayTest, ASilentPeerHoldsUpNoOtherRequest) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::ofstream(dir_.path() / "peer" / "hosts", std::ios::app) << "127.0.0.1 velmar0123456789ab03\n";
    share_engine_.mounts.write(3, {ntohs(address.sin_port), 'Y', {}, 3, "velmar0123456789ab03"});
    share_engine_.drive_sharing[3] = true;

    // As many relays as the server has threads.
    std::array<int, 2> relayed{};
    std::vector<std::thread> relays;
    for (int& status : relayed)
        relays.emplace_back([&] { status = fetch("/velmar0123456789ab03/docs/a.txt").status; });
    std::vector<int> held;
    while (held.size() < relayed.size()) {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 10000) != 1) break;
        held.push_back(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    }
    EXPECT_EQ(held.size(), relayed.size());
    EXPECT_EQ(fetch(inData("k.txt"), {"--max-time", "5"}).status, 200);
    for (const int fd : held) ::close(fd);  // the peer goes: its relays end
    for (auto& relay : relays) relay.join();
    ::close(listener);
    EXPECT_EQ(relayed, (std::array<int, 2>{404, 404}));
}

TEST_F(WebDavRelayTest, RefusesAPeerWhoseCertificateNamesAnotherHost) {
    std::ofstream(dir_.path() / "peer" / "hosts") << "127.0.0.1 velmar0123456789ab02\n";
    share_engine_.mounts.write(2, {peer_server_->boundPort(), 'Z', {}, 2, "velmar0123456789ab02"});
    EXPECT_EQ(fetch("/velmar0123456789ab02/docs/a.txt").status, 404);
}

}  // namespace
