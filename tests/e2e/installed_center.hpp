#pragma once

#include "platform/registry.hpp"
#include "platform/services.hpp"
#include "tests/support/child_process.hpp"

#include <gtest/gtest.h>

namespace tests {

// The installation as the built desktop program checks it on a root: its Run value (naming the
// program where it runs from) and the companion service running.
inline void installBuiltCenter(const platform::Root& root, const std::filesystem::path& program = builtProgram("VelmarCenter")) {
    const platform::Registry registry(root.registryDir());
    auto run = registry.create(platform::Registry::Hive::localMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
    EXPECT_TRUE(run && run->setString("Velmar Center", program.string()));
    EXPECT_TRUE(platform::Services(root).install(
        "VelmarServ", {platform::Services::State::running, platform::Services::StartType::automatic}));
}

}  // namespace tests
