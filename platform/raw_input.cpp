#include "platform/raw_input.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace platform {
namespace {

constexpr std::uint32_t usageKey(std::uint16_t page, std::uint16_t usage) {
    return static_cast<std::uint32_t>(page) << 16 | usage;
}
constexpr std::uint32_t kMouseCollection = usageKey(1, 2);
constexpr std::uint32_t kKeyboardCollection = usageKey(1, 6);

std::uint32_t collectionOf(const RawDeviceInfo& info) {
    switch (info.type) {
        case RawInputType::RIM_TYPEMOUSE: return kMouseCollection;
        case RawInputType::RIM_TYPEKEYBOARD: return kKeyboardCollection;
        case RawInputType::RIM_TYPEHID: break;
    }
    return usageKey(info.usage_page, info.usage);
}

}  // namespace

std::size_t rawInputRecordSize(const RawInputRecord& record) {
    switch (record.type) {
        case RawInputType::RIM_TYPEMOUSE: return RawInputRecord::kMouseSize;
        case RawInputType::RIM_TYPEKEYBOARD: return RawInputRecord::kKeyboardSize;
        case RawInputType::RIM_TYPEHID: break;
    }
    return RawInputRecord::kHidDataOffset + record.hid.reports.size();
}

core::Result<std::size_t> writeRawInputRecord(const RawInputRecord& record, std::span<std::uint8_t> out) {
    const std::size_t size = rawInputRecordSize(record);
    if (out.size() < size) return core::makeError(std::errc::no_buffer_space, "GetRawInputData");
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size), std::uint8_t{0});
    std::uint8_t* p = out.data();
    core::storeLe32(p + RawInputRecord::kTypeOffset, static_cast<std::uint32_t>(record.type));
    core::storeLe32(p + RawInputRecord::kSizeOffset, static_cast<std::uint32_t>(size));
    core::storeLe64(p + RawInputRecord::kDeviceOffset, record.device);
    core::storeLe64(p + RawInputRecord::kWParamOffset, record.wparam);
    switch (record.type) {
        case RawInputType::RIM_TYPEMOUSE: {
            const auto& m = record.mouse;
            core::storeLe16(p + RawInputRecord::kMouseFlagsOffset, m.flags);
            core::storeLe16(p + RawInputRecord::kButtonFlagsOffset, m.button_flags);
            core::storeLe16(p + RawInputRecord::kButtonDataOffset, m.button_data);
            core::storeLe32(p + RawInputRecord::kRawButtonsOffset, m.raw_buttons);
            core::storeLe32(p + RawInputRecord::kLastXOffset, static_cast<std::uint32_t>(m.last_x));
            core::storeLe32(p + RawInputRecord::kLastYOffset, static_cast<std::uint32_t>(m.last_y));
            core::storeLe32(p + RawInputRecord::kMouseExtraOffset, m.extra_information);
            break;
        }
        case RawInputType::RIM_TYPEKEYBOARD: {
            const auto& k = record.keyboard;
            core::storeLe16(p + RawInputRecord::kMakeCodeOffset, k.make_code);
            core::storeLe16(p + RawInputRecord::kKeyFlagsOffset, k.flags);
            core::storeLe16(p + RawInputRecord::kVKeyOffset, k.vkey);
            core::storeLe32(p + RawInputRecord::kMessageOffset, k.message);
            core::storeLe32(p + RawInputRecord::kKeyExtraOffset, k.extra_information);
            break;
        }
        case RawInputType::RIM_TYPEHID:
            core::storeLe32(p + RawInputRecord::kSizeHidOffset, record.hid.size_hid);
            core::storeLe32(p + RawInputRecord::kCountOffset, record.hid.count);
            std::copy(record.hid.reports.begin(), record.hid.reports.end(), p + RawInputRecord::kHidDataOffset);
            break;
    }
    return size;
}

core::Result<RawInputRecord> readRawInputRecord(core::ByteView bytes) {
    if (bytes.size() < RawInputRecord::kHeaderSize) return core::shortInputError("RAWINPUT header");
    const std::uint8_t* p = bytes.data();
    RawInputRecord record;
    const std::uint32_t type = core::loadLe32(p + RawInputRecord::kTypeOffset);
    const std::uint32_t size = core::loadLe32(p + RawInputRecord::kSizeOffset);
    record.device = core::loadLe64(p + RawInputRecord::kDeviceOffset);
    record.wparam = core::loadLe64(p + RawInputRecord::kWParamOffset);
    if (size > bytes.size()) return core::shortInputError("RAWINPUT");
    switch (type) {
        case static_cast<std::uint32_t>(RawInputType::RIM_TYPEMOUSE): {
            if (size < RawInputRecord::kMouseSize) return core::shortInputError("RAWMOUSE");
            record.type = RawInputType::RIM_TYPEMOUSE;
            auto& m = record.mouse;
            m.flags = core::loadLe16(p + RawInputRecord::kMouseFlagsOffset);
            m.button_flags = core::loadLe16(p + RawInputRecord::kButtonFlagsOffset);
            m.button_data = core::loadLe16(p + RawInputRecord::kButtonDataOffset);
            m.raw_buttons = core::loadLe32(p + RawInputRecord::kRawButtonsOffset);
            m.last_x = static_cast<std::int32_t>(core::loadLe32(p + RawInputRecord::kLastXOffset));
            m.last_y = static_cast<std::int32_t>(core::loadLe32(p + RawInputRecord::kLastYOffset));
            m.extra_information = core::loadLe32(p + RawInputRecord::kMouseExtraOffset);
            return record;
        }
        case static_cast<std::uint32_t>(RawInputType::RIM_TYPEKEYBOARD): {
            if (size < RawInputRecord::kKeyboardSize) return core::shortInputError("RAWKEYBOARD");
            record.type = RawInputType::RIM_TYPEKEYBOARD;
            auto& k = record.keyboard;
            k.make_code = core::loadLe16(p + RawInputRecord::kMakeCodeOffset);
            k.flags = core::loadLe16(p + RawInputRecord::kKeyFlagsOffset);
            k.vkey = core::loadLe16(p + RawInputRecord::kVKeyOffset);
            k.message = core::loadLe32(p + RawInputRecord::kMessageOffset);
            k.extra_information = core::loadLe32(p + RawInputRecord::kKeyExtraOffset);
            return record;
        }
        case static_cast<std::uint32_t>(RawInputType::RIM_TYPEHID): {
            if (size < RawInputRecord::kHidDataOffset) return core::shortInputError("RAWHID");
            record.type = RawInputType::RIM_TYPEHID;
            auto& h = record.hid;
            h.size_hid = core::loadLe32(p + RawInputRecord::kSizeHidOffset);
            h.count = core::loadLe32(p + RawInputRecord::kCountOffset);
            const std::uint64_t data = std::uint64_t{h.size_hid} * h.count;
            if (data != size - RawInputRecord::kHidDataOffset) return core::shortInputError("RAWHID reports");
            h.reports.assign(p + RawInputRecord::kHidDataOffset, p + size);
            return record;
        }
        default: return core::makeError(std::errc::invalid_argument, "RAWINPUT type");
    }
}

RawInput::~RawInput() = default;

RawInput& RawInput::instance() {
    static RawInput raw_input;
    return raw_input;
}

void RawInput::setWindowPoster(WindowPoster poster) {
    std::lock_guard lock(mutex_);
    poster_ = std::move(poster);
}

core::Result<void> RawInput::registerDevices(std::span<const RawInputDevice> devices) {
    // Checked as a whole first: RegisterRawInputDevices changes nothing when an entry is bad.
    for (const auto& device : devices) {
        const bool remove = (device.flags & RIDEV_REMOVE) != 0;
        if (remove && device.target != 0) return core::makeError(std::errc::invalid_argument, "RIDEV_REMOVE with a window");
        if (!remove && device.target == 0 && (device.flags & (RIDEV_INPUTSINK | RIDEV_DEVNOTIFY)) != 0)
            return core::makeError(std::errc::invalid_argument, "RIDEV_INPUTSINK without a window");
    }
    std::lock_guard lock(mutex_);
    for (const auto& device : devices) {
        const auto key = usageKey(device.usage_page, device.usage);
        if (device.flags & RIDEV_REMOVE) registrations_.erase(key);
        else registrations_[key] = device;
    }
    return core::ok();
}

std::vector<RawInputDevice> RawInput::registrations() const {
    std::lock_guard lock(mutex_);
    std::vector<RawInputDevice> all;
    for (const auto& [key, device] : registrations_) all.push_back(device);
    return all;
}

std::vector<RawInputDeviceListEntry> RawInput::devices() const {
    std::lock_guard lock(mutex_);
    std::vector<RawInputDeviceListEntry> list;
    for (const auto& [handle, device] : devices_) list.push_back({handle, device.info.type});
    return list;
}

std::optional<RawDeviceInfo> RawInput::info(std::uint64_t device) const {
    std::lock_guard lock(mutex_);
    const auto found = devices_.find(device);
    if (found == devices_.end()) return std::nullopt;
    return found->second.info;
}

std::optional<core::Bytes> RawInput::descriptor(std::uint64_t device) const {
    std::lock_guard lock(mutex_);
    const auto found = devices_.find(device);
    if (found == devices_.end() || found->second.info.type != RawInputType::RIM_TYPEHID) return std::nullopt;
    return found->second.descriptor;
}

std::uint64_t RawInput::registerDeviceNotification(std::uint32_t window) {
    if (window == 0) return 0;
    std::lock_guard lock(mutex_);
    const auto handle = next_notification_++;
    notifications_[handle] = window;
    return handle;
}

bool RawInput::unregisterDeviceNotification(std::uint64_t notification) {
    std::lock_guard lock(mutex_);
    return notifications_.erase(notification) != 0;
}

std::optional<std::string> RawInput::deviceName(std::uint64_t device) const {
    std::lock_guard lock(mutex_);
    const auto found = devices_.find(device);
    if (found == devices_.end()) return std::nullopt;
    return found->second.name;
}

bool RawInput::setDeviceName(std::uint64_t device, std::string name) {
    std::lock_guard lock(mutex_);
    const auto found = devices_.find(device);
    if (found == devices_.end()) return false;
    found->second.name = std::move(name);
    return true;
}

core::Result<std::size_t> RawInput::getRawInputData(std::int64_t handle, std::span<std::uint8_t> out) const {
    std::lock_guard lock(mutex_);
    const auto found = records_.find(handle);
    if (found == records_.end()) return core::makeError(std::errc::invalid_argument, "GetRawInputData handle");
    return writeRawInputRecord(found->second, out);
}

std::uint64_t RawInput::addDevice(const RawDeviceInfo& info, core::Bytes descriptor) {
    std::uint64_t handle = 0;
    {
        std::lock_guard lock(mutex_);
        handle = next_device_++;
        devices_[handle] = Device{info, std::move(descriptor),
                                  fmt::format("\\\\?\\HID#VID_{:04X}&PID_{:04X}#{:x}#{{4d1e55b2-f16f-11cf-88cb-001111000030}}",
                                              info.vendor_id, info.product_id, handle)};
    }
    announce(handle, true);
    return handle;
}

bool RawInput::removeDevice(std::uint64_t device) { return announce(device, false); }

bool RawInput::announce(std::uint64_t device, bool arrived) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> posts;  // window, message
    WindowPoster poster;
    {
        std::lock_guard lock(mutex_);
        const auto found = devices_.find(device);
        if (found == devices_.end()) return false;
        const RawDeviceInfo info = found->second.info;
        // A removed device leaves the list before anyone hears of it.
        if (!arrived) devices_.erase(found);
        poster = poster_;
        const auto registration = registrations_.find(collectionOf(info));
        if (registration != registrations_.end() && (registration->second.flags & RIDEV_DEVNOTIFY) &&
            registration->second.target != 0)
            posts.emplace_back(registration->second.target, WM_INPUT_DEVICE_CHANGE);
        if (info.type == RawInputType::RIM_TYPEHID)
            for (const auto& [handle, window] : notifications_) posts.emplace_back(window, WM_DEVICECHANGE);
    }
    if (!poster) return true;
    for (const auto& [window, message] : posts) {
        if (message == WM_INPUT_DEVICE_CHANGE)
            poster(window, message, arrived ? GIDC_ARRIVAL : GIDC_REMOVAL, static_cast<std::int64_t>(device));
        else
            poster(window, message, arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, 0);
    }
    return true;
}

bool RawInput::deliver(RawInputRecord record, std::uint16_t usage_page, std::uint16_t usage) {
    WindowPoster poster;
    std::uint32_t window = 0;
    std::uint64_t wparam = RIM_INPUT;
    std::int64_t handle = 0;
    {
        std::lock_guard lock(mutex_);
        const auto registration = registrations_.find(usageKey(usage_page, usage));
        if (registration == registrations_.end() || registration->second.target == 0 || !poster_) return false;
        window = registration->second.target;
        poster = poster_;
        // No window of this model is in the foreground: a sink registration gets its input in
        // the background, any other as if it were in front.
        if (registration->second.flags & RIDEV_INPUTSINK) wparam = RIM_INPUTSINK;
        record.wparam = wparam;
        handle = next_record_++;
        records_.emplace(handle, std::move(record));
        while (records_.size() > kRecordsKept) records_.erase(records_.begin());
    }
    return poster(window, WM_INPUT, wparam, handle);
}

bool RawInput::deliverMouse(std::uint64_t device, const RawMouse& mouse) {
    RawInputRecord record;
    record.type = RawInputType::RIM_TYPEMOUSE;
    record.device = device;
    record.mouse = mouse;
    return deliver(std::move(record), 1, 2);
}

bool RawInput::deliverKeyboard(std::uint64_t device, const RawKeyboard& keyboard) {
    RawInputRecord record;
    record.type = RawInputType::RIM_TYPEKEYBOARD;
    record.device = device;
    record.keyboard = keyboard;
    return deliver(std::move(record), 1, 6);
}

bool RawInput::deliverHid(std::uint64_t device, std::uint32_t size_hid, core::ByteView reports) {
    if (size_hid == 0 || reports.empty() || reports.size() % size_hid != 0) return false;
    const auto info = this->info(device);
    if (!info || info->type != RawInputType::RIM_TYPEHID) return false;
    RawInputRecord record;
    record.type = RawInputType::RIM_TYPEHID;
    record.device = device;
    record.hid = RawHid{size_hid, static_cast<std::uint32_t>(reports.size() / size_hid),
                        core::Bytes(reports.begin(), reports.end())};
    return deliver(std::move(record), info->usage_page, info->usage);
}

void RawInput::clear() {
    std::lock_guard lock(mutex_);
    registrations_.clear();
    devices_.clear();
    notifications_.clear();
    records_.clear();
}

}  // namespace platform
