#include "platform/ui/host/clipboard_bridge.hpp"

#include "platform/ui/clipboard.hpp"
#include "platform/ui/host/selection_formats.hpp"
#include "platform/ui/wide_text.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <string>

namespace platform::ui::host {

// What one change of X's clipboard owner brings: the parts still to come and those that came.
struct ClipboardBridge::Fetch {
    std::uint64_t generation = 0;
    int pending = 0;
    std::vector<std::pair<UINT, core::Bytes>> blocks;
};

namespace {

// One outstanding request to X. The owner object, kept alive with it, tells whether the bridge
// still exists when the answer comes.
struct Request {
    GObject* owner = nullptr;
    std::shared_ptr<void> fetch;
    UINT format = 0;
};

ClipboardBridge* bridgeOf(GObject* owner) {
    return static_cast<ClipboardBridge*>(g_object_get_data(owner, "velmar-bridge"));
}

}  // namespace

ClipboardBridge::ClipboardBridge(HostContext& context) : context_(context) {
    clipboard_ = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    owner_ = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    g_object_set_data(owner_, "velmar-bridge", this);
    owner_handler_ = g_signal_connect(clipboard_, "owner-change", G_CALLBACK(&ClipboardBridge::onOwnerChange), this);
    // What the model held before the display came is not pushed onto it.
    seen_sequence_ = Clipboard::sequenceNumber();
}

ClipboardBridge::~ClipboardBridge() {
    g_signal_handler_disconnect(clipboard_, owner_handler_);
    // Pending requests still call back later, holding the owner object: they find no bridge.
    g_object_set_data(owner_, "velmar-bridge", nullptr);
    if (gtk_clipboard_get_owner(clipboard_) == owner_) gtk_clipboard_clear(clipboard_);
    g_object_unref(owner_);
}

void ClipboardBridge::sync() {
    const std::uint32_t sequence = Clipboard::sequenceNumber();
    if (sequence == seen_sequence_) return;
    // Held open by one of the model's threads, this one too (a handler in a nested loop): look
    // again at the next pump.
    if (Clipboard::isOpen() || !Clipboard::open({})) return;
    seen_sequence_ = Clipboard::sequenceNumber();
    offered_.clear();
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    for (UINT format = Clipboard::enumFormats(0); format != 0; format = Clipboard::enumFormats(format)) {
        auto block = Clipboard::data(format);
        if (!block) continue;
        if (format == CF_UNICODETEXT) {
            gtk_target_list_add_text_targets(list, format);
        } else if (format == CF_HDROP) {
            if (!uriListFromDropFiles(*block, context_.drives_dir)) continue;
            gtk_target_list_add(list, gdk_atom_intern_static_string(kUriListTarget), 0, format);
        } else if (const std::string target = targetOfFormat(format); !target.empty()) {
            gtk_target_list_add(list, gdk_atom_intern(target.c_str(), FALSE), 0, format);
            // Rich text under the names X programs look for as well.
            for (const char* rich : {kHtmlTarget, kRichTextTarget}) {
                if (formatOfTarget(rich) == format && targetBytesOfBlock(rich, format, *block))
                    gtk_target_list_add(list, gdk_atom_intern_static_string(rich), 0, format);
            }
        } else {
            continue;
        }
        offered_.emplace_back(format, std::move(*block));
    }
    Clipboard::close();
    int count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    if (count == 0) {
        if (gtk_clipboard_get_owner(clipboard_) == owner_) gtk_clipboard_clear(clipboard_);
    } else {
        gtk_clipboard_set_with_owner(clipboard_, targets, static_cast<guint>(count),
                                     reinterpret_cast<GtkClipboardGetFunc>(&ClipboardBridge::onGet),
                                     reinterpret_cast<GtkClipboardClearFunc>(&ClipboardBridge::onClear), owner_);
    }
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
}

void ClipboardBridge::onGet(GtkClipboard*, void* selection_data, unsigned info, void* owner) {
    auto* self = bridgeOf(G_OBJECT(owner));
    if (!self) return;
    auto* data = static_cast<GtkSelectionData*>(selection_data);
    for (const auto& [format, block] : self->offered_) {
        if (format != info) continue;
        if (format == CF_UNICODETEXT) {
            const std::string text = narrow(unicodeTextOf(block));
            gtk_selection_data_set_text(data, text.data(), static_cast<gint>(text.size()));
        } else if (format == CF_HDROP) {
            const std::string uris = uriListFromDropFiles(block, self->context_.drives_dir).value_or(std::string());
            gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                   reinterpret_cast<const guchar*>(uris.data()), static_cast<gint>(uris.size()));
        } else {
            gchar* name = gdk_atom_name(gtk_selection_data_get_target(data));
            const std::string target = name ? name : "";
            g_free(name);
            const auto bytes = targetBytesOfBlock(target, format, block).value_or(core::Bytes());
            gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, bytes.data(),
                                   static_cast<gint>(bytes.size()));
        }
        return;
    }
}

void ClipboardBridge::onClear(GtkClipboard*, void*) {}

void ClipboardBridge::onOwnerChange(GtkClipboard* clipboard, void*, void* self_pointer) {
    auto& self = *static_cast<ClipboardBridge*>(self_pointer);
    ++self.generation_;
    if (gtk_clipboard_get_owner(clipboard) == self.owner_) return;
    auto fetch = std::make_shared<Fetch>();
    fetch->generation = self.generation_;
    g_object_ref(self.owner_);
    gtk_clipboard_request_targets(clipboard, reinterpret_cast<GtkClipboardTargetsReceivedFunc>(&ClipboardBridge::onTargets),
                                  new Request{self.owner_, fetch, 0});
}

void ClipboardBridge::onTargets(GtkClipboard* clipboard, void* atoms_pointer, int count, void* request_pointer) {
    std::unique_ptr<Request> request(static_cast<Request*>(request_pointer));
    auto* self = bridgeOf(request->owner);
    auto fetch = std::static_pointer_cast<Fetch>(request->fetch);
    auto* atoms = static_cast<GdkAtom*>(atoms_pointer);
    if (self && fetch->generation == self->generation_ && atoms) {
        // Every request is counted before the first can answer.
        std::vector<std::pair<GdkAtom, UINT>> wanted;
        const bool text = gtk_targets_include_text(atoms, count);
        std::vector<std::string> targets;
        for (int i = 0; i < count; ++i) {
            gchar* name = gdk_atom_name(atoms[i]);
            targets.emplace_back(name ? name : "");
            g_free(name);
        }
        for (int i = 0; i < count; ++i) {
            const std::string& target = targets[static_cast<std::size_t>(i)];
            if (target == kUriListTarget) {
                wanted.emplace_back(atoms[i], CF_HDROP);
            } else if (const UINT format = formatOfTarget(target)) {
                // A format offered under its own name as well is fetched once, as it is.
                const bool twice = std::any_of(wanted.begin(), wanted.end(), [&](const auto& w) { return w.second == format; });
                const bool own_name_offered =
                    targetOfFormat(format) != target &&
                    std::find(targets.begin(), targets.end(), targetOfFormat(format)) != targets.end();
                if (!twice && !own_name_offered) wanted.emplace_back(atoms[i], format);
            }
        }
        fetch->pending = static_cast<int>(wanted.size()) + (text ? 1 : 0);
        // Nothing the model carries: its clipboard empties, as it would under another owner.
        if (fetch->pending == 0) {
            fetch->pending = 1;
            self->received(fetch, 0, std::nullopt);
        }
        if (text) {
            g_object_ref(request->owner);
            gtk_clipboard_request_text(clipboard, reinterpret_cast<GtkClipboardTextReceivedFunc>(&ClipboardBridge::onText),
                                       new Request{request->owner, fetch, CF_UNICODETEXT});
        }
        for (const auto& [atom, format] : wanted) {
            g_object_ref(request->owner);
            gtk_clipboard_request_contents(clipboard, atom,
                                           reinterpret_cast<GtkClipboardReceivedFunc>(&ClipboardBridge::onContents),
                                           new Request{request->owner, fetch, format});
        }
    }
    g_object_unref(request->owner);
}

void ClipboardBridge::onText(GtkClipboard*, const char* text, void* request_pointer) {
    std::unique_ptr<Request> request(static_cast<Request*>(request_pointer));
    if (auto* self = bridgeOf(request->owner)) {
        std::optional<core::Bytes> block;
        if (text) block = unicodeTextBlock(widen(text));
        self->received(std::static_pointer_cast<Fetch>(request->fetch), request->format, std::move(block));
    }
    g_object_unref(request->owner);
}

void ClipboardBridge::onContents(GtkClipboard*, void* selection_data, void* request_pointer) {
    std::unique_ptr<Request> request(static_cast<Request*>(request_pointer));
    if (auto* self = bridgeOf(request->owner)) {
        auto* data = static_cast<GtkSelectionData*>(selection_data);
        const gint length = data ? gtk_selection_data_get_length(data) : -1;
        std::optional<core::Bytes> block;
        if (length >= 0) {
            const guchar* bytes = gtk_selection_data_get_data(data);
            core::Bytes raw(bytes, bytes + length);
            if (request->format == CF_HDROP) {
                const std::string_view uris(reinterpret_cast<const char*>(raw.data()), raw.size());
                block = dropFilesFromUriList(uris, self->context_.drives_dir);
            } else {
                gchar* name = gdk_atom_name(gtk_selection_data_get_target(data));
                const std::string target = name ? name : "";
                g_free(name);
                block = blockOfTargetBytes(target, raw);
            }
        }
        self->received(std::static_pointer_cast<Fetch>(request->fetch), request->format, std::move(block));
    }
    g_object_unref(request->owner);
}

void ClipboardBridge::received(const std::shared_ptr<Fetch>& fetch, UINT format, std::optional<core::Bytes> block) {
    if (block) fetch->blocks.emplace_back(format, std::move(*block));
    if (--fetch->pending > 0 || fetch->generation != generation_) return;
    context_.defer([this, fetch] { apply(fetch); });
}

void ClipboardBridge::apply(const std::shared_ptr<Fetch>& fetch) {
    // A newer owner's fetch replaces this one.
    if (fetch->generation != generation_) return;
    // The model's own threads may hold the clipboard open now: try again at the next pump.
    if (Clipboard::isOpen() || !Clipboard::open({})) {
        context_.defer([this, fetch] { apply(fetch); });
        return;
    }
    Clipboard::empty();
    for (auto& [format, block] : fetch->blocks) Clipboard::setData(format, std::move(block));
    Clipboard::close();
    seen_sequence_ = Clipboard::sequenceNumber();
}

}  // namespace platform::ui::host
