#pragma once

#include "core/bytes.hpp"
#include "platform/ui/types.hpp"

#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

// Standard clipboard formats (winuser.h); registered formats take numbers from 0xC000 on.
inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_UNICODETEXT = 13;
inline constexpr UINT CF_DIB = 8;
inline constexpr UINT CF_HDROP = 15;

// The clipboard of the desktop, as the Windows user interface keeps it: one block of bytes per
// format (what a movable global memory block holds), in the order the formats were set, an owner,
// a sequence number that counts every change, and the windows that listen for changes.
//
// Contract as on Windows: one thread at a time has it open (open fails on any other thread); empty,
// setData, data and enumFormats need it open on the calling thread; isFormatAvailable,
// countFormats and sequenceNumber do not. Closing after a change posts WM_CLIPBOARDUPDATE to
// every listening window. Text is CF_UNICODETEXT: UTF-16LE with its terminating NUL.
// Any thread may call; the state belongs to the current window system.
//
// A window system made for a root shares one clipboard with every process of that root (the
// session): one thread of one process has it open at a time, and the listening top-level windows
// of every process hear its changes. The owner is a window of this process; a clipboard emptied
// by another process's window has none here.
class Clipboard {
public:
    // RegisterClipboardFormatW: the same table as registered window messages, so the same name
    // (case-insensitive) gives the same number, from 0xC000; 0 for an empty name or a full table.
    static UINT registerFormat(const std::wstring& name);
    // GetClipboardFormatNameW: the registered name; nullopt for standard or unknown formats.
    static std::optional<std::wstring> formatName(UINT format);

    static bool open(Hwnd owner);
    static bool close();
    // Whether some thread (of any process) has it open now, also for an open without a window:
    // lets a helper on the same thread leave an open clipboard alone.
    static bool isOpen();
    // GetOpenClipboardWindow: the window that opened it in this process; empty otherwise.
    static Hwnd openWindow();
    // Drops every format; the window that opened the clipboard becomes its owner.
    static bool empty();
    static bool setData(UINT format, core::Bytes block);
    static std::optional<core::Bytes> data(UINT format);
    static bool isFormatAvailable(UINT format);
    // The format after `previous` (0 for the first), 0 after the last.
    static UINT enumFormats(UINT previous);
    static int countFormats();
    static DWORD sequenceNumber();
    static Hwnd owner();
    // AddClipboardFormatListener / RemoveClipboardFormatListener.
    static bool addListener(Hwnd hwnd);
    static bool removeListener(Hwnd hwnd);

    // The text form the edit controls use: open, empty, set CF_UNICODETEXT, close (false when
    // another thread holds the clipboard open) ...
    static bool setText(const std::wstring& text);
    // ... the CF_UNICODETEXT text up to its first NUL; nullopt when there is none or the
    // clipboard is held open by another thread ...
    static std::optional<std::wstring> text();
    // ... and an empty clipboard.
    static void clear();
};

// CF_UNICODETEXT blocks: UTF-16LE with a terminating NUL, and back (up to the first NUL).
core::Bytes unicodeTextBlock(const std::wstring& text);
std::wstring unicodeTextOf(core::ByteView block);

}  // namespace platform::ui
