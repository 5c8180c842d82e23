// The model generator refuses a malformed table with a message naming the line, rather
// than failing inside itself or never finishing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::string generator =
    std::filesystem::path(__FILE__).parent_path().string() + "/../../platform/tools/modelgen.py";

struct GeneratorRun {
   int status;
   std::string output;
};

// Runs the generator on `table`, bounded in time so that a generator that loops fails.
GeneratorRun generate(const std::string& table) {
   std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                               ("modelgen-" + std::to_string(getpid()));
   std::filesystem::create_directories(dir);
   std::ofstream(dir / "Table.model") << table;
   std::string command = "timeout 10 python3 " + generator + " " + (dir / "Table.model").string() +
                         " " + (dir / "out").string() + " 2>&1";
   GeneratorRun run{-1, ""};
   FILE* out = popen(command.c_str(), "r");
   if (!out) return run;
   char buf[256];
   for (size_t n; (n = fread(buf, 1, sizeof buf, out)) > 0;) run.output.append(buf, n);
   int status = pclose(out);
   run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
   std::filesystem::remove_all(dir);
   return run;
}

TEST(ModelgenTest, BaseDeclaredAfterItsEntityIsRefused) {
   // Regression: a base declared below its entity crashed the generator, and two entities
   // based on each other made it loop for ever.
   struct Case {
      const char* meaning;
      const char* table;
      const char* message;
   };
   const Case cases[] = {
       {"base further down",
        "namespace Stp\nentity Derived : Base\n   b  U32\nentity Base\n   a  U32\n",
        "Table.model:2: base Base must be declared before Derived"},
       {"bases in a cycle", "namespace Stp\nentity A : B\n   a  U32\nentity B : A\n   b  U32\n",
        "Table.model:2: base B must be declared before A"},
       {"its own base", "namespace Stp\nentity A : A\n   a  U32\n",
        "Table.model:2: base A must be declared before A"},
   };
   for (const Case& c : cases) {
      GeneratorRun run = generate(c.table);
      EXPECT_EQ(run.status, 1) << c.meaning << ": " << run.output;
      EXPECT_NE(run.output.find("modelgen: "), std::string::npos) << c.meaning;
      EXPECT_NE(run.output.find(c.message), std::string::npos) << c.meaning << ": " << run.output;
   }
   GeneratorRun good =
       generate("namespace Stp\nentity Base\n   a  U32\nentity Derived : Base\n   b  U32\n");
   EXPECT_EQ(good.status, 0) << good.output;
}

} // namespace
