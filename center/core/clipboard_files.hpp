#pragma once

#include "core/bytes.hpp"
#include "core/device.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// How the desktop program judges the file list of the clipboard before the engine program hands
// it to a peer: only files a peer can reach through a share may go.
namespace Velmar::Center {

// The DROPFILES point's x that tells the engine program where the first file lies.
inline constexpr std::int32_t kFilesInSharedFolder = 0;
inline constexpr std::int32_t kFilesOnPeerDrive = 1;

// The first path of a CF_HDROP block, wide or ANSI; nothing for a block whose list is empty or
// runs past the block without its closing NUL.
std::optional<std::wstring> FirstDropFilePath(core::ByteView block);

// Where a path lies for the peers: in one of the shared folders (each taken with a trailing
// backslash, compared exactly, so a sibling folder that only shares a prefix of the name does not
// count), else on a drive letter that `is_peer_drive` names a peer's share; nothing otherwise.
std::optional<std::int32_t> FileListPlace(const std::wstring& path, const std::vector<std::string>& shared_folders,
                                          const std::function<bool(wchar_t letter)>& is_peer_drive);

// "\\velmar" and the device address in 12 lower-case hex digits, most significant byte first:
// what the remote name of every share of that peer begins with (20 characters).
std::string PeerShareHostPrefix(const core::RadioAddress& address);
// Whether a drive's remote name is one of that peer's shares, regardless of case.
bool IsShareOfPeer(const std::string& remote_name, const core::RadioAddress& address);

}  // namespace Velmar::Center
