// Senders that connect one after another to a receiver on loopback, where the system's neighbour
// table never has their hardware address (as for a peer on another adapter, or one not yet
// resolved), so every connection waits the resolve wait (1 s) before it is served. A program to
// run by hand:
//   build/bin/receiver_accept_bench [connections [per second]]      (default 200, 20)
// Each sender connects, sends OPTIONS and waits for the reply. Prints when the last reply came
// (from the first connect) and each sender's time from its connect to its reply (p50, p99, max);
// what a connection costs beyond the resolve wait is time it was kept waiting behind others.
#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_server.hpp"
#include "platform/firewall.hpp"
#include "platform/neighbour_table.hpp"
#include "platform/process.hpp"
#include "platform/root.hpp"

#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace Velmar::Http::Receiver;
using Steady = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// One sender's connection: connect, OPTIONS, the reply's first line.
struct Sender {
    explicit Sender(asio::io_context& io) : socket(io) {}
    asio::ip::tcp::socket socket;
    std::string reply;
    Steady::time_point started;
    Steady::time_point done;
    double seconds = -1;
    std::error_code error;
};

bool makeCertificate(const std::filesystem::path& dir) {
    platform::ProcessOptions options;
    options.timeout = std::chrono::seconds(30);
    const auto made = platform::runProcess(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
         "/CN=velmar0011223344550a", "-days", "2", "-keyout", (dir / "key.pem").string(), "-out",
         (dir / "cert.pem").string()},
        options);
    if (!made || made->exit_code != 0) return false;
    std::ofstream out(dir / "device.pem");
    out << std::ifstream(dir / "cert.pem").rdbuf() << std::ifstream(dir / "key.pem").rdbuf();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int rate = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    const auto dir = std::filesystem::temp_directory_path() / ("receiver-accept-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    if (!makeCertificate(dir)) {
        std::fprintf(stderr, "openssl made no certificate\n");
        return 1;
    }
    platform::Root root(dir / "root");
    auto firewall = std::make_shared<platform::Firewall>(root);
    for (const char* name : {kMirroringRuleTcp, kMirroringRuleUdp}) {
        platform::FirewallRule rule;
        rule.name = name;
        if (!firewall->add(rule)) {
            std::fprintf(stderr, "no firewall rule %s\n", name);
            return 1;
        }
    }

    asio::io_context core_io;
    auto work = asio::make_work_guard(core_io);
    asio::strand<asio::any_io_executor> strand(core_io.get_executor());
    ReceiverContext context(core_io, strand);
    context.settings.port = 0;
    context.firewall = firewall;
    context.key_seed_file = dir / "receiver.key";
    context.body_folder = dir / "bodies";
    // Loopback is on no adapter the table is asked about: every lookup misses.
    context.neighbours = platform::makeSystemNeighbourTable();
    context.adapter_luid = 0;
    std::thread core_thread([&] { core_io.run(); });
    const auto onStrand = [&](auto job) {
        std::promise<void> done;
        asio::post(strand, [&] {
            job();
            done.set_value();
        });
        done.get_future().wait();
    };
    onStrand([&] {
        context.server = std::make_unique<ReceiverServer>(context, (dir / "device.pem").string());
        context.server->BeginStart();
    });
    std::uint16_t port = 0;
    for (int i = 0; i < 500 && port == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        onStrand([&] { port = context.server->port(); });
    }
    if (port == 0) {
        std::fprintf(stderr, "the receiver did not start\n");
        return 1;
    }
    std::printf("receiver on port %u, resolve wait %lld ms; %d senders, %d a second\n", port,
                static_cast<long long>(context.settings.resolve_wait.count()), count, rate);

    asio::io_context io;
    const std::string options = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    std::vector<std::unique_ptr<Sender>> senders;
    const auto start = Steady::now();
    asio::steady_timer pace(io);
    std::function<void()> connectNext = [&] {
        if (static_cast<int>(senders.size()) == count) return;
        auto& sender = *senders.emplace_back(std::make_unique<Sender>(io));
        sender.started = Steady::now();
        pace.expires_at(start + std::chrono::microseconds(1000000LL * static_cast<long long>(senders.size()) / rate));
        pace.async_wait([&](const std::error_code&) { connectNext(); });
        sender.socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, [&](const std::error_code& error) {
            sender.error = error;
            if (error) return;
            asio::async_write(sender.socket, asio::buffer(options), [&](const std::error_code& error, std::size_t) {
                sender.error = error;
                if (error) return;
                asio::async_read_until(sender.socket, asio::dynamic_buffer(sender.reply), "\r\n",
                                       [&](const std::error_code& error, std::size_t) {
                                           sender.error = error;
                                           if (!error && sender.reply.starts_with("RTSP/1.0 200"))
                                               sender.seconds = std::chrono::duration<double>(Steady::now() - sender.started).count();
                                           sender.done = Steady::now();
                                       });
            });
        });
    };
    connectNext();
    io.run_for(std::chrono::seconds(300));

    std::vector<double> times;
    std::map<std::string, int> failures;
    Steady::time_point last = start;
    for (const auto& sender : senders) {
        last = std::max(last, sender->done);
        if (sender->seconds >= 0) times.push_back(sender->seconds);
        else ++failures[sender->error ? sender->error.message() : "no reply"];
    }
    for (const auto& [failure, times_seen] : failures) std::printf("%d failed: %s\n", times_seen, failure.c_str());
    std::printf("answered %zu of %d; last reply after %.2f s; per connection p50 %.2f s, p99 %.2f s, max %.2f s\n",
                times.size(), count, std::chrono::duration<double>(last - start).count(),
                percentile(times, 0.5), percentile(times, 0.99), percentile(times, 1.0));

    senders.clear();
    onStrand([&] {
        context.server->Stop();
        context.server.reset();
    });
    work.reset();
    core_thread.join();
    std::filesystem::remove_all(dir);
    return times.size() == static_cast<std::size_t>(count) ? 0 : 1;
}
