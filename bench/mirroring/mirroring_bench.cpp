// A mirrored screen at 1080p60: ffmpeg's test pattern as H.264 pushed at 60 access units a
// second on a receiver thread, decoded and presented by a mirroring window. A program to run by
// hand on an X display, e.g.
//   xvfb-run -s "-screen 0 1920x1200x24" build/bin/mirroring_bench [seconds]
// Prints the pictures presented per second, the CPU time of this process per picture, the time
// from PushVideoPacket to the present of the same picture (p50, p99) and, with a sender on
// loopback, the time from the send of a picture's packet to its present (p50, p99).
#include "center/receiver/mirror_stream.hpp"
#include "center/receiver/player/decoding_stream.hpp"
#include "center/receiver/player/mirror_screen.hpp"
#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_messages.hpp"
#include "center/receiver/receiver_session.hpp"
#include "platform/ui/host/host.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/win_app.hpp"
#include "tests/center/receiver/mirror_test_sender.hpp"
#include "tests/center/receiver/player/h264_access_units.hpp"

#include <asio/executor_work_guard.hpp>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using namespace Velmar::Http::Receiver;
using namespace platform::ui;
using Steady = std::chrono::steady_clock;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const auto folder = std::filesystem::temp_directory_path() / ("mirroring-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::printf("making %d s of 1080p60 H.264 with ffmpeg...\n", seconds);
    const auto units = tests::splitAccessUnits(tests::makeTestPattern(folder, 1920, 1080, seconds * 60, 60, "testsrc2"));
    std::filesystem::remove_all(folder);
    if (units.empty()) {
        std::fprintf(stderr, "ffmpeg made no stream\n");
        return 1;
    }

    const auto bin = std::filesystem::canonical("/proc/self/exe").parent_path();
    auto pack = ResourceModule::load((bin / "VelmarCenter.pack").string());
    if (!pack) {
        std::fprintf(stderr, "%s\n", pack.error().message().c_str());
        return 1;
    }
    ResourceModule::setCurrent(*pack);
    auto ui = WindowSystem::create({});
    auto host = host::Host::create(**ui);
    if (!host) {
        std::fprintf(stderr, "no X display: %s\n", host.error().message().c_str());
        return 1;
    }

    asio::io_context io;
    asio::strand<asio::any_io_executor> strand(io.get_executor());
    ReceiverContext context(io, strand);
    const auto loopback = asio::ip::make_address("127.0.0.1");
    auto session = std::make_shared<ReceiverSession>(context, io, asio::ip::tcp::endpoint(loopback, 0),
                                                     asio::ip::tcp::endpoint(loopback, 0), "127.0.0.1", -1);
    auto stream = std::make_shared<DecodingStream>(*session);
    session->stream = stream;
    MirrorScreen screen(*session, {});
    context.send_to_main_window = [&](UINT message, WParam, LParam) {
        if (message == WM_VELMAR_MIRROR_VIDEO_START) screen.ResumeVideo();
    };
    if (!screen.CreateScreen() || !screen.StartPlayback() || !stream->OpenVideoDecoder() || !stream->StartVideo()) {
        std::fprintf(stderr, "playback did not start\n");
        return 1;
    }

    const auto runLoop = [&](const auto& until) {
        while (!until()) {
            Msg msg;
            while ((*ui)->peekMessage(msg)) {
                if (!AfxPreTranslateMessage(&msg)) (*ui)->dispatchMessage(msg);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    const auto push = [&](const tests::AccessUnit& unit, std::int64_t timestamp) {
        stream->PushVideoPacket(unit.parameter_sets ? CODEC_CONFIG_TIMESTAMP : timestamp, unit.bytes.data(),
                                static_cast<std::uint32_t>(unit.bytes.size()));
    };

    // Throughput: a receiver thread pushes one access unit every 1/60 s, as a sender does; the
    // GUI thread runs the program's loop.
    std::size_t pictures = 0;
    for (const auto& unit : units) pictures += unit.parameter_sets ? 0 : 1;
    std::atomic<bool> done{false};
    const auto start = Steady::now();
    const double cpu_start = cpuSeconds();
    std::thread receiver([&] {
        std::int64_t picture = 0;
        for (const auto& unit : units) {
            if (!unit.parameter_sets) std::this_thread::sleep_until(start + std::chrono::microseconds(picture++ * 1'000'000 / 60));
            push(unit, picture);
        }
        done = true;
    });
    runLoop([&] { return done && screen.pictures().undisplayed() == 0; });
    const double wall = std::chrono::duration<double>(Steady::now() - start).count();
    const double cpu = cpuSeconds() - cpu_start;
    receiver.join();
    const std::uint64_t presented = screen.presentedPictures();
    std::printf("%zu pictures pushed, %llu presented in %.2f s: %.1f fps\n", pictures,
                static_cast<unsigned long long>(presented), wall, static_cast<double>(presented) / wall);
    std::printf("CPU time per picture: %.2f ms (%.0f %% of one core)\n", cpu * 1000.0 / static_cast<double>(pictures),
                100.0 * cpu / wall);

    // Latency: each picture pushed (on the GUI thread, so that nothing else runs in between) once
    // the one before was presented, at most 60 a second; the time until its present.
    std::vector<double> latencies;
    const std::size_t sample = std::min<std::size_t>(pictures, 300);
    std::size_t picture = 0;
    for (const auto& unit : units) {
        if (unit.parameter_sets) {
            push(unit, 0);
            continue;
        }
        if (picture++ == sample) break;
        const std::uint64_t before = screen.presentedPictures();
        const auto due = Steady::now() + std::chrono::microseconds(1'000'000 / 60);
        const auto pushed = Steady::now();
        push(unit, static_cast<std::int64_t>(picture));
        runLoop([&] { return screen.presentedPictures() > before || Steady::now() - pushed > std::chrono::seconds(1); });
        if (screen.presentedPictures() > before) latencies.push_back(std::chrono::duration<double, std::milli>(Steady::now() - pushed).count());
        std::this_thread::sleep_until(due);
    }
    std::printf("push to present over %zu pictures: p50 %.1f ms, p99 %.1f ms\n", latencies.size(),
                percentile(latencies, 0.50), percentile(latencies, 0.99));

    // Loopback sender: the pictures sent at 60 a second as a sender sends them, encrypted and
    // length-prefixed, to a mirroring stream on a receiver thread; the time from the send of each
    // picture's packet to its present. A picture is handed over when the next header comes, so
    // a live stream adds up to one picture interval here.
    auto work = asio::make_work_guard(io);
    std::thread io_thread([&] { io.run(); });
    auto mirror = MirrorStream::create(session);
    const SessionKey key{};
    const SharedSecret secret{};
    mirror->SetKeys(key, secret);
    std::uint16_t port = 0;
    auto sender_cipher = MirrorVideoCipher::create(key, secret, 1);
    if (mirror->Start(1, port) != 0 || !sender_cipher) {
        std::fprintf(stderr, "no mirroring stream\n");
        return 1;
    }
    tests::MirrorTestSender sender(*sender_cipher);
    sender.connect(port);
    std::vector<Steady::time_point> sent;
    std::vector<double> sender_latencies;
    const std::uint64_t presented_before = screen.presentedPictures();
    const auto note_presents = [&] {
        while (presented_before + sender_latencies.size() < screen.presentedPictures() && sender_latencies.size() < sent.size())
            sender_latencies.push_back(std::chrono::duration<double, std::milli>(Steady::now() - sent[sender_latencies.size()]).count());
    };
    const auto sender_start = Steady::now();
    for (const auto& unit : units) {
        const auto units_of = tests::nalUnitsOf(unit.bytes);
        if (unit.parameter_sets) {
            if (units_of.size() == 2) sender.sendParameterSets(units_of[0], units_of[1]);
            continue;
        }
        if (sent.size() == sample) break;
        const auto due = sender_start + std::chrono::microseconds(static_cast<std::int64_t>(sent.size()) * 1'000'000 / 60);
        runLoop([&] {
            note_presents();
            return Steady::now() >= due;
        });
        sent.push_back(Steady::now());
        sender.sendVideo(units_of, tests::ntpTime(static_cast<std::uint32_t>(sent.size()), 0));
    }
    sender.sendHeartbeat();
    const auto last_sent = Steady::now();
    runLoop([&] {
        note_presents();
        return sender_latencies.size() == sent.size() || Steady::now() - last_sent > std::chrono::seconds(1);
    });
    std::printf("sender's packet to present over %zu of %zu pictures: p50 %.1f ms, p99 %.1f ms\n",
                sender_latencies.size(), sent.size(), percentile(sender_latencies, 0.50),
                percentile(sender_latencies, 0.99));
    sender.close();
    mirror->PostStop(false);
    screen.PauseVideo();
    work.reset();
    mirror.reset();
    io.stop();
    io_thread.join();
    screen.StopPlayback();
    screen.DestroyWindow();
    return 0;
}
