// The host loads the agent as a platform would: libstp.so through dlopen and its
// factory, the fifteen mounts completed in the host's state database, active at once.
#include <gtest/gtest.h>

#include "host/AgentLoader.h"
#include "model/StpStatus.h"
#include "testing/PlatformFixture.h"

namespace {

class AgentLoaderTest : public Testing::PlatformFixture {};

TEST_F(AgentLoaderTest, LoadsTheLibraryAndStartsTheAgentActive) {
   Host::AgentLoader loader;
   ASSERT_TRUE(loader.start(STP_LIBSTP)) << loader.error();
   EXPECT_STREQ(loader.agent()->fwkType(), "Stp::CAgent::Agent");
   EXPECT_TRUE(loader.active());
   EXPECT_TRUE(loader.stateDatabase()->entity<Stp::Status>("stp/status"))
       << "the agent's mounts made its status";
}

TEST_F(AgentLoaderTest, MissingLibraryOrFactoryIsAnError) {
   Host::AgentLoader missing;
   EXPECT_FALSE(missing.start("/nonexistent/libstp.so"));
   EXPECT_NE(missing.error().find("cannot load the agent"), std::string::npos) << missing.error();
   Host::AgentLoader noFactory;
   EXPECT_FALSE(noFactory.start("libc.so.6"));
   EXPECT_EQ(noFactory.error(), "libc.so.6: no agentFactory");
}

} // namespace
