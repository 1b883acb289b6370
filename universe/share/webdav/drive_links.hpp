#pragma once

#include <filesystem>
#include <string_view>

namespace Velmar::Http {

// Whether the text is a peer host name: "velmar" and 14 lower-case hexadecimal digits.
bool isPeerHostName(std::string_view text);

// In server mode, the Home folder holds a link named by each mounted peer's host name to the
// root of the drive its share is mounted as, so that the other peers reach that drive through
// this PC. Nothing happens for a text that is not a peer host name. Failures are ignored: the
// link may exist already, or be gone.
void CreateDriveLink(const std::filesystem::path& home, std::string_view host, const std::filesystem::path& drive_root);
void RemoveDriveLink(const std::filesystem::path& home, std::string_view host);

}  // namespace Velmar::Http
