#pragma once

#include "core/result.hpp"
#include "platform/root.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace platform {

// The service control manager's answers that callers tell apart, with Windows' error numbers.
enum class ServiceError {
    alreadyRunning = 1056,  // ERROR_SERVICE_ALREADY_RUNNING
    disabled = 1058,        // ERROR_SERVICE_DISABLED
    doesNotExist = 1060,    // ERROR_SERVICE_DOES_NOT_EXIST
    notActive = 1062,       // ERROR_SERVICE_NOT_ACTIVE
};
const std::error_category& serviceCategory();
std::error_code make_error_code(ServiceError error);

// Windows services (drivers among them) as the system controls them, kept as one small file per
// service below run/services; names compare case-insensitively. Nothing runs: a service's state
// is what start and stop made it, and velmar-sim installs services and sets their states.
class Services {
public:
    enum class State { stopped = 1, running = 4 };                       // SERVICE_STOPPED / RUNNING
    enum class StartType { automatic = 2, demand = 3, disabled = 4 };    // SERVICE_*_START / DISABLED

    struct Status {
        State state = State::stopped;
        StartType start_type = StartType::demand;
    };

    explicit Services(const Root& root);

    core::Result<Status> status(const std::string& name) const;
    // StartService: a disabled or already running service fails.
    core::Result<void> start(const std::string& name);
    // ControlService(SERVICE_CONTROL_STOP): a service that is not running fails.
    core::Result<void> stop(const std::string& name);
    // ChangeServiceConfig of the start type only.
    core::Result<void> setStartType(const std::string& name, StartType start_type);

    // Scripting: the service exists in the given state.
    core::Result<void> install(const std::string& name, Status status);
    // Scripting: the service is no longer installed (gone already is no failure).
    core::Result<void> remove(const std::string& name);

private:
    std::filesystem::path pathOf(const std::string& name) const;
    core::Result<void> write(const std::string& name, Status status);

    std::filesystem::path dir_;
};

}  // namespace platform

template <>
struct std::is_error_code_enum<platform::ServiceError> : std::true_type {};
