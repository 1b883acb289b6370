#include "platform/ui/resources/resource_pack.hpp"

#include <fmt/format.h>

#include <algorithm>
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

struct Entry {
    ResourceType type;
    std::uint32_t id;
    core::Bytes payload;
};

core::Error damaged(const std::string& what) {
    return core::makeError(std::errc::invalid_argument, "resource pack: " + what);
}

}  // namespace

core::Bytes writeResourcePack(const ResourcePack& pack) {
    std::vector<Entry> entries;
    auto picture = [](const PictureResource& p) { return p.png; };
    for (const auto& [id, p] : pack.bitmaps) entries.push_back({ResourceType::Bitmap, id, picture(p)});
    for (const auto& [id, p] : pack.icons) entries.push_back({ResourceType::Icon, id, picture(p)});
    for (const auto& [id, m] : pack.menus) {
        Writer w;
        writeMenuItems(w, m.items);
        entries.push_back({ResourceType::Menu, id, w.take()});
    }
    for (const auto& [id, d] : pack.dialogs) entries.push_back({ResourceType::Dialog, id, writeDialog(d)});
    for (const auto& [id, s] : pack.strings) entries.push_back({ResourceType::String, id, core::Bytes(s.begin(), s.end())});
    if (pack.version) entries.push_back({ResourceType::Version, 1, writeVersion(*pack.version)});

    core::Bytes out(kPackHeaderSize + entries.size() * kPackEntrySize);
    core::storeLe32(out.data() + 0, kMagic);
    core::storeLe16(out.data() + 4, kPackFormatVersion);
    core::storeLe16(out.data() + 6, pack.language);
    core::storeLe32(out.data() + 8, static_cast<std::uint32_t>(entries.size()));
    core::storeLe32(out.data() + 12, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint8_t* e = out.data() + kPackHeaderSize + i * kPackEntrySize;
        core::storeLe16(e + 0, static_cast<std::uint16_t>(entries[i].type));
        core::storeLe16(e + 2, 0);
        core::storeLe32(e + 4, entries[i].id);
        core::storeLe32(e + 8, static_cast<std::uint32_t>(out.size()));
        core::storeLe32(e + 12, static_cast<std::uint32_t>(entries[i].payload.size()));
        out.insert(out.end(), entries[i].payload.begin(), entries[i].payload.end());
    }
    return out;
}

core::Result<ResourcePack> readResourcePack(core::ByteView bytes) {
    if (bytes.size() < kPackHeaderSize || core::loadLe32(bytes.data()) != kMagic) return damaged("not a resource pack");
    if (core::loadLe16(bytes.data() + 4) != kPackFormatVersion) return damaged("unknown format version");
    ResourcePack pack;
    pack.language = core::loadLe16(bytes.data() + 6);
    const std::uint32_t count = core::loadLe32(bytes.data() + 8);
    if (count > (bytes.size() - kPackHeaderSize) / kPackEntrySize) return damaged("entry table runs past the end");
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = bytes.data() + kPackHeaderSize + i * kPackEntrySize;
        const auto type = static_cast<ResourceType>(core::loadLe16(e + 0));
        const std::uint32_t id = core::loadLe32(e + 4);
        const std::uint64_t offset = core::loadLe32(e + 8);
        const std::uint64_t size = core::loadLe32(e + 12);
        if (offset + size > bytes.size()) return damaged(fmt::format("entry {} runs past the end", i));
        const core::ByteView payload = bytes.subspan(offset, size);
        switch (type) {
            case ResourceType::Bitmap: pack.bitmaps[id].png.assign(payload.begin(), payload.end()); break;
            case ResourceType::Icon: pack.icons[id].png.assign(payload.begin(), payload.end()); break;
            case ResourceType::String: pack.strings[id].assign(payload.begin(), payload.end()); break;
            case ResourceType::Dialog: {
                auto dialog = readDialog(payload);
                if (!dialog) return damaged(fmt::format("dialog {} is damaged", id));
                pack.dialogs[id] = std::move(*dialog);
                break;
            }
            case ResourceType::Menu: {
                Reader r(payload);
                MenuResource menu;
                if (!readMenuItems(r, menu.items, 0) || !r.atEnd()) return damaged(fmt::format("menu {} is damaged", id));
                pack.menus[id] = std::move(menu);
                break;
            }
            case ResourceType::Version: {
                auto version = readVersion(payload);
                if (!version) return damaged("version information is damaged");
                pack.version = std::move(*version);
                break;
            }
            default: return damaged(fmt::format("unknown resource type {}", static_cast<unsigned>(type)));
        }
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

}  // namespace

std::string describeResourcePack(const ResourcePack& pack) {
    std::string out = fmt::format("language 0x{:04x}\n", pack.language);
    for (const auto& [id, d] : pack.dialogs) {
        out += fmt::format("dialog {} ({}, {}, {}, {}) style 0x{:08x} exstyle 0x{:08x} font {} {} caption {}\n", id, d.x,
                           d.y, d.cx, d.cy, d.style, d.ex_style, d.point_size, quoted(d.font_face), quoted(d.caption));
        for (const auto& c : d.controls) {
            out += fmt::format("  control {} {} ({}, {}, {}, {}) style 0x{:08x} exstyle 0x{:08x} {}\n",
                               static_cast<std::int32_t>(c.id), c.class_name, c.x, c.y, c.cx, c.cy, c.style, c.ex_style,
                               c.picture_id ? fmt::format("picture {}", *c.picture_id) : quoted(c.text));
        }
    }
    for (const auto& [id, m] : pack.menus) {
        out += fmt::format("menu {}\n", id);
        describeMenu(out, m.items, 0);
    }
    for (const auto& [id, s] : pack.strings) out += fmt::format("string {} {}\n", id, quoted(s));
    for (const auto& [id, p] : pack.icons) out += fmt::format("icon {} {} bytes\n", id, p.png.size());
    for (const auto& [id, p] : pack.bitmaps) out += fmt::format("bitmap {} {} bytes\n", id, p.png.size());
    if (pack.version) {
        const auto& v = *pack.version;
        out += fmt::format("version {}.{}.{}.{}\n", v.file_version[0], v.file_version[1], v.file_version[2], v.file_version[3]);
        for (const auto& [k, val] : v.strings) out += fmt::format("  {} {}\n", quoted(k), quoted(val));
    }
    return out;
}

}  // namespace platform::ui
