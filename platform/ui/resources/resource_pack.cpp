#include "platform/ui/resources/resource_pack.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace platform::ui {

namespace {

constexpr std::uint32_t kMagic = 0x4B505256;  // "VRPK"
constexpr std::uint16_t kControlPictureFlag = 0x0001;

static_assert(kPackHeaderSize == 4 + 2 + 2 + 4 + 4);
static_assert(kPackEntrySize == 2 + 2 + 4 + 4 + 4);
static_assert(kDialogFixedSize == 4 + 4 + 2 * 4 + 2 + 2 + 1 + 1 + 2 + 4 + 4);
static_assert(kDialogControlFixedSize == 4 + 4 + 4 + 2 * 4 + 2 + 2 + 4 + 4);
static_assert(kMenuItemFixedSize == 2 + 2 + 4);
static_assert(kVersionFixedSize == 2 * 4 + 2 * 4 + 4 * 5 + 2 + 2 + 2);

// Appends fixed-size fields and texts to a payload.
class Writer {
public:
    std::uint8_t* reserve(std::size_t size) {
        const std::size_t at = out_.size();
        out_.resize(at + size);
        return out_.data() + at;
    }
    void u16(std::uint16_t v) { core::storeLe16(reserve(2), v); }
    void text(const std::string& s) {
        // Texts longer than a u16 cannot be stored; the compiler refuses them before this.
        u16(static_cast<std::uint16_t>(s.size()));
        out_.insert(out_.end(), s.begin(), s.end());
    }
    core::Bytes take() { return std::move(out_); }

private:
    core::Bytes out_;
};

// Reads fields and texts from a payload, refusing to run past its end.
class Reader {
public:
    explicit Reader(core::ByteView in) : in_(in) {}
    const std::uint8_t* take(std::size_t size) {
        if (failed_ || in_.size() - at_ < size) {
            failed_ = true;
            return nullptr;
        }
        const std::uint8_t* p = in_.data() + at_;
        at_ += size;
        return p;
    }
    std::uint16_t u16() {
        const auto* p = take(2);
        return p ? core::loadLe16(p) : 0;
    }
    std::string text() {
        const std::uint16_t size = u16();
        const auto* p = take(size);
        return p ? std::string(reinterpret_cast<const char*>(p), size) : std::string();
    }
    bool failed() const { return failed_; }
    bool atEnd() const { return at_ == in_.size(); }

private:
    core::ByteView in_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

core::Bytes writeDialog(const DialogResource& d) {
    Writer w;
    auto* p = w.reserve(kDialogFixedSize);
    core::storeLe32(p + 0, d.style);
    core::storeLe32(p + 4, d.ex_style);
    core::storeLe16(p + 8, static_cast<std::uint16_t>(d.x));
    core::storeLe16(p + 10, static_cast<std::uint16_t>(d.y));
    core::storeLe16(p + 12, static_cast<std::uint16_t>(d.cx));
    core::storeLe16(p + 14, static_cast<std::uint16_t>(d.cy));
    core::storeLe16(p + 16, d.point_size);
    core::storeLe16(p + 18, d.weight);
    p[20] = d.italic;
    p[21] = d.charset;
    core::storeLe16(p + 22, static_cast<std::uint16_t>(d.controls.size()));
    core::storeLe32(p + 24, d.menu_id);
    core::storeLe32(p + 28, 0);
    w.text(d.caption);
    w.text(d.class_name);
    w.text(d.font_face);
    for (const auto& c : d.controls) {
        auto* q = w.reserve(kDialogControlFixedSize);
        core::storeLe32(q + 0, c.id);
        core::storeLe32(q + 4, c.style);
        core::storeLe32(q + 8, c.ex_style);
        core::storeLe16(q + 12, static_cast<std::uint16_t>(c.x));
        core::storeLe16(q + 14, static_cast<std::uint16_t>(c.y));
        core::storeLe16(q + 16, static_cast<std::uint16_t>(c.cx));
        core::storeLe16(q + 18, static_cast<std::uint16_t>(c.cy));
        core::storeLe16(q + 20, c.picture_id ? kControlPictureFlag : 0);
        core::storeLe16(q + 22, 0);
        core::storeLe32(q + 24, c.picture_id.value_or(0));
        core::storeLe32(q + 28, c.help_id);
        w.text(c.class_name);
        w.text(c.text);
    }
    return w.take();
}

std::optional<DialogResource> readDialog(core::ByteView in) {
    Reader r(in);
    const auto* p = r.take(kDialogFixedSize);
    if (!p) return std::nullopt;
    DialogResource d;
    d.style = core::loadLe32(p + 0);
    d.ex_style = core::loadLe32(p + 4);
    d.x = static_cast<std::int16_t>(core::loadLe16(p + 8));
    d.y = static_cast<std::int16_t>(core::loadLe16(p + 10));
    d.cx = static_cast<std::int16_t>(core::loadLe16(p + 12));
    d.cy = static_cast<std::int16_t>(core::loadLe16(p + 14));
    d.point_size = core::loadLe16(p + 16);
    d.weight = core::loadLe16(p + 18);
    d.italic = p[20];
    d.charset = p[21];
    const std::uint16_t count = core::loadLe16(p + 22);
    d.menu_id = core::loadLe32(p + 24);
    d.caption = r.text();
    d.class_name = r.text();
    d.font_face = r.text();
    for (std::uint16_t i = 0; i < count && !r.failed(); ++i) {
        const auto* q = r.take(kDialogControlFixedSize);
        if (!q) break;
        DialogControl c;
        c.id = core::loadLe32(q + 0);
        c.style = core::loadLe32(q + 4);
        c.ex_style = core::loadLe32(q + 8);
        c.x = static_cast<std::int16_t>(core::loadLe16(q + 12));
        c.y = static_cast<std::int16_t>(core::loadLe16(q + 14));
        c.cx = static_cast<std::int16_t>(core::loadLe16(q + 16));
        c.cy = static_cast<std::int16_t>(core::loadLe16(q + 18));
        if (core::loadLe16(q + 20) & kControlPictureFlag) c.picture_id = core::loadLe32(q + 24);
        c.help_id = core::loadLe32(q + 28);
        c.class_name = r.text();
        c.text = r.text();
        d.controls.push_back(std::move(c));
    }
    if (r.failed() || !r.atEnd()) return std::nullopt;
    return d;
}

void writeMenuItems(Writer& w, const std::vector<MenuItem>& items) {
    w.u16(static_cast<std::uint16_t>(items.size()));
    for (const auto& item : items) {
        auto* p = w.reserve(kMenuItemFixedSize);
        core::storeLe16(p + 0, item.flags);
        core::storeLe16(p + 2, 0);
        core::storeLe32(p + 4, item.id);
        w.text(item.text);
        if (item.flags & kMenuPopup) writeMenuItems(w, item.children);
    }
}

// Menus nest only as deep as a person can follow; a deeper tree is a damaged pack.
constexpr int kMaxMenuDepth = 16;

bool readMenuItems(Reader& r, std::vector<MenuItem>& items, int depth) {
    if (depth > kMaxMenuDepth) return false;
    const std::uint16_t count = r.u16();
    for (std::uint16_t i = 0; i < count && !r.failed(); ++i) {
        const auto* p = r.take(kMenuItemFixedSize);
        if (!p) return false;
        MenuItem item;
        item.flags = core::loadLe16(p + 0);
        item.id = core::loadLe32(p + 4);
        item.text = r.text();
        if ((item.flags & kMenuPopup) && !readMenuItems(r, item.children, depth + 1)) return false;
        items.push_back(std::move(item));
    }
    return !r.failed();
}

core::Bytes writeVersion(const VersionResource& v) {
    Writer w;
    auto* p = w.reserve(kVersionFixedSize);
    for (int i = 0; i < 4; ++i) {
        core::storeLe16(p + 2 * i, v.file_version[i]);
        core::storeLe16(p + 8 + 2 * i, v.product_version[i]);
    }
    core::storeLe32(p + 16, v.file_flags_mask);
    core::storeLe32(p + 20, v.file_flags);
    core::storeLe32(p + 24, v.file_os);
    core::storeLe32(p + 28, v.file_type);
    core::storeLe32(p + 32, v.file_subtype);
    core::storeLe16(p + 36, v.language);
    core::storeLe16(p + 38, v.code_page);
    core::storeLe16(p + 40, static_cast<std::uint16_t>(v.strings.size()));
    for (const auto& [key, value] : v.strings) {
        w.text(key);
        w.text(value);
    }
    return w.take();
}

std::optional<VersionResource> readVersion(core::ByteView in) {
    Reader r(in);
    const auto* p = r.take(kVersionFixedSize);
    if (!p) return std::nullopt;
    VersionResource v;
    for (int i = 0; i < 4; ++i) {
        v.file_version[i] = core::loadLe16(p + 2 * i);
        v.product_version[i] = core::loadLe16(p + 8 + 2 * i);
    }
    v.file_flags_mask = core::loadLe32(p + 16);
    v.file_flags = core::loadLe32(p + 20);
    v.file_os = core::loadLe32(p + 24);
    v.file_type = core::loadLe32(p + 28);
    v.file_subtype = core::loadLe32(p + 32);
    v.language = core::loadLe16(p + 36);
    v.code_page = core::loadLe16(p + 38);
    const std::uint16_t count = core::loadLe16(p + 40);
    for (std::uint16_t i = 0; i < count && !r.failed(); ++i) {
        std::string key = r.text();
        std::string value = r.text();
        v.strings.emplace_back(std::move(key), std::move(value));
    }
    if (r.failed() || !r.atEnd()) return std::nullopt;
    return v;
}

core::Bytes writeAccelerators(const AcceleratorTable& table) {
    Writer w;
    w.u16(static_cast<std::uint16_t>(table.entries.size()));
    for (const auto& a : table.entries) {
        auto* p = w.reserve(kAcceleratorSize);
        core::storeLe16(p + 0, a.flags);
        core::storeLe16(p + 2, a.key);
        core::storeLe32(p + 4, a.command);
    }
    return w.take();
}

std::optional<AcceleratorTable> readAccelerators(core::ByteView in) {
    Reader r(in);
    AcceleratorTable table;
    const std::uint16_t count = r.u16();
    for (std::uint16_t i = 0; i < count && !r.failed(); ++i) {
        const auto* p = r.take(kAcceleratorSize);
        if (!p) break;
        table.entries.push_back(Accelerator{core::loadLe16(p + 0), core::loadLe16(p + 2), core::loadLe32(p + 4)});
    }
    if (r.failed() || !r.atEnd()) return std::nullopt;
    return table;
}

core::Bytes writeToolbar(const ToolbarResource& t) {
    Writer w;
    auto* p = w.reserve(kToolbarFixedSize);
    core::storeLe16(p + 0, t.image_width);
    core::storeLe16(p + 2, t.image_height);
    core::storeLe16(p + 4, static_cast<std::uint16_t>(t.commands.size()));
    for (const std::uint32_t command : t.commands) core::storeLe32(w.reserve(4), command);
    return w.take();
}

std::optional<ToolbarResource> readToolbar(core::ByteView in) {
    Reader r(in);
    const auto* p = r.take(kToolbarFixedSize);
    if (!p) return std::nullopt;
    ToolbarResource t;
    t.image_width = core::loadLe16(p + 0);
    t.image_height = core::loadLe16(p + 2);
    const std::uint16_t count = core::loadLe16(p + 4);
    for (std::uint16_t i = 0; i < count && !r.failed(); ++i) {
        const auto* q = r.take(4);
        if (!q) break;
        t.commands.push_back(core::loadLe32(q));
    }
    if (r.failed() || !r.atEnd()) return std::nullopt;
    return t;
}

core::Bytes writeMenu(const MenuResource& m) {
    Writer w;
    writeMenuItems(w, m.items);
    return w.take();
}

std::optional<MenuResource> readMenu(core::ByteView in) {
    Reader r(in);
    MenuResource menu;
    if (!readMenuItems(r, menu.items, 0) || !r.atEnd()) return std::nullopt;
    return menu;
}

std::optional<PictureResource> readPicture(core::ByteView in) { return PictureResource{core::Bytes(in.begin(), in.end())}; }

struct Entry {
    ResourceType type;
    std::uint32_t id;
    std::optional<std::string> name;
    core::Bytes payload;
    std::optional<std::uint16_t> scale;  // a scaled picture's DPI percentage
};

core::Error damaged(const std::string& what) {
    return core::makeError(std::errc::invalid_argument, "resource pack: " + what);
}

// Numbered entries of one type, then the named ones.
template <class T, class Write>
void addEntries(std::vector<Entry>& entries, ResourceType type, const std::map<std::uint32_t, T>& numbered,
                const std::map<std::string, T>* named, Write write) {
    for (const auto& [id, value] : numbered) entries.push_back({type, id, std::nullopt, write(value), std::nullopt});
    if (!named) return;
    for (const auto& [name, value] : *named) entries.push_back({type, 0, name, write(value), std::nullopt});
}

// Pictures, each followed by its scaled drawings.
void addPictures(std::vector<Entry>& entries, ResourceType type, const std::map<std::uint32_t, PictureResource>& numbered,
                 const std::map<std::string, PictureResource>& named) {
    auto add = [&](std::uint32_t id, const std::optional<std::string>& name, const PictureResource& picture) {
        entries.push_back({type, id, name, picture.png, std::nullopt});
        for (const auto& [percent, png] : picture.scaled) entries.push_back({type, id, name, png, percent});
    };
    for (const auto& [id, picture] : numbered) add(id, std::nullopt, picture);
    for (const auto& [name, picture] : named) add(0, name, picture);
}

bool validScale(std::uint16_t percent) {
    return percent > 100 && percent <= kPictureScaleMax && percent % kPictureScaleStep == 0;
}

bool hasScaledPictures(const std::map<std::uint32_t, PictureResource>& numbered, const std::map<std::string, PictureResource>& named) {
    auto scaled = [](const auto& entry) { return !entry.second.scaled.empty(); };
    return std::any_of(numbered.begin(), numbered.end(), scaled) || std::any_of(named.begin(), named.end(), scaled);
}

// A scaled drawing of a picture read before it; a second drawing for one percentage is damage.
bool takeScaled(std::map<std::uint32_t, PictureResource>& numbered, std::map<std::string, PictureResource>& named, std::uint32_t id,
                const std::optional<std::string>& name, core::ByteView payload) {
    if (payload.size() < 2) return false;
    const std::uint16_t percent = core::loadLe16(payload.data());
    if (!validScale(percent)) return false;
    PictureResource* picture = nullptr;
    if (name) {
        auto it = named.find(*name);
        picture = it == named.end() ? nullptr : &it->second;
    } else {
        auto it = numbered.find(id);
        picture = it == numbered.end() ? nullptr : &it->second;
    }
    return picture && picture->scaled.emplace(percent, core::Bytes(payload.begin() + 2, payload.end())).second;
}

// Stores a read payload under its id or name; a second entry with the same key is a damaged pack.
template <class T, class Read>
bool takeEntry(std::map<std::uint32_t, T>& numbered, std::map<std::string, T>* named, std::uint32_t id,
               const std::optional<std::string>& name, core::ByteView payload, Read read) {
    auto value = read(payload);
    if (!value) return false;
    if (name) return named && named->emplace(*name, std::move(*value)).second;
    return numbered.emplace(id, std::move(*value)).second;
}

}  // namespace

const core::Bytes& pictureForDpi(const PictureResource& picture, unsigned dpi) {
    // MulDiv(dpi, 100, 96), rounded half away from zero.
    const auto percent = static_cast<std::uint16_t>(std::min<unsigned>((dpi * 100 + 48) / 96, 0xFFFF));
    auto it = picture.scaled.find(percent);
    return it == picture.scaled.end() ? picture.png : it->second;
}

std::string resourceName(std::string_view name) {
    std::string out(name);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

core::Bytes writeResourcePack(const ResourcePack& pack) {
    std::vector<Entry> entries;
    const auto& named = pack.named;
    addPictures(entries, ResourceType::Bitmap, pack.bitmaps, named.bitmaps);
    addPictures(entries, ResourceType::Icon, pack.icons, named.icons);
    addEntries(entries, ResourceType::Menu, pack.menus, &named.menus, writeMenu);
    addEntries(entries, ResourceType::Dialog, pack.dialogs, &named.dialogs, writeDialog);
    addEntries<std::string>(entries, ResourceType::String, pack.strings, nullptr,
                            [](const std::string& s) { return core::Bytes(s.begin(), s.end()); });
    addEntries(entries, ResourceType::Accelerator, pack.accelerators, &named.accelerators, writeAccelerators);
    if (pack.version) entries.push_back({ResourceType::Version, 1, std::nullopt, writeVersion(*pack.version), std::nullopt});
    addEntries(entries, ResourceType::Toolbar, pack.toolbars, &named.toolbars, writeToolbar);

    const bool needs_named_format = !named.empty() || !pack.accelerators.empty() || !pack.toolbars.empty() ||
                                    hasScaledPictures(pack.bitmaps, named.bitmaps) || hasScaledPictures(pack.icons, named.icons);
    core::Bytes out(kPackHeaderSize + entries.size() * kPackEntrySize);
    core::storeLe32(out.data() + 0, kMagic);
    core::storeLe16(out.data() + 4, needs_named_format ? kPackFormatVersionNamed : kPackFormatVersion);
    core::storeLe16(out.data() + 6, pack.language);
    core::storeLe32(out.data() + 8, static_cast<std::uint32_t>(entries.size()));
    core::storeLe32(out.data() + 12, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Writer prefix;
        if (entries[i].name) prefix.text(*entries[i].name);
        if (entries[i].scale) prefix.u16(*entries[i].scale);
        core::Bytes payload = prefix.take();
        payload.insert(payload.end(), entries[i].payload.begin(), entries[i].payload.end());
        std::uint8_t* e = out.data() + kPackHeaderSize + i * kPackEntrySize;
        core::storeLe16(e + 0, static_cast<std::uint16_t>(entries[i].type));
        core::storeLe16(e + 2, static_cast<std::uint16_t>((entries[i].name ? kPackEntryNamed : 0) | (entries[i].scale ? kPackEntryScaled : 0)));
        core::storeLe32(e + 4, entries[i].id);
        core::storeLe32(e + 8, static_cast<std::uint32_t>(out.size()));
        core::storeLe32(e + 12, static_cast<std::uint32_t>(payload.size()));
        out.insert(out.end(), payload.begin(), payload.end());
    }
    return out;
}

core::Result<ResourcePack> readResourcePack(core::ByteView bytes) {
    if (bytes.size() < kPackHeaderSize || core::loadLe32(bytes.data()) != kMagic) return damaged("not a resource pack");
    const std::uint16_t format = core::loadLe16(bytes.data() + 4);
    if (format != kPackFormatVersion && format != kPackFormatVersionNamed) return damaged("unknown format version");
    const bool named_format = format == kPackFormatVersionNamed;
    ResourcePack pack;
    pack.language = core::loadLe16(bytes.data() + 6);
    const std::uint32_t count = core::loadLe32(bytes.data() + 8);
    if (count > (bytes.size() - kPackHeaderSize) / kPackEntrySize) return damaged("entry table runs past the end");
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = bytes.data() + kPackHeaderSize + i * kPackEntrySize;
        const auto type = static_cast<ResourceType>(core::loadLe16(e + 0));
        const std::uint16_t flags = core::loadLe16(e + 2);
        const std::uint32_t id = core::loadLe32(e + 4);
        const std::uint64_t offset = core::loadLe32(e + 8);
        const std::uint64_t size = core::loadLe32(e + 12);
        if (offset + size > bytes.size()) return damaged(fmt::format("entry {} runs past the end", i));
        const std::uint16_t known_flags = named_format ? kPackEntryNamed | kPackEntryScaled : 0;
        if (flags & ~known_flags) return damaged(fmt::format("entry {} has unknown flags", i));
        core::ByteView payload = bytes.subspan(offset, size);
        std::optional<std::string> name;
        if (flags & kPackEntryNamed) {
            Reader r(payload);
            name = r.text();
            if (r.failed() || name->empty()) return damaged(fmt::format("entry {} has a damaged name", i));
            payload = payload.subspan(2 + name->size());
        }
        const std::string what = name ? *name : std::to_string(id);
        auto& n = pack.named;
        bool taken = false;
        if (flags & kPackEntryScaled) {
            if (type == ResourceType::Bitmap) taken = takeScaled(pack.bitmaps, n.bitmaps, id, name, payload);
            else if (type == ResourceType::Icon) taken = takeScaled(pack.icons, n.icons, id, name, payload);
            if (!taken) return damaged(fmt::format("scaled picture {} of type {} is damaged", what, static_cast<unsigned>(type)));
            continue;
        }
        switch (type) {
            case ResourceType::Bitmap: taken = takeEntry(pack.bitmaps, &n.bitmaps, id, name, payload, readPicture); break;
            case ResourceType::Icon: taken = takeEntry(pack.icons, &n.icons, id, name, payload, readPicture); break;
            case ResourceType::Menu: taken = takeEntry(pack.menus, &n.menus, id, name, payload, readMenu); break;
            case ResourceType::Dialog: taken = takeEntry(pack.dialogs, &n.dialogs, id, name, payload, readDialog); break;
            case ResourceType::String:
                taken = takeEntry<std::string>(pack.strings, nullptr, id, name, payload, [](core::ByteView v) {
                    return std::optional<std::string>(std::in_place, v.begin(), v.end());
                });
                break;
            case ResourceType::Accelerator:
                taken = named_format && takeEntry(pack.accelerators, &n.accelerators, id, name, payload, readAccelerators);
                break;
            case ResourceType::Toolbar:
                taken = named_format && takeEntry(pack.toolbars, &n.toolbars, id, name, payload, readToolbar);
                break;
            case ResourceType::Version: {
                auto version = readVersion(payload);
                if (!version || name || pack.version) return damaged("version information is damaged");
                pack.version = std::move(*version);
                taken = true;
                break;
            }
            default: return damaged(fmt::format("unknown resource type {}", static_cast<unsigned>(type)));
        }
        if (!taken) return damaged(fmt::format("resource {} of type {} is damaged", what, static_cast<unsigned>(type)));
    }
    return pack;
}

core::Result<ResourcePack> loadResourcePackFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return core::errnoError("open " + path);
    const core::Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return readResourcePack(bytes);
}

core::Result<void> saveResourcePackFile(const ResourcePack& pack, const std::string& path) {
    const core::Bytes bytes = writeResourcePack(pack);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return core::errnoError("create " + path);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return core::errnoError("write " + path);
    return core::ok();
}

namespace {

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c == '"') out += "\"\"";
        else out += c;
    }
    return out + "\"";
}

void describeMenu(std::string& out, const std::vector<MenuItem>& items, int depth) {
    for (const auto& item : items) {
        out.append(static_cast<std::size_t>(depth) * 2 + 2, ' ');
        if (item.flags & kMenuSeparator) out += "separator\n";
        else if (item.flags & kMenuPopup) out += fmt::format("popup {}\n", quoted(item.text));
        else out += fmt::format("item {} {} flags 0x{:x}\n", item.id, quoted(item.text), item.flags);
        if (item.flags & kMenuPopup) describeMenu(out, item.children, depth + 1);
    }
}

void describeDialog(std::string& out, const std::string& key, const DialogResource& d) {
    out += fmt::format("dialog {} ({}, {}, {}, {}) style 0x{:08x} exstyle 0x{:08x} font {} {} caption {}\n", key, d.x, d.y,
                       d.cx, d.cy, d.style, d.ex_style, d.point_size, quoted(d.font_face), quoted(d.caption));
    for (const auto& c : d.controls) {
        out += fmt::format("  control {} {} ({}, {}, {}, {}) style 0x{:08x} exstyle 0x{:08x} {}\n",
                           static_cast<std::int32_t>(c.id), c.class_name, c.x, c.y, c.cx, c.cy, c.style, c.ex_style,
                           c.picture_id ? fmt::format("picture {}", *c.picture_id) : quoted(c.text));
    }
}

void describeAccelerators(std::string& out, const std::string& key, const AcceleratorTable& table) {
    out += fmt::format("accelerators {}\n", key);
    for (const auto& a : table.entries) {
        std::string modifiers;
        if (a.flags & kAccelControl) modifiers += "Ctrl+";
        if (a.flags & kAccelShift) modifiers += "Shift+";
        if (a.flags & kAccelAlt) modifiers += "Alt+";
        out += fmt::format("  {}{} 0x{:02x} command {}\n", modifiers, (a.flags & kAccelVirtKey) ? "key" : "char", a.key, a.command);
    }
}

void describeToolbar(std::string& out, const std::string& key, const ToolbarResource& t) {
    out += fmt::format("toolbar {} images {} x {}\n", key, t.image_width, t.image_height);
    for (const std::uint32_t command : t.commands) out += command ? fmt::format("  button {}\n", command) : "  separator\n";
}

void describeMenuResource(std::string& out, const std::string& key, const MenuResource& m) {
    out += fmt::format("menu {}\n", key);
    describeMenu(out, m.items, 0);
}

// Every resource of a kind, numbered ones first, then the named ones in quotes.
template <class T, class Describe>
void describeAll(std::string& out, const std::map<std::uint32_t, T>& numbered, const std::map<std::string, T>& named,
                 Describe describe) {
    for (const auto& [id, value] : numbered) describe(out, std::to_string(id), value);
    for (const auto& [name, value] : named) describe(out, quoted(name), value);
}

}  // namespace

std::string describeResourcePack(const ResourcePack& pack) {
    std::string out = fmt::format("language 0x{:04x}\n", pack.language);
    describeAll(out, pack.dialogs, pack.named.dialogs, describeDialog);
    describeAll(out, pack.menus, pack.named.menus, describeMenuResource);
    describeAll(out, pack.accelerators, pack.named.accelerators, describeAccelerators);
    describeAll(out, pack.toolbars, pack.named.toolbars, describeToolbar);
    for (const auto& [id, s] : pack.strings) out += fmt::format("string {} {}\n", id, quoted(s));
    auto picture = [](const char* kind) {
        return [kind](std::string& o, const std::string& key, const PictureResource& p) {
            o += fmt::format("{} {} {} bytes", kind, key, p.png.size());
            for (const auto& [percent, png] : p.scaled) o += fmt::format(", {} % {} bytes", percent, png.size());
            o += "\n";
        };
    };
    describeAll(out, pack.icons, pack.named.icons, picture("icon"));
    describeAll(out, pack.bitmaps, pack.named.bitmaps, picture("bitmap"));
    if (pack.version) {
        const auto& v = *pack.version;
        out += fmt::format("version {}.{}.{}.{}\n", v.file_version[0], v.file_version[1], v.file_version[2], v.file_version[3]);
        for (const auto& [k, val] : v.strings) out += fmt::format("  {} {}\n", quoted(k), quoted(val));
    }
    return out;
}

}  // namespace platform::ui
