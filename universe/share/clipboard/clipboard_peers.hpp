#pragma once

#include "core/bytes.hpp"

#include <cstdint>

namespace Velmar::Clipboard {

// What a clipboard content or a claim holds (ClipboardKind).
enum class ClipboardKind : std::uint8_t { release = 0, text = 1, files = 2, rich = 3 };

// The formats the desktop program reports for the clipboard: it reads "HTML Format" and "Rich
// Text Format" itself and sends them over the service pipe when asked.
struct DesktopFormats {
    bool html = false;
    bool rtf = false;
};

// What the clipboard work of the engine window needs of its engine: the peers, the desktop
// program and, on a server, the clipboard's ownership. Called on the engine window's thread; no
// call may wait for that thread.
class ClipboardPeers {
public:
    virtual ~ClipboardPeers() = default;

    virtual bool isServer() const = 0;
    // The operation switch: while it is off nothing is captured.
    virtual bool sharingEnabled() const = 0;
    // Whether content of the kind may go to some peer now (their clipboard policies).
    virtual bool canShare(ClipboardKind kind) const = 0;
    virtual void keepText(core::ByteView text) = 0;
    virtual void clearKeptText() = 0;
    // One data frame (type and payload) to the peers; false when it could not be handed over.
    virtual bool sendData(std::uint8_t type, core::ByteView payload) = 0;
    // Asks the desktop program which rich formats the clipboard holds; waits for its answer.
    virtual DesktopFormats queryDesktopFormats() = 0;
    // Asks the desktop program for the rich formats over the service pipe; false when the pipe is
    // down. Its answer ends the content and lets the ownership or the claim go.
    virtual bool requestRichFormats() = 0;

    // Server: whether a client's content or a capture of the server's own holds the clipboard.
    virtual bool clipboardOwned() const = 0;
    // Server: takes the ownership for this PC's own content; false when another took it first.
    virtual bool takeOwnership() = 0;
    // Server: the owned content of the kind starts going out (the relay goes by its kind).
    virtual void startContent(ClipboardKind kind) = 0;
    // Server: lets this PC's ownership go.
    virtual void releaseOwnership() = 0;

    // Client: CTRL_MSG_CLIPBOARD_CLAIM with the kind and, for text, the kept copy; kind release
    // gives a claim back. False when it could not be written.
    virtual bool sendClaim(ClipboardKind kind, core::ByteView text) = 0;
};

}  // namespace Velmar::Clipboard
