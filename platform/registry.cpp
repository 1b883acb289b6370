#include "platform/registry.hpp"

#include "core/utf16.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace platform {
namespace {

constexpr const char* kValueSuffix = "#";

// Lower case, with '/' and '%' escaped so that any Windows name is one file name.
std::string fileName(const std::string& name) {
    std::string out;
    for (const char c : name) {
        if (c == '/' || c == '%') {
            static constexpr char kHex[] = "0123456789abcdef";
            out += '%';
            out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
            out += kHex[static_cast<unsigned char>(c) & 0xF];
        } else {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

std::filesystem::path valuePath(const std::filesystem::path& dir, const std::string& name) {
    return dir / (fileName(name.empty() ? std::string("@") : name) + kValueSuffix);
}

}  // namespace

std::filesystem::path Registry::keyDir(Hive hive, const std::string& path) const {
    std::filesystem::path dir = dir_ / (hive == Hive::localMachine ? "hklm" : "hkcu");
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('\\', start), path.size());
        if (end > start) {
            const std::string part = path.substr(start, end - start);
            dir /= (part == "." || part == "..") ? fileName("%" + part) : fileName(part);
        }
        start = end + 1;
    }
    return dir;
}

core::Result<Registry::Key> Registry::open(Hive hive, const std::string& path) const {
    auto dir = keyDir(hive, path);
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        return core::makeError(std::errc::no_such_file_or_directory, "open registry key " + path);
    return Key(std::move(dir));
}

core::Result<Registry::Key> Registry::create(Hive hive, const std::string& path) const {
    auto dir = keyDir(hive, path);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return core::Error{ec, "create registry key " + path};
    return Key(std::move(dir));
}

core::Result<void> Registry::deleteTree(Hive hive, const std::string& path) const {
    const auto dir = keyDir(hive, path);
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        return core::makeError(std::errc::no_such_file_or_directory, "delete registry key " + path);
    std::filesystem::remove_all(dir, ec);
    if (ec) return core::Error{ec, "delete registry key " + path};
    return core::ok();
}

core::Result<void> Registry::Key::setValue(const std::string& name, Type type, core::ByteView data) const {
    const auto path = valuePath(dir_, name);
    const auto temp = path.string() + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        std::uint8_t head[4];
        core::storeLe32(head, static_cast<std::uint32_t>(type));
        out.write(reinterpret_cast<const char*>(head), sizeof head);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        if (!out.flush()) return core::makeError(std::errc::io_error, "write registry value " + name);
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);  // readers see the old value or the new one, never half
    if (ec) return core::Error{ec, "write registry value " + name};
    return core::ok();
}

std::optional<std::pair<Registry::Type, core::Bytes>> Registry::Key::getValue(const std::string& name) const {
    std::ifstream in(valuePath(dir_, name), std::ios::binary);
    if (!in) return std::nullopt;
    core::Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.size() < 4) return std::nullopt;
    const auto type = static_cast<Type>(core::loadLe32(all.data()));
    return std::make_pair(type, core::Bytes(all.begin() + 4, all.end()));
}

core::Result<void> Registry::Key::setDword(const std::string& name, std::uint32_t value) const {
    std::uint8_t data[4];
    core::storeLe32(data, value);
    return setValue(name, Type::dword, data);
}

core::Result<void> Registry::Key::setBinary(const std::string& name, core::ByteView data) const {
    return setValue(name, Type::binary, data);
}

core::Result<void> Registry::Key::setString(const std::string& name, const std::string& utf8) const {
    core::Bytes data = core::utf8ToUtf16Le(utf8);
    data.push_back(0);
    data.push_back(0);
    return setValue(name, Type::string, data);
}

std::optional<std::uint32_t> Registry::Key::getDword(const std::string& name) const {
    auto value = getValue(name);
    if (!value || value->first != Type::dword || value->second.size() != 4) return std::nullopt;
    return core::loadLe32(value->second.data());
}

std::optional<core::Bytes> Registry::Key::getBinary(const std::string& name) const {
    auto value = getValue(name);
    if (!value) return std::nullopt;
    return std::move(value->second);
}

std::optional<std::string> Registry::Key::getString(const std::string& name) const {
    auto value = getValue(name);
    if (!value || value->first != Type::string) return std::nullopt;
    return core::utf16LeToUtf8(value->second);
}

core::Result<void> Registry::Key::setMultiString(const std::string& name, const std::vector<std::string>& utf8) const {
    core::Bytes data;
    for (const auto& text : utf8) {
        const auto units = core::utf8ToUtf16Le(text);
        data.insert(data.end(), units.begin(), units.end());
        data.push_back(0);
        data.push_back(0);
    }
    data.push_back(0);
    data.push_back(0);
    return setValue(name, Type::multiString, data);
}

std::optional<std::vector<std::string>> Registry::Key::getMultiString(const std::string& name) const {
    auto value = getValue(name);
    if (!value || (value->first != Type::multiString && value->first != Type::string)) return std::nullopt;
    const core::Bytes& data = value->second;
    std::vector<std::string> strings;
    std::size_t start = 0;
    // A list without its closing NULs still ends with the data.
    for (std::size_t i = 0; i + 1 < data.size() + 2; i += 2) {
        const bool end = i + 1 >= data.size() || (data[i] == 0 && data[i + 1] == 0);
        if (!end) continue;
        if (i == start) break;
        strings.push_back(core::utf16LeToUtf8(core::ByteView(data).subspan(start, i - start)));
        start = i + 2;
    }
    return strings;
}

core::Result<void> Registry::Key::deleteValue(const std::string& name) const {
    std::error_code ec;
    if (!std::filesystem::remove(valuePath(dir_, name), ec))
        return core::Error{ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory),
                           "delete registry value " + name};
    return core::ok();
}

std::vector<std::string> Registry::Key::subkeys() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec))
        if (entry.is_directory()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

core::Result<std::unique_ptr<RegistryNotification>> Registry::Key::notify(bool subtree,
                                                                         std::shared_ptr<Event> event) const {
    return RegistryNotification::arm(dir_, subtree, std::move(event));
}

}  // namespace platform
