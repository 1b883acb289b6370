#include "universe/host/host_handle_table.hpp"

#include <thread>

namespace Velmar::Host {

int CloseHostHandles(HostHandleTable& table, int result) {
    for (auto& event : table.events) event.reset();
    if (result < 0) std::this_thread::sleep_for(kFailurePause);
    return result;
}

bool CreateSharedEvents(HostHandleTable& table, const std::filesystem::path& events_dir, const std::string& name_a,
                        const std::string& name_b) {
    using platform::Event;
    auto html = Event::createNamed(events_dir, name_a, Event::Reset::manual, false, Event::Access::localUsers);
    auto rich = Event::createNamed(events_dir, name_b, Event::Reset::manual, false, Event::Access::localUsers);
    if (html) table[HostHandle::HtmlFormatEvent] = *html;
    if (rich) table[HostHandle::RichTextFormatEvent] = *rich;
    return html && rich;
}

void RequestEngineRestart(HostHandleTable& table, RestartWord& word) {
    table[HostHandle::RestartEvent]->set();
    std::int32_t running = -1;
    word.compare_exchange_strong(running, 1);
}

}  // namespace Velmar::Host
