#include "platform/ui/ole_drop_target.hpp"

#include "platform/ui/window_system.hpp"
#include "platform/ui/wnd.hpp"

namespace platform::ui {

BOOL COleDataObject::IsDataAvailable(UINT format) const { return data_ && data_->queryGetData(format) == S_OK; }

std::optional<core::Bytes> COleDataObject::GetGlobalData(UINT format) const {
    core::Bytes block;
    if (!data_ || data_->getData(format, block) != S_OK) return std::nullopt;
    return block;
}

// What the window layer holds for a registered window: it forwards to the class object while
// that is registered, and answers as a refusing target once the object has gone.
class COleDropTarget::Site : public DropTarget {
public:
    Site(COleDropTarget* owner, Hwnd window) : owner_(owner), window_(window) {}
    void forget() { owner_ = nullptr; }

    HResult dragEnter(const std::shared_ptr<DataObject>& data, DWORD key_state, Point point, DWORD& effect) override {
        data_.Attach(data);
        if (!owner_) return refuse(effect);
        effect &= owner_->OnDragEnter(CWnd::FromHandle(window_), &data_, key_state, clientPoint(point));
        if (owner_) owner_->entered_effect_ = effect;
        return S_OK;
    }
    HResult dragOver(DWORD key_state, Point point, DWORD& effect) override {
        if (!owner_) return refuse(effect);
        effect &= owner_->OnDragOver(CWnd::FromHandle(window_), &data_, key_state, clientPoint(point));
        return S_OK;
    }
    HResult dragLeave() override {
        if (owner_) owner_->OnDragLeave(CWnd::FromHandle(window_));
        data_.Release();
        return S_OK;
    }
    HResult drop(const std::shared_ptr<DataObject>& data, DWORD key_state, Point point, DWORD& effect) override {
        if (!owner_) {
            data_.Release();
            return refuse(effect);
        }
        data_.Attach(data);
        const DWORD allowed = effect;
        CWnd* window = CWnd::FromHandle(window_);
        const Point at = clientPoint(point);
        // As the class library does: the effect the target would take now, then OnDropEx, and
        // OnDrop only when OnDropEx leaves the drop to it.
        DROPEFFECT dropped = owner_->OnDragOver(window, &data_, key_state, at) & allowed;
        const DROPEFFECT answered = owner_ ? owner_->OnDropEx(window, &data_, dropped, allowed, at) : DROPEFFECT_NONE;
        if (answered != static_cast<DROPEFFECT>(-1)) {
            dropped = answered;
        } else if (dropped != DROPEFFECT_NONE) {
            if (!owner_ || !owner_->OnDrop(window, &data_, dropped, at)) dropped = DROPEFFECT_NONE;
        } else if (owner_) {
            owner_->OnDragLeave(window);
        }
        data_.Release();
        effect = dropped;
        return S_OK;
    }

private:
    static HResult refuse(DWORD& effect) {
        effect = DROPEFFECT_NONE;
        return S_OK;
    }
    // The handlers take client coordinates, as the class library's do.
    Point clientPoint(Point screen) const { return system().screenToClient(window_, screen); }

    COleDropTarget* owner_;
    Hwnd window_;
    COleDataObject data_;
};

COleDropTarget::COleDropTarget() = default;

COleDropTarget::~COleDropTarget() { Revoke(); }

BOOL COleDropTarget::Register(CWnd* window) {
    if (site_ || window == nullptr) return 0;
    auto site = std::make_shared<Site>(this, window->m_hWnd);
    if (registerDragDrop(window->m_hWnd, site) != S_OK) return 0;
    site_ = std::move(site);
    window_ = window->m_hWnd;
    return 1;
}

void COleDropTarget::Revoke() {
    if (!site_) return;
    site_->forget();
    site_.reset();
    // A destroyed window's registration has gone with it already.
    if (system().isWindow(window_)) revokeDragDrop(window_);
    window_ = Hwnd{};
}

DROPEFFECT COleDropTarget::OnDragEnter(CWnd*, COleDataObject*, DWORD, Point) { return DROPEFFECT_NONE; }

DROPEFFECT COleDropTarget::OnDragOver(CWnd*, COleDataObject*, DWORD, Point) { return entered_effect_; }

void COleDropTarget::OnDragLeave(CWnd*) {}

DROPEFFECT COleDropTarget::OnDropEx(CWnd*, COleDataObject*, DROPEFFECT, DROPEFFECT, Point) {
    return static_cast<DROPEFFECT>(-1);
}

BOOL COleDropTarget::OnDrop(CWnd*, COleDataObject*, DROPEFFECT, Point) { return 0; }

}  // namespace platform::ui
