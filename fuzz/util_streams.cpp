// Reads arbitrary bytes through the binary input stream: lengths, counted
// strings, typed values and the memory buffer's own form.
#include <cstdint>
#include <cstdlib>

#include "framework/core/JQString.h"
#include "framework/util/JQMemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte only picks the constructor argument; the bytes after it are the stream's
  // content. The empty input was turned away above because size - 1 would wrap.
  cJQMemoryStream stream(data[0] & 1);
  stream.Out().WriteBytes(data + 1, static_cast<uint32>(size - 1));
  cJQIStream& in = stream.In();
  char text[17];
  cJQString s;
  uint32 length = 0;
  uint64 wide = 0;
  cJQMemoryStream inner;
  // At most 64 reads, which bounds the run even when a read consumes nothing.
  for (int round = 0; round < 64 && stream.GetReadPosition() < stream.GetSize(); ++round) {
    uint8 kind = 0;
    if (!in.ReadUInt8(kind)) break;
    // The remainder maps each byte to a reader: 7 % 5 = 2 reads a variable-length integer.
    switch (kind % 5) {
      case 0:
        if (in.ReadCString(text, 16) && text[16] != 0 && std::char_traits<char>::length(text) > 16) std::abort();
        break;
      case 1:
        in.ReadString(s);
        break;
      case 2:
        JQReadVarUInt(in, length);
        break;
      case 3:
        in.ReadUInt64(wide);
        break;
      case 4:
        inner.Read(in);
        if (inner.GetSize() > inner.GetCapacity()) std::abort();
        break;
    }
    // Holds after failed reads too.
    if (stream.GetReadPosition() > stream.GetSize()) std::abort();
  }
  return 0;
}
