#include "platform/ui/controls/edit_control.hpp"

#include "platform/ui/controls/common_controls.hpp"

#include <algorithm>
#include <array>

namespace platform::ui {

namespace {

ControlTable<EditState>& edits() {
    static ControlTable<EditState> table;
    return table;
}


bool readOnly(Hwnd hwnd) { return system().style(hwnd) & ES_READONLY; }

void syncText(Hwnd hwnd, const EditState& e) {
    system().defWindowProc(hwnd, WM_SETTEXT, 0, reinterpret_cast<LParam>(e.text.c_str()));
}

void changed(Hwnd hwnd, const EditState& e) {
    syncText(hwnd, e);
    notifyCommand(hwnd, EN_UPDATE);
    notifyCommand(hwnd, EN_CHANGE);
}

// Replaces the selection with text as typing or pasting does, keeping the undo state when asked.
void replaceSelection(Hwnd hwnd, EditState& e, std::wstring text, bool undoable) {
    if (!(system().style(hwnd) & ES_MULTILINE)) {
        // A single-line edit keeps what comes before the first line break.
        const auto cut = text.find_first_of(L"\r\n");
        if (cut != std::wstring::npos) text.resize(cut);
    }
    const std::size_t start = static_cast<std::size_t>(e.selStart());
    const std::size_t end = static_cast<std::size_t>(e.selEnd());
    const std::size_t room = e.limit - std::min(e.limit, e.text.size() - (end - start));
    bool truncated = false;
    if (text.size() > room) {
        text.resize(room);
        truncated = true;
    }
    if (text.empty() && start == end) {
        if (truncated) notifyCommand(hwnd, EN_MAXTEXT);
        return;
    }
    if (undoable) {
        e.undo_text = e.text;
        e.undo_anchor = e.anchor;
        e.undo_caret = e.caret;
        e.can_undo = true;
    }
    e.text.replace(start, end - start, text);
    e.anchor = e.caret = static_cast<int>(start + text.size());
    changed(hwnd, e);
    if (truncated) notifyCommand(hwnd, EN_MAXTEXT);
}

void moveCaret(EditState& e, int to, bool extend) {
    to = std::clamp(to, 0, static_cast<int>(e.text.size()));
    e.caret = to;
    if (!extend) e.anchor = to;
}

void copySelection(Hwnd hwnd, const EditState& e) {
    if (e.selStart() == e.selEnd() || (system().style(hwnd) & ES_PASSWORD)) return;
    Clipboard::setText(e.text.substr(static_cast<std::size_t>(e.selStart()), static_cast<std::size_t>(e.selEnd() - e.selStart())));
}

void undo(Hwnd hwnd, EditState& e) {
    std::swap(e.text, e.undo_text);
    std::swap(e.anchor, e.undo_anchor);
    std::swap(e.caret, e.undo_caret);
    changed(hwnd, e);
}

}  // namespace

const EditState* editState(Hwnd hwnd) { return edits().find(hwnd); }

LResult editControlProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    auto& ui = system();
    if (message == WM_NCCREATE) {
        auto& e = edits().create(hwnd);
        if (const auto* cs = reinterpret_cast<const CreateStruct*>(lparam)) e.text = cs->lpszName;
        return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
    EditState* e = edits().find(hwnd);
    if (!e || message == WM_NCDESTROY) {
        if (e) edits().erase(hwnd);
        return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
    const int length = static_cast<int>(e->text.size());
    switch (message) {
        case WM_SETTEXT: {
            e->text = lparam ? reinterpret_cast<const wchar_t*>(lparam) : L"";
            e->anchor = e->caret = 0;
            e->can_undo = false;
            changed(hwnd, *e);
            return 1;
        }
        case EM_GETSEL: {
            if (wparam) *reinterpret_cast<DWORD*>(wparam) = static_cast<DWORD>(e->selStart());
            if (lparam) *reinterpret_cast<DWORD*>(lparam) = static_cast<DWORD>(e->selEnd());
            return makeLParam(static_cast<std::uint16_t>(e->selStart()), static_cast<std::uint16_t>(e->selEnd()));
        }
        case EM_SETSEL: {
            const auto start = static_cast<int>(static_cast<std::intptr_t>(wparam));
            const auto end = static_cast<int>(lparam);
            if (start < 0) {
                e->anchor = e->caret;  // -1 removes the selection, leaving the caret
            } else {
                e->anchor = std::clamp(start, 0, length);
                e->caret = end < 0 ? length : std::clamp(end, 0, length);
            }
            return 0;
        }
        case EM_REPLACESEL:
            replaceSelection(hwnd, *e, lparam ? reinterpret_cast<const wchar_t*>(lparam) : L"", wparam != 0);
            return 0;
        case EM_CANUNDO: return e->can_undo ? 1 : 0;
        case EM_EMPTYUNDOBUFFER: e->can_undo = false; return 0;
        case EM_UNDO:
        case WM_UNDO:
            if (!e->can_undo || readOnly(hwnd)) return 0;
            undo(hwnd, *e);
            return 1;
        case WM_COPY: copySelection(hwnd, *e); return 0;
        case WM_CUT:
            if (readOnly(hwnd)) return 0;
            copySelection(hwnd, *e);
            replaceSelection(hwnd, *e, L"", true);
            return 0;
        case WM_CLEAR:
            if (!readOnly(hwnd)) replaceSelection(hwnd, *e, L"", true);
            return 0;
        case WM_PASTE:
            if (auto text = Clipboard::text(); text && !readOnly(hwnd)) replaceSelection(hwnd, *e, *text, true);
            return 0;
        case EM_SETREADONLY:
            ui.setWindowLongPtr(hwnd, GWL_STYLE, static_cast<LParam>(wparam ? (ui.style(hwnd) | ES_READONLY) : (ui.style(hwnd) & ~ES_READONLY)));
            return 1;
        case EM_LIMITTEXT:
            e->limit = wparam ? static_cast<std::size_t>(wparam) : 0x7FFFFFFE;
            return 0;
        case EM_GETLIMITTEXT: return static_cast<LResult>(e->limit);
        case WM_CHAR: {
            const auto c = static_cast<wchar_t>(wparam);
            switch (c) {
                case 0x01: e->anchor = 0; e->caret = length; return 0;              // Ctrl+A
                case 0x03: copySelection(hwnd, *e); return 0;                        // Ctrl+C
                case 0x16: return editControlProc(hwnd, WM_PASTE, 0, 0);             // Ctrl+V
                case 0x18: return editControlProc(hwnd, WM_CUT, 0, 0);               // Ctrl+X
                case 0x1A: return editControlProc(hwnd, WM_UNDO, 0, 0);              // Ctrl+Z
                default: break;
            }
            if (readOnly(hwnd)) return 0;
            if (c == L'\b') {
                if (e->selStart() == e->selEnd()) {
                    if (e->caret == 0) return 0;
                    e->anchor = e->caret - 1;
                }
                replaceSelection(hwnd, *e, L"", true);
                return 0;
            }
            if (c < L' ') return 0;
            // A number-only edit refuses anything typed but digits (a paste still goes in, as on Windows).
            if ((ui.style(hwnd) & ES_NUMBER) && (c < L'0' || c > L'9')) return 0;
            replaceSelection(hwnd, *e, std::wstring(1, c), true);
            return 0;
        }
        case WM_KEYDOWN: {
            const bool shift = isKeyPressed(VK_SHIFT);
            switch (wparam) {
                case VK_LEFT:
                    if (!shift && e->selStart() != e->selEnd()) moveCaret(*e, e->selStart(), false);
                    else moveCaret(*e, e->caret - 1, shift);
                    return 0;
                case VK_RIGHT:
                    if (!shift && e->selStart() != e->selEnd()) moveCaret(*e, e->selEnd(), false);
                    else moveCaret(*e, e->caret + 1, shift);
                    return 0;
                case VK_HOME: moveCaret(*e, 0, shift); return 0;
                case VK_END: moveCaret(*e, length, shift); return 0;
                case VK_DELETE:
                    if (readOnly(hwnd)) return 0;
                    if (e->selStart() == e->selEnd()) {
                        if (e->caret == length) return 0;
                        e->anchor = e->caret + 1;
                    }
                    if (shift) copySelection(hwnd, *e);  // Shift+Delete cuts
                    replaceSelection(hwnd, *e, L"", true);
                    return 0;
                default: return 0;
            }
        }
        case WM_SETFOCUS: notifyCommand(hwnd, EN_SETFOCUS); return 0;
        case WM_KILLFOCUS: notifyCommand(hwnd, EN_KILLFOCUS); return 0;
        default: return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
}

}  // namespace platform::ui
