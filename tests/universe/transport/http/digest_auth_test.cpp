#include "universe/transport/http/digest_auth.hpp"

#include "universe/transport/http/md5.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace Velmar::Http;

std::string md5(const std::string& text) {
    return Md5Hex(core::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

const DigestCredential kPair{"PeerLinkUserBravo22x", "Hb5*kR8vNq2mXz7*tW4cYp9LdF"};

// The answer a client computes (RFC 7616 section 3.4.1, qop auth, MD5).
AuthorizationFields answer(const std::string& nonce, const std::string& nc, const std::string& uri = "/t.txt",
                           const DigestCredential& pair = kPair, const std::string& realm = kDigestRealm) {
    AuthorizationFields fields{pair.user, realm, nonce, uri, "auth", nc, "c0ffee", ""};
    const std::string ha1 = md5(pair.user + ":" + realm + ":" + pair.password);
    const std::string ha2 = md5("GET:" + uri);
    fields.response = md5(ha1 + ":" + nonce + ":" + nc + ":c0ffee:auth:" + ha2);
    return fields;
}

TEST(DigestAuthTest, ReadsParametersInAnyOrderAndForm) {
    const auto fields = ParseAuthorizationHeader(
        "DIGEST cnonce=\"cn\",nonce=\"n1\" , qop=auth, nc=00000001,uri=\"/a b?x=\\\"1\\\"\", "
        "username=\"u\", realm=\"r\", response=\"abc\", algorithm=MD5");
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->clientNonce, "cn");
    EXPECT_EQ(fields->nonce, "n1");  // not taken from inside cnonce
    EXPECT_EQ(fields->qop, "auth");
    EXPECT_EQ(fields->nonceCount, "00000001");
    EXPECT_EQ(fields->uri, "/a b?x=\"1\"");
    EXPECT_EQ(fields->userName, "u");
    EXPECT_EQ(fields->realm, "r");
    EXPECT_EQ(fields->response, "abc");
    EXPECT_EQ(ParseAuthorizationHeader("Digest qop=\"auth\"")->qop, "auth");
}

TEST(DigestAuthTest, RefusesOtherSchemesAndMalformedLists) {
    for (const char* header : {"", "Basic dXNlcjpwYXNz", "Digestive nonce=\"x\"", "Digest", "Digest nonce=\"x",
                               "Digest nonce=\"a\", nonce=\"b\"", "Digest nonce=\"a\" uri=\"b\"", "Digest =x",
                               "Digest nonce"}) {
        SCOPED_TRACE(header);
        EXPECT_FALSE(ParseAuthorizationHeader(header));
    }
}

TEST(DigestAuthTest, NonceCountIsReadAsLeadingHexadecimalDigits) {
    struct Case {
        std::string_view text;
        std::int64_t count;
    };
    const Case cases[] = {{"00000001", 1}, {"0000000A", 10}, {"ff", 255}, {"", 0}, {"zz", 0}, {"12zz", 18},
                          {"ffffffffffffffffff", INT64_MAX}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ReadNonceCount(c.text), c.count);
    }
}

TEST(DigestAuthTest, ChallengeNamesRealmQopAndNonce) {
    EXPECT_EQ(MakeDigestChallenge(kDigestRealm, "n"), "Digest realm=\"defaultRealm@velmar\", qop=\"auth\", nonce=\"n\"");
}

class DigestCheckTest : public ::testing::Test {
protected:
    bool check(const AuthorizationFields& fields, std::string_view uri = "/t.txt",
               const DigestCredential& accepted = kPair) {
        return CheckDigest(fields, kDigestRealm, "GET", uri, accepted, state, [this](const std::string& nonce) {
            ++lookups;
            return known.count(nonce) > 0;
        });
    }

    std::set<std::string> known{"n1"};
    DigestState state;
    int lookups = 0;
};

TEST_F(DigestCheckTest, AcceptsTheAnswerOfTheAcceptedPairOnly) {
    EXPECT_TRUE(check(answer("n1", "00000001")));
    EXPECT_FALSE(check(answer("n1", "00000002"), "/t.txt",
                       DigestCredential{"PeerLinkUserAlpha1", "Wq7#pZr2mV9xcB4nL6sJ3y"}));
    EXPECT_FALSE(check(answer("n1", "00000002", "/t.txt", {"PeerLinkUserAlpha1", "Wq7#pZr2mV9xcB4nL6sJ3y"})));
}

TEST_F(DigestCheckTest, RefusesAnswersThatDoNotFitTheRequest) {
    auto upper = answer("n1", "00000001");
    for (char& c : upper.response) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto wrong_password = answer("n1", "00000001", "/t.txt", {kPair.user, "guess"});
    struct Case {
        const char* name;
        AuthorizationFields fields;
        std::string uri;
    };
    const Case cases[] = {
        {"other target", answer("n1", "00000001", "/other.txt"), "/t.txt"},
        {"unknown nonce", answer("n9", "00000001"), "/t.txt"},
        {"upper-case response", upper, "/t.txt"},
        {"wrong password", wrong_password, "/t.txt"},
        // Consistent in itself, but made for another server's challenge.
        {"other realm", answer("n1", "00000001", "/t.txt", kPair, "otherRealm@elsewhere"), "/t.txt"},
        {"no user", AuthorizationFields{}, "/t.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DigestState fresh;
        state = fresh;
        EXPECT_FALSE(check(c.fields, c.uri));
    }
}

TEST_F(DigestCheckTest, NonceCountNeverGoesBack) {
    auto failed = answer("n1", "00000002");
    failed.response = "0";
    EXPECT_FALSE(check(failed));
    EXPECT_FALSE(check(answer("n1", "00000001")));  // recorded before the response was compared
    EXPECT_TRUE(check(answer("n1", "00000002")));   // an equal count is accepted
    EXPECT_TRUE(check(answer("n1", "00000003")));
    EXPECT_EQ(lookups, 1);  // the accepted nonce is not looked up again
}

}  // namespace
