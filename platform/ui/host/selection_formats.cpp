#include "platform/ui/host/selection_formats.hpp"

#include "platform/ui/clipboard.hpp"
#include "platform/ui/drop_files.hpp"
#include "platform/ui/wide_text.hpp"
#include "platform/ui/window_system.hpp"

#include "platform/ui/drag_drop.hpp"
#include "platform/ui/host/input_router.hpp"

#include <gtk/gtk.h>

namespace platform::ui::host {

std::optional<std::string> uriListFromDropFiles(core::ByteView block) {
    auto files = readDropFiles(block);
    if (!files) return std::nullopt;
    std::string list;
    for (const auto& path : files->paths) {
        const std::string native = narrow(path);
        if (!g_path_is_absolute(native.c_str())) continue;
        gchar* uri = g_filename_to_uri(native.c_str(), nullptr, nullptr);
        if (!uri) continue;
        list += uri;
        list += "\r\n";
        g_free(uri);
    }
    if (list.empty()) return std::nullopt;
    return list;
}

std::optional<core::Bytes> dropFilesFromUriList(std::string_view uri_list) {
    const std::string text(uri_list);
    gchar** uris = g_uri_list_extract_uris(text.c_str());
    DropFiles files;
    for (gchar** uri = uris; uri && *uri; ++uri) {
        // Only file URIs without a host part name something this machine's programs can open.
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(*uri, &host, nullptr);
        if (path && (!host || g_ascii_strcasecmp(host, "localhost") == 0)) files.paths.push_back(widen(path));
        g_free(host);
        g_free(path);
    }
    g_strfreev(uris);
    if (files.paths.empty()) return std::nullopt;
    return writeDropFiles(files);
}

std::string targetOfFormat(UINT format) {
    auto name = Clipboard::formatName(format);
    return name ? narrow(*name) : std::string();
}

UINT formatOfTarget(const std::string& target) {
    if (target.empty()) return 0;
    return system().findRegisteredMessage(widen(target));
}

DWORD effectsOfActions(unsigned actions) {
    DWORD effects = DROPEFFECT_NONE;
    if (actions & GDK_ACTION_COPY) effects |= DROPEFFECT_COPY;
    if (actions & GDK_ACTION_MOVE) effects |= DROPEFFECT_MOVE;
    if (actions & GDK_ACTION_LINK) effects |= DROPEFFECT_LINK;
    return effects;
}

unsigned actionsOfEffects(DWORD effects) {
    unsigned actions = 0;
    if (effects & DROPEFFECT_COPY) actions |= GDK_ACTION_COPY;
    if (effects & DROPEFFECT_MOVE) actions |= GDK_ACTION_MOVE;
    if (effects & DROPEFFECT_LINK) actions |= GDK_ACTION_LINK;
    return actions;
}

unsigned actionOfEffect(DWORD effects) {
    for (DWORD one : {DROPEFFECT_COPY, DROPEFFECT_MOVE, DROPEFFECT_LINK}) {
        if (effects & one) return actionsOfEffects(one);
    }
    return 0;
}

DWORD pointerKeyState() {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    GdkModifierType mask{};
    gdk_window_get_device_position(gdk_get_default_root_window(), pointer, nullptr, nullptr, &mask);
    return static_cast<DWORD>(mouseKeyFlags(static_cast<unsigned>(mask)));
}

}  // namespace platform::ui::host
