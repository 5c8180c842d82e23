// libFuzzer target: every BPDU reader and printer over one untrusted frame.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "../codec/BpduReaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   // A copy of exactly the frame's size, so that any read past it is outside the
   // allocation (libFuzzer's own buffer is also exact; this keeps the rule explicit).
   std::unique_ptr<U8[]> frame(new U8[size ? size : 1]);
   for (size_t i = 0; i < size; ++i) frame[i] = data[i];
   CodecTest::readEveryField(frame.get(), size);
   return 0;
}
