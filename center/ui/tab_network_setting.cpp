#include "center/ui/tab_network_setting.hpp"

#include "center/core/core_engine.hpp"
#include "center/ui/folder_picker_dlg.hpp"
#include "center/ui/resource.h"
#include "center/ui/settings_dialog.hpp"
#include "platform/ui/clipboard.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/list_view.hpp"
#include "platform/ui/controls/tooltip.hpp"
#include "platform/ui/drag_drop.hpp"
#include "platform/ui/drop_files.hpp"
#include "platform/ui/wide_text.hpp"
#include "platform/ui/window_system.hpp"
#include "platform/windows_path.hpp"

namespace Velmar::Center {

using namespace platform::ui;

namespace {

constexpr int kSyncButtons[] = {IDC_SHARE_SYNC_FILECOPY, IDC_SHARE_SYNC_CLIPBOARD, IDC_SHARE_SYNC_DISABLED};
constexpr int kPathColumn = 0;
constexpr int kModeColumn = 1;

std::wstring modeText(const std::wstring& access) {
    return CSettingsDialog::LoadText(access == L"RO" ? IDS_MODE_READ_ONLY : IDS_MODE_READ_WRITE);
}

std::vector<std::wstring> widened(const std::vector<std::string>& texts) {
    std::vector<std::wstring> wide;
    for (const auto& text : texts) wide.push_back(widen(text));
    return wide;
}

std::vector<std::string> narrowed(const std::vector<std::wstring>& texts) {
    std::vector<std::string> utf8;
    for (const auto& text : texts) utf8.push_back(narrow(text));
    return utf8;
}

}  // namespace

// Drops on the folder list: every event reads the dragged CF_HDROP list through the window
// layer's one DROPFILES reader and asks the page whether (enter, over) or which (drop) folders it
// takes. The page clears its pointer when its window goes.
class SharedFoldersDropTarget : public DropTarget {
public:
    SharedFoldersDropTarget(CTabNetworkSetting* page, Hwnd list) : page_(page), list_(list) {}
    void Forget() { page_ = nullptr; }

    HResult dragEnter(const std::shared_ptr<DataObject>& data, DWORD, Point point, DWORD& effect) override {
        data_ = data;
        effect = Examine(point, true) ? DROPEFFECT_LINK : DROPEFFECT_NONE;
        return S_OK;
    }
    HResult dragOver(DWORD, Point point, DWORD& effect) override {
        effect = Examine(point, true) ? DROPEFFECT_LINK : DROPEFFECT_NONE;
        return S_OK;
    }
    HResult dragLeave() override {
        data_.reset();
        return S_OK;
    }
    HResult drop(const std::shared_ptr<DataObject>& data, DWORD, Point point, DWORD& effect) override {
        data_ = data;
        effect = Examine(point, false) ? DROPEFFECT_LINK : DROPEFFECT_NONE;
        data_.reset();
        return S_OK;
    }

private:
    bool Examine(Point screen_point, bool probe) const {
        if (page_ == nullptr || !data_) return false;
        if (!system().getWindowRect(list_).contains(screen_point)) return false;
        core::Bytes block;
        if (data_->getData(CF_HDROP, block) != S_OK) return false;
        const auto files = readDropFiles(block);
        if (!files || files->paths.empty()) return false;
        return page_->AddFolders(files->paths, probe);
    }

    CTabNetworkSetting* page_;
    Hwnd list_;
    std::shared_ptr<DataObject> data_;
};

BEGIN_MESSAGE_MAP(CTabNetworkSetting, CDialogEx)
    ON_BN_CLICKED(IDC_SHARE_ADD, &CTabNetworkSetting::OnAdd)
    ON_BN_CLICKED(IDC_SHARE_REMOVE, &CTabNetworkSetting::OnRemove)
    ON_BN_CLICKED(IDC_SHARE_SYNC_FILECOPY, &CTabNetworkSetting::OnSyncClicked)
    ON_BN_CLICKED(IDC_SHARE_SYNC_CLIPBOARD, &CTabNetworkSetting::OnSyncClicked)
    ON_BN_CLICKED(IDC_SHARE_SYNC_DISABLED, &CTabNetworkSetting::OnSyncClicked)
    ON_BN_CLICKED(IDC_SHARE_ALLOW_OTHERS, &CTabNetworkSetting::OnSyncClicked)
    ON_NOTIFY(LVN_ITEMCHANGED, IDC_SHARE_LIST, &CTabNetworkSetting::OnItemChanged)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CTabNetworkSetting::CTabNetworkSetting(CoreEngine& engine, CWnd* parent, bool* picker_open, const std::uint8_t* sync_source,
                                       std::function<void()> on_change)
    : CSettingsPage(IDD_TAB_NETWORK_SHARE, parent),
      sync_source_(sync_source),
      engine_(engine),
      owner_(parent),
      picker_open_(picker_open),
      folders_{widened(engine.customInfo().shared_folder_paths), widened(engine.customInfo().shared_folder_access)},
      folder_picker_([&engine](CWnd* picker_owner, const std::wstring& title) { return PickFolders(engine, picker_owner, title); }),
      on_change_(std::move(on_change)) {
    // A file written by hand may list fewer modes than folders: the missing ones are read only.
    folders_.access.resize(folders_.paths.size(), L"RO");
}

CTabNetworkSetting::~CTabNetworkSetting() {
    // While the page is whole, so that its own WM_DESTROY handling revokes the drop target.
    if (m_hWnd) DestroyWindow();
    if (drop_target_) drop_target_->Forget();
    if (images_ != 0) imageListDestroy(images_);
}

BOOL CTabNetworkSetting::OnInitDialog() {
    CDialogEx::OnInitDialog();
    const auto set_text = [this](int control, std::uint32_t id) { GetDlgItem(control)->SetWindowText(CSettingsDialog::LoadText(id)); };
    GetDlgItem(IDC_SHARE_SYNC_LABEL)->SetWindowText(CSettingsDialog::LoadText(IDS_CLIPBOARD_SYNC) + L":");
    set_text(IDC_SHARE_SYNC_CLIPBOARD, IDS_SYNC_CLIPBOARD);
    set_text(IDC_SHARE_SYNC_DISABLED, IDS_DRAG_SWITCH_DISABLED);
    set_text(IDC_SHARE_FOLDERS_LABEL, IDS_SHARED_FOLDERS);
    set_text(IDC_SHARE_ADD, IDS_ADD);
    set_text(IDC_SHARE_REMOVE, IDS_REMOVE);
    set_text(IDC_SHARE_ALLOW_OTHERS, IDS_ALLOW_OTHERS_SHARED);
    tooltip_ = system().createWindowEx(0, TOOLTIPS_CLASS, L"", WS_POPUP, 0, 0, 0, 0, m_hWnd, 0);
    system().sendMessage(tooltip_, TTM_ACTIVATE, 1, 0);
    // The long label does not fit in Spanish or French: a short one, with the long one as its tip.
    if (engine_.languageCode() == "es" || engine_.languageCode() == "fr") {
        set_text(IDC_SHARE_SYNC_FILECOPY, IDS_SYNC_FILECOPY_SHORT);
        const std::wstring tip = CSettingsDialog::LoadText(IDS_SYNC_FILECOPY);
        ToolInfo tool{TTF_IDISHWND | TTF_SUBCLASS, m_hWnd, GetDlgItem(IDC_SHARE_SYNC_FILECOPY)->m_hWnd.toWParam(), {}, tip.c_str()};
        system().sendMessage(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LParam>(&tool));
    } else {
        set_text(IDC_SHARE_SYNC_FILECOPY, IDS_SYNC_FILECOPY);
    }
    list_.SubclassDlgItem(IDC_SHARE_LIST, this);
    list_.SetOwner(this, &folders_.access, &modified_);
    list_.SetComboColumn(kModeColumn);
    for (const int column : {kPathColumn, kModeColumn}) {
        const std::wstring title = CSettingsDialog::LoadText(column == kPathColumn ? IDS_COLUMN_PATH : IDS_COLUMN_MODE);
        LvColumn lv{0x6, 0, 0, title.c_str()};
        list_.SendMessage(LVM_INSERTCOLUMNW, static_cast<WParam>(column), reinterpret_cast<LParam>(&lv));
    }
    BuildColumns(GetDpiForWindow());
    FillList();
    GetDlgItem(IDC_SHARE_REMOVE)->EnableWindow(false);
    modified_ = false;
    drop_target_ = std::make_shared<SharedFoldersDropTarget>(this, list_.m_hWnd);
    registerDragDrop(owner_->m_hWnd, drop_target_);
    return 1;
}

void CTabNetworkSetting::OnSettingChanged() const {
    if (on_change_) on_change_();
}

void CTabNetworkSetting::OnDestroy() {
    if (drop_target_) {
        drop_target_->Forget();
        revokeDragDrop(owner_->m_hWnd);
    }
    Default();
}

void CTabNetworkSetting::BuildColumns(unsigned dpi) {
    const int scale = MulDiv(static_cast<int>(dpi), 100, 96);
    const bool odd = scale % 2 != 0;
    list_.SetScale(scale);
    const HImageList old = images_;
    images_ = CreateShellImageList(engine_, dpi);
    list_.SendMessage(LVM_SETIMAGELIST, LVSIL_SMALL, static_cast<LParam>(images_));
    if (old != 0) imageListDestroy(old);
    list_.SetGlyphFont(LogFont{L"Marlett", system().getSystemMetricsForDpi(SM_CYMENUCHECK, dpi) - 1});
    list_.SendMessage(LVM_SETCOLUMNWIDTH, kPathColumn, MulDiv(odd ? 195 : 200, scale, 100));
    list_.SendMessage(LVM_SETCOLUMNWIDTH, kModeColumn, MulDiv(odd ? 95 : 104, scale, 100));
}

void CTabNetworkSetting::FillList() {
    list_.SendMessage(LVM_DELETEALLITEMS);
    // From the last to the first, each at the top: the rows follow the list's order.
    for (std::size_t i = folders_.paths.size(); i-- > 0;) {
        std::wstring path = folders_.paths[i];
        LvItem item{LVIF_TEXT | LVIF_IMAGE, 0, kPathColumn, 0, 0, path.data(), 0, ShellImageIndex(path), 0};
        list_.SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LParam>(&item));
        std::wstring mode = modeText(folders_.access[i]);
        LvItem sub{LVIF_TEXT, 0, kModeColumn, 0, 0, mode.data(), 0, 0, 0};
        list_.SendMessage(LVM_SETITEMTEXTW, 0, reinterpret_cast<LParam>(&sub));
    }
    GetDlgItem(IDC_SHARE_REMOVE)->EnableWindow(SelectedRow() >= 0);
}

int CTabNetworkSetting::SelectedRow() const {
    return static_cast<int>(list_.SendMessage(LVM_GETNEXTITEM, static_cast<WParam>(-1), LVNI_SELECTED));
}

void CTabNetworkSetting::SelectRow(int row) {
    LvItem state{LVIF_STATE, row, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED, nullptr, 0, 0, 0};
    list_.SendMessage(LVM_SETITEMSTATE, static_cast<WParam>(row), reinterpret_cast<LParam>(&state));
}

void CTabNetworkSetting::OnItemChanged(NmHdr* header, LResult* result) {
    const auto* change = reinterpret_cast<const NmListView*>(header);
    if (change->uChanged & LVIF_STATE) {
        const UINT both = LVIS_SELECTED | LVIS_FOCUSED;
        GetDlgItem(IDC_SHARE_REMOVE)->EnableWindow((change->uNewState & both) == both);
    }
    *result = 0;
}

bool CTabNetworkSetting::AddFolders(const std::vector<std::wstring>& paths, bool probe) {
    const bool added = folders_.add(paths, probe);
    if (probe || !added) return added;
    FillList();
    modified_ = true;
    OnSettingChanged();
    return true;
}

void CTabNetworkSetting::OnAdd() {
    if (!folder_picker_) return;
    *picker_open_ = true;
    const auto chosen = folder_picker_(owner_, CSettingsDialog::LoadText(IDS_SELECT_FOLDER));
    *picker_open_ = false;
    std::vector<std::wstring> paths;
    for (const std::string& native : chosen) {
        // A path Windows could not name (one holding a backslash) is no folder to share.
        if (const auto windows = platform::windows_path::fromNative(native)) paths.push_back(widen(*windows));
    }
    if (!paths.empty()) AddFolders(paths, false);
}

void CTabNetworkSetting::ClosePicker() const {
    if (!*picker_open_) return;
    const Hwnd picker = system().findWindow(std::nullopt, CSettingsDialog::LoadText(IDS_SELECT_FOLDER));
    if (picker && !system().isRemoteWindow(picker)) system().sendMessage(picker, WM_CLOSE, 0, 0);
}

void CTabNetworkSetting::OnRemove() {
    const int row = SelectedRow();
    if (row < 0) return;
    wchar_t buffer[1024] = {};
    LvItem text{LVIF_TEXT, row, kPathColumn, 0, 0, buffer, 1024, 0, 0};
    list_.SendMessage(LVM_GETITEMTEXTW, static_cast<WParam>(row), reinterpret_cast<LParam>(&text));
    const std::wstring path = buffer;
    if (list_.SendMessage(LVM_DELETEITEM, static_cast<WParam>(row)) != 0) {
        folders_.remove(path);
        FillList();
        OnSettingChanged();
        const int rows = static_cast<int>(list_.SendMessage(LVM_GETITEMCOUNT));
        if (rows > 0) {
            SelectRow(std::min(row, rows - 1));
            list_.SetFocus();
        }
        GetDlgItem(IDC_SHARE_REMOVE)->EnableWindow(rows > 0);
    }
    modified_ = true;
}

void CTabNetworkSetting::ApplyFolders() {
    if (const int row = SelectedRow(); row >= 0) {
        LvItem state{LVIF_STATE, row, 0, 0, LVIS_SELECTED | LVIS_FOCUSED, nullptr, 0, 0, 0};
        list_.SendMessage(LVM_SETITEMSTATE, static_cast<WParam>(row), reinterpret_cast<LParam>(&state));
    }
    GetDlgItem(IDC_SHARE_REMOVE)->EnableWindow(false);
    if (!modified_) return;
    engine_.customInfo().shared_folder_paths = narrowed(folders_.paths);
    engine_.customInfo().shared_folder_access = narrowed(folders_.access);
    engine_.SaveSharedFolders(true);
    modified_ = false;
}

void CTabNetworkSetting::OnDpiChanged(unsigned dpi) {
    const int row = SelectedRow();
    BuildColumns(dpi);
    FillList();
    if (row >= 0 && row < static_cast<int>(list_.SendMessage(LVM_GETITEMCOUNT))) {
        SelectRow(row);
        GetDlgItem(IDC_SHARE_REMOVE)->EnableWindow(true);
    }
}

int CTabNetworkSetting::SyncChoice() const {
    for (int choice = 0; choice < 3; ++choice) {
        if (GetDlgItem(kSyncButtons[choice])->SendMessage(BM_GETCHECK) == BST_CHECKED) return choice;
    }
    return -1;
}

void CTabNetworkSetting::ShowSyncChoice(std::uint8_t byte) {
    const int bits = byte & 0x3;
    const int choice = bits == 1 || bits == 2 ? bits : 0;
    for (int i = 0; i < 3; ++i) GetDlgItem(kSyncButtons[i])->SendMessage(BM_SETCHECK, i == choice ? BST_CHECKED : BST_UNCHECKED);
}

BOOL CCliTabNetworkSetting::OnInitDialog() {
    CTabNetworkSetting::OnInitDialog();
    CWnd* allow = GetDlgItem(IDC_SHARE_ALLOW_OTHERS);
    allow->EnableWindow(false);
    allow->ShowWindow(SW_HIDE);
    GetDlgItem(IDC_SHARE_STAR)->ShowWindow(SW_HIDE);
    ShowSyncChoice(*sync_source_);
    return 1;
}

BOOL CSrvTabNetworkSetting::OnInitDialog() {
    CTabNetworkSetting::OnInitDialog();
    CWnd* allow = GetDlgItem(IDC_SHARE_ALLOW_OTHERS);
    allow->EnableWindow(true);
    allow->ShowWindow(SW_SHOW);
    GetDlgItem(IDC_SHARE_STAR)->ShowWindow(SW_SHOW);
    ShowSyncChoice(*sync_source_);
    ShowAllowOthers(*sync_source_);
    return 1;
}

void CSrvTabNetworkSetting::ShowAllowOthers(std::uint8_t policy) {
    GetDlgItem(IDC_SHARE_ALLOW_OTHERS)->SendMessage(BM_SETCHECK, (policy & 0x4) != 0 ? BST_CHECKED : BST_UNCHECKED);
}

bool CSrvTabNetworkSetting::AllowsOthers() const {
    return GetDlgItem(IDC_SHARE_ALLOW_OTHERS)->SendMessage(BM_GETCHECK) == BST_CHECKED;
}

}  // namespace Velmar::Center
