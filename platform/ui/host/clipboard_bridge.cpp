#include "platform/ui/host/clipboard_bridge.hpp"

#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/wide_text.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace platform::ui::host {


ClipboardBridge::ClipboardBridge(HostContext& context) : context_(context) {
    clipboard_ = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    owner_ = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    g_object_set_data(owner_, "velmar-bridge", this);
    owner_handler_ = g_signal_connect(clipboard_, "owner-change", G_CALLBACK(&ClipboardBridge::onOwnerChange), this);
    model_text_ = Clipboard::text();
}

ClipboardBridge::~ClipboardBridge() {
    g_signal_handler_disconnect(clipboard_, owner_handler_);
    // A pending text request still calls back later, holding the owner object: it finds no bridge.
    g_object_set_data(owner_, "velmar-bridge", nullptr);
    if (gtk_clipboard_get_owner(clipboard_) == owner_) gtk_clipboard_clear(clipboard_);
    g_object_unref(owner_);
}

void ClipboardBridge::sync() {
    auto text = Clipboard::text();
    if (text == model_text_) return;
    model_text_ = text;
    if (!text) {
        if (gtk_clipboard_get_owner(clipboard_) == owner_) gtk_clipboard_clear(clipboard_);
        return;
    }
    offered_ = narrow(*text);
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    int count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_clipboard_set_with_owner(clipboard_, targets, static_cast<guint>(count),
                                 reinterpret_cast<GtkClipboardGetFunc>(&ClipboardBridge::onGet),
                                 reinterpret_cast<GtkClipboardClearFunc>(&ClipboardBridge::onClear), owner_);
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
}

void ClipboardBridge::onGet(GtkClipboard*, void* selection_data, unsigned, void* owner) {
    auto* self = static_cast<ClipboardBridge*>(g_object_get_data(G_OBJECT(owner), "velmar-bridge"));
    if (!self) return;
    gtk_selection_data_set_text(static_cast<GtkSelectionData*>(selection_data), self->offered_.data(),
                                static_cast<gint>(self->offered_.size()));
}

void ClipboardBridge::onClear(GtkClipboard*, void*) {}

void ClipboardBridge::onOwnerChange(GtkClipboard* clipboard, void*, void* self_pointer) {
    auto& self = *static_cast<ClipboardBridge*>(self_pointer);
    if (gtk_clipboard_get_owner(clipboard) == self.owner_) return;
    // The request completes in a later dispatch; the owner object, kept alive with it, tells
    // whether the bridge still exists then.
    g_object_ref(self.owner_);
    gtk_clipboard_request_text(clipboard, reinterpret_cast<GtkClipboardTextReceivedFunc>(&ClipboardBridge::onText),
                               self.owner_);
}

void ClipboardBridge::onText(GtkClipboard*, const char* text, void* owner_pointer) {
    GObject* owner = G_OBJECT(owner_pointer);
    auto* self = static_cast<ClipboardBridge*>(g_object_get_data(owner, "velmar-bridge"));
    if (self && text) {
        self->context_.defer([self, wide = widen(text)] {
            self->model_text_ = wide;
            Clipboard::setText(wide);
        });
    }
    g_object_unref(owner);
}

}  // namespace platform::ui::host
