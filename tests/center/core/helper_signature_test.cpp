#include "center/core/helper_signature.hpp"

#include "platform/process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace Velmar::Center;

// Signers made with the OpenSSL tool: a self-signed certificate per subject, and detached CMS
// signatures in DER, as the companion program would be shipped.
class HelperSignatureTest : public ::testing::Test {
protected:
    HelperSignatureTest() : root_(temp_.path()) {
        std::ofstream(companion_) << "companion program";
        std::filesystem::create_directories(SignersDir(root_));
    }

    void openssl(std::vector<std::string> args) {
        args.insert(args.begin(), "openssl");
        auto outcome = platform::runProcess(args);
        ASSERT_TRUE(outcome);
        ASSERT_EQ(outcome->exit_code, 0) << outcome->errors;
    }
    // A key and certificate of that subject; its name stands for both files.
    std::string makeSigner(const std::string& name, const std::string& subject) {
        const auto base = (temp_.path() / name).string();
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 base + ".key", "-out", base + ".pem", "-subj", subject, "-days", "2"});
        return base;
    }
    void pin(const std::string& signer) {
        openssl({"x509", "-in", signer + ".pem", "-outform", "DER", "-out",
                 (SignersDir(root_) / (std::filesystem::path(signer).filename().string() + ".der")).string()});
    }
    void sign(const std::string& signer) {
        openssl({"cms", "-sign", "-binary", "-in", companion_.string(), "-signer", signer + ".pem", "-inkey", signer + ".key",
                 "-outform", "DER", "-out", companion_.string() + ".p7s"});
    }

    tests::TempDir temp_;
    platform::Root root_;
    std::filesystem::path companion_ = temp_.path() / "VelmarControl";
};

TEST_F(HelperSignatureTest, OnlyThePinnedMakerPasses) {
    const auto maker = makeSigner("maker", "/O=Dorvex/CN=DORVEX");
    const auto lookalike = makeSigner("lookalike", "/O=Dorvex Tools/CN=Dorvex Updater");
    const auto stranger = makeSigner("stranger", "/O=Dorvex/CN=Dorvex");

    EXPECT_FALSE(VerifyHelperSignature(root_, companion_));  // no signature
    sign(maker);
    EXPECT_FALSE(VerifyHelperSignature(root_, companion_));  // nothing pinned
    pin(maker);
    pin(lookalike);
    EXPECT_TRUE(VerifyHelperSignature(root_, companion_));

    // Names that only contain the maker's are another signer.
    sign(lookalike);
    EXPECT_FALSE(VerifyHelperSignature(root_, companion_));
    // The right names from a certificate nobody pinned.
    sign(stranger);
    EXPECT_FALSE(VerifyHelperSignature(root_, companion_));

    sign(maker);
    std::ofstream(companion_, std::ios::app) << " changed after signing";
    EXPECT_FALSE(VerifyHelperSignature(root_, companion_));
    EXPECT_FALSE(VerifyHelperSignature(root_, temp_.path() / "missing"));
}

}  // namespace
