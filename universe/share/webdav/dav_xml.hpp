#pragma once

#include "universe/transport/http/http_response.hpp"

#include <pugixml.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

// What the WebDAV replies share: XML text and the lookup of request elements by local name.
namespace Velmar::Http {

inline constexpr char kXmlContentType[] = "application/xml; charset=\"utf-8\"";
inline constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";

// Text placed between XML tags or in an attribute, with & < > " ' escaped.
std::string escapeXml(std::string_view text);

// The first child of `parent` named `local_name` with or without a prefix, and that prefix with
// its ":" ("D:"); no element and an empty prefix when none.
std::pair<pugi::xml_node, std::string> FindChildByLocalName(const pugi::xml_node& parent, std::string_view local_name);

// A reply with a status and, when given, an XML body.
std::unique_ptr<HttpResponse> davReply(int status, const std::string& xml = {});

}  // namespace Velmar::Http
