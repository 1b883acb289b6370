#include "universe/share/drives/hosts_file.hpp"

#include "core/log.hpp"
#include "platform/replace_file.hpp"
#include "universe/host/certificates/open_ssl.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>

namespace Velmar::Kvm {
namespace {

constexpr const char* kHostsFileArea = "hosts";

// The file whole, as bytes; nothing when it cannot be opened or read.
std::optional<std::string> readHostsText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

std::string withoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

std::string withCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Whether the line that holds the name's first occurrence already gives it this address: the
// text between the line break before the name (skipping breaks that leave nothing) and the name.
bool mapsToAddress(const std::string& text, std::size_t at, const std::string& address) {
    if (at == 0) return true;
    std::size_t from = 0;
    for (std::size_t i = at; i-- > 0;) {
        if (text[i] == '\n' && i + 1 < at) {
            from = i + 1;
            break;
        }
    }
    return Velmar::Host::TrimWhitespace(std::string_view(text).substr(from, at - from)) == address;
}

}  // namespace

std::vector<std::string> SplitHostsLines(std::string_view text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string RemoveHostLines(std::string_view text, std::string_view host_name) {
    const std::regex pattern("^\\s*[a-z|A-Z|0-9|.|:|%%]+[ |\t]+" + std::string(host_name) + "\\s*$",
                             std::regex::ECMAScript);
    std::string out;
    for (const auto& line : SplitHostsLines(text)) {
        if (line.empty()) {
            out += '\n';
        } else if (!std::regex_match(line, pattern)) {
            out += line;
            out += '\n';
        }
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

bool HostsFile::SetHostsEntry(const std::string& host_name, const std::string& address) {
    const std::lock_guard lock(mutex_);
    const auto read = readHostsText(path_);
    if (!read) return false;
    std::string text = withoutCarriageReturns(*read);
    bool changed = true;
    if (const std::size_t at = text.find(host_name); at != std::string::npos)
        changed = !mapsToAddress(text, at, address);
    if (!text.empty()) {
        text = RemoveHostLines(text, host_name);
        if (!text.empty()) text += '\n';
    }
    text += address;
    text += '\t';
    text += host_name;
    write(text);
    return changed;
}

void HostsFile::RemoveHostsEntry(const std::string& host_name) {
    const std::lock_guard lock(mutex_);
    const auto read = readHostsText(path_);
    if (!read || read->empty()) return;
    write(RemoveHostLines(withoutCarriageReturns(*read), host_name));
}

// The stand-in resolver reads the file on every lookup, so the new line counts at once: there is
// no cache to flush.
void HostsFile::write(const std::string& text) const {
    if (auto written = platform::replaceFile(path_, withCrLf(text)); !written)
        core::log::warn(kHostsFileArea, "hosts file not rewritten: {}", written.error().message());
}

}  // namespace Velmar::Kvm
