#include "platform/ui/render/message_box_dialog.hpp"

#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/library_texts.hpp"
#include "platform/ui/render/renderer.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace platform::ui {
namespace {

constexpr int kIconId = 20;
constexpr int kTextId = 0xFFFF;
// Posted by WM_INITDIALOG: the default button takes the focus once the box shows, since showing
// it activates it and puts the focus on its first button.
constexpr UINT kFocusDefault = WM_USER + 1;

struct BoxButton {
    int id;
    LibraryText caption;
};

std::vector<BoxButton> buttonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL: return {{IDOK, LibraryText::buttonOk}, {IDCANCEL, LibraryText::buttonCancel}};
        case MB_ABORTRETRYIGNORE:
            return {{IDABORT, LibraryText::buttonAbort}, {IDRETRY, LibraryText::buttonRetry}, {IDIGNORE, LibraryText::buttonIgnore}};
        case MB_YESNOCANCEL:
            return {{IDYES, LibraryText::buttonYes}, {IDNO, LibraryText::buttonNo}, {IDCANCEL, LibraryText::buttonCancel}};
        case MB_YESNO: return {{IDYES, LibraryText::buttonYes}, {IDNO, LibraryText::buttonNo}};
        case MB_RETRYCANCEL: return {{IDRETRY, LibraryText::buttonRetry}, {IDCANCEL, LibraryText::buttonCancel}};
        default: return {{IDOK, LibraryText::buttonOk}};
    }
}

// The system's icon for the MB_ICON* bits (IDI_HAND, IDI_QUESTION, IDI_EXCLAMATION,
// IDI_ASTERISK), 0 for none.
std::uint32_t iconOf(UINT type) {
    switch (type & 0xF0) {
        case MB_ICONERROR: return 32513;
        case MB_ICONQUESTION: return 32514;
        case MB_ICONWARNING: return 32515;
        case MB_ICONINFORMATION: return 32516;
        default: return 0;
    }
}

// Pixels to dialog units, rounded up so the pixels fit.
int unitsX(int pixels, Size base) { return (pixels * 4 + base.cx - 1) / base.cx; }
int unitsY(int pixels, Size base) { return (pixels * 8 + base.cy - 1) / base.cy; }

LResult messageBoxProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    auto& ui = system();
    switch (message) {
        case WM_INITDIALOG: {
            ui.setWindowLongPtr(hwnd, GWLP_USERDATA, lparam);
            const UINT type = static_cast<UINT>(lparam);
            const auto buttons = buttonsOf(type);
            const std::size_t chosen = std::min<std::size_t>((type & MB_DEFMASK) >> 8, buttons.size() - 1);
            // Centred on the work area of its monitor, whether or not its owner shows.
            const Rect box = ui.getWindowRect(hwnd);
            const auto monitor = ui.getMonitorInfo(ui.monitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY));
            if (monitor) {
                const Rect& work = monitor->work;
                ui.setWindowPos(hwnd, Hwnd{}, work.left + (work.width() - box.width()) / 2, work.top + (work.height() - box.height()) / 2, 0,
                                0, SWP_NOSIZE | SWP_NOZORDER);
            }
            ui.postMessage(hwnd, kFocusDefault, static_cast<WParam>(buttons[chosen].id), 0);
            return 1;
        }
        case kFocusDefault:
            if (const Hwnd button = ui.getDlgItem(hwnd, static_cast<int>(wparam))) ui.setFocus(button);
            return 1;
        case WM_COMMAND: {
            const int id = static_cast<int>(wparam & 0xFFFF);
            const UINT type = static_cast<UINT>(ui.getWindowLongPtr(hwnd, GWLP_USERDATA));
            const auto buttons = buttonsOf(type);
            const bool has = std::any_of(buttons.begin(), buttons.end(), [&](const BoxButton& b) { return b.id == id; });
            if (has) {
                endDialog(hwnd, id);
            } else if (id == IDCANCEL && (type & MB_TYPEMASK) == MB_OK) {
                endDialog(hwnd, IDOK);  // Escape closes a box of one OK button
            }
            return 1;
        }
        default: return 0;
    }
}

}  // namespace

DialogTemplate messageBoxTemplate(const std::wstring& text, const std::wstring& caption, UINT type, unsigned dpi) {
    DialogTemplate box;
    box.title = caption;
    box.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
    const Size base = dialogBaseUnits(box, dpi);
    constexpr int kMargin = 7, kGap = 4, kButtonWidth = 50, kButtonHeight = 14;
    int left = kMargin;
    int content_height = 0;
    if (const std::uint32_t icon = iconOf(type)) {
        const int size = system().getSystemMetricsForDpi(SM_CXICON, dpi);
        DialogItemTemplate item{kIconId, L"Static", {}, kMargin, kMargin, unitsX(size, base), unitsY(size, base), WS_VISIBLE | SS_ICON};
        item.picture_id = icon;
        box.items.push_back(item);
        left += item.cx + kMargin;
        content_height = item.cy;
    }
    // Lines of about sixty average characters, as long texts show in the system's boxes.
    const Size words = wrappedTextSize(text, 60 * base.cx, dpi);
    const int text_width = unitsX(words.cx, base) + 1, text_height = unitsY(words.cy, base);
    box.items.push_back(DialogItemTemplate{kTextId, L"Static", text, left, kMargin, text_width, text_height,
                                           WS_VISIBLE | 0x80 /* SS_NOPREFIX */});
    content_height = std::max(content_height, text_height);

    const auto buttons = buttonsOf(type);
    const std::size_t chosen = std::min<std::size_t>((type & MB_DEFMASK) >> 8, buttons.size() - 1);
    const int row_width = static_cast<int>(buttons.size()) * (kButtonWidth + kGap) - kGap;
    box.cx = std::max(left + text_width + kMargin, row_width + 2 * kMargin);
    const int row_top = kMargin + content_height + 2 * kMargin;
    int x = box.cx - kMargin - row_width;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const DWORD kind = i == chosen ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        box.items.push_back(DialogItemTemplate{buttons[i].id, L"Button", libraryText(buttons[i].caption), x, row_top, kButtonWidth,
                                               kButtonHeight, WS_VISIBLE | WS_TABSTOP | (i == 0 ? WS_GROUP : 0) | kind});
        x += kButtonWidth + kGap;
    }
    box.cy = row_top + kButtonHeight + kMargin;
    return box;
}

int runMessageBoxDialog(Hwnd owner, const std::wstring& text, const std::wstring& caption, UINT type) {
    auto& ui = system();
    const auto monitor = ui.getMonitorInfo(owner ? ui.monitorFromWindow(owner, MONITOR_DEFAULTTOPRIMARY)
                                                 : ui.monitorFromPoint(Point{0, 0}, MONITOR_DEFAULTTOPRIMARY));
    const unsigned dpi = monitor ? monitor->dpi : 96;
    const LResult answer = dialogBoxIndirect(messageBoxTemplate(text, caption, type, dpi), owner, &messageBoxProc, static_cast<LParam>(type));
    return answer < 0 ? 0 : static_cast<int>(answer);
}

}  // namespace platform::ui
