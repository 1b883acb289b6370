// velmar-sim volume: the master volume an instance keeps in place of the sound system's.
#include "platform/system_volume.hpp"
#include "tools/velmar-sim/sim_command.hpp"

#include <charconv>
#include <cstdio>

namespace velmar_sim {
namespace {

int run(const Args& args, const platform::Root& root) {
    platform::SystemVolume volume(root);
    if (args.empty()) {
        const auto percent = volume.get();
        if (!percent) {
            std::fprintf(stderr, "velmar-sim: %s\n", percent.error().message().c_str());
            return 1;
        }
        std::printf("%d\n", *percent);
        return 0;
    }
    int percent = 0;
    const auto& text = args[0];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), percent);
    if (args.size() != 1 || error != std::errc() || end != text.data() + text.size() || percent < 0 || percent > 100)
        return 2;
    if (auto set = volume.set(percent); !set) {
        std::fprintf(stderr, "velmar-sim: %s\n", set.error().message().c_str());
        return 1;
    }
    return 0;
}

const SimCommandRegistration registration(
    {"volume", "  volume [PERCENT]   shows or sets the master volume (0 to 100)", run});

}  // namespace
}  // namespace velmar_sim
