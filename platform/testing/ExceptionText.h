// The text of the exception of type E that `f` raises, or "" when it raises none.
#pragma once
#include <string>

namespace Testing {

template <class E, class F> std::string exceptionText(F&& f) {
   try {
      f();
   } catch (const E& e) {
      return e.what();
   }
   return "";
}

} // namespace Testing
