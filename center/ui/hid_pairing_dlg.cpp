#include "center/ui/hid_pairing_dlg.hpp"

#include "center/core/core_engine.hpp"
#include "center/core/messages.hpp"
#include "center/core/tray_state.hpp"
#include "center/ui/bth_auth_dlg.hpp"
#include "center/ui/client_icon_dlg.hpp"
#include "center/ui/resource.h"
#include "center/ui/settings_dialog.hpp"
#include "core/log.hpp"
#include "core/pipe_frame.hpp"
#include "platform/registry.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/list_view.hpp"
#include "platform/ui/wide_text.hpp"
#include "platform/ui/window_system.hpp"

#include <asio/post.hpp>

namespace Velmar::Center {
namespace {

using namespace platform::ui;

constexpr const char* kHidPairingDlgArea = "hid-pairing-dlg";
constexpr UINT_PTR kCountdownTimer = 1;
constexpr UINT_PTR kSlowPreparationTimer = 2;
constexpr UINT kCountdownMs = 125;
constexpr UINT kSlowPreparationMs = 3000;
constexpr int kTicksPerSecond = 8;
constexpr int kTicksPerMinute = 480;
constexpr int kPairedNameLimit = 247;
constexpr const char* kAuthAgentKey = "Software\\Microsoft\\BluetoothAuthenticationAgent";
constexpr const char* kAcceptIncomingRequests = "AcceptIncomingRequests";
constexpr int kWizardInformationIcon = 0;
constexpr int kWizardWarningIcon = 1;
constexpr int kWizardErrorIcon = 2;
constexpr std::array<std::uint32_t, 3> kStepIcons{IDI_SYSTEM_INFORMATION, IDI_SYSTEM_WARNING, IDI_SYSTEM_ERROR};
// What the preparing page hides until a later page shows it.
constexpr std::array<int, 14> kWizardHiddenAtStart{IDC_PAIR_INSTRUCTION, IDC_PAIR_STEP_ICON, IDC_PAIR_REMAINING_BAR,
                                             IDC_PAIR_BUSY_BAR, IDC_PAIR_REMAINING_TEXT, IDC_PAIR_EXTEND,
                                             IDC_PAIR_WARNING_ICON, IDC_PAIR_WARNING_TEXT, IDC_PAIR_SUCCESS_TEXT,
                                             IDC_PAIR_NAME_LABEL, IDC_PAIR_NAME, IDC_PAIR_ICON_LIST,
                                             IDC_PAIR_OLD_DEVICE, IDOK};

std::wstring WizardText(std::uint32_t id) { return CSettingsDialog::LoadText(id); }

std::wstring WizardReplaced(std::wstring text, const std::wstring& placeholder, const std::wstring& value) {
    if (const auto at = text.find(placeholder); at != std::wstring::npos) text.replace(at, placeholder.size(), value);
    return text;
}

std::wstring WizardTextWithCode(std::uint32_t id, int code) {
    return WizardReplaced(WizardText(id), L"ERRCODE", std::to_wstring(static_cast<unsigned long>(code)));
}

}  // namespace

std::wstring RemainingAdvertisingText(int ticks) {
    const int minutes = ticks / kTicksPerMinute;
    const int seconds = ticks / kTicksPerSecond - minutes * 60;
    if (minutes > 0 && seconds > 0)
        return WizardReplaced(WizardReplaced(WizardText(IDS_PAIR_REMAINING_MIN_SEC), L"MMM", std::to_wstring(minutes)), L"SSS",
                        std::to_wstring(seconds));
    if (minutes > 0) return WizardReplaced(WizardText(IDS_PAIR_REMAINING_MIN), L"MMM", std::to_wstring(minutes));
    return WizardReplaced(WizardText(IDS_PAIR_REMAINING_SEC), L"SSS", std::to_wstring(seconds));
}

BEGIN_MESSAGE_MAP(CHidPairingDlg, CDialogEx)
    ON_MESSAGE(WM_VELMAR_PAIRING_STARTED, &CHidPairingDlg::OnPairingStarted)
    ON_MESSAGE(WM_VELMAR_PAIRING_DONE, &CHidPairingDlg::OnPairingDone)
    ON_MESSAGE(WM_VELMAR_SLOT_RELOADED, &CHidPairingDlg::OnSlotReloaded)
    ON_MESSAGE(WM_VELMAR_AUTH_REQUEST, &CHidPairingDlg::OnAuthRequest)
    ON_MESSAGE(WM_VELMAR_SETTINGS_CHANGED, &CHidPairingDlg::OnSettingsChanged)
    ON_MESSAGE(WM_DPICHANGED, &CHidPairingDlg::OnDpiChanged)
    ON_MESSAGE(WM_CLOSE, &CHidPairingDlg::OnCloseMessage)
    ON_WM_TIMER()
    ON_WM_DESTROY()
    ON_BN_CLICKED(IDC_PAIR_EXTEND, &CHidPairingDlg::OnExtend)
    ON_BN_CLICKED(IDC_PAIR_OLD_DEVICE, &CHidPairingDlg::OnOldDevice)
END_MESSAGE_MAP()

CHidPairingDlg::CHidPairingDlg(CoreEngine& engine, CWnd* parent)
    : CDialogEx(static_cast<UINT>(IDD_HID_PAIRING), parent), engine_(engine), radio_address_(engine.configImage().radio) {}

CHidPairingDlg::~CHidPairingDlg() {
    // A window that never existed still may have changed nothing; this only frees what is left.
    RestoreRadio();
    DestroyIcons();
    if (device_images_ != 0) imageListDestroy(device_images_);
}

void CHidPairingDlg::Show(int control, bool shown) const {
    if (CWnd* item = GetDlgItem(control)) item->ShowWindow(shown ? SW_SHOW : SW_HIDE);
}

bool CHidPairingDlg::Shown(int control) const {
    // The control's own flag: the page it belongs to, whether or not the wizard is on screen yet.
    const CWnd* item = GetDlgItem(control);
    return item != nullptr && (item->GetStyle() & WS_VISIBLE) != 0;
}

void CHidPairingDlg::SetText(int control, const std::wstring& text) const {
    if (CWnd* item = GetDlgItem(control)) item->SetWindowText(text);
}

BOOL CHidPairingDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    engine_.setSettingsWindow(m_hWnd);
    engine_.setPairingWindow(m_hWnd);
    LoadIcons(GetDpiForWindow());
    SetWindowText(WizardText(IDS_PAIR_CAPTION_STARTING));
    SetText(IDC_PAIR_STEP_TEXT, WizardText(IDS_PAIR_PREPARING));
    Show(IDC_PAIR_STEP_TEXT, true);
    Show(IDCANCEL, true);
    GetDlgItem(IDCANCEL)->EnableWindow(1);
    GetDlgItem(IDC_PAIR_BUSY_BAR)->ModifyStyle(0, PBS_MARQUEE);
    for (const int control : kWizardHiddenAtStart) Show(control, false);
    SetText(IDC_PAIR_EXTEND, WizardText(IDS_PAIR_EXTEND));
    SetText(IDC_PAIR_NAME_LABEL, WizardText(IDS_PAIR_NAME_LABEL));
    SetText(IDC_PAIR_SUCCESS_TEXT, WizardText(IDS_PAIR_PAIRED));
    SetText(IDC_PAIR_OLD_DEVICE, WizardText(IDS_PAIR_OLD_DEVICE));
    name_edit_.SubclassDlgItem(IDC_PAIR_NAME, this);
    icon_kind_ = -1;
    initialised_ = true;
    if (!engine_.linkConnected()) {
        ShowFailurePage(kCodeNoLink);
        return 0;
    }
    if (!PrepareRadio()) {
        RestoreRadio();
        ShowFailurePage(kCodeRadio);
        return 0;
    }
    engine_.serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_PAIRING_START, 0, nullptr, 0);
    state_ = State::starting;
    SetTimer(kSlowPreparationTimer, kSlowPreparationMs);
    slow_notice_pending_ = true;
    GetDlgItem(IDCANCEL)->SetFocus();
    return 0;  // the focus is set
}

bool CHidPairingDlg::PrepareRadio() {
    const auto& bluetooth = engine_.bluetooth();
    if (!bluetooth) return false;
    const auto radios = bluetooth->radios();
    if (radios.empty() || radios.front().address != radio_address_) {
        core::log::info(kHidPairingDlgArea, "no local radio with the configured address");
        return false;
    }
    radio_ = bluetooth;

    // Windows' own agent would answer the device's requests in our place while it accepts them.
    const platform::Registry registry(engine_.root().registryDir());
    constexpr auto kUser = platform::Registry::Hive::currentUser;
    const bool existed = static_cast<bool>(registry.open(kUser, kAuthAgentKey));
    if (auto key = registry.create(kUser, kAuthAgentKey)) {
        if (!existed) {
            former_accept_requests_ = 1;
            (void)key->setDword(kAcceptIncomingRequests, 0);
        } else if (const auto value = key->getDword(kAcceptIncomingRequests); value && *value != 0) {
            former_accept_requests_ = *value;
            (void)key->setDword(kAcceptIncomingRequests, 0);
        }
    } else {
        core::log::warn(kHidPairingDlgArea, "the authentication agent's key: {}", key.error().message());
    }

    was_connectable_ = radio_->connectable();
    was_discoverable_ = radio_->discoverable();
    if (!*was_connectable_) {
        if (auto enabled = radio_->enableIncomingConnections(true); !enabled) {
            core::log::warn(kHidPairingDlgArea, "incoming connections not enabled: {}", enabled.error().message());
            return false;
        }
    }
    if (!*was_connectable_ || !*was_discoverable_) {
        if (auto enabled = radio_->enableDiscovery(true); !enabled) {
            core::log::warn(kHidPairingDlgArea, "discovery not enabled: {}", enabled.error().message());
            MessageBox(L"Please rerun VelmarCenter.exe.", L"Velmar Bluetooth Error", MB_ICONERROR);
            return false;
        }
    }
    auto registration = radio_->registerForAuthentication(
        [this](const platform::BluetoothAuthRequest& request) { return AuthenticationRequested(request); });
    if (!registration) {
        core::log::warn(kHidPairingDlgArea, "authentication callback not registered: {}", registration.error().message());
        return false;
    }
    registration_ = std::move(*registration);
    return true;
}

void CHidPairingDlg::RestoreRadio() {
    // The registration's end waits for a callback still running, which only posts.
    registration_.reset();
    if (radio_) {
        if (was_discoverable_) {
            if (auto restored = radio_->enableDiscovery(*was_discoverable_); !restored)
                core::log::warn(kHidPairingDlgArea, "discovery not restored: {}", restored.error().message());
            was_discoverable_.reset();
        }
        if (was_connectable_) {
            if (auto restored = radio_->enableIncomingConnections(*was_connectable_); !restored)
                core::log::warn(kHidPairingDlgArea, "incoming connections not restored: {}", restored.error().message());
            was_connectable_.reset();
        }
    }
    if (former_accept_requests_) {
        if (*former_accept_requests_ != 0) {
            const platform::Registry registry(engine_.root().registryDir());
            if (auto key = registry.create(platform::Registry::Hive::currentUser, kAuthAgentKey))
                (void)key->setDword(kAcceptIncomingRequests, *former_accept_requests_);
        }
        former_accept_requests_.reset();
    }
}

bool CHidPairingDlg::AuthenticationRequested(const platform::BluetoothAuthRequest& request) {
    const auto method = static_cast<platform::BluetoothAuthMethod>(request.method);
    platform::BluetoothAuthResponse response;
    response.address = request.address;
    response.method = request.method;
    response.negative = 1;
    if (method == platform::BluetoothAuthMethod::outOfBand) {
        // There is no out-of-band data here to answer with.
        asio::post(engine_.bluetoothDialogStrand(), [radio = radio_, response] {
            if (auto sent = radio->sendAuthenticationResponse(response); !sent)
                core::log::warn(kHidPairingDlgArea, "out-of-band refusal not delivered: {}", sent.error().message());
        });
        return true;
    }
    if (method == platform::BluetoothAuthMethod::numericComparison || method == platform::BluetoothAuthMethod::passkeyNotification)
        response.setNumber(request.number);
    {
        std::lock_guard lock(pending_mutex_);
        pending_ = response;
        pending_name_ = platform::ui::widen(request.name);
    }
    system().postMessage(m_hWnd, WM_VELMAR_AUTH_REQUEST, 0, 0);
    return true;
}

LResult CHidPairingDlg::OnAuthRequest(WParam, LParam) {
    ClosePasskeyDialog();
    platform::BluetoothAuthResponse response;
    std::wstring name;
    {
        std::lock_guard lock(pending_mutex_);
        response = pending_;
        name = std::move(pending_name_);
        pending_name_.clear();
    }
    const bool old_device = GetDlgItem(IDC_PAIR_OLD_DEVICE)->SendMessage(BM_GETCHECK) != BST_UNCHECKED;
    auth_dlg_ = CBthAuthDlg::Open(engine_, std::move(name), response, old_device, this, [this] { auth_dlg_ = nullptr; });
    return 0;
}

void CHidPairingDlg::OnOldDevice() {
    if (auth_dlg_ != nullptr && GetDlgItem(IDC_PAIR_OLD_DEVICE)->SendMessage(BM_GETCHECK) != BST_UNCHECKED)
        auth_dlg_->OpenRfcommConnection();
}

void CHidPairingDlg::ClosePasskeyDialog() {
    if (auth_dlg_ != nullptr) auth_dlg_->DestroyWindow();
    auth_dlg_ = nullptr;
}

void CHidPairingDlg::OnTimer(UINT_PTR id) {
    if (id == kSlowPreparationTimer) {
        KillTimer(kSlowPreparationTimer);
        if (!slow_notice_pending_ || state_ != State::starting) return;
        slow_notice_pending_ = false;
        SetText(IDC_PAIR_STEP_TEXT, WizardText(IDS_PAIR_SLOW));
        ShowIcon(kWizardInformationIcon);
        CWnd* busy = GetDlgItem(IDC_PAIR_BUSY_BAR);
        busy->SendMessage(PBM_SETMARQUEE, 1, 0);
        busy->ShowWindow(SW_SHOW);
        return;
    }
    if (id != kCountdownTimer || state_ != State::advertising) return;
    if (ticks_ < 0) {
        EndAdvertising(false);
        engine_.serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_PAIRING_STOP, 4, nullptr, 0);
        return;
    }
    --ticks_;
    GetDlgItem(IDC_PAIR_REMAINING_BAR)->SendMessage(PBM_SETPOS, static_cast<WParam>(std::max(ticks_, 0)));
    ShowRemainingTime();
}

void CHidPairingDlg::ShowRemainingTime() { SetText(IDC_PAIR_REMAINING_TEXT, RemainingAdvertisingText(std::max(ticks_, 0))); }

LResult CHidPairingDlg::OnPairingStarted(WParam, LParam lparam) {
    if (state_ != State::starting) return 0;
    KillTimer(kSlowPreparationTimer);
    slow_notice_pending_ = false;
    CWnd* busy = GetDlgItem(IDC_PAIR_BUSY_BAR);
    busy->SendMessage(PBM_SETMARQUEE, 0, 0);
    busy->ShowWindow(SW_HIDE);
    const int result = static_cast<int>(lparam);
    if (result != 0) {
        RestoreRadio();
        ShowFailurePage(result);
        return 0;
    }
    Show(IDC_PAIR_STEP_TEXT, false);
    ShowIcon(-1);
    SetWindowText(WizardText(IDS_PAIR_CAPTION_ADVERTISING));
    SetText(IDC_PAIR_INSTRUCTION, WizardText(IDS_PAIR_INSTRUCTION));
    Show(IDC_PAIR_INSTRUCTION, true);
    GetDlgItem(IDC_PAIR_WARNING_ICON)->SendMessage(STM_SETICON, static_cast<WParam>(icons_[kWizardWarningIcon]));
    Show(IDC_PAIR_WARNING_ICON, true);
    SetText(IDC_PAIR_WARNING_TEXT, WizardText(IDS_PAIR_UNPAIR_FIRST));
    Show(IDC_PAIR_WARNING_TEXT, true);
    CWnd* bar = GetDlgItem(IDC_PAIR_REMAINING_BAR);
    bar->SendMessage(PBM_SETRANGE32, 0, ticks_);
    bar->SendMessage(PBM_SETPOS, static_cast<WParam>(ticks_));
    bar->ShowWindow(SW_SHOW);
    ShowRemainingTime();
    Show(IDC_PAIR_REMAINING_TEXT, true);
    GetDlgItem(IDC_PAIR_EXTEND)->EnableWindow(1);
    Show(IDC_PAIR_EXTEND, true);
    Show(IDC_PAIR_OLD_DEVICE, true);
    SetTimer(kCountdownTimer, kCountdownMs);
    state_ = State::advertising;
    return 0;
}

void CHidPairingDlg::OnExtend() {
    if (state_ != State::advertising || extensions_ >= kMaxExtensions) return;
    ++extensions_;
    if (extensions_ >= kMaxExtensions) GetDlgItem(IDC_PAIR_EXTEND)->EnableWindow(0);
    CWnd* bar = GetDlgItem(IDC_PAIR_REMAINING_BAR);
    const auto range = progressState(bar->m_hWnd);
    bar->SendMessage(PBM_SETRANGE32, 0, (range ? range->max : ticks_) + kExtensionTicks);
    ticks_ += kExtensionTicks;
    bar->SendMessage(PBM_SETPOS, static_cast<WParam>(ticks_));
    ShowRemainingTime();
}

void CHidPairingDlg::EndAdvertising(bool paired) {
    RestoreRadio();
    state_ = paired ? State::paired : State::ending;
    KillTimer(kCountdownTimer);
    if (!paired) SetWindowText(WizardText(IDS_PAIR_CAPTION_CANCELLING));
    CWnd* bar = GetDlgItem(IDC_PAIR_REMAINING_BAR);
    bar->ModifyStyle(0, PBS_MARQUEE);
    const int scale = MulDiv(static_cast<int>(GetDpiForWindow()), 100, 96);
    bar->SendMessage(PBM_SETMARQUEE, 1, MulDiv(40, 100, scale));
    for (const int control : {IDC_PAIR_REMAINING_TEXT, IDC_PAIR_EXTEND, IDC_PAIR_OLD_DEVICE}) Show(control, false);
    GetDlgItem(IDCANCEL)->EnableWindow(0);
}

LResult CHidPairingDlg::OnSlotReloaded(WParam, LParam lparam) {
    if (lparam < 0 || lparam >= static_cast<LParam>(core::kDeviceSlotCount)) return 0;
    if (state_ == State::advertising) {
        slot_ = static_cast<int>(lparam);
        EndAdvertising(true);
    } else if (state_ == State::paired || state_ == State::ending) {
        // The step may end by its final result before the slot's report comes; the slot still
        // is the device's.
        slot_ = static_cast<int>(lparam);
    }
    return 0;
}

std::wstring CHidPairingDlg::SlotName(int slot) const {
    if (slot < 0 || slot >= static_cast<int>(core::kDeviceSlotCount)) return {};
    return engine_.configImage().devices[static_cast<std::size_t>(slot)].display_name.value_or(L"");
}

LResult CHidPairingDlg::OnPairingDone(WParam, LParam lparam) {
    if (state_ == State::preparing || state_ == State::result) return 0;
    ShowFinalPage(static_cast<int>(lparam));
    return 0;
}

void CHidPairingDlg::ShowFinalPage(int result) {
    ClosePasskeyDialog();
    if (state_ == State::advertising) EndAdvertising(false);
    // Any final result ends the step: whatever the preparation changed goes back.
    RestoreRadio();
    state_ = State::result;
    Show(IDC_PAIR_INSTRUCTION, false);
    CWnd* bar = GetDlgItem(IDC_PAIR_REMAINING_BAR);
    bar->SendMessage(PBM_SETMARQUEE, 0, 0);
    bar->ModifyStyle(PBS_MARQUEE, 0);
    bar->SendMessage(PBM_SETPOS, 0);
    bar->ShowWindow(SW_HIDE);
    for (const int control : {IDC_PAIR_REMAINING_TEXT, IDC_PAIR_EXTEND, IDC_PAIR_WARNING_ICON, IDC_PAIR_WARNING_TEXT,
                              IDC_PAIR_OLD_DEVICE, IDCANCEL})
        Show(control, false);
    SetText(IDOK, WizardText(IDS_DONE));
    GetDlgItem(IDOK)->EnableWindow(1);
    Show(IDOK, true);
    const bool known_slot = slot_ >= 0 && slot_ < static_cast<int>(core::kDeviceSlotCount);
    if (result == 0) {
        SetWindowText(WizardText(IDS_PAIR_CAPTION_PAIRED));
        if (!known_slot) {
            // Paired, but no slot came to name the device by: nothing to choose or rename.
            Show(IDC_PAIR_STEP_TEXT, false);
            ShowIcon(kWizardInformationIcon);
            GetDlgItem(IDOK)->SetFocus();
            return;
        }
        success_page_ = true;
        Show(IDC_PAIR_STEP_TEXT, false);
        ShowIcon(-1);
        Show(IDC_PAIR_SUCCESS_TEXT, true);
        Show(IDC_PAIR_NAME_LABEL, true);
        name_edit_.SendMessage(EM_LIMITTEXT, kPairedNameLimit);
        name_edit_.SetWindowText(SlotName(slot_));
        name_edit_.ShowWindow(SW_SHOW);
        CWnd* list = GetDlgItem(IDC_PAIR_ICON_LIST);
        list->SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_BORDERSELECT, LVS_EX_BORDERSELECT);
        FillDeviceIconList(engine_, *list, GetDpiForWindow(), device_images_);
        list->ShowWindow(SW_SHOW);
        LvItem selected{LVIF_STATE, 0, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED};
        list->SendMessage(LVM_SETITEMSTATE, 0, reinterpret_cast<LParam>(&selected));
        list->SetFocus();
        return;
    }
    if ((result & 0xF0) == 0x80 && (result & 0x0F) < static_cast<int>(core::kDeviceSlotCount)) {
        SetWindowText(WizardText(IDS_PAIR_CAPTION_ALREADY_PAIRED));
        SetText(IDC_PAIR_STEP_TEXT, WizardReplaced(WizardText(IDS_PAIR_ALREADY_PAIRED), L"CLIENTDEVICE", SlotName(result & 0x0F)));
        ShowIcon(kWizardInformationIcon);
    } else if (result == 3) {
        SetWindowText(WizardText(IDS_PAIR_CAPTION_CANCELLED));
        SetText(IDC_PAIR_STEP_TEXT, WizardText(IDS_PAIR_CANCELLED));
        ShowIcon(kWizardInformationIcon);
    } else if (result == 4) {
        SetWindowText(WizardText(IDS_PAIR_CAPTION_TIMED_OUT));
        SetText(IDC_PAIR_STEP_TEXT, WizardText(IDS_PAIR_TIMED_OUT));
        ShowIcon(kWizardInformationIcon);
    } else {
        SetWindowText(WizardText(IDS_PAIR_CAPTION_FAILED));
        SetText(IDC_PAIR_STEP_TEXT, WizardTextWithCode(IDS_PAIR_FAILED, result));
        ShowIcon(kWizardErrorIcon);
    }
    Show(IDC_PAIR_STEP_TEXT, true);
    GetDlgItem(IDOK)->SetFocus();
}

void CHidPairingDlg::ShowFailurePage(int code) {
    ClosePasskeyDialog();
    KillTimer(kSlowPreparationTimer);
    slow_notice_pending_ = false;
    CWnd* busy = GetDlgItem(IDC_PAIR_BUSY_BAR);
    busy->SendMessage(PBM_SETMARQUEE, 0, 0);
    busy->ShowWindow(SW_HIDE);
    state_ = State::result;
    SetWindowText(WizardText(IDS_PAIR_CAPTION_START_FAILED));
    SetText(IDC_PAIR_STEP_TEXT, WizardTextWithCode(IDS_PAIR_START_FAILED, code));
    Show(IDC_PAIR_STEP_TEXT, true);
    ShowIcon(kWizardErrorIcon);
    GetDlgItem(IDCANCEL)->EnableWindow(0);
    Show(IDCANCEL, false);
    SetText(IDOK, WizardText(IDS_DONE));
    GetDlgItem(IDOK)->EnableWindow(1);
    Show(IDOK, true);
    GetDlgItem(IDOK)->SetFocus();
}

void CHidPairingDlg::ShowIcon(int kind) {
    icon_kind_ = kind;
    CWnd* icon = GetDlgItem(IDC_PAIR_STEP_ICON);
    icon->SendMessage(STM_SETICON, kind < 0 ? 0 : static_cast<WParam>(icons_[static_cast<std::size_t>(kind)]));
    icon->ShowWindow(kind < 0 ? SW_HIDE : SW_SHOW);
}

void CHidPairingDlg::LoadIcons(unsigned dpi) {
    DestroyIcons();
    const auto& library = engine_.resourceLibrary();
    if (!library) return;
    const int size = MulDiv(32, MulDiv(static_cast<int>(dpi), 100, 96), 100);
    for (std::size_t kind = 0; kind < icons_.size(); ++kind)
        icons_[kind] = LoadIconWithScaleDown(*library, kStepIcons[kind], size, size);
}

void CHidPairingDlg::DestroyIcons() {
    for (auto& icon : icons_) {
        if (icon != 0) imageListDestroy(icon);
        icon = 0;
    }
}

LResult CHidPairingDlg::OnSettingsChanged(WParam, LParam lparam) {
    if (lparam == 1) {
        if (engine_.configImage().radio != radio_address_) EndDialog(-1);
        return 0;
    }
    switch (state_) {
    case State::preparing:
        ShowFailurePage(kCodeNoLink);
        break;
    case State::starting:
        RestoreRadio();
        ShowFailurePage(kCodeNoLink);
        break;
    case State::advertising:
        EndAdvertising(false);
        ShowFinalPage(kCodeNoLink);
        break;
    case State::paired:
        ShowFinalPage(0);
        break;
    case State::ending:
        ShowFinalPage(kCodeNoLink);
        break;
    case State::result:
        break;
    }
    return 0;
}

void CHidPairingDlg::OnCancel() {
    if (!Shown(IDCANCEL)) {
        // Escape with Cancel gone acts as "Done", except where a choice waits on the page.
        if (!success_page_) OnOK();
        return;
    }
    if (state_ == State::starting) {
        engine_.serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_PAIRING_STOP, 3, nullptr, 0);
    } else if (state_ == State::advertising) {
        EndAdvertising(false);
        engine_.serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_PAIRING_STOP, 3, nullptr, 0);
    }
}

LResult CHidPairingDlg::OnCloseMessage(WParam, LParam) {
    // The close box ends a result page as it stands; on the other pages it is Cancel.
    if (state_ == State::result) EndDialog(slot_);
    else OnCancel();
    return 0;
}

void CHidPairingDlg::OnOK() {
    if (!Shown(IDOK)) return;
    if (success_page_) {
        CWnd* list = GetDlgItem(IDC_PAIR_ICON_LIST);
        const auto selected = list->SendMessage(LVM_GETNEXTITEM, static_cast<WParam>(-1), LVNI_SELECTED);
        if (selected >= 0) {
            LvItem item{LVIF_PARAM, static_cast<int>(selected)};
            list->SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LParam>(&item));
            const auto slot = static_cast<core::DeviceSlot>(slot_);
            auto record = DeviceSettingsOf(engine_.configImage().devices[slot]);
            record.user_option = static_cast<std::uint8_t>(item.lParam);
            engine_.SendDeviceSettings(slot, record);
            const std::wstring name = name_edit_.GetWindowText().substr(0, kPairedNameLimit);
            if (!name.empty() && name != SlotName(slot_) && engine_.linkConnected()) engine_.RenameClientDevice(slot, name);
        }
    }
    EndDialog(slot_);
}

LResult CHidPairingDlg::OnDpiChanged(WParam wparam, LParam) {
    const LResult result = Default();
    if (!initialised_) return result;
    const unsigned dpi = loWord(static_cast<LParam>(wparam));
    LoadIcons(dpi);
    GetDlgItem(IDC_PAIR_WARNING_ICON)->SendMessage(STM_SETICON, static_cast<WParam>(icons_[kWizardWarningIcon]));
    ShowIcon(icon_kind_);
    CWnd* list = GetDlgItem(IDC_PAIR_ICON_LIST);
    if (Shown(IDC_PAIR_ICON_LIST)) {
        const auto selected = list->SendMessage(LVM_GETNEXTITEM, static_cast<WParam>(-1), LVNI_SELECTED);
        FillDeviceIconList(engine_, *list, dpi, device_images_);
        if (selected >= 0) {
            LvItem state{LVIF_STATE, 0, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED};
            list->SendMessage(LVM_SETITEMSTATE, static_cast<WParam>(selected), reinterpret_cast<LParam>(&state));
        }
    }
    return result;
}

void CHidPairingDlg::OnDestroy() {
    ClosePasskeyDialog();
    // Whichever way the wizard ends (-1 after a radio change, the program's exit), what the
    // preparation changed goes back. Nothing here waits for the io threads: every job the
    // wizard or its passkey dialog posted holds its own copies.
    RestoreRadio();
    radio_.reset();
    KillTimer(kCountdownTimer);
    KillTimer(kSlowPreparationTimer);
    if (engine_.settingsWindow() == m_hWnd) engine_.setSettingsWindow({});
    if (engine_.pairingWindow() == m_hWnd) engine_.setPairingWindow({});
    CDialogEx::OnDestroy();
}

}  // namespace Velmar::Center
