#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Velmar::Kvm {

// The text split at every LF, the LFs dropped; what follows the last LF is always the last element
// (empty when the text ends with one).
std::vector<std::string> SplitHostsLines(std::string_view text);

// The text (without CR) without the lines that map `host_name` alone: one address-like token
// (letters, digits, '.', ':', '%'), blanks and the name, with optional white space around. Lines
// naming further hosts or carrying a comment stay; trailing line breaks go.
std::string RemoveHostLines(std::string_view text, std::string_view host_name);

// The lines of the machine's hosts file that map peers' host names to the addresses they were
// last reached at, so the peers' shares can be reached by name. Only the file given is touched
// (the root's, never the system's); one lock serialises every read-modify-write of it. Calls may
// come from any thread.
class HostsFile {
public:
    explicit HostsFile(std::filesystem::path path) : path_(std::move(path)) {}

    // Moves the host's line, "address TAB name", to the end of the file, dropping its other lines,
    // and writes the file with CR LF line breaks. True when the file did not already map the
    // name to this address (a lookup may still give the old one for a moment); false when it did
    // or when the file could not be read, and then nothing is written.
    bool SetHostsEntry(const std::string& host_name, const std::string& address);
    // Drops the host's lines; a missing or empty file stays as it is.
    void RemoveHostsEntry(const std::string& host_name);

    const std::filesystem::path& path() const { return path_; }

private:
    void write(const std::string& text) const;

    std::filesystem::path path_;
    std::mutex mutex_;
};

}  // namespace Velmar::Kvm
