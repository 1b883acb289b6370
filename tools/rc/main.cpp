// velmar-rc: compiles a resource script into a resource pack, or lists a pack.
//
//   velmar-rc [-I folder]... -o out.pack script.rc
//   velmar-rc --list pack
#include "platform/ui/resources/resource_pack.hpp"
#include "platform/ui/resources/resource_script.hpp"

#include <cstdio>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr, "usage: velmar-rc [-I folder]... -o out.pack script.rc\n       velmar-rc --list pack\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    platform::ui::ScriptOptions options;
    std::string output;
    std::string input;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-I" && i + 1 < argc) {
            options.include_dirs.emplace_back(argv[++i]);
        } else if (arg == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (arg == "--list") {
            list = true;
        } else if (!arg.empty() && arg[0] != '-' && input.empty()) {
            input = arg;
        } else {
            return usage();
        }
    }
    if (input.empty()) return usage();
    if (list) {
        auto pack = platform::ui::loadResourcePackFile(input);
        if (!pack) {
            std::fprintf(stderr, "velmar-rc: %s\n", pack.error().message().c_str());
            return 1;
        }
        std::fputs(platform::ui::describeResourcePack(*pack).c_str(), stdout);
        return 0;
    }
    if (output.empty()) return usage();
    auto pack = platform::ui::compileResourceScript(input, options);
    if (!pack) {
        // The context already names file and line, as a compiler's message does.
        std::fprintf(stderr, "%s\n", pack.error().context.c_str());
        return 1;
    }
    if (auto saved = platform::ui::saveResourcePackFile(*pack, output); !saved) {
        std::fprintf(stderr, "velmar-rc: %s\n", saved.error().message().c_str());
        return 1;
    }
    return 0;
}
