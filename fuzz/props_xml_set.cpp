// Reads arbitrary bytes as the XML form of both set kinds from a plain
// stream (never the binary form), and a second time through a reader with
// every handler set.
#include <cstdint>

#include "framework/util/JQMemoryStream.h"
#include "framework/util/JQPropertySet.h"
#include "framework/util/JQXmlReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  for (int kind = 0; kind < 2; ++kind) {
    cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
    stream->Out().WriteBytes(data, static_cast<uint32>(size));
    if (kind == 0) {
      cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
      set->Read(stream->In(), nullptr);
    } else {
      cJQRefPtr<cJQPropertySetUint32> set(new cJQPropertySetUint32());
      set->Read(stream->In(), nullptr);
    }
  }
  cJQRefPtr<cIJQXMLReader> reader(JQNewXMLReader());
  cJQRefPtr<cJQXMLNullHandler> handler(new cJQXMLNullHandler());
  reader->SetContentHandler(handler.get());
  reader->SetCommentHandler(handler.get());
  reader->SetDefaultHandler(handler.get());
  reader->SetEntityDeclHandler(handler.get());
  reader->SetProcessingInstructionHandler(handler.get());
  reader->Parse(reinterpret_cast<const char*>(data), static_cast<uint32>(size), true);
  reader->GetErrorCode();
  reader->GetLineNumber();
  return 0;
}
