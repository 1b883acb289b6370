#include "universe/transport/http/handler_memory.hpp"

#include <gtest/gtest.h>

#include <asio/bind_allocator.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <cstdint>
#include <functional>

namespace {

using Velmar::Http::HandlerAllocator;
using Velmar::Http::HandlerMemory;

// A request the room cannot take comes from the heap, aligned as asked, and goes back there; the
// room itself is handed out again once it is given back.
TEST(HandlerMemoryTest, TakesWhatFitsWhileFreeAndLeavesTheRestToTheHeap) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t alignment;
        bool taken_before;
        bool held;
    };
    const Case cases[] = {
        {"fits, room free", 200, alignof(std::max_align_t), false, true},
        {"fills the room exactly", HandlerMemory::kSize, 8, false, true},
        {"fits, room taken", 200, 8, true, false},
        {"one byte too large", HandlerMemory::kSize + 1, 8, false, false},
        {"over-aligned", 64, 64, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandlerMemory memory;
        void* first = c.taken_before ? memory.allocate(16, 8) : nullptr;
        void* pointer = memory.allocate(c.size, c.alignment);
        EXPECT_EQ(memory.holds(pointer), c.held);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pointer) % c.alignment, 0u);
        memory.deallocate(pointer, c.alignment);
        if (first) {
            EXPECT_TRUE(memory.holds(first));
            memory.deallocate(first, 8);
        }
        void* again = memory.allocate(16, 8);
        EXPECT_TRUE(memory.holds(again));
        memory.deallocate(again, 8);
    }
}

// The connections rely on asio placing a bound handler's pending operation in the room and
// giving the room back before the handler runs, so the handler's next operation finds it free.
TEST(HandlerMemoryTest, AsioKeepsABoundHandlersOperationThereAndFreesItBeforeTheHandlerRuns) {
    asio::io_context io;
    HandlerMemory memory;
    int runs = 0;
    std::function<void()> step = [&] {
        // Free again inside the handler: taking it succeeds.
        void* probe = memory.allocate(16, 8);
        EXPECT_TRUE(memory.holds(probe)) << "run " << runs;
        memory.deallocate(probe, 8);
        if (++runs < 3) asio::post(io, asio::bind_allocator(HandlerAllocator<void>(memory), step));
    };
    asio::post(io, asio::bind_allocator(HandlerAllocator<void>(memory), step));
    // The pending operation occupies the room: another request goes to the heap.
    void* probe = memory.allocate(16, 8);
    EXPECT_FALSE(memory.holds(probe));
    memory.deallocate(probe, 8);
    io.run();
    EXPECT_EQ(runs, 3);
}

}  // namespace
