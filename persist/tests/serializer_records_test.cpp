// The persist reader against damaged framings and against a resource manager
// that is replaced between reads; every value kind written and read back, and
// every shortened record refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/core/JQFrameWork.h"
#include "persist/JQPersistSerializer.h"
#include "persist/JQResourceManager.h"
#include "persist/KVMemoryRecord.h"
#include "persist/tests/support/PersistResourceFake.h"

namespace {

// A resource with one number and one reference to another resource.
class Item final : public jqpersisttest::PersistResourceFake {
 public:
  // The same number is the type in the item keys and the object's type word in the hand-made
  // records below, so it must change in all of them together.
  Item() : PersistResourceFake(0x77770011) {}
  // The reads follow the order of the record's tail: the number first, then the reference. A null
  // reference is not an error here; the call succeeds and leaves p null, and peer becomes null.
  bool ReadObject(cIJQPersistReader* reader) override {
    cIJQPersistObject* p = nullptr;
    if (!reader->ReadUint32(number) || !reader->ReadReference(kIIDJQPersistObject, reinterpret_cast<void**>(&p)))
      return false;
    peer = p;
    // ReadReference hands back a counted pointer. Releasing it at once leaves peer as a plain
    // address for comparing, valid only while something else holds the object.
    if (p) p->Release();
    return true;
  }

  uint32 number = 0;
  cIJQPersistObject* peer = nullptr;  // not held: the test keeps it alive
};

// Builds a record by hand from 32-bit words and then single bytes, so a test can give framings the
// writer would not produce. The words go in as they lie in memory, in the host's byte order.
bool ReadWords(cJQPersistReader& reader, Item& into, std::initializer_list<uint32> words, std::initializer_list<uint8> tail) {
  cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
  for (uint32 w : words) record->Write(&w, 4);
  for (uint8 b : tail) record->Write(&b, 1);
  // Writing has moved the position to the end; without the seek the reader would start there and
  // find nothing.
  record->SeekTo(0);
  return reader.ReadResource(&into, record->GetInputStream(), nullptr);
}

TEST(PersistReader, RejectsRecordsWithoutObjectsAndLooksTheManagerUpOnEveryRead) {
  // One reader serves both rounds. If it kept the manager from its first read, the second round
  // would miss the cached peer.
  cJQRefPtr<cJQPersistReader> reader(new cJQPersistReader());
  const cJQResourceKey peerKey{0x77770011, kDefaultResourceGroup, 42, 0};
  cJQRefPtr<Item> peer(new Item());

  // Two resource managers in turn, both alive; the dependent is cached only
  // in the second.
  cJQFrameWork frameworks[2];
  cJQResourceManager* managers[2] = {new cJQResourceManager(), new cJQResourceManager()};
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(frameworks[i].RegisterService(managers[i]));
  managers[1]->AddResourceAs(peerKey, peer.get());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The switch happens between reads, with the reader already built, so the lookup has to go
    // through the framework that is current at read time.
    JQSetFrameWork(&frameworks[round]);
    cJQRefPtr<Item> item(new Item());
    item->SetKey({0x77770011, 1, 7, 0});
    // The 1 after the leading word announces one referenced key, stored as group, 42, 0, type,
    // which is not the field order of peerKey. The next 1 is the object count, followed by the
    // object's type and its data: 5 for the number, then six tail bytes for the reference.
    ASSERT_TRUE(ReadWords(*reader, *item, {0xFFFF0001, 1, peerKey.mnGroup, 42, 0, peerKey.mnType, 1, 0x77770011, 5},
                          {1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(item->number, 5u);
    // In round 0 the key is not cached, so the reference comes back null, yet the read as a whole
    // still succeeds. In round 1 it resolves to the very object that was added.
    EXPECT_EQ(item->peer, round == 1 ? static_cast<cIJQPersistObject*>(peer.get()) : nullptr);
    // Reading into a resource does not put that resource in the manager's cache.
    EXPECT_FALSE(managers[round]->IsResourceCached({0x77770011, 1, 7, 0}));

    cJQRefPtr<Item> empty(new Item());
    // Both counts are zero here, so the type and the 5 that follow belong to no object. In round 0
    // this refusal comes before the good read of round 1, so the reader must also recover from it.
    EXPECT_FALSE(ReadWords(*reader, *empty, {0xFFFF0001, 0, 0, 0x77770011, 5}, {0})) << "no objects";
  }
  // The frameworks are locals, so the global pointer is cleared before they go out of scope.
  JQSetFrameWork(nullptr);
  for (int i = 0; i < 2; ++i) {
    managers[i]->Stop();
    frameworks[i].UnregisterService(managers[i]);
  }
}

}  // namespace

namespace {

// A resource that writes one value of every kind the writer has, then an
// embedded object; reading must give back exactly what was written.
class AllKinds final : public jqpersisttest::PersistResourceFake {
 public:
  AllKinds() : PersistResourceFake(0x77770021) {}
  // The order and the array counts must match ReadObject exactly. The chain stops at the first
  // write that fails.
  bool WriteObject(cIJQPersistWriter* w) override {
    // This local hides the member of the same name: what is written is built from text and two
    // constants, and the member is filled only by reading.
    sJQNameReference name;
    name.name = text;
    name.a = 0xA1A2A3A4;
    name.b = 0xB1B2B3B4;
    return w->WriteBool(flag) && w->WriteUint8(u8) && w->WriteSint8(s8) && w->WriteSint16(s16) &&
           w->WriteUint16(u16) && w->WriteSint32(s32) && w->WriteUint32(u32) && w->WriteFloat32(f32) &&
           w->WriteFloat64(f64) && w->WriteUint16Array(a16, 3) && w->WriteUint32Array(a32, 3) &&
           w->WriteFloat32Array(af32, 2) && w->WriteFloat64Array(af64, 2) && w->WriteBoolArray(bools, 3) &&
           w->WriteBytes(bytes, 5) && w->WriteStringObject(text) && w->WriteNameReference(name) &&
           w->WriteNewObject(nullptr);
  }
  bool ReadObject(cIJQPersistReader* r) override {
    // Starting from a non-null pointer tells a reader that stores null from one that leaves the
    // argument untouched.
    void* none = this;  // a null embedded object must clear it
    return r->ReadBool(flag) && r->ReadUint8(u8) && r->ReadSint8(s8) && r->ReadSint16(s16) && r->ReadUint16(u16) &&
           r->ReadSint32(s32) && r->ReadUint32(u32) && r->ReadFloat32(f32) && r->ReadFloat64(f64) &&
           r->ReadUint16Array(a16, 3) && r->ReadUint32Array(a32, 3) && r->ReadFloat32Array(af32, 2) &&
           r->ReadFloat64Array(af64, 2) && r->ReadBoolArray(bools, 3) && r->ReadBytes(bytes, 5) &&
           r->ReadStringObject(text) && r->ReadNameReference(name) &&
           r->ReadNewObject(kIIDJQPersistObject, &none) && none == nullptr;
  }

  // The defaults differ from what the test puts in the source, so a value that is never read shows
  // up as a mismatch.
  bool flag = false;
  uint8 u8 = 0;
  sint8 s8 = 0;
  sint16 s16 = 0;
  uint16 u16 = 0;
  sint32 s32 = 0;
  uint32 u32 = 0;
  float32 f32 = 0;
  float64 f64 = 0;
  uint16 a16[3] = {};
  uint32 a32[3] = {};
  float32 af32[2] = {};
  float64 af64[2] = {};
  bool bools[3] = {};
  uint8 bytes[5] = {};
  cJQString text;
  sJQNameReference name;
};

TEST(PersistReader, EveryValueKindRoundTripsAndEveryShortenedRecordFails) {
  cJQRefPtr<AllKinds> source(new AllKinds());
  source->SetKey({0x77770021, 1, 3, 0});
  source->flag = true;
  // The values use the high bit, negative numbers and unequal bytes, so a wrong sign, width or
  // byte order changes them. Read as unsigned, -30000 would be 35536; 3.0e300 does not fit a
  // 32-bit float.
  source->u8 = 0xFE;
  source->s8 = -5;
  source->s16 = -30000;
  source->u16 = 0xBEEF;
  source->s32 = -2000000000;
  source->u32 = 0xDEADBEEF;
  source->f32 = -1.5f;
  source->f64 = 3.0e300;
  const uint16 a16[3] = {1, 0x8000, 0xFFFF};
  const uint32 a32[3] = {0, 0x80000000, 0x12345678};
  const float32 af32[2] = {0.25f, -0.0f};
  const float64 af64[2] = {1e-300, -2.5};
  const bool bools[3] = {true, false, true};
  const uint8 bytes[5] = {0, 0xFF, 0x80, 0x7F, 1};
  std::copy(std::begin(a16), std::end(a16), source->a16);
  std::copy(std::begin(a32), std::end(a32), source->a32);
  std::copy(std::begin(af32), std::end(af32), source->af32);
  std::copy(std::begin(af64), std::end(af64), source->af64);
  std::copy(std::begin(bools), std::end(bools), source->bools);
  std::copy(std::begin(bytes), std::end(bytes), source->bytes);
  // 300 is 2 * 128 + 44, past the 127 that one group can hold.
  source->text = std::string(300, 'x').c_str();  // a length of two 7-bit groups

  cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
  cJQRefPtr<cJQPersistWriter> writer(new cJQPersistWriter());
  ASSERT_TRUE(writer->WriteResource(source.get(), record->GetOutputStream(), nullptr));
  // A copy of the bytes, kept for the comparison and the cuts below.
  const std::vector<uint8> written(record->GetData(), record->GetData() + record->GetSize());

  cJQRefPtr<cJQPersistReader> reader(new cJQPersistReader());
  cJQRefPtr<AllKinds> copy(new AllKinds());
  copy->SetKey({0x77770021, 1, 3, 0});
  record->SeekTo(0);
  ASSERT_TRUE(reader->ReadResource(copy.get(), record->GetInputStream(), nullptr));
  EXPECT_EQ(copy->flag, true);
  EXPECT_EQ(copy->u8, 0xFE);
  EXPECT_EQ(copy->s8, -5);
  EXPECT_EQ(copy->s16, -30000);
  EXPECT_EQ(copy->u16, 0xBEEF);
  EXPECT_EQ(copy->s32, -2000000000);
  EXPECT_EQ(copy->u32, 0xDEADBEEFu);
  EXPECT_EQ(copy->f32, -1.5f);
  EXPECT_EQ(copy->f64, 3.0e300);
  EXPECT_TRUE(std::equal(std::begin(a16), std::end(a16), copy->a16));
  EXPECT_TRUE(std::equal(std::begin(a32), std::end(a32), copy->a32));
  // Comparing with == would take 0.0 for -0.0, so the bytes are compared instead.
  EXPECT_EQ(memcmp(af32, copy->af32, sizeof af32), 0) << "bit for bit, the sign of -0 too";
  EXPECT_EQ(memcmp(af64, copy->af64, sizeof af64), 0);
  EXPECT_TRUE(std::equal(std::begin(bools), std::end(bools), copy->bools));
  EXPECT_TRUE(std::equal(std::begin(bytes), std::end(bytes), copy->bytes));
  EXPECT_EQ(copy->text.StdString(), std::string(300, 'x'));
  // The name is checked by itself because the rewrite below builds its name from text and would
  // not show a badly read one.
  EXPECT_EQ(copy->name.name.StdString(), std::string(300, 'x'));
  EXPECT_EQ(copy->name.a, 0xA1A2A3A4u);
  EXPECT_EQ(copy->name.b, 0xB1B2B3B4u);

  // Written again, the copy gives the same bytes.
  cJQRefPtr<cKVMemoryRecord> again(new cKVMemoryRecord());
  ASSERT_TRUE(writer->WriteResource(copy.get(), again->GetOutputStream(), nullptr));
  // Comparing vectors covers the length as well as the content.
  EXPECT_EQ(std::vector<uint8>(again->GetData(), again->GetData() + again->GetSize()), written);

  // Every record cut short fails the read.
  for (size_t cut = 0; cut < written.size(); ++cut) {
    cJQRefPtr<cKVMemoryRecord> shortRecord(new cKVMemoryRecord());
    if (cut) shortRecord->Write(written.data(), uint32(cut));
    shortRecord->SeekTo(0);
    // A failed read may already have filled the leading fields, so each cut gets a fresh object.
    cJQRefPtr<AllKinds> partial(new AllKinds());
    partial->SetKey({0x77770021, 1, 3, 0});
    EXPECT_FALSE(reader->ReadResource(partial.get(), shortRecord->GetInputStream(), nullptr)) << "cut at " << cut;
  }
}

}  // namespace
