#pragma once

#include "core/bytes.hpp"
#include "platform/ui/messages.hpp"
#include "platform/ui/types.hpp"
#include "universe/share/clipboard/clipboard_peers.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

namespace Velmar::Clipboard {

// The clipboard work of an engine's hidden window: it hears local changes and sends them to the
// peers (a client PC first claims the clipboard from its server and keeps it open until the
// answer), and it writes what the peers send to the local clipboard.
//
// Threads: the on* calls belong to the window's thread, which alone touches the clipboard.
// deliver and the claim answers come from the peer threads, which never wait for the window:
// formats queue up in arrival order and the window takes them when it gets to them.
class ClipboardSync {
public:
    // The engine window's private messages and timers of this work.
    static constexpr platform::ui::UINT kClaimGranted = platform::ui::WM_APP + 5;
    static constexpr platform::ui::UINT kPeerFormats = platform::ui::WM_APP + 6;
    static constexpr platform::ui::UINT kClaimEnded = platform::ui::WM_APP + 9;
    static constexpr std::uintptr_t kRetryTimer = 50;
    static constexpr std::uintptr_t kClaimHoldTimer = 51;
    static constexpr std::uintptr_t kPeerFormatsRetryTimer = 52;
    static constexpr unsigned kRetryPeriodMs = 100;
    // Attempts after the first failed one, of a capture and of a peer's format alike.
    static constexpr unsigned kMaxRetries = 5;
    // Formats from the peers waiting for the window, in bytes: more is dropped whole.
    static constexpr std::size_t kMaxQueuedBytes = 64u << 20;
    // The longest file-list record the desktop program takes in one WM_COPYDATA.
    static constexpr std::size_t kMaxFileListRecord = 16u << 20;
    // dwData of the file-list record to the desktop program's main window.
    static constexpr std::uintptr_t kDesktopFileListRecord = 3;

    struct Options {
        // The longest a claim keeps the clipboard open; then the claim is given back.
        std::chrono::milliseconds claim_hold{5000};
    };

    ClipboardSync(ClipboardPeers& peers, Options options);
    ClipboardSync(const ClipboardSync&) = delete;
    ClipboardSync& operator=(const ClipboardSync&) = delete;

    // WM_CREATE and WM_DESTROY of the window.
    void onCreate(platform::ui::Hwnd hwnd);
    void onDestroy(platform::ui::Hwnd hwnd);
    void onClipboardUpdate(platform::ui::Hwnd hwnd);
    // False for a timer that is not this work's.
    bool onTimer(platform::ui::Hwnd hwnd, std::uintptr_t id);
    // One format of a peer (code: frame type in bits 0-5, bit 15 empties the clipboard first). A
    // file list, already a record of this PC's paths, goes to the desktop program, which offers
    // it as CF_HDROP. False when the clipboard could not be opened: nothing was written.
    bool applyPeerFormat(platform::ui::Hwnd hwnd, std::uint16_t code, core::ByteView data);
    // kPeerFormats: every queued format, in order; while another program holds the clipboard, the
    // rest waits for the retry timer.
    void onPeerFormats(platform::ui::Hwnd hwnd);
    // Client: the server granted the claim, or refused it, or the control channel went.
    void onClaimGranted(platform::ui::Hwnd hwnd);
    void onClaimEnded(platform::ui::Hwnd hwnd);

    // From any thread: queues a peer's format for the window and tells it; dropped without a window.
    void deliver(platform::ui::Hwnd hwnd, std::uint16_t code, core::Bytes&& data);

    // Window thread (and tests).
    std::uint32_t updateCount() const { return update_count_; }
    unsigned retryCount() const { return retry_count_; }
    unsigned peerFormatsRetryCount() const { return peer_retry_count_; }
    bool claimOutstanding() const { return claim_outstanding_; }

private:
    // OnClipboardChanged: false when the clipboard could not be opened.
    bool captureChange(platform::ui::Hwnd hwnd);
    // Sends the open clipboard's content, closes it and ends the content.
    void sendContent(const DesktopFormats& formats);
    void endContent();
    void closeHeldClaim(platform::ui::Hwnd hwnd);
    void applyQueuedFormats(platform::ui::Hwnd hwnd);
    void handFileListToDesktop(core::ByteView record);

    ClipboardPeers& peers_;
    const Options options_;
    std::uint32_t update_count_ = 0;
    unsigned retry_count_ = 0;
    unsigned peer_retry_count_ = 0;
    bool claim_outstanding_ = false;
    std::uint32_t claim_snapshot_ = 0;
    DesktopFormats claim_formats_;

    std::mutex inbox_mutex_;
    struct PeerFormat {
        std::uint16_t code = 0;
        core::Bytes data;
    };
    std::deque<PeerFormat> inbox_;
    std::size_t inbox_bytes_ = 0;
};

}  // namespace Velmar::Clipboard
