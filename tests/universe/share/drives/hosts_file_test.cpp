#include "universe/share/drives/hosts_file.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using Velmar::Kvm::HostsFile;

constexpr const char* kServerHost = "velmar6655443322110a";

std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class HostsFileTest : public ::testing::Test {
protected:
    tests::TempDir dir_;
    HostsFile hosts_{dir_.path() / "Windows" / "System32" / "drivers" / "etc" / "hosts"};
};

TEST_F(HostsFileTest, SetsTheEntryAsTheLastLineAndTellsWhetherTheAddressWasNew) {
    struct Case {
        const char* name;
        std::string before;
        const char* address;
        std::string after;
        bool result;
    };
    // Written by hand from the rules: the peer's line leaves its old place and ends the file with
    // a TAB, every line break becomes CR LF, blank lines at the end go, and the result compares
    // the text before the name's first occurrence with the address.
    const Case cases[] = {
        {"empty file", "", "10.0.0.2", std::string("10.0.0.2\t") + kServerHost, true},
        {"same address with a space", std::string("10.0.0.2 ") + kServerHost + "\r\n", "10.0.0.2",
         std::string("10.0.0.2\t") + kServerHost, false},
        {"another address", std::string("127.0.0.1 localhost\r\n10.0.0.9\t") + kServerHost + "\r\n::1 localhost",
         "10.0.0.2", std::string("127.0.0.1 localhost\r\n::1 localhost\r\n10.0.0.2\t") + kServerHost, true},
        {"blanks around", std::string("  10.0.0.9 \t ") + kServerHost + "  \r\n127.0.0.1 localhost", "10.0.0.2",
         std::string("127.0.0.1 localhost\r\n10.0.0.2\t") + kServerHost, true},
        {"alias line with the same address", std::string("10.0.0.2 ") + kServerHost + " alias\r\n", "10.0.0.2",
         std::string("10.0.0.2 ") + kServerHost + " alias\r\n10.0.0.2\t" + kServerHost, false},
        {"comment line", std::string("# 10.0.0.2 ") + kServerHost + "\r\n", "10.0.0.2",
         std::string("# 10.0.0.2 ") + kServerHost + "\r\n10.0.0.2\t" + kServerHost, true},
        {"link-local address with its zone", std::string("fe80::1%3\t") + kServerHost + "\r\n", "fe80::1%3",
         std::string("fe80::1%3\t") + kServerHost, false},
        {"LF lines, blank lines inside and at the end", "127.0.0.1 localhost\n\n::1 localhost\n\n\n", "10.0.0.2",
         std::string("127.0.0.1 localhost\r\n\r\n::1 localhost\r\n10.0.0.2\t") + kServerHost, true},
        {"name at the very start", std::string(kServerHost) + " 10.0.0.2\n", "10.0.0.2",
         std::string(kServerHost) + " 10.0.0.2\r\n10.0.0.2\t" + kServerHost, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(hosts_.path(), c.before);
        EXPECT_EQ(hosts_.SetHostsEntry(kServerHost, c.address), c.result);
        EXPECT_EQ(readBytes(hosts_.path()), c.after);
    }
}

TEST_F(HostsFileTest, RemovesOnlyTheLinesThatMapTheNameAlone) {
    writeBytes(hosts_.path(), std::string("127.0.0.1 localhost\r\n10.0.0.2\t") + kServerHost + "\r\nfe80::1%3 " + kServerHost +
                                  "\r\n10.0.0.2 " + kServerHost + " alias\r\n# 10.0.0.2 " + kServerHost + "\r\n\r\n");
    hosts_.RemoveHostsEntry(kServerHost);
    EXPECT_EQ(readBytes(hosts_.path()),
              std::string("127.0.0.1 localhost\r\n10.0.0.2 ") + kServerHost + " alias\r\n# 10.0.0.2 " + kServerHost);
}

TEST_F(HostsFileTest, AMissingFileIsNeitherCreatedNorCounted) {
    EXPECT_FALSE(hosts_.SetHostsEntry(kServerHost, "10.0.0.2"));
    hosts_.RemoveHostsEntry(kServerHost);
    EXPECT_FALSE(std::filesystem::exists(hosts_.path()));
}

TEST_F(HostsFileTest, AFailedWriteLeavesTheOldFileWhole) {
    const std::string before = std::string("127.0.0.1 localhost\r\n10.0.0.9\t") + kServerHost;
    writeBytes(hosts_.path(), before);
    // A folder where the new file would be made: creating it fails even for root.
    std::filesystem::create_directory(hosts_.path().string() + ".new");
    EXPECT_TRUE(hosts_.SetHostsEntry(kServerHost, "10.0.0.2"));
    hosts_.RemoveHostsEntry(kServerHost);
    EXPECT_EQ(readBytes(hosts_.path()), before);
}

TEST(HostsLines, SplitKeepsWhatFollowsTheLastLineBreak) {
    EXPECT_EQ(Velmar::Kvm::SplitHostsLines("a\nb"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Velmar::Kvm::SplitHostsLines("a\n"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(Velmar::Kvm::SplitHostsLines(""), (std::vector<std::string>{""}));
}

}  // namespace
