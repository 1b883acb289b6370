#include "platform/private_profile.hpp"

#include "core/log.hpp"
#include "core/utf16.hpp"
#include "platform/file.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace platform {
namespace {

constexpr unsigned char kBom[] = {0xFF, 0xFE};
constexpr const char* kProfileArea = "profile";

struct IniText {
    bool utf16 = false;
    std::vector<std::string> lines;
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A missing file reads as empty; one that cannot be read whole (not a regular file, over the size
// limit) is an error, logged once here, which readers take as missing and writers do not replace.
core::Result<IniText> load(const std::filesystem::path& file) {
    auto read = readSmallFile(file, kMaxProfileSize);
    if (!read) {
        if (read.error().code == std::errc::no_such_file_or_directory) return IniText{};
        core::log::warn(kProfileArea, "{} is not used: {}", file.string(), read.error().message());
        return read.error();
    }
    const core::Bytes& bytes = *read;
    IniText ini;
    std::string text;
    if (bytes.size() >= 2 && bytes[0] == kBom[0] && bytes[1] == kBom[1]) {
        ini.utf16 = true;
        text = core::utf16LeToUtf8(core::ByteView(bytes).subspan(2));
    } else {
        text.assign(bytes.begin(), bytes.end());
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ini.lines.push_back(line);
        start = end + 1;
    }
    return ini;
}

core::Result<void> store(const std::filesystem::path& file, const IniText& ini) {
    std::string text;
    for (const auto& line : ini.lines) text += line + "\r\n";
    core::Bytes bytes;
    if (ini.utf16) {
        bytes.assign(std::begin(kBom), std::end(kBom));
        const auto wide = core::utf8ToUtf16Le(text);
        bytes.insert(bytes.end(), wide.begin(), wide.end());
    } else {
        bytes.assign(text.begin(), text.end());
    }
    auto out = File::open(file, File::Access::readWrite, File::Share::readWrite, File::Disposition::createAlways);
    if (!out) return out.error();
    auto written = out->write(bytes);
    if (!written || *written != bytes.size()) return core::makeError(std::errc::io_error, "write " + file.string());
    return core::ok();
}

bool isSection(const std::string& line, std::string* name = nullptr) {
    const auto t = trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    if (name != nullptr) *name = lower(trim(t.substr(1, t.size() - 2)));
    return true;
}

// The line index of the key within the section, and where the section ends.
struct Place {
    std::optional<std::size_t> section;
    std::optional<std::size_t> key;
    std::size_t section_end = 0;
};

Place find(const IniText& ini, const std::string& section, const std::string& key) {
    Place place;
    const auto want_section = lower(section);
    const auto want_key = lower(key);
    for (std::size_t i = 0; i < ini.lines.size(); ++i) {
        std::string name;
        if (isSection(ini.lines[i], &name)) {
            if (place.section) break;
            if (name == want_section) place.section = i;
            continue;
        }
        if (!place.section) continue;
        place.section_end = i + 1;
        const auto equals = ini.lines[i].find('=');
        if (equals != std::string::npos && lower(trim(ini.lines[i].substr(0, equals))) == want_key && !place.key)
            place.key = i;
    }
    if (place.section && place.section_end == 0) place.section_end = *place.section + 1;
    return place;
}

}  // namespace

std::optional<std::string> readProfileString(const std::filesystem::path& file, const std::string& section,
                                             const std::string& key) {
    auto ini = load(file);
    if (!ini) return std::nullopt;
    const auto place = find(*ini, section, key);
    if (!place.key) return std::nullopt;
    const auto& line = ini->lines[*place.key];
    return trim(line.substr(line.find('=') + 1));
}

core::Result<void> checkProfileFile(const std::filesystem::path& file) {
    auto ini = load(file);
    if (!ini) return ini.error();
    return core::ok();
}

core::Result<void> writeProfileString(const std::filesystem::path& file, const std::string& section,
                                      const std::string& key, const std::string& value) {
    auto loaded = load(file);
    if (!loaded) return loaded.error();
    IniText& ini = *loaded;
    const auto place = find(ini, section, key);
    const std::string line = key + "=" + value;
    if (place.key) {
        ini.lines[*place.key] = line;
    } else if (place.section) {
        ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(place.section_end), line);
    } else {
        ini.lines.push_back("[" + section + "]");
        ini.lines.push_back(line);
    }
    return store(file, ini);
}

}  // namespace platform
