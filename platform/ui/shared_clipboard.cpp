#include "platform/ui/shared_clipboard.hpp"

#include "core/log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <algorithm>
#include <limits>

namespace platform::ui {

namespace {

using F = SharedClipboardFile;

constexpr const char* kContentFile = "content";
constexpr const char* kLockFile = "open.lock";
constexpr const char* kListenersFolder = "listeners";

// A folder of this user's alone: anyone who can write the content decides what is pasted.
core::Result<void> makePrivateFolder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return core::Error{ec, "create " + dir.string()};
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) return core::errnoError("lstat " + dir.string());
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return core::makeError(std::errc::permission_denied, "clipboard folder not owned by this user: " + dir.string());
    if ((info.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return core::errnoError("chmod " + dir.string());
    return {};
}

// A socket name is "<pid>-<8 hex digits>": nothing that leaves the folder.
bool validListenerName(const std::string& name) {
    if (name.empty() || name.size() > 32) return false;
    for (const char c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
    }
    return true;
}

}  // namespace

core::Bytes writeSharedClipboard(const SharedClipboardContent& content) {
    std::size_t size = F::kHeaderSize;
    for (const auto& format : content.formats) size += F::kFormatHeadSize + format.name.size() + format.data.size();
    core::Bytes out(size);
    std::uint8_t* p = out.data();
    core::storeLe32(p, F::kMagic);
    core::storeLe32(p + F::kSequenceOffset, content.sequence);
    core::storeLe32(p + F::kOwnerPidOffset, content.owner_pid);
    core::storeLe32(p + F::kOwnerWindowOffset, content.owner_window);
    core::storeLe32(p + F::kCountOffset, static_cast<std::uint32_t>(content.formats.size()));
    p += F::kHeaderSize;
    for (const auto& format : content.formats) {
        core::storeLe32(p, format.standard);
        core::storeLe16(p + F::kNameLengthOffset, static_cast<std::uint16_t>(format.name.size()));
        core::storeLe32(p + F::kDataLengthOffset, static_cast<std::uint32_t>(format.data.size()));
        p += F::kFormatHeadSize;
        p = std::copy(format.name.begin(), format.name.end(), p);
        p = std::copy(format.data.begin(), format.data.end(), p);
    }
    return out;
}

core::Result<SharedClipboardContent> readSharedClipboard(core::ByteView bytes) {
    if (bytes.size() < F::kHeaderSize) return core::shortInputError("clipboard header");
    if (core::loadLe32(bytes.data()) != F::kMagic) return core::makeError(std::errc::invalid_argument, "not a clipboard file");
    SharedClipboardContent content;
    content.sequence = core::loadLe32(bytes.data() + F::kSequenceOffset);
    content.owner_pid = core::loadLe32(bytes.data() + F::kOwnerPidOffset);
    content.owner_window = core::loadLe32(bytes.data() + F::kOwnerWindowOffset);
    const std::uint32_t count = core::loadLe32(bytes.data() + F::kCountOffset);
    auto rest = bytes.subspan(F::kHeaderSize);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (rest.size() < F::kFormatHeadSize) return core::shortInputError("clipboard format head");
        SharedClipboardFormat format;
        format.standard = core::loadLe32(rest.data());
        const std::size_t name_size = core::loadLe16(rest.data() + F::kNameLengthOffset);
        const std::size_t data_size = core::loadLe32(rest.data() + F::kDataLengthOffset);
        rest = rest.subspan(F::kFormatHeadSize);
        if (rest.size() < name_size || rest.size() - name_size < data_size) return core::shortInputError("clipboard format");
        format.name.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(name_size));
        rest = rest.subspan(name_size);
        format.data.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(data_size));
        rest = rest.subspan(data_size);
        content.formats.push_back(std::move(format));
    }
    return content;
}

core::Result<std::unique_ptr<SharedClipboard>> SharedClipboard::create(const std::filesystem::path& dir) {
    if (auto made = makePrivateFolder(dir); !made) return made.error();
    if (auto made = makePrivateFolder(dir / kListenersFolder); !made) return made.error();
    const auto lock_path = dir / kLockFile;
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return core::errnoError("open " + lock_path.string());
    return std::unique_ptr<SharedClipboard>(new SharedClipboard(dir, fd));
}

SharedClipboard::SharedClipboard(std::filesystem::path dir, int lock_fd) : dir_(std::move(dir)), lock_fd_(lock_fd) {}

SharedClipboard::~SharedClipboard() { ::close(lock_fd_); }

bool SharedClipboard::tryLock() {
    while (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

void SharedClipboard::unlock() { ::flock(lock_fd_, LOCK_UN); }

bool SharedClipboard::locked() const {
    // A second open of the file is a lock of its own, which fails while any opener holds one.
    const auto path = dir_ / kLockFile;
    const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (probe < 0) return false;
    const bool free = ::flock(probe, LOCK_SH | LOCK_NB) == 0;
    ::close(probe);
    return !free;
}

std::uint32_t SharedClipboard::storedSequence() const {
    std::ifstream in(dir_ / kContentFile, std::ios::binary);
    std::array<std::uint8_t, F::kHeaderSize> header{};
    if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) return 0;
    if (core::loadLe32(header.data()) != F::kMagic) return 0;
    return core::loadLe32(header.data() + F::kSequenceOffset);
}

SharedClipboardContent SharedClipboard::read() const {
    std::ifstream in(dir_ / kContentFile, std::ios::binary | std::ios::ate);
    if (!in) return {};
    core::Bytes bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return {};
    auto content = readSharedClipboard(bytes);
    if (!content) {
        core::log::warn("ui", "clipboard file unreadable: {}", content.error().message());
        return {};
    }
    return std::move(*content);
}

core::Result<void> SharedClipboard::write(const SharedClipboardContent& content) {
    // Readers never see half a file: the new one replaces the old by a rename.
    const auto path = dir_ / kContentFile;
    const auto temporary = dir_ / (std::string(kContentFile) + ".new");
    const core::Bytes bytes = writeSharedClipboard(content);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
            return core::makeError(std::errc::io_error, "write " + temporary.string());
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) return core::Error{ec, "replace " + path.string()};
    return {};
}

void SharedClipboard::addListener(const std::string& socket_name) {
    if (!validListenerName(socket_name)) return;
    std::ofstream(dir_ / kListenersFolder / socket_name);
}

void SharedClipboard::removeListener(const std::string& socket_name) {
    if (!validListenerName(socket_name)) return;
    std::error_code ec;
    std::filesystem::remove(dir_ / kListenersFolder / socket_name, ec);
}

std::vector<std::string> SharedClipboard::listeners() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / kListenersFolder, ec)) {
        auto name = entry.path().filename().string();
        if (validListenerName(name)) names.push_back(std::move(name));
    }
    return names;
}

}  // namespace platform::ui
