// The text of the range error an operation raises, or "" when it raises none.
#pragma once
#include <string>

#include "kiv/Exception.h"
#include "model/ValueText.h"
#include "testing/ExceptionText.h"

namespace CodecTest {

template <class F> std::string rangeError(F&& f) {
   return Testing::exceptionText<Kiv::RangeException>(f);
}

template <class T> std::string parseError(const Kiv::String8& text) {
   return rangeError([&] { Stp::strepToValue<T>(text); });
}

} // namespace CodecTest
