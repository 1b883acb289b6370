#include "universe/share/clipboard/clipboard_sync.hpp"

#include "core/data_frame.hpp"
#include "core/desktop_window.hpp"
#include "core/log.hpp"
#include "platform/ui/clipboard.hpp"
#include "platform/ui/window_system.hpp"
#include "universe/share/clipboard/clipboard_text.hpp"

#include <new>

namespace Velmar::Clipboard {

namespace {

using platform::ui::Clipboard;
using platform::ui::Hwnd;

constexpr const char* kClipboardSyncArea = "clipboard";
// A frame's length field holds at most this; larger formats are not sent at all.
constexpr std::size_t kMaxFramePayload = core::DataFrame::kMaxPayload;

// The text of the open clipboard as the kept copy: Unicode first, 8-bit text when that gives none.
core::Bytes keptTextOfOpenClipboard() {
    core::Bytes text;
    if (const auto block = Clipboard::data(platform::ui::CF_UNICODETEXT)) text = keptTextFromUnicode(*block);
    if (text.empty()) {
        if (const auto block = Clipboard::data(platform::ui::CF_TEXT)) text = keptTextFromAnsi(*block);
    }
    return text;
}

platform::ui::UINT formatOfKind(std::uint8_t kind) {
    switch (kind) {
        case core::DATA_MSG_RTF: return Clipboard::registerFormat(L"Rich Text Format");
        case core::DATA_MSG_HTML: return Clipboard::registerFormat(L"HTML Format");
        case core::DATA_MSG_IMAGE: return platform::ui::CF_DIB;
        default: return 0;
    }
}

}  // namespace

ClipboardSync::ClipboardSync(ClipboardPeers& peers, Options options) : peers_(peers), options_(options) {}

void ClipboardSync::onCreate(Hwnd hwnd) { Clipboard::addListener(hwnd); }

void ClipboardSync::onDestroy(Hwnd hwnd) {
    auto& windows = platform::ui::system();
    Clipboard::removeListener(hwnd);
    if (Clipboard::openWindow() == hwnd) Clipboard::close();
    if (retry_count_ != 0) windows.killTimer(hwnd, kRetryTimer);
    retry_count_ = 0;
    windows.killTimer(hwnd, kClaimHoldTimer);
    claim_outstanding_ = false;
    if (peer_retry_count_ != 0) windows.killTimer(hwnd, kPeerFormatsRetryTimer);
    peer_retry_count_ = 0;
}

void ClipboardSync::onClipboardUpdate(Hwnd hwnd) {
    ++update_count_;
    // A client that waits for its server's answer holds the clipboard: what changes it meanwhile
    // is only counted, and the grant sees it.
    if (!peers_.isServer() && claim_outstanding_) return;
    auto& windows = platform::ui::system();
    // A fresh attempt replaces a retry that still runs.
    if (retry_count_ != 0) windows.killTimer(hwnd, kRetryTimer);
    retry_count_ = 0;
    if (captureChange(hwnd)) return;
    windows.setTimer(hwnd, kRetryTimer, kRetryPeriodMs);
    retry_count_ = 1;
}

bool ClipboardSync::onTimer(Hwnd hwnd, std::uintptr_t id) {
    auto& windows = platform::ui::system();
    if (id == kRetryTimer) {
        if (!captureChange(hwnd) && ++retry_count_ <= kMaxRetries) return true;
        windows.killTimer(hwnd, kRetryTimer);
        retry_count_ = 0;
        return true;
    }
    if (id == kPeerFormatsRetryTimer) {
        windows.killTimer(hwnd, kPeerFormatsRetryTimer);
        applyQueuedFormats(hwnd);
        return true;
    }
    if (id == kClaimHoldTimer) {
        // The server kept the answer too long: other programs get the clipboard back, and the
        // claim goes back too.
        if (!claim_outstanding_) {
            windows.killTimer(hwnd, kClaimHoldTimer);
            return true;
        }
        core::log::warn(kClipboardSyncArea, "no answer to the clipboard claim; the claim is given back");
        closeHeldClaim(hwnd);
        peers_.sendClaim(ClipboardKind::release, {});
        return true;
    }
    return false;
}

bool ClipboardSync::captureChange(Hwnd hwnd) {
    if (!peers_.sharingEnabled()) return true;
    const bool server = peers_.isServer();
    // A client's content is being written here, or this PC's own is still going out.
    if (server && peers_.clipboardOwned()) return true;
    const DesktopFormats formats = peers_.queryDesktopFormats();
    if (!Clipboard::open(hwnd)) return false;

    ClipboardKind kind = ClipboardKind::rich;
    core::Bytes text;
    if (Clipboard::isFormatAvailable(platform::ui::CF_UNICODETEXT) || Clipboard::isFormatAvailable(platform::ui::CF_TEXT)) {
        kind = ClipboardKind::text;
        text = keptTextOfOpenClipboard();
    } else if (!formats.html && !formats.rtf && !Clipboard::isFormatAvailable(platform::ui::CF_DIB)) {
        // Nothing of this work's formats (file lists are the desktop program's).
        peers_.clearKeptText();
        Clipboard::close();
        return true;
    }
    if (server && !peers_.takeOwnership()) {
        Clipboard::close();
        return true;
    }
    if (kind == ClipboardKind::text) peers_.keepText(text);
    else peers_.clearKeptText();

    if (peers_.canShare(kind)) {
        if (server) {
            peers_.startContent(kind);
            sendContent(formats);
            return true;
        }
        if (peers_.sendClaim(kind, text)) {
            // Held open until the server answers, so that nothing changes what the claim names.
            claim_snapshot_ = update_count_;
            claim_formats_ = formats;
            claim_outstanding_ = true;
            platform::ui::system().setTimer(hwnd, kClaimHoldTimer, static_cast<unsigned>(options_.claim_hold.count()));
            return true;
        }
    }
    if (server) peers_.releaseOwnership();
    Clipboard::close();
    return true;
}

void ClipboardSync::sendContent(const DesktopFormats& formats) {
    bool sent = false;
    const auto sendFormat = [&](std::uint8_t type, core::ByteView data) {
        peers_.sendData(type, data);
        sent = true;
    };
    if (const auto block = Clipboard::data(platform::ui::CF_UNICODETEXT)) {
        const auto text = peerTextFromUnicode(*block);
        if (text.size() <= kMaxFramePayload) sendFormat(core::DATA_MSG_TEXT, text);
    } else if (const auto ansi = Clipboard::data(platform::ui::CF_TEXT)) {
        const auto text = peerTextFromAnsi(*ansi);
        if (text.size() <= kMaxFramePayload) sendFormat(core::DATA_MSG_TEXT, text);
    }
    // A page's picture goes with its HTML, which the desktop program sends.
    if (!formats.html) {
        if (const auto dib = Clipboard::data(platform::ui::CF_DIB); dib && dib->size() <= kMaxFramePayload)
            sendFormat(core::DATA_MSG_IMAGE, *dib);
    }
    Clipboard::close();
    // The desktop program's answer ends the content.
    if ((formats.html || formats.rtf) && peers_.requestRichFormats()) return;
    if (sent) peers_.sendData(core::DATA_MSG_NEXT_FLAG, {});
    endContent();
}

void ClipboardSync::endContent() {
    if (peers_.isServer()) peers_.releaseOwnership();
    else peers_.sendClaim(ClipboardKind::release, {});
}

void ClipboardSync::closeHeldClaim(Hwnd hwnd) {
    platform::ui::system().killTimer(hwnd, kClaimHoldTimer);
    if (Clipboard::openWindow() == hwnd) Clipboard::close();
    claim_outstanding_ = false;
}

void ClipboardSync::onClaimGranted(Hwnd hwnd) {
    // The hold ended before the grant came: the server is owed the release.
    if (!claim_outstanding_) {
        peers_.sendClaim(ClipboardKind::release, {});
        return;
    }
    platform::ui::system().killTimer(hwnd, kClaimHoldTimer);
    claim_outstanding_ = false;
    if (update_count_ == claim_snapshot_) return sendContent(claim_formats_);
    // It changed while the claim was out: give it back and claim the newer content.
    if (Clipboard::openWindow() == hwnd) Clipboard::close();
    peers_.sendClaim(ClipboardKind::release, {});
    platform::ui::system().postMessage(hwnd, platform::ui::WM_CLIPBOARDUPDATE, 0, 0);
}

void ClipboardSync::onClaimEnded(Hwnd hwnd) {
    if (claim_outstanding_) closeHeldClaim(hwnd);
}

bool ClipboardSync::applyPeerFormat(Hwnd hwnd, std::uint16_t code, core::ByteView data) {
    if (data.empty()) return true;
    const auto kind = static_cast<std::uint8_t>(code & 0x3F);
    if (kind == core::DATA_MSG_FILE_LIST) {
        handFileListToDesktop(data);
        return true;
    }
    const platform::ui::UINT format = kind == core::DATA_MSG_TEXT ? platform::ui::CF_UNICODETEXT : formatOfKind(kind);
    // A format that cannot be held is dropped whole, never cut.
    core::Bytes block;
    try {
        if (kind == core::DATA_MSG_TEXT) block = unicodeBlockFromPeerText(data);
        else if (format != 0) block.assign(data.begin(), data.end());
    } catch (const std::bad_alloc&) {
        core::log::warn(kClipboardSyncArea, "no memory for a clipboard format of {} bytes; dropped", data.size());
        return true;
    }
    // This window's own write is no change to send back.
    Clipboard::removeListener(hwnd);
    // A claim holds the clipboard open already; its close is the claim's.
    const bool held = claim_outstanding_;
    const bool opened = held || Clipboard::open(hwnd);
    if (opened) {
        if (code & core::kNewContentCode) Clipboard::empty();
        if (format != 0) Clipboard::setData(format, std::move(block));
        if (!held) Clipboard::close();
    }
    Clipboard::addListener(hwnd);
    return opened;
}

void ClipboardSync::handFileListToDesktop(core::ByteView record) {
    auto& windows = platform::ui::system();
    const auto desktop = windows.findWindow(std::wstring(core::kMainWindowClass), std::wstring(core::kMainWindowTitle));
    if (!desktop) {
        core::log::info(kClipboardSyncArea, "a clipboard file list of {} bytes: no desktop program takes it", record.size());
        return;
    }
    platform::ui::CopyDataStruct copy;
    copy.dwData = kDesktopFileListRecord;
    copy.cbData = static_cast<platform::ui::DWORD>(record.size());
    copy.lpData = record.data();
    windows.sendMessage(desktop, platform::ui::WM_COPYDATA, 0, reinterpret_cast<platform::ui::LParam>(&copy));
}

void ClipboardSync::deliver(Hwnd hwnd, std::uint16_t code, core::Bytes&& data) {
    if (!hwnd) return;
    {
        std::lock_guard lock(inbox_mutex_);
        if (data.size() > kMaxQueuedBytes - inbox_bytes_) {
            core::log::warn(kClipboardSyncArea, "clipboard format of {} bytes dropped: the window is behind", data.size());
            return;
        }
        inbox_bytes_ += data.size();
        inbox_.push_back(PeerFormat{code, std::move(data)});
    }
    platform::ui::system().postMessage(hwnd, kPeerFormats, 0, 0);
}

void ClipboardSync::onPeerFormats(Hwnd hwnd) {
    // A retry is due: the formats wait for it, in order.
    if (peer_retry_count_ != 0) return;
    applyQueuedFormats(hwnd);
}

void ClipboardSync::applyQueuedFormats(Hwnd hwnd) {
    for (;;) {
        PeerFormat format;
        {
            std::lock_guard lock(inbox_mutex_);
            if (inbox_.empty()) return;
            format = std::move(inbox_.front());
            inbox_.pop_front();
            inbox_bytes_ -= format.data.size();
        }
        if (applyPeerFormat(hwnd, format.code, format.data)) {
            peer_retry_count_ = 0;
            continue;
        }
        // Another program holds the clipboard for a moment, as one that reads it does: the format
        // is tried again rather than lost.
        if (++peer_retry_count_ <= kMaxRetries) {
            {
                std::lock_guard lock(inbox_mutex_);
                inbox_bytes_ += format.data.size();
                inbox_.push_front(std::move(format));
            }
            platform::ui::system().setTimer(hwnd, kPeerFormatsRetryTimer, kRetryPeriodMs);
            return;
        }
        core::log::warn(kClipboardSyncArea, "a clipboard format of {} bytes dropped: the clipboard stayed open elsewhere",
                        format.data.size());
        peer_retry_count_ = 0;
    }
}

}  // namespace Velmar::Clipboard
