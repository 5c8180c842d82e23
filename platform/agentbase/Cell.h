// This cell: its number, set once by the host, and the state paths inside it.
#pragma once
#include "kiv/String.h"

namespace Cell {

U16 cellId();
void cellIdIs(U16 id);
// "cell/<id>/" followed by `relativePath`. `flags` is kept for the callers' sake.
Kiv::String8 path(const Kiv::String8& relativePath, U32 flags);

} // namespace Cell
