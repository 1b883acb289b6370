#pragma once

#include "platform/ui/clipboard.hpp"
#include "platform/ui/window_system.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The controls as models: their window classes, messages, notification codes and records, with
// the values Windows gives them. Each control keeps the state and sends the notifications the
// desktop program's windows rely on; the renderer reads the same state to draw them.
namespace platform::ui {

// Class names.
inline constexpr const wchar_t* WC_STATIC = L"Static";
inline constexpr const wchar_t* WC_EDIT = L"Edit";
inline constexpr const wchar_t* WC_COMBOBOX = L"ComboBox";
inline constexpr const wchar_t* WC_LISTVIEW = L"SysListView32";
inline constexpr const wchar_t* WC_LINK = L"SysLink";
inline constexpr const wchar_t* WC_TABCONTROL = L"SysTabControl32";
inline constexpr const wchar_t* TRACKBAR_CLASS = L"msctls_trackbar32";
inline constexpr const wchar_t* PROGRESS_CLASS = L"msctls_progress32";

// Registers the control classes with the current window system (InitCommonControlsEx's role).
// The edit and static models replace the bare system classes of the same names.
void initCommonControls();

// Keys.
inline constexpr WParam VK_BACK = 0x08;
inline constexpr WParam VK_CONTROL = 0x11;
inline constexpr WParam VK_PRIOR = 0x21;
inline constexpr WParam VK_NEXT = 0x22;
inline constexpr WParam VK_END = 0x23;
inline constexpr WParam VK_HOME = 0x24;
inline constexpr WParam VK_LEFT = 0x25;
inline constexpr WParam VK_UP = 0x26;
inline constexpr WParam VK_RIGHT = 0x27;
inline constexpr WParam VK_DOWN = 0x28;
inline constexpr WParam VK_DELETE = 0x2E;
inline constexpr WParam VK_SPACE = 0x20;

// Generic notifications.
inline constexpr UINT NM_DBLCLK = static_cast<UINT>(-3);
inline constexpr UINT NM_RCLICK = static_cast<UINT>(-5);
inline constexpr UINT NM_SETFOCUS = static_cast<UINT>(-7);
inline constexpr UINT NM_KILLFOCUS = static_cast<UINT>(-8);
inline constexpr UINT NM_RELEASEDCAPTURE = static_cast<UINT>(-16);

// Statics.
inline constexpr UINT STM_SETICON = 0x0170;
inline constexpr UINT STM_GETICON = 0x0171;
inline constexpr UINT STM_SETIMAGE = 0x0172;
inline constexpr UINT STM_GETIMAGE = 0x0173;
inline constexpr UINT STN_CLICKED = 0;
inline constexpr UINT STN_DBLCLK = 1;
inline constexpr DWORD SS_ICON = 0x3;
inline constexpr DWORD SS_BITMAP = 0xE;
inline constexpr DWORD SS_TYPEMASK = 0x1F;
inline constexpr DWORD SS_NOTIFY = 0x100;

// Edits.
inline constexpr UINT EM_CANUNDO = 0x00C6;
inline constexpr UINT EM_UNDO = 0x00C7;
inline constexpr UINT EM_REPLACESEL = 0x00C2;
inline constexpr UINT EM_GETLIMITTEXT = 0x00D5;
inline constexpr UINT EM_EMPTYUNDOBUFFER = 0x00CD;
inline constexpr DWORD ES_MULTILINE = 0x4;
inline constexpr DWORD ES_PASSWORD = 0x20;
inline constexpr UINT EN_UPDATE = 0x0400;
inline constexpr UINT EN_MAXTEXT = 0x0501;

// Combo boxes.
inline constexpr UINT CB_GETEDITSEL = 0x0140;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_DELETESTRING = 0x0144;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_INSERTSTRING = 0x014A;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_SELECTSTRING = 0x014D;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT CB_SHOWDROPDOWN = 0x014F;
inline constexpr UINT CB_GETITEMDATA = 0x0150;
inline constexpr UINT CB_SETITEMDATA = 0x0151;
inline constexpr UINT CB_GETDROPPEDSTATE = 0x0157;
inline constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
inline constexpr LResult CB_ERR = -1;
inline constexpr UINT CBN_SELCHANGE = 1;
inline constexpr UINT CBN_DROPDOWN = 7;
inline constexpr UINT CBN_CLOSEUP = 8;
inline constexpr UINT CBN_SELENDOK = 9;
inline constexpr UINT CBN_SELENDCANCEL = 10;
inline constexpr DWORD CBS_DROPDOWNLIST = 0x3;

// Track bars.
inline constexpr UINT TBM_GETPOS = WM_USER;
inline constexpr UINT TBM_GETRANGEMIN = WM_USER + 1;
inline constexpr UINT TBM_GETRANGEMAX = WM_USER + 2;
inline constexpr UINT TBM_SETPOS = WM_USER + 5;
inline constexpr UINT TBM_SETRANGE = WM_USER + 6;
inline constexpr UINT TBM_SETRANGEMIN = WM_USER + 7;
inline constexpr UINT TBM_SETRANGEMAX = WM_USER + 8;
inline constexpr UINT TBM_SETPAGESIZE = WM_USER + 21;
inline constexpr UINT TBM_SETLINESIZE = WM_USER + 23;
inline constexpr WParam TB_LINEUP = 0;
inline constexpr WParam TB_LINEDOWN = 1;
inline constexpr WParam TB_PAGEUP = 2;
inline constexpr WParam TB_PAGEDOWN = 3;
inline constexpr WParam TB_TOP = 6;
inline constexpr WParam TB_BOTTOM = 7;
inline constexpr WParam TB_THUMBPOSITION = 4;
inline constexpr WParam TB_THUMBTRACK = 5;
inline constexpr WParam TB_ENDTRACK = 8;
inline constexpr DWORD TBS_VERT = 0x2;

// Progress bars.
inline constexpr UINT PBM_SETRANGE = WM_USER + 1;
inline constexpr UINT PBM_SETPOS = WM_USER + 2;
inline constexpr UINT PBM_DELTAPOS = WM_USER + 3;
inline constexpr UINT PBM_SETSTEP = WM_USER + 4;
inline constexpr UINT PBM_STEPIT = WM_USER + 5;
inline constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
inline constexpr UINT PBM_GETPOS = WM_USER + 8;
inline constexpr UINT PBM_SETMARQUEE = WM_USER + 10;
inline constexpr DWORD PBS_MARQUEE = 0x08;

// Tabs.
inline constexpr UINT TCM_GETITEMCOUNT = 0x1304;
inline constexpr UINT TCM_DELETEITEM = 0x1308;
inline constexpr UINT TCM_GETCURSEL = 0x130B;
inline constexpr UINT TCM_SETCURSEL = 0x130C;
inline constexpr UINT TCM_INSERTITEMW = 0x133E;
inline constexpr UINT TCN_SELCHANGE = static_cast<UINT>(-551);
inline constexpr UINT TCN_SELCHANGING = static_cast<UINT>(-552);
inline constexpr UINT TCIF_TEXT = 0x0001;

struct TcItem {
    UINT mask = 0;
    const wchar_t* pszText = nullptr;
};

// Links: NM_CLICK and NM_RETURN carry this record.
struct NmLink {
    NmHdr hdr;
    int iLink = 0;
    std::wstring szID;
    std::wstring szUrl;
};

// Sends WM_COMMAND with a notification code to the control's parent.
void notifyCommand(Hwnd control, UINT code);
// Fills the header and sends WM_NOTIFY to the control's parent; returns the parent's answer.
LResult notifyParent(Hwnd control, UINT code, NmHdr& header);

// The model of each window of a control class, created with the window and gone with it.
template <class Model>
class ControlTable {
public:
    Model* find(Hwnd hwnd) {
        std::lock_guard lock(mutex_);
        auto it = models_.find(hwnd);
        return it == models_.end() ? nullptr : it->second.get();
    }
    Model& create(Hwnd hwnd) {
        std::lock_guard lock(mutex_);
        auto& slot = models_[hwnd];
        slot = std::make_unique<Model>();
        return *slot;
    }
    void erase(Hwnd hwnd) {
        std::lock_guard lock(mutex_);
        models_.erase(hwnd);
    }

private:
    std::mutex mutex_;
    std::map<Hwnd, std::unique_ptr<Model>> models_;
};

// What the renderer reads of the small controls.
struct StaticState {
    std::uint32_t picture_id = 0;     // the template's picture
    std::uintptr_t image = 0;         // an image set with STM_SETICON / STM_SETIMAGE (image list handle)
};
const StaticState* staticState(Hwnd hwnd);

struct TrackBarState {
    int min = 0;
    int max = 100;
    int pos = 0;
    int line = 1;
    int page = 20;
};
const TrackBarState* trackBarState(Hwnd hwnd);

struct ProgressState {
    int min = 0;
    int max = 100;
    int pos = 0;
    int step = 10;
    bool marquee = false;
    int marquee_offset = 0;  // advances one step per marquee tick
};
const ProgressState* progressState(Hwnd hwnd);
inline constexpr std::uintptr_t kMarqueeTimer = 0x4D51;

struct LinkPart {
    std::wstring text;
    bool link = false;
    std::wstring id;
    std::wstring url;
};
struct LinkState {
    std::vector<LinkPart> parts;
    int focused_link = 0;
};
const LinkState* linkState(Hwnd hwnd);
// Splits a link control's text into plain parts and <a href="..." id="...">links</a>.
std::vector<LinkPart> parseLinkText(const std::wstring& text);

struct TabState {
    std::vector<std::wstring> items;
    int selected = -1;
};
const TabState* tabState(Hwnd hwnd);

// The tabs' rectangles in a tab control's client area at the DPI, as they are drawn: a press on
// one selects it. The renderer installs the layout it draws with; without one no tab is hit.
using TabRectsMeasure = std::function<std::vector<Rect>(const TabState& tabs, unsigned dpi)>;
void setTabRectsMeasure(TabRectsMeasure measure);

}  // namespace platform::ui
