#include "center/receiver/player/picture_pacer.hpp"

#include "center/receiver/picture_tally.hpp"

#include "center/receiver/player/frame_queue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace Velmar::Http::Receiver;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kFrame = 1.0 / 60.0;

// A picture queue fed by hand with pictures that carry no time, as the decoder makes them, and a
// pacer that shows each for its nominal duration; times are what the test says.
class PicturePacerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pictures_.init(3));
        pictures_.resume();
        pacer_.init(false, 100.0);
        levels_.video_active = true;
        levels_.video_serial = 1;
    }

    void queue(int id, std::int32_t serial = 1, double pts = kNaN) {
        QueuedFrame* entry = pictures_.peekWritable();
        ASSERT_NE(entry, nullptr);
        entry->width = id;  // tells the pictures apart
        entry->serial = serial;
        entry->pts = pts;
        entry->duration = kFrame;
        pictures_.push();
    }

    // The picture that became the shown one, 0 when none did.
    int pace(double now) {
        const QueuedFrame* shown = pacer_.pace(pictures_, levels_, now, &tally_);
        return shown ? shown->width : 0;
    }

    FrameQueue pictures_;
    PicturePacer pacer_;
    StreamLevels levels_;
    PictureTally tally_;
};

TEST_F(PicturePacerTest, EachPictureStaysForItsNominalDuration) {
    queue(1);
    queue(2);
    EXPECT_EQ(pace(100.0), 1);
    EXPECT_EQ(pace(100.0), 0);
    EXPECT_EQ(pace(100.0 + kFrame * 0.9), 0);
    EXPECT_EQ(pace(100.0 + kFrame * 1.1), 2);
    EXPECT_EQ(pictures_.undisplayed(), 0);
    EXPECT_EQ(pace(101.0), 0) << "nothing new to show";
    // No picture has a time, so the video clock never moves.
    EXPECT_TRUE(std::isnan(pacer_.videoClock().get(101.0)));
}

TEST_F(PicturePacerTest, PictureOfAnEarlierRunIsSkipped) {
    queue(1, 1);
    queue(2, 2);
    levels_.video_serial = 2;
    EXPECT_EQ(pace(100.0), 2);
    EXPECT_EQ(pictures_.undisplayed(), 0);
    EXPECT_EQ(tally_.lost(PictureLoss::stale_serial), 1u);
    EXPECT_EQ(tally_.lost(PictureLoss::late), 0u);
}

TEST_F(PicturePacerTest, LatePictureIsDroppedForTheOneDueNow) {
    queue(1);
    queue(2);
    queue(3);
    EXPECT_EQ(pace(100.0), 1);
    // Picture 2 was due at 100.017 and 3 at 100.033: at 100.05 only 3 is shown.
    EXPECT_EQ(pace(100.05), 3);
    EXPECT_EQ(pictures_.undisplayed(), 0);
    EXPECT_EQ(tally_.lost(PictureLoss::late), 1u);
    EXPECT_EQ(tally_.lost(PictureLoss::stale_serial), 0u);
}

TEST_F(PicturePacerTest, FarBehindTheTimerStartsAgainFromNowWithoutDropping) {
    queue(1);
    EXPECT_EQ(pace(100.0), 1);
    queue(2);
    queue(3);
    // More than 0.1 s behind: the timer restarts at now, so 2 is shown and 3 waits its turn.
    EXPECT_EQ(pace(100.5), 2);
    EXPECT_EQ(pace(100.5), 0);
    EXPECT_EQ(pace(100.5 + kFrame * 1.1), 3);
    EXPECT_EQ(tally_.lost(PictureLoss::late) + tally_.lost(PictureLoss::backlog), 0u);
}

// A live sender's pictures come one per turn, as fast as they are shown: a screen that fell
// behind stays behind by what waits unless it drops. Each turn shows the due picture, then the
// next picture comes (except after `pause_after`), with `waiting` pictures queued at the start.
TEST_F(PicturePacerTest, AScreenLaggingTwoTurnsInARowCatchesUpByDroppingOne) {
    const struct {
        const char* name;
        int waiting;
        int pause_after;
        std::uint64_t dropped;
    } cases[] = {
        {"one waits: never behind", 1, -1, 0},
        {"two wait at two turns: one dropped, then even", 2, -1, 1},
        {"two wait at one turn only: none dropped", 2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const std::uint64_t dropped_before = tally_.lost(PictureLoss::backlog);
        int id = 1;
        for (int i = 0; i < c.waiting; ++i) queue(id++);
        int last_shown = 0;
        for (int turn = 0; turn < 10; ++turn) {
            // Turns a little longer than a picture, as a refresh that wakes late makes them.
            const int shown = pace(100.0 + kFrame * 1.01 * turn);
            ASSERT_GT(shown, last_shown) << "turn " << turn;
            last_shown = shown;
            if (turn != c.pause_after) queue(id++);
        }
        EXPECT_EQ(tally_.lost(PictureLoss::backlog) - dropped_before, c.dropped);
        EXPECT_EQ(tally_.lost(PictureLoss::late), 0u);
        // Even with the sender: the newest picture but the one that just came was shown.
        EXPECT_EQ(pictures_.undisplayed(), 1);
        EXPECT_EQ(last_shown, id - 2);
    }
}

TEST_F(PicturePacerTest, TimedPicturesSetTheVideoClock) {
    queue(1, 1, 5.0);
    EXPECT_EQ(pace(100.0), 1);
    EXPECT_DOUBLE_EQ(pacer_.videoClock().get(100.0), 5.0);
    EXPECT_EQ(pacer_.videoClock().serial.load(), 1);
}

TEST(PicturePacerSpeed, ExternalClockSpeedFollowsThePacketQueues) {
    const struct {
        const char* name;
        StreamLevels levels;
        double start_speed;
        double expected;
    } cases[] = {
        {"video starving", {true, 2, 1, false, 0, 0}, 1.0, 0.999},
        {"audio starving", {false, 50, 1, true, 1, 1}, 1.0, 0.999},
        {"never below 0.9", {true, 0, 1, false, 0, 0}, 0.9, 0.9},
        {"comfortable, back up towards 1", {true, 5, 1, false, 0, 0}, 0.95, 0.951},
        {"comfortable, back down towards 1", {true, 5, 1, false, 0, 0}, 1.005, 1.004},
        {"comfortable at 1 stays", {true, 5, 1, false, 0, 0}, 1.0, 1.0},
        {"flooded", {true, 50, 1, false, 0, 0}, 1.0, 1.001},
        {"never above 1.01", {true, 50, 1, false, 0, 0}, 1.01, 1.01},
        {"nothing active", {false, 0, 1, false, 0, 0}, 1.0, 1.001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameQueue pictures;
        ASSERT_TRUE(pictures.init(3));
        PicturePacer pacer;
        pacer.init(true, 10.0);
        pacer.externalClock().speed = c.start_speed;
        pacer.pace(pictures, c.levels, 10.0);
        EXPECT_NEAR(pacer.externalClock().speed, c.expected, 1e-9);
    }
}

}  // namespace
