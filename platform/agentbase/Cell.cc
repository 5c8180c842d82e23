/*
 * Holds the process-wide cell number, 1 until set, and builds state paths under it.
 */
#include "agentbase/Cell.h"

namespace Cell {

namespace {
U16 theCellId = 1;
}

U16 cellId() { return theCellId; }
void cellIdIs(U16 id) { theCellId = id; }

Kiv::String8 path(const Kiv::String8& relativePath, U32) {
   return Kiv::format("cell/%u/", unsigned(theCellId)) + relativePath;
}

} // namespace Cell
