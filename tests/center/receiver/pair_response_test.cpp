#include "center/receiver/pair_response.hpp"

#include "center/receiver/pairing.hpp"
#include "center/receiver/stream_key_step.hpp"
#include "tests/center/receiver/test_sender.hpp"

#include <gtest/gtest.h>

namespace {

using Velmar::Http::Receiver::Pairing;
using PairingState = Pairing::State;

class PairResponseTest : public tests::DispatchFixture {};

TEST_F(PairResponseTest, SenderAndReceiverProveTheirKeysToEachOther) {
    const auto setup = send("POST", "/pair-setup", core::Bytes(32, 0x11));
    ASSERT_EQ(setup->StatusCode(), 200u);
    EXPECT_EQ(bodyOf(*setup), tests::bytesOf(key_.public_key));
    EXPECT_EQ(setup->headers.at("Content-Type"), "application/octet-stream");
    EXPECT_EQ(session()->stage, 1u);

    tests::PairVerifySender sender;
    const auto one = send("POST", "/pair-verify", sender.StepOne());
    ASSERT_EQ(one->StatusCode(), 200u);
    EXPECT_EQ(one->headers.at("Content-Type"), "application/octet-stream");
    EXPECT_TRUE(sender.ReadStepOneReply(bodyOf(*one), key_.public_key));
    EXPECT_EQ(session()->stage, 2u);
    EXPECT_EQ(session()->pairing->sharedSecret(), sender.shared());

    const auto two = send("POST", "/pair-verify", sender.StepTwo());
    EXPECT_EQ(two->StatusCode(), 200u);
    EXPECT_EQ(two->ContentLength(), 0u);
    EXPECT_EQ(two->headers.at("Content-Type"), "application/octet-stream");
    EXPECT_EQ(session()->pairing->state(), PairingState::verified);
    // Without a stream key step the sender goes no further.
    EXPECT_EQ(session()->stage, 2u);
}

TEST_F(PairResponseTest, AnyFlippedBitOfTheSendersSignatureIsRefused) {
    for (const std::size_t bit : {32u, 64u * 8 + 7, 67u * 8}) {
        SCOPED_TRACE(bit);
        tests::PairVerifySender sender;
        ASSERT_EQ(send("POST", "/pair-setup", core::Bytes(32))->StatusCode(), 200u);
        const auto one = send("POST", "/pair-verify", sender.StepOne());
        ASSERT_TRUE(sender.ReadStepOneReply(bodyOf(*one), key_.public_key));
        auto two = sender.StepTwo();
        two[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_EQ(send("POST", "/pair-verify", two)->StatusCode(), 400u);
        EXPECT_EQ(session()->pairing->state(), PairingState::keysAgreed);
        // The right signature still verifies afterwards.
        EXPECT_EQ(send("POST", "/pair-verify", sender.StepTwo())->StatusCode(), 200u);
    }
}

TEST_F(PairResponseTest, RequestsAnsweredByThePairingsState) {
    // Each case starts on a fresh sender address; `before` brings its pairing to a state.
    enum class Before { nothing, setup, stepOne, verified };
    struct Case {
        const char* name;
        Before before;
        std::string path;
        core::Bytes body;
        std::uint32_t status;
        std::size_t body_length;
        PairingState after;
    };
    tests::PairVerifySender fresh;
    core::Bytes step_one = fresh.StepOne();
    core::Bytes short_step_one(step_one.begin(), step_one.end() - 1);
    core::Bytes early_step_two(68, 0);
    core::Bytes unknown_step(68, 2);
    const Case cases[] = {
        {"verify before setup", Before::nothing, "/pair-verify", step_one, 404, 0, PairingState::created},
        {"setup of 31 bytes", Before::nothing, "/pair-setup", core::Bytes(31), 400, 0, PairingState::created},
        {"setup of 33 bytes", Before::nothing, "/pair-setup", core::Bytes(33), 400, 0, PairingState::created},
        {"step 2 right after setup", Before::setup, "/pair-verify", early_step_two, 400, 0, PairingState::setupAnswered},
        {"step 1 of 67 bytes", Before::setup, "/pair-verify", short_step_one, 400, 0, PairingState::setupAnswered},
        {"body of 3 bytes", Before::setup, "/pair-verify", core::Bytes{1, 0, 0}, 400, 0, PairingState::setupAnswered},
        {"unknown step", Before::setup, "/pair-verify", unknown_step, 200, 0, PairingState::setupAnswered},
        {"empty body after step 1", Before::stepOne, "/pair-verify", {}, 200, 0, PairingState::keysAgreed},
        {"step 1 again after step 1", Before::stepOne, "/pair-verify", step_one, 200, 0, PairingState::keysAgreed},
        {"step 2 of 67 bytes", Before::stepOne, "/pair-verify", core::Bytes(67, 0), 400, 0, PairingState::keysAgreed},
        {"step 1 after verified step 2", Before::verified, "/pair-verify", step_one, 200, 0, PairingState::verified},
        {"setup after verified step 2", Before::verified, "/pair-setup", core::Bytes(32), 200, 32, PairingState::setupAnswered},
    };
    int address = 10;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string peer = "192.0.2." + std::to_string(address++);
        tests::PairVerifySender sender;
        if (test.before != Before::nothing) {
            ASSERT_EQ(send("POST", "/pair-setup", core::Bytes(32), {}, peer)->StatusCode(), 200u);
        }
        if (test.before == Before::stepOne || test.before == Before::verified) {
            const auto one = send("POST", "/pair-verify", sender.StepOne(), {}, peer);
            ASSERT_TRUE(sender.ReadStepOneReply(bodyOf(*one), key_.public_key));
        }
        if (test.before == Before::verified) {
            ASSERT_EQ(send("POST", "/pair-verify", sender.StepTwo(), {}, peer)->StatusCode(), 200u);
        }
        const auto before_secret = session(peer) ? session(peer)->pairing->sharedSecret() : Pairing::PublicKey{};
        const auto reply = send("POST", test.path, test.body, {}, peer);
        EXPECT_EQ(reply->StatusCode(), test.status);
        EXPECT_EQ(reply->ContentLength(), test.body_length);
        if (test.status == 200 && test.body_length == 0) {
            EXPECT_TRUE(reply->headers.empty());
        }
        const auto found = session(peer);
        if (test.after == PairingState::created && test.before == Before::nothing) {
            // Nothing but a well-formed pair-setup makes a session.
            EXPECT_TRUE(!found || found->pairing->state() == PairingState::created);
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(found->pairing->state(), test.after);
        EXPECT_EQ(found->pairing->sharedSecret(), before_secret);
    }
}

TEST_F(PairResponseTest, EachStepOneAgreesOnANewSecret) {
    tests::PairVerifySender first;
    ASSERT_TRUE(pair(first));
    const auto first_secret = session()->pairing->sharedSecret();
    const auto first_key = session()->pairing->ownX25519Key();
    tests::PairVerifySender second;
    ASSERT_TRUE(pair(second));
    EXPECT_NE(session()->pairing->ownX25519Key(), first_key);
    EXPECT_NE(session()->pairing->sharedSecret(), first_secret);
    EXPECT_EQ(session()->pairing->sharedSecret(), second.shared());
}

TEST_F(PairResponseTest, StepOneThatCannotAgreeLeavesThePairingWaitingForIt) {
    struct Case {
        const char* name;
        bool random_works;
        std::uint8_t sender_key_byte;  // every byte of the sender's X25519 key
        std::uint32_t status;
    };
    // The all-zero point and the point 1 have low order: any secret gives the all-zero result.
    const Case cases[] = {
        {"sender key 0", true, 0, 400},
        {"failing random source", false, 9, 500},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        context_.random_bytes = [&](std::span<std::uint8_t> out) {
            std::fill(out.begin(), out.end(), std::uint8_t{0x42});
            return test.random_works;
        };
        ASSERT_EQ(send("POST", "/pair-setup", core::Bytes(32))->StatusCode(), 200u);
        tests::PairVerifySender sender;
        auto body = sender.StepOne();
        std::fill(body.begin() + 4, body.begin() + 36, test.sender_key_byte);
        const auto reply = send("POST", "/pair-verify", body);
        EXPECT_EQ(reply->StatusCode(), test.status);
        EXPECT_EQ(reply->ContentLength(), 0u);
        EXPECT_EQ(session()->pairing->state(), PairingState::setupAnswered);
        EXPECT_EQ(session()->stage, 1u);
    }
}

TEST_F(PairResponseTest, VerifiedSenderReachesTheKeyStepOnlyWhereOneExists) {
    context_.stream_key_step = std::make_shared<Velmar::Http::Receiver::TestStreamKeyStep>(
        Velmar::Http::Receiver::SessionKey{});
    tests::PairVerifySender sender;
    ASSERT_EQ(send("POST", "/pair-setup", core::Bytes(32))->StatusCode(), 200u);
    const auto one = send("POST", "/pair-verify", sender.StepOne());
    ASSERT_TRUE(sender.ReadStepOneReply(bodyOf(*one), key_.public_key));
    EXPECT_EQ(session()->stage, 2u);
    ASSERT_EQ(send("POST", "/pair-verify", sender.StepTwo())->StatusCode(), 200u);
    EXPECT_EQ(session()->stage, 3u);
    // A new pair-setup starts over.
    ASSERT_EQ(send("POST", "/pair-setup", core::Bytes(32))->StatusCode(), 200u);
    EXPECT_EQ(session()->stage, 1u);
}

}  // namespace
