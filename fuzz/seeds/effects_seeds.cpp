// Seed inputs of the effects-extension target: stored effect lists written
// with the framework stream's own writes, as the extension stores them.
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/util/JQMemoryStream.h"
#include "fuzz/seeds/seed_writers.h"

namespace {

namespace fs = std::filesystem;

// One stored entry: two strings, then two 32-bit numbers. WriteList sends the fields in this same
// order, so the braces in WriteEffectsSeeds read like the file.
struct sRecord {
  const char* effect;
  const char* bone;
  uint32 id, group;
};

bool WriteList(const fs::path& path, uint16 version, std::initializer_list<sRecord> records) {
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  stream->WriteUInt16(version);
  // The count comes from the list itself, so it matches the records that follow; an empty list
  // leaves just the version and a zero.
  stream->WriteUInt32(uint32(records.size()));
  for (const sRecord& r : records) {
    stream->WriteCString(r.effect);
    stream->WriteCString(r.bone);
    stream->WriteUInt32(r.id);
    stream->WriteUInt32(r.group);
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(stream->GetData()), std::streamsize(stream->GetSize()));
  return bool(f);
}

}  // namespace

bool WriteEffectsSeeds(const fs::path& out) {
  // With an error code the call does not throw; a folder that could not be made shows up as a
  // failed write in WriteList.
  std::error_code ec;
  const fs::path folder = out / "app_effects_extension";
  fs::create_directories(folder, ec);
  bool ok = WriteList(folder / "three", 1,
                      {{"sparks", "r_hand", 1, 2}, {"smoke", "", 2, 4}, {"glow", "locator", 0x10001, 2}});
  // The call stands before "&& ok", so an earlier failure is kept but does not stop this file from
  // being written.
  ok = WriteList(folder / "unknown_and_duplicate", 1,
                 {{"unknown", "head", 1, 2}, {"sparks", "head", 1, 2}, {"sparks", "head", 1, 3}}) && ok;
  ok = WriteList(folder / "empty", 1, {}) && ok;
  return ok;
}
JQ_SEED_WRITER(WriteEffectsSeeds);
