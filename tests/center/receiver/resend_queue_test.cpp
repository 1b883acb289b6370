#include "center/receiver/resend_queue.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Velmar::Http::Receiver;

ResendQueue::Request resendRequestNumbered(std::uint16_t sequence) { return writeResendRequest(sequence, {1, 1}); }

TEST(ResendQueueTest, SendsOneAtATimeInOrder) {
    ResendQueue queue;
    EXPECT_TRUE(queue.Push(resendRequestNumbered(1)));
    EXPECT_FALSE(queue.Push(resendRequestNumbered(2)));
    EXPECT_EQ(queue.front(), resendRequestNumbered(1));
    EXPECT_TRUE(queue.Sent(true));
    EXPECT_EQ(queue.front(), resendRequestNumbered(2));
    EXPECT_FALSE(queue.Sent(true));
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_TRUE(queue.Push(resendRequestNumbered(3)));
}

TEST(ResendQueueTest, AFailedSendDropsItsRequestAndTheNextPushSendsAgain) {
    ResendQueue queue;
    ASSERT_TRUE(queue.Push(resendRequestNumbered(1)));
    ASSERT_FALSE(queue.Push(resendRequestNumbered(2)));
    EXPECT_FALSE(queue.Sent(false));
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_TRUE(queue.Push(resendRequestNumbered(3)));
    EXPECT_EQ(queue.front(), resendRequestNumbered(2));
}

TEST(ResendQueueTest, KeepsTheNewestAndNeverTheRequestInFlight) {
    ResendQueue queue;
    ASSERT_TRUE(queue.Push(resendRequestNumbered(0)));
    for (std::uint16_t s = 1; s < 40; ++s) queue.Push(resendRequestNumbered(s));
    EXPECT_EQ(queue.size(), ResendQueue::kCapacity);
    EXPECT_EQ(queue.front(), resendRequestNumbered(0));
    ASSERT_TRUE(queue.Sent(true));
    EXPECT_EQ(queue.front(), resendRequestNumbered(40 - 31));
}

}  // namespace
