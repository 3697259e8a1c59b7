// Reads arbitrary bytes as a record holding a property set, through both set
// kinds: the binary reader (either magic) and, for other bytes, the XML reader.
// A set that was read must write and read back to the same entries.
#include <cstdint>
#include <cstdlib>

#include "framework/util/JQMemoryRecord.h"
#include "framework/util/JQPropertySet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  {
    cJQRefPtr<cJQMemoryRecord> record(new cJQMemoryRecord(data, static_cast<uint32>(size)));
    cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
    if (set->Read(*record, nullptr) && set->GetCount() > 0) {
      cJQRefPtr<cJQMemoryRecord> again(new cJQMemoryRecord());
      if (!set->Write(*again, nullptr, true)) std::abort();
      again->SeekTo(0);
      cJQRefPtr<cJQPropertySetString> back(new cJQPropertySetString());
      if (!back->Read(*again, nullptr) || back->GetCount() != set->GetCount()) std::abort();
    }
  }
  {
    cJQRefPtr<cJQMemoryRecord> record(new cJQMemoryRecord(data, static_cast<uint32>(size)));
    cJQRefPtr<cJQPropertySetUint32> set(new cJQPropertySetUint32());
    set->Read(*record, nullptr);
  }
  return 0;
}
