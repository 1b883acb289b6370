#pragma once

#include "core/result.hpp"
#include "platform/ui/dialog_manager.hpp"
#include "platform/ui/resources/resource_pack.hpp"

#include <memory>
#include <optional>
#include <string>

namespace platform::ui {

// A loaded resource pack as the program's resource module: strings, dialog templates and menus
// by id. Loading the Korean library is loading the Korean pack and making it the current module.
class ResourceModule {
public:
    explicit ResourceModule(ResourcePack pack) : pack_(std::move(pack)) {}
    static core::Result<std::shared_ptr<ResourceModule>> load(const std::string& path);

    // The module LoadString, dialog and menu loads are served from (AfxSetResourceHandle's role).
    static std::shared_ptr<ResourceModule> current();
    static void setCurrent(std::shared_ptr<ResourceModule> module);

    std::optional<std::wstring> loadString(std::uint32_t id) const;
    std::optional<DialogTemplate> dialogTemplate(std::uint32_t id) const;
    const MenuResource* menu(std::uint32_t id) const;
    const PictureResource* icon(std::uint32_t id) const;
    const PictureResource* bitmap(std::uint32_t id) const;
    const ResourcePack& pack() const { return pack_; }

private:
    ResourcePack pack_;
};

// A pack's dialog as the dialog manager's template.
DialogTemplate toDialogTemplate(const DialogResource& dialog);

}  // namespace platform::ui
