#pragma once

#include "core/bytes.hpp"
#include "platform/ui/cmd_target.hpp"
#include "platform/ui/drag_drop.hpp"
#include "platform/ui/types.hpp"

#include <memory>
#include <optional>

// The class library's side of a drop target: a window's registered target whose virtual
// handlers a class overrides, and the data object it reads in them.
namespace platform::ui {

class CWnd;

using DROPEFFECT = DWORD;

// COleDataObject: a view of the data object of the drag in progress; holds it while attached.
class COleDataObject {
public:
    void Attach(std::shared_ptr<DataObject> data) { data_ = std::move(data); }
    void Release() { data_.reset(); }
    BOOL IsDataAvailable(UINT format) const;
    // GetGlobalData's block: a copy of the format's bytes, nothing when the object does not give it.
    std::optional<core::Bytes> GetGlobalData(UINT format) const;
    // The data object itself (IDataObject's identity): one drag keeps one object.
    const std::shared_ptr<DataObject>& GetIDataObject() const { return data_; }

private:
    std::shared_ptr<DataObject> data_;
};

// COleDropTarget: Register makes it the drop target of a window; the window layer then calls
// the handlers on the window's thread as a drag enters, moves over, leaves or drops. Revoke (or
// the window's destruction) ends that. The object must outlive its registration.
class COleDropTarget {
public:
    COleDropTarget();
    virtual ~COleDropTarget();
    COleDropTarget(const COleDropTarget&) = delete;
    COleDropTarget& operator=(const COleDropTarget&) = delete;

    BOOL Register(CWnd* window);
    void Revoke();

    virtual DROPEFFECT OnDragEnter(CWnd* window, COleDataObject* data, DWORD key_state, Point point);
    // The base keeps the effect the entry answered, so that a drop reaches OnDrop.
    virtual DROPEFFECT OnDragOver(CWnd* window, COleDataObject* data, DWORD key_state, Point point);
    virtual void OnDragLeave(CWnd* window);
    // -1 hands the drop to OnDrop (when the drag's effect is not DROPEFFECT_NONE).
    virtual DROPEFFECT OnDropEx(CWnd* window, COleDataObject* data, DROPEFFECT effect, DROPEFFECT allowed, Point point);
    virtual BOOL OnDrop(CWnd* window, COleDataObject* data, DROPEFFECT effect, Point point);

private:
    class Site;
    std::shared_ptr<Site> site_;
    Hwnd window_;
    DROPEFFECT entered_effect_ = DROPEFFECT_NONE;
};

}  // namespace platform::ui
