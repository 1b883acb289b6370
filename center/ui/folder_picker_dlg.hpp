#pragma once

#include "platform/ui/controls/image_list.hpp"
#include "platform/ui/dialog.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace Velmar::Center {

class CoreEngine;

// The shell's small pictures for folder lists at the DPI: image 0 a folder, 1 a drive root (from
// the resource library; an empty list without it). The caller destroys the list.
platform::ui::HImageList CreateShellImageList(const CoreEngine& engine, unsigned dpi);
// The picture of a folder in Windows form in that list: a drive root ("C:\") or a folder.
int ShellImageIndex(const std::wstring& windows_path);

// The folder chooser behind the shared-folder page's Add: the folders of this PC, walked from
// `start` (a double click or Enter opens a folder, the ".." row goes up), several chosen at once.
// OK answers the chosen folders, or the open one when none is chosen; Cancel and WM_CLOSE answer
// none. `title` names its window, so that the settings dialogs find and close it. GUI thread only.
class CFolderPickerDlg : public platform::ui::CDialogEx {
public:
    CFolderPickerDlg(CoreEngine& engine, platform::ui::CWnd* parent, std::wstring title, std::filesystem::path start);
    ~CFolderPickerDlg() override;

    platform::ui::BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    // Shows the folders below `folder` (a native absolute path).
    void OpenFolder(const std::filesystem::path& folder);
    const std::filesystem::path& folder() const { return folder_; }
    // The native paths OK chose; empty after Cancel.
    const std::vector<std::string>& chosen() const { return chosen_; }

protected:
    DECLARE_MESSAGE_MAP()

private:
    void OnActivate(platform::ui::NmHdr* header, platform::ui::LResult* result);
    platform::ui::LResult OnDpiChanged(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnCloseMessage(platform::ui::WParam wparam, platform::ui::LParam lparam);
    void BuildList(unsigned dpi);
    // The folder a row stands for: the parent for "..", else the named child.
    std::filesystem::path RowFolder(int row) const;

    CoreEngine& engine_;
    std::wstring title_;
    std::filesystem::path folder_;
    // The names of the rows below the open folder, in row order after the ".." row, if any.
    std::vector<std::string> names_;
    std::vector<std::string> chosen_;
    platform::ui::HImageList images_ = 0;
    bool initialised_ = false;
};

// The program's folder chooser for the shared-folder page: the dialog above, opened at the
// user's home folder, answering native paths.
std::vector<std::string> PickFolders(CoreEngine& engine, platform::ui::CWnd* owner, const std::wstring& title);

}  // namespace Velmar::Center
