#pragma once

#include "core/settings_records.hpp"
#include "platform/ui/controls/font.hpp"
#include "platform/ui/wnd.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace Velmar::Center {

class CoreEngine;

// The mouse-mode part of the device settings dialogs (dialog 316 and the Bluetooth page 491 of
// the PC client settings): the mode radios 1230-1232, the pointer speed 1147, the screen size
// 1149 x 1150 with the orientation 1182 and the clipboard check box 1077 with their texts and
// notes, all children of `owner`.
class MouseModeGroup {
public:
    explicit MouseModeGroup(platform::ui::CWnd& owner) : owner_(owner) {}
    MouseModeGroup(const MouseModeGroup&) = delete;
    MouseModeGroup& operator=(const MouseModeGroup&) = delete;

    // Texts, the Russian short touch label with the long one as its tip, ranges, limits and the
    // orientation entries.
    void Init(const CoreEngine& engine);
    // The record's mode, clipboard choice and the group that depends on the mode.
    void Show(const core::DeviceSettingsRecord& record, bool size_reported);
    // The speed, size and orientation controls for the mode the radio buttons show: placeholders
    // for the relative mode, the record's values otherwise (the size fixed when the device
    // reported its own).
    void ShowModeDependent(const core::DeviceSettingsRecord& record, bool size_reported);
    // The shown values into the record: the mode, and for the absolute modes the speed, size and
    // orientation (the relative mode shows placeholders: what the device had stays); the
    // clipboard choice.
    void Read(core::DeviceSettingsRecord& record) const;
    std::uint8_t ShownMode() const;

    platform::ui::Hwnd tooltipWindow() const { return tooltip_; }

private:
    bool Checked(int control) const;

    platform::ui::CWnd& owner_;
    platform::ui::Hwnd tooltip_;
};

// The smaller font of the dialogs' notes: made for a DPI and set on the notes, replaced on a DPI
// change, deleted with its owner once no window shows it.
class NoteFont {
public:
    NoteFont() = default;
    ~NoteFont();
    NoteFont(const NoteFont&) = delete;
    NoteFont& operator=(const NoteFont&) = delete;

    void Apply(unsigned dpi, std::initializer_list<platform::ui::CWnd*> notes);
    platform::ui::HFont handle() const { return font_; }

private:
    platform::ui::HFont font_ = 0;
};

}  // namespace Velmar::Center
