#pragma once

#include "platform/ui/types.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace platform::ui {

struct MessageBoxRecord {
    Hwnd owner;
    std::wstring text;
    std::wstring caption;
    UINT type = 0;
    int answer = 0;
};

// Keeps every message box with its answer, and stands in for the user where no one sees the
// boxes: a box it answers gets the next queued answer or else its default button. Any thread.
class MessageBoxRecorder {
public:
    int show(Hwnd owner, std::wstring text, std::wstring caption, UINT type);
    // Keeps a box a person answered on the display.
    void record(Hwnd owner, std::wstring text, std::wstring caption, UINT type, int answer);

    void queueAnswer(int answer);
    bool hasQueuedAnswer() const;
    std::vector<MessageBoxRecord> records() const;
    void clear();
    // Blocks until at least count boxes were shown or the time runs out; true when they were.
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout) const;

    // The answer a box of this type gives when its default button is pressed.
    static int defaultAnswer(UINT type);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<int> answers_;
    std::vector<MessageBoxRecord> records_;
};

}  // namespace platform::ui
