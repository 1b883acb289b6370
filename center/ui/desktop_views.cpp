#include "center/ui/desktop_views.hpp"

#include "center/core/core_engine.hpp"
#include "center/core/velmar_center_wnd.hpp"
#include "center/ui/main_frame.hpp"
#include "center/ui/network_setting_dlg.hpp"
#include "center/ui/velmar_center_view.hpp"

namespace Velmar::Center {

DesktopViews MakeDesktopViews() {
    DesktopViews views;
    views.document = RUNTIME_CLASS(CVelmarCenterDoc);
    views.frame = RUNTIME_CLASS(CMainFrame);
    views.view = RUNTIME_CLASS(CVelmarCenterView);
    views.network_settings = [](CoreEngine& engine) {
        CNetworkSettingDlg dialog(engine, engine.mainWindow());
        dialog.DoModal();
    };
    return views;
}

}  // namespace Velmar::Center
