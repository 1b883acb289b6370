// Measures a key press and a mouse move from the server PC's filter driver to the client PC's: two
// VelmarUniverse programs on roots of their own, each in a network namespace at one end of a veth
// pair (which takes root), seeded as a server and its client there, the input switched to the
// client; each record is fed to the server's driver simulator and timed until the client's
// simulator injects it. Prints median, p99, p99.9 and max.
//
//   two_engines_bench [presses]     (default 1000, and as many mouse moves; VELMAR_BIN_DIR names the
//                                    programs' folder, by default the folder of this program)
//
// Both simulators note the moment a record is typed and the moment one is injected on the
// machine's monotonic clock, and the figures are the difference of the two: the client is asked
// only whether the record has come, sparingly, so asking neither bounds nor slows what is measured.

#include "core/pipe_frame.hpp"
#include "tests/support/peer_seed.hpp"
#include "tests/support/universe_pc.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLimit = std::chrono::seconds(10);
const std::string kKeyboard = "DrqVelmarKbFilter";
const std::string kMouse = "DrqVelmarMouFilter";

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void printFigures(const char* what, std::vector<double> values) {
    if (values.empty()) {
        std::printf("%-34s no figures\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))]; };
    std::printf("%-34s median %8.1f us   p99 %8.1f us   p99.9 %8.1f us   max %8.1f us   (%zu)\n", what, at(0.5),
                at(0.99), at(0.999), values.back(), values.size());
}

// The moments a driver noted ("fed" or "injected") after its first `after`, in nanoseconds;
// nothing when it did not answer.
std::optional<std::vector<std::int64_t>> moments(const tests::UniversePc& pc, const std::string& driver,
                                                 const char* kind, std::size_t after = 0) {
    const auto reply = pc.driver(driver, std::string("moments ") + kind + " " + std::to_string(after));
    if (!reply) return std::nullopt;
    std::vector<std::int64_t> values;
    std::istringstream lines(*reply);
    for (std::int64_t value = 0; lines >> value;) values.push_back(value);
    return values;
}

// The moment the client's driver injected its `count`-th record since it started; nothing when it
// did not come in time. Asked every 200 us for that record alone: the moment, not the asking,
// times the record, and the driver notes its moments without waiting for an answer to be written.
std::optional<std::int64_t> waitForInjected(const tests::UniversePc& client, const std::string& driver,
                                            std::size_t count) {
    const auto deadline = Clock::now() + kLimit;
    while (Clock::now() < deadline) {
        const auto injected = moments(client, driver, "injected", count - 1);
        if (injected && !injected->empty()) return injected->front();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::nullopt;
}

// Feeds `count` records with `feed` (its argument counts from 0) and returns each one's time from
// the server's driver to the client's injection, in microseconds, up to the first that did not
// come; nothing when the drivers did not answer.
std::optional<std::vector<double>> timeRecords(const tests::UniversePc& server, const tests::UniversePc& client,
                                               const std::string& driver, int count,
                                               const std::function<std::string(int)>& feed, bool timed_only_even) {
    const auto fed_before = moments(server, driver, "fed");
    const auto injected_before = moments(client, driver, "injected");
    if (!fed_before || !injected_before) return std::nullopt;
    std::vector<std::int64_t> injected_at;
    for (int i = 0; i < count; ++i) {
        if (!server.driver(driver, feed(i))) return std::nullopt;
        const auto at = waitForInjected(client, driver, injected_before->size() + static_cast<std::size_t>(i) + 1);
        if (!at) break;
        injected_at.push_back(*at);
    }
    const auto fed = moments(server, driver, "fed", fed_before->size());
    if (!fed || fed->size() < injected_at.size()) return std::nullopt;
    std::vector<double> figures;
    for (int i = 0; i < static_cast<int>(injected_at.size()); ++i) {
        if (timed_only_even && i % 2 != 0) continue;
        const std::int64_t typed = (*fed)[static_cast<std::size_t>(i)];
        figures.push_back(static_cast<double>(injected_at[static_cast<std::size_t>(i)] - typed) / 1000.0);
    }
    return figures;
}

int fail(const char* what, const tests::UniversePc& server, const tests::UniversePc& client) {
    std::fprintf(stderr, "%s\nserver:\n%s\nclient:\n%s\n", what, server.log().c_str(), client.log().c_str());
    return 1;
}

double loadAverage() {
    double one = 0;
    std::ifstream("/proc/loadavg") >> one;
    return one;
}

}  // namespace

int main(int argc, char** argv) {
    // At most 2000: the drivers keep the last 4096 moments, and a press is fed with its release.
    const int presses = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 2000) : 1000;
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

    // Each press is timed; its release only keeps the key from staying down.
    const auto keys = timeRecords(server, client, kKeyboard, 2 * presses,
                                  [](int i) { return i % 2 == 0 ? std::string("feed 1e") : std::string("feed 1e up"); },
                                  true);
    if (!keys || keys->size() != static_cast<std::size_t>(presses))
        return fail("a key never reached the client", server, client);
    // One pixel right, then one down, and so on: a move back would find the server's picture of
    // the client's cursor at an edge and take the input back. At most 1000 pixels either way fit
    // the client's screen from wherever the cursor entered it.
    const auto moves = timeRecords(server, client, kMouse, presses,
                                   [](int i) { return i % 2 == 0 ? std::string("feed 1 0") : std::string("feed 0 1"); },
                                   false);
    if (!moves) return fail("the mouse drivers did not answer", server, client);

    // The server dies and comes back: how long until the client holds both channels again.
    server.kill();
    if (!client.waitForDeviceState(kServerLinkSlot, kControlAndData, true))
        return fail("the client did not see the server go", server, client);
    const auto restarted = Clock::now();
    if (!server.start() || !client.waitForDeviceState(kServerLinkSlot, kControlAndData))
        return fail("the link did not come back", server, client);
    const double relinked = micros(Clock::now() - restarted) / 1000.0;

    std::printf("server driver to client injection over TLS on a veth pair, %d presses and %d moves (load %.2f)\n",
                presses, presses, loadAverage());
    printFigures("key press", *keys);
    printFigures("mouse move", *moves);
    if (moves->size() != static_cast<std::size_t>(presses))
        std::printf("only %zu of %d mouse moves reached the client within %lld s\n", moves->size(), presses,
                    static_cast<long long>(kLimit.count()));
    std::printf("server started again: both channels back after %.0f ms\n", relinked);
    return server.stop() == 0 && client.stop() == 0 ? 0 : 1;
}
