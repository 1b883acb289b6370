#pragma once

#include "platform/ui/cmd_target.hpp"
#include "platform/ui/types.hpp"

#include <functional>
#include <string>

namespace Velmar::Center {

class CoreEngine;

// What the hidden main window opens of the layer above it: the main frame's single-document
// template classes and the client's network settings dialog. Without them (a program or test
// that links no views) those commands do nothing.
struct DesktopViews {
    const platform::ui::CRuntimeClass* document = nullptr;
    const platform::ui::CRuntimeClass* frame = nullptr;
    const platform::ui::CRuntimeClass* view = nullptr;
    // Runs the modal network settings dialog over the hidden main window.
    std::function<void(CoreEngine&)> network_settings;
};

// The maker's web pages the main frame opens, and the program that opens an address: it gets
// the address as its one argument, with no shell in between.
struct WebPages {
    std::string home = "https://www.dorvex.com/velmar/";
    std::string manual = "https://www.dorvex.com/velmar/manual/";
    std::string opener = "xdg-open";
};

// What the hidden main window asks of the main frame while it exists (the frame lives in the
// layer above and registers itself with the core engine). GUI thread only.
class MainFrameWindow {
public:
    virtual platform::ui::Hwnd frameWindow() const = 0;
    // The toolbar's operation button shows the operation state.
    virtual void UpdateOperationButton(bool on) = 0;

protected:
    ~MainFrameWindow() = default;
};

}  // namespace Velmar::Center
