// Reads a typed data-list value from arbitrary bytes in each of its forms:
// through the resource stream (bounded by the bytes), through a framework
// memory stream (whose length the reader does not know) and as text lines.
// A value that reads is written again and must read back to the same bytes;
// a failed read must leave the value as it was.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/util/JQMemoryStream.h"
#include "scenegraph/core/SGDataListValue.h"
#include "scenegraph/core/SGTextStreams.h"

namespace {

std::string Bytes(const cDataListValue& v) {
  cSGMemoryWriter out;
  v.Write(out);
  return out.mBytes;
}

cJQRefPtr<cDataListValue> Marked() {
  cJQRefPtr<cDataListValue> v(new cDataListValue());
  v->SetName("mark");
  v->SetSint32(1);
  return v;
}

void Check(cDataListValue& v, bool read, const std::string& before) {
  const std::string after = Bytes(v);
  if (!read) {
    if (after != before) __builtin_trap();
    return;
  }
  cJQRefPtr<cDataListValue> again(new cDataListValue());
  cSGMemoryReader in(reinterpret_cast<const uint8*>(after.data()), after.size());
  if (!after.empty() && (!again->Read(in) || Bytes(*again) != after)) __builtin_trap();
  cJQRefPtr<cSGTextOStream> text(new cSGTextOStream());
  v.WriteText(*text, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    auto v = Marked();
    const std::string before = Bytes(*v);
    cSGMemoryReader in(data, size);
    Check(*v, v->Read(in), before);
  }
  {
    auto v = Marked();
    const std::string before = Bytes(*v);
    cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream(true));
    stream->Out().WriteBytes(data, uint32(size));
    Check(*v, v->ReadStream(stream->In()), before);
  }
  {
    auto v = Marked();
    const std::string before = Bytes(*v);
    cJQRefPtr<cSGTextIStream> in(new cSGTextIStream(std::string(reinterpret_cast<const char*>(data), size)));
    const bool read = v->ReadText(*in);
    if (!read && Bytes(*v) != before) __builtin_trap();
    if (read) {
      cJQRefPtr<cSGTextOStream> out(new cSGTextOStream());
      v->WriteText(*out, 0);
    }
  }
  return 0;
}
