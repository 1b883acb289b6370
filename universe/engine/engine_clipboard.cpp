// What each engine gives the clipboard work of its window: the server relays this PC's content
// to its client PCs under its own ownership; a client PC claims the clipboard from its server and
// sends on its data channel.
#include "universe/engine/client_engine.hpp"
#include "universe/engine/server_engine.hpp"

#include "core/control_frame.hpp"
#include "core/data_frame.hpp"
#include "core/desktop_window.hpp"
#include "core/drag_report.hpp"
#include "core/pipe_frame.hpp"
#include "core/log.hpp"
#include "core/peer_host_name.hpp"
#include "platform/ui/window_system.hpp"
#include "universe/share/clipboard/share_paths.hpp"

#include <asio/post.hpp>

#include <algorithm>

namespace Velmar::Kvm {

using Velmar::Clipboard::ClipboardKind;
using Velmar::Clipboard::ClipboardSync;

namespace {

// The desktop program's hidden main window, which reports the rich formats it finds on the
// clipboard by setting the two clipboard-format events while it handles the message.
constexpr platform::ui::UINT kClipboardFormatsMessage = platform::ui::WM_APP + 2;

// Clipboard policy (bits 0-1 of a policy byte): 0 every kind, 1 every kind but file lists,
// 2 and 3 nothing.
// The relay's source for this PC's own content.
constexpr int kThisPc = -1;

bool policyAdmits(std::uint8_t policy, ClipboardKind kind) {
    policy &= 0x03;
    return policy == 0 || (policy == 1 && kind != ClipboardKind::files);
}

}  // namespace

Velmar::Clipboard::DesktopFormats Engine::queryDesktopFormats() {
    const auto& html = handles()[Velmar::Host::HostHandle::HtmlFormatEvent];
    const auto& rtf = handles()[Velmar::Host::HostHandle::RichTextFormatEvent];
    // Without the events the desktop program has no way to tell: text and pictures only.
    if (!html || !rtf) return {};
    html->reset();
    rtf->reset();
    auto& windows = platform::ui::system();
    if (const auto desktop = windows.findWindow(std::wstring(core::kMainWindowClass), std::wstring(core::kMainWindowTitle)))
        windows.sendMessage(desktop, kClipboardFormatsMessage, 0, 0);
    return {html->isSet(), rtf->isSet()};
}

std::optional<core::Bytes> Engine::LocalFileListRecord(core::ByteView list, const std::string& own_host_name,
                                                       std::size_t max_size) {
    Velmar::Clipboard::ShareReceiver receiver;
    receiver.server = isServer();
    for (std::size_t slot = 0; slot < drive_mounts_.size(); ++slot) {
        const auto record = drive_mounts_.read(slot);
        receiver.mounts.push_back({record.letter, record.host_name});
    }
    receiver.own_host_name = own_host_name;
    receiver.shares_own_file = [this](const std::string& path) { return shared_folders_.SharesWindowsPath(path); };
    const auto paths = Velmar::Clipboard::FromSharePathList(list, receiver);
    if (!paths) {
        core::log::info("engine", "a peer's file list of {} bytes names no file this PC may open; refused", list.size());
        return std::nullopt;
    }
    auto record = Velmar::Clipboard::LocalFileListRecord(*paths, max_size);
    if (!record) core::log::warn("engine", "a peer's list of {} files is too long to hand over; refused", paths->size());
    return record;
}

void Engine::ApplySharePathList(core::ByteView list, const std::string& own_host_name) {
    if (auto record = LocalFileListRecord(list, own_host_name, ClipboardSync::kMaxFileListRecord))
        clipboard_.deliver(engineWindow(), core::kNewContentCode | core::DATA_MSG_FILE_LIST, std::move(*record));
}

bool Engine::ForwardPeerDroppedFiles(core::ByteView payload, const std::string& own_host_name) {
    if (payload.size() < core::DragReport::kSize || !pipe_server_) return false;
    auto record = LocalFileListRecord(payload.subspan(core::DragReport::kSize), own_host_name,
                                      core::PipeFrameHeader::kMaxPayload - core::DragReport::kSize);
    if (!record) return false;
    record->insert(record->begin(), payload.begin(), payload.begin() + core::DragReport::kSize);
    return pipe_server_->SendPipeFrame(core::PipeEvent::PIPE_EVT_DRAG_DATA, 0, record->data(), record->size());
}

std::optional<core::Bytes> Engine::DropPayload(core::ByteView data, const Velmar::Clipboard::ShareSender& sender) {
    const std::uint8_t flags = data[core::DragReport::kFlagsOffset];
    const core::ByteView report = data.first(core::DragReport::kSize);
    if (flags & core::DragReport::kTranslatePaths) {
        const auto block = Velmar::Clipboard::ReadFileListBlock(data.subspan(core::DragReport::kSize));
        auto list = block ? Velmar::Clipboard::ToSharePathList(*block, sender) : std::nullopt;
        if (!list || list->size() > core::ControlFrame::kMaxPayload - report.size()) return std::nullopt;
        list->insert(list->begin(), report.begin(), report.end());
        return list;
    }
    if ((flags & core::DragReport::kFileRecord) || data.size() == report.size()) {
        if (data.size() > core::ControlFrame::kMaxPayload) return std::nullopt;
        return core::Bytes(data.begin(), data.end());
    }
    return std::nullopt;
}

bool Engine::requestRichFormats() {
    if (!pipe_server_ || pipe_server_->state() != Velmar::Host::ServicePipeServer::PipeServerState::connected)
        return false;
    // Marked first: the answer may come before this call returns.
    pipe_server_->setRichTextOutstanding();
    if (pipe_server_->SendPipeFrame(core::PipeEvent::PIPE_EVT_CLIPBOARD_RICH_REQUEST, 0, nullptr, 0)) return true;
    pipe_server_->clearRichTextOutstanding();
    return false;
}

// ---- Server -------------------------------------------------------------------------------

bool ServerEngine::sharingEnabled() const { return config_.operation_enabled.load(); }

bool ServerEngine::canShare(ClipboardKind kind) const {
    const std::uint8_t data_linked = data_link_slots_.load();
    return std::any_of(config_.position_slot.begin(), config_.position_slot.end(), [&](int slot) {
        return slot >= 0 && slot < core::kDeviceSlotCount && (data_linked & (1u << slot)) &&
               policyAdmits(config_.slots[static_cast<std::size_t>(slot)].sharing_policy.load(), kind);
    });
}

void ServerEngine::keepText(core::ByteView text) { channels_->StoreClipboardTextAndNotify(text, kThisPc); }

void ServerEngine::clearKeptText() { channels_->ClearKeptClipboardText(); }

bool ServerEngine::sendData(std::uint8_t type, core::ByteView payload) {
    channels_->RelayDataToOtherSlots(kThisPc, core::encodeDataFrame(type, payload));
    return true;
}

void ServerEngine::SendClipboardFilesToPeers(core::ByteView bytes) {
    const auto block = Velmar::Clipboard::ReadFileListBlock(bytes);
    if (!block || !canShare(ClipboardKind::files) || !takeOwnership()) return;
    if (const auto list = Velmar::Clipboard::ToSharePathList(*block, shareSender())) {
        startContent(ClipboardKind::files);
        sendData(core::DATA_MSG_FILE_LIST, *list);
        sendData(core::DATA_MSG_NEXT_FLAG, {});
    }
    releaseOwnership();
}

Velmar::Clipboard::ShareSender ServerEngine::shareSender() {
    return {true, {}, [this](char letter) { return drive_mounts_.FindHostNameByDriveLetter(letter); }};
}

void ServerEngine::SendDroppedFilesToPeer(core::ByteView data) {
    const std::uint8_t slot = data[core::DragReport::kSlotOffset];
    if (data[core::DragReport::kFlagsOffset] != 0) {
        const auto payload = slot < core::kDeviceSlotCount ? DropPayload(data, shareSender()) : std::nullopt;
        if (payload && SendControlToSlot(slot, core::encodeControlFrame(core::CTRL_MSG_DROP_FILES_TO_CLIENT, *payload))) return;
        // Nothing went: the desktop program hides its drop target whatever the drag's state.
        sendPipeEvent(core::PipeEvent::PIPE_EVT_DROP_TARGET, 0, {});
    }
    asio::post(contextA(), [this] {
        constexpr int kEndWithoutDropTarget = 1;
        if (auto* input = router()) input->EndDrag(kEndWithoutDropTarget);
    });
}

bool ServerEngine::clipboardOwned() const {
    return channels_->clipboardOwnership().owner.load() != Velmar::Http::ClipboardOwnership::kNobody;
}

bool ServerEngine::takeOwnership() {
    int owner = Velmar::Http::ClipboardOwnership::kNobody;
    return channels_->clipboardOwnership().owner.compare_exchange_strong(owner, Velmar::Http::ClipboardOwnership::kServer);
}

void ServerEngine::startContent(ClipboardKind kind) {
    channels_->clipboardOwnership().kind.exchange(static_cast<int>(kind));
    channels_->ClearClipboardNotifyList();
}

void ServerEngine::releaseOwnership() {
    channels_->clipboardOwnership().owner.exchange(Velmar::Http::ClipboardOwnership::kNobody);
}

// ---- Client -------------------------------------------------------------------------------

bool ClientEngine::sharingEnabled() const { return config_.operation_enabled.load(); }

bool ClientEngine::canShare(ClipboardKind kind) const {
    return known_servers_->hasServer() && (link_flags_.load() & Velmar::Http::kDataLinkBit) &&
           policyAdmits(server_flags_.load(), kind);
}

bool ClientEngine::sendData(std::uint8_t type, core::ByteView payload) {
    if ((link_flags_.load() & Velmar::Http::kDataLinkBit) == 0 || !peer_link_) return false;
    const auto data = peer_link_->dataClient();
    if (!data || !data->started()) return false;
    // Head and payload go as two writes, as the server's relay reads frames across chunks.
    const auto head = core::encodeDataFrameHeader(type, static_cast<std::uint32_t>(payload.size()));
    const bool sent = data->SendSocketFrame(head);
    return payload.empty() ? sent : data->SendSocketFrame(payload);
}

bool ClientEngine::sendClaim(ClipboardKind kind, core::ByteView text) {
    const bool sent = SendClipboardClaimToServer(static_cast<std::uint8_t>(kind), text);
    if (sent && kind != ClipboardKind::release) claim_pending_ = true;
    return sent;
}

void ClientEngine::OnClipboardClaimResult(std::uint8_t granted) {
    claim_pending_ = false;
    if (granted == static_cast<std::uint8_t>(ClipboardKind::files)) {
        // The desktop program sends the list it offered.
        if (pipe_server_ && sendPipeEvent(core::PipeEvent::PIPE_EVT_CLIPBOARD_FILES_REQUEST, currentServerIndex(), {})) {
            pipe_server_->setFileListRequested();
            return;
        }
        sendClaim(ClipboardKind::release, {});
        return;
    }
    // The clipboard that the claim holds open is the window's to close or send.
    const auto hwnd = engineWindow();
    const auto message = granted == 0 ? ClipboardSync::kClaimEnded : ClipboardSync::kClaimGranted;
    if (hwnd && platform::ui::system().postMessage(hwnd, message, 0, 0)) return;
    if (granted != 0) sendClaim(ClipboardKind::release, {});
}

void ClientEngine::OfferClipboardFiles() {
    if (sharingEnabled() && canShare(ClipboardKind::files) && (link_flags_.load() & Velmar::Http::kControlLinkBit))
        sendClaim(ClipboardKind::files, {});
}

void ClientEngine::OnPipeClipboardData(std::uint8_t type, core::ByteView payload) {
    if (type == core::DATA_MSG_NEXT_FLAG) {
        // The end of the rich exchange: the content ends and the claim goes back.
        sendData(core::DATA_MSG_NEXT_FLAG, {});
        sendClaim(ClipboardKind::release, {});
        return;
    }
    if (type == core::DATA_MSG_FILE_LIST) {
        asio::post(strand(kNetworkStrand),
                   [this, block = core::Bytes(payload.begin(), payload.end())] { SendClipboardFilesJob(block); });
        return;
    }
    if (!payload.empty()) sendData(type, payload);
}

void ClientEngine::SendClipboardFilesJob(const core::Bytes& block) {
    const auto list = share_file_lists_->ToShareFileList(block, currentServerIndex());
    if (list && sendData(core::DATA_MSG_FILE_LIST, *list)) sendData(core::DATA_MSG_NEXT_FLAG, {});
    sendClaim(ClipboardKind::release, {});
}

std::optional<core::Bytes> ClientEngine::ToShareFileList(core::ByteView bytes, std::uint8_t server_index) {
    const auto block = Velmar::Clipboard::ReadFileListBlock(bytes);
    // A list asked for another server than the current one names this PC under another name.
    if (!block || block->server_index > 9 || block->server_index != server_index) return std::nullopt;
    return Velmar::Clipboard::ToSharePathList(*block, shareSender(server_index));
}

Velmar::Clipboard::ShareSender ClientEngine::shareSender(std::uint8_t server_index) const {
    return {false, core::FormatPeerHostName(config_.general.radio, server_index), {}};
}

void ClientEngine::SendDroppedFilesToPeer(core::ByteView data) {
    // A client PC's drop carries the index of the server it is for in the channel byte.
    const std::uint8_t index = data[core::DragReport::kChannelOffset];
    if (data[core::DragReport::kFlagsOffset] != 0) {
        // A drop for another server than the current one names this PC under another name.
        const auto payload = index == currentServerIndex() ? DropPayload(data, shareSender(index)) : std::nullopt;
        if (payload && SendChannelBytes(core::encodeControlFrame(core::CTRL_MSG_DROP_FILES_TO_SERVER, *payload))) return;
        // Nothing went: the desktop program hides its drop target whatever the drag's state.
        sendPipeEvent(core::PipeEvent::PIPE_EVT_DROP_TARGET, 0, {});
    }
    PostInputJob([](ClientInput& input) { input.EndDrag(ClientInput::kEndWithoutDropTarget); });
}

void ClientEngine::onPipeConnectionClosed(bool rich_text_was_outstanding, bool file_list_was_requested) {
    // What the desktop program would have sent never comes: the server gets the clipboard back and
    // its receivers drop what they hold of the content.
    if (rich_text_was_outstanding) {
        sendClaim(ClipboardKind::release, {});
        SendChannelBytes(core::encodeControlFrame(core::CTRL_MSG_RESYNC_SESSIONS));
    }
    if (file_list_was_requested) sendClaim(ClipboardKind::release, {});
}

std::uint8_t ClientEngine::currentServerIndex() const {
    const std::uint8_t index = known_servers_->currentIndex();
    return index == KnownServers::kNoIndex ? 0 : index;
}

}  // namespace Velmar::Kvm
