#pragma once

#include "core/bytes.hpp"
#include "platform/ui/types.hpp"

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

// A file list block as an URI list: one file URI per absolute path, CRLF after each; nullopt for
// a malformed block or one without any absolute path.
std::optional<std::string> uriListFromDropFiles(core::ByteView block);
// An URI list as a wide DROPFILES block of its local files (other URIs and comment lines are
// left out); nullopt when it names no local file.
std::optional<core::Bytes> dropFilesFromUriList(std::string_view uri_list);

// The X target a model format is offered as, besides text and the URI list: the registered
// format's name; empty for a standard format the bridge does not carry.
std::string targetOfFormat(UINT format);
// The registered model format a target carries; 0 when the model never registered that name
// (no program part asks for it, so it is not fetched).
UINT formatOfTarget(const std::string& target);

// DROPEFFECT_* flags and GDK's drag actions (copy, move, link), both ways; actionOfEffect picks
// one action, copy first.
DWORD effectsOfActions(unsigned actions);
unsigned actionsOfEffects(DWORD effects);
unsigned actionOfEffect(DWORD effects);
// The MK_* flags of the pointer's buttons and modifiers now: during a drag X tells the programs
// involved nothing of them, so they are read from the pointer.
DWORD pointerKeyState();

}  // namespace platform::ui::host
