#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <new>

namespace Velmar::Http {

// Room for the one operation that a chain of a connection's handlers has pending at a time (its
// reads, its writes, one timer's waits), kept inside the connection. asio allocates every pending
// operation through the handler's associated allocator; from the general heap, the operations of a
// thousand open connections fill small-block pages of their own, and after the burst some of those
// pages stay partly held, as do the allocator's records of them. An operation that does not fit,
// or finds the room taken (a cancelled wait not yet run), comes from the heap.
class HandlerMemory {
public:
    static constexpr std::size_t kSize = 512;

    HandlerMemory() = default;
    HandlerMemory(const HandlerMemory&) = delete;
    HandlerMemory& operator=(const HandlerMemory&) = delete;

    void* allocate(std::size_t size, std::size_t alignment) {
        const bool fits = size <= kSize && alignment <= alignof(std::max_align_t);
        if (fits && !used_.exchange(true, std::memory_order_acquire)) return storage_.data();
        if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator new(size);
        return ::operator new(size, std::align_val_t(alignment));
    }
    void deallocate(void* pointer, std::size_t alignment) noexcept {
        if (holds(pointer)) return used_.store(false, std::memory_order_release);
        if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator delete(pointer);
        ::operator delete(pointer, std::align_val_t(alignment));
    }

    // Whether `pointer` is the room itself.
    bool holds(const void* pointer) const noexcept { return pointer == storage_.data(); }

private:
    alignas(std::max_align_t) std::array<std::byte, kSize> storage_;
    std::atomic<bool> used_{false};
};

// The allocator a handler is bound to (asio::bind_allocator) so that its operation lives in a
// HandlerMemory. The memory must outlive the operation: the connection that holds it is kept alive
// by the handler itself.
template <typename T>
class HandlerAllocator {
public:
    using value_type = T;

    explicit HandlerAllocator(HandlerMemory& memory) noexcept : memory_(&memory) {}
    template <typename U>
    HandlerAllocator(const HandlerAllocator<U>& other) noexcept : memory_(other.memory_) {}

    T* allocate(std::size_t n) { return static_cast<T*>(memory_->allocate(sizeof(T) * n, alignof(T))); }
    void deallocate(T* pointer, std::size_t) noexcept { memory_->deallocate(pointer, alignof(T)); }

    template <typename U>
    bool operator==(const HandlerAllocator<U>& other) const noexcept {
        return memory_ == other.memory_;
    }

private:
    template <typename>
    friend class HandlerAllocator;
    HandlerMemory* memory_;
};

}  // namespace Velmar::Http
