// An agent's trace file: named after the agent, never formatted from the name, kept in
// its directory and never written through a symlink.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "blinklog/AgentTraceFile.h"
#include "blinklog/Blinklog.h"
#include "testing/PlatformFixture.h"

namespace {

TEST(AgentTraceFileName, FollowsTheEnvironment) {
   struct Case {
      const char* meaning;
      const char* agentName;
      bool blinklogDirSet;
      const char* expected;
   };
   const Case cases[] = {
       {"without BLINKLOGDIR the process id goes in", "Stp", false, "Stp-%d.bl"},
       {"with BLINKLOGDIR it does not", "Stp", true, "Stp.bl"},
       {"another agent name", "Stp2", false, "Stp2-%d.bl"},
       {"a slash is refused", "../Stp", false, ""},
       {"a format is refused", "Stp%s%n", false, ""},
       {"a leading dot is refused", ".Stp", false, ""},
       {"an empty name is refused", "", false, ""},
       {"a blank is refused", "S tp", false, ""},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(Blinklog::agentTraceFileName(c.agentName, c.blinklogDirSet), c.expected)
          << c.meaning;
   }
}

TEST(AgentTraceFileName, OnlyTheTrailingPidSuffixIsExpanded) {
   Kiv::String8 pid = Kiv::format("%d", int(getpid()));
   EXPECT_EQ(Blinklog::expandedAgentTraceFileName("Stp-%d.bl"), "Stp-" + pid + ".bl");
   EXPECT_EQ(Blinklog::expandedAgentTraceFileName("Stp.bl"), "Stp.bl");
   EXPECT_EQ(Blinklog::expandedAgentTraceFileName("S%dtp-%d.bl"), "")
       << "a '%' elsewhere is refused";
   EXPECT_EQ(Blinklog::expandedAgentTraceFileName("Stp-%d"), "") << "no extension";
}

class AgentTraceFileTest : public Testing::PlatformFixture {
protected:
   void SetUp() override {
      PlatformFixture::SetUp();
      char pattern[] = "/tmp/agent-trace-test-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      dir = pattern;
      Blinklog::agentTraceDirectoryIs(dir);
   }
   void TearDown() override {
      Blinklog::close();
      Blinklog::agentTraceDirectoryIs(Blinklog::directory());
      std::filesystem::remove_all(dir.c_str());
      PlatformFixture::TearDown();
   }
   Kiv::String8 dir;
};

TEST_F(AgentTraceFileTest, OpensInTheHostsDirectoryWithMode0640) {
   mode_t old = umask(077);
   ASSERT_TRUE(Blinklog::initializeAgentTraceFile("Stp.bl"));
   umask(old);
   struct stat st;
   ASSERT_EQ(stat((dir + "/Stp.bl").c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0640u);
   ASSERT_NE(Blinklog::theTraceFile, nullptr);
   Blinklog::close();
   EXPECT_NE(Blinklog::readTraceFile(dir + "/Stp.bl"), nullptr) << "a readable trace file";
}

TEST_F(AgentTraceFileTest, RefusesToWriteThroughASymlink) {
   Kiv::String8 target = dir + "/target";
   ASSERT_EQ(symlink(target.c_str(), (dir + "/Stp.bl").c_str()), 0);
   EXPECT_FALSE(Blinklog::initializeAgentTraceFile("Stp.bl"));
   EXPECT_EQ(Blinklog::theTraceFile, nullptr);
   EXPECT_FALSE(std::filesystem::exists(target.c_str())) << "nothing created at the link's target";
}

TEST_F(AgentTraceFileTest, RefusesANameThatLeavesTheDirectory) {
   EXPECT_FALSE(Blinklog::initializeAgentTraceFile("../Stp.bl"));
   EXPECT_FALSE(Blinklog::initializeAgentTraceFile("%n%n.bl"));
   EXPECT_EQ(Blinklog::theTraceFile, nullptr);
}

} // namespace
