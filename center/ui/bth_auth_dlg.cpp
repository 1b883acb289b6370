#include "center/ui/bth_auth_dlg.hpp"

#include "center/core/core_engine.hpp"
#include "center/core/tray_state.hpp"
#include "center/ui/resource.h"
#include "center/ui/settings_dialog.hpp"
#include "core/log.hpp"
#include "platform/rfcomm.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/wide_text.hpp"
#include "platform/ui/window_system.hpp"

#include <asio/post.hpp>
#include <fmt/format.h>

#include <optional>

namespace Velmar::Center {
namespace {

using namespace platform::ui;

constexpr const char* kBthAuthDlgArea = "bth-auth-dlg";
constexpr const wchar_t* kAuthDevicePlaceholder = L"CLIENTDEVICE";
constexpr int kPinLimit = 16;
constexpr int kPasskeyLimit = 6;
// Older Macs and iOS devices finish pairing only once the PC has opened this channel.
constexpr std::uint32_t kOldDeviceChannel = 10;

std::wstring ReplaceEveryDeviceName(std::wstring text, const std::wstring& placeholder, const std::wstring& value) {
    for (auto at = text.find(placeholder); at != std::wstring::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

}  // namespace

struct CBthAuthDlg::RfcommLink {
    std::optional<platform::RfcommSocket> socket;
};

std::optional<std::uint32_t> ParsePasskey(const std::wstring& text) {
    if (text.empty() || text.size() > kPasskeyLimit) return std::nullopt;
    std::uint32_t value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - L'0');
    }
    return value;
}

BEGIN_MESSAGE_MAP(CBthAuthDlg, CDialogEx)
    ON_EN_CHANGE(IDC_AUTH_CODE, &CBthAuthDlg::OnCodeChanged)
    ON_MESSAGE(WM_DPICHANGED, &CBthAuthDlg::OnDpiChanged)
    ON_MESSAGE(WM_CLOSE, &CBthAuthDlg::OnCloseMessage)
END_MESSAGE_MAP()

CBthAuthDlg::CBthAuthDlg(CoreEngine& engine, std::wstring device_name, const platform::BluetoothAuthResponse& pending,
                         CWnd* parent, std::function<void()> on_gone)
    : CDialogEx(static_cast<UINT>(IDD_BTH_AUTH), parent),
      engine_(engine),
      device_name_(std::move(device_name)),
      response_(pending),
      on_gone_(std::move(on_gone)) {}

CBthAuthDlg::~CBthAuthDlg() {
    if (icon_ != 0) imageListDestroy(icon_);
    if (number_font_ != 0) deleteFont(number_font_);
}

CBthAuthDlg* CBthAuthDlg::Open(CoreEngine& engine, std::wstring device_name, const platform::BluetoothAuthResponse& pending,
                               bool old_device, CWnd* parent, std::function<void()> on_gone) {
    auto* dialog = new CBthAuthDlg(engine, std::move(device_name), pending, parent, std::move(on_gone));
    if (!dialog->Create(nullptr, parent)) {
        // No window: nothing deletes the object but this.
        dialog->on_gone_ = nullptr;
        delete dialog;
        return nullptr;
    }
    dialog->ShowWindow(SW_SHOW);
    if (old_device) dialog->OpenRfcommConnection();
    return dialog;
}

bool CBthAuthDlg::asksForCode() const {
    const auto method = static_cast<platform::BluetoothAuthMethod>(response_.method);
    return method == platform::BluetoothAuthMethod::legacy || method == platform::BluetoothAuthMethod::passkey;
}

BOOL CBthAuthDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    if (CWnd* parent = GetParent()) {
        const Rect over = parent->GetWindowRect();
        const Rect own = GetWindowRect();
        system().setWindowPos(m_hWnd, HWND_TOPMOST, over.left + (over.width() - own.width()) / 2,
                              over.top + (over.height() - own.height()) / 2, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    } else {
        system().setWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    }
    LoadIconAndFont(GetDpiForWindow());
    SetWindowText(CSettingsDialog::LoadText(IDS_AUTH_CAPTION));
    code_edit_.SubclassDlgItem(IDC_AUTH_CODE, this);
    CWnd* ok = GetDlgItem(IDOK);
    CWnd* cancel = GetDlgItem(IDCANCEL);
    std::wstring question;
    if (asksForCode()) {
        const bool pin = static_cast<platform::BluetoothAuthMethod>(response_.method) == platform::BluetoothAuthMethod::legacy;
        code_edit_.SetWindowText(L"");
        // The PIN takes any characters; a passkey only digits.
        if (pin) code_edit_.ModifyStyle(ES_NUMBER, 0);
        else code_edit_.ModifyStyle(0, ES_NUMBER);
        code_edit_.SendMessage(EM_LIMITTEXT, pin ? kPinLimit : kPasskeyLimit);
        GetDlgItem(IDC_AUTH_NUMBER)->ShowWindow(SW_HIDE);
        ok->SetWindowText(CSettingsDialog::LoadText(IDS_OK));
        cancel->SetWindowText(CSettingsDialog::LoadText(IDS_CANCEL));
        ok->EnableWindow(0);
        question = CSettingsDialog::LoadText(IDS_AUTH_ENTER_CODE);
        code_edit_.SetFocus();
    } else {
        code_edit_.EnableWindow(0);
        code_edit_.ShowWindow(SW_HIDE);
        ok->SetWindowText(CSettingsDialog::LoadText(IDS_YES));
        cancel->SetWindowText(CSettingsDialog::LoadText(IDS_NO));
        ok->EnableWindow(1);
        question = CSettingsDialog::LoadText(IDS_AUTH_COMPARE);
        CWnd* number = GetDlgItem(IDC_AUTH_NUMBER);
        number->SetWindowText(platform::ui::widen(fmt::format("{:06}", response_.number())));
        number->SendMessage(WM_SETFONT, static_cast<WParam>(number_font_), 1);
        ok->SetFocus();
    }
    if (!device_name_.empty()) question = ReplaceEveryDeviceName(std::move(question), kAuthDevicePlaceholder, device_name_);
    GetDlgItem(IDC_AUTH_QUESTION)->SetWindowText(question);
    initialised_ = true;
    return 0;  // the focus is set
}

void CBthAuthDlg::LoadIconAndFont(unsigned dpi) {
    if (icon_ != 0) imageListDestroy(icon_);
    icon_ = 0;
    if (const auto& library = engine_.resourceLibrary()) {
        const int size = MulDiv(32, MulDiv(static_cast<int>(dpi), 100, 96), 100);
        icon_ = LoadIconWithScaleDown(*library, IDI_SYSTEM_INFORMATION, size, size);
    }
    GetDlgItem(IDC_AUTH_ICON)->SendMessage(STM_SETICON, static_cast<WParam>(icon_));
    const HFont previous = number_font_;
    number_font_ = createFontIndirect(LogFont{L"MS Shell Dlg", -MulDiv(11, static_cast<int>(dpi), 72), FW_SEMIBOLD});
    if (initialised_ && !asksForCode())
        GetDlgItem(IDC_AUTH_NUMBER)->SendMessage(WM_SETFONT, static_cast<WParam>(number_font_), 1);
    if (previous != 0) deleteFont(previous);
}

void CBthAuthDlg::OnCodeChanged() {
    if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(code_edit_.GetWindowText().empty() ? 0 : 1);
}

void CBthAuthDlg::OnOK() {
    switch (static_cast<platform::BluetoothAuthMethod>(response_.method)) {
    case platform::BluetoothAuthMethod::legacy: {
        std::string pin = platform::ui::narrow(code_edit_.GetWindowText());
        if (pin.size() > kPinLimit) pin.resize(kPinLimit);
        if (pin.empty()) {
            OnCancel();
            return;
        }
        response_.setPin({reinterpret_cast<const std::uint8_t*>(pin.data()), pin.size()});
        break;
    }
    case platform::BluetoothAuthMethod::passkey: {
        const auto passkey = ParsePasskey(code_edit_.GetWindowText());
        if (!passkey) {
            OnCancel();
            return;
        }
        response_.setNumber(*passkey);
        break;
    }
    default:
        break;
    }
    response_.negative = 0;
    Answer();
}

void CBthAuthDlg::OnCancel() {
    if (static_cast<platform::BluetoothAuthMethod>(response_.method) == platform::BluetoothAuthMethod::numericComparison)
        response_.setNumber(0);
    Answer();
}

LResult CBthAuthDlg::OnCloseMessage(WParam, LParam) {
    OnCancel();
    return 0;
}

void CBthAuthDlg::Answer() {
    if (answered_) return;
    answered_ = true;
    if (const auto& bluetooth = engine_.bluetooth()) {
        asio::post(engine_.bluetoothDialogStrand(), [bluetooth, response = response_] {
            if (auto sent = bluetooth->sendAuthenticationResponse(response); !sent)
                core::log::warn(kBthAuthDlgArea, "pairing answer not delivered: {}", sent.error().message());
        });
    }
    DestroyWindow();
}

void CBthAuthDlg::OpenRfcommConnection() {
    if (rfcomm_) return;
    rfcomm_ = std::make_shared<RfcommLink>();
    const platform::RfcommEndpoint device{response_.address, {}, kOldDeviceChannel};
    auto& strand = engine_.bluetoothDialogStrand();
    asio::post(strand, [link = rfcomm_, &strand, root = engine_.root(), radio = engine_.configImage().radio, device] {
        if (link->socket) return;
        // Only the connect is wanted: the device looks for it, not for anything sent on it.
        auto socket = platform::connectRfcomm(strand, root, radio, device);
        if (!socket) {
            core::log::info(kBthAuthDlgArea, "RFCOMM connection to an old device not made: {}", socket.error().message());
            return;
        }
        link->socket.emplace(std::move(*socket));
    });
}

LResult CBthAuthDlg::OnDpiChanged(WParam wparam, LParam) {
    const LResult result = Default();
    if (initialised_) LoadIconAndFont(loWord(static_cast<LParam>(wparam)));
    return result;
}

void CBthAuthDlg::PostNcDestroy() {
    if (rfcomm_) {
        asio::post(engine_.bluetoothDialogStrand(), [link = std::move(rfcomm_)] {
            if (!link->socket) return;
            std::error_code ignored;
            link->socket->close(ignored);
            link->socket.reset();
        });
    }
    if (on_gone_) on_gone_();
    delete this;
}

}  // namespace Velmar::Center
