#pragma once

#include "core/bytes.hpp"
#include "platform/ui/types.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// OLE drag and drop as the window model has it: data objects that carry blocks per clipboard
// format, drop targets registered per window, and the drag loop of a drop source. Shaped like
// IDataObject, IDropTarget, IDropSource, RegisterDragDrop and DoDragDrop, with shared_ptr in
// place of COM's reference counts.
namespace platform::ui {

using HResult = std::int32_t;

inline constexpr HResult S_OK = 0;
inline constexpr HResult S_FALSE = 1;
inline constexpr HResult E_INVALIDARG = static_cast<HResult>(0x80070057u);
inline constexpr HResult E_UNEXPECTED = static_cast<HResult>(0x8000FFFFu);
inline constexpr HResult E_FAIL = static_cast<HResult>(0x80004005u);
inline constexpr HResult DV_E_FORMATETC = static_cast<HResult>(0x80040064u);
inline constexpr HResult DRAGDROP_S_DROP = 0x00040100;
inline constexpr HResult DRAGDROP_S_CANCEL = 0x00040101;
inline constexpr HResult DRAGDROP_S_USEDEFAULTCURSORS = 0x00040102;
inline constexpr HResult DRAGDROP_E_NOTREGISTERED = static_cast<HResult>(0x80040100u);
inline constexpr HResult DRAGDROP_E_ALREADYREGISTERED = static_cast<HResult>(0x80040101u);
inline constexpr HResult DRAGDROP_E_INVALIDHWND = static_cast<HResult>(0x80040102u);

inline constexpr DWORD DROPEFFECT_NONE = 0;
inline constexpr DWORD DROPEFFECT_COPY = 1;
inline constexpr DWORD DROPEFFECT_MOVE = 2;
inline constexpr DWORD DROPEFFECT_LINK = 4;

// IDataObject for global-memory media: a block of bytes per clipboard format.
class DataObject {
public:
    virtual ~DataObject() = default;
    // The block of a format, or DV_E_FORMATETC for a format the object does not give now.
    virtual HResult getData(UINT format, core::Bytes& block) = 0;
    // S_OK when getData would give the format, else DV_E_FORMATETC.
    virtual HResult queryGetData(UINT format) = 0;
    virtual HResult setData(UINT format, core::Bytes block) = 0;
    // EnumFormatEtc: the formats offered, in the order the object prefers them.
    virtual std::vector<UINT> formats() = 0;
};

// COleDataSource: holds what is cached, in the order cached. setData replaces a held format and
// answers DV_E_FORMATETC for any other, as the class library's source does.
class DataSource : public DataObject {
public:
    void cacheData(UINT format, core::Bytes block);
    void empty();

    HResult getData(UINT format, core::Bytes& block) override;
    HResult queryGetData(UINT format) override;
    HResult setData(UINT format, core::Bytes block) override;
    std::vector<UINT> formats() override;

private:
    std::vector<std::pair<UINT, core::Bytes>> blocks_;
};

// IDropTarget. Key states are MK_* flags; points are in screen coordinates. `effect` comes in as the effects the source
// allows and goes out as the one the target would take (DROPEFFECT_NONE refuses).
class DropTarget {
public:
    virtual ~DropTarget() = default;
    virtual HResult dragEnter(const std::shared_ptr<DataObject>& data, DWORD key_state, Point point, DWORD& effect) = 0;
    virtual HResult dragOver(DWORD key_state, Point point, DWORD& effect) = 0;
    virtual HResult dragLeave() = 0;
    virtual HResult drop(const std::shared_ptr<DataObject>& data, DWORD key_state, Point point, DWORD& effect) = 0;
};

// IDropSource.
class DropSource {
public:
    virtual ~DropSource() = default;
    // S_OK goes on, DRAGDROP_S_DROP drops, DRAGDROP_S_CANCEL (or an error) cancels.
    virtual HResult queryContinueDrag(bool escape_pressed, DWORD key_state) = 0;
    virtual HResult giveFeedback(DWORD) { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

// RegisterDragDrop / RevokeDragDrop. A window has at most one target; a destroyed window's
// registration goes with it.
HResult registerDragDrop(Hwnd hwnd, std::shared_ptr<DropTarget> target);
HResult revokeDragDrop(Hwnd hwnd);
// The target a drag over `hwnd` reaches: the window's own or that of its nearest registered
// parent, with the window it is registered for; no target when none is registered.
std::pair<Hwnd, std::shared_ptr<DropTarget>> dropTargetFor(Hwnd hwnd);

// A display that carries the model's drags on to its own programs (the X host): when a drag
// starts on the display's thread with the pointer over one of its windows, the display's drag
// replaces the model's loop, and the model's targets are reached through the display too.
class DragDisplay {
public:
    virtual ~DragDisplay() = default;
    // True when the display took the drag over; it then asks `source` as the pointer's buttons
    // and keys change, and `source` and `data` live until dragResult() has an answer.
    virtual bool beginDrag(const std::shared_ptr<DataObject>& data, DropSource& source, DWORD ok_effects) = 0;
    // DRAGDROP_S_DROP or DRAGDROP_S_CANCEL with the effect, once the display's drag has ended.
    virtual std::optional<std::pair<HResult, DWORD>> dragResult() = 0;
    // Ends the display's drag at once (the thread's loop is quitting); dragResult() then answers.
    virtual void cancelDrag() = 0;
};
// Installs the display (nullptr removes it); the caller keeps it alive while installed.
void setDragDisplay(DragDisplay* display);

// DoDragDrop: a modal loop on the calling thread until the source drops or cancels. The loop
// holds the mouse capture (on a hidden window of its own) and takes the thread's mouse messages
// and keys, whichever window they are posted to: each one asks the source whether to go on, then
// the target under the pointer hears enter, over or leave; every other message is dispatched as
// usual, so sent messages and the program's windows keep being served. The drag starts with the
// primary button held at the cursor position, as a drag detected on a press does.
// Returns DRAGDROP_S_DROP with the target's effect, or DRAGDROP_S_CANCEL with DROPEFFECT_NONE
// (also when the thread's loop is ended by WM_QUIT). With a DragDisplay that takes the drag, the
// loop only waits for the display's answer, dispatching the thread's other messages.
HResult doDragDrop(std::shared_ptr<DataObject> data, DropSource& source, DWORD ok_effects, DWORD& effect);

}  // namespace platform::ui
