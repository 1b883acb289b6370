#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <string>

namespace platform {

// Every folder the system touches lives below one root, so two instances (or a test) can run side
// by side. The Windows known folders map to fixed places below it.
class Root {
public:
    explicit Root(std::filesystem::path dir);

    // VELMAR_ROOT when set, else a per-user folder ($XDG_DATA_HOME or ~/.local/share)/velmar.
    static Root fromEnvironment();

    const std::filesystem::path& dir() const { return dir_; }

    // FOLDERID_ProgramData; created on first use, an error when it cannot be.
    core::Result<std::filesystem::path> programData() const;
    // The per-user roaming application data folder of the current user.
    core::Result<std::filesystem::path> roamingAppData() const;
    // FOLDERID_LocalAppData, the per-user folder that does not roam; created on first use.
    core::Result<std::filesystem::path> localAppData() const;
    // FOLDERID_Profile of the current user and FOLDERID_Public; created on first use.
    core::Result<std::filesystem::path> userProfile() const;
    core::Result<std::filesystem::path> publicFolder() const;
    std::filesystem::path registryDir() const { return dir_ / "registry"; }
    std::filesystem::path trustDir() const { return dir_ / "trust"; }
    std::filesystem::path runDir() const { return dir_ / "run"; }
    // The named events of every process of the root.
    std::filesystem::path eventsDir() const { return runDir() / "events"; }
    std::filesystem::path drivesDir() const { return dir_ / "drives"; }
    std::filesystem::path system32Dir() const { return dir_ / "Windows" / "System32"; }
    // The machine's hosts file, where peers' host names are mapped to their addresses.
    std::filesystem::path hostsFile() const { return system32Dir() / "drivers" / "etc" / "hosts"; }

private:
    core::Result<std::filesystem::path> appDataFolder(const char* name) const;

    std::filesystem::path dir_;
};

// Creates the folder and its parents when missing.
core::Result<void> ensureDirectory(const std::filesystem::path& dir);

}  // namespace platform
