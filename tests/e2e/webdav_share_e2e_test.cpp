// A real server PC's engine serving its shared folders over WebDAV to the address of its client
// PC on a veth pair, driven from the client's namespace by curl and litmus.
#include "core/bytes.hpp"
#include "core/pipe_frame.hpp"
#include "core/utf16.hpp"
#include "platform/process.hpp"
#include "platform/sessions.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/universe_pc.hpp"
#include "tests/support/veth_pair.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

namespace {

using namespace std::chrono_literals;

// The pair a server-mode PC accepts from its peers.
constexpr char kShareUser[] = "PeerLinkUserBravo22x";
constexpr char kSharePassword[] = "Hb5*kR8vNq2mXz7*tW4cYp9LdF";

std::string readShareFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A relay in the client's namespace that takes plain HTTP and hands it on over TLS, with the
// agent of a client that asks for locks: the share then claims class 2 to litmus and cadaver,
// and cadaver meets no certificate it would have to be asked about. It runs in one thread: a TLS
// connection must not be read and written from two threads at once, and a relay that did so
// lost a request now and then, which the share then closed at its idle time-out.
constexpr char kAgentRelay[] = R"py(
import asyncio, re, ssl, sys
listen_ip, server_ip, server_port = sys.argv[1], sys.argv[2], int(sys.argv[3])
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
agent = re.compile(rb"\r\nUser-Agent: [^\r\n]*", re.I)
async def pipe(source, sink, rewrite):
    try:
        while data := await source.read(65536):
            sink.write(agent.sub(b"\r\nUser-Agent: WebDAVFS/3.0.0 (relay)", data) if rewrite else data)
            await sink.drain()
    except OSError:
        pass
    sink.close()
async def serve(client_reader, client_writer):
    try:
        upstream_reader, upstream_writer = await asyncio.open_connection(server_ip, server_port, ssl=context)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pipe(client_reader, upstream_writer, True), pipe(upstream_reader, client_writer, False))
async def main():
    listener = await asyncio.start_server(serve, listen_ip, 18080, reuse_address=True)
    print("ready", flush=True)
    await listener.serve_forever()
asyncio.run(main())
)py";

class WebDavShareE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = tests::VethPair::unavailableReason(); !reason.empty()) GTEST_SKIP() << reason;
        namespace fs = std::filesystem;
        fs::create_directories(data_);
        fs::create_directories(pub_);
        for (int i = 0; i < 1000; ++i) thousand_ += static_cast<char>('a' + i * 7 % 26);
        std::ofstream(data_ / "k.txt") << thousand_;
        std::ofstream(data_ / "empty.txt");

        auto pair = tests::startLinkedOnVeth(server_, client_, seed_);
        ASSERT_TRUE(pair) << pair.error().message() << "\n" << server_.log();
        veth_ = std::move(*pair);
        const auto session = platform::sessions::consoleSession();
        server_.send(core::PipeCommand::PIPE_CMD_SESSION_ID, 0,
                     {static_cast<std::uint8_t>(session), static_cast<std::uint8_t>(session >> 8),
                      static_cast<std::uint8_t>(session >> 16), static_cast<std::uint8_t>(session >> 24)});
        std::string list = "C:" + data_.string() + ";RO;C:" + pub_.string() + ";RW;";
        std::replace(list.begin(), list.end(), '/', '\\');
        core::Bytes payload = core::utf8ToUtf16Le(list);
        payload.insert(payload.end(), {0, 0});
        server_.send(core::PipeCommand::PIPE_CMD_SHARED_FOLDERS, 0, payload);
        // Served once the engine holds the console user and its server listens.
        ASSERT_TRUE(tests::eventually([&] { return curl({url(inData("k.txt"))}).status == 200; }, 20s))
            << server_.log();
    }
    void TearDown() override {
        if (!veth_) return;
        EXPECT_EQ(client_.stop(), 0);
        EXPECT_EQ(server_.stop(), 0);
        if (HasFailure()) std::fprintf(stderr, "server:\n%s\n", server_.log().c_str());
    }

    std::string url(const std::string& path) const {
        return "https://" + veth_->server().ipv4_text + ":" + std::to_string(seed_.server_port) + path;
    }
    std::string inData(const std::string& name) const { return "/root/C" + data_.string() + "/" + name; }
    std::string inPub(const std::string& name) const { return "/root/C" + pub_.string() + "/" + name; }

    // A program run in the client's namespace; its output.
    std::string inClient(std::vector<std::string> args, std::chrono::seconds timeout = 20s,
                         std::optional<std::string> input = std::nullopt) {
        args.insert(args.begin(), {tests::VethPair::ipProgram(), "netns", "exec", veth_->client().ns});
        platform::ProcessOptions options;
        options.timeout = timeout;
        options.input = std::move(input);
        options.cwd = shared_.path();
        const auto outcome = platform::runProcess(args, options);
        EXPECT_TRUE(outcome && !outcome->timed_out) << args[4];
        return outcome ? outcome->output : std::string();
    }
    // The relay on the client's address; the base URL of the RW folder through it.
    std::string startRelay() {
        const auto log = shared_.path() / "relay.log";
        relay_ = std::make_unique<tests::ChildProcess>(
            tests::VethPair::ipProgram(),
            std::vector<std::string>{"netns", "exec", veth_->client().ns, "python3", "-c", kAgentRelay,
                                     veth_->client().ipv4_text, veth_->server().ipv4_text,
                                     std::to_string(seed_.server_port)},
            std::vector<std::string>{}, log);
        // A loaded machine can take long to start an interpreter; this only bounds a hang.
        EXPECT_TRUE(tests::eventually([&] { return readShareFile(log).find("ready") != std::string::npos; }, 60s));
        return "http://" + veth_->client().ipv4_text + ":18080" + inPub("");
    }

    struct Reply {
        int status = 0;
        std::string output;  // the heads of every reply, then the last body
    };
    // curl with the share's pair.
    Reply curl(std::vector<std::string> args) {
        std::vector<std::string> command{"curl", "-sk", "--max-time", "10", "--digest", "-u",
                                         std::string(kShareUser) + ":" + kSharePassword, "-D", "-", "-w", "%{http_code}"};
        command.insert(command.end(), args.begin(), args.end());
        std::string output = inClient(command);
        if (output.size() < 3) return {};
        const int status = std::atoi(output.substr(output.size() - 3).c_str());
        output.resize(output.size() - 3);
        return {status, output};
    }

    std::unique_ptr<tests::VethPair> veth_;  // outlives the programs run in its namespaces
    std::unique_ptr<tests::ChildProcess> relay_;
    tests::PeerSeed seed_;
    tests::UniversePc server_{"server"};
    tests::UniversePc client_{"client"};
    tests::TempDir shared_;
    std::filesystem::path data_ = shared_.path() / "Data";
    std::filesystem::path pub_ = shared_.path() / "Pub";
    std::string thousand_;
};

TEST_F(WebDavShareE2E, ServesAndTakesFilesOfTheSharedFolders) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string body;
    } cases[] = {
        {"whole", {url(inData("k.txt"))}, 200, thousand_},
        {"range", {"-r", "500-999", url(inData("k.txt"))}, 206, thousand_.substr(500)},
        {"one byte", {"-r", "0-0", url(inData("k.txt"))}, 206, thousand_.substr(0, 1)},
        {"past the end", {"-r", "1000-1100", url(inData("k.txt"))}, 416, ""},
        {"empty file", {url(inData("empty.txt"))}, 200, ""},
        {"lower-case method", {"-X", "get", url(inData("k.txt"))}, 200, thousand_},
        {"TRACE", {"-X", "TRACE", url(inData("k.txt"))}, 405, ""},
        {"upload", {"-X", "PUT", "--data-binary", "uploaded", url(inPub("u.txt"))}, 201, ""},
        {"upload into the read-only folder", {"-X", "PUT", "--data-binary", "x", url(inData("u.txt"))}, 403, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = curl(c.args);
        EXPECT_EQ(reply.status, c.status) << reply.output;
        EXPECT_TRUE(reply.output.ends_with("\r\n\r\n" + c.body)) << reply.output;
    }
    EXPECT_EQ(readShareFile(pub_ / "u.txt"), "uploaded");
    EXPECT_FALSE(std::filesystem::exists(data_ / "u.txt"));
    const auto listing = curl({"-X", "PROPFIND", "-H", "Depth: 1", url(inPub(""))});
    EXPECT_EQ(listing.status, 207);
    EXPECT_NE(listing.output.find("<D:href>" + inPub("u.txt") + "</D:href>"), std::string::npos) << listing.output;
}

// The tests litmus reports as failed, as "suite/number.name" (a name may recur in a suite).
std::set<std::string> litmusFailures(const std::string& output) {
    std::set<std::string> failed;
    const std::regex suite_line(R"(-> running `(\w+)')");
    const std::regex result(R"((\d+)\. (\w+)\.*\s+(pass|FAIL|SKIPPED))");
    std::string suite;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, suite_line)) suite = match[1];
        else if (std::regex_search(line, match, result) && match[3] == "FAIL")
            failed.insert(suite + "/" + std::string(match[1]) + "." + std::string(match[2]));
    }
    return failed;
}

std::string litmusSummaries(const std::string& output) {
    std::string summaries;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("<- summary")) summaries += line + "\n";
    return summaries;
}

// What fails follows from the share's own rules: MKCOL of an existing folder succeeds and a body
// is ignored; nothing replaces an existing folder; namespace declarations of a PROPFIND body are
// not checked; there are no dead properties. Without class 2 for its agent, litmus locks nothing.
TEST_F(WebDavShareE2E, LitmusPassesAllButWhatTheShareRefusesByDesign) {
    const auto output = inClient({"litmus", "-k", url(inPub("")), kShareUser, kSharePassword}, 300s);
    std::printf("%s", litmusSummaries(output).c_str());
    const std::set<std::string> expected = {
        "basic/11.mkcol_again",  "basic/14.mkcol_with_body", "copymove/4.copy_overwrite", "copymove/9.move",
        "copymove/10.move_coll", "props/2.propfind_invalid", "props/3.propfind_invalid2", "props/6.propset",
        "props/26.propmanyns",   "props/27.propget"};
    EXPECT_EQ(litmusFailures(output), expected) << output;
    EXPECT_NE(output.find("3. precond............... SKIPPED"), std::string::npos);
}

// cadaver's commands, one after the other in one session; its credentials come from .netrc.
TEST_F(WebDavShareE2E, CadaverWorksInTheReadWriteFolder) {
    const std::string base = startRelay();
    std::ofstream(shared_.path() / ".netrc") << "machine " << veth_->client().ipv4_text << " login " << kShareUser
                                             << " password " << kSharePassword << "\n";
    std::filesystem::permissions(shared_.path() / ".netrc", std::filesystem::perms::owner_read);
    std::ofstream(shared_.path() / "local.txt") << "cadaver's file";
    const std::string commands =
        "put local.txt c.txt\nget c.txt got.txt\nls\nmkcol d\ncopy c.txt d/c2.txt\nmove c.txt m.txt\n"
        "lock m.txt\nunlock m.txt\nrm m.txt\nquit\n";
    const auto output = inClient({"env", "HOME=" + shared_.path().string(), "cadaver", base}, 60s, commands);
    EXPECT_EQ(readShareFile(shared_.path() / "got.txt"), "cadaver's file") << output;
    EXPECT_EQ(readShareFile(pub_ / "d" / "c2.txt"), "cadaver's file") << output;
    EXPECT_FALSE(std::filesystem::exists(pub_ / "c.txt"));
    EXPECT_FALSE(std::filesystem::exists(pub_ / "m.txt"));
    EXPECT_EQ(output.find("failed"), std::string::npos) << output;
    EXPECT_NE(output.find("Locking `m.txt': succeeded"), std::string::npos) << output;
}

TEST_F(WebDavShareE2E, LitmusLocksPassForAnAgentThatAsksForLocks) {
    const std::string base = startRelay();
    const auto output = inClient({"env", "TESTS=locks", "litmus", base, kShareUser, kSharePassword}, 300s);
    std::printf("%s", litmusSummaries(output).c_str());
    // Dead properties (owner_modify's PROPPATCH), If headers without a lock, shared locks and
    // locks of whole folders are not kept; what depends on them is skipped.
    const std::set<std::string> expected = {"locks/11.owner_modify", "locks/22.fail_cond_put_unlocked",
                                            "locks/23.lock_shared", "locks/32.lock_collection"};
    EXPECT_EQ(litmusFailures(output), expected) << output;
}

}  // namespace
