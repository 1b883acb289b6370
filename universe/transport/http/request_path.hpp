#pragma once

#include <string>
#include <string_view>

// How a decoded request path becomes a file path of the served tree and back. Paths are native
// (UTF-8, "/" separated); the served root is an absolute folder.
namespace Velmar::Http {

// The percent-encoded href of a path relative to the served root (composed Unicode form).
// Empty when it cannot be built.
std::string MakeHref(std::string_view relative_path);

// The absolute path below `root` that the decoded request `path` names after "." and ".." are
// resolved; empty when it leaves the root or grows too long for a peer to address.
std::string CanonicalizeRequestPath(std::string_view root, std::string_view path);

// Renames, component by component below `root`, names stored on disk in decomposed form to the
// form that `absolute_path` uses. Failures are ignored: usually no decomposed name exists.
void MovePath(std::string_view root, std::string_view absolute_path);

// The Unicode form step of a request path below `root`: a composed path moves decomposed names
// on disk to it; a decomposed path is composed first. Returns the path to use.
std::string applyUnicodeForm(std::string_view root, std::string path);

// The path below `root` as its names are stored on disk, found without renaming: each name keeps
// the form requested when a name of that form exists, else takes the composed or decomposed
// form that exists. A reader may find a file whose name it may not change.
std::string findStoredForm(std::string_view root, std::string_view path);

// The folder that holds `path` ("/a/b/" and "/a/b" give "/a"); empty for "/" and bare names.
std::string ParentPath(std::string_view path);

// The text without the leading and trailing characters that occur in `set`.
std::string TrimChars(std::string_view text, std::string_view set);

}  // namespace Velmar::Http
