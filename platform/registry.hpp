#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "platform/registry_notification.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The Windows registry as a folder tree below the root: a key is a folder, a value a file that
// holds its type (u32, little-endian) and its data as Windows stores it. Key and value names are
// compared case-insensitively, as Windows does.
class Registry {
public:
    enum class Hive { localMachine, currentUser };
    enum class Type : std::uint32_t { string = 1, binary = 3, dword = 4, multiString = 7 };

    class Key {
    public:
        const std::filesystem::path& dir() const { return dir_; }

        core::Result<void> setDword(const std::string& name, std::uint32_t value) const;
        core::Result<void> setBinary(const std::string& name, core::ByteView data) const;
        // Stored as UTF-16LE with its terminating NUL, like REG_SZ.
        core::Result<void> setString(const std::string& name, const std::string& utf8) const;
        std::optional<std::uint32_t> getDword(const std::string& name) const;
        std::optional<core::Bytes> getBinary(const std::string& name) const;
        std::optional<std::string> getString(const std::string& name) const;
        // REG_MULTI_SZ: every string NUL-terminated, the list ended by a second NUL (UTF-16LE).
        core::Result<void> setMultiString(const std::string& name, const std::vector<std::string>& utf8) const;
        // The strings of a REG_MULTI_SZ or REG_SZ value up to the first empty one, however long
        // the value; nothing when it is missing or of another type.
        std::optional<std::vector<std::string>> getMultiString(const std::string& name) const;
        core::Result<void> deleteValue(const std::string& name) const;
        std::vector<std::string> subkeys() const;
        // RegNotifyChangeKeyValue, asynchronous: the next change of the key (with subtree: or of
        // any key below it) sets the event once. Keep the result while waiting; dropping it ends
        // the registration, as closing the key handle does.
        core::Result<std::unique_ptr<RegistryNotification>> notify(bool subtree, std::shared_ptr<Event> event) const;

    private:
        friend class Registry;
        explicit Key(std::filesystem::path dir) : dir_(std::move(dir)) {}
        core::Result<void> setValue(const std::string& name, Type type, core::ByteView data) const;
        std::optional<std::pair<Type, core::Bytes>> getValue(const std::string& name) const;
        std::filesystem::path dir_;
    };

    explicit Registry(std::filesystem::path dir) : dir_(std::move(dir)) {}

    // RegOpenKeyEx: fails with no_such_file_or_directory when the key does not exist.
    core::Result<Key> open(Hive hive, const std::string& path) const;
    // RegCreateKeyEx: opens the key, creating it and its parents when missing.
    core::Result<Key> create(Hive hive, const std::string& path) const;
    // RegDeleteTree: the key with its values and subkeys; no_such_file_or_directory when missing.
    core::Result<void> deleteTree(Hive hive, const std::string& path) const;

private:
    std::filesystem::path keyDir(Hive hive, const std::string& path) const;
    std::filesystem::path dir_;
};

}  // namespace platform
