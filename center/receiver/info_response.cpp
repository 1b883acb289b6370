#include "center/receiver/info_response.hpp"

#include "center/receiver/plist_node.hpp"
#include "center/receiver/receiver_context.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace Velmar::Http::Receiver {
namespace {

// Keys in the order senders are used to. The name and both UUIDs are set through libplist after
// parsing: a computer name is text of the user's, which the XML would have to escape.
constexpr std::string_view kTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>audioFormats</key>
	<array>
		<dict>
			<key>audioInputFormats</key>
			<integer>67108860</integer>
			<key>audioOutputFormats</key>
			<integer>67108860</integer>
			<key>type</key>
			<integer>100</integer>
		</dict>
		<dict>
			<key>audioInputFormats</key>
			<integer>67108860</integer>
			<key>audioOutputFormats</key>
			<integer>67108860</integer>
			<key>type</key>
			<integer>101</integer>
		</dict>
	</array>
	<key>audioLatencies</key>
	<array>
		<dict>
			<key>outputLatencyMicros</key>
			<false/>
			<key>audioType</key>
			<string>default</string>
			<key>inputLatencyMicros</key>
			<false/>
			<key>type</key>
			<integer>100</integer>
		</dict>
		<dict>
			<key>outputLatencyMicros</key>
			<false/>
			<key>audioType</key>
			<string>default</string>
			<key>inputLatencyMicros</key>
			<false/>
			<key>type</key>
			<integer>101</integer>
		</dict>
	</array>
	<key>displays</key>
	<array>
		<dict>
			<key>features</key>
			<integer>14</integer>
			<key>height</key>
			<integer>1080</integer>
			<key>heightPhysical</key>
			<false/>
			<key>heightPixels</key>
			<integer>1080</integer>
			<key>maxFPS</key>
			<integer>30</integer>
			<key>overscanned</key>
			<false/>
			<key>refreshRate</key>
			<integer>60</integer>
			<key>rotation</key>
			<false/>
			<key>uuid</key>
			<string></string>
			<key>width</key>
			<integer>1920</integer>
			<key>widthPhysical</key>
			<false/>
			<key>widthPixels</key>
			<integer>1920</integer>
		</dict>
	</array>
	<key>features</key>
	<integer>TVFEATURES</integer>
	<key>keepAliveSendStatsAsBody</key>
	<integer>1</integer>
	<key>deviceID</key>
	<string>TVDEVICEID</string>
	<key>model</key>
	<string>AppleTV2,1</string>
	<key>macAddress</key>
	<string>TVMACADDR</string>
	<key>name</key>
	<string></string>
	<key>pi</key>
	<string></string>
	<key>sourceVersion</key>
	<string>220.68</string>
	<key>statusFlags</key>
	<integer>68</integer>
	<key>keepAliveLowPower</key>
	<integer>1</integer>
	<key>vv</key>
	<integer>2</integer>
</dict>
</plist>
)";

void replaceFirst(std::string& text, std::string_view placeholder, const std::string& value) {
    if (const auto at = text.find(placeholder); at != std::string::npos) text.replace(at, placeholder.size(), value);
}

void setString(plist_t dictionary, const char* key, const std::string& value) {
    if (dictionary) plist_dict_set_item(dictionary, key, plist_new_string(value.c_str()));
}

}  // namespace

InfoResponse::InfoResponse(const ReceiverContext& context) {
    const auto mac = context.wifiMac();
    const auto mac_text =
        fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    std::string text(kTemplate);
    replaceFirst(text, "TVFEATURES", std::to_string(kFeatures));
    replaceFirst(text, "TVDEVICEID", mac_text);
    replaceFirst(text, "TVMACADDR", mac_text);
    plist_t parsed = nullptr;
    plist_from_xml(text.data(), static_cast<std::uint32_t>(text.size()), &parsed);
    PlistNode root(parsed);
    const auto key = context.key();
    if (!root || !key) {
        status_ = 500;
        return;
    }
    setString(root.get(), "name", context.computer_name);
    setString(root.get(), "pi", key->pairing_id);
    setString(plist_array_get_item(plist_dict_get_item(root.get(), "displays"), 0), "uuid", key->display_id);
    const auto txt = context.airplayTxt();
    plist_dict_set_item(root.get(), "txtAirPlay",
                        plist_new_data(reinterpret_cast<const char*>(txt.data()), txt.size()));
    // 33 bytes: senders expect the key followed by one zero byte.
    core::Bytes pk(key->public_key.begin(), key->public_key.end());
    pk.push_back(0);
    plist_dict_set_item(root.get(), "pk", plist_new_data(reinterpret_cast<const char*>(pk.data()), pk.size()));
    setBody(writeBinary(root.get()));
    headers["Content-Type"] = "application/x-apple-binary-plist";
}

}  // namespace Velmar::Http::Receiver
