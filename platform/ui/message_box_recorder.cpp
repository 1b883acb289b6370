#include "platform/ui/message_box_recorder.hpp"

#include "platform/ui/messages.hpp"

#include <array>

namespace platform::ui {

int MessageBoxRecorder::defaultAnswer(UINT type) {
    static constexpr std::array<std::array<int, 3>, 6> kButtons{{
        {IDOK, IDOK, IDOK},
        {IDOK, IDCANCEL, IDCANCEL},
        {IDABORT, IDRETRY, IDIGNORE},
        {IDYES, IDNO, IDCANCEL},
        {IDYES, IDNO, IDNO},
        {IDRETRY, IDCANCEL, IDCANCEL},
    }};
    const UINT kind = type & MB_TYPEMASK;
    const UINT def = (type & MB_DEFMASK) >> 8;
    if (kind >= kButtons.size() || def > 2) return IDOK;
    return kButtons[kind][def];
}

int MessageBoxRecorder::show(Hwnd owner, std::wstring text, std::wstring caption, UINT type) {
    std::lock_guard lock(mutex_);
    int answer = defaultAnswer(type);
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
    }
    records_.push_back(MessageBoxRecord{owner, std::move(text), std::move(caption), type, answer});
    changed_.notify_all();
    return answer;
}

void MessageBoxRecorder::record(Hwnd owner, std::wstring text, std::wstring caption, UINT type, int answer) {
    std::lock_guard lock(mutex_);
    records_.push_back(MessageBoxRecord{owner, std::move(text), std::move(caption), type, answer});
    changed_.notify_all();
}

bool MessageBoxRecorder::hasQueuedAnswer() const {
    std::lock_guard lock(mutex_);
    return !answers_.empty();
}

void MessageBoxRecorder::queueAnswer(int answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
}

std::vector<MessageBoxRecord> MessageBoxRecorder::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

void MessageBoxRecorder::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
    answers_.clear();
}

bool MessageBoxRecorder::waitForCount(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return records_.size() >= count; });
}

}  // namespace platform::ui
