// The persist serializer: two resources that refer to each other and an
// object referenced twice, written and read back through an in-memory record.
#include <gtest/gtest.h>

#include "framework/core/JQDirector.h"
#include "persist/JQPersistSerializer.h"
#include "persist/JQResourceManager.h"
#include "persist/KVMemoryRecord.h"
#include "persist/KVPersistSystem.h"
#include "persist/tests/support/PersistResourceFake.h"

namespace {

// Writes small test resources with the persist writer, checks the words of the record, and reads
// them back into fresh objects with the persist reader. Each fake resource's WriteObject and
// ReadObject handle its body in the same order, while the writer and reader handle the header of
// dependents and object classes around it. Tests start COM and add a director that can create the
// nested objects by class id; those with references to other resources also install a persist
// system, where the reader finds them by key. The later tests cut records short, make streams
// refuse bytes, and nest objects and resources very deeply.
constexpr uint32 kClsidFake = 0x77770001;
constexpr uint32 kClsidPart = 0x77770002;

class Part;

// A resource with a number, a reference to another resource and a part it
// owns, referenced twice.
class Fake final : public jqpersisttest::PersistResourceFake {
 public:
  Fake() : PersistResourceFake(kClsidFake) {}
  bool ReadObject(cIJQPersistReader* reader) override;
  bool WriteObject(cIJQPersistWriter* writer) override;
  // Counts calls instead of saving, so a test can see that the writer asked a dependent to save
  // itself.
  bool SaveToSegment() override {
    ++saves;
    return true;
  }
  ~Fake() override;

  uint32 number = 0;
  cJQRefPtr<Fake> peer;
  // Raw pointers that own one reference each, even when both point at the same Part; the
  // destructor gives both back.
  Part* part = nullptr;
  Part* partAgain = nullptr;
  int saves = 0;
};

// An object a resource owns, with one number.
class Part final : public jqpersisttest::PersistObjectFake {
 public:
  Part() : PersistObjectFake(kClsidPart) {}
  bool ReadObject(cIJQPersistReader* reader) override { return reader->ReadUint32(value); }
  bool WriteObject(cIJQPersistWriter* writer) override { return writer->WriteUint32(value); }
  uint32 value = 0;
};

Fake::~Fake() {
  if (part) part->Release();
  if (partAgain) partAgain->Release();
}

bool Fake::WriteObject(cIJQPersistWriter* writer) {
  // ReadObject must read these four values in the same order. The && chain stops at the first
  // write that fails and passes the failure on.
  return writer->WriteUint32(number) && writer->WriteReference(peer.get()) && writer->WriteReference(part) &&
         writer->WriteReference(partAgain);
}

bool Fake::ReadObject(cIJQPersistReader* reader) {
  if (!reader->ReadUint32(number)) return false;
  cIJQPersistObject* p = nullptr;
  if (!reader->ReadReference(kIIDJQPersistObject, reinterpret_cast<void**>(&p))) return false;
  peer = p ? static_cast<Fake*>(p) : nullptr;
  // ReadReference hands over a reference of its own. peer holds another, so this one is given
  // back; part and partAgain below keep theirs until the destructor.
  if (p) p->Release();
  reader->ReadReference(kIIDJQPersistObject, reinterpret_cast<void**>(&p));
  part = static_cast<Part*>(p);
  reader->ReadReference(kIIDJQPersistObject, reinterpret_cast<void**>(&p));
  partAgain = static_cast<Part*>(p);
  return true;
}

class TestDirector final : public cJQCOMDirector {
 public:
  TestDirector() {
    // Registered so that the reader can create a Part from the class id in a record. Fake needs no
    // entry, as the tests construct each Fake themselves.
    RegisterClass(kClsidPart, [] { return static_cast<cIJQUnknown*>(static_cast<cJQUnknown*>(new Part())); });
  }
  uint32 GetDirectorId() override { return 0x77770000; }
};

TEST(PersistSerializer, ResourcesThatReferToEachOther) {
  cJQCOM com;
  ASSERT_TRUE(com.Start());
  TestDirector director;
  JQGetModuleCOMDirector()->AddSubDirector(&director);

  cJQRefPtr<Fake> a(new Fake()), b(new Fake());
  a->SetKey({kClsidFake, 0x7F000001, 1, 0});
  // Group, 2 and 9 all differ, so the header checks below would notice key fields written in the
  // wrong order.
  b->SetKey({kClsidFake, kDefaultResourceGroup, 2, 9});
  a->number = 11;
  b->number = 22;
  // The two resources now hold each other, so writing one must not write the other inside it: b
  // goes into a's record as a key only.
  a->peer = b.get();
  b->peer = a.get();
  auto* part = new Part();
  // One AddRef here and one below, for the two fields of a that will point at this part.
  part->AddRef();
  part->value = 5;
  part->owner = a.get();
  part->AddRef();
  a->part = part;
  a->partAgain = part;

  cJQRefPtr<cJQPersistWriter> writer(new cJQPersistWriter());
  auto* record = new cKVMemoryRecord();
  record->AddRef();
  ASSERT_TRUE(writer->WriteResource(a.get(), record->GetOutputStream(), nullptr));
  EXPECT_EQ(b->saves, 1) << "dependents are asked to save themselves";
  // The record as 32-bit words: version, dependent count, four words of b's key, object count,
  // then the class ids of the objects. The count of 2 covers a itself and the part, so the part's
  // id is the second in the list, at word 8.
  const uint32* words = reinterpret_cast<const uint32*>(record->GetData());
  EXPECT_EQ(words[0], kPersistRecordVersion);
  EXPECT_EQ(words[1], 1u) << "one dependent";
  EXPECT_EQ(words[2], kDefaultResourceGroup);
  EXPECT_EQ(words[3], 2u);
  EXPECT_EQ(words[4], 9u);
  EXPECT_EQ(words[5], kClsidFake) << "type last";
  EXPECT_EQ(words[6], 2u) << "the part referenced twice is one object";
  EXPECT_EQ(words[8], kClsidPart);

  // Reading resolves the dependent through the resource manager (here from
  // its cache).
  auto* system = new cKVPersistSystem();
  system->AddRef();
  JQSetPersistSystem(system);
  // The key must match the one in the record exactly; the reader then gets b itself, which the
  // peer check below compares by address.
  system->AddResourceAs({kClsidFake, kDefaultResourceGroup, 2, 9}, b.get());

  cJQRefPtr<Fake> c(new Fake());
  // Takes a's key but starts empty, so what it holds after the read came from the record.
  c->SetKey({kClsidFake, 0x7F000001, 1, 0});
  cJQRefPtr<cJQPersistReader> reader(new cJQPersistReader());
  record->SeekTo(0);
  ASSERT_TRUE(reader->ReadResource(c.get(), record->GetInputStream(), nullptr));
  EXPECT_EQ(c->number, 11u);
  EXPECT_EQ(c->peer.get(), b.get());
  ASSERT_NE(c->part, nullptr);
  EXPECT_EQ(c->part, c->partAgain) << "one object, two references";
  EXPECT_EQ(c->part->value, 5u);
  EXPECT_FALSE(system->IsResourceCached({kClsidFake, 0x7F000001, 1, 0})) << "left uncached after the read";

  // A version-0 record with a dependent of type 0 reads it as null.
  const uint32 old[] = {1, 5, 6, 0, 1, kClsidFake, 33, 0, 0, 0, 0};
  // The words above have no version in front: one dependent with group 5, instance 6 and type 0
  // (three words, not four), one object of class kClsidFake, the number 33, then zeros for the
  // references.
  auto* oldRecord = new cKVMemoryRecord();
  oldRecord->AddRef();
  oldRecord->Write(old, sizeof old);
  cJQRefPtr<Fake> d(new Fake());
  d->SetKey({kClsidFake, 1, 3, 0});
  ASSERT_TRUE(reader->ReadResource(d.get(), oldRecord->GetInputStream(), nullptr));
  EXPECT_EQ(d->number, 33u);
  ASSERT_EQ(reader->GetTraces().size(), 1u);
  // rfind with position 0 can match only at the start, so a result of 0 means the trace begins
  // with this text.
  EXPECT_EQ(reader->GetTraces()[0].rfind("Null dependent resource", 0), 0u);
  oldRecord->Release();

  record->Release();
  // Breaks the cycle between a and b; otherwise each would keep the other alive after the local
  // pointers are gone.
  b->peer.Clear();
  system->Stop();
  system->Release();
  JQSetPersistSystem(nullptr);
  // The module director was given the address of a local director, so it is reset before that
  // object goes out of scope.
  JQResetModuleCOMDirector();
  com.Stop();
}

// An output stream that takes `room` bytes and fails every write after.
class FullStream final : public cJQOStream {
 public:
  explicit FullStream(uint32 room) : cJQOStream(true), mnRoom(room) {}
  bool QueryInterface(uint32, void**) override { return false; }
  // The stream lives on the stack, so counting is a stub and Release never deletes it.
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool Flush() override { return true; }
  bool WriteBytes(const void* data, uint32 count) override {
    // A write is taken whole or not at all. With room for 6, a first write of 4 leaves 2, and a
    // second write of 4 is refused and still leaves 2.
    if (count > mnRoom) return false;
    mnRoom -= count;
    bytes.append(static_cast<const char*>(data), count);
    return true;
  }
  // Stays false even after a refused write, so the false result of WriteBytes is the only sign of
  // failure the writer gets.
  bool HasError() override { return false; }
  std::string bytes;

 private:
  uint32 mnRoom;
};

// A record cut short at any byte does not read, nor does a write that fails
// at any byte report success; the whole record reads back exactly.
TEST(PersistSerializer, RecordsCutShortAndWritesThatFail) {
  cJQCOM com;
  ASSERT_TRUE(com.Start());
  TestDirector director;
  JQGetModuleCOMDirector()->AddSubDirector(&director);
  auto* system = new cKVPersistSystem();
  system->AddRef();
  JQSetPersistSystem(system);

  cJQRefPtr<Fake> a(new Fake()), b(new Fake());
  a->SetKey({kClsidFake, 0x7F000001, 1, 0});
  b->SetKey({kClsidFake, kDefaultResourceGroup, 2, 9});
  a->number = 11;
  a->peer = b.get();
  auto* part = new Part();
  part->AddRef();
  part->value = 5;
  part->owner = a.get();
  a->part = part;
  system->AddResourceAs({kClsidFake, kDefaultResourceGroup, 2, 9}, b.get());

  cJQRefPtr<cJQPersistWriter> writer(new cJQPersistWriter());
  // Room for 1048576 bytes, far more than this record needs, so it captures the complete record
  // that the loops below cut up.
  FullStream whole(1u << 20);
  ASSERT_TRUE(writer->WriteResource(a.get(), &whole, nullptr));
  const std::string bytes = whole.bytes;
  for (uint32 room = 0; room < bytes.size(); ++room) {
    FullStream full(room);
    EXPECT_FALSE(writer->WriteResource(a.get(), &full, nullptr)) << "room for " << room;
  }

  // One reader serves every round, so the final complete read also shows that the failed ones
  // before it left nothing behind that spoils it.
  cJQRefPtr<cJQPersistReader> reader(new cJQPersistReader());
  for (size_t n = 0; n <= bytes.size(); ++n) {
    SCOPED_TRACE(n);
    cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
    record->Write(bytes.data(), uint32(n));
    record->SeekTo(0);
    // A new target each round, so values from an earlier read cannot make the checks pass.
    cJQRefPtr<Fake> c(new Fake());
    c->SetKey({kClsidFake, 0x7F000001, 1, 0});
    const bool ok = reader->ReadResource(c.get(), record->GetInputStream(), nullptr);
    // The loop includes n equal to the full size, the one length that must succeed.
    EXPECT_EQ(ok, n == bytes.size());
    if (ok) {
      EXPECT_EQ(c->number, 11u);
      EXPECT_EQ(c->peer.get(), b.get());
      ASSERT_NE(c->part, nullptr);
      EXPECT_EQ(c->part->value, 5u);
    }
    EXPECT_FALSE(system->IsResourceCached({kClsidFake, 0x7F000001, 1, 0}));
  }

  a->peer.Clear();
  system->Stop();
  system->Release();
  JQSetPersistSystem(nullptr);
  JQResetModuleCOMDirector();
  com.Stop();
}

// Nesting without end in a record: an object that holds an object of its own
// class, and a resource whose reading reads another resource.
constexpr uint32 kClsidNest = 0x77770003;
constexpr uint32 kClsidHolder = 0x77770004;
constexpr uint32 kClsidLink = 0x77770005;

class Nest final : public jqpersisttest::PersistObjectFake {
 public:
  Nest() : PersistObjectFake(kClsidNest) {}
  // ReadNewObject creates the child and runs its ReadObject, so each class id in the record adds a
  // level of recursion. A 0 in place of an id gives no child and ends the chain.
  bool ReadObject(cIJQPersistReader* reader) override {
    cIJQPersistObject* child = nullptr;
    if (!reader->ReadNewObject(kIIDJQPersistObject, reinterpret_cast<void**>(&child))) return false;
    if (child) child->Release();
    return true;
  }
};

class NestHolder final : public jqpersisttest::PersistResourceFake {
 public:
  NestHolder() : PersistResourceFake(kClsidHolder) {}
  bool ReadObject(cIJQPersistReader* reader) override {
    cIJQPersistObject* child = nullptr;
    if (!reader->ReadNewObject(kIIDJQPersistObject, reinterpret_cast<void**>(&child))) return false;
    if (child) child->Release();
    return true;
  }
};

// Reads a count and, while it is above zero, a resource holding one less,
// read on (as a dependent that cannot load) when that read fails.
int gLinkDepth = 0;
// High-water mark of gLinkDepth, which itself falls back as the reads return.
int gDeepestLink = 0;

// A complete record with no dependents and one object, whose body is the single number n.
std::vector<uint32> LinkRecord(uint32 n) { return {0xFFFF0001u, 0, 1, 0, n}; }

class Link final : public jqpersisttest::PersistResourceFake {
 public:
  Link() : PersistResourceFake(kClsidLink) {}
  bool ReadObject(cIJQPersistReader* reader) override {
    uint32 n = 0;
    if (!reader->ReadUint32(n)) return false;
    // Counted only after the number was read, so the early return above leaves the depth balanced
    // with the decrement below.
    ++gLinkDepth;
    gDeepestLink = std::max(gDeepestLink, gLinkDepth);
    if (n > 0) {
      const std::vector<uint32> words = LinkRecord(n - 1);
      cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
      record->Write(words.data(), static_cast<uint32>(words.size() * sizeof(uint32)));
      record->SeekTo(0);
      cJQRefPtr<Link> next(new Link());
      // Each level has its own reader, so a depth limit counted inside one reader would not stop
      // this chain. The result of the inner read is ignored, which lets every outer level finish
      // normally.
      cJQRefPtr<cJQPersistReader> inner(new cJQPersistReader());
      inner->ReadResource(next.get(), record->GetInputStream(), nullptr);
    }
    --gLinkDepth;
    return true;
  }
};

class NestDirector final : public cJQCOMDirector {
 public:
  NestDirector() {
    RegisterClass(kClsidNest, [] { return static_cast<cIJQUnknown*>(static_cast<cJQUnknown*>(new Nest())); });
  }
  uint32 GetDirectorId() override { return 0x77770010; }
};

TEST(PersistSerializer, NestingWithoutEndFailsCleanly) {
  cJQCOM com;
  ASSERT_TRUE(com.Start());
  NestDirector director;
  JQGetModuleCOMDirector()->AddSubDirector(&director);

  // Objects inside objects: a deep chain fails, a shallow one still reads
  // after it.
  cJQRefPtr<cJQPersistReader> reader(new cJQPersistReader());
  // The second 100 comes after the failure at 100000 on the same reader, so it would fail if the
  // depth count were not restored.
  for (const uint32 depth : {100u, 100000u, 100u}) {
    std::vector<uint32> words = {0xFFFF0001u, 0, 1, 0};
    // For a depth of 100 the body is 100 class ids and then the 0 that ends the chain.
    words.insert(words.end(), depth, kClsidNest);
    words.push_back(0);
    cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
    record->Write(words.data(), static_cast<uint32>(words.size() * sizeof(uint32)));
    record->SeekTo(0);
    cJQRefPtr<NestHolder> holder(new NestHolder());
    EXPECT_EQ(reader->ReadResource(holder.get(), record->GetInputStream(), nullptr), depth < 1000) << depth;
  }

  // Resources read while a resource is read: the chain stops at a bounded
  // depth and the outermost read completes.
  gLinkDepth = gDeepestLink = 0;
  // Without a limit this would nest 100001 levels, from 100000 down to 0.
  const std::vector<uint32> words = LinkRecord(100000);
  cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
  record->Write(words.data(), static_cast<uint32>(words.size() * sizeof(uint32)));
  record->SeekTo(0);
  cJQRefPtr<Link> top(new Link());
  EXPECT_TRUE(reader->ReadResource(top.get(), record->GetInputStream(), nullptr));
  // Zero means every level that was entered also returned. The two bounds below require a limit
  // that permits more than 100 levels but no more than 128.
  EXPECT_EQ(gLinkDepth, 0);
  EXPECT_GT(gDeepestLink, 100);
  EXPECT_LE(gDeepestLink, 128);

  JQResetModuleCOMDirector();
  com.Stop();
}

}  // namespace
