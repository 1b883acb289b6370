#include "universe/host/helper/user_session_helper.hpp"

#include "core/filter_driver_codes.hpp"
#include "core/log.hpp"
#include "core/pipe_channel_frame.hpp"
#include "platform/device.hpp"
#include "platform/os.hpp"
#include "platform/raw_input.hpp"
#include "platform/ui/messages.hpp"
#include "platform/ui/window_system.hpp"
#include "universe/engine/hid/hid_device_table.hpp"
#include "universe/engine/hid/hid_key_tables.hpp"
#include "universe/engine/input/raw_input_records.hpp"
#include "universe/host/pipe_channel_client.hpp"

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <array>
#include <atomic>
#include <thread>

namespace Velmar::Host {
namespace {

using namespace platform::ui;

constexpr const char* kUserSessionHelperArea = "helper";
// The keyboard and the mouse as an input sink without legacy messages (and without hotkeys for
// the keyboard, captured for the mouse: the same bit).
constexpr std::uint32_t kSinkFlags = platform::RIDEV_INPUTSINK | platform::RIDEV_NOLEGACY | platform::RIDEV_NOHOTKEYS;
constexpr std::uint16_t kDesktopPage = 0x01, kMouseUsage = 0x02, kKeyboardUsage = 0x06;
constexpr int kAcHomeBit = 13;

// What the helper's threads share: the io thread (channel, quit wait) and the window thread
// (window, raw input, HID device table).
struct HelperContext {
    std::shared_ptr<PipeChannelClient> channel;
    // Set by the window thread once it tried to make its window, and by the channel once it has
    // stopped.
    std::shared_ptr<platform::Event> ready_done = platform::Event::create(platform::Event::Reset::manual, false);
    std::atomic<std::uint32_t> window{0};
    bool window_created = false;  // written before ready_done is set, read after the wait
    Velmar::Kvm::HidDeviceTable hid_devices{platform::RawInput::instance()};
    std::atomic<bool> consumer_key_held{false};
};

bool registerSinks(Hwnd window, bool add) {
    const std::uint32_t flags = add ? kSinkFlags : platform::RIDEV_REMOVE;
    const std::uint32_t target = add ? window.value : 0;
    const std::array<platform::RawInputDevice, 2> devices{{{kDesktopPage, kKeyboardUsage, flags, target},
                                                           {kDesktopPage, kMouseUsage, flags, target}}};
    return platform::RawInput::instance().registerDevices(devices).hasValue();
}

void HelperRawInput(HelperContext& context, LParam handle) {
    std::array<std::uint8_t, Velmar::Kvm::kRawInputBufferSize> buffer{};
    const auto size = platform::RawInput::instance().getRawInputData(handle, buffer);
    if (!size) return;
    const auto record = platform::readRawInputRecord(core::ByteView(buffer.data(), *size));
    if (!record) return;
    using Kind = core::ChannelInputKind;
    switch (record->type) {
        case platform::RawInputType::RIM_TYPEMOUSE:
            if (const auto mouse = Velmar::Kvm::MouseRecordOfRawInput(record->mouse, 0))
                context.channel->Send(core::CHANNEL_MSG_INPUT, static_cast<std::uint8_t>(Kind::CHANNEL_INPUT_MOUSE),
                                      core::serialize(*mouse));
            return;
        case platform::RawInputType::RIM_TYPEKEYBOARD:
            if (const auto key = Velmar::Kvm::KeyRecordOfRawInput(record->keyboard))
                context.channel->Send(core::CHANNEL_MSG_INPUT, static_cast<std::uint8_t>(Kind::CHANNEL_INPUT_KEYBOARD),
                                      core::serialize(*key));
            return;
        case platform::RawInputType::RIM_TYPEHID:
            if (const auto change = context.hid_devices.ParseHidUsages(context.consumer_key_held, record->device, record->hid))
                SendMediaKeyChanges(*context.channel, change->previous, change->now);
            return;
    }
}

LResult HelperWindowProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    auto& windows = system();
    HelperContext* context = nullptr;
    if (message == WM_NCCREATE) {
        context = static_cast<HelperContext*>(reinterpret_cast<CreateStruct*>(lparam)->lpCreateParams);
        windows.setWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LParam>(context));
    } else {
        context = reinterpret_cast<HelperContext*>(windows.getWindowLongPtr(hwnd, GWLP_USERDATA));
    }
    if (context == nullptr) return windows.defWindowProc(hwnd, message, wparam, lparam);

    switch (message) {
        case WM_CREATE: {
            Velmar::Kvm::DeliverRawInputToWindows();
            std::atomic<bool> touchpad_present{false};  // the helper has no pointer translation to tell
            context->hid_devices.ListRawInputDevices(context->consumer_key_held, touchpad_present);
            if (!registerSinks(hwnd, true) || !Velmar::Kvm::RegisterRawControlKeys(hwnd, false))
                core::log::warn(kUserSessionHelperArea, "raw input is not fully registered for the helper's window");
            return windows.defWindowProc(hwnd, message, wparam, lparam);
        }
        case WM_DESTROY:
            Velmar::Kvm::RemoveRawControlKeys();
            registerSinks(hwnd, false);
            context->hid_devices.FreeHidDeviceTable();
            windows.postQuitMessage(0);
            return 0;
        case WM_QUERYENDSESSION: return 1;
        case platform::WM_INPUT_DEVICE_CHANGE:
            if (wparam == platform::GIDC_ARRIVAL || wparam == platform::GIDC_REMOVAL)
                context->hid_devices.OnHidDeviceChange(context->consumer_key_held, wparam == platform::GIDC_ARRIVAL,
                                                       static_cast<std::uint64_t>(lparam));
            return 0;
        case platform::WM_INPUT:
            HelperRawInput(*context, lparam);
            if ((wparam & 0xFF) < 2) windows.defWindowProc(hwnd, message, wparam, lparam);
            return 0;
        default: return windows.defWindowProc(hwnd, message, wparam, lparam);
    }
}

void HelperWindowThread(HelperContext& context) {
    // The window thread keeps normal priority whatever its creator runs at.
    platform::os::setCurrentThreadPriority(platform::os::ThreadPriority::normal);
    auto& windows = system();
    const Hwnd hwnd = windows.createWindowEx(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, Hwnd{}, 0, &context);
    if (!hwnd) {
        core::log::error(kUserSessionHelperArea, "cannot create the helper's window");
        context.ready_done->set();
        return;
    }
    context.window = hwnd.value;
    context.window_created = true;
    context.ready_done->set();
    Msg msg;
    while (windows.getMessage(msg) > 0) windows.dispatchMessage(msg);
}

}  // namespace

void SendMediaKeyChanges(PipeChannelClient& channel, std::uint32_t before, std::uint32_t after) {
    const std::uint32_t changed = before ^ after;
    for (std::size_t bit = 1; bit < Velmar::Kvm::MultimediaKeyCodeTable.size(); ++bit) {
        if (bit == kAcHomeBit || !(changed & (1u << bit))) continue;
        const core::ChannelMediaKey key{static_cast<std::uint8_t>(Velmar::Kvm::MultimediaKeyCodeTable[bit]),
                                        (after & (1u << bit)) != 0};
        channel.Send(core::CHANNEL_MSG_INPUT, static_cast<std::uint8_t>(core::ChannelInputKind::CHANNEL_INPUT_MEDIA_KEY),
                     core::serialize(key));
    }
}

int RunUserSessionHelper(std::shared_ptr<platform::Event> quit_event, const std::string& helper_pipe_name,
                         const HelperOptions& options) {
    if (!WindowSystem::exists()) {
        core::log::error(kUserSessionHelperArea, "no window system for the helper's window");
        return -1;
    }
    // Raised only while the worker says input is on a client device.
    platform::os::setCurrentThreadPriority(platform::os::ThreadPriority::normal);
    asio::io_context io(1);
    HelperContext context;
    platform::EventWaiter quit_waiter(io.get_executor(), std::move(quit_event));
    platform::EventWaiter done_waiter(io.get_executor(), context.ready_done);

    std::shared_ptr<platform::Device> mouse_filter;
    if (auto opened = platform::Device::open(std::string(core::kMouFilterDevicePath), io.get_executor()))
        mouse_filter = *opened;
    else
        core::log::info(kUserSessionHelperArea, "no mouse filter driver: the helper runs without activity notices");
    context.channel = PipeChannelClient::create(
        io.get_executor(), options.root, helper_pipe_name, std::move(mouse_filter),
        [&context] {
            if (const Hwnd window{context.window.exchange(0)}) system().postMessage(window, WM_CLOSE, 0, 0);
            context.ready_done->set();
        },
        {options.retry_delay});

    auto& windows = system();
    if (!windows.registerClass(WindowClass{L"STATIC", HelperWindowProc})) {
        core::log::error(kUserSessionHelperArea, "cannot register the helper's window class");
        return -1;
    }
    std::thread window_thread([&context] { HelperWindowThread(context); });
    context.ready_done->waitFor(std::chrono::hours(24 * 365));
    context.ready_done->reset();
    if (!context.window_created) {
        window_thread.join();
        windows.unregisterClass(L"STATIC");
        return -1;
    }

    context.channel->Start();
    quit_waiter.asyncWait([&context, &done_waiter](std::error_code ec) {
        if (ec) return;
        context.channel->Stop();
        // Keeps the io context working until the channel has come to rest.
        done_waiter.asyncWait([](std::error_code) {});
    });
    for (;;) {
        try {
            io.run();
            break;
        } catch (const std::exception& e) {
            core::log::error(kUserSessionHelperArea, "a job of the helper failed: {}", e.what());
        }
    }
    window_thread.join();
    context.channel.reset();
    windows.unregisterClass(L"STATIC");
    core::log::info(kUserSessionHelperArea, "the user-session helper ends");
    return 0;
}

}  // namespace Velmar::Host
