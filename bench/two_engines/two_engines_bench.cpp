// Measures a key press from the server PC's keyboard filter driver to the client PC's: two
// VelmarUniverse programs on roots of their own, each in a network namespace at one end of a veth
// pair (which takes root), seeded as a server and its client there, the input switched to the client; each press is fed to the server's keyboard simulator and timed
// until the client's keyboard simulator lists it as injected. Prints median and p99.
//
//   two_engines_bench [presses]     (default 300; VELMAR_BIN_DIR names the programs' folder,
//                                    by default the folder of this program)
//
// The client's log is read by polling it, so each press gives a lower and an upper bound; the
// time of one poll (which grows with the log) is printed beside them.

#include "core/pipe_frame.hpp"
#include "tests/support/peer_seed.hpp"
#include "tests/support/universe_pc.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLimit = std::chrono::seconds(10);
const std::string kKeyboard = "DrqVelmarKbFilter";

std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void printFigures(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))]; };
    std::printf("%-32s median %8.1f us   p99 %8.1f us   min %8.1f us   max %8.1f us   (%zu)\n", what, at(0.5),
                at(0.99), values.front(), values.back(), values.size());
}

// When a record was seen injected: the client's log is read by polling, so the injection lies
// between the start of the last poll that did not list it and the end of the first that did.
struct Seen {
    Clock::time_point not_before;
    Clock::time_point by;
};

// Waits until the client's keyboard has injected `count` records; nothing when they did not come
// in time.
std::optional<Seen> waitForInjected(const tests::UniversePc& client, std::size_t count, Clock::time_point fed) {
    const auto deadline = Clock::now() + kLimit;
    Clock::time_point not_before = fed;
    while (Clock::now() < deadline) {
        const auto asked = Clock::now();
        const auto log = client.driver(kKeyboard, "injected");
        if (log && lineCount(*log) >= count) return Seen{not_before, Clock::now()};
        not_before = asked;
    }
    return std::nullopt;
}

int fail(const char* what, const tests::UniversePc& server, const tests::UniversePc& client) {
    std::fprintf(stderr, "%s\nserver:\n%s\nclient:\n%s\n", what, server.log().c_str(), client.log().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    if (std::getenv("VELMAR_BIN_DIR") == nullptr)
        setenv("VELMAR_BIN_DIR", std::filesystem::absolute(argv[0]).parent_path().c_str(), 1);

    tests::UniversePc server("server");
    tests::UniversePc client("client");
    tests::PeerSeed seed;
    const auto veth = tests::startLinkedOnVeth(server, client, seed);
    if (!veth) return fail(veth.error().message().c_str(), server, client);
    constexpr std::uint8_t kControlAndData = 0x0C;
    constexpr std::uint8_t kServerLinkSlot = 6;
    if (!client.waitForDeviceState(kServerLinkSlot, kControlAndData) ||
        !server.waitForDeviceState(seed.slot, kControlAndData))
        return fail("the client holds no control and data channels", server, client);
    server.send(core::PipeCommand::PIPE_CMD_SWITCH_INPUT, seed.position);
    if (!client.waitForEvent(core::PipeEvent::PIPE_EVT_TARGET_CHANGED,
                             [](const tests::PipeTestClient::Frame& frame) { return frame.parameter != 255; }))
        return fail("the input did not move to the client", server, client);

    std::vector<double> earliest, latest;
    std::size_t injected = 0;
    for (int i = 0; i < presses; ++i) {
        // The press is timed; its release only keeps the key from staying down.
        for (const bool press : {true, false}) {
            const auto fed = Clock::now();
            if (!server.driver(kKeyboard, press ? "feed 1e" : "feed 1e up"))
                return fail("the server's keyboard took no key", server, client);
            const auto seen = waitForInjected(client, ++injected, fed);
            if (!seen) return fail("a key never reached the client", server, client);
            if (!press) continue;
            earliest.push_back(micros(seen->not_before - fed));
            latest.push_back(micros(seen->by - fed));
        }
    }
    std::vector<double> poll_times;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        client.driver(kKeyboard, "injected");
        poll_times.push_back(micros(Clock::now() - start));
    }

    // The server dies and comes back: how long until the client holds both channels again.
    server.kill();
    if (!client.waitForDeviceState(kServerLinkSlot, kControlAndData, true))
        return fail("the client did not see the server go", server, client);
    const auto restarted = Clock::now();
    if (!server.start() || !client.waitForDeviceState(kServerLinkSlot, kControlAndData))
        return fail("the link did not come back", server, client);
    const double relinked = micros(Clock::now() - restarted) / 1000.0;

    std::printf("key press, server keyboard driver to client injection, %d presses over TLS on a veth pair\n", presses);
    printFigures("driver to injection, at least", earliest);
    printFigures("driver to injection, at most", latest);
    printFigures("one poll of the client, at end", poll_times);
    std::printf("server started again: both channels back after %.0f ms\n", relinked);
    return server.stop() == 0 && client.stop() == 0 ? 0 : 1;
}
