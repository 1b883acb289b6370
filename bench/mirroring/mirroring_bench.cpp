// A mirrored screen at 1080p60: ffmpeg's test pattern as H.264 pushed at 60 access units a
// second on a receiver thread, decoded and presented by a mirroring window. A program to run by
// hand on an X display, e.g.
//   xvfb-run -s "-screen 0 1920x1200x24" build/bin/mirroring_bench [seconds]
// Prints the pictures presented per second, the CPU time of this process per picture and the
// time from PushVideoPacket to the present of the same picture (p50, p99).
#include "center/receiver/player/decoding_stream.hpp"
#include "center/receiver/player/mirror_screen.hpp"
#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_messages.hpp"
#include "center/receiver/receiver_session.hpp"
#include "platform/ui/host/host.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/win_app.hpp"
#include "tests/center/receiver/player/h264_access_units.hpp"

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
    ReceiverSession session{context, io, {}, {}, "192.0.2.1", -1};
    auto stream = std::make_shared<DecodingStream>(session);
    session.stream = stream;
    MirrorScreen screen(session, {});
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
    screen.PauseVideo();
    std::printf("push to present over %zu pictures: p50 %.1f ms, p99 %.1f ms\n", latencies.size(),
                percentile(latencies, 0.50), percentile(latencies, 0.99));
    screen.StopPlayback();
    screen.DestroyWindow();
    return 0;
}
