#pragma once

#include "platform/ui/controls/menu.hpp"
#include "platform/ui/host/host_context.hpp"

#include <memory>
#include <optional>
#include <thread>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace platform::ui::host {

// The model's popup menus on the screen: each level a popup window drawn by the renderer, the
// item under the pointer highlighted, a submenu opened beside its item when the pointer reaches
// it, a command chosen by a click on an enabled item, the menu dismissed by a click elsewhere or
// Escape. The pointer and keyboard are grabbed while it shows. Only menus tracked on the host's
// thread are shown; GTK's callbacks change only the popup's own state, and the menu loop reads
// the choice.
class MenuPopup final : public MenuDisplay {
public:
    explicit MenuPopup(HostContext& context);
    ~MenuPopup() override;
    MenuPopup(const MenuPopup&) = delete;
    MenuPopup& operator=(const MenuPopup&) = delete;

    bool beginMenu(HMenu menu, Point at) override;
    std::optional<UINT> menuChoice() override;
    void cancelMenu() override;

    // Where the first level of the menu shows on the screen; nullopt while no menu does, and
    // until X has mapped it: a click at its place before would reach the window behind it.
    std::optional<Rect> shownAt() const;

private:
    struct Level {
        HMenu menu = 0;
        Rect place;
        std::vector<Rect> items;  // inside the level
        int hot = -1;
        GtkWidget* window = nullptr;
    };

    void open(HMenu menu, Point at, const Rect* beside);
    void closeFrom(std::size_t level);
    void finish(UINT choice);
    void pointerAt(Point screen, bool released);
    // The level and item under a screen point; the level is -1 outside every level.
    std::pair<int, int> hit(Point screen) const;
    Rect screenOf(Point at) const;

    static int onDraw(GtkWidget*, void* cr, void* self);
    static int onMotion(GtkWidget*, void* event, void* self);
    static int onButton(GtkWidget*, void* event, void* self);
    static int onKey(GtkWidget*, void* event, void* self);
    static int onMapped(GtkWidget*, void* event, void* self);

    HostContext& context_;
    std::thread::id thread_;
    unsigned dpi_ = USER_DEFAULT_SCREEN_DPI;
    std::vector<std::unique_ptr<Level>> levels_;
    bool grabbed_ = false;
    // X has mapped the first level.
    bool mapped_ = false;
    // A press came since the menu opened.
    bool pressed_ = false;
    std::optional<UINT> choice_;
};

}  // namespace platform::ui::host
