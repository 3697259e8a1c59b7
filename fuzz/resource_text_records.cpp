// Arbitrary bytes as the records and texts the resource system reads from
// outside: text-list bodies of every form in every language, key lists,
// resource names and key-accelerator text. Nothing may crash or read out of
// bounds; a key list that was read writes and reads back to the same keys.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/util/JQMemoryRecord.h"
#include "persist/JQResourceKey.h"
#include "persist/KVResourceKeyList.h"
#include "persist/KVStringSet.h"
#include "persist/WKWinKeyAcceleratorRes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  {
    cJQRefPtr<cKVStringSet> set(new cKVStringSet());
    for (sint32 language : {0, 2, 18, 43}) {
      std::vector<cJQString> texts, descriptions;
      set->ParseTexts(data, uint32(size), language, texts, false);
      set->ParseTexts(data, uint32(size), language, descriptions, true);
    }
  }
  {
    cJQRefPtr<cJQMemoryRecord> record(new cJQMemoryRecord(data, uint32(size)));
    cJQRefPtr<cKVResourceKeyList> list(new cKVResourceKeyList());
    if (list->Read(*record)) {
      cJQRefPtr<cJQMemoryRecord> again(new cJQMemoryRecord());
      if (!list->Write(*again)) std::abort();
      again->SeekTo(0);
      cJQRefPtr<cKVResourceKeyList> back(new cKVResourceKeyList());
      if (!back->Read(*again) || back->GetKeys() != list->GetKeys()) std::abort();
    }
  }
  {
    const std::string text(reinterpret_cast<const char*>(data), size);
    cJQResourceKey key;
    ParseResourceName(key, text.c_str(), 0, "context");
    cJQString out;
    WriteResourceNameText(out, text.c_str(), key.mnGroup, nullptr);
    cJQRefPtr<cWKWinKeyAcceleratorRes> keys(new cWKWinKeyAcceleratorRes());
    keys->LoadBindingsText(text);
  }
  return 0;
}
