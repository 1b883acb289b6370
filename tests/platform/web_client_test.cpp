#include "platform/web_client.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(HostsFile, GivesTheAddressOfANameOnAnyLine) {
    tests::TempDir dir;
    const auto hosts = dir.path() / "hosts";
    std::ofstream(hosts) << "# 10.0.0.9 velmar0123456789ab01\n"
                            "127.0.0.1 localhost\n"
                            "\t192.168.1.20  other Velmar0123456789AB01   # the peer\n"
                            "fe80::1 velmar0123456789ab02\n";
    const struct {
        const char* host;
        const char* address;
    } cases[] = {
        {"velmar0123456789ab01", "192.168.1.20"},  // names compare ignoring case; comments hold none
        {"velmar0123456789ab02", "fe80::1"},
        {"localhost", "127.0.0.1"},
        {"velmar0123456789ab03", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(platform::lookUpHostsFile(hosts, c.host), c.address);
    }
    EXPECT_EQ(platform::lookUpHostsFile(dir.path() / "missing", "localhost"), "");
}

TEST(WebClient, RefusesPathsThatNameNoPeerShare) {
    tests::TempDir dir;
    std::ofstream(dir.path() / "hosts") << "127.0.0.1 velmar0123456789ab01\n";
    const platform::WebClient client({dir.path() / "hosts", dir.path(), "u", "p", dir.path() / "spool"});
    const char* const paths[] = {
        "velmar0123456789ab01@SSL@443\\DavWWWRoot\\a.txt", "\\\\velmar0123456789ab01@443\\DavWWWRoot\\a.txt",
        "\\\\velmar0123456789ab01@SSL@0\\DavWWWRoot\\a.txt", "\\\\velmar0123456789ab01@SSL@70000\\DavWWWRoot\\a.txt",
        "\\\\velmar0123456789ab01@SSL@443\\C$\\a.txt",       "\\\\velmar0123456789ab02@SSL@443\\DavWWWRoot\\a.txt",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(client.download(path));
    }
}

}  // namespace
