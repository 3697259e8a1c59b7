// Resource-group files: the ini sections read into the dictionary, then each
// segment entry checked as the start gate checks it.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fuzz_temp.h"
#include "app/KVApplication.h"
#include "app/KVStartupIni.h"
#include "framework/core/JQDictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = JQFuzzTempPath("resource-groups.ini");
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  cJQDictionaryService dictionary;
  dictionary.AddRef();
  KVReadResourceGroups(cJQString(path.c_str()), &dictionary);
  JQEnumerateDictionary(&dictionary, "CN_PDBS", [](const cIJQString& key, const cIJQString& value) {
    sKVSegmentEntry entry;
    KVParseSegmentEntry(cJQString(key), cJQString(value), cJQString("/data/"), cJQString("English"), entry);
  });
  return 0;
}
