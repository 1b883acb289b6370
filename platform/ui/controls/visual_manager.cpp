#include "platform/ui/controls/visual_manager.hpp"

#include "platform/ui/window_system.hpp"

#include <algorithm>
#include <memory>
#include <optional>

namespace platform::ui {
namespace {

std::unique_ptr<CMFCVisualManager> g_manager;

// The class library's own set, from the non-client metrics the system gives at a DPI.
GlobalFontSet systemFonts(unsigned dpi) {
    GlobalFontSet fonts;
    fonts.dpi = dpi;
    fonts.regular = fonts.small = fonts.tooltip = nonClientMenuFont(dpi);
    fonts.bold = fonts.regular;
    fonts.bold.weight = FW_BOLD;
    fonts.marlett = LogFont{L"Marlett", systemMetricForDpi(SM_CYMENUCHECK, dpi) - 1, FW_DONTCARE};
    return fonts;
}

std::optional<GlobalFontSet>& programFonts() {
    static std::optional<GlobalFontSet> fonts;
    return fonts;
}

}  // namespace

CMFCVisualManager* CMFCVisualManager::GetInstance() {
    if (!g_manager) {
        g_manager = std::make_unique<CMFCVisualManager>();
        g_manager->OnUpdateSystemColors();
    }
    return g_manager.get();
}

void CMFCVisualManager::SetDefaultManager(const CRuntimeClass* manager_class) {
    if (manager_class == nullptr) return;
    std::unique_ptr<CObject> object(manager_class->CreateObject());
    auto* manager = dynamic_cast<CMFCVisualManager*>(object.get());
    if (manager == nullptr) return;
    object.release();
    g_manager.reset(manager);
    g_manager->OnUpdateSystemColors();
}

void CMFCVisualManager::OnUpdateSystemColors() { bar_face_ = getSysColor(COLOR_BTNFACE); }

void CMFCVisualManagerOfficeXP::OnUpdateSystemColors() {
    CMFCVisualManager::OnUpdateSystemColors();
    bar_face_ = mixPerChannel(getSysColor(COLOR_WINDOW), 40, getSysColor(COLOR_BTNFACE), 215);
}

COLORREF mixPerChannel(COLORREF first, int first_weight, COLORREF second, int second_weight) {
    COLORREF out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const auto a = static_cast<int>((first >> shift) & 0xFF);
        const auto b = static_cast<int>((second >> shift) & 0xFF);
        out |= static_cast<COLORREF>(std::min(255, (first_weight * a + second_weight * b) / 255)) << shift;
    }
    return out;
}

const GlobalFontSet& globalFonts() {
    if (const auto& given = programFonts()) return *given;
    // A per-monitor-aware process is given the non-client metrics at the system DPI, the primary
    // monitor's when it started, whatever monitor a window is on: dialogs opened before any frame
    // has set its own fonts are drawn at that DPI, not at 96.
    const unsigned dpi = WindowSystem::exists() ? system().getDpiForSystem() : USER_DEFAULT_SCREEN_DPI;
    static std::optional<GlobalFontSet> built;
    if (!built || built->dpi != dpi) built = systemFonts(dpi);
    return *built;
}

void setGlobalFonts(GlobalFontSet fonts) { programFonts() = std::move(fonts); }

LogFont nonClientMenuFont(unsigned dpi) { return LogFont{L"Segoe UI", -mulDiv(9, static_cast<int>(dpi), 72), FW_NORMAL}; }

}  // namespace platform::ui
