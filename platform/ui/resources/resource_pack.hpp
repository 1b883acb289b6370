#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A resource pack: what a compiled resource script holds (dialogs, menus, strings, version
// information, pictures), keyed by type and numeric id, in one file the program loads as its
// resource module. Texts are UTF-8.
namespace platform::ui {

// Resource types, with the numbers Windows gives them.
enum class ResourceType : std::uint16_t {
    Bitmap = 2,
    Icon = 3,
    Menu = 4,
    Dialog = 5,
    String = 6,
    Version = 16,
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

struct MenuItem {
    std::uint16_t flags = 0;
    std::uint32_t id = 0;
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

// A picture file (PNG) as it was named by the script.
struct PictureResource {
    core::Bytes png;
    bool operator==(const PictureResource&) const = default;
};

struct ResourcePack {
    std::uint16_t language = 0;  // LANGID of the script's LANGUAGE statement
    std::map<std::uint32_t, DialogResource> dialogs;
    std::map<std::uint32_t, MenuResource> menus;
    std::map<std::uint32_t, std::string> strings;
    std::map<std::uint32_t, PictureResource> icons;
    std::map<std::uint32_t, PictureResource> bitmaps;
    std::optional<VersionResource> version;

    bool operator==(const ResourcePack&) const = default;
};

// File layout, little-endian:
//   header (16): magic "VRPK", format version u16, language u16, entry count u32, 0 u32
//   entries (16 each, sorted by type then id): type u16, 0 u16, id u32, offset u32, size u32
//   payloads at their offsets. A text is a u16 byte length followed by its UTF-8 bytes.
inline constexpr std::size_t kPackHeaderSize = 16;
inline constexpr std::size_t kPackEntrySize = 16;
inline constexpr std::size_t kDialogFixedSize = 32;
inline constexpr std::size_t kDialogControlFixedSize = 32;
inline constexpr std::size_t kMenuItemFixedSize = 8;
inline constexpr std::size_t kVersionFixedSize = 42;
inline constexpr std::uint16_t kPackFormatVersion = 1;

core::Bytes writeResourcePack(const ResourcePack& pack);
core::Result<ResourcePack> readResourcePack(core::ByteView bytes);

core::Result<ResourcePack> loadResourcePackFile(const std::string& path);
core::Result<void> saveResourcePackFile(const ResourcePack& pack, const std::string& path);

// A readable listing of the pack (dialogs with every control, menus, strings), for people and
// for checks in the build.
std::string describeResourcePack(const ResourcePack& pack);

}  // namespace platform::ui
