// Loading rules the resource system keeps whatever the data: text resources
// survive a write and read, a resource that fails to read is never handed out
// or cached, and the persist reader finds dependents under the context group,
// their own group and the default group, in that order.
#include <gtest/gtest.h>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "persist/JQPersistResource.h"
#include "persist/JQPersistSerializer.h"
#include "persist/JQResourceKey.h"
#include "persist/JQResourceManager.h"
#include "persist/JQDBPackageFile.h"
#include "persist/KVGenericResourceFactory.h"
#include "persist/KVMemoryRecord.h"
#include "persist/KVResourceKeyList.h"
#include "persist/KVPersistSegmentIf.h"
#include "persist/tests/support/PersistResourceFake.h"
#include "persist/tests/support/ResourceTestSupport.h"

namespace {

// Drives text, binary and key-list resources through their factories, the resource manager and the
// persist reader and writer, using records held in memory or in a temporary package. A test
// typically fills a record, rewinds it and loads it, then compares the object, its key and the out
// pointer, or compares the written bytes with a list built by hand. Small fakes stand in for
// factories, contexts and persistent objects and note how they were called. Reference counts are
// handled by hand wherever an interface comes back through an out pointer, so each successful load
// is paired with a Release. The reader test also installs a framework for the whole process and
// takes it down again at its end.
constexpr uint32 kTypeText = 0x7777A001;
constexpr uint32 kTypeItem = 0x7777A002;

// The record starts with a key and no data. Callers write the content themselves and must seek
// back to 0 before a load, because reading goes on from the current position.
cJQRefPtr<cKVMemoryRecord> NewRecord(const cJQResourceKey& key) {
  cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
  record->GetKeyRef() = key;
  return record;
}

TEST(TextResourceFactory, WritesAndReadsBackTheSameText) {
  cJQRefPtr<cJQStringResourceFactory> factory(new cJQStringResourceFactory());
  // The empty string covers a record with no characters, and the last text holds two-byte and
  // three-byte UTF-8 sequences, so it has 6 characters in 9 bytes and a mix-up of the two lengths
  // would show.
  for (const char* text : {"", "floor_txtr", "caf\xC3\xA9 \xE2\x82\xAC"}) {
    SCOPED_TRACE(text);
    cIJQString* made = nullptr;
    ASSERT_TRUE(factory->CreateResource(kTypeText, kIIDJQString, reinterpret_cast<void**>(&made)));
    made->AssignCString(text);
    cJQRefPtr<cKVMemoryRecord> record = NewRecord({kTypeText, 1, 2, 3});
    ASSERT_TRUE(factory->WriteResource(made, static_cast<cIJQDBRecord*>(record.get())));
    made->Release();

    // Writing leaves the position behind the data, so without this the load would start at the end
    // of the record.
    record->SeekTo(0);
    cIJQString* read = nullptr;
    ASSERT_TRUE(factory->LoadResource(static_cast<cIJQDBRecord*>(record.get()), kIIDJQString,
                                      reinterpret_cast<void**>(&read), 0, 0));
    EXPECT_STREQ(read->ToChar(), text);
    cJQPersistResource* part = nullptr;
    // A successful QueryInterface adds a reference of its own, which is why part and read are
    // released separately below.
    ASSERT_TRUE(read->QueryInterface(kIIDJQPersistResource, reinterpret_cast<void**>(&part)));
    cJQResourceKey key;
    part->GetKey(&key);
    EXPECT_EQ(key, (cJQResourceKey{kTypeText, 1, 2, 3})) << "the record's key is given to the resource";
    part->Release();
    read->Release();
  }
}

// A factory whose reads fail after a number of bytes; counts what it made and
// which creation operation made it.
class FailingFactory final : public cJQPersistResourceFactory {
 public:
  bool CreateResource(uint32, uint32 iid, void** out) override {
    ++plain;
    return Make(iid, out);
  }
  // Keeps the two words so that a test can check that they arrive unchanged and in order. The
  // counters tell which of the two creation calls the base class chose.
  bool CreateResourceEx(uint32, uint32 iid, void** out, uint32 a, uint32 b) override {
    ++withWords;
    lastWords = {a, b};
    return Make(iid, out);
  }
  // Fails both when fewer than four bytes are left and when the word is not 1, so a record holding
  // 2 is read without a stream error and still refused.
  bool ReadFromStream(cIJQUnknown*, cJQIStream& stream) override {
    uint32 word = 0;
    return stream.ReadUInt32(word) && word == 1;  // any other content is damaged
  }
  bool WriteToStream(cIJQUnknown*, cJQOStream& stream) override { return stream.WriteUInt32(1); }

  int plain = 0, withWords = 0;
  std::pair<uint32, uint32> lastWords{0, 0};

 private:
  // The temporary reference keeps the new object alive across QueryInterface. On success the
  // caller's reference remains after the Release; on failure the Release drops the last one and
  // frees the object.
  bool Make(uint32 iid, void** out) {
    auto* r = new cJQBinaryResource();
    r->AddRef();
    bool ok = r->QueryInterface(iid, out);
    r->Release();
    return ok;
  }
};

TEST(ResourceFactory, ExtraWordsReachTheCreationThatTakesThem) {
  cJQRefPtr<FailingFactory> factory(new FailingFactory());
  cJQRefPtr<cKVMemoryRecord> record = NewRecord({kTypeItem, 1, 1, 0});
  const uint32 one = 1;
  record->Write(&one, 4);
  // One non-zero word is enough to select CreateResourceEx: {5, 0} and {0, 7} both expect
  // withWords to be 1 and plain to be 0, while {0, 0} expects the reverse.
  struct Case {
    uint32 a, b;
    int plain, withWords;
  } cases[] = {{0, 0, 1, 0}, {5, 0, 0, 1}, {0, 7, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << "," << c.b);
    // Counters and position carry over from the case before, so both are reset to make the
    // expected counts hold for a single load.
    factory->plain = factory->withWords = 0;
    record->SeekTo(0);
    cJQPersistResource* r = nullptr;
    ASSERT_TRUE(factory->LoadResource(static_cast<cIJQDBRecord*>(record.get()), kIIDJQPersistResource,
                                      reinterpret_cast<void**>(&r), c.a, c.b));
    EXPECT_EQ(factory->plain, c.plain);
    EXPECT_EQ(factory->withWords, c.withWords);
    // lastWords is not reset between cases, so it means something only when CreateResourceEx ran
    // in this one.
    if (c.withWords) {
      EXPECT_EQ(factory->lastWords, std::make_pair(c.a, c.b));
    }
    r->Release();
  }
}

// A manager over one package with two records of the factory's type: one
// that reads and one that is damaged.
TEST(ResourceManagerLoads, ADamagedRecordIsNeverHandedOutOrCached) {
  jqrestest::TempTree tree;
  cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
  package->Init();
  package->SetPath(cJQString(tree.Path("items.package").c_str()));
  ASSERT_TRUE(package->Open(true, true));
  const cJQResourceKey good{kTypeItem, 1, 1, 0}, bad{kTypeItem, 1, 2, 0};
  const uint32 one = 1, two = 2;
  // Both records are stored properly and differ only in instance and content. The damage exists
  // only in the eyes of FailingFactory, which accepts 1 and refuses 2.
  ASSERT_TRUE(package->WriteRecord(good, &one, 4));
  ASSERT_TRUE(package->WriteRecord(bad, &two, 4));

  cJQRefPtr<cJQResourceManager> manager(new cJQResourceManager());
  cJQRefPtr<FailingFactory> factory(new FailingFactory());
  manager->RegisterResourceFactory(0x7777A0F0, kTypeItem, factory.get());
  manager->AddSegment(package.get());

  struct Case {
    cJQResourceKey key;
    bool loads;
  } cases[] = {{bad, false}, {good, true}, {bad, false}};
  // The bad key is tried before and after a good load, so a failure is seen both with an empty
  // cache and with one that already holds another resource.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.mnInstance);
    for (bool cached : {true, false}) {
      // A made-up non-null address that must not be dereferenced. With null as the starting value,
      // a failed load that wrote null to the out pointer would go unnoticed.
      auto* sentinel = reinterpret_cast<cJQPersistResource*>(uintptr_t(0x10));
      cJQPersistResource* r = sentinel;
      const bool ok = cached ? manager->GetResource(c.key, kIIDJQPersistResource, reinterpret_cast<void**>(&r))
                             : manager->LoadResourceUncached(c.key, kIIDJQPersistResource,
                                                             reinterpret_cast<void**>(&r), 0, 0);
      EXPECT_EQ(ok, c.loads);
      if (ok) {
        ASSERT_NE(r, sentinel);
        r->Release();
      } else {
        EXPECT_EQ(r, sentinel) << "a failed load leaves the out pointer alone";
      }
      // For the good key the cached load runs first, so in the uncached round the entry is already
      // there and the check shows that it stays.
      EXPECT_EQ(manager->IsResourceCached(c.key), c.loads) << "only what was read is cached";
    }
  }
  // The damaged record is still there, unchanged, for a later repair.
  uint32 word = 0, size = 4;
  package->ReadRecord(bad, &word, size);
  EXPECT_EQ(word, 2u);
  // The manager is stopped while the package it has as a segment is still open; the package is
  // closed afterwards.
  manager->Stop();
  package->Close();
}

// ---------------------------------------------------------------- persist reader

// A resource that reads one reference to a dependent.
class Holder final : public jqpersisttest::PersistResourceFake {
 public:
  Holder() : PersistResourceFake(kTypeItem) {}
  // A dependent that cannot be found arrives as a null pointer with a true result, so the resource
  // still reads successfully and peer stays null. Only a failing ReadReference makes the read
  // fail.
  bool ReadObject(cIJQPersistReader* reader) override {
    cIJQPersistObject* p = nullptr;
    if (!reader->ReadReference(kIIDJQPersistObject, reinterpret_cast<void**>(&p))) return false;
    peer = p;  // not held: the test keeps the candidates alive
    if (p) p->Release();
    return true;
  }
  cIJQPersistObject* peer = nullptr;
};

class Context final : public cJQUnknown, public cIJQPersistContext {
 public:
  // Both bases declare the reference-counting methods, so these overrides send calls made through
  // either one to the single count in cJQUnknown.
  bool QueryInterface(uint32 iid, void** out) override { return cJQUnknown::QueryInterface(iid, out); }
  uint32 AddRef() override { return cJQUnknown::AddRef(); }
  uint32 Release() override { return cJQUnknown::Release(); }
  // Neither direction maps a key, which leaves the context group as the context's only influence
  // on where dependents are sought.
  bool MapKeyForWrite(const cJQResourceKey&, cJQResourceKey&) override { return false; }
  bool MapKeyForRead(const cJQResourceKey&, cJQResourceKey&) override { return false; }
  uint32 GetContextGroup() override { return group; }
  // Logs the groups set through the interface. The test assigns the group member directly, so seen
  // holds only the calls made by the reader.
  void SetContextGroup(uint32 g) override {
    group = g;
    seen.push_back(g);
  }
  uint32 group = 0xFFFFFFFF;
  std::vector<uint32> seen;
};

TEST(PersistReader, DependentsAreSoughtUnderContextOwnThenDefaultGroup) {
  constexpr uint32 kRecordGroup = 0x7F00AAAA, kOwnerGroup = 0x7F00BBBB, kContext = 0x7F00CCCC;
  constexpr uint32 kInstance = 0x42;
  cJQFrameWork framework;
  // The test takes no reference of its own on the manager, so the pointer is used only while the
  // service is registered.
  auto* manager = new cJQResourceManager();
  ASSERT_TRUE(framework.RegisterService(manager));
  JQSetFrameWork(&framework);

  // Candidates under each group the reader may try.
  cJQRefPtr<Holder> underContext(new Holder()), underOwner(new Holder()), underRecord(new Holder()),
      underDefault(new Holder());
  struct Case {
    const char* what;
    uint32 contextGroup;              // 0 = no context given
    std::vector<Holder*> cached;      // cached under: context, owner, record group, default (null = absent)
    Holder* expected;
  };
  Holder* c = underContext.get();
  Holder* o = underOwner.get();
  Holder* r = underRecord.get();
  Holder* d = underDefault.get();
  // The owner's candidate is cached in all cases but the last, yet it is expected only when the
  // context group is unset. In the second case the context group has nothing, and the record group
  // 0x7F00AAAA gives r although o is cached too: with a context group set, the owner's group is
  // not searched.
  const Case cases[] = {
      {"context group first", kContext, {c, o, r, d}, c},
      {"then the record's own group", kContext, {nullptr, o, r, d}, r},
      {"then the default group", kContext, {nullptr, o, nullptr, d}, d},
      {"no context: the record's group", 0, {c, o, r, d}, r},
      {"no context: the default group", 0, {c, o, nullptr, d}, d},
      {"unset context group: the reading resource's own group", 0xFFFFFFFF, {c, o, nullptr, d}, o},
      {"nothing anywhere", kContext, {nullptr, nullptr, nullptr, nullptr}, nullptr},
  };
  // The order must match the cached lists above, since index i picks both the group and the
  // candidate.
  const uint32 groups[4] = {kContext, kOwnerGroup, kRecordGroup, kDefaultResourceGroup};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    for (int i = 0; i < 4; ++i) {
      // Clears what the previous case left under this key, because a null entry has to mean that
      // the group really holds nothing.
      manager->UncacheResource({kTypeItem, groups[i], kInstance, 0});
      if (test.cached[i]) manager->AddResourceAs({kTypeItem, groups[i], kInstance, 0}, test.cached[i]);
    }
    cJQRefPtr<Context> context(new Context());
    // For the unset case this assigns 0xFFFFFFFF, the value the context already starts with; the
    // reader is then expected to fill in the owner's group itself.
    if (test.contextGroup) context->group = test.contextGroup;
    cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
    // The words are the version, one dependent with its group, instance, second instance and type,
    // then one object and its class id. That makes 32 bytes, followed by the 6 bytes of the
    // reference.
    for (uint32 w : {kPersistRecordVersion, 1u, kRecordGroup, kInstance, 0u, kTypeItem, 1u, kTypeItem})
      record->Write(&w, 4);
    const uint8 reference[] = {1, 1, 0, 0, 0, 0};  // present, a dependent, index 0
    record->Write(reference, sizeof reference);
    record->SeekTo(0);

    cJQRefPtr<Holder> reading(new Holder());
    // The group of this key is what an unset context takes on during the read. It differs from the
    // dependent's recorded group, so the two cannot be confused.
    reading->SetKey({kTypeItem, kOwnerGroup, 0x99, 0});
    cJQRefPtr<cJQPersistReader> reader(new cJQPersistReader());
    ASSERT_TRUE(reader->ReadResource(reading.get(), record->GetInputStream(), test.contextGroup ? context.get() : nullptr));
    EXPECT_EQ(reading->peer, static_cast<cIJQPersistObject*>(test.expected));
    if (!test.expected) {
      ASSERT_EQ(reader->GetTraces().size(), 1u);
      char expected[160];
      // The format prints hexadecimal digits followed by a literal u, so instance 0x42 appears as
      // 42u. The group named is the one stored in the record, not the last one tried.
      snprintf(expected, sizeof expected,
               "Cannot load dependent resource with group ID = %xu, instance ID = %xu, type = %xu\n", kRecordGroup,
               kInstance, kTypeItem);
      EXPECT_EQ(reader->GetTraces()[0], expected);
    }
    if (test.contextGroup == 0xFFFFFFFF) {
      EXPECT_EQ(context->seen, (std::vector<uint32>{kOwnerGroup, 0xFFFFFFFF})) << "set for the read, then restored";
    }
    // Reading through the persist reader does not enter the resource in the manager's cache.
    EXPECT_FALSE(manager->IsResourceCached({kTypeItem, kOwnerGroup, 0x99, 0}));
  }
  // The framework is a local object, so the global pointer to it is cleared before it goes out of
  // scope. Stopping the manager comes before unregistering, which may drop the last reference to
  // it.
  JQSetFrameWork(nullptr);
  manager->Stop();
  framework.UnregisterService(manager);
}

// A resource of arrays of every form and no references.
class Arrays final : public jqpersisttest::PersistResourceFake {
 public:
  Arrays() : PersistResourceFake(kTypeItem, jqpersisttest::Answers::kObjectOnly) {}
  // Must read the arrays in the order and with the counts WriteObject uses, as the stored data
  // carries no lengths. The chain stops at the first array that fails.
  bool ReadObject(cIJQPersistReader* r) override {
    return r->ReadBoolArray(flags, 3) && r->ReadUint16Array(shorts, 2) && r->ReadUint32Array(words, 2) &&
           r->ReadFloat32Array(singles, 2) && r->ReadFloat64Array(doubles, 2);
  }
  bool WriteObject(cIJQPersistWriter* w) override {
    return w->WriteBoolArray(flags, 3) && w->WriteUint16Array(shorts, 2) && w->WriteUint32Array(words, 2) &&
           w->WriteFloat32Array(singles, 2) && w->WriteFloat64Array(doubles, 2);
  }

  bool flags[3] = {};
  uint16 shorts[2] = {};
  uint32 words[2] = {};
  float32 singles[2] = {};
  float64 doubles[2] = {};
};

// An object that names no owning resource.
class Orphan final : public jqpersisttest::PersistObjectFake {
 public:
  Orphan() : PersistObjectFake(0x7777A0AA, jqpersisttest::Answers::kNone) {}
  bool ReadObject(cIJQPersistReader*) override { return true; }
  bool WriteObject(cIJQPersistWriter*) override { return true; }
};

// A resource that refers to a dependent resource and to an object without
// an owner.
class Referrer final : public jqpersisttest::PersistResourceFake {
 public:
  Referrer() : PersistResourceFake(kTypeItem, jqpersisttest::Answers::kNone) {}
  bool ReadObject(cIJQPersistReader*) override { return true; }
  bool WriteObject(cIJQPersistWriter* w) override { return w->WriteReference(dependent) && w->WriteReference(orphan); }
  // These pointers hold no references, so the test must keep both objects alive until the write is
  // over.
  cIJQPersistObject* dependent = nullptr;
  cIJQPersistObject* orphan = nullptr;
};

TEST(PersistWriter, AnObjectWithoutOwnerIsWrittenAsNull) {
  cJQRefPtr<Holder> dependent(new Holder());
  dependent->SetKey({kTypeItem, 7, 8, 9});
  cJQRefPtr<Orphan> orphan(new Orphan());
  cJQRefPtr<Referrer> r(new Referrer());
  r->SetKey({kTypeItem, 1, 2, 0});
  r->dependent = dependent.get();
  r->orphan = orphan.get();
  cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
  cJQRefPtr<cJQPersistWriter> writer(new cJQPersistWriter());
  ASSERT_TRUE(writer->WriteResource(r.get(), record->GetOutputStream(), nullptr));
  std::vector<uint8> expected;
  // The dependent's key {type, 7, 8, 9} is stored as 7, 8, 9 and then the type, each word with its
  // low byte first, so 7 becomes 07 00 00 00. The dependent count is 1 because the orphan adds no
  // entry.
  for (uint32 w : {kPersistRecordVersion, 1u, 7u, 8u, 9u, kTypeItem, 1u, kTypeItem})
    for (int i = 0; i < 4; ++i) expected.push_back(uint8(w >> (8 * i)));
  for (uint8 b : {1, 1, 0, 0, 0, 0}) expected.push_back(b);  // the dependent: kind 1, index 0
  expected.push_back(0);                                      // the orphan: null
  EXPECT_EQ(std::vector<uint8>(record->GetData(), record->GetData() + record->GetSize()), expected);
}

TEST(PersistWriter, AResourceWithoutReferencesAndArraysOfEveryForm) {
  cJQRefPtr<Arrays> a(new Arrays());
  a->SetKey({kTypeItem, 1, 2, 0});
  // Elements not set here stay zero, and the set ones sit at different positions, so for example
  // shorts must come back as 0 and 0xBEEF in that order.
  a->flags[0] = a->flags[2] = true;
  a->shorts[1] = 0xBEEF;
  a->words[0] = 0x01020304;
  a->singles[1] = 1.5f;
  a->doubles[0] = -2.25;
  cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
  cJQRefPtr<cJQPersistWriter> writer(new cJQPersistWriter());
  ASSERT_TRUE(writer->WriteResource(a.get(), record->GetOutputStream(), nullptr));

  // Version, no dependents, one object (the resource) and its class id, then
  // the data: one byte per bool, the arrays element by element.
  std::vector<uint8> expected;
  // Appends the bytes as they lie in memory, which matches the stored form on a little-endian
  // machine.
  auto put = [&](const void* p, size_t n) {
    const auto* b = static_cast<const uint8*>(p);
    expected.insert(expected.end(), b, b + n);
  };
  for (uint32 w : {kPersistRecordVersion, 0u, 1u, kTypeItem}) put(&w, 4);
  const uint8 flags[3] = {1, 0, 1};
  put(flags, 3);
  put(a->shorts, 4);
  put(a->words, 8);
  put(a->singles, 8);
  put(a->doubles, 16);
  // The expected size is 16 bytes of header words plus 3 + 4 + 8 + 8 + 16 of data, 55 in all: no
  // padding follows the three bool bytes. A size mismatch ends the test before the contents are
  // compared.
  ASSERT_EQ(record->GetSize(), expected.size());
  EXPECT_EQ(std::vector<uint8>(record->GetData(), record->GetData() + record->GetSize()), expected);

  // A fresh object with zeroed arrays, so the non-zero values checked below can only have come
  // from the record.
  cJQRefPtr<Arrays> b(new Arrays());
  b->SetKey({kTypeItem, 1, 2, 0});
  record->SeekTo(0);
  cJQRefPtr<cJQPersistReader> reader(new cJQPersistReader());
  ASSERT_TRUE(reader->ReadResource(b.get(), record->GetInputStream(), nullptr));
  EXPECT_TRUE(b->flags[0] && !b->flags[1] && b->flags[2]);
  EXPECT_EQ(b->shorts[1], 0xBEEF);
  EXPECT_EQ(b->words[0], 0x01020304u);
  EXPECT_EQ(b->singles[1], 1.5f);
  EXPECT_EQ(b->doubles[0], -2.25);
}

class KeyListDirector final : public cJQCOMDirector {
 public:
  // Makes the key list class creatable by its type id. The cast goes by way of cJQPersistResource,
  // so the pointer handed out is the cIJQUnknown of that base.
  KeyListDirector() {
    RegisterClass(kTypeKVResourceKeyList,
                  [] { return static_cast<cIJQUnknown*>(static_cast<cJQPersistResource*>(new cKVResourceKeyList())); });
  }
  uint32 GetDirectorId() override { return 0x7777A100; }
};

TEST(GenericResourceFactory, MakesResourcesByTypeAndHandsOutOnlyWhatRead) {
  cJQCOM com;
  ASSERT_TRUE(com.Start());
  KeyListDirector director;
  // The module's director is given the address of a local, so it has to be reset before this test
  // returns.
  JQGetModuleCOMDirector()->AddSubDirector(&director);
  cJQRefPtr<cKVGenericResourceFactory> factory(new cKVGenericResourceFactory());

  // Written through the serializable face: the versioned key list.
  cKVResourceKeyList* made = nullptr;
  ASSERT_TRUE(factory->Create(kTypeKVResourceKeyList, kIIDJQPersistResource, reinterpret_cast<void**>(&made), 0, 0));
  made->GetKeys() = {{1, 2, 3, 4}};
  cJQRefPtr<cKVMemoryRecord> record = NewRecord({kTypeKVResourceKeyList, 5, 6, 0});
  ASSERT_TRUE(factory->Save(static_cast<cJQPersistResource*>(made), static_cast<cIJQDBRecord*>(record.get())));
  made->Release();
  // One key of four 32-bit words takes 16 bytes, with 12 bytes ahead of it. Keeping 20 of the 28
  // bytes therefore cuts the record 8 bytes into the key, after two of its words.
  EXPECT_EQ(record->GetSize(), 12u + 16u);

  struct Case {
    const char* what;
    cJQResourceKey key;
    uint32 keep;  // bytes of the record kept
    bool loads;
  } cases[] = {
      {"whole record", {kTypeKVResourceKeyList, 5, 6, 0}, 28, true},
      {"truncated record", {kTypeKVResourceKeyList, 5, 6, 0}, 20, false},
      {"type without a class", {0x7777A0FF, 5, 6, 0}, 28, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own record under its own key. In the last case all 28 bytes are intact
    // and only the type in the key is unknown, so the failure comes from the missing class and not
    // from the data.
    cJQRefPtr<cKVMemoryRecord> copy = NewRecord(c.key);
    copy->Write(record->GetData(), c.keep);
    copy->SeekTo(0);
    auto* sentinel = reinterpret_cast<cJQPersistResource*>(uintptr_t(0x10));
    cJQPersistResource* r = sentinel;
    EXPECT_EQ(factory->CreateAndLoad(static_cast<cIJQDBRecord*>(copy.get()), kIIDJQPersistResource,
                                     reinterpret_cast<void**>(&r), 0, 0),
              c.loads);
    if (!c.loads) {
      EXPECT_EQ(r, sentinel);
      continue;
    }
    auto* list = static_cast<cKVResourceKeyList*>(r);
    EXPECT_EQ(list->GetKeys(), (cJQResourceKeyList{{1, 2, 3, 4}}));
    cJQResourceKey key;
    r->GetKey(&key);
    // The record's key has group 5 and instance 6, yet the resource keeps an empty one. This
    // differs from the string factory's LoadResource, which does pass the record's key on.
    EXPECT_EQ(key, cJQResourceKey{}) << "the manager's loading gives the key, not the factory";
    r->Release();
  }
  // Drops the registration while both the director and the started COM object still exist; COM is
  // stopped after that.
  JQResetModuleCOMDirector();
  com.Stop();
}

}  // namespace
