#pragma once

#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tests {

// Runs the openssl command with `args`, for making keys and certificates; a test failure that
// names the subcommand when it does not succeed.
inline void openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    platform::ProcessOptions options;
    options.timeout = std::chrono::seconds(30);
    const auto made = platform::runProcess(args, options);
    ASSERT_TRUE(made && made->exit_code == 0) << args[1];
}

}  // namespace tests
