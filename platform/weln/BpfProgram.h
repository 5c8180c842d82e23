// Classic BPF programs, as the Linux socket-filter interface takes them, and a runner
// that applies one to a frame the way the kernel's socket filter does, for packet
// accesses that have no socket behind them.
#pragma once
#include <linux/filter.h>

#include <cstddef>
#include <vector>

#include "kiv/Types.h"

namespace Weln {

typedef std::vector<sock_filter> BpfProgram;

// The number of bytes of the frame to pass, 0 to drop. Only the instructions a capture
// filter needs are known (absolute loads, jumps on a constant, returns of a constant);
// any other drops the frame, and so does a load past the frame's end or a program that
// runs off its end.
U32 bpfRun(const BpfProgram& program, const U8* frame, size_t length);

} // namespace Weln
