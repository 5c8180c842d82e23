/*
 * Interprets a filter with one accumulator and a program counter. Loads fill the accumulator
 * through the bounds check in loadAt, conditional jumps compare it with a constant, and a return
 * ends the run.
 */
#include "weln/BpfProgram.h"

#include <algorithm>

namespace Weln {

namespace {

bool loadAt(const U8* frame, size_t length, U32 offset, size_t size, U32& value) {
   // Subtracting only once the offset is known to fit avoids overflow in offset + size. With
   // length 60, a 2-byte load passes at 58 and fails at 59.
   if (offset > length || size > length - offset) return false;
   value = 0;
   // Network byte order: bytes 0x08, 0x00 give 0x0800.
   for (size_t i = 0; i < size; ++i) value = (value << 8) | frame[offset + i];
   return true;
}

} // namespace

U32 bpfRun(const BpfProgram& program, const U8* frame, size_t length) {
   U32 a = 0;
   size_t pc = 0;
   // Classic BPF only jumps forward, so every run ends within the program's length.
   while (pc < program.size()) {
      // pc already points past this instruction, so jump distances count from the next one and 0
      // falls through.
      const sock_filter& insn = program[pc++];
      switch (insn.code) {
      case BPF_LD | BPF_W | BPF_ABS:
         if (!loadAt(frame, length, insn.k, 4, a)) return 0;
         break;
      case BPF_LD | BPF_H | BPF_ABS:
         if (!loadAt(frame, length, insn.k, 2, a)) return 0;
         break;
      case BPF_LD | BPF_B | BPF_ABS:
         if (!loadAt(frame, length, insn.k, 1, a)) return 0;
         break;
      case BPF_JMP | BPF_JEQ | BPF_K: pc += a == insn.k ? insn.jt : insn.jf; break;
      case BPF_JMP | BPF_JGT | BPF_K: pc += a > insn.k ? insn.jt : insn.jf; break;
      case BPF_JMP | BPF_JGE | BPF_K: pc += a >= insn.k ? insn.jt : insn.jf; break;
      case BPF_JMP | BPF_JA: pc += insn.k; break;
      // A constant above the frame's length is cut to that length.
      case BPF_RET | BPF_K: return U32(std::min<size_t>(insn.k, length));
      default: return 0;
      }
   }
   return 0;
}

} // namespace Weln
