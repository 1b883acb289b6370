#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A resource pack: what a compiled resource script holds (dialogs, menus, strings, accelerator
// tables, toolbars, version information, pictures), keyed by type and numeric id or name, in one
// file the program loads as its resource module. Texts are UTF-8.
namespace platform::ui {

// Resource types, with the numbers Windows gives them.
enum class ResourceType : std::uint16_t {
    Bitmap = 2,
    Icon = 3,
    Menu = 4,
    Dialog = 5,
    String = 6,
    Accelerator = 9,
    Version = 16,
    Toolbar = 241,
};

// One control of a dialog; position and size in dialog units.
struct DialogControl {
    std::uint32_t id = 0;
    std::string class_name;
    std::string text;
    // A control that names a picture (an icon or bitmap static) carries its resource id here
    // instead of a text.
    std::optional<std::uint32_t> picture_id;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::int16_t cx = 0;
    std::int16_t cy = 0;
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    std::uint32_t help_id = 0;

    bool operator==(const DialogControl&) const = default;
};

struct DialogResource {
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::int16_t cx = 0;
    std::int16_t cy = 0;
    std::string caption;
    std::string class_name;
    std::uint32_t menu_id = 0;
    std::uint16_t point_size = 0;
    std::uint16_t weight = 0;
    std::uint8_t italic = 0;
    std::uint8_t charset = 0;
    std::string font_face;
    std::vector<DialogControl> controls;

    bool operator==(const DialogResource&) const = default;
};

// Menu item flags, with the values of MF_*.
inline constexpr std::uint16_t kMenuGrayed = 0x0001;
inline constexpr std::uint16_t kMenuInactive = 0x0002;
inline constexpr std::uint16_t kMenuChecked = 0x0008;
inline constexpr std::uint16_t kMenuPopup = 0x0010;
inline constexpr std::uint16_t kMenuBarBreak = 0x0020;
inline constexpr std::uint16_t kMenuBreak = 0x0040;
inline constexpr std::uint16_t kMenuHelp = 0x4000;
inline constexpr std::uint16_t kMenuSeparator = 0x0800;
// Item types and states that only extended menus (MENUEX) give, with the values of MFT_* / MFS_*.
inline constexpr std::uint16_t kMenuRadioCheck = 0x0200;
inline constexpr std::uint16_t kMenuDefault = 0x1000;

struct MenuItem {
    std::uint16_t flags = 0;
    std::uint32_t id = 0;  // an extended menu's popup may carry one too
    std::string text;
    std::vector<MenuItem> children;  // a popup's items

    bool operator==(const MenuItem&) const = default;
};

struct MenuResource {
    std::vector<MenuItem> items;
    bool operator==(const MenuResource&) const = default;
};

struct VersionResource {
    std::uint16_t file_version[4] = {};
    std::uint16_t product_version[4] = {};
    std::uint32_t file_flags_mask = 0;
    std::uint32_t file_flags = 0;
    std::uint32_t file_os = 0;
    std::uint32_t file_type = 0;
    std::uint32_t file_subtype = 0;
    std::uint16_t language = 0;
    std::uint16_t code_page = 0;
    std::vector<std::pair<std::string, std::string>> strings;  // in script order

    bool operator==(const VersionResource&) const = default;
};

// Accelerator flags, with the values of FVIRTKEY, FNOINVERT, FSHIFT, FCONTROL and FALT.
inline constexpr std::uint16_t kAccelVirtKey = 0x01;
inline constexpr std::uint16_t kAccelNoInvert = 0x02;
inline constexpr std::uint16_t kAccelShift = 0x04;
inline constexpr std::uint16_t kAccelControl = 0x08;
inline constexpr std::uint16_t kAccelAlt = 0x10;

// One key of an accelerator table: a virtual key or a character, with modifiers, and its command.
struct Accelerator {
    std::uint16_t flags = 0;
    std::uint16_t key = 0;
    std::uint32_t command = 0;
    bool operator==(const Accelerator&) const = default;
};

struct AcceleratorTable {
    std::vector<Accelerator> entries;
    bool operator==(const AcceleratorTable&) const = default;
};

// A toolbar: the size of a button's picture and the buttons' commands in order, 0 for a separator.
// The picture strip is the bitmap of the same id.
struct ToolbarResource {
    std::uint16_t image_width = 0;
    std::uint16_t image_height = 0;
    std::vector<std::uint32_t> commands;
    bool operator==(const ToolbarResource&) const = default;
};

// A picture file (PNG) as it was named by the script, with the drawings of the same picture for
// higher DPI percentages ("arrow@150.png" beside "arrow.png").
struct PictureResource {
    core::Bytes png;
    std::map<std::uint16_t, core::Bytes> scaled;  // by DPI percentage: 125, 150, ..., 300
    bool operator==(const PictureResource&) const = default;
};

// The DPI percentages a picture may be drawn for besides 100.
inline constexpr std::uint16_t kPictureScaleStep = 25;
inline constexpr std::uint16_t kPictureScaleMax = 300;
// The drawing for a window's DPI: the one of its percentage (MulDiv(dpi, 100, 96)) when there is
// one, else the 100 % picture, as other percentages use it.
const core::Bytes& pictureForDpi(const PictureResource& picture, unsigned dpi);

// Resources a script names by a word instead of a number (IDR_POPUP_TOOLBAR MENU where
// IDR_POPUP_TOOLBAR is not defined). Names are kept upper-cased, as Windows finds them without
// regard to case.
struct NamedResources {
    std::map<std::string, DialogResource> dialogs;
    std::map<std::string, MenuResource> menus;
    std::map<std::string, AcceleratorTable> accelerators;
    std::map<std::string, ToolbarResource> toolbars;
    std::map<std::string, PictureResource> icons;
    std::map<std::string, PictureResource> bitmaps;

    bool empty() const {
        return dialogs.empty() && menus.empty() && accelerators.empty() && toolbars.empty() && icons.empty() && bitmaps.empty();
    }
    bool operator==(const NamedResources&) const = default;
};

struct ResourcePack {
    std::uint16_t language = 0;  // LANGID of the script's LANGUAGE statement
    std::map<std::uint32_t, DialogResource> dialogs;
    std::map<std::uint32_t, MenuResource> menus;
    std::map<std::uint32_t, std::string> strings;
    std::map<std::uint32_t, PictureResource> icons;
    std::map<std::uint32_t, PictureResource> bitmaps;
    std::map<std::uint32_t, AcceleratorTable> accelerators;
    std::map<std::uint32_t, ToolbarResource> toolbars;
    NamedResources named;
    std::optional<VersionResource> version;

    bool operator==(const ResourcePack&) const = default;
};

// The upper-cased form a resource name is kept and looked up in.
std::string resourceName(std::string_view name);

// File layout, little-endian:
//   header (16): magic "VRPK", format version u16, language u16, entry count u32, 0 u32
//   entries (16 each): type u16, flags u16, id u32, offset u32, size u32
//   payloads at their offsets. A text is a u16 byte length followed by its UTF-8 bytes.
// Version 2 adds accelerator tables, toolbars, named entries (flag 1: id 0, the payload starts
// with the name's text) and scaled pictures (flag 2, after the picture's own entry: the payload
// starts with the DPI percentage u16). A pack that uses none of them is still written as
// version 1, so older readers keep reading it; the reader takes both.
//   accelerators: count u16, then per key flags u16, key u16, command u32
//   toolbar: image width u16, image height u16, count u16, then a command u32 per button
inline constexpr std::size_t kPackHeaderSize = 16;
inline constexpr std::size_t kPackEntrySize = 16;
inline constexpr std::size_t kDialogFixedSize = 32;
inline constexpr std::size_t kDialogControlFixedSize = 32;
inline constexpr std::size_t kMenuItemFixedSize = 8;
inline constexpr std::size_t kVersionFixedSize = 42;
inline constexpr std::size_t kAcceleratorSize = 8;
inline constexpr std::size_t kToolbarFixedSize = 6;
inline constexpr std::uint16_t kPackFormatVersion = 1;
inline constexpr std::uint16_t kPackFormatVersionNamed = 2;
inline constexpr std::uint16_t kPackEntryNamed = 0x0001;
inline constexpr std::uint16_t kPackEntryScaled = 0x0002;

core::Bytes writeResourcePack(const ResourcePack& pack);
core::Result<ResourcePack> readResourcePack(core::ByteView bytes);

core::Result<ResourcePack> loadResourcePackFile(const std::string& path);
core::Result<void> saveResourcePackFile(const ResourcePack& pack, const std::string& path);

// A readable listing of the pack (dialogs with every control, menus, strings), for people and
// for checks in the build.
std::string describeResourcePack(const ResourcePack& pack);

}  // namespace platform::ui
