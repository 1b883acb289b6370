// A sender on this machine mirrors its screen and its sound to the real VelmarCenter of a server
// PC on an X display, beside the real VelmarUniverse. The sender is tests/e2e/airplay_sender.py:
// it pairs, sets up with the test key, answers the receiver's timing requests and streams
// ffmpeg's test pattern (and the 440 Hz fixture of the decoder tests); between its steps it waits
// for files the test creates. What is on the screen is read from screenshots, what was played
// from the file of SDL's disk driver, what the sender saw from its reports.
#include "core/bytes.hpp"
#include "platform/firewall.hpp"
#include "platform/process.hpp"
#include "tests/center/receiver/player/h264_access_units.hpp"
#include "tests/e2e/installed_center.hpp"
#include "tests/platform/ui/host/e2e/x_server.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/peer_seed.hpp"
#include "tests/support/universe_pc.hpp"

#include <X11/Xlib.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace {

using tests::builtProgram;
using tests::ChildProcess;
using tests::findOnPath;

constexpr int kPictureWidth = 640, kPictureHeight = 480;
constexpr int kPictures = 60;
// The title of the window of a sender that is no configured device, and xdotool's pattern of it.
const std::string kSenderWindowName = "Unknown Device (Velmar Center)";
const std::string kSenderWindowPattern = "^Unknown Device \\(Velmar Center\\)$";
// The bound of one step of the sender's session; a loaded machine under the sanitizers needs room.
constexpr auto kStepLimit = std::chrono::seconds(60);
// The fixture's sound: 44,100 stereo frames a second, 480 to an access unit.
constexpr int kSampleRate = 44100;
constexpr std::size_t kUnitSamples = 480;

// A picture of a source as ffmpeg decodes it, and the points of it that lie inside areas of one
// colour (the two decoders' converters smooth edges and chroma differently).
struct KnownPicture {
    std::optional<tests::Picture> picture;
    std::vector<std::pair<int, int>> flat_points;
};

// Where a window lies on the screen.
struct ScreenRect {
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// A click on the window's close box, as a window manager passes it on: WM_DELETE_WINDOW. It
// reaches the window behind every event the X server queued for it before.
bool clickCloseBox(unsigned long window) {
    Display* display = XOpenDisplay(tests::XServer::shared().display().c_str());
    if (!display) return false;
    char protocols_name[] = "WM_PROTOCOLS";
    char delete_name[] = "WM_DELETE_WINDOW";
    char* names[] = {protocols_name, delete_name};
    Atom atoms[2] = {};
    XInternAtoms(display, names, 2, False, atoms);
    XClientMessageEvent message{};
    message.type = ClientMessage;
    message.window = window;
    message.message_type = atoms[0];
    message.format = 32;
    message.data.l[0] = static_cast<long>(atoms[1]);
    XEvent event{};
    event.xclient = message;
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return sent != 0;
}

// The tone in what SDL's disk driver played (signed 16-bit, two channels interleaved): the
// stretches between the first and the last sound, less the silence played while no frame came.
struct PlayedTone {
    std::size_t samples = 0;     // per channel
    std::size_t end = 0;         // the frame after the last sound
    std::size_t frames = 0;      // everything the file holds, per channel
    double frequency = 0;        // from the zero crossings of the left channel
};

PlayedTone measureTone(const std::vector<std::int16_t>& pcm) {
    // Silence comes in whole blocks of exact zeros; a tone of 440 Hz never stays at 0 this long.
    constexpr std::size_t kSilentRun = 32;
    PlayedTone tone;
    tone.frames = pcm.size() / 2;
    std::size_t crossings = 0;
    std::size_t zeros = 0;
    std::int16_t previous = 0;
    for (std::size_t i = 0; i < tone.frames; ++i) {
        const std::int16_t left = pcm[2 * i];
        if (left == 0) {
            ++zeros;
            continue;
        }
        if (tone.end != 0) {
            // A run of silence inside the tone does not count; a shorter one does.
            if (zeros < kSilentRun) tone.samples += zeros;
            if (zeros < kSilentRun && (previous < 0) != (left < 0)) ++crossings;
        }
        zeros = 0;
        ++tone.samples;
        tone.end = i + 1;
        previous = left;
    }
    if (tone.samples > 0) tone.frequency = crossings / 2.0 / (static_cast<double>(tone.samples) / kSampleRate);
    return tone;
}

std::vector<std::int16_t> readPlayed(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> pcm(raw.size() / 2);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(core::loadLe16(reinterpret_cast<const std::uint8_t*>(raw.data()) + 2 * i));
    return pcm;
}

class SenderStreamE2E : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_X_SERVER();
        for (const char* tool : {"xdotool", "import", "ffmpeg"})
            ASSERT_FALSE(findOnPath(tool).empty()) << tool << " is not installed (scripts/deps.sh installs it)";
        seedServerPc();
        tests::installBuiltCenter(pc_.root());
        std::ofstream(testKey(), std::ios::binary) << std::string(16, '\x5A');
        std::filesystem::create_directories(controlDir());
        ASSERT_TRUE(pc_.start()) << pc_.log();
        // The desktop program takes the engine program's pipe.
        pc_.dropPipe();
        port_ = tests::freeLoopbackPort();
        center_ = std::make_unique<ChildProcess>(
            builtProgram("VelmarCenter"), std::vector<std::string>{},
            std::vector<std::string>{"VELMAR_ROOT=" + dir().string(), "VELMAR_LOG=info", tests::XServer::shared().env(),
                                     "NO_AT_BRIDGE=1", "VELMAR_RECEIVER_PORT=" + std::to_string(port_),
                                     "VELMAR_RECEIVER_TEST_KEY=" + testKey().string(),
                                     // SDL's own renderer: Xvfb has no graphics card.
                                     "SDL_RENDER_DRIVER=software",
                                     // This machine has no sound card: what is played lands in a file.
                                     "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + playedFile().string()},
            centerLog());
        ASSERT_TRUE(tests::eventually([&] { return accepts(port_); }, tests::kBuiltProgramLimit)) << tests::readText(centerLog());
        pattern_ = dir() / fmt::format("pattern-{}x{}.h264", kPictureWidth, kPictureHeight);
        ASSERT_FALSE(tests::makeTestPattern(dir(), kPictureWidth, kPictureHeight, kPictures).empty()) << "ffmpeg made no stream";
    }

    void TearDown() override {
        if (sender_) {
            for (const char* step : {"teardown-audio", "teardown-video", "close"}) go(step);
            sender_->waitFor(kStepLimit);
        }
        if (center_) {
            center_->signal(SIGTERM);
            EXPECT_EQ(center_->waitFor(std::chrono::seconds(30)), 0);
        }
        EXPECT_EQ(pc_.stop(), 0);
        if (HasFailure())
            std::fprintf(stderr, "engine:\n%s\ncenter:\n%s\nsender:\n%s\n", pc_.log().c_str(),
                         tests::readText(centerLog()).c_str(), tests::readText(senderLog()).c_str());
    }

    std::filesystem::path dir() const { return pc_.root().dir(); }
    std::filesystem::path testKey() const { return dir() / "stream-test.key"; }
    std::filesystem::path controlDir() const { return dir() / "sender-steps"; }
    std::filesystem::path playedFile() const { return dir() / "played.pcm"; }
    std::filesystem::path centerLog() const { return dir() / "center.log"; }
    std::filesystem::path senderLog() const { return dir() / "sender.out"; }

    static bool accepts(std::uint16_t port) {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        std::error_code error;
        socket.connect({asio::ip::make_address("127.0.0.1"), port}, error);
        return !error;
    }

    // A server PC that has met a client PC: server mode, and a certificate the receiver serves.
    void seedServerPc() {
        const tests::TempDir other;
        tests::PeerSeed seed;
        seed.server_port = tests::freeLoopbackPort();
        seed.client_port = tests::freeLoopbackPort();
        const auto seeded = tests::seedPeers(pc_.root(), platform::Root(other.path()), seed);
        ASSERT_TRUE(seeded) << seeded.error().message();
        platform::Firewall firewall{pc_.root()};
        for (const char* name : {"Velmar Center (Dorvex; TCP)", "Velmar Center (Dorvex; UDP)"}) {
            platform::FirewallRule rule;
            rule.name = name;
            ASSERT_TRUE(firewall.add(rule));
        }
    }

    // The sender, with the sound fixture when `with_sound`.
    void startSender(bool with_sound) {
        std::vector<std::string> args{VELMAR_AIRPLAY_SENDER, "127.0.0.1", std::to_string(port_), "stream",
                                      testKey().string(),    controlDir().string(), pattern_.string()};
        if (with_sound) args.push_back(VELMAR_PLAYER_FIXTURES "/eld_440hz_stereo.bin");
        // Debian's interpreter: one found earlier on PATH may not see Debian's python3-cryptography.
        sender_ = std::make_unique<ChildProcess>("/usr/bin/python3", args, std::vector<std::string>{}, senderLog());
    }
    // The sender's reports so far; a fact reported again holds its last value.
    std::map<std::string, std::string> facts() const {
        std::map<std::string, std::string> found;
        std::istringstream lines(tests::readText(senderLog()));
        for (std::string line; std::getline(lines, line);)
            if (const auto at = line.find('='); at != std::string::npos) found[line.substr(0, at)] = line.substr(at + 1);
        return found;
    }
    bool reported(const std::string& name, const std::string& value) const {
        return tests::eventually([&] { return facts()[name] == value; }, kStepLimit);
    }
    std::size_t centerLogCount(const std::string& text) const {
        const auto log = tests::readText(centerLog());
        std::size_t found = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++found;
        return found;
    }
    // Lets the sender take its next step.
    void go(const std::string& step) const { std::ofstream(controlDir() / step) << step; }

    int run(const std::filesystem::path& program, const std::vector<std::string>& args) {
        const auto log = dir() / "tool.log";
        std::filesystem::remove(log);
        ChildProcess tool(program, args, {"VELMAR_ROOT=" + dir().string(), "VELMAR_LOG=info", tests::XServer::shared().env()}, log);
        const int code = tool.waitFor(std::chrono::seconds(30)).value_or(-100);
        tool_output_ = tests::readText(log);
        return code;
    }
    int xdotool(const std::vector<std::string>& args) { return run(findOnPath("xdotool"), args); }

    // The sender's visible window; nothing when there is none.
    std::optional<ScreenRect> senderWindow() {
        if (xdotool({"search", "--onlyvisible", "--name", kSenderWindowPattern}) != 0) return std::nullopt;
        const std::string id = tool_output_.substr(0, tool_output_.find('\n'));
        if (id.empty() || xdotool({"getwindowgeometry", "--shell", id}) != 0) return std::nullopt;
        ScreenRect rect;
        rect.id = std::stoul(id);
        for (auto [key, field] : {std::pair{"X", &rect.x}, {"Y", &rect.y}, {"WIDTH", &rect.width}, {"HEIGHT", &rect.height}}) {
            const auto at = tool_output_.find(std::string("\n") + key + "=");
            if (at == std::string::npos) return std::nullopt;
            *field = std::stoi(tool_output_.substr(at + std::strlen(key) + 2));
        }
        return rect;
    }

    // ffmpeg's own decoding of the last picture of `pattern`.
    void decodeLastPicture(const std::filesystem::path& pattern, KnownPicture& known) {
        const auto png = dir() / "last-picture.png";
        const auto decoded = platform::runProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", pattern.string(),
                                                   "-vf", fmt::format("select=eq(n\\,{})", kPictures - 1), "-frames:v", "1",
                                                   png.string()});
        ASSERT_TRUE(decoded && decoded->exit_code == 0);
        known.picture = tests::readPng(png);
        ASSERT_TRUE(known.picture);
        const auto& picture = *known.picture;
        const auto flat = [&](int x, int y) {
            for (int dy = -4; dy <= 4; ++dy)
                for (int dx = -4; dx <= 4; ++dx)
                    if (picture.at(x + dx, y + dy) != picture.at(x, y)) return false;
            return true;
        };
        for (int y = 12; y < kPictureHeight - 4; y += 24)
            for (int x = 12; x < kPictureWidth - 4; x += 24)
                if (flat(x, y)) known.flat_points.emplace_back(x, y);
        ASSERT_GT(known.flat_points.size(), 100u);
    }
    void decodeLastPicture() { decodeLastPicture(pattern_, last_picture_); }

    // Whether the window shows the known picture somewhere inside it.
    bool shows(const KnownPicture& known) {
        if (!known.picture) return false;
        const auto window = senderWindow();
        if (!window) return false;
        const auto file = dir() / "screen.png";
        if (run(findOnPath("import"), {"-window", "root", file.string()}) != 0) return false;
        const auto screen = tests::readPng(file);
        if (!screen) return false;
        const auto near = [](std::uint32_t a, std::uint32_t b) {
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 12) return false;
            return true;
        };
        const auto pictureAt = [&](int left, int top) {
            for (const auto& [x, y] : known.flat_points)
                if (!near(screen->at(left + x, top + y), known.picture->at(x, y))) return false;
            return true;
        };
        const int right = std::min(window->x + window->width, screen->width) - kPictureWidth;
        const int bottom = std::min(window->y + window->height, screen->height) - kPictureHeight;
        for (int top = std::max(window->y, 0); top <= bottom; ++top)
            for (int left = std::max(window->x, 0); left <= right; ++left)
                if (pictureAt(left, top)) return true;
        return false;
    }
    bool showsLastPicture() { return shows(last_picture_); }

    tests::UniversePc pc_{"universe"};
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> center_;
    std::unique_ptr<ChildProcess> sender_;
    std::filesystem::path pattern_;
    KnownPicture last_picture_;
    std::string tool_output_;
};

TEST_F(SenderStreamE2E, TheSendersScreenIsShownPausedByItsTeardownResumedByANewSetupAndClosedWithItsConnection) {
    ASSERT_NO_FATAL_FAILURE(decodeLastPicture());
    startSender(false);
    ASSERT_TRUE(reported("video_sent", std::to_string(kPictures))) << tests::readText(senderLog());
    const auto seen = facts();
    EXPECT_EQ(seen.at("step_two_status"), "200");
    EXPECT_EQ(seen.at("keyed_setup_status"), "200");
    EXPECT_EQ(seen.at("event_port_is_rtsp_port"), "True");
    EXPECT_EQ(seen.at("mirror_setup_status"), "200");
    EXPECT_NE(seen.at("payloads_off_block"), "0") << "every picture ended on a keystream block";

    // The pictures came through decryption, the start codes and the decoder: the window shows
    // what ffmpeg decodes from the same stream.
    ASSERT_TRUE(tests::eventually([&] { return showsLastPicture(); }, tests::kBuiltProgramLimit))
        << "no window titled " << kSenderWindowName << " shows the sender's last picture";
    std::filesystem::copy_file(dir() / "screen.png", tests::snapshotPath("screen-sender-mirror-en-100pct.png"),
                               std::filesystem::copy_options::overwrite_existing);

    // The receiver asks for the sender's time at once, then every 3 s.
    EXPECT_TRUE(tests::eventually([&] { return !facts()["timing_replies"].empty(); }, kStepLimit));
    EXPECT_EQ(facts()["timing_request_format"], "ok");

    // The sender's volume of -15 dB is half of the master volume.
    EXPECT_EQ(facts()["volume_status"], "200");
    EXPECT_EQ(run(builtProgram("velmar-sim"), {"volume"}), 0);
    EXPECT_EQ(tool_output_, "50\n");

    // TEARDOWN of the screen's stream closes its connection; the window stays with the picture.
    go("teardown-video");
    EXPECT_TRUE(reported("video_teardown_status", "200"));
    EXPECT_TRUE(reported("mirror_connection_closed", "True"));
    EXPECT_TRUE(tests::eventually([&] { return showsLastPicture(); }, kStepLimit));

    // The screen's stream set up again, with no new pairing or keyed SETUP, and another source's
    // pictures without parameter sets: the stream keeps the session's keys and the decoder the
    // parameter sets, so the window shows the new source.
    std::filesystem::create_directories(dir() / "resumed");
    const auto resumed = tests::makeTestPattern(dir() / "resumed", kPictureWidth, kPictureHeight, kPictures, 30, "testsrc2");
    ASSERT_FALSE(resumed.empty()) << "ffmpeg made no stream";
    const auto resumed_pattern = controlDir() / "resumed.h264";
    std::ofstream(resumed_pattern, std::ios::binary).write(reinterpret_cast<const char*>(resumed.data()),
                                                           static_cast<std::streamsize>(resumed.size()));
    KnownPicture resumed_picture;
    ASSERT_NO_FATAL_FAILURE(decodeLastPicture(resumed_pattern, resumed_picture));
    go("resume-video");
    ASSERT_TRUE(reported("resumed_video_sent", std::to_string(kPictures))) << tests::readText(senderLog());
    EXPECT_EQ(facts()["resumed_setup_status"], "200");
    EXPECT_EQ(facts()["resumed_parameter_sets_same"], "True") << "the two sources need the decoder's kept parameter sets";
    EXPECT_TRUE(tests::eventually([&] { return shows(resumed_picture); }, kStepLimit))
        << "the window does not show the resumed source's last picture";
    EXPECT_FALSE(showsLastPicture());

    // The sender's RTSP connection goes: so does the window.
    go("close");
    ASSERT_TRUE(reported("closed", "True"));
    EXPECT_EQ(sender_->waitFor(kStepLimit), 0);
    EXPECT_TRUE(tests::eventually([&] { return !senderWindow(); }, kStepLimit)) << "the window stays";
}

}  // namespace

TEST_F(SenderStreamE2E, TheSendersSoundPlaysWithItsScreenUntilItsTeardown) {
    ASSERT_NO_FATAL_FAILURE(decodeLastPicture());
    startSender(true);
    ASSERT_TRUE(tests::eventually([&] { return showsLastPicture(); }, tests::kBuiltProgramLimit))
        << "no window titled " << kSenderWindowName << " shows the sender's last picture";
    ASSERT_TRUE(reported("audio_sent", "185")) << tests::readText(senderLog());
    EXPECT_EQ(facts()["audio_setup_status"], "200");
    // The unit lost on the way was asked for at the sender's control port, and sent again.
    EXPECT_TRUE(reported("lost_once_resent", facts()["lost_once"]));

    // The fixture's units but the one never sent, each decoded to 480 samples; the tone starts
    // at a sample of 0. It has been played once it is that long and the device has gone on in
    // silence behind it for half a second (a loaded machine may leave gaps of silence inside it).
    constexpr double kToneSamples = (185.0 - 1) * kUnitSamples;
    constexpr double kToneMargin = 32.0;
    PlayedTone tone;
    tests::eventually(
        [&] {
            tone = measureTone(readPlayed(playedFile()));
            return tone.samples + kToneMargin >= kToneSamples && tone.frames >= tone.end + kSampleRate / 2;
        },
        kStepLimit);
    EXPECT_NEAR(static_cast<double>(tone.samples), kToneSamples, kToneMargin);
    EXPECT_NEAR(tone.frequency, 440.0, 5.0);

    // TEARDOWN of the sound's stream: what the sender sends after it is never played, while the
    // device goes on (a second of it) and the picture stays.
    go("teardown-audio");
    ASSERT_TRUE(reported("audio_teardown_status", "200"));
    ASSERT_TRUE(reported("audio_after_teardown_sent", "185"));
    const auto played = tone;
    const std::size_t sent_at = measureTone(readPlayed(playedFile())).frames;
    ASSERT_TRUE(tests::eventually(
        [&] {
            tone = measureTone(readPlayed(playedFile()));
            return tone.frames >= sent_at + kSampleRate;
        },
        kStepLimit));
    EXPECT_EQ(tone.samples, played.samples);
    EXPECT_TRUE(tests::eventually([&] { return showsLastPicture(); }, kStepLimit));
}

TEST_F(SenderStreamE2E, TheWindowOfASenderThatIsNoConfiguredDeviceSendsNoPointerCommand) {
    ASSERT_NO_FATAL_FAILURE(decodeLastPicture());
    startSender(false);
    ASSERT_TRUE(tests::eventually([&] { return showsLastPicture(); }, tests::kBuiltProgramLimit))
        << "no window titled " << kSenderWindowName << " shows the sender's last picture";
    const auto window = senderWindow();
    ASSERT_TRUE(window);

    // Onto the picture, a press, a drag, a release, and off the window: each would have the engine
    // program move the input and report the new target, were any pointer command sent.
    // The engine program's first report of the target comes once, whenever the link is up.
    ASSERT_TRUE(tests::eventually([&] { return centerLogCount("input target: 255") >= 1; }, kStepLimit));
    const std::size_t targets = centerLogCount("input target:");
    const int x = window->x + window->width / 2, y = window->y + window->height / 2;
    for (const auto& args : std::vector<std::vector<std::string>>{{"mousemove", std::to_string(x), std::to_string(y)},
                                                                   {"mousedown", "1"},
                                                                   {"mousemove", std::to_string(x + 40), std::to_string(y + 30)},
                                                                   {"mouseup", "1"},
                                                                   {"mousemove", std::to_string(window->x + window->width + 50),
                                                                    std::to_string(y)}})
        ASSERT_EQ(xdotool(args), 0) << tool_output_;
    // The close box comes behind those events: the window has handled them all when it goes.
    ASSERT_TRUE(clickCloseBox(window->id));
    EXPECT_TRUE(tests::eventually([&] { return !senderWindow(); }, kStepLimit)) << "the window stays";
    EXPECT_EQ(centerLogCount("input target:"), targets) << tests::readText(centerLog());
    // What the engine program logs of a pointer command: every target, and an event it had no
    // input router for.
    EXPECT_EQ(pc_.log().find("pointer target"), std::string::npos) << pc_.log();
    EXPECT_EQ(pc_.log().find("a pointer event"), std::string::npos) << pc_.log();
}
