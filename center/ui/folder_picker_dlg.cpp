#include "center/ui/folder_picker_dlg.hpp"

#include "center/core/core_engine.hpp"
#include "center/core/tray_state.hpp"
#include "center/ui/resource.h"
#include "center/ui/settings_dialog.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/list_view.hpp"
#include "platform/ui/wide_text.hpp"
#include "platform/ui/window_system.hpp"
#include "platform/windows_path.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace Velmar::Center {

using namespace platform::ui;

namespace {

constexpr int kShellFolderImage = 0;
constexpr int kShellRootImage = 1;
constexpr const wchar_t* kParentRow = L"..";

// The folders below `folder` that Windows can name, by name: no hidden ones (a leading dot), no
// unreadable ones, none holding a backslash.
std::vector<std::string> pickerSubfolders(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code kind_error;
        if (!it->is_directory(kind_error)) continue;
        std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.' || name.find('\\') != std::string::npos) continue;
        names.push_back(std::move(name));
    }
    std::ranges::sort(names);
    return names;
}

std::wstring pickerWindowsForm(const std::filesystem::path& folder) {
    return widen(platform::windows_path::fromNative(folder.string()).value_or(folder.string()));
}

}  // namespace

HImageList CreateShellImageList(const CoreEngine& engine, unsigned dpi) {
    const int size = TrayIconSize(dpi);
    const HImageList images = imageListCreate(size, size);
    if (const auto& library = engine.resourceLibrary()) {
        for (const std::uint32_t id : {IDI_SHELL_FOLDER, IDI_SHELL_ROOT}) AddIconWithScaleDown(images, *library, id, size, size);
    }
    return images;
}

int ShellImageIndex(const std::wstring& windows_path) {
    return windows_path.size() == 3 && windows_path.ends_with(L":\\") ? kShellRootImage : kShellFolderImage;
}

BEGIN_MESSAGE_MAP(CFolderPickerDlg, CDialogEx)
    ON_NOTIFY(NM_DBLCLK, IDC_FOLDER_PICKER_LIST, &CFolderPickerDlg::OnActivate)
    ON_NOTIFY(NM_RETURN, IDC_FOLDER_PICKER_LIST, &CFolderPickerDlg::OnActivate)
    ON_MESSAGE(WM_DPICHANGED, &CFolderPickerDlg::OnDpiChanged)
    ON_MESSAGE(WM_CLOSE, &CFolderPickerDlg::OnCloseMessage)
END_MESSAGE_MAP()

CFolderPickerDlg::CFolderPickerDlg(CoreEngine& engine, CWnd* parent, std::wstring title, std::filesystem::path start)
    : CDialogEx(static_cast<UINT>(IDD_FOLDER_PICKER), parent), engine_(engine), title_(std::move(title)), folder_(std::move(start)) {}

CFolderPickerDlg::~CFolderPickerDlg() {
    if (images_ != 0) imageListDestroy(images_);
}

BOOL CFolderPickerDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    SetWindowText(title_);
    GetDlgItem(IDOK)->SetWindowText(CSettingsDialog::LoadText(IDS_OK));
    GetDlgItem(IDCANCEL)->SetWindowText(CSettingsDialog::LoadText(IDS_CANCEL));
    CWnd* list = GetDlgItem(IDC_FOLDER_PICKER_LIST);
    LvColumn column{0x6, 0, 0, L""};
    list->SendMessage(LVM_INSERTCOLUMNW, 0, reinterpret_cast<LParam>(&column));
    BuildList(GetDpiForWindow());
    initialised_ = true;
    return 1;
}

void CFolderPickerDlg::BuildList(unsigned dpi) {
    CWnd* list = GetDlgItem(IDC_FOLDER_PICKER_LIST);
    const HImageList old = images_;
    images_ = CreateShellImageList(engine_, dpi);
    list->SendMessage(LVM_SETIMAGELIST, LVSIL_SMALL, static_cast<LParam>(images_));
    if (old != 0) imageListDestroy(old);
    list->SendMessage(LVM_SETCOLUMNWIDTH, 0, list->GetClientRect().width());
    OpenFolder(folder_);
}

void CFolderPickerDlg::OpenFolder(const std::filesystem::path& folder) {
    folder_ = folder.lexically_normal();
    // "/a/b/" normalises to "/a/b/": the parent of the folder itself is wanted.
    if (folder_.has_relative_path() && !folder_.has_filename()) folder_ = folder_.parent_path();
    names_ = pickerSubfolders(folder_);
    const std::wstring shown = pickerWindowsForm(folder_);
    GetDlgItem(IDC_FOLDER_PICKER_PATH)->SetWindowText(shown);
    CWnd* list = GetDlgItem(IDC_FOLDER_PICKER_LIST);
    list->SendMessage(LVM_DELETEALLITEMS);
    int row = 0;
    const auto insert = [&](std::wstring text, int image) {
        LvItem item{LVIF_TEXT | LVIF_IMAGE, row, 0, 0, 0, text.data(), 0, image, 0};
        list->SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LParam>(&item));
        ++row;
    };
    // The way up carries the picture of where it leads.
    if (folder_.has_relative_path()) insert(kParentRow, ShellImageIndex(pickerWindowsForm(folder_.parent_path())));
    for (const auto& name : names_) insert(widen(name), kShellFolderImage);
}

std::filesystem::path CFolderPickerDlg::RowFolder(int row) const {
    const bool has_parent_row = folder_.has_relative_path();
    if (has_parent_row && row == 0) return folder_.parent_path();
    return folder_ / names_.at(static_cast<std::size_t>(row - (has_parent_row ? 1 : 0)));
}

void CFolderPickerDlg::OnActivate(NmHdr*, LResult* result) {
    // Both a double click and Enter open the focused row; a double click focuses its row first.
    const auto row = GetDlgItem(IDC_FOLDER_PICKER_LIST)->SendMessage(LVM_GETNEXTITEM, static_cast<WParam>(-1), LVNI_FOCUSED);
    const auto rows = GetDlgItem(IDC_FOLDER_PICKER_LIST)->SendMessage(LVM_GETITEMCOUNT);
    if (row >= 0 && row < rows) OpenFolder(RowFolder(static_cast<int>(row)));
    *result = 0;
}

void CFolderPickerDlg::OnOK() {
    CWnd* list = GetDlgItem(IDC_FOLDER_PICKER_LIST);
    chosen_.clear();
    for (auto row = list->SendMessage(LVM_GETNEXTITEM, static_cast<WParam>(-1), LVNI_SELECTED); row >= 0;
         row = list->SendMessage(LVM_GETNEXTITEM, static_cast<WParam>(row), LVNI_SELECTED)) {
        // The way up is a step of the walk, not a choice.
        if (folder_.has_relative_path() && row == 0) continue;
        chosen_.push_back(RowFolder(static_cast<int>(row)).string());
    }
    if (chosen_.empty()) chosen_.push_back(folder_.string());
    EndDialog(IDOK);
}

void CFolderPickerDlg::OnCancel() {
    chosen_.clear();
    EndDialog(IDCANCEL);
}

LResult CFolderPickerDlg::OnCloseMessage(WParam, LParam) {
    OnCancel();
    return 0;
}

LResult CFolderPickerDlg::OnDpiChanged(WParam wparam, LParam) {
    const LResult result = Default();
    if (initialised_) BuildList(loWord(static_cast<LParam>(wparam)));
    return result;
}

std::vector<std::string> PickFolders(CoreEngine& engine, CWnd* owner, const std::wstring& title) {
    const char* home = std::getenv("HOME");
    CFolderPickerDlg dialog(engine, owner, title, home != nullptr && *home == '/' ? home : "/");
    if (dialog.DoModal() != IDOK) return {};
    return dialog.chosen();
}

}  // namespace Velmar::Center
