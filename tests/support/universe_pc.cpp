#include "tests/support/universe_pc.hpp"

#include "tests/support/veth_pair.hpp"

#include "core/pipe_frame.hpp"
#include "platform/sim/sim_control_server.hpp"

#include <csignal>
#include <fstream>
#include <iterator>

namespace tests {
namespace {

// A worker under a sanitizer on a loaded machine takes well over ten seconds to serve its pipe
// (its start runs the OpenSSL tool for its certificates) and to end.
constexpr auto kLimit = std::chrono::seconds(30);
const std::string kPipe = "\\\\.\\pipe\\{D80D1A34-809A-420C-AA26-D3C494AC0649}\\1";

}  // namespace

UniversePc::UniversePc(std::string name) : name_(std::move(name)) {}

UniversePc::~UniversePc() { stop(); }

std::shared_ptr<platform::Event> UniversePc::hold(const std::string& name) {
    using platform::Event;
    auto event = Event::createNamed(root_.runDir() / "events", name, Event::Reset::manual, false, Event::Access::owner);
    return event ? *event : nullptr;
}

bool UniversePc::start() {
    if (!exit_) exit_ = hold("E");
    if (!control_) control_ = hold("C-1");
    if (!twin_) twin_ = hold("C+1");
    if (!exit_ || !control_ || !twin_) return false;
    exit_->reset();  // a start after a stop runs until the next stop
    std::filesystem::path program = builtProgram("VelmarUniverse");
    std::vector<std::string> args{"-x", "E", "-c", "C-1", "-p", "hp"};
    if (!namespace_.empty()) {
        // ip execs the program once in the namespace: the process stays the worker's own.
        args.insert(args.begin(), {"netns", "exec", namespace_, program.string()});
        program = VethPair::ipProgram();
    }
    std::vector<std::string> env{"VELMAR_ROOT=" + dir_.path().string(), "VELMAR_LOG=info"};
    if (!air_.empty()) env.push_back("VELMAR_BLUETOOTH_AIR=" + air_.string());
    env.insert(env.end(), environment_.begin(), environment_.end());
    process_ = std::make_unique<ChildProcess>(program, args, env, dir_.path() / (name_ + ".log"));
    pipe_ = PipeTestClient::connect(root_, kPipe, kLimit);
    if (!pipe_) return false;
    pipe_->sendHello(core::PIPE_ID_VALUE);
    return true;
}

void UniversePc::kill() {
    pipe_.reset();
    if (!process_) return;
    process_->signal(SIGKILL);
    process_->waitFor(kLimit);
    process_.reset();
}

std::optional<int> UniversePc::stop() {
    pipe_.reset();
    if (!process_) return 0;
    exit_->set();
    auto code = process_->waitFor(kLimit);
    process_.reset();
    return code;
}

bool UniversePc::waitForEvent(std::uint8_t code, const std::function<bool(const PipeTestClient::Frame&)>& check,
                              std::chrono::milliseconds timeout) {
    if (!pipe_) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
        auto frame = pipe_->receive(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
        if (!frame) return false;
        if (frame->code == code && check(*frame)) return true;
    }
    return false;
}

bool UniversePc::waitForDeviceState(std::uint8_t slot, std::uint8_t bits, bool none) {
    return waitForEvent(core::PipeEvent::PIPE_EVT_DEVICE_STATE, [&](const PipeTestClient::Frame& frame) {
        if (frame.parameter != slot || frame.payload.size() != 1) return false;
        const auto set = frame.payload[0] & bits;
        return none ? set == 0 : set == bits;
    });
}

void UniversePc::send(std::uint8_t code, std::uint8_t parameter, const core::Bytes& payload) {
    if (pipe_) pipe_->send(code, parameter, payload);
}

std::optional<std::string> UniversePc::driver(const std::string& name, const std::string& line) const {
    auto reply = platform::sim::sendSimControl(platform::sim::simControlPath(root_, name), line);
    if (!reply || !reply->starts_with("ok\n")) return std::nullopt;
    return reply->substr(3);
}

bool UniversePc::waitForDriverText(const std::string& name, const std::string& line, const std::string& text) const {
    return eventually(
        [&] {
            const auto answer = driver(name, line);
            return answer && answer->find(text) != std::string::npos;
        },
        kLimit);
}

bool UniversePc::setHidHostReachable(const core::RadioAddress& device, bool reachable) const {
    constexpr int kHidProfileMembers = 5;
    const auto line = std::string(reachable ? "reachable " : "unreachable ") + core::addressHex(device, true);
    for (int member = 1; member < kHidProfileMembers; ++member)
        if (!eventually([&] { return driver("hidprofile" + std::to_string(member), line).has_value(); }, kLimit))
            return false;
    return true;
}

std::string UniversePc::log() const {
    std::ifstream in(dir_.path() / (name_ + ".log"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

core::Result<std::unique_ptr<VethPair>> startLinkedOnVeth(UniversePc& server, UniversePc& client, PeerSeed& seed) {
    auto pair = seedPeersOnVeth(server.root(), client.root(), seed);
    if (!pair) return pair.error();
    server.setNetworkNamespace((*pair)->server().ns);
    client.setNetworkNamespace((*pair)->client().ns);
    // A program that did not come up ends here, before the pair and its namespaces go.
    if (!server.start()) {
        server.kill();
        return core::makeError(std::errc::timed_out, "the server PC's program did not start:\n" + server.log());
    }
    if (!client.start()) {
        client.kill();
        server.kill();
        return core::makeError(std::errc::timed_out, "the client PC's program did not start:\n" + client.log());
    }
    return pair;
}

}  // namespace tests
