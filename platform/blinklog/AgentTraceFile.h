// The trace file of an agent, named after the agent: the name, "-%d" unless BLINKLOGDIR
// is set, and ".bl" ("Stp-%d.bl", or "Stp.bl"). Only that trailing "-%d" is ever
// expanded, to the process id; the agent's name is never read as a format. A name that
// could leave the directory, hide the file or carry a format ("/", "%", a leading ".") is
// refused. The file is made anew in the trace directory with mode 0640 (O_EXCL, without
// following a symlink); one that is there already is written over only when it is a
// regular file of this user with no other link, since the directory (/tmp) may be
// anyone's.
#pragma once
#include <string_view>

#include "kiv/String.h"

namespace Blinklog {

bool validAgentName(std::string_view agentName);
// The file name for `agentName`, or empty when the name is refused.
Kiv::String8 agentTraceFileName(std::string_view agentName, bool blinklogDirSet);
// The name as it is created: a trailing "-%d.bl" with the process id in place of "%d".
Kiv::String8 expandedAgentTraceFileName(std::string_view fileName);

// Where agent trace files go: the host's choice, by default directory() (BLINKLOGDIR or
// /tmp).
const Kiv::String8& agentTraceDirectory();
void agentTraceDirectoryIs(const Kiv::String8& directory);

// Opens the trace file `fileName` (as agentTraceFileName makes it) in
// agentTraceDirectory() and makes it the open trace file. False, no file opened and the
// reason in `error`, when the name is refused, the directory cannot be opened, or the
// path is a symlink or a file the rules above refuse.
bool initializeAgentTraceFile(std::string_view fileName, Kiv::String8& error);

} // namespace Blinklog
