#pragma once

#include "platform/ui/controls/custom_draw.hpp"
#include "platform/ui/wnd.hpp"

#include <string>
#include <vector>

namespace Velmar::Center {

// What a list with a mode column tells its owner (the shared-folder page): a row's mode changed.
class ModeListOwner {
public:
    virtual ~ModeListOwner() = default;
    virtual void OnModeChanged() = 0;
};

// A report list whose drop-down column (the "Mode" column) is edited through an in-place
// drop-down list of "Read Only" and "Read & Write". The owner keeps the rows' mode strings ("RO",
// "RW") and a changed flag, which the list updates when the user picks another mode; the owner
// outlives the list. GUI thread only.
class CComboListCtrl : public platform::ui::CWnd {
public:
    void SetOwner(ModeListOwner* owner, std::vector<std::wstring>* modes, bool* changed);
    // The owner's "Marlett" font for the drop-down arrow.
    void SetGlyphFont(platform::ui::LogFont font) { glyph_font_ = std::move(font); }
    void SetComboColumn(int column) { combo_column_ = column; }
    void SetScale(int percent) { scale_ = percent; }
    int comboColumn() const { return combo_column_; }

    // Opens the in-place drop-down over a cell; false when the cell cannot take one (no such row
    // or column, or a column narrower than 10 pixels).
    bool OpenDropDown(int row, int column);
    platform::ui::BOOL PreTranslateMessage(platform::ui::Msg* msg) override;
    platform::ui::BOOL OnNotify(platform::ui::WParam wparam, platform::ui::LParam lparam, platform::ui::LResult* result) override;

protected:
    DECLARE_MESSAGE_MAP()

private:
    void OnCustomDraw(platform::ui::NmHdr* header, platform::ui::LResult* result);
    void OnClick(platform::ui::NmHdr* header, platform::ui::LResult* result);
    void OnEndLabelEdit(platform::ui::NmHdr* header, platform::ui::LResult* result);
    // A cell's edit ended with that text (nullptr when it was cancelled).
    void EndEdit(int row, int column, const wchar_t* text);
    platform::ui::LResult OnScroll(platform::ui::WParam wparam, platform::ui::LParam lparam);
    void DrawComboCell(platform::ui::NmLvCustomDraw& draw);
    void SelectRow(int row);
    std::wstring ItemText(int row, int column) const;
    void SetItemText(int row, int column, const std::wstring& text);

    ModeListOwner* owner_ = nullptr;
    std::vector<std::wstring>* modes_ = nullptr;
    bool* changed_ = nullptr;
    platform::ui::LogFont glyph_font_;
    int combo_column_ = -1;
    int scale_ = 100;
    // The cell's text when the drop-down opened, to tell a change from the same choice.
    std::wstring edit_text_;
};

// The control id of the in-place drop-down.
inline constexpr platform::ui::UINT kComboItemId = 0x1234;
// The longest cell text the drop-down keeps.
inline constexpr std::size_t kComboTextChars = 20;

}  // namespace Velmar::Center
