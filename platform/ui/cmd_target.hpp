#pragma once

#include "platform/ui/messages.hpp"
#include "platform/ui/types.hpp"

#include <string>
#include <typeinfo>

// The root of the class-library layer: objects with runtime classes, command targets with
// message maps as tables, and the command-state object of update-command-UI passes.
namespace platform::ui {

using BOOL = int;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;

// Private messages the class layer uses between its own windows (numbers as the class library
// has them, inside the system range it reserves).
inline constexpr UINT WM_IDLEUPDATECMDUI = 0x0363;
inline constexpr UINT WM_INITIALUPDATE = 0x0364;
inline constexpr UINT WM_KICKIDLE = 0x036A;

// Notification codes of command routing: 0 is a command (a menu, a toolbar button or BN_CLICKED),
// -1 asks for the command's state.
inline constexpr int CN_COMMAND = 0;
inline constexpr int CN_UPDATE_COMMAND_UI = -1;

class CObject {
public:
    virtual ~CObject() = default;
};

// How a document template makes documents, frames and views by class.
struct CRuntimeClass {
    const char* m_lpszClassName;
    CObject* (*m_pfnCreateObject)();
    CObject* CreateObject() const { return m_pfnCreateObject(); }
};

template <class T>
const CRuntimeClass* runtimeClassOf() {
    static const CRuntimeClass runtime_class{typeid(T).name(), []() -> CObject* { return new T; }};
    return &runtime_class;
}
#define RUNTIME_CLASS(theClass) (::platform::ui::runtimeClassOf<theClass>())

class CCmdTarget;
class CCmdUI;

// What a message-map handler receives and leaves behind.
struct MessageContext {
    UINT message = 0;
    WParam wparam = 0;
    LParam lparam = 0;
    LResult result = 0;
    UINT id = 0;
    void* extra = nullptr;
};

enum class MapEntryKind {
    end,
    message,            // ON_MESSAGE and the cracked ON_WM_* entries
    registeredMessage,  // ON_REGISTERED_MESSAGE: the number lives in a variable
    command,            // ON_COMMAND, ON_COMMAND_RANGE, ON_CONTROL (code 0 is a command)
    updateCommandUi,    // ON_UPDATE_COMMAND_UI
    notify,             // ON_NOTIFY
    reflectedNotify,    // ON_NOTIFY_REFLECT: a control handles its own WM_NOTIFY
    reflectedControl,   // ON_CONTROL_REFLECT: a control handles its own WM_COMMAND code
};

struct MessageMapEntry {
    MapEntryKind kind;
    UINT message;
    const UINT* registered;
    UINT code;
    UINT first_id;
    UINT last_id;
    void (*handler)(CCmdTarget& target, MessageContext& context);
};

struct MessageMap {
    const MessageMap* (*base)();
    const MessageMapEntry* entries;
};

// Filled by OnCmdMsg when it is only asked whether a handler exists.
struct CmdHandlerInfo {
    CCmdTarget* target = nullptr;
};

// An object that commands are routed to. Its message map is a table searched from the most
// derived class to the base; the first matching entry wins.
class CCmdTarget : public CObject {
public:
    // Runs the command (or the update-UI handler) for id and code; with `info`, only says
    // whether there is a handler.
    virtual BOOL OnCmdMsg(UINT id, int code, void* extra, CmdHandlerInfo* info);

protected:
    static const MessageMap* GetThisMessageMap();
    virtual const MessageMap* GetMessageMap() const;
    // The first entry of the map chain that matches, or null.
    const MessageMapEntry* FindEntry(MapEntryKind kind, UINT message, UINT code, UINT id) const;
};

// The state of one user-interface item (toolbar button, control, menu item) during an
// update-command-UI pass. The base class drives a control window in m_pOther.
class CCmdUI {
public:
    virtual ~CCmdUI() = default;

    UINT m_nID = 0;
    UINT m_nIndex = 0;
    class CWnd* m_pOther = nullptr;
    bool m_bEnableChanged = false;
    bool m_bContinueRouting = false;

    virtual void Enable(BOOL on = 1);
    virtual void SetCheck(int check = 1);
    virtual void SetRadio(BOOL on = 1);
    virtual void SetText(const std::wstring& text);
    void ContinueRouting() { m_bContinueRouting = true; }

    // Asks the target for the item's state; with disable_if_no_handler an item that nobody
    // answers for is enabled exactly when some target handles its command.
    BOOL DoUpdate(CCmdTarget* target, BOOL disable_if_no_handler);
};

}  // namespace platform::ui

// ---- Message-map tables -------------------------------------------------------------------

#define DECLARE_MESSAGE_MAP()                                           \
protected:                                                              \
    static const ::platform::ui::MessageMap* GetThisMessageMap();       \
    const ::platform::ui::MessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                          \
    const ::platform::ui::MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); }  \
    const ::platform::ui::MessageMap* theClass::GetThisMessageMap() {                                  \
        using ThisClass [[maybe_unused]] = theClass;                                                    \
        using TheBaseClass = baseClass;                                                                 \
        static const ::platform::ui::MessageMapEntry entries[] = {

#define END_MESSAGE_MAP()                                                                  \
    {::platform::ui::MapEntryKind::end, 0, nullptr, 0, 0, 0, nullptr}                      \
    }                                                                                      \
    ;                                                                                      \
    static const ::platform::ui::MessageMap map{&TheBaseClass::GetThisMessageMap, entries}; \
    return &map;                                                                           \
    }

#define AFX_MAP_HANDLER(body) \
    [](::platform::ui::CCmdTarget& target_, ::platform::ui::MessageContext& ctx_) { \
        [[maybe_unused]] auto& self_ = static_cast<ThisClass&>(target_);             \
        [[maybe_unused]] auto& c_ = ctx_;                                             \
        body;                                                                         \
    }

// LRESULT OnX(WPARAM, LPARAM)
#define ON_MESSAGE(msgId, memberFxn)                                                     \
    {::platform::ui::MapEntryKind::message, static_cast<::platform::ui::UINT>(msgId), nullptr, 0, 0, 0, \
     AFX_MAP_HANDLER(c_.result = (self_.*(memberFxn))(c_.wparam, c_.lparam))},
#define ON_REGISTERED_MESSAGE(messageVariable, memberFxn)                                   \
    {::platform::ui::MapEntryKind::registeredMessage, 0, &(messageVariable), 0, 0, 0, \
     AFX_MAP_HANDLER(c_.result = (self_.*(memberFxn))(c_.wparam, c_.lparam))},
// void OnX()
#define ON_CONTROL(code, id, memberFxn)                                                                  \
    {::platform::ui::MapEntryKind::command, ::platform::ui::WM_COMMAND, nullptr, static_cast<::platform::ui::UINT>(code), \
     static_cast<::platform::ui::UINT>(id), static_cast<::platform::ui::UINT>(id), AFX_MAP_HANDLER((self_.*(memberFxn))())},
#define ON_COMMAND(id, memberFxn) ON_CONTROL(0, id, memberFxn)
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(::platform::ui::BN_CLICKED, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(::platform::ui::EN_CHANGE, id, memberFxn)
// void OnX(UINT id)
#define ON_COMMAND_RANGE(firstId, lastId, memberFxn)                                                      \
    {::platform::ui::MapEntryKind::command, ::platform::ui::WM_COMMAND, nullptr, 0,                          \
     static_cast<::platform::ui::UINT>(firstId), static_cast<::platform::ui::UINT>(lastId),                  \
     AFX_MAP_HANDLER((self_.*(memberFxn))(c_.id))},
// void OnUpdateX(CCmdUI*)
#define ON_UPDATE_COMMAND_UI(id, memberFxn)                                                               \
    {::platform::ui::MapEntryKind::updateCommandUi, ::platform::ui::WM_COMMAND, nullptr, 0,                  \
     static_cast<::platform::ui::UINT>(id), static_cast<::platform::ui::UINT>(id),                           \
     AFX_MAP_HANDLER((self_.*(memberFxn))(static_cast<::platform::ui::CCmdUI*>(c_.extra)))},
// void OnX(NmHdr*, LRESULT*)
#define ON_NOTIFY(code, id, memberFxn)                                                                    \
    {::platform::ui::MapEntryKind::notify, ::platform::ui::WM_NOTIFY, nullptr, static_cast<::platform::ui::UINT>(code), \
     static_cast<::platform::ui::UINT>(id), static_cast<::platform::ui::UINT>(id),                           \
     AFX_MAP_HANDLER((self_.*(memberFxn))(reinterpret_cast<::platform::ui::NmHdr*>(c_.lparam), &c_.result))},
#define ON_NOTIFY_REFLECT(code, memberFxn)                                                                \
    {::platform::ui::MapEntryKind::reflectedNotify, ::platform::ui::WM_NOTIFY, nullptr,                      \
     static_cast<::platform::ui::UINT>(code), 0, 0,                                                          \
     AFX_MAP_HANDLER((self_.*(memberFxn))(reinterpret_cast<::platform::ui::NmHdr*>(c_.lparam), &c_.result))},
// void OnX()
#define ON_CONTROL_REFLECT(code, memberFxn)                                                               \
    {::platform::ui::MapEntryKind::reflectedControl, ::platform::ui::WM_COMMAND, nullptr,                    \
     static_cast<::platform::ui::UINT>(code), 0, 0, AFX_MAP_HANDLER((self_.*(memberFxn))())},

// The cracked standard messages call members of fixed names, as the class library's do.
#define AFX_ON_WM(wmName, body) \
    {::platform::ui::MapEntryKind::message, ::platform::ui::wmName, nullptr, 0, 0, 0, AFX_MAP_HANDLER(body)},
#define ON_WM_CREATE() \
    AFX_ON_WM(WM_CREATE, c_.result = self_.OnCreate(reinterpret_cast<::platform::ui::CreateStruct*>(c_.lparam)))
#define ON_WM_DESTROY() AFX_ON_WM(WM_DESTROY, self_.OnDestroy())
#define ON_WM_CLOSE() AFX_ON_WM(WM_CLOSE, self_.OnClose())
#define ON_WM_TIMER() AFX_ON_WM(WM_TIMER, self_.OnTimer(static_cast<::platform::ui::UINT_PTR>(c_.wparam)))
#define ON_WM_SIZE()                                                                                       \
    AFX_ON_WM(WM_SIZE, self_.OnSize(static_cast<::platform::ui::UINT>(c_.wparam),                           \
                                    static_cast<std::int16_t>(::platform::ui::loWord(c_.lparam)),           \
                                    static_cast<std::int16_t>(::platform::ui::hiWord(c_.lparam))))
#define ON_WM_COPYDATA()                                                                                   \
    AFX_ON_WM(WM_COPYDATA, c_.result = self_.OnCopyData(::platform::ui::CWnd::FromHandle(                   \
                                                            ::platform::ui::Hwnd::fromWParam(c_.wparam)),   \
                                                        reinterpret_cast<::platform::ui::CopyDataStruct*>(c_.lparam)))
#define ON_WM_QUERYENDSESSION() AFX_ON_WM(WM_QUERYENDSESSION, c_.result = self_.OnQueryEndSession())
#define ON_WM_CONTEXTMENU()                                                                                \
    AFX_ON_WM(WM_CONTEXTMENU,                                                                              \
              self_.OnContextMenu(::platform::ui::CWnd::FromHandle(::platform::ui::Hwnd::fromWParam(c_.wparam)), \
                                  ::platform::ui::Point{static_cast<std::int16_t>(::platform::ui::loWord(c_.lparam)), \
                                                        static_cast<std::int16_t>(::platform::ui::hiWord(c_.lparam))}))
