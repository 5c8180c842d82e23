// An agent's trace file: named after the agent, never formatted from the name, kept in
// its directory and never written through a symlink, a hard link or another user's file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "blinklog/AgentTraceFile.h"
#include "blinklog/Blinklog.h"
#include "testing/PlatformFixture.h"

namespace {

// Checks the naming of a trace file and the opening of it. The naming tests work on strings alone:
// one function builds the name or pattern, the other puts the process id into it. The fixture's
// tests open real files, in a fresh temporary directory that SetUp makes Blinklog's trace
// directory and TearDown removes. Blinklog::theTraceFile shows whether a file is open, and the
// fixture's error string carries the reason for a refusal.
TEST(AgentTraceFileName, FollowsTheEnvironment) {
   struct Case {
      const char* meaning;
      const char* agentName;
      bool blinklogDirSet;
      const char* expected;
   };
   // An empty result is the refusal. The "%d" in an accepted name is still literal text here and
   // is replaced in a second step, by expandedAgentTraceFileName.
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
   // Built from this process's own id: with process id 1234 the pattern has to become
   // "Stp-1234.bl".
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
      // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
      // pointer to a literal.
      char pattern[] = "/tmp/agent-trace-test-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      dir = pattern;
      Blinklog::agentTraceDirectoryIs(dir);
   }
   void TearDown() override {
      // The file is closed and the directory setting put back before the directory is removed, so
      // nothing stays open in it or points to it for the next test.
      Blinklog::close();
      Blinklog::agentTraceDirectoryIs(Blinklog::directory());
      std::filesystem::remove_all(dir.c_str());
      PlatformFixture::TearDown();
   }
   bool open(const char* fileName) { return Blinklog::initializeAgentTraceFile(fileName, error); }
   Kiv::String8 dir;
   Kiv::String8 error;
};

TEST_F(AgentTraceFileTest, OpensInTheHostsDirectoryWithMode0640) {
   // With this umask a plain create with mode 0640 would end as 0600, so finding 0640 below shows
   // that the mode does not depend on the umask.
   mode_t old = umask(077);
   ASSERT_TRUE(open("Stp.bl"));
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
   // The link dangles: its target does not exist. An open that followed the link while creating
   // would make the target, which is what the exists() check looks for.
   ASSERT_EQ(symlink(target.c_str(), (dir + "/Stp.bl").c_str()), 0);
   EXPECT_FALSE(open("Stp.bl"));
   EXPECT_EQ(Blinklog::theTraceFile, nullptr);
   EXPECT_FALSE(std::filesystem::exists(target.c_str())) << "nothing created at the link's target";
   EXPECT_EQ(error, dir + "/Stp.bl: a symbolic link");
}

// Regression: the file was opened without O_EXCL and without an owner or link check, so a
// file another user made first was reused and one reached through a hard link overwritten.
TEST_F(AgentTraceFileTest, RefusesAFileThatIsNotItsOwnAlone) {
   struct Case {
      const char* meaning;
      bool hardLink;
      uid_t owner; // of the file there first
      const char* reason;
   };
   const Case cases[] = {
       {"a hard link to another file", true, geteuid(), "has another link"},
       {"another user's file", false, 65534, "owned by another user"},
   };
   for (const Case& c : cases) {
      if (c.owner != geteuid() && geteuid() != 0) continue; // only root can give files away
      Kiv::String8 victim = dir + "/victim", path = dir + "/Stp.bl";
      { std::ofstream(victim.c_str()) << "keep"; }
      // The link leaves two names on one inode, so its link count is 2. The rename leaves a single
      // name, so that row can be refused for its owner only.
      if (c.hardLink) ASSERT_EQ(link(victim.c_str(), path.c_str()), 0) << c.meaning;
      else ASSERT_EQ(rename(victim.c_str(), path.c_str()), 0) << c.meaning;
      ASSERT_EQ(chown(path.c_str(), c.owner, getegid()), 0) << c.meaning;
      EXPECT_FALSE(open("Stp.bl")) << c.meaning;
      EXPECT_EQ(Blinklog::theTraceFile, nullptr) << c.meaning;
      EXPECT_EQ(error, path + ": " + c.reason) << c.meaning;
      // "keep" is four bytes long, so a size of 4 shows that the file was neither truncated nor
      // given a header before the refusal.
      EXPECT_EQ(std::filesystem::file_size(path.c_str()), 4u) << c.meaning << ": left as it was";
      // Both names go, so the next row starts from an empty directory. After a rename the second
      // unlink finds nothing, and its result is ignored.
      unlink(path.c_str());
      unlink(victim.c_str());
   }
}

TEST_F(AgentTraceFileTest, ItsOwnFileFromAnEarlierRunIsWrittenAfresh) {
   { std::ofstream((dir + "/Stp.bl").c_str()) << "an earlier run's trace, longer than a header"; }
   ASSERT_TRUE(open("Stp.bl")) << error;
   Blinklog::close();
   EXPECT_NE(Blinklog::readTraceFile(dir + "/Stp.bl"), nullptr) << "a readable trace file";
}

TEST_F(AgentTraceFileTest, RefusesANameThatLeavesTheDirectory) {
   // These names go straight to the opening call without passing agentTraceFileName, so it has to
   // refuse them by itself.
   EXPECT_FALSE(open("../Stp.bl"));
   EXPECT_FALSE(open("%n%n.bl"));
   EXPECT_EQ(Blinklog::theTraceFile, nullptr);
}

} // namespace
