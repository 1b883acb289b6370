#include "center/core/core_engine.hpp"

#include "center/core/messages.hpp"
#include "center/receiver/player/decoding_stream.hpp"
#include "center/receiver/receiver_server.hpp"
#include "center/receiver/receiver_stream_factory.hpp"
#include "center/receiver/stream_key_step.hpp"
#include "core/bytes.hpp"
#include "core/log.hpp"
#include "core/pipe_frame.hpp"
#include "core/utf16.hpp"
#include "platform/os.hpp"
#include "platform/private_profile.hpp"
#include "platform/process.hpp"
#include "platform/ui/wide_text.hpp"
#include "platform/ui/window_system.hpp"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <system_error>

namespace Velmar::Center {
namespace {

constexpr const char* kCoreEngineArea = "center";
constexpr std::uint8_t kUnassigned = static_cast<std::uint8_t>(core::DevicePosition::unassigned);
constexpr const char* kRadioKey = "SYSTEM\\CurrentControlSet\\services\\BthEnum\\Enum";

struct LanguageLibrary {
    const char* file;
    const char* code;
};
// The search order is fixed: it does not follow the user's or the system's language.
constexpr LanguageLibrary kLanguageLibraries[] = {
    {"VelmarCenterKO", "ko"}, {"VelmarCenterJA", "ja"},       {"VelmarCenterDE", "de"},       {"VelmarCenterES", "es"},
    {"VelmarCenterFR", "fr"}, {"VelmarCenterPT", "pt"},       {"VelmarCenterRU", "ru"},       {"VelmarCenterZH_HANS", "zhs"},
    {"VelmarCenterZH_HANT", "zht"}, {"VelmarCenterIT", "it"}, {"VelmarCenterNL", "nl"},       {"VelmarCenterDA", "da"},
    {"VelmarCenterNO", "no"}, {"VelmarCenterSV", "sv"},       {"VelmarCenterTR", "tr"},
};
// The packs stand for the libraries: a language library is its pack beside the program.
constexpr const char* kPackExtension = ".pack";

std::uint64_t addressWord(const core::RadioAddress& address) { return core::loadLe48(address.data()); }

core::RadioAddress addressBytes(std::uint64_t word) {
    core::RadioAddress address{};
    core::storeLe48(address.data(), word);
    return address;
}

// A "Name" value: NUL-terminated UTF-8 in raw bytes.
std::optional<std::wstring> readNameValue(const platform::Registry& registry, const std::string& key_path) {
    auto key = registry.open(platform::Registry::Hive::localMachine, key_path);
    if (!key) return std::nullopt;
    auto data = key->getBinary("Name");
    if (!data || data->empty()) return std::nullopt;
    std::string utf8(data->begin(), data->end());
    utf8.resize(std::strlen(utf8.c_str()));
    return platform::ui::widen(utf8);
}

}  // namespace

int MulDiv(int value, int numerator, int denominator) {
    if (denominator == 0) return -1;
    const double exact = static_cast<double>(value) * numerator / denominator;
    return static_cast<int>(std::lround(exact));
}

bool OpenBluetoothDevices(const platform::Root& root) {
    const auto command_line = fmt::format("\"{}\\control.exe\" bthprops.cpl", platform::kSystemFolder);
    if (auto started = platform::startProcess(root, command_line); !started)
        core::log::debug(kCoreEngineArea, "the Bluetooth devices list does not start: {}", started.error().message());
    return true;
}

CoreEngine::CoreEngine(Options options)
    : options_(std::move(options)),
      registry_(options_.root.registryDir()),
      bluetooth_(options_.bluetooth),
      link_strand_(io_.get_executor()),
      radio_strand_(io_.get_executor()),
      bluetooth_dialog_strand_(io_.get_executor()),
      keep_alive_strand_(io_.get_executor()),
      receiver_strand_(io_.get_executor()),
      keep_alive_timer_(keep_alive_strand_),
      radio_retry_timer_(radio_strand_),
      radio_event_(platform::Event::create(platform::Event::Reset::manual, false)) {
    slot_positions_.fill(kUnassigned);
    service_link_ = ServiceLink::create(link_strand_, options_.root, [this] { return mainWindowHandle(); }, options_.link);
    SetUpReceiverContext();

    const unsigned dpi = platform::ui::WindowSystem::exists() ? platform::ui::system().getDpiForSystem() : 96;
    dpi_scale_ = MulDiv(static_cast<int>(dpi), 100, 96);
    font_heights_ = {-MulDiv(7, static_cast<int>(dpi), 72), -MulDiv(9, static_cast<int>(dpi), 72),
                     -MulDiv(11, static_cast<int>(dpi), 72), -MulDiv(12, static_cast<int>(dpi), 72)};
    core::log::info(kCoreEngineArea, "display scale {} %", dpi_scale_);

    LoadLanguageLibrary();
    ReloadConfiguration(false);
    custom_info_ = LoadCustomInfo(options_.root);
    radio_present_ = IsRadioPresent() ? 1 : 0;

    // Without this wait the io context would run out of work, and its threads end, before the
    // main window has posted it anything.
    asio::post(keep_alive_strand_, [this] {
        keep_alive_timer_.expires_at(asio::steady_timer::time_point::max());
        keep_alive_timer_.async_wait(asio::bind_executor(keep_alive_strand_, [](std::error_code) {}));
    });

    try {
        for (int i = 0; i < 2; ++i) io_threads_.emplace_back([this] { WorkerThread(); });
    } catch (...) {
        // The threads already running end with the io context; nothing has reached them yet.
        io_.stop();
        for (auto& thread : io_threads_) thread.join();
        throw;
    }
}

CoreEngine::~CoreEngine() {
    for (auto& thread : io_threads_)
        if (thread.joinable()) thread.join();
    // Handlers still queued (a link that never closed) are destroyed without running.
    service_link_.reset();
}

void CoreEngine::WorkerThread() {
    for (;;) {
        try {
            io_.run();
            break;
        } catch (const std::exception& e) {
            // One failed job must not end the desktop program's io: run on.
            core::log::warn(kCoreEngineArea, "an io job failed: {}", e.what());
        } catch (...) {
            core::log::warn(kCoreEngineArea, "an io job failed");
        }
    }
    if (running_threads_.fetch_sub(1) == 1) postToMainWindow(WM_VELMAR_IO_STOPPED, 0, 0);
}

void CoreEngine::postToMainWindow(platform::ui::UINT message, platform::ui::WParam wparam,
                                  platform::ui::LParam lparam) const {
    const auto window = mainWindowHandle();
    if (window && platform::ui::WindowSystem::exists()) platform::ui::system().postMessage(window, message, wparam, lparam);
}

void CoreEngine::setMainWindow(CVelmarCenterWnd* window, platform::ui::Hwnd handle) {
    main_window_ = window;
    main_hwnd_ = window != nullptr ? handle.value : 0;
}

void CoreEngine::LoadLanguageLibrary() {
    using platform::ui::ResourceModule;
    const auto res_path = options_.program_dir / (std::string("VelmarCenterRes") + kPackExtension);
    std::error_code ec;
    if (std::filesystem::exists(res_path, ec)) {
        if (auto pack = ResourceModule::load(res_path.string())) resource_library_ = *pack;
    }
    for (const auto& library : kLanguageLibraries) {
        const auto path = options_.program_dir / (std::string(library.file) + kPackExtension);
        if (!std::filesystem::exists(path, ec)) continue;
        language_code_ = library.code;
        if (auto pack = ResourceModule::load(path.string())) {
            language_library_ = *pack;
            ResourceModule::setCurrent(language_library_);
        } else {
            core::log::warn(kCoreEngineArea, "language pack {} does not load: {}", path.string(), pack.error().message());
        }
        break;
    }
    if (!language_library_) language_library_ = ResourceModule::current();
    core::log::info(kCoreEngineArea, "language {}", language_code_);
}

void CoreEngine::ReloadConfiguration(bool keep_mode) {
    const std::uint8_t mode = config_.mode;
    for (auto& device : config_.devices) device.display_name.reset();
    (void)ReadConfigFiles(options_.root, config_);
    if (keep_mode) config_.mode = mode;
    watched_radio_ = addressWord(config_.radio);
    for (core::DeviceSlot slot = 0; slot < core::kDeviceSlotCount; ++slot) {
        if (config_.devices[slot].present) {
            slot_positions_[slot] = config_.devices[slot].position;
            LoadDeviceName(slot);
        } else {
            slot_positions_[slot] = kUnassigned;
        }
    }
}

void CoreEngine::BeginShutdown(bool disable_autostart) {
    // A receiver still running (or retrying) would keep the io threads from ever ending.
    StopReceiver();
    auto link = service_link_;
    if (disable_autostart) {
        asio::post(link_strand_, [link] {
            // The link closes itself once this last frame has been written.
            const bool sent = link->SendPipeCommand(core::PipeCommand::PIPE_CMD_DISABLE_AUTOSTART, 0);
            link->setNoMoreSends();
            if (!sent) link->RequestStop();
        });
    } else {
        link->setNoMoreSends();
        link->RequestStop();
    }
    asio::post(keep_alive_strand_, [this] { keep_alive_timer_.cancel(); });
    asio::post(radio_strand_, [this] { StopRadioWatch(); });
    asio::post(drag_strand_, [this] { drag_report_timer_.cancel(); });
}

void CoreEngine::PostDragReport(core::Bytes report, std::chrono::milliseconds delay) {
    asio::post(drag_strand_, [this, report = std::move(report), delay]() mutable {
        drag_report_timer_.expires_after(delay);
        drag_report_timer_.async_wait(asio::bind_executor(drag_strand_, [this, report = std::move(report)](std::error_code ec) {
            if (ec) return;
            service_link_->SendPipeCommand(core::PipeCommand::PIPE_CMD_DRAG_POSITION, 0, report.data(), report.size());
        }));
    });
}

void CoreEngine::OnServiceStatus(std::uint8_t mode, const core::RadioAddress& radio) {
    const std::uint8_t mode_before = config_.mode;
    if (core::isZero(radio) || radio == config_.radio)
        ReloadConfiguration(false);
    else
        OnRadioAddressChanged();

    if (config_.mode == core::kModeServer) StartReceiver();

    if (!switch_pending_) {
        link_connected_ = true;
    } else if (mode != mode_before) {
        link_connected_ = true;
        switch_pending_ = false;
        config_.mode = mode;
        if (mode == core::kModeServer) StartReceiver();
    }
    SaveSharedFolders(false);
    // The engine program forgets the receiver's address with every pipe it loses.
    if (config_.mode == core::kModeServer && receiver_started_)
        asio::post(receiver_strand_, [this] {
            if (receiver_context_.server) receiver_context_.server->ReportState();
        });
}

void CoreEngine::OnRadioAddressChanged() {
    asio::post(radio_strand_, [this] { StopRadioWatch(); });
    ReloadConfiguration(true);
    radio_present_ = IsRadioPresent() ? 1 : 0;
    asio::post(radio_strand_, [this] { StartRadioWatch(); });
    postToMainWindow(WM_VELMAR_RADIO_STATE, 0, radio_present_.load());
}

void CoreEngine::SetUpReceiverContext() {
    auto& context = receiver_context_;
    context.settings = options_.receiver;
    context.firewall = std::make_shared<platform::Firewall>(options_.root);
    context.neighbours = options_.neighbours ? options_.neighbours : platform::makeSystemNeighbourTable();
    context.net_info = options_.net_info ? options_.net_info : std::shared_ptr<platform::NetInfo>(platform::makeSystemNetInfo());
    context.dns_sd = options_.dns_sd ? options_.dns_sd : std::shared_ptr<platform::DnsSd>(platform::loadSystemDnsSd());
    context.computer_name = platform::os::computerName();
    context.volume = std::make_shared<platform::SystemVolume>(options_.root);
    if (!context.settings.test_stream_key_file.empty()) {
        const auto& file = context.settings.test_stream_key_file;
        if (auto step = Velmar::Http::Receiver::TestStreamKeyStep::load(file)) {
            core::log::warn("receiver", "test senders' stream keys are read with the test key of {}", file.string());
            context.stream_key_step = std::move(*step);
        } else {
            core::log::error("receiver", "no test stream key: {}", step.error().message());
        }
    }
    if (const auto app_data = options_.root.roamingAppData())
        context.key_seed_file = *app_data / "Dorvex" / "Velmar" / "ReceiverKey.bin";
    if (const auto local_app_data = options_.root.localAppData()) context.body_folder = *local_app_data / "Temp";
    context.send_pipe_command = [this](std::uint8_t code, std::uint8_t parameter, core::ByteView payload) {
        service_link_->SendPipeCommand(code, parameter, payload.empty() ? nullptr : payload.data(), payload.size());
    };
    context.make_stream = [](Velmar::Http::Receiver::ReceiverSession& session) {
        return std::make_shared<Velmar::Http::Receiver::DecodingStream>(session);
    };
    context.stream_factory = std::make_shared<Velmar::Http::Receiver::ReceiverStreamFactory>();
    context.send_to_main_window = [this](platform::ui::UINT message, platform::ui::WParam wparam,
                                         platform::ui::LParam lparam) {
        const auto window = mainWindowHandle();
        if (window && platform::ui::WindowSystem::exists()) platform::ui::system().sendMessage(window, message, wparam, lparam);
    };
}

void CoreEngine::StartReceiver() {
    if (receiver_started_) return;
    // The engine program's own server certificate for this radio, key in the same file.
    const auto program_data = options_.root.programData();
    const auto& radio = config_.radio;
    const auto name = fmt::format("{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}0a.pem", radio[5], radio[4], radio[3], radio[2],
                                  radio[1], radio[0]);
    auto certificate = program_data ? (*program_data / "Dorvex" / "Velmar" / "Cert" / name).string() : name;
    asio::post(receiver_strand_, [this, certificate = std::move(certificate)] {
        auto& context = receiver_context_;
        context.server = std::make_unique<Velmar::Http::Receiver::ReceiverServer>(context, certificate);
        context.server->BeginStart();
    });
    receiver_started_ = true;
}

void CoreEngine::StopReceiver() {
    if (!receiver_started_) return;
    receiver_started_ = false;
    asio::post(receiver_strand_, [this] {
        auto& context = receiver_context_;
        if (!context.server) return;
        context.server->Stop();
        context.server.reset();
    });
}

void CoreEngine::RestartAdvertising() {
    asio::post(receiver_strand_, [this] {
        if (receiver_context_.server) receiver_context_.server->RestartAdvertising();
    });
}

bool CoreEngine::SendGeneralSettings(const core::GeneralSettingsRecord& record) {
    const bool mode_changed = record.mode != config_.mode;
    bool changed = mode_changed;
    if ((record.operation != 0) != config_.operation_enabled) {
        config_.operation_enabled = record.operation != 0;
        changed = true;
    }
    if (record.port != config_.tcp_port) {
        config_.tcp_port = record.port;
        changed = true;
    }
    if (record.autostart != config_.autostart) {
        config_.autostart = record.autostart;
        changed = true;
    }
    if (!changed) return true;
    const auto bytes = core::serialize(record);
    const bool sent = service_link_->SendPipeCommand(core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS, 0, bytes.data(), bytes.size());
    if (sent && mode_changed) {
        link_connected_ = false;
        switch_pending_ = true;
    }
    return sent;
}

namespace {

// Stores the new value in the cached field when it differs; answers whether it did.
template <class Field, class Value>
bool update(Field& cached, Value value) {
    if (cached == static_cast<Field>(value)) return false;
    cached = static_cast<Field>(value);
    return true;
}

}  // namespace

bool CoreEngine::SendHotkeySettings(const core::HotkeySettingsRecord& record) {
    bool changed = update(config_.mouse_hotkey_enabled, record.mouse_hotkey != 0);
    // The two modifiers make one hotkey: either differing stores both.
    if (record.first_modifier != config_.first_modifier || record.second_modifier != config_.second_modifier) {
        config_.first_modifier = record.first_modifier;
        config_.second_modifier = record.second_modifier;
        changed = true;
    }
    changed |= update(config_.auto_lock, record.auto_lock);
    changed |= update(config_.resample, record.pace_reports != 0);
    if (!changed) return true;
    const auto bytes = core::serialize(record);
    return service_link_->SendPipeCommand(core::PipeCommand::PIPE_CMD_HOTKEY_SETTINGS, 0, bytes.data(), bytes.size());
}

core::HotkeySettingsRecord CoreEngine::hotkeySettings() const {
    core::HotkeySettingsRecord record;
    record.mouse_hotkey = config_.mouse_hotkey_enabled ? 1 : 0;
    record.first_modifier = config_.first_modifier;
    record.second_modifier = config_.second_modifier;
    record.auto_lock = config_.auto_lock;
    record.pace_reports = config_.resample ? 1 : 0;
    return record;
}

bool CoreEngine::SendDeviceSettings(core::DeviceSlot slot, const core::DeviceSettingsRecord& record) {
    if (slot >= core::kDeviceSlotCount) return false;
    auto& device = config_.devices[slot];
    bool changed = false;
    changed |= update(device.present, record.keep != 0);
    changed |= update(device.screen_width, record.width);
    changed |= update(device.screen_height, record.height);
    changed |= update(device.portrait, record.portrait != 0);
    changed |= update(device.icon_index, record.user_option);
    changed |= update(device.mouse_dragging, record.return_at_edge != 0);
    changed |= update(device.mouse_mode, record.mouse_mode);
    changed |= update(device.pointer_speed, record.pointer_speed);
    changed |= update(device.clipboard_text_sync, record.clipboard_allowed != 0);
    changed |= update(device.input_channel_network, record.prefer_network != 0);
    changed |= update(device.swap_ctrl_windows, record.win_ctrl_swap != 0);
    changed |= update(device.policy, record.sharing_policy);
    if (!changed) return true;
    const auto bytes = core::serialize(record);
    return service_link_->SendPipeCommand(core::PipeCommand::PIPE_CMD_DEVICE_SETTINGS, slot, bytes.data(), bytes.size());
}

bool CoreEngine::RenameClientDevice(core::DeviceSlot slot, const std::wstring& name) {
    if (slot >= core::kDeviceSlotCount) return false;
    auto& device = config_.devices[slot];
    const auto utf8 = platform::ui::narrow(name);
    if (auto updated = bluetooth_->updateDeviceRecord(device.address, utf8); !updated) {
        core::log::info(kCoreEngineArea, "slot {} not renamed: {}", slot, updated.error().message());
        return false;
    }
    core::Bytes payload(utf8.begin(), utf8.end());
    payload.push_back(0);
    service_link_->SendPipeCommand(core::PipeCommand::PIPE_CMD_RENAME_DEVICE, slot, payload.data(), payload.size());
    device.display_name = name;
    return true;
}

void CoreEngine::SelectServer(std::uint64_t address, bool local_only) {
    if (address == config_.current_server) return;
    if (!local_only) {
        const auto bytes = addressBytes(address);
        if (!service_link_->SendPipeCommand(core::PipeCommand::PIPE_CMD_SELECT_SERVER, 0, bytes.data(), bytes.size())) return;
    }
    config_.current_server = address;
    config_.current_server_record.fill(0);
    config_.current_server_index = 0;
    LoadCurrentServerRecord(options_.root, config_);
}

void CoreEngine::UpdateServerList(const std::vector<std::uint64_t>& list, bool force_reload) {
    config_.known_servers.fill(0);
    for (std::size_t i = 1; i < list.size() && i - 1 < config_.known_servers.size(); ++i) config_.known_servers[i - 1] = list[i];
    const std::uint64_t current = list.size() > 1 ? list.front() : 0;
    if (force_reload) config_.current_server = std::numeric_limits<std::uint64_t>::max();
    if (current == config_.current_server) return;
    config_.current_server = current;
    config_.current_server_record.fill(0);
    config_.current_server_index = 0;
    LoadCurrentServerRecord(options_.root, config_);
}

void CoreEngine::SaveSharedFolders(bool write_ini) {
    const auto value = CustomInfo::joinSharedFolders(custom_info_.shared_folder_paths, custom_info_.shared_folder_access);
    if (write_ini && !custom_info_.path.empty())
        (void)platform::writeProfileString(custom_info_.path, "Settings", "SharedFolders", value);
    auto payload = core::utf8ToUtf16Le(value);
    payload.push_back(0);
    payload.push_back(0);
    service_link_->SendPipeCommand(core::PipeCommand::PIPE_CMD_SHARED_FOLDERS, 0, payload.data(), payload.size());
}

bool CoreEngine::IsRadioPresent() const {
    const auto wanted = addressBytes(watched_radio_.load());
    for (const auto& radio : bluetooth_->radios())
        if (radio.address == wanted) return true;
    return false;
}

std::optional<std::wstring> CoreEngine::GetClientDeviceName(const core::RadioAddress& address) const {
    const auto hex = core::addressHex(address, false);
    if (auto name = readNameValue(registry_, "SYSTEM\\CurrentControlSet\\services\\VelmarServ\\Parameters\\Devices\\" + hex))
        return name;
    for (const auto& device : bluetooth_->devices())
        if (device.address == address) return platform::ui::widen(device.name);
    return readNameValue(registry_, "SYSTEM\\CurrentControlSet\\services\\BTHPORT\\Parameters\\Devices\\" + hex);
}

void CoreEngine::LoadDeviceName(core::DeviceSlot slot) {
    auto& device = config_.devices[slot];
    auto name = GetClientDeviceName(device.address);
    if (!name) name = platform::ui::widen(core::addressText(device.address));
    if (!name->empty()) device.display_name = std::move(*name);
}

void CoreEngine::PostStartRadioWatch() {
    asio::post(radio_strand_, [this] { StartRadioWatch(); });
}

void CoreEngine::StartRadioWatch() {
    radio_watch_stopping_ = false;
    OpenRadioKey();
}

void CoreEngine::OpenRadioKey() {
    if (radio_watch_stopping_) return;
    if (!registry_.open(platform::Registry::Hive::localMachine, kRadioKey)) {
        radio_retry_timer_.expires_after(options_.radio_retry);
        radio_retry_timer_.async_wait(asio::bind_executor(radio_strand_, [this](std::error_code ec) {
            if (!ec && !radio_watch_stopping_) OpenRadioKey();
        }));
        return;
    }
    ArmRadioWatch();
}

void CoreEngine::ArmRadioWatch() {
    // The notification is asked for before the radios are looked at, so a change that comes
    // while they are read signals the next round instead of going unseen.
    radio_event_->reset();
    // The spent registration goes first: it is known by its descriptor's number, which the new
    // one may be given.
    radio_notification_.reset();
    auto key = registry_.open(platform::Registry::Hive::localMachine, kRadioKey);
    auto notification = key ? key->notify(true, radio_event_) : core::Result<std::unique_ptr<platform::RegistryNotification>>(key.error());
    radio_present_ = IsRadioPresent() ? 1 : 0;
    postToMainWindow(WM_VELMAR_RADIO_STATE, 0, radio_present_.load());
    if (!notification) {
        radio_retry_timer_.expires_after(options_.radio_retry);
        radio_retry_timer_.async_wait(asio::bind_executor(radio_strand_, [this](std::error_code ec) {
            if (!ec && !radio_watch_stopping_) OpenRadioKey();
        }));
        return;
    }
    radio_notification_ = std::move(*notification);
    radio_wait_ = std::make_unique<platform::EventWaiter>(radio_strand_, radio_event_);
    radio_wait_->asyncWait([this](std::error_code ec) {
        if (ec || radio_watch_stopping_) {
            radio_notification_.reset();
            return;
        }
        ArmRadioWatch();
    });
}

void CoreEngine::StopRadioWatch() {
    radio_watch_stopping_ = true;
    radio_retry_timer_.cancel();
    if (radio_wait_) radio_wait_->cancel();
}

}  // namespace Velmar::Center
