#pragma once

#include "center/core/config_image.hpp"
#include "center/core/custom_info.hpp"
#include "center/core/desktop_views.hpp"
#include "center/core/layout_view.hpp"
#include "center/core/pointing_program.hpp"
#include "center/core/service_link.hpp"
#include "center/receiver/receiver_context.hpp"
#include "core/bytes.hpp"
#include "core/device.hpp"
#include "core/settings_records.hpp"
#include "platform/bluetooth.hpp"
#include "platform/desktop.hpp"
#include "platform/event.hpp"
#include "platform/kbd_hook.hpp"
#include "platform/registry.hpp"
#include "platform/root.hpp"
#include "platform/ui/foreground_window.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/types.hpp"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Velmar::Http::Receiver {
class MirrorScreen;
}

namespace Velmar::Center {

class CVelmarCenterWnd;

// The desktop program's one long-lived non-window object: the io context with its two worker
// threads and strands, the resource and language packs, CustomInfo.Ini, the DPI metrics, the
// configuration image, the service link and the Bluetooth radio watch. Public operations run on
// the GUI thread; what they hand to the io threads is posted to a strand. The io threads reach
// windows only by posting or sending to the hidden main window.
class CoreEngine {
public:
    struct Options {
        platform::Root root;
        // Where the resource and language packs lie (beside the program).
        std::filesystem::path program_dir;
        ServiceLink::Options link{};
        std::chrono::milliseconds radio_retry{1000};
        // The Bluetooth stack whose radio and paired devices the program shows.
        std::shared_ptr<platform::Bluetooth> bluetooth;
        Velmar::Http::Receiver::ReceiverSettings receiver{};
        // Where the receiver finds a peer's hardware address; the system's table when null.
        std::shared_ptr<platform::NeighbourTable> neighbours;
        // Where the advertiser finds the Wi-Fi adapter; the system's table when null.
        std::shared_ptr<platform::NetInfo> net_info;
        // The advertisement's library; the system's when null (and none when that is missing).
        std::shared_ptr<platform::DnsSd> dns_sd;
        // What the desktop tells about its foreground window; none means never full screen.
        std::shared_ptr<platform::ui::ForegroundWindowQuery> foreground;
        // The keyboard-hook library of server mode; none when null.
        std::shared_ptr<platform::KbdHook> kbd_hook;
        // The executable name of the pointing program ended while the input is away.
        std::string pointing_program = PointingProgram::kExecutableName;
        // Where the program's injected input goes (SendInput); none injects nothing.
        std::shared_ptr<platform::Desktop> desktop;
        // The main frame and the network settings dialog of the layer above; the web pages.
        DesktopViews views{};
        WebPages web_pages{};
        // How long the drop strip waits for a drag to enter it, and after an entry for the
        // engine program's word that the peer took the drag.
        std::chrono::milliseconds drop_strip_life{80};
        std::chrono::milliseconds drop_entry_life{420};
        // How long the drag source stands at the strip point for the engine program's press.
        std::chrono::milliseconds drag_press_wait{500};
    };

    // Starts the io threads; throws std::system_error when a thread cannot be made.
    explicit CoreEngine(Options options);
    // Joins the io threads (call after BeginShutdown, never from an io thread).
    ~CoreEngine();
    CoreEngine(const CoreEngine&) = delete;
    CoreEngine& operator=(const CoreEngine&) = delete;

    // The main window, set when it is created and cleared when its object goes; the target of
    // every notification of the io threads.
    void setMainWindow(CVelmarCenterWnd* window, platform::ui::Hwnd handle);
    CVelmarCenterWnd* mainWindow() const { return main_window_; }
    platform::ui::Hwnd mainWindowHandle() const { return platform::ui::Hwnd{main_hwnd_.load()}; }
    // The mirroring window the pointer is in (set and cleared by the pointer forwarding; GUI
    // thread only); the engine program's full-screen request goes to it.
    Velmar::Http::Receiver::MirrorScreen* mirroringScreen() const { return mirroring_screen_; }
    void setMirroringScreen(Velmar::Http::Receiver::MirrorScreen* screen) { mirroring_screen_ = screen; }

    void BeginShutdown(bool disable_autostart);
    // Both io threads have left their run loops for good.
    bool ioThreadsEnded() const { return running_threads_.load() == 0; }
    // The engine program's status block after a hello: byte 0 and bytes 2-7.
    void OnServiceStatus(std::uint8_t mode, const core::RadioAddress& radio);
    void OnRadioAddressChanged();

    // The receiver's life: its creation and start, or its stop and deletion, posted to the
    // receiver strand; RestartAdvertising registers its advertisement again after a network change.
    void StartReceiver();
    void StopReceiver();
    void RestartAdvertising();
    bool receiverStarted() const { return receiver_started_; }

    // Settings senders: the cached copy in the image is updated first; a record goes out only
    // when it differs. False when the link refused it.
    bool SendGeneralSettings(const core::GeneralSettingsRecord& record);
    bool SendHotkeySettings(const core::HotkeySettingsRecord& record);
    // The hotkey record as the configuration image holds it: what a dialog changes one byte of.
    core::HotkeySettingsRecord hotkeySettings() const;
    bool SendDeviceSettings(core::DeviceSlot slot, const core::DeviceSettingsRecord& record);
    // A paired device's new name: the Bluetooth stack's record first (false, with nothing sent
    // and the display name kept, when the stack refuses it, as it does a name of more than 247
    // characters or a device it does not list), then the engine program, which keeps it for every
    // later lookup, then the slot's display name.
    bool RenameClientDevice(core::DeviceSlot slot, const std::wstring& name);
    void SelectServer(std::uint64_t address, bool local_only);
    // The list's first element is the current server.
    void UpdateServerList(const std::vector<std::uint64_t>& list, bool force_reload);
    void SaveSharedFolders(bool write_ini);

    // Radio watch and device names.
    bool IsRadioPresent() const;
    void PostStartRadioWatch();
    void LoadDeviceName(core::DeviceSlot slot);
    // A paired device's display name: the VelmarServ device key, the paired devices, the BTHPORT key.
    std::optional<std::wstring> GetClientDeviceName(const core::RadioAddress& address) const;
    bool radioPresent() const { return radio_present_.load() != 0; }

    // The windows that receive forwarded notifications while they exist.
    void setSettingsWindow(platform::ui::Hwnd window) { settings_window_ = window; }
    void setPairingWindow(platform::ui::Hwnd window) { pairing_window_ = window; }
    platform::ui::Hwnd settingsWindow() const { return settings_window_; }
    platform::ui::Hwnd pairingWindow() const { return pairing_window_; }
    // The device-layout view while it exists (set by its constructor, cleared by its destructor).
    void setLayoutView(LayoutView* view) { layout_view_ = view; }
    LayoutView* layoutView() const { return layout_view_; }
    // The main frame while it exists (set by its constructor, cleared by its destructor).
    void setMainFrame(MainFrameWindow* frame) { main_frame_ = frame; }
    MainFrameWindow* mainFrame() const { return main_frame_; }
    const DesktopViews& desktopViews() const { return options_.views; }
    const WebPages& webPages() const { return options_.web_pages; }
    // Which modal dialogs of the frame and the view are open: kDialogBusyModal while any runs,
    // kDialogBusyPairing while the pairing wizard does (the tray menu reads them).
    static constexpr std::uint8_t kDialogBusyModal = 0x01;
    static constexpr std::uint8_t kDialogBusyPairing = 0x02;
    std::uint8_t dialogBusy() const { return dialog_busy_; }
    void setDialogBusy(std::uint8_t bits) { dialog_busy_ |= bits; }
    void clearDialogBusy(std::uint8_t bits) { dialog_busy_ &= static_cast<std::uint8_t>(~bits); }
    // The names of the device icons, by icon index; the layout view fills them from its string
    // table when it starts.
    std::vector<std::wstring>& deviceTypeNames() { return device_type_names_; }
    const std::vector<std::wstring>& deviceTypeNames() const { return device_type_names_; }

    ConfigImage& configImage() { return config_; }
    const ConfigImage& configImage() const { return config_; }
    CustomInfo& customInfo() { return custom_info_; }
    ServiceLink& serviceLink() { return *service_link_; }
    const platform::Root& root() const { return options_.root; }
    const std::string& languageCode() const { return language_code_; }
    const std::shared_ptr<platform::ui::ResourceModule>& resourceLibrary() const { return resource_library_; }
    platform::ui::ForegroundWindowQuery* foregroundWindows() const { return options_.foreground.get(); }
    platform::KbdHook* kbdHook() const { return options_.kbd_hook.get(); }
    const std::string& pointingProgramName() const { return options_.pointing_program; }
    platform::Desktop* desktop() const { return options_.desktop.get(); }
    // The machine's adapter table (the options' one, else the system's): the advertiser's and the
    // network settings dialogs'.
    const platform::NetInfo& netInfo() const { return *receiver_context_.net_info; }
    const std::shared_ptr<platform::ui::ResourceModule>& languageLibrary() const { return language_library_; }
    int dpiScale() const { return dpi_scale_; }
    void setDpiScale(int percent) { dpi_scale_ = percent; }
    const std::array<int, 4>& fontHeights() const { return font_heights_; }
    std::uint8_t slotPosition(core::DeviceSlot slot) const { return slot_positions_[slot]; }
    void setSlotPosition(core::DeviceSlot slot, std::uint8_t position) { slot_positions_[slot] = position; }

    bool linkConnected() const { return link_connected_; }
    void setLinkConnected(bool connected) { link_connected_ = connected; }
    bool switchPending() const { return switch_pending_; }

    // ---- Cross-screen file drags ----
    // The picture of the current drag, one byte list that the drop strip and the drag source
    // share (GUI thread only): a peer's drag-image record while dragImageHeld() (an incoming
    // image), else this PC's outgoing "DragImageBits" block, or nothing.
    core::Bytes& dragImage() { return drag_image_; }
    std::chrono::milliseconds dropStripLife() const { return options_.drop_strip_life; }
    std::chrono::milliseconds dropEntryLife() const { return options_.drop_entry_life; }
    std::chrono::milliseconds dragPressWait() const { return options_.drag_press_wait; }
    bool dragImageHeld() const { return drag_image_held_; }
    void setDragImageHeld(bool held) { drag_image_held_ = held; }
    // PIPE_CMD_DRAG_POSITION with the report once the delay has passed, sent from an io thread; a
    // newer call replaces a report still waiting.
    void PostDragReport(core::Bytes report, std::chrono::milliseconds delay);

    asio::strand<asio::any_io_executor>& radioStrand() { return radio_strand_; }
    // The Bluetooth dialogs' jobs: pairing answers and the old devices' RFCOMM connections.
    asio::strand<asio::any_io_executor>& bluetoothDialogStrand() { return bluetooth_dialog_strand_; }
    const std::shared_ptr<platform::Bluetooth>& bluetooth() const { return bluetooth_; }
    asio::strand<asio::any_io_executor>& receiverStrand() { return receiver_strand_; }
    Velmar::Http::Receiver::ReceiverContext& receiverContext() { return receiver_context_; }

private:
    void WorkerThread();
    void SetUpReceiverContext();
    void LoadLanguageLibrary();
    // Reads the configuration files again and recomputes the slot positions and names.
    void ReloadConfiguration(bool keep_mode);
    void StartRadioWatch();
    void StopRadioWatch();
    void OpenRadioKey();
    void ArmRadioWatch();
    void postToMainWindow(platform::ui::UINT message, platform::ui::WParam wparam, platform::ui::LParam lparam) const;

    Options options_;
    platform::Registry registry_;
    std::shared_ptr<platform::Bluetooth> bluetooth_;
    std::shared_ptr<platform::ui::ResourceModule> resource_library_;
    std::shared_ptr<platform::ui::ResourceModule> language_library_;
    std::string language_code_ = "en";
    CVelmarCenterWnd* main_window_ = nullptr;
    std::atomic<std::uint32_t> main_hwnd_{0};
    Velmar::Http::Receiver::MirrorScreen* mirroring_screen_ = nullptr;
    platform::ui::Hwnd settings_window_;
    platform::ui::Hwnd pairing_window_;
    LayoutView* layout_view_ = nullptr;
    MainFrameWindow* main_frame_ = nullptr;
    std::uint8_t dialog_busy_ = 0;
    std::vector<std::wstring> device_type_names_;
    CustomInfo custom_info_;

    asio::io_context io_;
    asio::strand<asio::any_io_executor> link_strand_;
    asio::strand<asio::any_io_executor> radio_strand_;
    asio::strand<asio::any_io_executor> bluetooth_dialog_strand_;
    asio::strand<asio::any_io_executor> keep_alive_strand_;
    asio::strand<asio::any_io_executor> receiver_strand_;
    asio::steady_timer keep_alive_timer_;
    asio::steady_timer radio_retry_timer_;
    Velmar::Http::Receiver::ReceiverContext receiver_context_{io_, receiver_strand_};

    // Radio watch state, touched on the radio strand only (the address is a copy the GUI thread
    // refreshes whenever it reads the configuration).
    std::shared_ptr<platform::Event> radio_event_;
    std::unique_ptr<platform::EventWaiter> radio_wait_;
    std::unique_ptr<platform::RegistryNotification> radio_notification_;
    bool radio_watch_stopping_ = false;
    std::atomic<std::uint64_t> watched_radio_{0};
    std::atomic<std::uint32_t> radio_present_{0};

    int dpi_scale_ = 100;
    std::array<int, 4> font_heights_{};
    std::array<std::uint8_t, core::kDeviceSlotCount> slot_positions_{};
    bool link_connected_ = false;
    bool switch_pending_ = false;
    bool receiver_started_ = false;

    core::Bytes drag_image_;
    bool drag_image_held_ = false;
    // The report a drag source sends once its window stands at the strip point.
    asio::strand<asio::any_io_executor> drag_strand_{io_.get_executor()};
    asio::steady_timer drag_report_timer_{drag_strand_};
    std::shared_ptr<ServiceLink> service_link_;
    ConfigImage config_;
    std::vector<std::thread> io_threads_;
    std::atomic<int> running_threads_{2};
};

// Windows' list of Bluetooth devices (the control panel's bthprops.cpl), started and not waited
// for. Always true: a program that does not start is not the user's concern here.
bool OpenBluetoothDevices(const platform::Root& root);

// Windows' MulDiv: value * numerator / denominator, rounded half away from zero.
int MulDiv(int value, int numerator, int denominator);

}  // namespace Velmar::Center
