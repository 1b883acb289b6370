// A mirrored screen kept up with: ffmpeg's test pattern as 60 pictures a second of H.264, at
// 1920x1080 and 1280x720, decoded and presented by a mirroring window. A program to run by hand on
// an X display, not a test:
//   xvfb-run -s "-screen 0 1920x1200x24" build/bin/mirroring_bench [seconds] [--sessions N --at-once M]
//
// Each size is run twice: "direct", a thread pushing each picture into the session's decoder at
// its due time, and "sender", a loopback sender on its own thread sending each picture at its due
// time as a sender does (encrypted, behind its header) to a mirroring stream on a receiver
// thread, followed by a trailing header so the last picture is handed over too. Every picture
// carries its number as the sender's time, so each present is matched with its own send.
// Printed per run: latency from send (push) to present (p50, p99, max), pictures sent, decoded
// and presented, every picture not presented under the rule that dropped it, the same share and
// latency from the second second on, when a picture was first drawn on the window while the display
// showed it ("first seen": a present to a window not yet mapped shows nothing), the GUI thread's
// refresh ticks and the wall time of each drawing (upload, copy, present: the present waits for
// the graphics driver), and the CPU time
// per picture of each thread group (the bench's sender, the receiver thread split into reading
// and decrypting versus decoding, the GUI thread, and the graphics driver's own threads).
//
// Before the runs the display's screen memory is made resident, as on a display in use; the line
// "display: ..." says whether it was.
//
// --only 1080 or --only 720 runs one size; --way direct or --way sender one of the two ways (to
// profile one case alone).
// --sessions N --at-once M: instead of the timed runs, N short mirroring sessions at 1280x720,
// M at a time (keep M small: the window layer redraws every window on the GUI thread), each with
// its window, stream and loopback sender sending 10 pictures; the resident memory is printed
// two seconds after every wave, then once more three seconds after the last. E.g.
//   xvfb-run -s "-screen 0 1920x1200x24" build/bin/mirroring_bench 1 --sessions 40 --at-once 10
#include "center/receiver/mirror_stream.hpp"
#include "center/receiver/picture_tally.hpp"
#include "center/receiver/player/decoding_stream.hpp"
#include "center/receiver/player/mirror_screen.hpp"
#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_messages.hpp"
#include "center/receiver/receiver_session.hpp"
#include "center/receiver/timing_packet.hpp"
#include "center/ui/resource.h"
#include "platform/ui/host/host.hpp"
#include "platform/ui/native_surface.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/win_app.hpp"
#include "tests/center/receiver/mirror_test_sender.hpp"
#include "tests/center/receiver/player/h264_access_units.hpp"

#include <X11/Xlib.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Velmar::Http::Receiver;
using namespace platform::ui;
using Steady = std::chrono::steady_clock;

constexpr char kSenderThread[] = "bench-sender";
constexpr char kReceiverThread[] = "receiver-io";
// Pictures each session of the memory waves sends.
constexpr std::size_t kWavePictures = 10;
// Pictures of the first second: the window shows itself with the first, which costs more than a
// refresh (its host window, the driver's buffers); the figures after it show the steady pace.
constexpr std::size_t kFirstSecond = 60;

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU seconds of each thread of this process by its name, from /proc.
std::map<std::string, double> threadTimes() {
    std::map<std::string, double> times;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        double utime = 0;
        double stime = 0;
        // Fields 3 to 15 of stat; utime and stime are 14 and 15.
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::atof(field.c_str());
            if (i == 15) stime = std::atof(field.c_str());
        }
        times[task.path().filename().string() + ":" + line.substr(open + 1, close - open - 1)] = (utime + stime) / tick;
    }
    return times;
}

// A display in long use has had every page of its screen memory touched long ago; a fresh Xvfb's
// pages are touched for the first time by whatever draws there first, which in this program is the
// mirroring window's first show. One window the size of the screen, mapped (the X server fills
// it) and removed (the root is filled again), touches them all before the runs, on a connection
// of its own: the window layer, the renderer and the receiver see nothing of it.
bool makeScreenMemoryResident() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, screen);
    const Window cover = XCreateWindow(display, RootWindow(display, screen), 0, 0,
                                       static_cast<unsigned>(DisplayWidth(display, screen)),
                                       static_cast<unsigned>(DisplayHeight(display, screen)), 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapWindow(display, cover);
    XSync(display, False);
    XDestroyWindow(display, cover);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// The session's decoder, with the CPU time the receiver thread spends inside it kept apart.
class TimedStream final : public Stream {
public:
    explicit TimedStream(ReceiverSession& session) : decoder_(std::make_shared<DecodingStream>(session)) {}
    bool OpenVideoDecoder() override { return decoder_->OpenVideoDecoder(); }
    bool StartVideo() override { return decoder_->StartVideo(); }
    void StopVideo(bool release) override { decoder_->StopVideo(release); }
    void PushVideoPacket(std::int64_t timestamp, const std::uint8_t* data, std::uint32_t length) override {
        const double before = threadCpuSeconds();
        decoder_->PushVideoPacket(timestamp, data, length);
        const double spent = threadCpuSeconds() - before;
        std::lock_guard lock(mutex_);
        decoding_ += spent;
    }
    void SetQueues(FrameQueue* pictures, FrameQueue* samples) override { decoder_->SetQueues(pictures, samples); }
    StreamLevels levels() const override { return decoder_->levels(); }
    PictureTally* tally() override { return decoder_->tally(); }
    double decodingSeconds() {
        std::lock_guard lock(mutex_);
        return decoding_;
    }

private:
    std::shared_ptr<DecodingStream> decoder_;
    std::mutex mutex_;
    double decoding_ = 0;
};

// The hidden main window's part: the screens of the live sessions, which the session's video
// start and stop messages resume and pause. Sent on the GUI thread only in this program.
struct Screens {
    std::mutex mutex;
    std::map<const void*, MirrorScreen*> by_session;
    void add(const void* session, MirrorScreen* screen) {
        std::lock_guard lock(mutex);
        by_session[session] = screen;
    }
    void remove(const void* session) {
        std::lock_guard lock(mutex);
        by_session.erase(session);
    }
    void handle(UINT message, LParam lparam) {
        std::lock_guard lock(mutex);
        auto it = by_session.find(reinterpret_cast<const void*>(lparam));
        if (it == by_session.end()) return;
        if (message == WM_VELMAR_MIRROR_VIDEO_START) it->second->ResumeVideo();
        if (message == WM_VELMAR_MIRROR_VIDEO_STOP) it->second->PauseVideo();
    }
};

// A receiver io_context on one named thread, as the receiver runs its sessions.
struct ReceiverThread {
    asio::io_context io;
    asio::strand<asio::any_io_executor> strand{io.get_executor()};
    ReceiverContext context{io, strand};
    Screens screens;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread thread{[this] {
        pthread_setname_np(pthread_self(), kReceiverThread);
        io.run();
    }};
    ReceiverThread() {
        context.send_to_main_window = [this](UINT message, WParam, LParam lparam) { screens.handle(message, lparam); };
    }
    ~ReceiverThread() {
        work.reset();
        io.stop();
        thread.join();
    }
};

// One mirroring session with its window and decoder.
struct Mirror {
    std::shared_ptr<ReceiverSession> session;
    std::shared_ptr<TimedStream> stream;
    std::unique_ptr<MirrorScreen> screen;
    std::shared_ptr<MirrorStream> mirror;

    Screens& screens;

    explicit Mirror(ReceiverThread& receiver) : screens(receiver.screens) {
        const auto loopback = asio::ip::make_address("127.0.0.1");
        session = std::make_shared<ReceiverSession>(receiver.context, receiver.io, asio::ip::tcp::endpoint(loopback, 0),
                                                    asio::ip::tcp::endpoint(loopback, 0), "127.0.0.1", -1);
        stream = std::make_shared<TimedStream>(*session);
        session->stream = stream;
        screen = std::make_unique<MirrorScreen>(*session, MirrorScreenSetup{});
        screens.add(session.get(), screen.get());
    }
    // Video starts here, on the GUI thread, so that its message reaches the window there.
    bool start() {
        return screen->CreateScreen() && screen->StartPlayback() && stream->OpenVideoDecoder() && stream->StartVideo();
    }
    // The loopback sender's way in: a mirroring stream whose start starts the video.
    std::uint16_t listen(MirrorVideoCipher*& cipher_out, std::unique_ptr<MirrorVideoCipher>& sender_cipher) {
        mirror = MirrorStream::create(session);
        const SessionKey key{};
        const SharedSecret secret{};
        mirror->SetKeys(key, secret);
        std::uint16_t port = 0;
        sender_cipher = MirrorVideoCipher::create(key, secret, 1);
        if (mirror->Start(1, port) != 0 || !sender_cipher) return 0;
        cipher_out = sender_cipher.get();
        return port;
    }
    void end() {
        if (mirror) mirror->PostStop(true);
        screen->PauseVideo();
        mirror.reset();
        screen->StopPlayback();
        screen->DestroyWindow();
        screens.remove(session.get());
    }
};

// `after_each` runs after each message handled.
void runMessages(WindowSystem& ui, const std::function<bool()>& until, const std::function<void()>& after_each = {}) {
    while (!until()) {
        Msg msg;
        while (ui.peekMessage(msg)) {
            if (!AfxPreTranslateMessage(&msg)) ui.dispatchMessage(msg);
            if (after_each) after_each();
        }
        if (until()) break;
        ui.waitMessage();
    }
}

// As runMessages, but looking again every millisecond: the waves' windows may have no timer
// running to wake the loop.
void pollMessages(WindowSystem& ui, const std::function<bool()>& until) {
    while (!until()) {
        Msg msg;
        while (ui.peekMessage(msg)) {
            if (!AfxPreTranslateMessage(&msg)) ui.dispatchMessage(msg);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct Pattern {
    int width;
    int height;
    std::vector<tests::AccessUnit> units;
    std::size_t pictures() const {
        return static_cast<std::size_t>(std::count_if(units.begin(), units.end(), [](const auto& u) { return !u.parameter_sets; }));
    }
};

// One timed run; `through_sender` picks the loopback sender over the direct push.
void timedRun(WindowSystem& ui, ReceiverThread& receiver, const Pattern& pattern, bool through_sender) {
    Mirror mirror(receiver);
    if (!mirror.start()) {
        std::fprintf(stderr, "playback did not start\n");
        std::exit(1);
    }
    const std::size_t pictures = pattern.pictures();
    std::vector<Steady::time_point> sent(pictures + 1);
    std::vector<double> latencies;
    latencies.reserve(pictures);
    // The same from the second second on, once the window has shown itself.
    std::vector<double> later_latencies;
    // When each picture was presented: the window's first show is the longest wait between two
    // presents of the first second.
    std::vector<Steady::time_point> presented_at;
    presented_at.reserve(pictures);
    PictureTally& tally = *mirror.stream->tally();
    tally.setPresentHook([&](std::int64_t sender_time) {
        const auto number = static_cast<std::size_t>(sender_time / 1'000'000);
        if (number < 1 || number > pictures) return;
        presented_at.push_back(Steady::now());
        latencies.push_back(std::chrono::duration<double, std::milli>(presented_at.back() - sent[number]).count());
        if (number > kFirstSecond) later_latencies.push_back(latencies.back());
    });

    std::unique_ptr<MirrorVideoCipher> sender_cipher;
    MirrorVideoCipher* cipher = nullptr;
    std::uint16_t port = 0;
    if (through_sender) {
        port = mirror.listen(cipher, sender_cipher);
        if (port == 0) {
            std::fprintf(stderr, "no mirroring stream\n");
            std::exit(1);
        }
    }

    const auto before = threadTimes();
    const double decoding_before = mirror.stream->decodingSeconds();
    std::atomic<bool> done{false};
    Steady::time_point last_sent;
    std::thread sender_thread([&] {
        pthread_setname_np(pthread_self(), kSenderThread);
        std::unique_ptr<tests::MirrorTestSender> sender;
        if (through_sender) {
            sender = std::make_unique<tests::MirrorTestSender>(*cipher);
            sender->connect(port);
        }
        const auto start = Steady::now() + std::chrono::milliseconds(100);
        std::size_t number = 0;
        for (const auto& unit : pattern.units) {
            if (!unit.parameter_sets) std::this_thread::sleep_until(start + std::chrono::microseconds(number * 1'000'000 / 60));
            if (!unit.parameter_sets) sent[++number] = Steady::now();
            const auto timestamp = static_cast<std::int64_t>(number) * 1'000'000;
            if (!through_sender) {
                // The decoder belongs to the receiver thread; pushing from here stands in for it.
                mirror.stream->PushVideoPacket(unit.parameter_sets ? CODEC_CONFIG_TIMESTAMP : timestamp, unit.bytes.data(),
                                               static_cast<std::uint32_t>(unit.bytes.size()));
                continue;
            }
            const auto units_of = tests::nalUnitsOf(unit.bytes);
            if (unit.parameter_sets) {
                if (units_of.size() == 2) sender->sendParameterSets(units_of[0], units_of[1]);
            } else {
                sender->sendVideo(units_of, tests::ntpTime(static_cast<std::uint32_t>(number), 0));
            }
        }
        // A header with no payload hands the last picture over.
        if (sender) sender->sendPacket(2, 0, {});
        last_sent = Steady::now();
        done = true;
        if (sender) {
            // Held open until the window has drawn what it got, as a live sender stays.
            while (done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            sender->close();
        }
    });
    const auto accounted = [&] {
        std::uint64_t lost = 0;
        for (std::size_t i = 0; i < kPictureLossCount; ++i) lost += tally.lost(static_cast<PictureLoss>(i));
        return tally.presented() + lost - tally.lost(PictureLoss::other_payload) >= pictures;
    };
    // The first drawing a person can see: the first one handled while the window's surface is on
    // the display (a present to a window not mapped yet shows nothing), asked of the X server on a
    // connection of the bench's own after each message until then.
    Display* watcher = XOpenDisplay(nullptr);
    const auto surface = nativeSurface(ui.getDlgItem(mirror.screen->m_hWnd, IDC_MIRROR_SURFACE));
    std::optional<Steady::time_point> first_seen;
    std::uint64_t draws_seen = tally.guiTimes().draws;
    const auto watchFirstSeen = [&] {
        if (first_seen || !watcher || !surface || tally.guiTimes().draws == draws_seen) return;
        draws_seen = tally.guiTimes().draws;
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(watcher, *surface, &attributes) && attributes.map_state == IsViewable && tally.presented() > 0)
            first_seen = Steady::now();
    };
    const auto wall_start = Steady::now();
    runMessages(ui, [&] { return done && (accounted() || Steady::now() - last_sent > std::chrono::seconds(2)); },
                watchFirstSeen);
    if (watcher) XCloseDisplay(watcher);
    const double wall = std::chrono::duration<double>(Steady::now() - wall_start).count();
    const auto after = threadTimes();
    const double decoding = mirror.stream->decodingSeconds() - decoding_before;
    done = false;
    sender_thread.join();

    std::printf("\n%dx%d at 60 pictures/s, %s: %zu pictures in %.2f s\n", pattern.width, pattern.height,
                through_sender ? "loopback sender -> mirroring stream -> decoder -> window"
                               : "pushed straight into the decoder -> window",
                pictures, wall);
    std::printf("  %s to present: p50 %.1f ms, p99 %.1f ms, max %.1f ms over %zu pictures\n",
                through_sender ? "send" : "push", percentile(latencies, 0.50), percentile(latencies, 0.99),
                latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()), latencies.size());
    const std::uint64_t fed = tally.fed();
    const std::uint64_t decoded = tally.decoded();
    std::printf("  sent %zu, fed to the decoder %llu, decoded %llu, presented %llu (%.1f %%)\n", pictures,
                static_cast<unsigned long long>(fed), static_cast<unsigned long long>(decoded),
                static_cast<unsigned long long>(tally.presented()),
                100.0 * static_cast<double>(tally.presented()) / static_cast<double>(pictures));
    static const std::pair<PictureLoss, const char*> kRules[] = {
        {PictureLoss::late, "late picture (window behind)"},
        {PictureLoss::backlog, "backlog (a newer picture waited two turns)"},
        {PictureLoss::stale_serial, "stale serial"},
        {PictureLoss::blocked, "video blocked (queue aborted)"},
        {PictureLoss::inactive, "video not started"},
        {PictureLoss::allocation, "allocation failure"},
        {PictureLoss::other_payload, "payload type other than 0/1"},
        {PictureLoss::overrun, "lengths overrun / oversized parameter sets"},
        {PictureLoss::undecryptable, "undecryptable"},
    };
    std::printf("  not presented:");
    for (const auto& [rule, name] : kRules) std::printf(" %s %llu;", name, static_cast<unsigned long long>(tally.lost(rule)));
    std::printf(" no frame from the decoder %llu; still on the way when the run ended %lld\n", static_cast<unsigned long long>(fed - std::min(fed, decoded)),
                static_cast<long long>(pictures) - static_cast<long long>(tally.presented()) -
                    [&] {
                        long long lost = 0;
                        for (const auto& [rule, name] : kRules)
                            if (rule != PictureLoss::other_payload) lost += static_cast<long long>(tally.lost(rule));
                        return lost;
                    }() -
                    static_cast<long long>(fed - std::min(fed, decoded)));

    if (pictures > kFirstSecond) {
        const std::size_t later = pictures - kFirstSecond;
        std::printf("  from picture %zu on (the window shown): presented %zu of %zu (%.1f %%), p50 %.1f ms, p99 %.1f ms\n",
                    kFirstSecond + 1, later_latencies.size(), later,
                    100.0 * static_cast<double>(later_latencies.size()) / static_cast<double>(later),
                    percentile(later_latencies, 0.50), percentile(later_latencies, 0.99));
    }
    if (!presented_at.empty()) {
        double first_show_gap = 0;
        std::size_t first_second = 0;
        for (std::size_t i = 1; i < presented_at.size() && presented_at[i] - sent[1] < std::chrono::seconds(1); ++i) {
            first_show_gap = std::max(first_show_gap, std::chrono::duration<double, std::milli>(presented_at[i] - presented_at[i - 1]).count());
            first_second = i + 1;
        }
        std::printf("  first show: first present %.1f ms after the first send; first second: %zu presented, "
                    "longest gap between presents %.1f ms\n",
                    std::chrono::duration<double, std::milli>(presented_at.front() - sent[1]).count(),
                    std::max<std::size_t>(first_second, 1), first_show_gap);
    }
    if (first_seen) {
        std::printf("  first seen: a picture drawn on the window shown on the display %.1f ms after the first send\n",
                    std::chrono::duration<double, std::milli>(*first_seen - sent[1]).count());
    }
    const PictureTally::GuiTimes& gui = tally.guiTimes();
    if (gui.draws > 0) {
        const double draws = static_cast<double>(gui.draws);
        std::printf("  GUI thread: %llu refresh ticks (longest gap %.1f ms), %llu drawings: upload %.2f ms, copy %.2f ms, "
                    "present %.2f ms (longest %.1f ms) each\n",
                    static_cast<unsigned long long>(gui.ticks), gui.longest_tick_gap * 1000.0,
                    static_cast<unsigned long long>(gui.draws), gui.upload * 1000.0 / draws, gui.copy * 1000.0 / draws,
                    gui.present * 1000.0 / draws, gui.longest_present * 1000.0);
    }

    std::map<std::string, double> groups;
    for (const auto& [key, seconds] : after) {
        const double spent = seconds - (before.count(key) ? before.at(key) : 0.0);
        const std::string name = key.substr(key.find(':') + 1);
        const std::string self_name = std::filesystem::path("/proc/self/exe").filename().string();
        std::string group;
        if (name == kSenderThread) group = "bench's sender/pusher";
        else if (name == kReceiverThread) group = "receiver thread";
        else if (static_cast<pid_t>(std::atol(key.c_str())) == getpid()) group = "GUI thread (incl. GL calls made on it)";
        else if (name.rfind("llvmpipe", 0) == 0) group = "GL driver threads (llvmpipe)";
        else group = "other threads (" + name + ")";
        groups[group] += spent;
    }
    if (through_sender) {
        groups["receiver thread"] -= decoding;
        groups["receiver thread: reading, decrypting"] = groups["receiver thread"];
        groups.erase("receiver thread");
        groups["receiver thread: decoding"] = decoding;
    } else {
        groups["bench's sender/pusher"] -= decoding;
        groups["decoding (on the pusher)"] = decoding;
    }
    double total = 0;
    for (const auto& [group, seconds] : groups) total += seconds;
    std::printf("  CPU per picture: %.2f ms in all (%.0f %% of one core)\n", total * 1000.0 / static_cast<double>(pictures),
                100.0 * total / wall);
    for (const auto& [group, seconds] : groups)
        if (seconds > 0.0005) std::printf("    %-45s %6.2f ms\n", group.c_str(), seconds * 1000.0 / static_cast<double>(pictures));

    tally.setPresentHook({});
    mirror.end();
    runMessages(ui, [&, until = Steady::now() + std::chrono::milliseconds(100)] { return Steady::now() > until; });
}

// Many short sessions, `at_once` at a time, each sending a second of pictures; the resident
// memory after each wave shows what the receiver keeps of sessions that have ended.
void sessionWaves(WindowSystem& ui, ReceiverThread& receiver, const Pattern& pattern, int sessions, int at_once) {
    std::printf("\n%d sessions, %d at a time, each sending %zu pictures of %dx%d:\n", sessions, at_once,
                std::min(pattern.pictures(), kWavePictures), pattern.width, pattern.height);
    std::printf("  resident before: %ld MiB\n", residentKiB() / 1024);
    for (int done = 0; done < sessions; done += at_once) {
        const int count = std::min(at_once, sessions - done);
        std::vector<std::unique_ptr<Mirror>> mirrors;
        std::vector<std::unique_ptr<MirrorVideoCipher>> ciphers(count);
        std::vector<std::uint16_t> ports;
        std::vector<MirrorVideoCipher*> cipher_of(count);
        for (int i = 0; i < count; ++i) {
            mirrors.push_back(std::make_unique<Mirror>(receiver));
            if (!mirrors.back()->start()) {
                std::fprintf(stderr, "playback did not start\n");
                std::exit(1);
            }
            ports.push_back(mirrors.back()->listen(cipher_of[i], ciphers[i]));
        }
        std::atomic<int> finished{0};
        std::vector<std::thread> senders;
        for (int i = 0; i < count; ++i) {
            senders.emplace_back([&, i] {
                tests::MirrorTestSender sender(*cipher_of[i]);
                sender.connect(ports[i]);
                std::size_t number = 0;
                const auto start = Steady::now();
                for (const auto& unit : pattern.units) {
                    const auto units_of = tests::nalUnitsOf(unit.bytes);
                    if (unit.parameter_sets) {
                        if (units_of.size() == 2) sender.sendParameterSets(units_of[0], units_of[1]);
                        continue;
                    }
                    if (number == kWavePictures) break;
                    std::this_thread::sleep_until(start + std::chrono::microseconds(number++ * 1'000'000 / 60));
                    sender.sendVideo(units_of, tests::ntpTime(static_cast<std::uint32_t>(number), 0));
                }
                sender.sendPacket(2, 0, {});
                ++finished;
                while (finished.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                sender.close();
            });
        }
        pollMessages(ui, [&] { return finished.load() == count; });
        pollMessages(ui, [&, until = Steady::now() + std::chrono::milliseconds(300)] { return Steady::now() > until; });
        finished = -1;
        for (auto& thread : senders) thread.join();
        for (auto& mirror : mirrors) mirror->end();
        pollMessages(ui, [&, until = Steady::now() + std::chrono::milliseconds(200)] { return Steady::now() > until; });
        mirrors.clear();
        // Two seconds for the heap to hand back what the wave freed (platform/allocator).
        pollMessages(ui, [&, until = Steady::now() + std::chrono::seconds(2)] { return Steady::now() > until; });
        std::printf("  2 s after %d sessions: resident %ld MiB\n", done + count, residentKiB() / 1024);
    }
    // The heap hands back the pages freed a second or two ago (platform/allocator): what stays
    // resident after that is what the receiver still holds of the sessions that ended.
    pollMessages(ui, [&, until = Steady::now() + std::chrono::seconds(3)] { return Steady::now() > until; });
    std::printf("  3 s after the last session: resident %ld MiB\n", residentKiB() / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 5;
    int sessions = 0;
    int at_once = 1;
    int only_height = 0;
    std::string only_way;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sessions") == 0 && i + 1 < argc) sessions = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--at-once") == 0 && i + 1 < argc) at_once = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only_height = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--way") == 0 && i + 1 < argc) only_way = argv[++i];
        else seconds = std::max(1, std::atoi(argv[i]));
    }
    const auto folder = std::filesystem::temp_directory_path() / ("mirroring-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::vector<Pattern> patterns;
    for (const auto& [width, height] : {std::pair{1920, 1080}, std::pair{1280, 720}}) {
        if (only_height != 0 && height != only_height) continue;
        std::printf("making %d s of %dx%d H.264 at 60 pictures/s with ffmpeg...\n", seconds, width, height);
        Pattern pattern{width, height, tests::splitAccessUnits(tests::makeTestPattern(folder, width, height, seconds * 60, 60, "testsrc2"))};
        if (pattern.units.empty()) {
            std::fprintf(stderr, "ffmpeg made no stream\n");
            return 1;
        }
        patterns.push_back(std::move(pattern));
    }
    std::filesystem::remove_all(folder);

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
    if (makeScreenMemoryResident()) {
        std::printf("display: its screen memory made resident before the runs, as a display in use has it "
                    "(a window the size of the screen mapped once and removed, by the bench alone)\n");
    } else {
        std::printf("display: its screen memory left as it is (no second connection to it)\n");
    }
    std::printf("load average at start: ");
    std::fflush(stdout);
    std::system("cat /proc/loadavg");

    ReceiverThread receiver;
    if (sessions > 0) {
        sessionWaves(**ui, receiver, patterns.back(), sessions, at_once);
    } else {
        for (const auto& pattern : patterns) {
            if (only_way != "sender") timedRun(**ui, receiver, pattern, false);
            if (only_way != "direct") timedRun(**ui, receiver, pattern, true);
        }
    }
    std::printf("\nload average at end: ");
    std::fflush(stdout);
    std::system("cat /proc/loadavg");
    return 0;
}
