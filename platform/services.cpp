#include "platform/services.hpp"

#include "platform/record_file.hpp"

#include <algorithm>
#include <cctype>

namespace platform {
namespace {

class ServiceCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "service"; }
    std::string message(int value) const override {
        switch (static_cast<ServiceError>(value)) {
            case ServiceError::alreadyRunning: return "an instance of the service is already running";
            case ServiceError::disabled: return "the service is disabled";
            case ServiceError::doesNotExist: return "the specified service does not exist";
            case ServiceError::notActive: return "the service has not been started";
        }
        return "service error " + std::to_string(value);
    }
};

bool validName(const std::string& name) {
    return !name.empty() && name.size() <= 256 && RecordFile::isPrintable(name) &&
           name.find_first_of("/\\") == std::string::npos && name != "." && name != "..";
}

}  // namespace

const std::error_category& serviceCategory() {
    static const ServiceCategory category;
    return category;
}

std::error_code make_error_code(ServiceError error) { return {static_cast<int>(error), serviceCategory()}; }

Services::Services(const Root& root) : dir_(root.runDir() / "services") {}

std::filesystem::path Services::pathOf(const std::string& name) const {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return dir_ / lower;
}

core::Result<Services::Status> Services::status(const std::string& name) const {
    std::error_code ec;
    if (!validName(name) || !std::filesystem::is_regular_file(pathOf(name), ec))
        return core::Error{ServiceError::doesNotExist, "open service " + name};
    const auto file = RecordFile::read(pathOf(name));
    Status status;
    status.state = file.get("state") == "running" ? State::running : State::stopped;
    const auto start = file.get("start", "3");
    status.start_type = start == "2" ? StartType::automatic : start == "4" ? StartType::disabled : StartType::demand;
    return status;
}

core::Result<void> Services::write(const std::string& name, Status status) {
    RecordFile file;
    file.add("state", status.state == State::running ? "running" : "stopped");
    file.add("start", std::to_string(static_cast<int>(status.start_type)));
    return file.write(pathOf(name));
}

core::Result<void> Services::start(const std::string& name) {
    auto current = status(name);
    if (!current) return current.error();
    if (current->start_type == StartType::disabled) return core::Error{ServiceError::disabled, "start service " + name};
    if (current->state == State::running) return core::Error{ServiceError::alreadyRunning, "start service " + name};
    current->state = State::running;
    return write(name, *current);
}

core::Result<void> Services::stop(const std::string& name) {
    auto current = status(name);
    if (!current) return current.error();
    if (current->state != State::running) return core::Error{ServiceError::notActive, "stop service " + name};
    current->state = State::stopped;
    return write(name, *current);
}

core::Result<void> Services::setStartType(const std::string& name, StartType start_type) {
    auto current = status(name);
    if (!current) return current.error();
    current->start_type = start_type;
    return write(name, *current);
}

core::Result<void> Services::install(const std::string& name, Status status) {
    if (!validName(name)) return core::makeError(std::errc::invalid_argument, "service name");
    return write(name, status);
}

core::Result<void> Services::remove(const std::string& name) {
    if (!validName(name)) return core::makeError(std::errc::invalid_argument, "service name");
    std::error_code ec;
    std::filesystem::remove(pathOf(name), ec);
    if (ec) return core::Error{ec, "remove service " + name};
    return {};
}

}  // namespace platform
