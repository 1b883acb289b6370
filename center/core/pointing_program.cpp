#include "center/core/pointing_program.hpp"

#include "core/log.hpp"
#include "platform/process.hpp"
#include "platform/process_table.hpp"

namespace Velmar::Center {
namespace {

constexpr const char* kPointingArea = "pointing";

}  // namespace

void PointingProgram::End() {
    path_.reset();
    const auto process = platform::ProcessTable::findByExecutableName(executable_name_);
    if (!process) return;
    path_ = platform::ProcessTable::executablePath(process->pid);
    if (!path_) return;
    if (path_->find(kMakerText) == std::string::npos) {
        path_.reset();
        return;
    }
    if (!platform::ProcessTable::terminate(process->pid)) {
        core::log::warn(kPointingArea, "the pointing program {} could not be ended", process->pid);
        path_.reset();
        return;
    }
    core::log::info(kPointingArea, "pointing program ended while the input is away");
}

void PointingProgram::Restart(const platform::Root& root) {
    if (!path_) return;
    // Quoted whole so that the path is the program and no part of it an argument; a path that
    // holds a quote cannot be said that way and is not run.
    if (path_->find('"') != std::string::npos) {
        core::log::warn(kPointingArea, "the pointing program's path cannot be started");
        path_.reset();
        return;
    }
    auto started = platform::startProcess(root, "\"" + *path_ + "\"");
    if (!started) {
        core::log::warn(kPointingArea, "the pointing program did not start again: {}", started.error().message());
        return;
    }
    path_.reset();
}

}  // namespace Velmar::Center
