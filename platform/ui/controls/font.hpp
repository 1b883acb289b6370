#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Fonts as GDI keeps them: a program makes one from a description, hands it to windows with
// WM_SETFONT (the window keeps the handle, not a copy) and deletes it once no window shows it.
namespace platform::ui {

inline constexpr int FW_DONTCARE = 0;
inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_MEDIUM = 500;
inline constexpr int FW_SEMIBOLD = 600;
inline constexpr int FW_BOLD = 700;

// A font by face, height in pixels and weight. A negative height is the characters' (em) height,
// a positive one the cell's (ascent plus descent), 0 the face's default, as LOGFONT's lfHeight.
// The face "Marlett" holds the system's glyphs: "6" a down-pointing triangle, "a" a check mark.
struct LogFont {
    std::wstring face;
    int height = 0;
    int weight = FW_DONTCARE;
};

using HFont = std::uintptr_t;

// CreateFontIndirect; DeleteObject of a font.
HFont createFontIndirect(const LogFont& font);
bool deleteFont(HFont font);
// GetObject of a font: its description; nullopt for a handle that is no (live) font.
std::optional<LogFont> fontLogFont(HFont font);

}  // namespace platform::ui
