#pragma once

#include "core/bytes.hpp"
#include "platform/ui/types.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How the model's clipboard formats travel as X selection targets, for the clipboard and for
// drag and drop alike: text as the text targets, CF_HDROP as "text/uri-list" (RFC 2483) of file
// URIs, and a registered format as a target of its own name holding the same bytes; and how a
// drag's effects and key state look on X.
namespace platform::ui::host {

inline constexpr const char* kUriListTarget = "text/uri-list";
// Rich text as X programs name it: "HTML Format" travels as the document without its header,
// "Rich Text Format" as it is.
inline constexpr const char* kHtmlTarget = "text/html";
inline constexpr const char* kRichTextTarget = "text/rtf";

// A file list block (Windows-form paths, as the model's programs hold them on Windows) as an URI
// list: one file URI per path, percent-encoded, CRLF after each; drives other than C: are their
// folders in `drives_dir` (windows_path.hpp). Nothing for a malformed or empty block, or one with
// any path that names no native file: a list is carried whole or not at all.
std::optional<std::string> uriListFromDropFiles(core::ByteView block, const std::filesystem::path& drives_dir);
// An URI list as a wide DROPFILES block of the Windows-form paths of its file URIs (comment
// lines are no URIs). Nothing when it names no file, or when any URI is not a local file that
// has a Windows form: another host's, another scheme, an escape that does not decode to a UTF-8
// name, a name that could leave its drive's folder.
std::optional<core::Bytes> dropFilesFromUriList(std::string_view uri_list, const std::filesystem::path& drives_dir);

// The X target a model format is offered as, besides text and the URI list: the registered
// format's name; empty for a standard format the bridge does not carry.
std::string targetOfFormat(UINT format);
// The registered model format a target carries; 0 when the model never registered that name
// (no program part asks for it, so it is not fetched). The rich text targets carry their formats,
// registered here when no program did yet.
UINT formatOfTarget(const std::string& target);
// The block X programs get for a target of a model format, and the model's block of a target's
// bytes: the HTML header taken off and put on; nothing when the block is not of its format.
std::optional<core::Bytes> targetBytesOfBlock(const std::string& target, UINT format, core::ByteView block);
std::optional<core::Bytes> blockOfTargetBytes(const std::string& target, core::ByteView bytes);

// DROPEFFECT_* flags and GDK's drag actions (copy, move, link), both ways; actionOfEffect picks
// one action, copy first.
DWORD effectsOfActions(unsigned actions);
unsigned actionsOfEffects(DWORD effects);
unsigned actionOfEffect(DWORD effects);
// The MK_* flags of the pointer's buttons and modifiers now: during a drag X tells the programs
// involved nothing of them, so they are read from the pointer.
DWORD pointerKeyState();

}  // namespace platform::ui::host
