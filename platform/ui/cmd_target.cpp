#include "platform/ui/cmd_target.hpp"

#include "platform/ui/wnd.hpp"

namespace platform::ui {

const MessageMap* CCmdTarget::GetThisMessageMap() {
    static const MessageMapEntry entries[] = {{MapEntryKind::end, 0, nullptr, 0, 0, 0, nullptr}};
    static const MessageMap map{nullptr, entries};
    return &map;
}

const MessageMap* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const MessageMapEntry* CCmdTarget::FindEntry(MapEntryKind kind, UINT message, UINT code, UINT id) const {
    for (const MessageMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
        for (const MessageMapEntry* entry = map->entries; entry->kind != MapEntryKind::end; ++entry) {
            if (entry->kind != kind) continue;
            switch (kind) {
                case MapEntryKind::message:
                    if (entry->message == message) return entry;
                    break;
                case MapEntryKind::registeredMessage:
                    if (entry->registered && *entry->registered != 0 && *entry->registered == message) return entry;
                    break;
                case MapEntryKind::command:
                case MapEntryKind::notify:
                    if (entry->code == code && id >= entry->first_id && id <= entry->last_id) return entry;
                    break;
                case MapEntryKind::updateCommandUi:
                    if (id >= entry->first_id && id <= entry->last_id) return entry;
                    break;
                case MapEntryKind::reflectedNotify:
                case MapEntryKind::reflectedControl:
                    if (entry->code == code) return entry;
                    break;
                case MapEntryKind::end: break;
            }
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT id, int code, void* extra, CmdHandlerInfo* info) {
    const bool update = code == CN_UPDATE_COMMAND_UI;
    const MessageMapEntry* entry = update ? FindEntry(MapEntryKind::updateCommandUi, WM_COMMAND, 0, id)
                                          : FindEntry(MapEntryKind::command, WM_COMMAND, static_cast<UINT>(code), id);
    if (!entry) return 0;
    if (info) {
        info->target = this;
        return 1;
    }
    MessageContext context;
    context.message = WM_COMMAND;
    context.id = id;
    context.extra = extra;
    if (update) {
        auto* state = static_cast<CCmdUI*>(extra);
        state->m_bContinueRouting = false;
        entry->handler(*this, context);
        // A handler that calls ContinueRouting lets the next target answer too.
        return state->m_bContinueRouting ? 0 : 1;
    }
    entry->handler(*this, context);
    return 1;
}

void CCmdUI::Enable(BOOL on) {
    m_bEnableChanged = true;
    if (m_pOther) m_pOther->EnableWindow(on);
}

void CCmdUI::SetCheck(int check) {
    if (m_pOther) m_pOther->SendMessage(BM_SETCHECK, static_cast<WParam>(check), 0);
}

void CCmdUI::SetRadio(BOOL on) { SetCheck(on ? 1 : 0); }

void CCmdUI::SetText(const std::wstring& text) {
    if (m_pOther) m_pOther->SetWindowText(text);
}

BOOL CCmdUI::DoUpdate(CCmdTarget* target, BOOL disable_if_no_handler) {
    if (!target) return 0;
    m_bEnableChanged = false;
    const BOOL handled = target->OnCmdMsg(m_nID, CN_UPDATE_COMMAND_UI, this, nullptr);
    if (disable_if_no_handler && !m_bEnableChanged) {
        CmdHandlerInfo info;
        Enable(target->OnCmdMsg(m_nID, CN_COMMAND, nullptr, &info));
    }
    return handled;
}

}  // namespace platform::ui
