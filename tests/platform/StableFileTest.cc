// Stable files stay inside their one directory, whatever the bridge is called.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>

#include "model/StableFile.h"
#include "testing/PlatformFixture.h"

namespace {

// Points the stable-file functions at a fresh temporary directory and exercises them on the real
// file system. The directory setting is global, so the fixture saves the old value and restores
// it. Failures come in two kinds that the tests keep apart: a name that is not allowed throws,
// while a file-system failure returns false.
class StableFileTest : public Testing::PlatformFixture {
protected:
   void SetUp() override {
      PlatformFixture::SetUp();
      char pattern[] = "/tmp/stable-file-test-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      root = pattern;
      // One level below `root`, so a test can look beside the directory for strays and TearDown
      // removes those too.
      dir = root + "/stp"; // created by the first file
      previous = Stp::stableFileDirectory();
      Stp::stableFileDirectoryIs(dir);
   }
   void TearDown() override {
      Stp::stableFileDirectoryIs(previous);
      std::filesystem::remove_all(root.c_str());
      PlatformFixture::TearDown();
   }
   Kiv::String8 root, dir, previous;
};

TEST_F(StableFileTest, CreatedFileIsFoundUnderItsNameUntilRemoved) {
   EXPECT_FALSE(Stp::stableFileExists("br0"));
   EXPECT_TRUE(Stp::createStableFile("br0"));
   EXPECT_TRUE(Stp::stableFileExists("br0"));
   EXPECT_FALSE(Stp::stableFileExists("br1"));
   EXPECT_TRUE(Stp::createStableFile("br0")) << "creating again keeps the file";
   EXPECT_TRUE(Stp::removeStableFile("br0"));
   EXPECT_FALSE(Stp::stableFileExists("br0"));
   EXPECT_TRUE(Stp::removeStableFile("br0")) << "removing a missing file is no failure";
}

TEST_F(StableFileTest, BridgeWithoutANameHasAFileToo) {
   EXPECT_TRUE(Stp::createStableFile(""));
   EXPECT_TRUE(Stp::stableFileExists(""));
   EXPECT_EQ(Stp::stableFilePath(""), dir + "/stable-");
}

TEST_F(StableFileTest, NamesThatCouldLeaveTheDirectoryAreRefused) {
   // The explicit length 4 keeps the NUL inside "br\0x"; C file functions would stop at "br" and
   // reach another bridge's file. The last entry is one character over the limit.
   const Kiv::String8 refused[] = {
       "../escape",
       "a/b",
       "/etc/passwd",
       ".",
       "..",
       Kiv::String8("br\0x", 4),
       Kiv::String8(Stp::maxStableFileNameLength + 1, 'a'),
   };
   for (const auto& name : refused) {
      EXPECT_THROW(Stp::createStableFile(name), Kiv::RangeException) << name;
      EXPECT_THROW(Stp::removeStableFile(name), Kiv::RangeException) << name;
      EXPECT_THROW(Stp::stableFileExists(name), Kiv::RangeException) << name;
   }
   // The limit itself is allowed.
   EXPECT_TRUE(Stp::createStableFile(Kiv::String8(Stp::maxStableFileNameLength, 'a')));
   // Leading dots are harmless in a longer name; only "." and ".." as whole names are refused.
   EXPECT_TRUE(Stp::createStableFile("..br"));
   struct stat st;
   EXPECT_NE(stat((root + "/escape").c_str(), &st), 0);
}

TEST_F(StableFileTest, PlantedLinkIsNotFollowed) {
   Kiv::String8 target = root + "/target";
   // Made by hand because the link must be in place before the first createStableFile().
   ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
   // The target does not exist, so an open that followed the link would create it, which the last
   // check would reveal.
   ASSERT_EQ(symlink(target.c_str(), Stp::stableFilePath("br0").c_str()), 0);
   EXPECT_FALSE(Stp::createStableFile("br0"));
   EXPECT_FALSE(Stp::stableFileExists("br0"));
   struct stat st;
   EXPECT_NE(stat(target.c_str(), &st), 0) << "nothing was created through the link";
}

TEST_F(StableFileTest, UnwritableDirectoryIsReportedNotRaised) {
   // Only the last level is created on demand. Here its parent is missing too, which fails even
   // for root, unlike a directory without write permission.
   Stp::stableFileDirectoryIs(root + "/missing/deeper");
   EXPECT_FALSE(Stp::createStableFile("br0"));
   EXPECT_FALSE(Stp::stableFileExists("br0"));
}

} // namespace
