// The plug-in loader loads only from the host's trusted directory, only files that no
// one but root can have changed, and names every load.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "plugin/PluginLoader.h"
#include "testing/PlatformFixture.h"

namespace {

// Runs the loader on a temporary directory and counts plug-in starts in an `int` passed as the
// context. Registrations and the trusted directory are global, so TearDown clears them, while the
// loaded and refused lists belong to one loader. Tests whose outcome depends on file ownership
// need root and are skipped without it.
typedef Plugin::Loader<int> CountingLoader;

class PluginLoaderTest : public Testing::PlatformFixture {
protected:
   void SetUp() override {
      PlatformFixture::SetUp();
      char pattern[] = "/tmp/plugin-loader-test-XXXXXX";
      // mkdtemp writes the final name into `pattern`, which therefore has to be a modifiable
      // array.
      ASSERT_NE(mkdtemp(pattern), nullptr);
      dir = pattern;
      // mkdtemp creates the directory with 0700; 0755 is the acceptable baseline from which the
      // refusal cases depart.
      chmod(dir.c_str(), 0755);
      loader.contextIs(&starts);
   }
   void TearDown() override {
      Plugin::trustedDirectoryIs("");
      Plugin::registeredPluginDel("StpPlugin", "counter");
      std::filesystem::remove_all(dir.c_str());
      PlatformFixture::TearDown();
   }
   // The test plug-in, copied into the directory under `name`.
   Kiv::String8 install(const char* name, mode_t mode = 0644) {
      Kiv::String8 path = dir + "/" + name;
      std::filesystem::copy_file(STP_TEST_PLUGIN, path.c_str());
      // Set explicitly because copy_file carries over the mode of the source, and chmod, unlike
      // file creation, ignores the umask.
      chmod(path.c_str(), mode);
      return path;
   }
   bool root() const { return geteuid() == 0; }

   Kiv::String8 dir;
   // Declared before `loader`, which is given its address, and so destroyed after it.
   int starts = 0;
   CountingLoader loader;
};

TEST_F(PluginLoaderTest, RegisteredPluginsStartWithTheContextAndNothingIsSearched) {
   Plugin::registeredPluginIs("StpPlugin", "counter", [](void* ctx) { ++*static_cast<int*>(ctx); });
   EXPECT_EQ(loader.loadPlugins("StpPlugin", "", ""), 1u);
   EXPECT_EQ(starts, 1);
   EXPECT_EQ(loader.loaded(), std::vector<Kiv::String8>{"registered:counter"});
   EXPECT_EQ(loader.loadPlugins("OtherPlugin", "", ""), 0u) << "another category";
}

TEST_F(PluginLoaderTest, LoadsTheCategorysSharedObjectsFromTheTrustedDirectory) {
   if (!root()) GTEST_SKIP() << "the trusted directory must be owned by root";
   Kiv::String8 path = install("StpPlugin-test.so");
   // The same plug-in under another category's prefix: only the file name can keep the count at 1.
   install("OtherPlugin-test.so");
   Plugin::trustedDirectoryIs(dir);
   EXPECT_EQ(loader.loadPlugins("StpPlugin", "", ""), 1u);
   EXPECT_EQ(starts, 1);
   EXPECT_EQ(loader.loaded(), std::vector<Kiv::String8>{path});
}

TEST_F(PluginLoaderTest, WithoutATrustedDirectoryNoSharedObjectIsLoaded) {
   install("StpPlugin-test.so");
   EXPECT_EQ(loader.loadPlugins("StpPlugin", "", ""), 0u);
   EXPECT_EQ(starts, 0);
}

TEST_F(PluginLoaderTest, RefusesWhatSomeoneElseCouldHaveChanged) {
   if (!root()) GTEST_SKIP() << "needs root to make files of other owners";
   struct Case {
      const char* meaning;
      std::function<void()> arrange;
   };
   // Each case spoils one property of an otherwise acceptable setup and leaves one candidate for
   // the category, hence exactly one refusal.
   const Case cases[] = {
       {"a group-writable plug-in", [&] { install("StpPlugin-a.so", 0664); }},
       {"a plug-in writable by others", [&] { install("StpPlugin-a.so", 0646); }},
       {"a plug-in owned by another user",
        [&] {
           Kiv::String8 p = install("StpPlugin-a.so");
           ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
        }},
       {"a symlink to a plug-in",
        [&] {
           // "real.so" lacks the category prefix, so the link is the only candidate and the
           // refusal is not counted twice.
           Kiv::String8 real = install("real.so");
           ASSERT_EQ(symlink(real.c_str(), (dir + "/StpPlugin-a.so").c_str()), 0);
        }},
       {"a group-writable directory",
        [&] {
           // The file itself is acceptable here; the directory's mode alone must be enough for a
           // refusal.
           install("StpPlugin-a.so");
           chmod(dir.c_str(), 0775);
        }},
   };
   for (const Case& c : cases) {
      // Starts from an empty directory, since a file left by the previous case would be a second
      // candidate or make copy_file fail.
      std::filesystem::remove_all(dir.c_str());
      ASSERT_TRUE(std::filesystem::create_directory(dir.c_str()));
      chmod(dir.c_str(), 0755);
      c.arrange();
      CountingLoader fresh;
      fresh.contextIs(&starts);
      // Set after arrange(), so that the directory is already in its final state.
      Plugin::trustedDirectoryIs(dir);
      EXPECT_EQ(fresh.loadPlugins("StpPlugin", "", ""), 0u) << c.meaning;
      EXPECT_EQ(fresh.refused().size(), 1u) << c.meaning;
   }
   EXPECT_EQ(starts, 0);
}

TEST_F(PluginLoaderTest, TrustedDirectoryMustBeAbsolute) {
   // The function returns a description of the problem, so any non-empty text means refusal. It
   // only asks; the directory in use is not changed.
   EXPECT_NE(Plugin::trustedDirectoryProblem("plugins"), "");
   EXPECT_NE(Plugin::trustedDirectoryProblem("/tmp/../tmp"), "");
   EXPECT_NE(Plugin::trustedDirectoryProblem(""), "");
   EXPECT_NE(Plugin::trustedDirectoryProblem("/tmp"), "") << "/tmp is writable by everyone";
}

} // namespace
