#include "platform/ui/controls/font.hpp"

#include <map>
#include <mutex>

namespace platform::ui {

namespace {
std::mutex g_font_mutex;
std::map<HFont, LogFont> g_fonts;
// Apart from the other handle kinds, so that a font handle never names an image or a menu.
HFont g_next_font = 0x400000;
}  // namespace

HFont createFontIndirect(const LogFont& font) {
    std::lock_guard lock(g_font_mutex);
    const HFont handle = g_next_font++;
    g_fonts[handle] = font;
    return handle;
}

bool deleteFont(HFont font) {
    std::lock_guard lock(g_font_mutex);
    return g_fonts.erase(font) > 0;
}

std::optional<LogFont> fontLogFont(HFont font) {
    std::lock_guard lock(g_font_mutex);
    auto it = g_fonts.find(font);
    if (it == g_fonts.end()) return std::nullopt;
    return it->second;
}

}  // namespace platform::ui
