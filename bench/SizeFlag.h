// Sizes of the large benchmark cases, asked for on the command line as --FLAG=N,...: the
// flag is taken out of the arguments before the benchmark library reads them.
#pragma once
#include <sstream>
#include <string>
#include <vector>

namespace ScaleBench {

// `prefix` is "--FLAG="; the sizes it gives, in order. argc and argv keep what is left.
inline std::vector<int> takeSizes(const std::string& prefix, int* argc, char** argv) {
   std::vector<int> sizes;
   int kept = 0;
   for (int i = 0; i < *argc; ++i) {
      std::string a = argv[i];
      if (a.rfind(prefix, 0) != 0) {
         argv[kept++] = argv[i];
         continue;
      }
      std::stringstream list(a.substr(prefix.size()));
      for (std::string n; std::getline(list, n, ',');) sizes.push_back(std::stoi(n));
   }
   *argc = kept;
   return sizes;
}

} // namespace ScaleBench
