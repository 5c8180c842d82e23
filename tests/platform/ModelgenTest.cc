// The model generator refuses a malformed table with a message naming the line, rather
// than failing inside itself or never finishing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Runs the model generator as a child process on small tables and checks its exit status, its
// messages and its depfile. Each test hands the table text to generate(), which writes it to a
// temporary directory, runs the script there and removes the directory again. What a test needs
// afterwards therefore has to be in the returned GeneratorRun. The path of the script comes from
// the build through STP_MODELGEN.
const std::string generator = STP_MODELGEN;

// The status is the generator's exit code, or -1 if it could not be started or did not exit
// normally. The output holds both of its streams.
struct GeneratorRun {
   int status;
   std::string output;
   std::string depfile; // empty when none was written
};

struct OtherTable {
   const char* name; // without ".model"
   const char* text;
};

// Runs the generator on `table`, next to `others` in one directory, bounded in time so
// that a generator that loops fails.
GeneratorRun generate(const std::string& table, const std::vector<OtherTable>& others = {}) {
   // The process id in the name keeps test processes running side by side out of each other's
   // tables.
   std::filesystem::path dir =
       std::filesystem::path(::testing::TempDir()) / ("modelgen-" + std::to_string(getpid()));
   std::filesystem::create_directories(dir);
   std::ofstream(dir / "Table.model") << table;
   for (const OtherTable& o : others)
      std::ofstream(dir / (std::string(o.name) + ".model")) << o.text;
   // timeout ends a run after ten seconds with exit status 124, which is neither the 0 nor the 1
   // the tests expect, so a generator that loops fails the test. popen reads standard output only,
   // hence the redirection that brings in the error messages.
   std::string command = "timeout 10 python3 " + generator + " " + (dir / "Table.model").string() +
                         " " + (dir / "out").string() + " " + (dir / "Table.d").string() + " 2>&1";
   GeneratorRun run{-1, "", ""};
   FILE* out = popen(command.c_str(), "r");
   if (out) {
      char buf[256];
      // Reads to the end of the output before pclose, so that the child is not cut off while still
      // writing. The buffer has no terminating zero, so the byte count is passed on.
      for (size_t n; (n = fread(buf, 1, sizeof buf, out)) > 0;) run.output.append(buf, n);
      int status = pclose(out);
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::ifstream depfile(dir / "Table.d");
      // If the generator wrote no depfile the stream is not open and yields nothing, which leaves
      // the string empty without a separate check.
      run.depfile.assign(std::istreambuf_iterator<char>(depfile), {});
   }
   // Calls in one process use the same directory name, so a table or depfile left behind would be
   // seen by the next run.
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
   // The same two entities in the right order are accepted, which shows that the order alone was
   // the reason for refusing the first row.
   GeneratorRun good =
       generate("namespace Stp\nentity Base\n   a  U32\nentity Derived : Base\n   b  U32\n");
   EXPECT_EQ(good.status, 0) << good.output;
}

TEST(ModelgenTest, LargeAppliesToEntriesByNameOnly) {
   const char* head = "namespace Stp\nentity Child\n   a  U32\nentity Parent\n";
   struct Case {
      const char* meaning;
      const char* collection;
      bool accepted;
   };
   const Case cases[] = {
       {"entries by name", "   child  Child  entries by Kiv::Name large\n", true},
       {"entries by name, removal of each", "   child  Child  entries by Kiv::Name each large\n",
        true},
       {"entries by another key", "   child  Child  entries by U16 large\n", false},
       {"ordered entries", "   child  Child  entries by Kiv::Name ordered large\n", false},
       {"plain values", "   flag  bool  values by Kiv::Name large\n", false},
       {"a value attribute", "   count  U32  large\n", false},
   };
   for (const Case& c : cases) {
      GeneratorRun run = generate(std::string(head) + c.collection);
      EXPECT_EQ(run.status, c.accepted ? 0 : 1) << c.meaning << ": " << run.output;
      if (!c.accepted) {
         EXPECT_NE(run.output.find("Table.model:5:"), std::string::npos)
             << c.meaning << ": " << run.output;
      }
   }
}

TEST(ModelgenTest, DepfileNamesEveryTableReadSoThatEditingAnIncludedOneRegenerates) {
   // Regression: the build knew only the table itself, so a change to a table it
   // includes left the generated entities stale.
   GeneratorRun run = generate(
       "namespace Stp\ninclude \"model/Middle.h\"\nentity Top\n   m  Middle  entries by U32\n",
       {{"Middle", "namespace Stp\ninclude \"model/Bottom.h\"\nentity Middle\n   a  U32\n"},
        {"Bottom", "namespace Stp\nentity Bottom\n   b  U32\n"},
        {"Unrelated", "namespace Stp\nentity Unrelated\n   c  U32\n"}});
   ASSERT_EQ(run.status, 0) << run.output;
   // A depfile is a make rule, so the text before the first colon is its target, which must be the
   // generated header.
   const std::string target = run.depfile.substr(0, run.depfile.find(':'));
   EXPECT_TRUE(target.ends_with("/out/Table.h")) << run.depfile;
   for (const char* table : {"/Table.model", "/Middle.model", "/Bottom.model"}) {
      EXPECT_NE(run.depfile.find(table), std::string::npos) << table << " in " << run.depfile;
   }
   EXPECT_EQ(run.depfile.find("Unrelated"), std::string::npos) << run.depfile;

   GeneratorRun refused = generate("namespace Stp\nentity A : A\n   a  U32\n");
   EXPECT_EQ(refused.status, 1);
   EXPECT_EQ(refused.depfile, "") << "a refused table leaves no depfile";
}

} // namespace
