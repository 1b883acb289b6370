#include "universe/engine/engine.hpp"

#include "platform/trust_store.hpp"
#include "universe/engine/device_names.hpp"
#include "platform/ui/messages.hpp"
#include "platform/ui/window_system.hpp"

namespace Velmar::Kvm {

PeerDrives& Engine::StartPeerDrives(const Velmar::Http::DigestCredential& pair,
                                    std::function<bool(int slot)> drive_sharing) {
    const platform::Root& root = *context_.root;
    drive_mounter_ = std::make_unique<platform::DriveMounter>(platform::DriveMounter::Settings{
        platform::DriveMounter::tableFile(root.drivesDir()), root.hostsFile(), platform::TrustStore::forRoot(root).dir()});
    PeerDrives::Services services{drive_mounter_.get(),
                                  platform::Registry(root.registryDir()),
                                  root.hostsFile(),
                                  pair,
                                  context_.home,
                                  root.drivesDir(),
                                  std::move(drive_sharing),
                                  [this] { return consoleUserToken(); },
                                  [registry = platform::Registry(root.registryDir())](const core::RadioAddress& device) {
                                      return LoadPairedDeviceName(registry, device);
                                  },
                                  [this](int slot) {
                                      // The window's mount message: the work and its retries are the window's.
                                      const auto hwnd = engineWindow();
                                      return hwnd && platform::ui::system().postMessage(hwnd, platform::ui::WM_APP + 1, 0, slot);
                                  }};
    peer_drives_ = std::make_unique<PeerDrives>(mode_, drive_mounts_, std::move(services));
    return *peer_drives_;
}

}  // namespace Velmar::Kvm
