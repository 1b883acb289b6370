#include "universe/transport/http/request_body_store.hpp"

#include "universe/transport/http/request_body_reader.hpp"
#include "universe/transport/http/request_parser.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sys/stat.h>

namespace {

using namespace Velmar::Http;
namespace fs = std::filesystem;

core::ByteView storeBytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string textOf(const core::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

class RequestBodyStoreTest : public ::testing::Test {
protected:
    BodyStoreSettings settings(std::uint64_t limit = 1048576) { return {limit, folder_}; }

    tests::TempDir dir_;
    fs::path folder_ = dir_.path() / "run" / "http-bodies";
    HttpRequest request_;
};

TEST_F(RequestBodyStoreTest, BodyUpToTheLimitStaysInMemory) {
    auto store = RequestBodyStore::open(request_, 1048576, false, settings());
    ASSERT_TRUE(store);
    EXPECT_FALSE(request_.bodyInFile);
    const std::string data(1048576, 'm');
    EXPECT_TRUE(store->write(storeBytesOf(data)));
    EXPECT_EQ(textOf(request_.body), data);
    EXPECT_FALSE(store->write(storeBytesOf("x")));  // beyond the announced length
}

// An announced length costs nothing until its bytes come, so a peer that announces a body and
// sends none makes the server hold nothing.
TEST_F(RequestBodyStoreTest, MemoryGrowsWithTheBytesThatArrive) {
    auto store = RequestBodyStore::open(request_, 1048576, false, settings());
    ASSERT_TRUE(store);
    EXPECT_EQ(request_.body.capacity(), 0u);
    const std::string piece(8192, 'g');
    std::size_t received = 0;
    while (received < 1048576) {
        ASSERT_TRUE(store->write(storeBytesOf(piece)));
        received += piece.size();
        ASSERT_EQ(request_.body.size(), received);
        EXPECT_LE(request_.body.capacity(), std::min<std::size_t>(2 * received, 1048576));
    }
    EXPECT_EQ(textOf(request_.body), std::string(1048576, 'g'));
}

TEST_F(RequestBodyStoreTest, LargerBodyGoesToAPrivateTemporaryFile) {
    auto store = RequestBodyStore::open(request_, 1048577, false, settings());
    ASSERT_TRUE(store);
    ASSERT_TRUE(request_.bodyInFile);
    const fs::path path = request_.bodyFile.path();
    EXPECT_EQ(path.parent_path(), folder_);
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("[0-9a-zA-Z]{24}\\.tmf")));
    EXPECT_EQ(modeOf(folder_), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);

    const std::string data(1048577, 'f');
    EXPECT_TRUE(store->write(storeBytesOf(std::string_view(data).substr(0, 1000))));
    EXPECT_TRUE(store->write(storeBytesOf(std::string_view(data).substr(1000))));
    EXPECT_FALSE(store->write(storeBytesOf("x")));
    request_.LoadBodyFile();
    EXPECT_FALSE(request_.bodyLoadFailed);
    EXPECT_EQ(textOf(request_.body), data);
    EXPECT_TRUE(request_.bodyFile.path().empty());
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(RequestBodyStoreTest, ChunkedBodyAlwaysGoesToAFile) {
    auto store = RequestBodyStore::open(request_, 0, true, settings());
    ASSERT_TRUE(store);
    EXPECT_TRUE(request_.bodyInFile);
    EXPECT_TRUE(store->write(storeBytesOf("abc")));
    request_.LoadBodyFile();
    EXPECT_EQ(textOf(request_.body), "abc");
}

TEST_F(RequestBodyStoreTest, PutUploadKeepsItsFileUntilTheRequestEnds) {
    fs::path path;
    {
        HttpRequest request;
        request.putUpload = true;
        auto store = RequestBodyStore::open(request, 3, true, settings());
        ASSERT_TRUE(store);
        EXPECT_TRUE(store->write(storeBytesOf("put")));
        request.LoadBodyFile();
        path = request.bodyFile.path();
        EXPECT_TRUE(request.body.empty());
        EXPECT_FALSE(request.bodyFile.isOpen());
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(RequestBodyStoreTest, RefusesAFolderOthersCanEnterOrALink) {
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::all);
    EXPECT_FALSE(RequestBodyStore::open(request_, 0, true, settings()));
    EXPECT_TRUE(fs::is_empty(folder_));

    const fs::path elsewhere = dir_.path() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path link = dir_.path() / "link";
    fs::create_directory_symlink(elsewhere, link);
    EXPECT_FALSE(RequestBodyStore::open(request_, 0, true, {1048576, link}));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// What a killed run was receiving goes at the next start, only from a folder private to the program.
TEST_F(RequestBodyStoreTest, ClearingEmptiesOnlyAPrivateBodyFolder) {
    const fs::path open_folder = dir_.path() / "open";
    const struct {
        const char* name;
        fs::path folder;
        fs::perms perms;
        bool emptied;
    } cases[] = {
        {"private", folder_, fs::perms::owner_all, true},
        {"open to others", open_folder, fs::perms::all, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(c.folder);
        fs::permissions(c.folder, c.perms, fs::perm_options::replace);
        std::ofstream(c.folder / "left.tmf") << "partial";
        std::ofstream(c.folder / "also.tmf") << "partial";
        clearBodyFolder(c.folder);
        EXPECT_EQ(fs::is_empty(c.folder), c.emptied);
    }
    EXPECT_TRUE(RequestBodyStore::open(request_, 0, true, settings()));
}

TEST_F(RequestBodyStoreTest, EachBodyFileGetsAFreshName) {
    HttpRequest other;
    ASSERT_TRUE(RequestBodyStore::open(request_, 0, true, settings()));
    ASSERT_TRUE(RequestBodyStore::open(other, 0, true, settings()));
    EXPECT_NE(request_.bodyFile.path(), other.bodyFile.path());
}

// A whole request as a connection reads it: head, then body into the store, then the next head.
TEST_F(RequestBodyStoreTest, ChunkedPutAboveTheLimitLandsInAFileAndTheNextHeadFollows) {
    const std::string data(3000, 'p');
    std::string wire = "PUT /f HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < data.size(); at += 1000) wire += "3e8;n=v\r\n" + data.substr(at, 1000) + "\r\n";
    wire += "0\r\n\r\nGET /next HTTP/1.1\r\n\r\n";

    RequestParser parser({[](const HttpRequest&) { return true; },
                          [](const HttpRequest& r, std::int64_t) { return r.method == "PUT"; }});
    core::ByteView rest = storeBytesOf(wire);
    const auto head = parser.parse(rest);
    ASSERT_EQ(head.status, ParseStatus::good);
    rest = rest.subspan(head.consumed);
    auto request = std::move(parser.head().request);
    ASSERT_EQ(parser.head().body, BodyAction::read);

    auto store = RequestBodyStore::open(*request, parser.head().contentLength, parser.head().chunked, settings(100));
    ASSERT_TRUE(store);
    auto reader = RequestBodyReader::chunked([&](core::ByteView piece) { return store->write(piece); });
    const auto body = reader.feed(rest);
    ASSERT_EQ(body.status, ParseStatus::good);
    rest = rest.subspan(body.consumed);
    EXPECT_TRUE(request->bodyInFile);
    request->LoadBodyFile();
    EXPECT_EQ(textOf(request->body), data);
    EXPECT_EQ(reader.contentLength(), 3000);

    parser.reset();
    ASSERT_EQ(parser.parse(rest).status, ParseStatus::good);
    EXPECT_EQ(parser.head().request->path, "/next");
}

}  // namespace
