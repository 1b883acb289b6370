#include "platform/user_file.hpp"

#include "platform/impersonation.hpp"

#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace platform {
namespace {

// A caller may learn what it opened only afterwards: a named pipe or a terminal must not make the
// open wait.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// A submission ring of the calling thread, used for one open at a time. The kernel keeps
// credentials registered with it (a personality) and opens with them when a request names them,
// so the user's rights take no switch of the thread's own.
class OpenRing {
public:
    OpenRing() {
        io_uring_params params{};
        fd_ = static_cast<int>(::syscall(__NR_io_uring_setup, 2, &params));
        if (fd_ < 0) return;
        if (!(params.features & IORING_FEAT_SINGLE_MMAP)) {
            close();
            return;
        }
        sq_size_ = params.sq_off.array + params.sq_entries * sizeof(std::uint32_t);
        const std::size_t cq_size = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
        if (cq_size > sq_size_) sq_size_ = cq_size;
        rings_ = ::mmap(nullptr, sq_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_SQ_RING);
        if (rings_ == MAP_FAILED) {
            rings_ = nullptr;
            close();
            return;
        }
        sqes_size_ = params.sq_entries * sizeof(io_uring_sqe);
        void* sqes = ::mmap(nullptr, sqes_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_SQES);
        if (sqes == MAP_FAILED) {
            close();
            return;
        }
        sqes_ = static_cast<io_uring_sqe*>(sqes);
        auto* base = static_cast<char*>(rings_);
        sq_head_ = reinterpret_cast<std::uint32_t*>(base + params.sq_off.head);
        sq_tail_ = reinterpret_cast<std::uint32_t*>(base + params.sq_off.tail);
        sq_mask_ = *reinterpret_cast<std::uint32_t*>(base + params.sq_off.ring_mask);
        sq_array_ = reinterpret_cast<std::uint32_t*>(base + params.sq_off.array);
        cq_head_ = reinterpret_cast<std::uint32_t*>(base + params.cq_off.head);
        cq_tail_ = reinterpret_cast<std::uint32_t*>(base + params.cq_off.tail);
        cq_mask_ = *reinterpret_cast<std::uint32_t*>(base + params.cq_off.ring_mask);
        cqes_ = reinterpret_cast<io_uring_cqe*>(base + params.cq_off.cqes);
    }
    ~OpenRing() { close(); }
    OpenRing(const OpenRing&) = delete;
    OpenRing& operator=(const OpenRing&) = delete;

    bool usable() const { return sqes_ != nullptr; }

    // The personality of the user: registered while the thread impersonates the user, so it holds
    // the user's credentials as an impersonation makes them. Kept while the user and groups stay.
    core::Result<std::uint16_t> personalityOf(const sessions::Token& user, const std::vector<gid_t>& groups) {
        if (personality_ && user_ == user && groups_ == groups) return *personality_;
        dropPersonality();
        auto scope = Impersonation::begin(user);
        if (!scope) return scope.error();
        const long id = ::syscall(__NR_io_uring_register, fd_, IORING_REGISTER_PERSONALITY, nullptr, 0);
        if (id < 0) return core::errnoError("io_uring_register personality");
        personality_ = static_cast<std::uint16_t>(id);
        user_ = user;
        groups_ = groups;
        return *personality_;
    }

    core::Result<int> open(const std::string& path, std::uint16_t personality) {
        const std::uint32_t tail = *sq_tail_;
        const std::uint32_t index = tail & sq_mask_;
        io_uring_sqe& sqe = sqes_[index];
        std::memset(&sqe, 0, sizeof sqe);
        sqe.opcode = IORING_OP_OPENAT;
        sqe.fd = AT_FDCWD;
        sqe.addr = reinterpret_cast<std::uint64_t>(path.c_str());
        sqe.open_flags = kOpenFlags;
        sqe.personality = personality;
        const std::uint64_t ticket = ++tickets_;
        sqe.user_data = ticket;
        sq_array_[index] = index;
        __atomic_store_n(sq_tail_, tail + 1, __ATOMIC_RELEASE);
        for (;;) {
            for (std::uint32_t head = *cq_head_; head != __atomic_load_n(cq_tail_, __ATOMIC_ACQUIRE); ++head) {
                const io_uring_cqe& cqe = cqes_[head & cq_mask_];
                const std::uint64_t answered = cqe.user_data;
                const int result = cqe.res;
                __atomic_store_n(cq_head_, head + 1, __ATOMIC_RELEASE);
                if (answered == ticket) {
                    if (result < 0) return core::makeError(std::errc(-result), "open " + path);
                    return result;
                }
                // An open given up on earlier: its descriptor is nobody's.
                if (result >= 0) ::close(result);
            }
            // An interrupted wait may or may not have taken the request: what is still queued is
            // handed over again.
            const std::uint32_t queued = tail + 1 - __atomic_load_n(sq_head_, __ATOMIC_ACQUIRE);
            if (::syscall(__NR_io_uring_enter, fd_, queued, 1, IORING_ENTER_GETEVENTS, nullptr, 0) < 0 &&
                errno != EINTR) {
                auto error = core::errnoError("io_uring_enter");
                // A request the kernel never took is withdrawn, so that no later call hands over
                // its path once it is gone; one it took is answered later and skipped then.
                if (queued != 0) __atomic_store_n(sq_tail_, tail, __ATOMIC_RELEASE);
                return error;
            }
        }
    }

private:
    void dropPersonality() {
        if (personality_)
            (void)::syscall(__NR_io_uring_register, fd_, IORING_UNREGISTER_PERSONALITY, nullptr, *personality_);
        personality_.reset();
    }

    void close() {
        if (sqes_) ::munmap(sqes_, sqes_size_);
        if (rings_) ::munmap(rings_, sq_size_);
        if (fd_ >= 0) ::close(fd_);
        sqes_ = nullptr;
        rings_ = nullptr;
        fd_ = -1;
    }

    int fd_ = -1;
    void* rings_ = nullptr;
    std::size_t sq_size_ = 0;
    io_uring_sqe* sqes_ = nullptr;
    std::size_t sqes_size_ = 0;
    std::uint32_t* sq_head_ = nullptr;
    std::uint32_t* sq_tail_ = nullptr;
    std::uint32_t sq_mask_ = 0;
    std::uint32_t* sq_array_ = nullptr;
    std::uint32_t* cq_head_ = nullptr;
    std::uint32_t* cq_tail_ = nullptr;
    std::uint32_t cq_mask_ = 0;
    io_uring_cqe* cqes_ = nullptr;

    std::uint64_t tickets_ = 0;  // numbers the requests, so that each takes its own answer
    std::optional<std::uint16_t> personality_;
    sessions::Token user_;
    std::vector<gid_t> groups_;
};

core::Result<int> openImpersonating(const sessions::Token& user, const std::string& path) {
    auto scope = Impersonation::begin(user);
    if (!scope) return scope.error();
    const int fd = ::open(path.c_str(), kOpenFlags);
    if (fd < 0) return core::errnoError("open " + path);
    return fd;
}

}  // namespace

core::Result<int> openFileAsUser(const sessions::Token& user, const std::string& path) {
    thread_local OpenRing ring;
    if (!ring.usable()) return openImpersonating(user, path);
    auto personality = ring.personalityOf(user, AccountGroups::system().of(user));
    if (!personality) return personality.error();
    return ring.open(path, *personality);
}

}  // namespace platform
