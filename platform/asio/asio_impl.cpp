// asio is compiled once for the whole build (ASIO_SEPARATE_COMPILATION); every other
// translation unit only sees its declarations.
#include <asio/detail/epoll_reactor.hpp>
#include <asio/detail/object_pool.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

// The reactor keeps a state for each socket it watches, and keeps a closed socket's state for
// the next socket until its io_context goes. Made one at a time, each state sits among the
// buffers of the connection it came with, and once a burst of connections is gone holds a page
// of their freed memory resident for its own few bytes. Made from blocks of their own, the
// states sit together. Declared before asio's sources make their first one.
namespace asio::detail {

template <>
epoll_reactor::descriptor_state* object_pool_access::create<epoll_reactor::descriptor_state, bool>(bool locking);
template <>
void object_pool_access::destroy<epoll_reactor::descriptor_state>(epoll_reactor::descriptor_state* state);

}  // namespace asio::detail

#include <asio/impl/src.hpp>
#include <asio/ssl/impl/src.hpp>

namespace {

using DescriptorState = asio::detail::epoll_reactor::descriptor_state;

// Blocks of state slots, handed out in order; a block goes once every state made in it is gone.
// Any thread.
class DescriptorStateBlocks {
public:
    void* take() {
        std::lock_guard lock(mutex_);
        if (blocks_.empty() || blocks_.back()->handed_out == kPerBlock) blocks_.push_back(std::make_unique<Block>());
        Block& block = *blocks_.back();
        ++block.live;
        return block.slots[block.handed_out++].bytes;
    }

    void give(void* state) {
        std::lock_guard lock(mutex_);
        const auto address = reinterpret_cast<std::uintptr_t>(state);
        for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
            const auto first = reinterpret_cast<std::uintptr_t>((*it)->slots);
            if (address < first || address >= first + sizeof(Block::slots)) continue;
            if (--(*it)->live == 0) blocks_.erase(it);
            return;
        }
    }

private:
    static constexpr std::size_t kPerBlock = 64;
    struct Slot {
        alignas(DescriptorState) unsigned char bytes[sizeof(DescriptorState)];
    };
    struct Block {
        Slot slots[kPerBlock];
        std::size_t handed_out = 0;
        std::size_t live = 0;
    };

    std::mutex mutex_;
    std::vector<std::unique_ptr<Block>> blocks_;
};

// Never destroyed: an io_context that is a static of its own may go after it.
DescriptorStateBlocks& descriptorStateBlocks() {
    static auto* blocks = new DescriptorStateBlocks;
    return *blocks;
}

}  // namespace

namespace asio::detail {

template <>
epoll_reactor::descriptor_state* object_pool_access::create<epoll_reactor::descriptor_state, bool>(bool locking) {
    void* place = descriptorStateBlocks().take();
    try {
        return new (place) epoll_reactor::descriptor_state(locking);
    } catch (...) {
        descriptorStateBlocks().give(place);
        throw;
    }
}

template <>
void object_pool_access::destroy<epoll_reactor::descriptor_state>(epoll_reactor::descriptor_state* state) {
    state->~descriptor_state();
    descriptorStateBlocks().give(state);
}

}  // namespace asio::detail
