#include "universe/transport/http/http_time.hpp"

#include "platform/file.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

using namespace Velmar::Http;

std::chrono::sys_seconds at(std::int64_t seconds) { return std::chrono::sys_seconds(std::chrono::seconds(seconds)); }

TEST(HttpTimeTest, AgreesWithPythonFormatdate) {
    // Expected texts from:
    //   python3 -c 'import email.utils, datetime; t=...;
    //     print(email.utils.formatdate(t, usegmt=True),
    //           datetime.datetime.fromtimestamp(t, datetime.timezone.utc).isoformat())'
    struct Case {
        std::int64_t seconds;
        std::string_view http;
        std::string_view iso;
    };
    const Case cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT", "1970-01-01T00:00:00+00:00"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT", "2000-02-29T00:00:00+00:00"},
        {1709622489, "Tue, 05 Mar 2024 07:08:09 GMT", "2024-03-05T07:08:09+00:00"},
        {1234567890, "Fri, 13 Feb 2009 23:31:30 GMT", "2009-02-13T23:31:30+00:00"},
        {2147483647, "Tue, 19 Jan 2038 03:14:07 GMT", "2038-01-19T03:14:07+00:00"},
        {4102444800, "Fri, 01 Jan 2100 00:00:00 GMT", "2100-01-01T00:00:00+00:00"},
        {-1, "Wed, 31 Dec 1969 23:59:59 GMT", "1969-12-31T23:59:59+00:00"},
        {-86400, "Wed, 31 Dec 1969 00:00:00 GMT", "1969-12-31T00:00:00+00:00"},
        {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT", "9999-12-31T23:59:59+00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(FormatHttpDate(at(c.seconds)), c.http);
        EXPECT_EQ(formatIsoDate(at(c.seconds)), c.iso);
        EXPECT_EQ(FormatFileTimeValue(at(c.seconds), FileTimeType::creation), c.iso);
        EXPECT_EQ(FormatFileTimeValue(at(c.seconds), FileTimeType::lastWrite), c.http);
        EXPECT_EQ(FormatFileTimeValue(at(c.seconds), FileTimeType::lastAccess), c.http);
    }
}

TEST(HttpTimeTest, DateStaysEnglishUnderAnotherLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_ALL, "ko_KR.UTF-8") && !std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "no other locale installed";
    const std::string text = FormatHttpDate(at(1709622489));
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(text, "Tue, 05 Mar 2024 07:08:09 GMT");
}

// The date of a reply is kept between replies of the same second; a kept text must never
// outlive its second.
TEST(HttpTimeTest, TheCurrentDateFollowsTheClock) {
    const auto now = [] { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); };
    std::string previous;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto before = now();
        const std::string text = FormatHttpDate();
        const auto after = now();
        EXPECT_TRUE(text == FormatHttpDate(before) || text == FormatHttpDate(after)) << text;
        EXPECT_NE(text, previous);
        previous = text;
        // Into the next second.
        std::this_thread::sleep_until(std::chrono::system_clock::time_point(after + std::chrono::seconds(1)) +
                                      std::chrono::milliseconds(20));
    }
}

class FileTimeTest : public ::testing::Test {
protected:
    std::filesystem::path makeFile(std::int64_t write_seconds) {
        const auto path = dir_.path() / "f.txt";
        std::ofstream(path) << "x";
        std::filesystem::last_write_time(
            path, std::chrono::file_clock::from_sys(at(write_seconds)));
        return path;
    }
    tests::TempDir dir_;
};

TEST_F(FileTimeTest, ReadsTheFilesTimes) {
    const auto path = makeFile(1709622489);
    EXPECT_EQ(FormatFileTime(path, FileTimeType::lastWrite), "Tue, 05 Mar 2024 07:08:09 GMT");
    EXPECT_EQ(FormatFileTime(path, FileTimeType::creation).size(), 25u);
    EXPECT_EQ(FormatFileTime(path, FileTimeType::lastAccess).size(), 29u);
}

TEST_F(FileTimeTest, FolderMissingFileAndFileOpenForWritingGiveNothing) {
    EXPECT_EQ(FormatFileTime(dir_.path(), FileTimeType::lastWrite), "");
    EXPECT_EQ(FormatFileTime(dir_.path() / "missing", FileTimeType::lastWrite), "");
    const auto path = makeFile(1709622489);
    auto writer = platform::File::open(path, platform::File::Access::readWrite, platform::File::Share::readWrite,
                                       platform::File::Disposition::openExisting);
    ASSERT_TRUE(writer);
    EXPECT_EQ(FormatFileTime(path, FileTimeType::lastWrite), "");
    writer->close();
    EXPECT_EQ(FormatFileTime(path, FileTimeType::lastWrite), "Tue, 05 Mar 2024 07:08:09 GMT");
}

}  // namespace
