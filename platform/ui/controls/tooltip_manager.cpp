#include "platform/ui/controls/tooltip_manager.hpp"

#include "platform/ui/controls/tooltip.hpp"
#include "platform/ui/window_system.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <vector>

namespace platform::ui {
namespace {

constexpr std::size_t kKinds = 16;

struct KindParams {
    const CRuntimeClass* control_class = nullptr;
    CMFCToolTipInfo params;
};

struct LibraryControl {
    CMFCToolTipCtrl* control;
    UINT kind;  // its bit of the type mask
};

// The application's parameters: one process holds one application.
struct ManagerState {
    std::array<KindParams, kKinds> kinds{};
    std::vector<LibraryControl> controls;  // the library's controls whose windows live
};

ManagerState& managerState() {
    static ManagerState state;
    return state;
}

// The kind a type names: its lowest bit; no bit of the mask names the default kind.
std::size_t kindIndex(UINT type) {
    const UINT bits = type & AFX_TOOLTIP_TYPE_ALL;
    return bits == 0 ? 0 : static_cast<std::size_t>(std::countr_zero(bits));
}

}  // namespace

CMFCToolTipCtrl::~CMFCToolTipCtrl() {
    std::erase_if(managerState().controls, [this](const LibraryControl& entry) { return entry.control == this; });
}

BOOL CMFCToolTipCtrl::Create(CWnd* owner) {
    if (!CreateEx(0, TOOLTIPS_CLASS, L"", WS_POPUP, Rect{}, owner, 0)) return 0;
    SetParams(&params_);
    return 1;
}

void CMFCToolTipCtrl::SetParams(const CMFCToolTipInfo* params) {
    params_ = params ? *params : CMFCToolTipInfo{};
    if (m_hWnd) SendMessage(TTM_SETMAXTIPWIDTH, 0, params_.m_nMaxDescrWidth);
}

void CTooltipManager::SetTooltipParams(UINT types, const CRuntimeClass* control_class, const CMFCToolTipInfo* params) {
    auto& state = managerState();
    const KindParams chosen{control_class, params ? *params : CMFCToolTipInfo{}};
    for (std::size_t i = 0; i < kKinds; ++i) {
        if (types & (1u << i)) state.kinds[i] = chosen;
    }
    // A control made before keeps its class; one of the library's class takes the new look.
    if (control_class != RUNTIME_CLASS(CMFCToolTipCtrl)) return;
    for (const LibraryControl& entry : state.controls) {
        if (types & entry.kind) entry.control->SetParams(&chosen.params);
    }
}

BOOL CTooltipManager::CreateToolTip(Hwnd& tooltip, CWnd* owner, UINT type) {
    tooltip = Hwnd{};
    const std::size_t index = kindIndex(type);
    const KindParams& kind = managerState().kinds[index];
    if (kind.control_class == nullptr) {
        tooltip = system().createWindowEx(0, TOOLTIPS_CLASS, L"", WS_POPUP, 0, 0, 0, 0, owner ? owner->m_hWnd : Hwnd{}, 0);
        return tooltip ? 1 : 0;
    }
    std::unique_ptr<CObject> object(kind.control_class->CreateObject());
    auto* control = dynamic_cast<CMFCToolTipCtrl*>(object.get());
    if (control == nullptr) return 0;
    control->SetParams(&kind.params);
    // Without a window the object is still ours; with one it goes with its window.
    if (!control->Create(owner)) return 0;
    object.release();
    managerState().controls.push_back({control, 1u << index});
    tooltip = control->m_hWnd;
    return 1;
}

}  // namespace platform::ui
