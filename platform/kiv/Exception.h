// Framework exceptions and fatal assertions.
#pragma once
#include <stdexcept>

#include "kiv/String.h"

namespace Kiv {

class Exception : public std::runtime_error {
public:
   explicit Exception(const String8& what) : std::runtime_error(what) {}
};

// A value outside its type's range, a bad text form, or a null ValidPtr.
class RangeException : public Exception {
public:
   using Exception::Exception;
};

// A creating accessor asked again for a name with different constructor parameters.
class NameInUseException : public Exception {
public:
   using Exception::Exception;
};

[[noreturn]] void throwRangeException(const String8& text);
[[noreturn]] void throwNameInUseException(const String8& text);

// Internal invariants. A failed assertion reports the expression, source unit, line and
// function, then calls the installed handler (abort by default; tests may install one
// that throws so that a failure can be observed).
using AssertionHandler = void (*)(const char* expr, const char* file, int line,
                                  const char* function);
void assertionHandlerIs(AssertionHandler handler);
[[noreturn]] void assertionFailed(const char* expr, const char* file, int line,
                                  const char* function);

// Thrown by the test handler; never by production code.
class AssertionFailure : public std::logic_error {
public:
   using std::logic_error::logic_error;
};
void throwingAssertionHandler(const char* expr, const char* file, int line, const char* function);

// A notification or timer handler's caller catches what the handler throws, so an
// assertion thrown there never reaches the test that caused it: the notifier passes it to
// this hook first (none by default; the test fixture's fails the running test).
using CaughtAssertionHandler = void (*)(const AssertionFailure& failure);
void caughtAssertionHandlerIs(CaughtAssertionHandler handler);
void assertionCaught(const AssertionFailure& failure);

} // namespace Kiv

#define KIV_ASSERT(expr) \
   ((expr) ? (void)0 : ::Kiv::assertionFailed(#expr, __FILE__, __LINE__, __PRETTY_FUNCTION__))
