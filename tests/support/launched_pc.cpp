#include "tests/support/launched_pc.hpp"

#include "tests/support/veth_pair.hpp"

#include "core/bytes.hpp"
#include "core/pipe_frame.hpp"
#include "platform/sessions.hpp"
#include "platform/sim/sim_control_server.hpp"
#include "universe/host/service_pipe_server.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tests {
namespace {

// A program under a sanitizer on a loaded machine takes well over ten seconds to serve its pipe
// (its start runs the OpenSSL tool for its certificates) and to end.
constexpr auto kLimit = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(100);

// The launcher's one child: the engine program; 0 when it has none.
int workerOf(int launcher) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses of its own.
        const auto name_end = stat.rfind(')');
        if (name_end == std::string::npos) continue;
        std::istringstream rest(stat.substr(name_end + 1));
        std::string state;
        int parent = 0;
        if (rest >> state >> parent && parent == launcher) return std::stoi(entry.path().filename().string());
    }
    return 0;
}

}  // namespace

LaunchedPc::LaunchedPc(std::string name, std::filesystem::path dir, std::string network_namespace,
                       std::filesystem::path bluetooth_air)
    : name_(std::move(name)),
      root_(dir),
      namespace_(std::move(network_namespace)),
      air_(std::move(bluetooth_air)),
      log_(dir / (name_ + ".log")) {}

LaunchedPc::~LaunchedPc() {
    if (launcher_ && !stop()) kill();
    stopReading();
}

bool LaunchedPc::start() {
    if (launcher_) return false;
    std::filesystem::path program = builtProgram("velmar-launch");
    std::vector<std::string> args;
    if (!namespace_.empty()) {
        // ip execs the launcher in the namespace: the process stays the launcher itself.
        args = {"netns", "exec", namespace_, program.string()};
        program = VethPair::ipProgram();
    }
    // A log level of the caller's own is kept, for a closer look at a run.
    const char* level = std::getenv("VELMAR_LOG");
    std::vector<std::string> env{"VELMAR_ROOT=" + root_.dir().string(),
                                 std::string("VELMAR_LOG=") + (level != nullptr ? level : "info")};
    if (!air_.empty()) env.push_back("VELMAR_BLUETOOTH_AIR=" + air_.string());
    launcher_ = std::make_unique<ChildProcess>(program, args, env, log_);
    reading_ = true;
    reader_ = std::thread([this] { readPipe(); });
    return eventually([this] { return pipe() != nullptr; }, kLimit);
}

std::optional<int> LaunchedPc::stop() {
    if (!launcher_) return 0;
    launcher_->signal(SIGINT);
    auto code = launcher_->waitFor(kLimit);
    if (code) launcher_.reset();
    stopReading();
    return code;
}

void LaunchedPc::kill() {
    if (!launcher_) return;
    if (const int worker = workerOf(launcher_->pid()); worker > 0) ::kill(worker, SIGKILL);
    if (!launcher_->waitFor(kLimit)) launcher_->signal(SIGKILL);
    launcher_.reset();
    stopReading();
}

void LaunchedPc::stopReading() {
    reading_ = false;
    if (reader_.joinable()) reader_.join();
    std::lock_guard lock(mutex_);
    pipe_.reset();
}

std::shared_ptr<PipeTestClient> LaunchedPc::pipe() const {
    std::lock_guard lock(mutex_);
    return pipe_;
}

bool LaunchedPc::connectPipe() {
    const auto session = platform::sessions::processSession();
    auto client = PipeTestClient::connect(root_, Velmar::Host::ServicePipeServer::pipeName(session), kPoll);
    if (!client) return false;
    auto pipe = std::make_shared<PipeTestClient>(std::move(*client));
    // The desktop program's first two frames on every connection.
    pipe->sendHello(core::PIPE_ID_VALUE);
    core::Bytes id(4);
    core::storeLe32(id.data(), session);
    pipe->send(core::PipeCommand::PIPE_CMD_SESSION_ID, 0, id);
    std::lock_guard lock(mutex_);
    pipe_ = std::move(pipe);
    return true;
}

void LaunchedPc::readPipe() {
    while (reading_) {
        auto pipe = this->pipe();
        if (!pipe) {
            connectPipe();
            continue;
        }
        if (!pipe->readable(kPoll)) continue;
        std::optional<Frame> frame;
        if (!pipe->closedByPeer(std::chrono::milliseconds(0))) frame = pipe->receive(std::chrono::seconds(10));
        if (!frame) {
            // The engine program closed its pipe: a new one comes with its next engine.
            std::lock_guard lock(mutex_);
            if (pipe_ == pipe) pipe_.reset();
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            frames_.push_back(*frame);
        }
        arrived_.notify_all();
        if (listener_) listener_(*this, *frame);
    }
}

bool LaunchedPc::send(std::uint8_t code, std::uint8_t parameter, const core::Bytes& payload) {
    auto pipe = this->pipe();
    if (!pipe) return false;
    pipe->send(code, parameter, payload);
    return true;
}

std::vector<LaunchedPc::Frame> LaunchedPc::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::size_t LaunchedPc::frameCount() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

std::optional<std::size_t> LaunchedPc::waitForFrame(std::size_t from, const std::function<bool(const Frame&)>& check,
                                                    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> found;
    arrived_.wait_for(lock, timeout, [&] {
        for (; from < frames_.size(); ++from) {
            if (check(frames_[from])) {
                found = from;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<std::string> LaunchedPc::driver(const std::string& stand_in, const std::string& line) const {
    auto reply = platform::sim::sendSimControl(platform::sim::simControlPath(root_, stand_in), line);
    if (!reply || !reply->starts_with("ok\n")) return std::nullopt;
    return reply->substr(3);
}

std::string LaunchedPc::log() const {
    std::ifstream in(log_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace tests
