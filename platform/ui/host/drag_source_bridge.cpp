#include "platform/ui/host/drag_source_bridge.hpp"

#include "platform/ui/clipboard.hpp"
#include "platform/ui/drag_image_helper.hpp"
#include "platform/ui/host/selection_formats.hpp"
#include "platform/ui/wide_text.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace platform::ui::host {

namespace {

constexpr DWORD kButtons = MK_LBUTTON | MK_RBUTTON | MK_MBUTTON;
// gtk_drag_begin_with_coordinates' "where the pointer is now".
constexpr int kAtPointer = -1;

// The data object's "DragImageBits" block; empty when it has none.
core::Bytes dragImageBlock(DataObject& data) {
    core::Bytes block;
    if (data.getData(Clipboard::registerFormat(kDragImageBitsFormat), block) != S_OK) return {};
    return block;
}

// A "DragImageBits" block as the X drag's icon, the cursor at its offset; the icon stays as it
// was (at first GTK's default) for a malformed one.
void setDragIcon(GdkDragContext* drag, core::ByteView block) {
    const auto image = readDragImageBits(block);
    if (!image) return;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image->size.cx, image->size.cy);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return;
    }
    cairo_surface_flush(surface);
    unsigned char* rows = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const auto width = static_cast<std::size_t>(image->size.cx);
    for (int y = 0; y < image->size.cy; ++y) {
        // Bottom-up rows; cairo wants premultiplied words, so no colour may exceed its alpha.
        const std::uint8_t* from = image->pixels.data() + static_cast<std::size_t>(image->size.cy - 1 - y) * width * 4;
        auto* to = reinterpret_cast<std::uint32_t*>(rows + static_cast<std::ptrdiff_t>(y) * stride);
        for (std::size_t x = 0; x < width; ++x, from += 4) {
            const std::uint32_t alpha = from[3];
            const auto channel = [alpha](std::uint8_t c) { return std::min<std::uint32_t>(c, alpha); };
            to[x] = (alpha << 24) | (channel(from[2]) << 16) | (channel(from[1]) << 8) | channel(from[0]);
        }
    }
    cairo_surface_mark_dirty(surface);
    cairo_surface_set_device_offset(surface, -image->offset.x, -image->offset.y);
    gtk_drag_set_icon_surface(drag, surface);
    cairo_surface_destroy(surface);
}

}  // namespace

DragSourceBridge::DragSourceBridge(HostContext& context, WidgetAt widget_at)
    : context_(context), widget_at_(std::move(widget_at)), thread_(std::this_thread::get_id()) {}

DragSourceBridge::~DragSourceBridge() {
    if (drag_) cancelDrag();
    if (own_source_) gtk_widget_destroy(own_source_);
}

GtkWidget* DragSourceBridge::ownSource() {
    if (!own_source_) {
        own_source_ = gtk_invisible_new();
        gtk_widget_show(own_source_);
    }
    return own_source_;
}

bool DragSourceBridge::beginDrag(const std::shared_ptr<DataObject>& data, DropSource& source, DWORD ok_effects) {
    if (drag_ || std::this_thread::get_id() != thread_) return false;
    Point inside;
    GtkWidget* widget = widget_at_(context_.ui.getCursorPos(), inside);
    if (!widget) {
        // DoDragDrop needs no window under the pointer: a drag source may hide its window (or
        // have a tiny one) before its drag, which then starts where the display's pointer is.
        widget = ownSource();
        inside = Point{kAtPointer, kAtPointer};
    }
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    for (UINT format : data->formats()) {
        if (format == CF_UNICODETEXT) {
            gtk_target_list_add_text_targets(list, format);
        } else if (format == CF_HDROP) {
            gtk_target_list_add(list, gdk_atom_intern_static_string(kUriListTarget), 0, format);
        } else if (const std::string target = targetOfFormat(format); !target.empty()) {
            gtk_target_list_add(list, gdk_atom_intern(target.c_str(), FALSE), 0, format);
        }
    }
    g_signal_connect(widget, "drag-data-get", G_CALLBACK(&DragSourceBridge::onDataGet), this);
    g_signal_connect(widget, "drag-failed", G_CALLBACK(&DragSourceBridge::onFailed), this);
    g_signal_connect(widget, "drag-end", G_CALLBACK(&DragSourceBridge::onEnd), this);
    // Started on the press that is still held; GTK takes the pointer from the window's grab.
    GdkDragContext* drag = gtk_drag_begin_with_coordinates(widget, list, static_cast<GdkDragAction>(actionsOfEffects(ok_effects)),
                                                           1, nullptr, inside.x, inside.y);
    gtk_target_list_unref(list);
    if (!drag) {
        g_signal_handlers_disconnect_by_data(widget, this);
        return false;
    }
    icon_block_ = dragImageBlock(*data);
    setDragIcon(drag, icon_block_);
    drag_ = GDK_DRAG_CONTEXT(g_object_ref(drag));
    widget_ = widget;
    data_ = data;
    source_ = &source;
    ok_effects_ = ok_effects;
    keys_ = MK_LBUTTON;
    escaped_ = false;
    failed_ = false;
    result_.reset();
    return true;
}

std::optional<std::pair<HResult, DWORD>> DragSourceBridge::dragResult() { return result_; }

void DragSourceBridge::cancelDrag() {
    if (!drag_) return;
    GdkDragContext* drag = drag_;
    release();
    gtk_drag_cancel(drag);
    g_object_unref(drag);
    result_ = std::make_pair(DRAGDROP_S_CANCEL, DROPEFFECT_NONE);
}

void DragSourceBridge::poll() {
    if (!drag_ || !source_) return;
    // The drag-image helper may put a newer picture on the data object while the drag runs.
    if (core::Bytes block = dragImageBlock(*data_); block != icon_block_) {
        icon_block_ = std::move(block);
        setDragIcon(drag_, icon_block_);
    }
    const DWORD keys = pointerKeyState();
    if (keys == keys_) return;
    keys_ = keys;
    const HResult answer = source_->queryContinueDrag(false, keys);
    // A drop waits for GTK, which drops by itself on the release.
    if (answer != S_OK && answer != DRAGDROP_S_DROP) cancelDrag();
}

std::optional<DWORD> DragSourceBridge::currentEffect() const {
    if (!drag_) return std::nullopt;
    return effectsOfActions(gdk_drag_context_get_selected_action(drag_));
}

void DragSourceBridge::onDataGet(GtkWidget*, GdkDragContext* drag, GtkSelectionData* selection, unsigned info, unsigned,
                                 void* self_pointer) {
    auto& self = *static_cast<DragSourceBridge*>(self_pointer);
    if (drag != self.drag_ || !self.data_) return;
    core::Bytes block;
    // A format the data object refuses now (files while the button is held) stays unanswered.
    if (self.data_->getData(info, block) != S_OK) return;
    if (info == CF_UNICODETEXT) {
        const std::string text = narrow(unicodeTextOf(block));
        gtk_selection_data_set_text(selection, text.data(), static_cast<gint>(text.size()));
    } else if (info == CF_HDROP) {
        const std::string uris = uriListFromDropFiles(block, self.context_.drives_dir).value_or(std::string());
        gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                               reinterpret_cast<const guchar*>(uris.data()), static_cast<gint>(uris.size()));
    } else {
        gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8, block.data(),
                               static_cast<gint>(block.size()));
    }
}

int DragSourceBridge::onFailed(GtkWidget*, GdkDragContext* drag, int result, void* self_pointer) {
    auto& self = *static_cast<DragSourceBridge*>(self_pointer);
    if (drag != self.drag_) return FALSE;
    self.failed_ = true;
    self.escaped_ = result == GTK_DRAG_RESULT_USER_CANCELLED;
    return TRUE;  // no animation back to the start: the drag ends at once
}

void DragSourceBridge::onEnd(GtkWidget*, GdkDragContext* drag, void* self_pointer) {
    auto& self = *static_cast<DragSourceBridge*>(self_pointer);
    if (drag != self.drag_) return;
    const DWORD effect = self.failed_ ? DROPEFFECT_NONE : effectsOfActions(gdk_drag_context_get_selected_action(drag));
    self.context_.defer([&self, drag, effect] {
        if (drag == self.drag_) self.end(effect);
    });
}

void DragSourceBridge::end(DWORD effect) {
    DropSource* source = source_;
    const bool escaped = escaped_;
    const DWORD heard = keys_;
    GdkDragContext* drag = drag_;
    release();
    g_object_unref(drag);
    // The source hears how the drag ended when it did not yet: Escape, or the release.
    const DWORD keys = pointerKeyState() & ~(effect != DROPEFFECT_NONE ? kButtons : 0u);
    if (escaped) {
        source->queryContinueDrag(true, keys);
    } else if ((heard & kButtons) != (keys & kButtons)) {
        source->queryContinueDrag(false, keys);
    }
    effect &= ok_effects_;
    result_ = effect != DROPEFFECT_NONE ? std::make_pair(DRAGDROP_S_DROP, effect) : std::make_pair(DRAGDROP_S_CANCEL, DROPEFFECT_NONE);
}

void DragSourceBridge::release() {
    if (widget_) g_signal_handlers_disconnect_by_data(widget_, this);
    widget_ = nullptr;
    drag_ = nullptr;
    source_ = nullptr;
    data_.reset();
    icon_block_.clear();
}

}  // namespace platform::ui::host
