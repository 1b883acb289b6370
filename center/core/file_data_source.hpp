#pragma once

#include "platform/ui/drag_drop.hpp"

#include <functional>

namespace Velmar::Center {

// The data object of a drag that came from another device: it keeps the dropped files from any
// target until the primary button is released, and it takes whatever the drag-image helper
// puts on it.
class CFileDataSource : public platform::ui::DataSource {
public:
    // primary_down: whether the primary mouse button is held now.
    explicit CFileDataSource(std::function<bool()> primary_down) : primary_down_(std::move(primary_down)) {}

    // CF_HDROP is refused while the primary button is down, so that the window under the cursor
    // reads the files only at the drop; "VelmarDropFiles" stays readable so that this program's
    // own drop strip can pass the drag on. Asking whether CF_HDROP is there is answered yes: a
    // target learns early that files come.
    platform::ui::HResult getData(platform::ui::UINT format, core::Bytes& block) override;
    // A format the source does not hold yet is cached under that format.
    platform::ui::HResult setData(platform::ui::UINT format, core::Bytes block) override;

private:
    std::function<bool()> primary_down_;
};

}  // namespace Velmar::Center
