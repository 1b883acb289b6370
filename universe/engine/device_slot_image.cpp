#include "universe/engine/device_slot_image.hpp"

namespace Velmar::Kvm {

core::DeviceSlotRecord MakeDeviceSlotRecord(const Velmar::Host::DeviceSlotState& s) {
    core::DeviceSlotRecord r;
    r.present = s.present ? 1 : 0;
    r.address = s.address;
    r.hello_received = s.hello_received ? 1 : 0;
    r.width = s.width;
    r.height = s.height;
    r.portrait = s.portrait ? 1 : 0;
    r.keyboard_layout = s.keyboard_layout;
    r.device_type = s.device_type;
    r.attribute1 = s.attribute1;
    r.attribute2 = s.attribute2;
    r.index = s.host_name_index;
    r.user_option = s.user_option;
    r.position = s.position.load();
    r.return_at_edge = s.return_at_edge ? 1 : 0;
    r.mouse_mode = s.mouse_mode;
    r.pointer_speed = s.pointer_speed;
    r.clipboard_allowed = s.clipboard_allowed ? 1 : 0;
    r.prefer_network = s.prefer_network ? 1 : 0;
    r.win_ctrl_swap = s.win_ctrl_swap ? 1 : 0;
    r.sharing_policy = s.sharing_policy.load();
    return r;
}

}  // namespace Velmar::Kvm
