#pragma once

#include "platform/raw_input.hpp"
#include "platform/ui/window_system.hpp"

#include <mutex>
#include <vector>

namespace tests {

// Raw input's posted window messages, kept until the test hands them to their windows, so the
// test decides when a window sees its input.
class KeptRawInputPosts {
public:
    void keep() {
        platform::RawInput::instance().setWindowPoster(
            [this](std::uint32_t window, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
                std::lock_guard lock(mutex_);
                platform::ui::Msg msg;
                msg.hwnd = platform::ui::Hwnd{window};
                msg.message = message;
                msg.wParam = static_cast<platform::ui::WParam>(wparam);
                msg.lParam = static_cast<platform::ui::LParam>(lparam);
                posts_.push_back(msg);
                return true;
            });
    }

    // Sends every kept message to its window, in the order they were posted.
    void handOver() {
        std::vector<platform::ui::Msg> posts;
        {
            std::lock_guard lock(mutex_);
            posts.swap(posts_);
        }
        for (const auto& post : posts)
            platform::ui::system().sendMessage(post.hwnd, post.message, post.wParam, post.lParam);
    }

private:
    std::mutex mutex_;
    std::vector<platform::ui::Msg> posts_;
};

}  // namespace tests
