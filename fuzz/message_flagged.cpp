// Reads arbitrary bytes as the stream form of a flagged message, in both byte
// orders, and writes the result back out.
#include <cstddef>
#include <cstdint>

#include "framework/util/JQFlaggedMessage.h"
#include "framework/util/JQMemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool byteOrder : {true, false}) {
    cJQRefPtr<cJQMemoryStream> in(new cJQMemoryStream(byteOrder));
    in->WriteBytes(data, static_cast<uint32>(size));
    cJQRefPtr<cIJQMessage> message(JQNewFlaggedMessage());
    auto* flagged = static_cast<cJQFlaggedMessage*>(static_cast<cJQMessage*>(message.get()));
    flagged->Read(*in);
    cJQRefPtr<cJQMemoryStream> out(new cJQMemoryStream(byteOrder));
    flagged->Write(*out);
  }
  return 0;
}
