// A streaming client device mirrored by the real VelmarCenter on an X display, beside the real
// VelmarUniverse of a server PC, the two in one network namespace; the device talks from a second
// namespace at the other end of a veth pair, so the receiver finds its hardware address in the
// neighbour table as it would on a home network. The device's slot is placed left and linked over
// Bluetooth HID: the window shows its H.264 stream and takes this PC's pointer for it, whose
// presses reach the simulated device as pen reports. What is on the screen is read from
// screenshots, what the desktop program heard from its log.
#include "center/receiver/client_device_frame.hpp"
#include "core/main_config_record.hpp"
#include "core/peer_config_file.hpp"
#include "core/pipe_frame.hpp"
#include "core/pointer_event.hpp"
#include "platform/sim/keyboard_filter_simulator.hpp"
#include "tests/center/receiver/player/h264_access_units.hpp"
#include "tests/e2e/installed_center.hpp"
#include "tests/platform/ui/host/e2e/x_server.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/peer_seed.hpp"
#include "tests/support/universe_pc.hpp"
#include "tests/support/veth_pair.hpp"

#include <X11/Xlib.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

using Velmar::Http::Receiver::ClientDeviceFrameHeader;
using tests::builtProgram;
using tests::ChildProcess;
using tests::findOnPath;
using namespace std::chrono_literals;

constexpr core::DeviceSlot kStreamingSlot = 0;
constexpr std::uint8_t kStreamingPosition = 0;  // left of the server's screen
constexpr std::uint8_t kStreamingDeviceType = 0x43;
// The hardware address of the device's end of the veth pair, in wire order; the slot and the
// Bluetooth world know the device by the same address.
constexpr std::array<std::uint8_t, 6> kStreamingDeviceMac{0x02, 0x43, 0x56, 0x4C, 0x4D, 0x01};
const std::string kStreamingDeviceText = "0243564C4D01";
const std::string kStreamingDeviceName = "Tablet";
constexpr std::uint16_t kMirroringPort = 17100;  // free: the server's namespace is the test's own
constexpr std::uint8_t kStreamingDeviceHidLinked = 0x01;  // the device state bit of a Bluetooth HID link
constexpr std::uint8_t kHidEmulationSwitchedOn = 1;       // the driver reinstall's "off, then on"
constexpr int kPictureWidth = 640, kPictureHeight = 480;
constexpr int kScreenWidth = 1280, kScreenHeight = 800;  // the test X server's screen
// The bound of one step of the device's session; a loaded machine under the sanitizers needs room.
constexpr auto kStepLimit = std::chrono::seconds(30);

core::Bytes frameHeader(std::uint64_t timestamp, std::uint32_t length) {
    core::Bytes bytes(ClientDeviceFrameHeader::kSize);
    Velmar::Http::Receiver::writeClientDeviceFrameHeader({timestamp, length},
                                                         std::span<std::uint8_t, ClientDeviceFrameHeader::kSize>(bytes));
    return bytes;
}

// The frames a streaming device sends for an Annex B stream: the parameter sets as one codec
// configuration frame, each picture as a frame of its own.
std::vector<core::Bytes> deviceFrames(const std::vector<tests::AccessUnit>& units) {
    std::vector<core::Bytes> frames;
    std::uint64_t timestamp = 0;
    for (const auto& unit : units) {
        constexpr std::uint64_t kCodecConfiguration = 1ull << 63;
        auto frame = frameHeader(unit.parameter_sets ? kCodecConfiguration : (timestamp += 33'333),
                                 static_cast<std::uint32_t>(unit.bytes.size()));
        frame.insert(frame.end(), unit.bytes.begin(), unit.bytes.end());
        frames.push_back(std::move(frame));
    }
    return frames;
}

// A streaming device's end of its TLS connection, made from inside a network namespace, with a
// thread of its own: it sends its frames, then a header without payload twice a second, which
// keeps the receiver's read deadline away and hands over the last picture; it reads the
// receiver's keep-alive bytes until either side ends the connection.
class StreamingDeviceConnection {
public:
    // Nothing when the connection or its handshake does not succeed within the limit.
    static std::unique_ptr<StreamingDeviceConnection> open(const std::string& ns, const asio::ip::tcp::endpoint& to,
                                                           std::chrono::seconds limit) {
        std::unique_ptr<StreamingDeviceConnection> connection(new StreamingDeviceConnection);
        // A socket belongs to the namespace of the thread that made it, whichever thread uses it.
        std::error_code error = asio::error::not_connected;
        std::thread([&] {
            const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return;
            const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
            ::close(fd);
            if (!entered) return;
            connection->stream_.next_layer().connect(to, error);
        }).join();
        if (error) return nullptr;
        std::error_code handshake = asio::error::timed_out;
        connection->stream_.async_handshake(asio::ssl::stream_base::client, [&](const std::error_code& e) { handshake = e; });
        connection->io_.run_for(limit);
        if (handshake) return nullptr;
        connection->io_.restart();
        return connection;
    }
    ~StreamingDeviceConnection() { close(); }
    StreamingDeviceConnection(const StreamingDeviceConnection&) = delete;
    StreamingDeviceConnection& operator=(const StreamingDeviceConnection&) = delete;

    void start(std::vector<core::Bytes> frames) {
        for (auto& frame : frames) queue_.push_back(std::move(frame));
        writeNext();
        readKeepAlive();
        thread_ = std::thread([this] { io_.run(); });
    }
    // The receiver closed the connection (or it broke).
    bool ended() const { return ended_; }
    // Ends the connection as a device that goes away does.
    void close() {
        if (!thread_.joinable()) return;
        asio::post(io_, [this] { end(); });
        thread_.join();
    }

private:
    StreamingDeviceConnection() { tls_.set_verify_mode(asio::ssl::verify_none); }

    void writeNext() {
        if (queue_.empty()) {
            // Time has passed: the next header, which carries nothing.
            heartbeat_.expires_after(500ms);
            heartbeat_.async_wait([this](const std::error_code& error) {
                if (error || ended_) return;
                queue_.push_back(frameHeader(0, 0));
                writeNext();
            });
            return;
        }
        asio::async_write(stream_, asio::buffer(queue_.front()), [this](const std::error_code& error, std::size_t) {
            if (error) return end();
            queue_.pop_front();
            writeNext();
        });
    }
    void readKeepAlive() {
        asio::async_read(stream_, asio::buffer(keep_alive_), [this](const std::error_code& error, std::size_t) {
            if (error) return end();
            readKeepAlive();
        });
    }
    void end() {
        ended_ = true;
        heartbeat_.cancel();
        std::error_code ignored;
        stream_.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        stream_.next_layer().close(ignored);
    }

    asio::io_context io_;
    asio::ssl::context tls_{asio::ssl::context::tls_client};
    asio::ssl::stream<asio::ip::tcp::socket> stream_{io_, tls_};
    asio::steady_timer heartbeat_{io_};
    std::deque<core::Bytes> queue_;
    std::array<std::uint8_t, 1> keep_alive_{};
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

struct MirrorWindowPlace {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const MirrorWindowPlace&) const = default;
    bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

class CenterClientDeviceE2E : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_X_SERVER();
        for (const char* tool : {"xdotool", "import", "ffmpeg"})
            ASSERT_FALSE(findOnPath(tool).empty()) << tool << " is not installed (scripts/deps.sh installs it)";
        if (const auto reason = tests::VethPair::unavailableReason(); !reason.empty()) GTEST_SKIP() << reason;
        auto pair = tests::VethPair::create();
        ASSERT_TRUE(pair) << pair.error().message();
        veth_ = std::move(*pair);
        const auto mac = fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", kStreamingDeviceMac[0], kStreamingDeviceMac[1],
                                     kStreamingDeviceMac[2], kStreamingDeviceMac[3], kStreamingDeviceMac[4], kStreamingDeviceMac[5]);
        const auto set = tests::VethPair::ip({"-n", veth_->client().ns, "link", "set", "dev", veth_->client().device, "address", mac});
        ASSERT_TRUE(set) << set.error().message();

        seedServerWithTheStreamingDevice();
        tests::installBuiltCenter(pc_.root());
        ASSERT_EQ(sim({"bt", "radio", "112233445566"}), 0) << tool_output_;
        // Paired with the radio, or the engine program's sweep empties the slot.
        ASSERT_EQ(sim({"bt", "pair", kStreamingDeviceText, kStreamingDeviceName}), 0) << tool_output_;
        ASSERT_NO_FATAL_FAILURE(startWithTheDeviceLinked());
        ASSERT_NO_FATAL_FAILURE(findHidMember());
        units_ = tests::splitAccessUnits(tests::makeTestPattern(pc_.root().dir(), kPictureWidth, kPictureHeight, kPatternFrames));
        ASSERT_EQ(units_.size(), static_cast<std::size_t>(kPatternFrames) + 1) << "ffmpeg made no stream";
    }
    void TearDown() override {
        device_.reset();
        if (center_) {
            center_->signal(SIGTERM);
            EXPECT_EQ(center_->waitFor(std::chrono::seconds(30)), 0);
        }
        EXPECT_EQ(pc_.stop(), 0);
        if (HasFailure())
            std::fprintf(stderr, "engine:\n%s\ncenter:\n%s\n", pc_.log().c_str(), tests::readText(centerLog()).c_str());
    }

    static constexpr int kPatternFrames = 5;

    // A server PC that has met a client PC (its certificate serves the receiver too), with the
    // streaming device in its slot instead of that PC.
    void seedServerWithTheStreamingDevice() {
        const tests::TempDir other;
        tests::PeerSeed seed;
        seed.slot = kStreamingSlot;
        seed.server_port = tests::freeLoopbackPort();
        seed.client_port = tests::freeLoopbackPort();
        const auto seeded = tests::seedPeers(pc_.root(), platform::Root(other.path()), seed);
        ASSERT_TRUE(seeded) << seeded.error().message();
        core::DeviceSlotRecord record;
        record.present = 1;
        std::reverse_copy(kStreamingDeviceMac.begin(), kStreamingDeviceMac.end(), record.address.begin());
        record.device_type = kStreamingDeviceType;
        record.position = kStreamingPosition;
        const auto file = pc_.root().programData().value() / "Dorvex" / "Velmar" / "Velmar_11_22_33_44_55_66.Cfg";
        std::fstream peer(file, std::ios::binary | std::ios::in | std::ios::out);
        ASSERT_TRUE(peer.is_open()) << file;
        const auto slot = core::serialize(record);
        peer.seekp(static_cast<std::streamoff>(core::PeerConfigFile::slotOffset(kStreamingSlot)));
        peer.write(reinterpret_cast<const char*>(slot.data()), static_cast<std::streamsize>(slot.size()));
        const auto data = core::serialize(core::PeerAddressBlock{});
        peer.seekp(static_cast<std::streamoff>(core::PeerConfigFile::slotDataOffset(kStreamingSlot)));
        peer.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        ASSERT_TRUE(peer.good());
    }

    // The engine program first, whose pipe this test holds until the device's HID link is up (as
    // the layout view's click on the device asks for it), then the desktop program, both in the
    // server's namespace.
    void startWithTheDeviceLinked() {
        pc_.setNetworkNamespace(veth_->server().ns);
        ASSERT_TRUE(pc_.start());
        pc_.send(core::PipeCommand::PIPE_CMD_REINSTALL_DRIVER, kHidEmulationSwitchedOn);
        pc_.send(core::PipeCommand::PIPE_CMD_CONNECT_DEVICE, kStreamingSlot);
        // Each wait reads the pipe for ten seconds; a loaded machine may need a few.
        ASSERT_TRUE(tests::eventually([&] { return pc_.waitForDeviceState(kStreamingSlot, kStreamingDeviceHidLinked); },
                                      tests::kBuiltProgramLimit));
        pc_.dropPipe();
        std::vector<std::string> env{"VELMAR_ROOT=" + pc_.root().dir().string(), "VELMAR_LOG=info",
                                     tests::XServer::shared().env(), "NO_AT_BRIDGE=1",
                                     "VELMAR_RECEIVER_PORT=" + std::to_string(kMirroringPort),
                                     // The veth end is the adapter whose neighbours the receiver asks.
                                     "VELMAR_WIFI_INTERFACES=" + veth_->server().device,
                                     // SDL's own renderer: Xvfb has no graphics card.
                                     "SDL_RENDER_DRIVER=software"};
        center_ = std::make_unique<ChildProcess>(
            tests::VethPair::ipProgram(),
            std::vector<std::string>{"netns", "exec", veth_->server().ns, builtProgram("VelmarCenter").string()}, env,
            centerLog());
        ASSERT_TRUE(logShows(fmt::format("device state: slot {} state 0x01", kStreamingSlot), 1, tests::kBuiltProgramLimit));
    }

    // The HID profile member that carries the device's channels.
    void findHidMember() {
        for (int member = 0; member < 8 && hid_member_.empty(); ++member)
            if (sim({"hid", std::to_string(member), "state"}) == 0 &&
                tool_output_.find("control_host=" + kStreamingDeviceText) != std::string::npos)
                hid_member_ = std::to_string(member);
        ASSERT_FALSE(hid_member_.empty());
    }

    // The device connects once the receiver listens and knows its adapter; until then an attempt
    // fails or is taken for a sender's, and ends at its limit.
    void connectDevice() {
        const asio::ip::tcp::endpoint receiver(asio::ip::make_address(veth_->server().ipv4_text), kMirroringPort);
        ASSERT_TRUE(tests::eventually(
            [&] { return (device_ = StreamingDeviceConnection::open(veth_->client().ns, receiver, 10s)) != nullptr; },
            tests::kBuiltProgramLimit))
            << "no TLS connection to the receiver";
        device_->start(deviceFrames(units_));
    }

    std::filesystem::path centerLog() const { return pc_.root().dir() / "center.log"; }
    std::size_t logCount(const std::string& text) const {
        const auto log = tests::readText(centerLog());
        std::size_t found = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++found;
        return found;
    }
    bool logShows(const std::string& text, std::size_t times, std::chrono::milliseconds limit = kStepLimit) const {
        return tests::eventually([&] { return logCount(text) >= times; }, limit);
    }

    bool engineLogShows(const std::string& text) const {
        return tests::eventually([&] { return pc_.log().find(text) != std::string::npos; }, kStepLimit);
    }

    int run(const std::filesystem::path& program, const std::vector<std::string>& args) {
        const auto log = pc_.root().dir() / "tool.log";
        std::filesystem::remove(log);
        ChildProcess tool(program, args,
                          {"VELMAR_ROOT=" + pc_.root().dir().string(), "VELMAR_LOG=info", tests::XServer::shared().env()}, log);
        const int code = tool.waitFor(std::chrono::seconds(30)).value_or(-100);
        tool_output_ = tests::readText(log);
        return code;
    }
    int sim(const std::vector<std::string>& args) { return run(builtProgram("velmar-sim"), args); }
    int xdotool(const std::vector<std::string>& args) { return run(findOnPath("xdotool"), args); }

    // The visible window titled with the slot's display name; 0 when there is none.
    Window mirrorWindow() {
        if (xdotool({"search", "--onlyvisible", "--name", "^" + kStreamingDeviceName + "$"}) != 0) return 0;
        std::istringstream ids(tool_output_);
        unsigned long id = 0;
        return ids >> id ? id : 0;
    }
    std::optional<MirrorWindowPlace> placeOf(Window window) {
        if (xdotool({"getwindowgeometry", "--shell", std::to_string(window)}) != 0) return std::nullopt;
        auto value = [&](const std::string& key) {
            const auto at = tool_output_.find("\n" + key + "=");
            return at == std::string::npos ? -1 : std::stoi(tool_output_.substr(at + key.size() + 2));
        };
        return MirrorWindowPlace{value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
    }
    std::optional<tests::Picture> screenshot(const std::string& name) {
        const auto file = pc_.root().dir() / name;
        if (run(findOnPath("import"), {"-window", "root", file.string()}) != 0) return std::nullopt;
        return tests::readPng(file);
    }

    // Where in the window ffmpeg's last picture of the stream lies on the screen: the offset at
    // which every even point of the picture matches the screenshot; nothing when none does.
    std::optional<std::pair<int, int>> pictureOrigin(const tests::Picture& screen, const MirrorWindowPlace& window) {
        if (!expected_) {
            const auto png = pc_.root().dir() / "expected.png";
            const auto decoded = platform::runProcess(
                {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i",
                 (pc_.root().dir() / fmt::format("pattern-{}x{}.h264", kPictureWidth, kPictureHeight)).string(), "-vf",
                 fmt::format("select=eq(n\\,{})", kPatternFrames - 1), "-frames:v", "1", png.string()});
            if (!decoded || decoded->exit_code != 0) return std::nullopt;
            expected_ = tests::readPng(png);
            if (!expected_) return std::nullopt;
            // Points inside areas of one colour (chroma is sampled at half the resolution, and
            // the two converters smooth edges differently).
            for (int y = 8; y < kPictureHeight; y += 16)
                for (int x = 8; x < kPictureWidth; x += 16) {
                    bool even = true;
                    for (int dy = -4; dy <= 4 && even; ++dy)
                        for (int dx = -4; dx <= 4 && even; ++dx) even = expected_->at(x + dx, y + dy) == expected_->at(x, y);
                    if (even) even_points_.emplace_back(x, y);
                }
        }
        const auto close = [](std::uint32_t a, std::uint32_t b) {
            for (int shift : {0, 8, 16})
                if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 12) return false;
            return true;
        };
        for (int top = std::max(window.y, 0); top + kPictureHeight <= std::min(window.y + window.height, screen.height); ++top)
            for (int left = std::max(window.x, 0); left + kPictureWidth <= std::min(window.x + window.width, screen.width); ++left) {
                const bool all = std::all_of(even_points_.begin(), even_points_.end(), [&](const std::pair<int, int>& point) {
                    return close(screen.at(left + point.first, top + point.second), expected_->at(point.first, point.second));
                });
                if (all) return std::pair{left, top};
            }
        return std::nullopt;
    }

    // The window with the device's picture in it; the picture's top-left corner on the screen.
    std::optional<std::pair<int, int>> waitForThePicture() {
        std::optional<std::pair<int, int>> origin;
        tests::eventually(
            [&] {
                const Window window = mirrorWindow();
                const auto place = window ? placeOf(window) : std::nullopt;
                const auto screen = place ? screenshot("mirror.png") : std::nullopt;
                if (screen) origin = pictureOrigin(*screen, *place);
                return origin.has_value();
            },
            tests::kBuiltProgramLimit);
        return origin;
    }

    // The device's pen reports, one hexadecimal line each.
    std::vector<std::string> penReports() {
        std::vector<std::string> reports;
        if (sim({"hid", hid_member_, "reports"}) != 0) return reports;
        std::istringstream lines(tool_output_);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("A106")) reports.push_back(line);
        return reports;
    }

    // The X client message a window manager sends for a click on the close box.
    static bool askToClose(Window window) {
        Display* display = XOpenDisplay(tests::XServer::shared().display().c_str());
        if (display == nullptr) return false;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
        XCloseDisplay(display);
        return sent;
    }

    std::unique_ptr<tests::VethPair> veth_;  // outlives the programs run in its namespaces
    tests::UniversePc pc_{"universe"};
    std::unique_ptr<ChildProcess> center_;
    std::unique_ptr<StreamingDeviceConnection> device_;
    std::vector<tests::AccessUnit> units_;
    std::string hid_member_;
    std::string tool_output_;
    std::optional<tests::Picture> expected_;
    std::vector<std::pair<int, int>> even_points_;
};

TEST_F(CenterClientDeviceE2E, TheDevicesStreamIsShownAndTakesThePointerUntilTheDeviceGoes) {
    ASSERT_NO_FATAL_FAILURE(connectDevice());
    const auto origin = waitForThePicture();
    ASSERT_TRUE(origin) << "no window titled " << kStreamingDeviceName << " shows the device's picture";
    const Window window = mirrorWindow();
    const auto placed = placeOf(window);
    ASSERT_TRUE(placed);
    std::filesystem::copy_file(pc_.root().dir() / "mirror.png", tests::snapshotPath("screen-client-device-mirror-en-100pct.png"),
                               std::filesystem::copy_options::overwrite_existing);

    // Onto the picture: the engine program hands the input to the device's place, and tells the
    // desktop program that the pointer took it there.
    const std::string to_device = fmt::format("input target: {}", kStreamingPosition + 0x80);
    const std::string back_home = "input target: 255";
    const int x = origin->first + kPictureWidth / 2, y = origin->second + kPictureHeight / 2;
    ASSERT_EQ(xdotool({"mousemove", std::to_string(x), std::to_string(y)}), 0) << tool_output_;
    ASSERT_TRUE(logShows(to_device, 1));

    // Off the window (right of it, clear of the tray icon's window at the screen's bottom right):
    // the input comes back to this PC; back on the picture, it goes to the device again.
    const int outside_x = placed->x + placed->width + 100, outside_y = placed->y + placed->height / 2;
    ASSERT_LT(outside_x, kScreenWidth);
    const auto home_before = logCount(back_home);
    ASSERT_EQ(xdotool({"mousemove", std::to_string(outside_x), std::to_string(outside_y)}), 0) << tool_output_;
    ASSERT_TRUE(logShows(back_home, home_before + 1));
    // The leave names the middle of the picture's window on the screen: it fills the client area,
    // whose frame is as wide at the sides as at the bottom.
    const int border = (placed->width - kPictureWidth) / 2;
    const int middle_x = placed->x + border + kPictureWidth / 2;
    const int middle_y = placed->y + placed->height - border - kPictureHeight / 2;
    EXPECT_TRUE(engineLogShows(fmt::format("pointer target 255 at ({}, {})", middle_x, middle_y))) << "the leave's point";
    ASSERT_EQ(xdotool({"mousemove", std::to_string(x), std::to_string(y)}), 0) << tool_output_;
    ASSERT_TRUE(logShows(to_device, 2));

    // The window hotkey (both Shift keys, the right one let go first) typed while the pointer is
    // in the window: the window fills the screen, and the second time goes back.
    const auto windowHotkey = [&] {
        for (const char* line : {"feed 2a", "feed 36", "feed 36 up", "feed 2a up"})
            ASSERT_TRUE(pc_.driver(platform::sim::kKeyboardFilterName, line)) << line;
    };
    ASSERT_NO_FATAL_FAILURE(windowHotkey());
    const MirrorWindowPlace whole_screen{0, 0, kScreenWidth, kScreenHeight};
    EXPECT_TRUE(tests::eventually([&] { return placeOf(window) == whole_screen; }, kStepLimit)) << tool_output_;
    ASSERT_NO_FATAL_FAILURE(windowHotkey());
    EXPECT_TRUE(tests::eventually([&] { return placeOf(window) == placed; }, kStepLimit)) << tool_output_;

    // A press, a drag and a release come out of the device's HID channel as pen reports: the tip
    // down where it was pressed, down further on, and up. A device of this type gets no moves
    // without a button, so nothing else.
    ASSERT_EQ(xdotool({"mousedown", "1"}), 0) << tool_output_;
    ASSERT_EQ(xdotool({"mousemove", std::to_string(x + 40), std::to_string(y + 30)}), 0) << tool_output_;
    ASSERT_EQ(xdotool({"mouseup", "1"}), 0) << tool_output_;
    std::vector<std::string> reports;
    ASSERT_TRUE(tests::eventually(
        [&] {
            reports = penReports();
            return !reports.empty() && reports.back().starts_with("A10600");
        },
        kStepLimit))
        << ::testing::PrintToString(reports);
    ASSERT_GE(reports.size(), 3u) << ::testing::PrintToString(reports);
    for (std::size_t n = 0; n + 1 < reports.size(); ++n) EXPECT_TRUE(reports[n].starts_with("A10611")) << n << ": " << reports[n];
    EXPECT_NE(reports.front(), reports[reports.size() - 2]) << "the drag moved the tip";

    // The device goes away while the pointer is on its picture: the window goes, and the input
    // comes back to this PC with it, with no point for the cursor to go to.
    device_->close();
    EXPECT_TRUE(logShows(back_home, home_before + 2));
    EXPECT_TRUE(engineLogShows(fmt::format("pointer target 255 at ({}, {})", core::kPointerNoPoint, core::kPointerNoPoint)))
        << "the stop's leave";
    EXPECT_TRUE(tests::eventually([&] { return mirrorWindow() == 0; }, kStepLimit)) << "the window stays";
}

TEST_F(CenterClientDeviceE2E, TheWindowsCloseBoxClosesTheDevicesConnection) {
    ASSERT_NO_FATAL_FAILURE(connectDevice());
    ASSERT_TRUE(waitForThePicture());
    const Window window = mirrorWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(askToClose(window));
    EXPECT_TRUE(tests::eventually([&] { return device_->ended(); }, kStepLimit)) << "the connection stays";
    EXPECT_TRUE(tests::eventually([&] { return mirrorWindow() == 0; }, kStepLimit)) << "the window stays";
}

}  // namespace
