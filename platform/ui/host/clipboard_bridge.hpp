#pragma once

#include "core/bytes.hpp"
#include "platform/ui/host/host_context.hpp"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

typedef struct _GtkClipboard GtkClipboard;
typedef struct _GObject GObject;

namespace platform::ui::host {

// The model's clipboard and the X CLIPBOARD selection kept the same both ways, format by format
// (selection_formats.hpp): what the model's programs put on the clipboard is offered to other X
// programs, and what another X program offers becomes the model's clipboard (telling the
// model's clipboard listeners), as far as the model knows the formats.
class ClipboardBridge {
public:
    explicit ClipboardBridge(HostContext& context);
    ~ClipboardBridge();
    ClipboardBridge(const ClipboardBridge&) = delete;
    ClipboardBridge& operator=(const ClipboardBridge&) = delete;

    // Offers the model's clipboard to X when it changed since the last look.
    void sync();

private:
    struct Fetch;
    static void onOwnerChange(GtkClipboard*, void* event, void* self);
    static void onTargets(GtkClipboard*, void* atoms, int count, void* request);
    static void onText(GtkClipboard*, const char* text, void* request);
    static void onContents(GtkClipboard*, void* selection_data, void* request);
    static void onGet(GtkClipboard*, void* selection_data, unsigned info, void* owner);
    static void onClear(GtkClipboard*, void* owner);
    // A fetch's part arrived (or failed); the last one puts everything on the model's clipboard.
    void received(const std::shared_ptr<Fetch>& fetch, UINT format, std::optional<core::Bytes> block);
    // Puts a complete fetch on the model's clipboard, at a later pump when it is held open now.
    void apply(const std::shared_ptr<Fetch>& fetch);

    HostContext& context_;
    GtkClipboard* clipboard_ = nullptr;
    GObject* owner_ = nullptr;
    std::uint32_t seen_sequence_ = 0;            // the model's clipboard as last offered or set by us
    std::vector<std::pair<UINT, core::Bytes>> offered_;  // what X programs get from us, by format
    std::uint64_t generation_ = 0;               // of X's clipboard owners; an older fetch is dropped
    unsigned long owner_handler_ = 0;
};

}  // namespace platform::ui::host
