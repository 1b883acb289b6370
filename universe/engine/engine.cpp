#include "universe/engine/engine.hpp"

#include "core/filter_driver_codes.hpp"
#include "core/log.hpp"
#include "core/settings_records.hpp"
#include "platform/random.hpp"
#include "universe/engine/hid/bluetooth_radio.hpp"
#include "universe/transport/http/delete_tree.hpp"

#include <asio/dispatch.hpp>
#include <asio/post.hpp>

#include <chrono>
#include <cstdlib>
#include <utility>

namespace Velmar::Kvm {
namespace {

std::array<Engine::Strand, Engine::kStrandCount> makeStrands(asio::io_context& context) {
    auto make = [&] { return Engine::Strand(context.get_executor()); };
    return {make(), make(), make(), make(), make(), make(), make(), make()};
}

}  // namespace

Engine::Engine(Velmar::Host::RunContext& context, core::OperatingMode mode)
    : context_(context), mode_(mode), strands_(makeStrands(*context.context_b)), shared_folders_(context.home),
      drive_mounts_(mode == core::OperatingMode::MODE_SERVER ? core::kDeviceSlotCount : 1) {}

Engine::~Engine() = default;

bool Engine::beginStopping() {
    bool expected = false;
    return stopping_.compare_exchange_strong(expected, true);
}

void Engine::SignalEngineRestart() {
    asio::dispatch(contextA(), [this] { Velmar::Host::RequestEngineRestart(handles(), *context_.restart_word); });
}

std::optional<platform::sessions::Token> Engine::consoleUserToken() const {
    std::lock_guard lock(token_mutex_);
    return console_user_token_;
}

bool Engine::hasConsoleUserToken() const { return consoleUserToken().has_value(); }

void Engine::setConsoleUserToken(std::optional<platform::sessions::Token> token) {
    std::lock_guard lock(token_mutex_);
    console_user_token_ = token;
}

void Engine::startEndOfRunWaits(std::function<void(bool quit)> stop_waits) {
    using Velmar::Host::WaiterIndex;
    context_.waiter(WaiterIndex::Exit).asyncWait([stop_waits](std::error_code ec) {
        if (!ec) stop_waits(true);
    });
    context_.waiter(WaiterIndex::Stop).asyncWait([stop_waits](std::error_code ec) {
        if (!ec) stop_waits(false);
    });
    context_.waiter(WaiterIndex::Restart).asyncWait([stop_waits](std::error_code ec) {
        if (!ec) stop_waits(false);
    });
}

void Engine::cancelEndOfRunWaits() {
    using Velmar::Host::WaiterIndex;
    context_.waiter(WaiterIndex::Exit).cancel();
    context_.waiter(WaiterIndex::Stop).cancel();
    context_.waiter(WaiterIndex::Restart).cancel();
}

void Engine::waitForEngineFinished() {
    context_.waiter(Velmar::Host::WaiterIndex::EngineFinished).asyncWait([](std::error_code) {});
}

void Engine::setEngineFinished() { handles()[Velmar::Host::HostHandle::EngineFinishedEvent]->set(); }

void Engine::createPipeServer() {
    pipe_server_ = Velmar::Host::ServicePipeServer::create(*this, strands_[kPipeStrand], *context_.root, {});
}

bool Engine::restartForChangedRadio(const core::RadioAddress& stored_radio) {
    const core::RadioAddress current = context_.find_local_radio ? context_.find_local_radio() : core::RadioAddress{};
    if (core::isZero(current) || current == stored_radio) return false;
    core::log::info("engine", "the local radio changed to {}; restarting", core::addressHex(current, true));
    Velmar::Host::RequestEngineRestart(handles(), *context_.restart_word);
    return true;
}

void Engine::StartRegistryWatches() {
    using Velmar::Host::WaiterIndex;
    const platform::Registry registry(context_.root->registryDir());
    RegistryKeyWatch::Options options;
    options.executor = contextA();
    keys_watch_ = RegistryKeyWatch::create(registry, "SYSTEM\\CurrentControlSet\\services\\BTHPORT\\Parameters\\Keys",
                                           context_.waiter(WaiterIndex::PairingKeysWatch), [this] {
                                               OnPairingKeysChanged();
                                               return true;
                                           }, options);
    bth_enum_watch_ = RegistryKeyWatch::create(registry, "SYSTEM\\CurrentControlSet\\services\\BthEnum\\Enum",
                                               context_.waiter(WaiterIndex::BthEnumWatch),
                                               [this] { return WatchBthEnum(); }, options);
    asio::post(contextA(), [this] {
        keys_watch_->Start();
        bth_enum_watch_->Start();
        WatchDriverState();
    });
}

void Engine::WatchDriverState() {
    const platform::Registry registry(context_.root->registryDir());
    RegistryKeyWatch::Options options;
    options.executor = contextA();
    options.retry_delay.reset();
    for (std::size_t i = 0; i < kClassFilters.size(); ++i) {
        class_waiters_[i] = std::make_unique<platform::EventWaiter>(
            contextA(), platform::Event::create(platform::Event::Reset::manual, false));
        class_watches_[i] = RegistryKeyWatch::create(registry, ClassKeyPath(kClassFilters[i]), *class_waiters_[i],
                                                     [this, registry, &filter = kClassFilters[i]] {
                                                         if (auto problem = CheckFilterDrivers(registry, *context_.root,
                                                                                               context_.services, filter,
                                                                                               driver_install_))
                                                             SendInstallProblem(*problem);
                                                         return true;
                                                     },
                                                     options);
        class_watches_[i]->Start();
    }
    folder_waiter_ = std::make_unique<platform::EventWaiter>(contextA(),
                                                             platform::Event::create(platform::Event::Reset::manual, false));
    WatchDriverFolder();
}

void Engine::WatchDriverFolder() {
    folder_waiter_->event()->reset();
    auto armed = platform::RegistryNotification::arm(context_.root->system32Dir() / "drivers", false,
                                                     folder_waiter_->event());
    if (!armed) {
        core::log::info("engine", "the drivers folder is not watched: {}", armed.error().message());
        folder_notification_.reset();
        return;
    }
    folder_notification_ = std::move(*armed);
    const platform::Registry registry(context_.root->registryDir());
    for (const std::uint8_t problem : CheckDriverFiles(registry, *context_.root, context_.services, driver_install_))
        SendInstallProblem(problem);
    folder_waiter_->asyncWait([this](std::error_code ec) {
        if (ec || stopping()) {
            folder_notification_.reset();
            return;
        }
        WatchDriverFolder();
    });
}

void Engine::SendInstallProblem(std::uint8_t parameter) {
    if (pipe_server_) pipe_server_->SendPipeFrame(core::PipeEvent::PIPE_EVT_INSTALL_PROBLEM, parameter, nullptr, 0);
}

void Engine::StopRegistryWatches() {
    if (keys_watch_) keys_watch_->Stop();
    if (bth_enum_watch_) bth_enum_watch_->Stop();
    for (auto& watch : class_watches_)
        if (watch) watch->Stop();
    if (folder_waiter_) folder_waiter_->cancel();
}

bool Engine::WatchBthEnum() {
    if (restartForChangedRadio(radioAddress())) return false;
    const bool present = !core::isZero(context_.find_local_radio ? context_.find_local_radio() : core::RadioAddress{});
    if (present != radio_present_) {
        radio_present_ = present;
        core::log::info("engine", "the local radio {}", present ? "is back" : "went away");
        OnRadioPresenceChanged(present);
    }
    return true;
}

bool Engine::stopWaitsCommon(bool quit) {
    if (!beginStopping()) return false;
    cancelEndOfRunWaits();
    StopRegistryWatches();
    waitForEngineFinished();
    if (quit) context_.restart_word->exchange(0);
    BeginFinalStop();
    return true;
}

void Engine::BeginFinalStop() {
    if (pipe_server_) pipe_server_->StopServicePipe();
}

namespace {

// The one-time strings become WebDAV lock tokens: without randomness there is none (an empty
// string), never the fixed fallback text.
std::string freshSessionUuid() {
    auto uuid = platform::newUuid();
    return uuid ? platform::uuidText(*uuid) : std::string();
}

}  // namespace

bool Engine::dispatchHostCommand(const core::ParsedPipeFrame& frame, Velmar::Host::EngineConfig& config) {
    switch (frame.code) {
        case core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS: {
            // A record shorter than its six bytes, or of an unknown mode, is not acted on.
            auto record = core::parseGeneralSettingsRecord(frame.payload);
            if (!record) core::log::warn("engine", "refused {}", record.error().message());
            else ApplyGeneralSettings(*record, config);
            return true;
        }
        case core::PipeCommand::PIPE_CMD_REINSTALL_DRIVER:
            asio::post(contextA(), [this, &config, param = frame.parameter] { ReinstallHidEmulation(config, param); });
            return true;
        default: return false;
    }
}

void Engine::ReinstallHidEmulation(Velmar::Host::EngineConfig& config, std::uint8_t param) {
    if (param == 0) {
        SetBluetoothHidEmulation(config, true);
    } else if (param == 1) {
        SetBluetoothHidEmulation(config, true);
        SetBluetoothHidEmulation(config, false);
    }
}

bool Engine::SetBluetoothHidEmulation(Velmar::Host::EngineConfig& config, bool off_only) {
    if (context_.bluetooth == nullptr) return false;
    (void)SetHidEmulationService(*context_.bluetooth, false);
    if (!off_only && !SetHidEmulationService(*context_.bluetooth, true)) return false;
    config.hotkeys.hid_emulation_registered = off_only ? 0 : 1;
    asio::post(strands_[kFileStrand], [&config, image = config.hotkeys] {
        if (Velmar::Host::WriteHotkeySettingsBlock(config, image) != 0)
            core::log::warn("engine", "the HID emulation flag was not written");
    });
    return true;
}

void Engine::ApplyGeneralSettings(const core::GeneralSettingsRecord& record, Velmar::Host::EngineConfig& config) {
    const auto block = core::applyGeneralSettings(config.general, record);
    asio::post(strands_[kFileStrand], [&config, block] {
        if (Velmar::Host::WriteGeneralSettingsBlock(config, block) != 0)
            core::log::warn("engine", "the general settings were not written");
    });
    if (record.mode != static_cast<std::uint8_t>(mode_)) SignalEngineRestart();
    // The configured port belongs to the network strand, where the monitor compares it.
    PostPortChange(record.port);
    const bool on = record.operation != 0;
    if (config.operation_enabled.exchange(on) != on) OnOperationSwitched(on);
}

void Engine::subscribeInterfaceChanges() {
    if (context_.net_info == nullptr) return;
    auto subscription = context_.net_info->subscribe(
        strands_[kNetworkStrand], [this](const platform::NetChange& change) { OnInterfaceChange(change); });
    if (!subscription) {
        core::log::warn("engine", "adapter changes are not followed: {}", subscription.error().message());
        return;
    }
    interface_changes_ = std::move(*subscription);
}

void Engine::unsubscribeInterfaceChanges() {
    // Ended on the strand its changes arrive on, so none arrives after.
    asio::post(strands_[kNetworkStrand], [this] { interface_changes_.reset(); });
}

void Engine::PrepareSessionUuid() { session_uuid_ = freshSessionUuid(); }

std::string Engine::WaitForSessionUuid() {
    std::mutex mutex;
    std::condition_variable handed_over;
    bool waiting = true;
    std::string result;
    asio::post(strands_[kUuidStrand], [&] {
        std::string next = freshSessionUuid();
        std::lock_guard lock(mutex);
        result = std::exchange(session_uuid_, std::move(next));
        waiting = false;
        // Signalled under the lock: the waiter's frame, which holds all of these, may end at once after.
        handed_over.notify_one();
    });
    std::unique_lock lock(mutex);
    handed_over.wait(lock, [&] { return !waiting; });
    return result;
}

namespace {

constexpr std::uint16_t VK_ESCAPE = 0x1B;

// MulDiv: a * b / c rounded half away from zero; -1 for a zero divisor, as Windows answers.
std::int32_t mulDiv(std::int64_t a, std::int64_t b, std::int64_t c) {
    if (c == 0) return -1;
    const std::int64_t product = a * b;
    const bool negative = (product < 0) != (c < 0);
    const std::int64_t magnitude = (std::llabs(product) + std::llabs(c) / 2) / std::llabs(c);
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace

std::uint32_t Engine::InjectEscapeKey() {
    using platform::KeyboardInput;
    const platform::Input down = KeyboardInput{VK_ESCAPE, 0, 0, core::INJECTED_KEY_TAG};
    const platform::Input up = KeyboardInput{VK_ESCAPE, 0, KeyboardInput::KEYEVENTF_KEYUP, core::INJECTED_KEY_TAG};
    context_.desktop->sendInput(std::span(&down, 1));
    return context_.desktop->sendInput(std::span(&up, 1));
}

std::uint32_t Engine::InjectMouseButton(bool press, std::optional<platform::Point> point) {
    using platform::MouseInput;
    const bool swapped = buttons_swapped_.load();
    MouseInput event;
    event.extra_information = core::INJECTED_INPUT_TAG;
    if (!press) {
        event.flags = swapped ? MouseInput::MOUSEEVENTF_RIGHTUP : MouseInput::MOUSEEVENTF_LEFTUP;
    } else {
        event.flags = swapped ? MouseInput::MOUSEEVENTF_RIGHTDOWN : MouseInput::MOUSEEVENTF_LEFTDOWN;
        if (point) {
            // The virtual screen's right and bottom are its last pixels: they map to 65535.
            const auto screen = context_.desktop->virtualScreen();
            event.flags |= MouseInput::MOUSEEVENTF_MOVE | MouseInput::MOUSEEVENTF_VIRTUALDESK |
                           MouseInput::MOUSEEVENTF_ABSOLUTE;
            event.dx = mulDiv(point->x - screen.left, 65535, (screen.right - 1) - screen.left);
            event.dy = mulDiv(point->y - screen.top, 65535, (screen.bottom - 1) - screen.top);
        }
    }
    const platform::Input input = event;
    return context_.desktop->sendInput(std::span(&input, 1));
}

std::uint32_t Engine::InjectSecondaryClick() {
    using platform::MouseInput;
    const bool swapped = buttons_swapped_.load();
    const platform::Input events[] = {
        MouseInput{0, 0, 0, swapped ? MouseInput::MOUSEEVENTF_LEFTDOWN : MouseInput::MOUSEEVENTF_RIGHTDOWN,
                   core::INJECTED_INPUT_TAG},
        MouseInput{0, 0, 0, swapped ? MouseInput::MOUSEEVENTF_LEFTUP : MouseInput::MOUSEEVENTF_RIGHTUP,
                   core::INJECTED_INPUT_TAG},
    };
    return context_.desktop->sendInput(events);
}

std::uint8_t Engine::GetMouseButtonState() const {
    const auto& desktop = *context_.desktop;
    std::uint8_t state = 0;
    const std::uint8_t buttons[] = {platform::VK_LBUTTON, platform::VK_RBUTTON, platform::VK_MBUTTON,
                                    platform::VK_XBUTTON1, platform::VK_XBUTTON2};
    for (std::size_t bit = 0; bit < std::size(buttons); ++bit)
        if (desktop.keyDown(buttons[bit])) state |= static_cast<std::uint8_t>(1u << bit);
    return state;
}

platform::Point Engine::GetInputDesktopCursor() const { return context_.desktop->cursor(); }

void RunContextAgainAfterException(asio::io_context& context, const char* name) {
    for (;;) {
        try {
            context.run();
            return;
        } catch (const std::exception& e) {
            core::log::error("engine", "a job of {} failed: {}", name, e.what());
        }
    }
}

namespace detail {

void WipeHomeFolder(const std::filesystem::path& home) {
    if (home.empty()) return;
    // The Home folder holds links to shared folders and mounted drives: they go, their targets stay.
    Velmar::Http::DeleteShellItemTree(home);
    std::error_code ec;
    std::filesystem::create_directories(home, ec);
    if (ec) core::log::warn("engine", "cannot create {}: {}", home.string(), ec.message());
}

void ArmEngineTimer(Engine& engine) {
    auto& timer = *engine.context().engine_timer;
    asio::post(engine.strand(Engine::kTimerStrand), [&timer] {
        timer.expires_at(std::chrono::steady_clock::time_point::max());
        timer.async_wait([](std::error_code) {});
    });
}

void CancelEngineTimer(Engine& engine) {
    auto& timer = *engine.context().engine_timer;
    asio::post(engine.strand(Engine::kTimerStrand), [&timer] { timer.cancel(); });
}

void StartIoThreads(Engine& engine) {
    auto& b = *engine.context().context_b;
    for (int i = 0; i < 2; ++i)
        engine.context().threads->emplace_back([&b] { RunContextAgainAfterException(b, "context B"); });
}

void JoinIoThreads(Engine& engine) {
    for (auto& thread : *engine.context().threads) thread.join();
    engine.context().threads->clear();
}

}  // namespace detail

}  // namespace Velmar::Kvm
