#include "universe/share/webdav/dav_xml.hpp"

namespace Velmar::Http {

std::string escapeXml(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::pair<pugi::xml_node, std::string> FindChildByLocalName(const pugi::xml_node& parent, std::string_view local_name) {
    for (const pugi::xml_node child : parent.children()) {
        const std::string_view name = child.name();
        if (name == local_name) return {child, {}};
        const std::size_t colon = name.find(':');
        if (colon != std::string_view::npos && name.substr(colon + 1) == local_name)
            return {child, std::string(name.substr(0, colon + 1))};
    }
    return {};
}

std::unique_ptr<HttpResponse> davReply(int status, const std::string& xml) {
    auto response = std::make_unique<BufferResponse>(status, core::Bytes(xml.begin(), xml.end()));
    if (!xml.empty()) response->headers["Content-Type"] = kXmlContentType;
    return response;
}

}  // namespace Velmar::Http
