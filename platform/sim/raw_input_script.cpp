#include "platform/sim/raw_input_script.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace platform::sim {
namespace {

std::optional<RawInputType> typeNamed(const std::string& word) {
    if (word == "mouse") return RawInputType::RIM_TYPEMOUSE;
    if (word == "keyboard") return RawInputType::RIM_TYPEKEYBOARD;
    if (word == "hid") return RawInputType::RIM_TYPEHID;
    return std::nullopt;
}

const char* typeName(RawInputType type) {
    switch (type) {
        case RawInputType::RIM_TYPEMOUSE: return "mouse";
        case RawInputType::RIM_TYPEKEYBOARD: return "keyboard";
        case RawInputType::RIM_TYPEHID: break;
    }
    return "hid";
}

// Decimal or 0x-prefixed hexadecimal; throws on anything else, as std::stoull does.
std::uint64_t number(const std::string& word) {
    std::size_t used = 0;
    const auto value = std::stoull(word, &used, 0);
    if (used != word.size()) throw std::invalid_argument(word);
    return value;
}

std::optional<core::Bytes> hexBytes(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    core::Bytes bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

}  // namespace

RawInputScript::~RawInputScript() { server_.reset(); }

core::Result<void> RawInputScript::serve(const Root& root, const std::string& name) {
    auto server = SimControlServer::start(simControlPath(root, name),
                                          [this](const std::string& line) { return control(line); });
    if (!server) return server.error();
    server_ = std::move(*server);
    return core::ok();
}

std::string RawInputScript::control(const std::string& line) {
    const auto words = simCommandWords(line);
    if (words.empty()) return simReplyError("missing raw command");
    const std::string& verb = words[0];
    try {
        if (verb == "add" && (words.size() == 4 || words.size() == 5)) {
            const auto type = typeNamed(words[1]);
            if (!type) return simReplyError("type is mouse, keyboard or hid");
            RawDeviceInfo info;
            info.type = *type;
            info.usage_page = static_cast<std::uint16_t>(number(words[2]));
            info.usage = static_cast<std::uint16_t>(number(words[3]));
            core::Bytes descriptor;
            if (words.size() == 5) {
                auto bytes = hexBytes(words[4]);
                if (!bytes) return simReplyError("descriptor must be hex bytes");
                descriptor = std::move(*bytes);
            }
            return simReplyOk(fmt::format("{:#x}\n", raw_input_.addDevice(info, std::move(descriptor))));
        }
        if (verb == "remove" && words.size() == 2) {
            if (!raw_input_.removeDevice(number(words[1]))) return simReplyError("no such device");
            return simReplyOk();
        }
        if (verb == "list" && words.size() == 1) {
            std::string body;
            for (const auto& entry : raw_input_.devices()) {
                const auto device = raw_input_.info(entry.handle);
                body += fmt::format("{:#x} {} {:#x}/{:#x}\n", entry.handle, typeName(entry.type),
                                    device ? device->usage_page : 0, device ? device->usage : 0);
            }
            return simReplyOk(body);
        }
        if (verb == "registrations" && words.size() == 1) {
            std::string body;
            for (const auto& r : raw_input_.registrations())
                body += fmt::format("{:#x}/{:#x} flags={:#x} window={:#x}\n", r.usage_page, r.usage, r.flags, r.target);
            return simReplyOk(body);
        }
        if (verb == "mouse" && words.size() >= 4 && words.size() <= 8) {
            RawMouse mouse;
            mouse.last_x = static_cast<std::int32_t>(std::stoll(words[2]));
            mouse.last_y = static_cast<std::int32_t>(std::stoll(words[3]));
            if (words.size() > 4) mouse.button_flags = static_cast<std::uint16_t>(number(words[4]));
            if (words.size() > 5) mouse.button_data = static_cast<std::uint16_t>(std::stoi(words[5]));
            if (words.size() > 6) mouse.flags = static_cast<std::uint16_t>(number(words[6]));
            if (words.size() > 7) mouse.extra_information = static_cast<std::uint32_t>(number(words[7]));
            if (!raw_input_.deliverMouse(number(words[1]), mouse)) return simReplyError("no window takes mouse input");
            return simReplyOk();
        }
        if (verb == "key" && words.size() >= 4) {
            RawKeyboard key;
            key.make_code = static_cast<std::uint16_t>(number(words[2]));
            key.vkey = static_cast<std::uint16_t>(number(words[3]));
            for (std::size_t i = 4; i < words.size(); ++i) {
                if (words[i] == "up") key.flags |= RI_KEY_BREAK;
                else if (words[i] == "e0") key.flags |= RI_KEY_E0;
                else if (words[i] == "e1") key.flags |= RI_KEY_E1;
                else if (words[i] == "extra" && i + 1 < words.size()) key.extra_information = static_cast<std::uint32_t>(number(words[++i]));
                else return simReplyError("unknown key word " + words[i]);
            }
            key.message = (key.flags & RI_KEY_BREAK) ? 0x0101 : 0x0100;  // WM_KEYUP / WM_KEYDOWN
            if (!raw_input_.deliverKeyboard(number(words[1]), key)) return simReplyError("no window takes keyboard input");
            return simReplyOk();
        }
        if (verb == "hid" && words.size() >= 3) {
            core::Bytes reports;
            std::size_t size_hid = 0;
            for (std::size_t i = 2; i < words.size(); ++i) {
                auto report = hexBytes(words[i]);
                if (!report || report->empty() || (size_hid != 0 && report->size() != size_hid))
                    return simReplyError("reports are hex bytes of one length");
                size_hid = report->size();
                reports.insert(reports.end(), report->begin(), report->end());
            }
            if (!raw_input_.deliverHid(number(words[1]), static_cast<std::uint32_t>(size_hid), reports))
                return simReplyError("no window takes that device's input");
            return simReplyOk();
        }
    } catch (const std::exception&) {
        return simReplyError("bad number in: " + line);
    }
    return simReplyError("unknown raw command: " + line);
}

}  // namespace platform::sim
