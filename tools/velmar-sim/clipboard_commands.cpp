// velmar-sim clipboard set|get|formats|hold: the clipboard of an instance's session, as another
// program of the session (the user's editor, a program that keeps it open) uses it.
#include "core/log.hpp"
#include "platform/ui/clipboard.hpp"
#include "platform/ui/wide_text.hpp"
#include "platform/ui/window_system.hpp"
#include "tools/velmar-sim/sim_command.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

namespace velmar_sim {
namespace {

using platform::ui::Clipboard;
using platform::ui::UINT;

// A decimal number names a standard format; anything else is a registered format's name.
UINT formatOf(const std::string& word) {
    if (!word.empty() && word.find_first_not_of("0123456789") == std::string::npos)
        return static_cast<UINT>(std::stoul(word));
    return Clipboard::registerFormat(platform::ui::widen(word));
}

std::string nameOf(UINT format) {
    if (const auto name = Clipboard::formatName(format)) return platform::ui::narrow(*name);
    return std::to_string(format);
}

int heldElsewhere() {
    std::fputs("velmar-sim: the clipboard is held open by another program\n", stderr);
    return 1;
}

// --text TEXT (as CF_UNICODETEXT) and --format NAME FILE (the file's bytes), in the order given.
int set(const Args& args) {
    std::vector<std::pair<UINT, core::Bytes>> formats;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--text" && i + 1 < args.size()) {
            formats.emplace_back(platform::ui::CF_UNICODETEXT, platform::ui::unicodeTextBlock(platform::ui::widen(args[++i])));
        } else if (args[i] == "--format" && i + 2 < args.size()) {
            const UINT format = formatOf(args[i + 1]);
            std::ifstream in(args[i + 2], std::ios::binary);
            if (format == 0 || !in) return 2;
            formats.emplace_back(format, core::Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
            i += 2;
        } else {
            return 2;
        }
    }
    if (!Clipboard::open({})) return heldElsewhere();
    Clipboard::empty();
    for (auto& [format, block] : formats) Clipboard::setData(format, std::move(block));
    Clipboard::close();
    return 0;
}

// Without a format the text; with one, that format's bytes as they are.
int get(const Args& args) {
    const UINT format = args.empty() ? platform::ui::CF_UNICODETEXT : formatOf(args[0]);
    if (!Clipboard::open({})) return heldElsewhere();
    const auto block = Clipboard::data(format);
    Clipboard::close();
    if (!block) return 1;
    if (args.empty()) {
        std::fputs(platform::ui::narrow(platform::ui::unicodeTextOf(*block)).c_str(), stdout);
    } else {
        std::fwrite(block->data(), 1, block->size(), stdout);
    }
    return 0;
}

int formats() {
    if (!Clipboard::open({})) return heldElsewhere();
    for (UINT f = Clipboard::enumFormats(0); f != 0; f = Clipboard::enumFormats(f))
        std::printf("%s\t%zu\n", nameOf(f).c_str(), Clipboard::data(f).value_or(core::Bytes{}).size());
    Clipboard::close();
    return 0;
}

// Opens it, says "held" on its output and keeps it open for the time given.
int hold(const Args& args) {
    if (args.empty()) return 2;
    if (!Clipboard::open({})) return heldElsewhere();
    std::puts("held");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(args[0])));
    Clipboard::close();
    return 0;
}

int run(const Args& args, const platform::Root& root) {
    if (args.empty()) return 2;
    // What get prints is the clipboard's alone.
    if (core::log::threshold() < core::log::Level::warn) core::log::setThreshold(core::log::Level::warn);
    auto windows = platform::ui::WindowSystem::create(platform::ui::WindowSystem::optionsFor(root));
    if (!windows) {
        std::fprintf(stderr, "velmar-sim: %s\n", windows.error().message().c_str());
        return 1;
    }
    const Args rest(args.begin() + 1, args.end());
    if (args[0] == "set") return set(rest);
    if (args[0] == "get") return get(rest);
    if (args[0] == "formats") return formats();
    if (args[0] == "hold") return hold(rest);
    return 2;
}

const SimCommandRegistration registration(
    {"clipboard",
     "  clipboard set [--text TEXT] [--format NAME|NUMBER FILE]...   replaces the session's clipboard\n"
     "  clipboard get [NAME|NUMBER]   the text, or a format's bytes\n"
     "  clipboard formats   one line per format: name (or number) and size\n"
     "  clipboard hold MS   keeps it open that long (prints \"held\" once open)",
     run});

}  // namespace
}  // namespace velmar_sim
