#include "universe/transport/http/request_path.hpp"

#include "core/utf16.hpp"
#include "universe/transport/http/unicode_form.hpp"
#include "universe/transport/http/uri.hpp"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <vector>

namespace Velmar::Http {
namespace {

// Windows peers address the same tree and stop at MAX_PATH (260 UTF-16 units with the NUL).
constexpr std::size_t kMaxPathUnits = 260;

std::size_t utf16Units(std::string_view text) { return core::utf8ToUtf16Le(text).size() / 2; }

// Resolves "." and ".." of an absolute path by its text alone, never by looking at the disk, so a
// link inside the tree cannot change where ".." leads. Keeps a trailing "/".
std::string resolveDots(std::string_view absolute) {
    std::vector<std::string_view> parts;
    parts.reserve(static_cast<std::size_t>(std::count(absolute.begin(), absolute.end(), '/')) + 1);
    std::size_t at = 0;
    while (at < absolute.size()) {
        std::size_t end = absolute.find('/', at);
        if (end == std::string_view::npos) end = absolute.size();
        const std::string_view part = absolute.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string resolved;
    resolved.reserve(absolute.size() + 1);
    for (const auto part : parts) {
        resolved += '/';
        resolved += part;
    }
    const bool trailing = absolute.ends_with('/') || absolute.ends_with("/.") || absolute.ends_with("/..");
    if (resolved.empty() || trailing) resolved += '/';
    return resolved;
}

// Whether an absolute path is its own resolved form: no empty name, and no name "." or "..". Most
// requested paths are, and need no list of their names.
bool isResolved(std::string_view absolute) {
    if (!absolute.starts_with('/')) return false;
    for (std::size_t slash = 0; slash != std::string_view::npos; slash = absolute.find('/', slash + 1)) {
        const std::string_view name = absolute.substr(slash + 1, absolute.find('/', slash + 1) - slash - 1);
        if (name == "." || name == ".." || (name.empty() && slash + 1 != absolute.size())) return false;
    }
    return true;
}

}  // namespace

std::string MakeHref(std::string_view relative_path) {
    const std::string composed = NormalizeToNfc(NormalForm::C, relative_path);
    return PercentEncode(composed, [](char c) { return !IsHrefChar(c); });
}

std::string CanonicalizeRequestPath(std::string_view root, std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    std::string joined;
    joined.reserve(root.size() + 1 + path.size());
    joined.append(root);
    if (!root.ends_with('/')) joined += '/';
    const std::size_t prefix_size = joined.size();
    if (path.empty()) return joined;
    joined.append(path);
    // A UTF-16 form never has more units than the UTF-8 form has bytes: a short path needs no count.
    if (joined.size() >= kMaxPathUnits && utf16Units(joined) >= kMaxPathUnits) return {};
    if (isResolved(joined)) return joined;
    std::string canonical = resolveDots(joined);
    const std::string_view prefix = std::string_view(joined).substr(0, prefix_size);
    // The root itself, named without its slash.
    if (!canonical.ends_with('/') && prefix.size() == canonical.size() + 1 && prefix.starts_with(canonical))
        canonical += '/';
    if (!canonical.starts_with(prefix)) return {};
    return canonical;
}

void MovePath(std::string_view root, std::string_view absolute_path) {
    if (absolute_path.size() < root.size()) return;
    std::string_view relative = absolute_path.substr(root.size());
    std::string base(root);
    if (!relative.starts_with('/') && !base.empty()) base.pop_back();
    if (relative.starts_with('/')) relative.remove_prefix(1);
    while (!relative.empty()) {
        const std::size_t end = std::min(relative.find('/'), relative.size());
        const std::string_view component = relative.substr(0, end);
        if (component.empty()) break;
        const std::string decomposed = NormalizeToNfc(NormalForm::D, component);
        if (!decomposed.empty() && decomposed != component) {
            const std::string from = base + "/" + decomposed;
            const std::string to = base + "/" + std::string(component);
            // Never over an existing name: a rename must not destroy a file of the other form.
            (void)::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        }
        base += "/";
        base += component;
        relative.remove_prefix(std::min(end + 1, relative.size()));
    }
}

std::string applyUnicodeForm(std::string_view root, std::string path) {
    if (path != NormalizeToNfc(NormalForm::D, path)) {
        MovePath(root, path);
    } else if (std::string composed = NormalizeToNfc(NormalForm::C, path); path != composed) {
        path = std::move(composed);
        MovePath(root, path);
    }
    return path;
}

std::string findStoredForm(std::string_view root, std::string_view path) {
    if (!path.starts_with(root)) return std::string(path);
    // Plain ASCII has one form only, so there is nothing to look for on disk.
    const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    if (std::all_of(path.begin() + static_cast<std::ptrdiff_t>(root.size()), path.end(), ascii))
        return std::string(path);
    const auto present = [](const std::string& name) {
        std::error_code error;
        return std::filesystem::exists(std::filesystem::symlink_status(name, error));
    };
    std::string found(root);
    std::size_t at = root.size();
    while (at < path.size()) {
        if (path[at] == '/') {
            found += '/';
            ++at;
            continue;
        }
        const std::size_t end = std::min(path.find('/', at), path.size());
        std::string name(path.substr(at, end - at));
        if (!std::all_of(name.begin(), name.end(), ascii) && !present(found + name)) {
            for (const NormalForm form : {NormalForm::C, NormalForm::D}) {
                std::string other = NormalizeToNfc(form, name);
                if (!other.empty() && other != name && present(found + other)) {
                    name = std::move(other);
                    break;
                }
            }
        }
        found += name;
        at = end;
    }
    return found;
}

std::string ParentPath(std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash + 1 == path.size()) {
        if (slash == 0) return {};
        slash = path.rfind('/', slash - 1);
        if (slash == std::string_view::npos) return {};
    }
    return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

std::string TrimChars(std::string_view text, std::string_view set) {
    const std::size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(set);
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace Velmar::Http
