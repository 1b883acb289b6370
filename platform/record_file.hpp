#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The small state files of the simulated facilities (Bluetooth world, services, devices): one
// "key=value" per line, a key may repeat. A file is replaced whole by a rename, so a reader in
// another process sees the old or the new content, never a mix.
class RecordFile {
public:
    RecordFile() = default;

    static RecordFile read(const std::filesystem::path& path);
    core::Result<void> write(const std::filesystem::path& path) const;

    // The first value of the key, or the fallback.
    std::string get(const std::string& key, const std::string& fallback = {}) const;
    std::vector<std::string> all(const std::string& key) const;
    void add(const std::string& key, const std::string& value) { fields_.emplace_back(key, value); }
    // Replaces every value of the key by one.
    void set(const std::string& key, const std::string& value);
    void erase(const std::string& key);
    bool empty() const { return fields_.empty(); }

    // Values become one line: keys and values with control characters are refused by the callers.
    static bool isPrintable(const std::string& text);

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace platform
