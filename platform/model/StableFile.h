// Stable files: one empty file per name, kept in one directory, that says "the
// protocol was stable when this agent last ran". The names come from configuration
// (the bridge name), so only names that stay inside the directory are accepted.
#pragma once
#include "kiv/String.h"

namespace Stp {

// The directory: set here, else $STP_STABLE_FILE_DIR, else defaultStableFileDirectory.
// It is created (one level) when the first file is made.
constexpr const char* defaultStableFileDirectory = "/run/stp";
void stableFileDirectoryIs(const Kiv::String8& dir);
Kiv::String8 stableFileDirectory();

// The path of a name's stable file. A name holding '/' or NUL, "." or "..", or longer
// than maxStableFileNameLength raises Kiv::RangeException. An empty name is the
// bridge without a name and is accepted.
constexpr size_t maxStableFileNameLength = 200;
Kiv::String8 stableFilePath(const Kiv::String8& name);

// Filesystem failures are not the protocol's concern: the first two report them only
// in their result, and a file that cannot be read counts as absent.
bool createStableFile(const Kiv::String8& name);
bool removeStableFile(const Kiv::String8& name);
bool stableFileExists(const Kiv::String8& name);

// The file name for a configured bridge name, always one the functions above accept:
// every byte but letters, digits, '-' and '_' is written as %XX (so no '/', dot or
// control character stays), and a name whose encoding would be too long keeps its
// first part and ends in '~' and a hash of the whole name. Distinct bridge names give
// distinct file names except for hash collisions between such long names.
Kiv::String8 stableFileNameOf(const Kiv::String8& bridgeName);

} // namespace Stp
