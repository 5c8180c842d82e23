/*
 * Raises the framework's exceptions and turns a failed assertion into a report on stderr, a call
 * of the installed handler and, if that returns, an abort. Both handlers are process-wide
 * pointers, null until one is installed.
 */
#include "kiv/Exception.h"

#include <cstdio>
#include <cstdlib>

namespace Kiv {

namespace {
AssertionHandler assertionHandler = nullptr;
CaughtAssertionHandler caughtAssertionHandler = nullptr;
} // namespace

void throwRangeException(const String8& text) { throw RangeException(text); }
void throwNameInUseException(const String8& text) { throw NameInUseException(text); }

void assertionHandlerIs(AssertionHandler handler) { assertionHandler = handler; }

void assertionFailed(const char* expr, const char* file, int line, const char* function) {
   fprintf(stderr, "assertion \"%s\" failed: file \"%s\", line %d, function \"%s\"\n", expr, file,
           line, function);
   if (assertionHandler) assertionHandler(expr, file, line, function);
   // Reached also when the handler returns, since a [[noreturn]] function must not.
   abort();
}

void throwingAssertionHandler(const char* expr, const char* file, int line, const char* function) {
   throw AssertionFailure(format("%s (%s:%d in %s)", expr, file, line, function));
}

void caughtAssertionHandlerIs(CaughtAssertionHandler handler) { caughtAssertionHandler = handler; }

void assertionCaught(const AssertionFailure& failure) {
   // Without a hook the failure is dropped here.
   if (caughtAssertionHandler) caughtAssertionHandler(failure);
}

} // namespace Kiv
