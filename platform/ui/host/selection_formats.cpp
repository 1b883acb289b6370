#include "platform/ui/host/selection_formats.hpp"

#include "platform/ui/clipboard.hpp"
#include "platform/ui/drop_files.hpp"
#include "platform/ui/html_clipboard.hpp"
#include "platform/ui/wide_text.hpp"
#include "platform/ui/window_system.hpp"
#include "platform/windows_path.hpp"

#include "platform/ui/drag_drop.hpp"
#include "platform/ui/host/input_router.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace platform::ui::host {

namespace {

struct GlibFree {
    void operator()(void* memory) const { g_free(memory); }
};
using GlibText = std::unique_ptr<gchar, GlibFree>;

struct GlibStrvFree {
    void operator()(gchar** strings) const { g_strfreev(strings); }
};

}  // namespace

std::optional<std::string> uriListFromDropFiles(core::ByteView block, const std::filesystem::path& drives_dir) {
    auto files = readDropFiles(block);
    if (!files || files->paths.empty()) return std::nullopt;
    std::string list;
    for (const auto& path : files->paths) {
        const auto native = windows_path::toNative(narrow(path), drives_dir);
        if (!native) return std::nullopt;
        const GlibText uri(g_filename_to_uri(native->c_str(), nullptr, nullptr));
        if (!uri) return std::nullopt;
        list += uri.get();
        list += "\r\n";
    }
    return list;
}

std::optional<core::Bytes> dropFilesFromUriList(std::string_view uri_list, const std::filesystem::path& drives_dir) {
    // Some programs end the list with a NUL; one inside it would hide the rest from the parser.
    while (!uri_list.empty() && uri_list.back() == '\0') uri_list.remove_suffix(1);
    if (uri_list.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string text(uri_list);
    const std::unique_ptr<gchar*, GlibStrvFree> uris(g_uri_list_extract_uris(text.c_str()));
    DropFiles files;
    for (gchar** uri = uris.get(); uri && *uri; ++uri) {
        gchar* host_part = nullptr;
        const GlibText path(g_filename_from_uri(*uri, &host_part, nullptr));
        const GlibText host(host_part);
        // Only file URIs without a host part name something this machine's programs can open.
        if (!path || (host && g_ascii_strcasecmp(host.get(), "localhost") != 0)) return std::nullopt;
        if (!g_utf8_validate(path.get(), -1, nullptr)) return std::nullopt;
        const auto windows = windows_path::fromNative(path.get(), drives_dir);
        if (!windows) return std::nullopt;
        files.paths.push_back(widen(*windows));
    }
    if (files.paths.empty()) return std::nullopt;
    return writeDropFiles(files);
}

std::string targetOfFormat(UINT format) {
    auto name = Clipboard::formatName(format);
    return name ? narrow(*name) : std::string();
}

UINT formatOfTarget(const std::string& target) {
    if (target == kHtmlTarget) return Clipboard::registerFormat(kHtmlFormatName);
    if (target == kRichTextTarget) return Clipboard::registerFormat(kRichTextFormatName);
    if (target.empty()) return 0;
    return system().findRegisteredMessage(widen(target));
}

std::optional<core::Bytes> targetBytesOfBlock(const std::string& target, UINT format, core::ByteView block) {
    if (target != kHtmlTarget) return core::Bytes(block.begin(), block.end());
    if (format != Clipboard::registerFormat(kHtmlFormatName)) return std::nullopt;
    auto html = htmlOfHtmlFormat(block);
    if (!html) return std::nullopt;
    return core::Bytes(html->begin(), html->end());
}

std::optional<core::Bytes> blockOfTargetBytes(const std::string& target, core::ByteView bytes) {
    if (target != kHtmlTarget) return core::Bytes(bytes.begin(), bytes.end());
    // Some programs end the markup with a NUL; the header's offsets count the markup alone.
    std::string_view html(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!html.empty() && html.back() == '\0') html.remove_suffix(1);
    return htmlFormatBlock(html);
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
