#include "platform/system_volume.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>

#include <unistd.h>

namespace platform {

SystemVolume::SystemVolume(const Root& root) : path_(root.runDir() / "volume") {}

core::Result<int> SystemVolume::get() const {
    std::ifstream in(path_);
    if (!in) {
        std::error_code ec;
        if (!std::filesystem::exists(path_, ec) && !ec) return kInitialPercent;
        return core::makeError(std::errc::io_error, "read " + path_.string());
    }
    std::string text;
    std::getline(in, text);
    int percent = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), percent);
    if (error != std::errc() || end != text.data() + text.size() || percent < 0 || percent > 100)
        return core::makeError(std::errc::invalid_argument, "volume in " + path_.string());
    return percent;
}

core::Result<void> SystemVolume::set(int percent) {
    if (auto made = ensureDirectory(path_.parent_path()); !made) return made.error();
    const auto temp = path_.string() + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << std::clamp(percent, 0, 100) << '\n';
        if (!out.flush()) return core::makeError(std::errc::io_error, "write " + temp);
    }
    if (::rename(temp.c_str(), path_.c_str()) != 0) return core::errnoError("rename " + temp);
    return core::ok();
}

}  // namespace platform
