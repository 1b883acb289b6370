#include "platform/ui/render/dialog_snapshot.hpp"

#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/dialog_manager.hpp"
#include "platform/ui/render/renderer.hpp"
#include "platform/ui/resource_module.hpp"

namespace platform::ui {

namespace {
LResult passiveDialogProc(Hwnd, UINT, WParam, LParam) { return 0; }
}  // namespace

Hwnd createDialogForSnapshot(std::uint32_t id) {
    const auto module = ResourceModule::current();
    if (!module) return {};
    auto dialog = module->dialogTemplate(id);
    if (!dialog) return {};
    if (dialog->style & WS_CHILD) dialog->style = (dialog->style & ~WS_CHILD) | WS_POPUP;
    dialog->style |= WS_VISIBLE;
    return createDialogIndirect(*dialog, {}, &passiveDialogProc, 0);
}

Hwnd showPackDialog(std::shared_ptr<ResourceModule> module, std::uint32_t id) {
    installMeasuredDialogFont();
    initCommonControls();
    ResourceModule::setCurrent(std::move(module));
    return createDialogForSnapshot(id);
}

}  // namespace platform::ui
