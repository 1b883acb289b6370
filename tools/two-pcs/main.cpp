// velmar-two-pcs: two PCs of this machine, each VelmarUniverse started by the launcher on a root of
// its own, in a network namespace at one end of a veth pair and with its own radio in one
// Bluetooth world, brought together the way their user does it: server mode, the server's pairing
// step, the layout, the device's settings with the network link preferred, the adapters. Every
// pipe event of both PCs is shown as it comes; once both report every link, the input goes to the
// client's place and a key typed at the server's keyboard comes out of the client's. Ctrl-C (or
// SIGTERM) ends both PCs; the exit code is 0 when both ended cleanly. Needs root.
//
//   velmar-two-pcs      (the programs beside this one; VELMAR_BIN_DIR names another folder)
#include "tests/support/two_pcs.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void onStopSignal(int) { stop_requested = 1; }

std::mutex print_mutex;

void say(const std::string& line) {
    std::lock_guard lock(print_mutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main() {
    if (std::getenv("VELMAR_BIN_DIR") == nullptr) {
        std::error_code ec;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) ::setenv("VELMAR_BIN_DIR", self.parent_path().c_str(), 1);
    }
    if (const auto reason = tests::VethPair::unavailableReason(); !reason.empty()) {
        std::fprintf(stderr, "velmar-two-pcs: %s; nothing started\n", reason.c_str());
        return 1;
    }
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);

    auto made = tests::TwoPcs::create([](const tests::LaunchedPc& pc, const tests::LaunchedPc::Frame& frame) {
        say(pc.name() + " pipe: " + tests::describePipeEvent(frame));
    });
    if (!made) {
        std::fprintf(stderr, "velmar-two-pcs: %s\n", made.error().message().c_str());
        return 1;
    }
    auto& pcs = **made;
    say("server: root " + pcs.server().root().dir().string() + ", namespace " + pcs.veth().server().ns + ", " +
        pcs.veth().server().ipv4_text);
    say("client: root " + pcs.client().root().dir().string() + ", namespace " + pcs.veth().client().ns + ", " +
        pcs.veth().client().ipv4_text);

    using Step = core::Result<void> (tests::TwoPcs::*)();
    const std::pair<const char*, Step> steps[] = {
        {"both PCs start through the launcher; the server PC switches to server mode", &tests::TwoPcs::start},
        {"the server's pairing step takes the client PC, paired in both Bluetooth worlds", &tests::TwoPcs::pair},
        {"the layout places the new device right of the server's screen", &tests::TwoPcs::place},
        {"the device's settings prefer the network link", &tests::TwoPcs::preferNetwork},
        {"each PC chooses its adapter facing the other", &tests::TwoPcs::chooseAdapters},
        {"waiting for the session, the address exchange and both channels", &tests::TwoPcs::awaitLinked},
        {"the server's desktop program sends the input to the client's place", &tests::TwoPcs::switchToClient},
    };
    bool up = true;
    for (const auto& [what, step] : steps) {
        if (stop_requested) break;
        say(std::string("step: ") + what);
        if (auto done = (pcs.*step)(); !done) {
            say("failed: " + done.error().message());
            up = false;
            break;
        }
    }
    constexpr std::uint8_t kKeyA = 0x1E;
    if (up && !stop_requested) {
        say("step: a key (make code 1E) typed at the server's keyboard");
        auto typed = pcs.typeKey(kKeyA);
        if (typed) say("the client injected:\n" + tests::TwoPcs::injectedKey(kKeyA));
        else say("failed: " + typed.error().message());
        up = static_cast<bool>(typed);
    }
    if (!up) say("server's log:\n" + pcs.server().log() + "\nclient's log:\n" + pcs.client().log());
    if (up && !stop_requested) say("running; press Ctrl-C to end both PCs");
    while (up && !stop_requested) {
        struct timespec pause {0, 100'000'000};
        nanosleep(&pause, nullptr);
    }
    say(up ? "stopping: each launcher sets its exit event" : "stopping both PCs");
    const auto client = pcs.client().stop();
    const auto server = pcs.server().stop();
    say("client ended with exit code " + (client ? std::to_string(*client) : std::string("none")) +
        ", server with " + (server ? std::to_string(*server) : std::string("none")));
    return up && client == 0 && server == 0 ? 0 : 1;
}
