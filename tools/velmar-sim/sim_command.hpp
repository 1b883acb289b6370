#pragma once

#include "platform/root.hpp"

#include <string>
#include <vector>

// velmar-sim drives the stand-ins of a running instance from outside. Each facility adds its
// commands in a file of its own with a static SimCommandRegistration, so main.cpp never changes.
namespace velmar_sim {

using Args = std::vector<std::string>;

struct SimCommand {
    std::string name;   // first word after the options, e.g. "event"
    std::string usage;  // one or more lines shown by --help
    // Gets the words after the name; returns the process exit code.
    int (*run)(const Args& args, const platform::Root& root);
};

struct SimCommandRegistration {
    explicit SimCommandRegistration(SimCommand command);
};

const std::vector<SimCommand>& commands();

}  // namespace velmar_sim
