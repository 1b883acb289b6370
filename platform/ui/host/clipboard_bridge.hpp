#pragma once

#include "platform/ui/host/host_context.hpp"

#include <optional>
#include <string>

typedef struct _GtkClipboard GtkClipboard;
typedef struct _GObject GObject;

namespace platform::ui::host {

// The model's clipboard and the X CLIPBOARD selection kept the same both ways: text copied in the
// model is offered to other X programs (as UTF8_STRING and the other text targets), and text
// another program copies becomes the model's clipboard text.
class ClipboardBridge {
public:
    explicit ClipboardBridge(HostContext& context);
    ~ClipboardBridge();
    ClipboardBridge(const ClipboardBridge&) = delete;
    ClipboardBridge& operator=(const ClipboardBridge&) = delete;

    // Offers the model's text to X when it changed since the last look.
    void sync();

private:
    static void onOwnerChange(GtkClipboard*, void* event, void* self);
    static void onText(GtkClipboard*, const char* text, void* self);
    static void onGet(GtkClipboard*, void* selection_data, unsigned info, void* self);
    static void onClear(GtkClipboard*, void* self);

    HostContext& context_;
    GtkClipboard* clipboard_ = nullptr;
    GObject* owner_ = nullptr;
    std::optional<std::wstring> model_text_;  // the model's text as last seen or set by us
    std::string offered_;                     // UTF-8, what X programs get from us
    unsigned long owner_handler_ = 0;
};

}  // namespace platform::ui::host
