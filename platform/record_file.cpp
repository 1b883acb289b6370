#include "platform/record_file.hpp"

#include "platform/root.hpp"

#include <algorithm>
#include <fstream>

namespace platform {

RecordFile RecordFile::read(const std::filesystem::path& path) {
    RecordFile file;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) file.add(line.substr(0, eq), line.substr(eq + 1));
    }
    return file;
}

core::Result<void> RecordFile::write(const std::filesystem::path& path) const {
    if (auto made = ensureDirectory(path.parent_path()); !made) return made.error();
    const auto temp = path.string() + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        for (const auto& [key, value] : fields_) out << key << '=' << value << '\n';
        if (!out.flush()) return core::makeError(std::errc::io_error, "write " + temp);
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) return core::Error{ec, "write " + path.string()};
    return core::ok();
}

std::string RecordFile::get(const std::string& key, const std::string& fallback) const {
    for (const auto& [name, value] : fields_)
        if (name == key) return value;
    return fallback;
}

std::vector<std::string> RecordFile::all(const std::string& key) const {
    std::vector<std::string> values;
    for (const auto& [name, value] : fields_)
        if (name == key) values.push_back(value);
    return values;
}

void RecordFile::set(const std::string& key, const std::string& value) {
    erase(key);
    add(key, value);
}

void RecordFile::erase(const std::string& key) {
    std::erase_if(fields_, [&](const auto& field) { return field.first == key; });
}

bool RecordFile::isPrintable(const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

}  // namespace platform
