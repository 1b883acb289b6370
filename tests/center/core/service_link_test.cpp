#include "center/core/service_link.hpp"

#include "center/core/messages.hpp"
#include "platform/pipe.hpp"
#include "platform/ui/messages.hpp"
#include "platform/ui/window_system.hpp"
#include "tests/center/core/engine_pipe_end.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <mutex>
#include <numeric>
#include <thread>

namespace {

using namespace Velmar::Center;
using platform::ui::Hwnd;
using platform::ui::LParam;
using platform::ui::LResult;
using platform::ui::UINT;
using platform::ui::WParam;

// What reached the hidden main window: posted messages, and WM_COPYDATA records by type.
struct Received {
    UINT message;
    WParam wparam;
    LParam lparam;
    core::Bytes data;
    bool operator==(const Received&) const = default;
};

std::mutex received_mutex;
std::vector<Received> received;

LResult recordingProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    auto& windows = platform::ui::system();
    if (message == platform::ui::WM_COPYDATA) {
        const auto* data = reinterpret_cast<const platform::ui::CopyDataStruct*>(lparam);
        std::lock_guard lock(received_mutex);
        received.push_back({message, data->dwData, 0, platform::ui::copyOfCopyData(lparam)});
        return 1;
    }
    if (message >= platform::ui::WM_USER && message < platform::ui::WM_APP) {
        std::lock_guard lock(received_mutex);
        received.push_back({message, wparam, lparam, {}});
        return 0;
    }
    if (message == platform::ui::WM_DESTROY) windows.postQuitMessage(0);
    return windows.defWindowProc(hwnd, message, wparam, lparam);
}

// The engine program's end, written for the test: it accepts the link, answers nothing by itself
// and lets the test write raw bytes and read the frames the link sent.
class ServiceLinkTest : public ::testing::Test {
protected:
    ServiceLinkTest() : root_(temp_.path()) {
        {
            std::lock_guard lock(received_mutex);
            received.clear();
        }
        windows_->registerClass({L"LinkTestWindow", recordingProc});
        window_thread_ = std::thread([this] {
            auto& windows = platform::ui::system();
            window_ = windows.createWindowEx(0, L"LinkTestWindow", L"", 0, 0, 0, 0, 0, Hwnd{}, 0);
            window_ready_ = true;
            platform::ui::Msg msg;
            while (windows.getMessage(msg) > 0) windows.dispatchMessage(msg);
        });
        tests::eventually([&] { return window_ready_.load(); });
        io_thread_ = std::thread([this] { io_.run(); });
        link_ = ServiceLink::create(asio::strand<asio::any_io_executor>(io_.get_executor()), root_,
                                    [this] { return window_; }, {std::chrono::milliseconds(50), std::chrono::milliseconds(50)});
    }
    ~ServiceLinkTest() override {
        link_->RequestStop();
        tests::eventually([&] { return link_->state() == ServiceLink::State::idle; });
        work_.reset();
        if (engine_) engine_->close();
        io_.stop();
        io_thread_.join();
        if (second_io_thread_.joinable()) second_io_thread_.join();
        platform::ui::system().postMessage(window_, platform::ui::WM_CLOSE, 0, 0);
        window_thread_.join();
    }

    // Listens as the engine program does and waits for the link to come.
    void acceptLink() {
        engine_ = tests::acceptPipeLink(engine_io_, root_, "\\\\.\\pipe\\{D80D1A34-809A-420C-AA26-D3C494AC0649}\\1");
        ASSERT_TRUE(engine_);
    }
    std::pair<std::uint8_t, core::Bytes> readFrame() { return tests::readPipeFrame(*engine_); }
    void write(const core::Bytes& bytes) { asio::write(*engine_, asio::buffer(bytes)); }

    std::vector<Received> receivedNow() {
        std::lock_guard lock(received_mutex);
        return received;
    }

    tests::TempDir temp_;
    platform::Root root_;
    std::unique_ptr<platform::ui::WindowSystem> windows_ = platform::ui::WindowSystem::create({}).value();
    std::thread window_thread_;
    std::atomic<bool> window_ready_{false};
    Hwnd window_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::thread io_thread_;
    // The desktop program runs its io context on two threads.
    std::thread second_io_thread_;
    std::shared_ptr<ServiceLink> link_;
    asio::io_context engine_io_;
    std::optional<platform::PipeStream> engine_;
};

core::Bytes eventFrame(std::uint8_t code, std::uint8_t parameter, const core::Bytes& payload) {
    return core::encodePipeFrame(core::kPipeMagicToCenter, code, parameter, payload);
}

TEST_F(ServiceLinkTest, SaysHelloAndItsSessionFirstThenDispatchesEvents) {
    link_->BeginConnect();
    acceptLink();
    auto hello = readFrame();
    EXPECT_EQ(hello.first, core::PipeCommand::PIPE_CMD_HELLO);
    EXPECT_EQ(core::loadLe64(hello.second.data()), core::PIPE_ID_VALUE);
    auto session = readFrame();
    EXPECT_EQ(session.first, core::PipeCommand::PIPE_CMD_SESSION_ID);
    EXPECT_EQ(session.second, (core::Bytes{1, 0, 0, 0}));

    // Garbage, an EE followed by other bytes, a too long inline frame, then real events; each
    // byte written on its own, so every split point is met.
    core::Bytes stream{0x00, 0xEE, 0x01};
    auto append = [&](const core::Bytes& frame) { stream.insert(stream.end(), frame.begin(), frame.end()); };
    append(eventFrame(core::PipeEvent::PIPE_EVT_SLOT_CHANGED, 3, core::Bytes(100, 1)));  // dropped
    append(eventFrame(core::PipeEvent::PIPE_EVT_TARGET_CHANGED, 2, {}));
    append(eventFrame(core::PipeEvent::PIPE_EVT_DEVICE_STATE, 4, {0x05}));
    append(eventFrame(core::PipeEvent::PIPE_EVT_SLOT_CHANGED, 1, {}));  // no byte: nothing to tell
    append(eventFrame(core::PipeEvent::PIPE_EVT_CAPTURE_STATE, 1, {0x10, 0, 0, 0, 0x20, 0, 0, 0}));
    append(eventFrame(core::PipeEvent::PIPE_EVT_DRAG_DATA, 0, core::Bytes(300, 0x33)));
    for (auto byte : stream) write({byte});

    const std::vector<Received> expected_posts{
        {WM_VELMAR_TARGET_CHANGED, 0, 2, {}},
        {WM_VELMAR_DEVICE_STATE, 4, 5, {}},
        {WM_VELMAR_CAPTURE_STATE, 1, 0x00200010, {}},
    };
    ASSERT_TRUE(tests::eventually([&] { return receivedNow().size() == 4; }));
    auto got = receivedNow();
    std::vector<Received> posts;
    for (const auto& r : got)
        if (r.message != platform::ui::WM_COPYDATA) posts.push_back(r);
    EXPECT_EQ(posts, expected_posts);
    const auto drag = std::find_if(got.begin(), got.end(), [](const Received& r) { return r.message == platform::ui::WM_COPYDATA; });
    ASSERT_NE(drag, got.end());
    EXPECT_EQ(drag->wparam, COPYDATA_DRAG_DATA);
    EXPECT_EQ(drag->data, core::Bytes(300, 0x33));
}

// A drag's image and file list come before its report alone, which arms the drag source only
// once the list is there: the records reach the window in the order the engine program sent them,
// however many threads run the link's io context.
TEST_F(ServiceLinkTest, DragDataRecordsReachTheWindowInTheOrderSent) {
    second_io_thread_ = std::thread([this] { io_.run(); });
    link_->BeginConnect();
    acceptLink();
    readFrame();
    readFrame();
    constexpr std::uint8_t kRecords = 200;
    core::Bytes stream;
    for (std::uint8_t i = 0; i < kRecords; ++i) {
        const auto frame = eventFrame(core::PipeEvent::PIPE_EVT_DRAG_DATA, 0, core::Bytes(36 + i % 3, i));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    write(stream);
    ASSERT_TRUE(tests::eventually([&] { return receivedNow().size() == kRecords; }));
    std::vector<std::uint8_t> order;
    for (const auto& record : receivedNow()) order.push_back(record.data.at(0));
    std::vector<std::uint8_t> sent(kRecords);
    std::iota(sent.begin(), sent.end(), std::uint8_t{0});
    EXPECT_EQ(order, sent);
}

TEST_F(ServiceLinkTest, StatusRecordAndTheSwappedButtonsFollowTheHelloAnswer) {
    platform::Registry registry(root_.registryDir());
    auto mouse = registry.create(platform::Registry::Hive::currentUser, "Control Panel\\Mouse");
    ASSERT_TRUE(mouse);
    ASSERT_TRUE(mouse->setString("SwapMouseButtons", "1"));
    link_->BeginConnect();
    acceptLink();
    readFrame();
    readFrame();
    core::ServiceStatusBlock block;
    block.mode = 0;
    block.html_event_name = "h";
    const auto bytes = core::serialize(block);
    write(eventFrame(core::PipeEvent::PIPE_EVT_HELLO, 0, core::Bytes(bytes.begin(), bytes.end())));
    auto swap = readFrame();
    EXPECT_EQ(swap.first, core::PipeCommand::PIPE_CMD_SWAP_BUTTONS);
    ASSERT_TRUE(tests::eventually([&] { return !receivedNow().empty(); }));
    EXPECT_EQ(receivedNow()[0].wparam, COPYDATA_STATUS);
    EXPECT_EQ(receivedNow()[0].data.size(), 88u);

    // A later change in the other direction is sent as it happens.
    ASSERT_TRUE(mouse->setString("SwapMouseButtons", "0"));
    auto unswap = readFrame();
    EXPECT_EQ(unswap.first, core::PipeCommand::PIPE_CMD_SWAP_BUTTONS);
}

TEST_F(ServiceLinkTest, ALostLinkIsReportedThenRetried) {
    EXPECT_FALSE(link_->SendPipeCommand(core::PipeCommand::PIPE_CMD_DRAG_END, 0));  // not connected
    link_->BeginConnect();
    acceptLink();
    readFrame();
    readFrame();
    EXPECT_TRUE(link_->SendPipeCommand(core::PipeCommand::PIPE_CMD_DRAG_END, 0));
    EXPECT_EQ(readFrame().first, core::PipeCommand::PIPE_CMD_DRAG_END);
    engine_->close();
    ASSERT_TRUE(tests::eventually([&] { return receivedNow().size() == 2; }));
    EXPECT_EQ(receivedNow()[0], (Received{WM_VELMAR_LINK_STATE, 1, 0, {}}));
    EXPECT_EQ(receivedNow()[1], (Received{WM_VELMAR_LINK_STATE, 0, 0, {}}));
    acceptLink();  // the link comes back by itself and says hello again
    EXPECT_EQ(readFrame().first, core::PipeCommand::PIPE_CMD_HELLO);
}

TEST(ServiceLinkRecords, ServerListRecordHasAtLeastOneEntry) {
    auto record = ServiceLink::BuildServerListRecord(core::Bytes(6, 0x11), 0);
    ASSERT_EQ(record.size(), 24u);
    EXPECT_EQ(core::loadLe32(record.data()), 1u);
    EXPECT_EQ(core::Bytes(record.begin() + 16, record.end()), core::Bytes(8, 0));

    // current, then two known servers of which the second is the current one
    core::Bytes payload{1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1};
    record = ServiceLink::BuildServerListRecord(payload, 7);
    ASSERT_EQ(record.size(), 32u);
    EXPECT_EQ(core::loadLe32(record.data()), 2u);
    EXPECT_EQ(core::loadLe32(record.data() + 4), 1u);
    EXPECT_EQ(core::loadLe32(record.data() + 8), 7u);
    EXPECT_EQ(record[16], 2);
    EXPECT_EQ(record[24], 1);
    EXPECT_EQ(record[30], 0);
}

}  // namespace
