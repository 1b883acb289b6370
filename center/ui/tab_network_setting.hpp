#pragma once

#include "center/ui/combo_list_ctrl.hpp"
#include "center/ui/shared_folder_list.hpp"
#include "center/ui/tabbed_settings_dialog.hpp"
#include "platform/ui/controls/image_list.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Velmar::Center {

class CoreEngine;
class SharedFoldersDropTarget;

// The clipboard-sync and shared-folder page (dialog 492) of the network settings dialogs: the
// sync choice, and a copy of the core engine's shared folders with their access modes, edited by
// Add (a folder picker), drops of folders on the list, Remove and the list's mode column. Nothing
// reaches the core engine before the owner applies (ApplyFolders). The drop target is registered
// on the owner dialog's window while the page exists. GUI thread only.
class CTabNetworkSetting : public CSettingsPage, public ModeListOwner {
public:
    // The folder picker's choices as native paths (none when cancelled): the folder chooser
    // dialog unless one is set (tests script theirs). `title` names its window.
    using FolderPicker = std::function<std::vector<std::string>(platform::ui::CWnd* owner, const std::wstring& title)>;

    // `picker_open` is the owner's flag, set while the folder picker runs; `sync_source` the
    // owner's byte whose bits 0-1 give the sync choice; `on_change` tells the owner of a change
    // (its Apply becomes usable).
    CTabNetworkSetting(CoreEngine& engine, platform::ui::CWnd* parent, bool* picker_open, const std::uint8_t* sync_source,
                       std::function<void()> on_change);
    ~CTabNetworkSetting() override;

    platform::ui::BOOL OnInitDialog() override;

    // Adds folders (Windows form) to the page's list; true when at least one was (or, probing,
    // could be) added. Used by Add and by drops.
    bool AddFolders(const std::vector<std::wstring>& paths, bool probe);
    // The owner's Apply: the lists go to the core engine, its file and the engine program when
    // they changed.
    void ApplyFolders();
    // The columns for the owner's new DPI, the list filled again, the selected row kept.
    void OnDpiChanged(unsigned dpi);

    // The radio group: 0 file copy and clipboard data, 1 clipboard data, 2 disabled.
    int SyncChoice() const;
    // From bits 0-1 of an option or policy byte: 1 and 2 as they are, anything else 0.
    void ShowSyncChoice(std::uint8_t byte);
    void SetFolderPicker(FolderPicker picker) { folder_picker_ = std::move(picker); }
    // The folder picker, while it is open, closed: its window, found by its title among this
    // process's windows, gets WM_CLOSE.
    void ClosePicker() const;

    const SharedFolderList& folders() const { return folders_; }
    bool modified() const { return modified_; }
    platform::ui::Hwnd tooltipWindow() const { return tooltip_; }

protected:
    DECLARE_MESSAGE_MAP()
    void OnModeChanged() override { OnSettingChanged(); }
    const std::uint8_t* sync_source_;

private:
    void OnSettingChanged() const;
    void OnAdd();
    void OnRemove();
    void OnSyncClicked() { OnSettingChanged(); }
    void OnItemChanged(platform::ui::NmHdr* header, platform::ui::LResult* result);
    void OnDestroy();
    void BuildColumns(unsigned dpi);
    void FillList();
    int SelectedRow() const;
    void SelectRow(int row);

    CoreEngine& engine_;
    platform::ui::CWnd* owner_;
    bool* picker_open_;
    SharedFolderList folders_;
    bool modified_ = false;
    CComboListCtrl list_;
    platform::ui::Hwnd tooltip_;
    platform::ui::HImageList images_ = 0;
    std::shared_ptr<SharedFoldersDropTarget> drop_target_;
    FolderPicker folder_picker_;
    std::function<void()> on_change_;
};

// The page of a client PC's network settings dialog: the sync choice comes from the dialog's
// option byte; "allow other client devices" is not offered.
class CCliTabNetworkSetting : public CTabNetworkSetting {
public:
    using CTabNetworkSetting::CTabNetworkSetting;
    platform::ui::BOOL OnInitDialog() override;
};

// The network page of a server's PC-client settings dialog: the sync choice and "allow other
// client devices" come from the device's policy byte (bits 0-1 and 2).
class CSrvTabNetworkSetting : public CTabNetworkSetting {
public:
    using CTabNetworkSetting::CTabNetworkSetting;
    platform::ui::BOOL OnInitDialog() override;
    bool AllowsOthers() const;
    // From bit 2 of the policy byte.
    void ShowAllowOthers(std::uint8_t policy);
};

}  // namespace Velmar::Center
