// Fuzzes the cursor resource's reader: ".cur" and ".ico" images as cursor
// records of a package reach the cursor factory, read into a cursor object.
#include <cstdint>

#include "framework/util/JQCursor.h"
#include "framework/util/JQMemoryStream.h"
#include "image/resources/JQImageResources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  auto* factory = new cJQCursorFactory();
  factory->AddRef();
  auto* m = new cJQMemoryStream(true);
  m->AddRef();
  if (size) m->WriteBytes(data, uint32_t(size));
  cIJQCursor* cursor = nullptr;
  if (factory->ReadCursorStream(&cursor, m->In()) && cursor) {
    sint16 x = 0, y = 0;
    cursor->GetHotSpot(&x, &y);
    cursor->Release();
  }
  m->Release();
  factory->Release();
  return 0;
}
