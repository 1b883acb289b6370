#include "platform/services.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

using platform::ServiceError;
using platform::Services;

class ServicesTest : public ::testing::Test {
protected:
    ServicesTest() : services_(platform::Root(temp_.path())) {}
    tests::TempDir temp_;
    Services services_;
};

TEST_F(ServicesTest, StartAndStopFollowTheServiceManagersRules) {
    ASSERT_TRUE(services_.install("hidserv", {Services::State::running, Services::StartType::demand}));
    EXPECT_EQ(services_.start("HidServ").error().code, ServiceError::alreadyRunning);
    ASSERT_TRUE(services_.stop("hidserv"));
    EXPECT_EQ(services_.status("hidserv")->state, Services::State::stopped);
    EXPECT_EQ(services_.stop("hidserv").error().code, ServiceError::notActive);
    ASSERT_TRUE(services_.start("hidserv"));
    EXPECT_EQ(services_.status("HIDSERV")->state, Services::State::running);
}

TEST_F(ServicesTest, MissingAndDisabledServices) {
    for (const char* name : {"bthserv", "", "..", "a/b"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(services_.status(name).error().code, ServiceError::doesNotExist);
        EXPECT_EQ(services_.start(name).error().code, ServiceError::doesNotExist);
    }
    ASSERT_TRUE(services_.install("VelmarServ", {Services::State::stopped, Services::StartType::disabled}));
    EXPECT_EQ(services_.start("VelmarServ").error().code, ServiceError::disabled);
    ASSERT_TRUE(services_.setStartType("VelmarServ", Services::StartType::demand));
    EXPECT_EQ(services_.status("VelmarServ")->start_type, Services::StartType::demand);
    EXPECT_EQ(services_.status("VelmarServ")->state, Services::State::stopped) << "only the start type changes";
    EXPECT_TRUE(services_.start("VelmarServ"));
}

}  // namespace
