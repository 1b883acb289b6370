#include "platform/ui/host/drop_bridge.hpp"

#include "platform/ui/clipboard.hpp"
#include "platform/ui/host/selection_formats.hpp"
#include "platform/ui/wide_text.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui::host {

struct DropBridge::Drag {
    // The source's formats as the model sees them: every target asked for is offered; its block is
    // there once the source gave it. A source may refuse a format until the drop (a file drag source
    // keeps its files back while the button is held), so what is missing is asked for again then.
    class FetchedData : public DataObject {
    public:
        HResult getData(UINT format, core::Bytes& block) override {
            for (std::size_t i = 0; i < offered.size(); ++i) {
                if (offered[i] == format && blocks[i]) {
                    block = *blocks[i];
                    return S_OK;
                }
            }
            return DV_E_FORMATETC;
        }
        HResult queryGetData(UINT format) override {
            return std::find(offered.begin(), offered.end(), format) != offered.end() ? S_OK : DV_E_FORMATETC;
        }
        HResult setData(UINT, core::Bytes) override { return DV_E_FORMATETC; }
        std::vector<UINT> formats() override { return offered; }

        std::vector<UINT> offered;
        std::vector<std::optional<core::Bytes>> blocks;
    };

    explicit Drag(GdkDragContext* drag_context) : context(GDK_DRAG_CONTEXT(g_object_ref(drag_context))) {}
    ~Drag() { g_object_unref(context); }
    Drag(const Drag&) = delete;
    Drag& operator=(const Drag&) = delete;

    GdkDragContext* context;
    GtkWidget* widget = nullptr;  // under the pointer now
    Hwnd top;
    Point at;                      // in the top-level window
    unsigned time = 0;
    // The targets asked for (the model format of each is data->offered at the same index).
    std::vector<GdkAtom> wanted;
    std::shared_ptr<FetchedData> data = std::make_shared<FetchedData>();
    int pending = 0;  // answers still to come; the model hears of the drag once there are none
    bool asked_again = false;
    bool left = false;
    bool dropped = false;
    std::shared_ptr<DropTarget> target;
};

namespace {

constexpr const char* kTopKey = "velmar-drop-top";

bool isUtf8Text(const std::string& target) { return target == "UTF8_STRING" || target == "text/plain;charset=utf-8"; }

}  // namespace

DropBridge::DropBridge(HostContext& context) : context_(context) {}

DropBridge::~DropBridge() = default;

void DropBridge::attach(GtkWidget* widget, Hwnd top) {
    gtk_drag_dest_set(widget, static_cast<GtkDestDefaults>(0), nullptr, 0,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
    g_object_set_data(G_OBJECT(widget), kTopKey, GUINT_TO_POINTER(top.value));
    g_signal_connect(widget, "drag-motion", G_CALLBACK(&DropBridge::onMotion), this);
    g_signal_connect(widget, "drag-leave", G_CALLBACK(&DropBridge::onLeave), this);
    g_signal_connect(widget, "drag-drop", G_CALLBACK(&DropBridge::onDrop), this);
    g_signal_connect(widget, "drag-data-received", G_CALLBACK(&DropBridge::onReceived), this);
}

void DropBridge::detach(GtkWidget* widget) {
    g_signal_handlers_disconnect_by_data(widget, this);
    if (drag_ && drag_->widget == widget) {
        drag_->widget = nullptr;
        drag_->left = true;
        update_queued_ = true;
        context_.defer([this] { update(); });
    }
}

DropBridge::Drag& DropBridge::dragOf(GtkWidget* widget, GdkDragContext* drag_context, unsigned time) {
    if (!drag_ || drag_->context != drag_context) {
        if (drag_ && drag_->target) {
            // A drag that ended without telling this window: its target hears the pointer go.
            context_.defer([target = drag_->target] { target->dragLeave(); });
        }
        drag_ = std::make_unique<Drag>(drag_context);
        bool text = false;
        for (GList* item = gdk_drag_context_list_targets(drag_context); item; item = item->next) {
            const auto atom = static_cast<GdkAtom>(item->data);
            gchar* name = gdk_atom_name(atom);
            const std::string target = name ? name : "";
            g_free(name);
            UINT format = 0;
            if (target == kUriListTarget) {
                format = CF_HDROP;
            } else if (isUtf8Text(target) && !text) {
                text = true;
                format = CF_UNICODETEXT;
            } else {
                format = formatOfTarget(target);
            }
            if (format == 0) continue;
            drag_->wanted.push_back(atom);
            drag_->data->offered.push_back(format);
        }
        drag_->data->blocks.resize(drag_->wanted.size());
        drag_->pending = static_cast<int>(drag_->wanted.size());
        for (GdkAtom atom : drag_->wanted) gtk_drag_get_data(widget, drag_context, atom, time);
    }
    drag_->time = time;
    drag_->widget = widget;
    drag_->top = Hwnd{GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(widget), kTopKey))};
    drag_->left = false;
    if (!update_queued_) {
        update_queued_ = true;
        context_.defer([this] { update(); });
    }
    return *drag_;
}

int DropBridge::onMotion(GtkWidget* widget, GdkDragContext* drag_context, int x, int y, unsigned time, void* self) {
    static_cast<DropBridge*>(self)->dragOf(widget, drag_context, time).at = Point{x, y};
    return TRUE;
}

void DropBridge::onLeave(GtkWidget* widget, GdkDragContext* drag_context, unsigned, void* self_pointer) {
    auto& self = *static_cast<DropBridge*>(self_pointer);
    // GTK says leave right before a drop too: the drop, queued behind it, clears this again.
    if (!self.drag_ || self.drag_->context != drag_context || self.drag_->widget != widget) return;
    self.drag_->left = true;
    if (!self.update_queued_) {
        self.update_queued_ = true;
        self.context_.defer([&self] { self.update(); });
    }
}

int DropBridge::onDrop(GtkWidget* widget, GdkDragContext* drag_context, int x, int y, unsigned time, void* self) {
    auto& drag = static_cast<DropBridge*>(self)->dragOf(widget, drag_context, time);
    drag.at = Point{x, y};
    drag.dropped = true;
    if (!drag.asked_again) {
        drag.asked_again = true;
        for (std::size_t i = 0; i < drag.wanted.size(); ++i) {
            if (drag.data->blocks[i]) continue;
            ++drag.pending;
            gtk_drag_get_data(widget, drag_context, drag.wanted[i], time);
        }
    }
    return TRUE;
}

void DropBridge::onReceived(GtkWidget*, GdkDragContext* drag_context, int, int, GtkSelectionData* selection,
                            unsigned, unsigned, void* self_pointer) {
    auto& self = *static_cast<DropBridge*>(self_pointer);
    if (!self.drag_ || self.drag_->context != drag_context || self.drag_->pending == 0) return;
    Drag& drag = *self.drag_;
    const GdkAtom atom = gtk_selection_data_get_target(selection);
    for (std::size_t i = 0; i < drag.wanted.size(); ++i) {
        auto& block = drag.data->blocks[i];
        if (drag.wanted[i] != atom || block) continue;
        const gint length = gtk_selection_data_get_length(selection);
        if (length >= 0) {
            const guchar* bytes = gtk_selection_data_get_data(selection);
            const std::string_view raw(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
            switch (drag.data->offered[i]) {
                case CF_HDROP: block = dropFilesFromUriList(raw, self.context_.drives_dir); break;
                case CF_UNICODETEXT: block = unicodeTextBlock(widen(raw)); break;
                default: block = core::Bytes(bytes, bytes + length); break;
            }
        }
        break;
    }
    if (--drag.pending > 0) return;
    if (!self.update_queued_) {
        self.update_queued_ = true;
        self.context_.defer([&self] { self.update(); });
    }
}

void DropBridge::update() {
    update_queued_ = false;
    if (!drag_ || drag_->pending > 0) return;
    Drag& drag = *drag_;
    if (drag.left && !drag.dropped) {
        finish(false, DROPEFFECT_NONE);
        return;
    }
    const Rect rect = context_.ui.getWindowRect(drag.top);
    const Point point{rect.left + drag.at.x, rect.top + drag.at.y};
    const auto [window, target] = dropTargetFor(context_.router.windowFromPoint(drag.top, point));
    const DWORD allowed = effectsOfActions(gdk_drag_context_get_actions(drag.context));
    DWORD keys = pointerKeyState();
    DWORD effect = allowed;
    if (target != drag.target) {
        if (drag.target) drag.target->dragLeave();
        drag.target = target;
        if (target && target->dragEnter(drag.data, keys, point, effect) != S_OK) effect = DROPEFFECT_NONE;
    } else if (target && target->dragOver(keys, point, effect) != S_OK) {
        effect = DROPEFFECT_NONE;
    }
    effect = target ? (effect & allowed) : DROPEFFECT_NONE;
    // A target may have run a loop of its own that ended this drag.
    if (!drag_ || &drag != drag_.get()) return;
    if (!drag.dropped) {
        gdk_drag_status(drag.context, static_cast<GdkDragAction>(actionOfEffect(effect)), drag.time);
        return;
    }
    if (!drag.target || effect == DROPEFFECT_NONE) {
        finish(false, DROPEFFECT_NONE);
        return;
    }
    // The buttons are up when the drop comes, whatever the pointer still reports.
    keys &= ~static_cast<DWORD>(MK_LBUTTON | MK_RBUTTON | MK_MBUTTON);
    effect = allowed;
    auto dropping = std::exchange(drag.target, nullptr);
    const HResult result = dropping->drop(drag.data, keys, point, effect);
    if (drag_.get() != &drag) return;
    finish(result == S_OK && (effect & allowed) != 0, effect & allowed);
}

void DropBridge::finish(bool dropped, DWORD effect) {
    auto drag = std::move(drag_);
    if (!drag) return;  // a nested pump inside the target's call finished it already
    if (drag->target) drag->target->dragLeave();
    if (drag->dropped) {
        gtk_drag_finish(drag->context, dropped ? TRUE : FALSE, (effect & DROPEFFECT_MOVE) && !(effect & DROPEFFECT_COPY),
                        drag->time);
    }
}

}  // namespace platform::ui::host
