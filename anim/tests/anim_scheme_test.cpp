// The storage scheme of the animation classes (a resource holding objects by
// reference and inline, through the persist serializer) and the director.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "anim/data/AnimScene.h"
#include "anim/data/AnimSerialization.h"
#include "anim/data/CinematicScene.h"
#include "anim/tests/anim_test_support.h"

using namespace animtest;

namespace {

// These ids are registered beside the animation classes in the module director, so they must not
// equal an id already used there.
constexpr uint32 kClsidTestHolder = 0x7E570001;
constexpr uint32 kClsidTestChild = 0x7E570002;
constexpr uint32 kIIDTestChild = 0x7E570003;

// A small object with a stored version history. It writes version 2 and reads version 1 as well.
class cTestChild final : public cAnimSerializable {
 public:
  cClassDescriptor GetClassDescriptor() const override { return {"cTestChild", kClsidTestChild, 2}; }
  uint32 GetInterfaceId() const override { return kIIDTestChild; }
  // Version 2 added the second value.
  bool Read(cAnimReader& in) override {
    cClassDescriptor d;
    // Both values are read into locals and copied to the fields only when the read succeeds, so a
    // failed read leaves the object alone. b starts at -1 because a version 1 record stops after
    // the first value.
    sint32 a = 0, b = -1;
    if (!in.ReadClassDescriptor(d) || !in.ReadInt32(a) || (d.mnVersion >= 2 && !in.ReadInt32(b))) return false;
    value = a;
    second = b;
    return true;
  }
  bool Write(cAnimWriter& out) override {
    return out.WriteClassDescriptor(GetClassDescriptor()) && out.WriteInt32(value) && out.WriteInt32(second);
  }
  sint32 value = 0;
  sint32 second = -1;
};

// Holds children in both ways the scheme allows: by reference in a list, where one object may
// appear several times, and inline as a single owned object. Write and Read must handle the fields
// in the same order. The using lines keep the base's stream overloads visible, which the overrides
// would otherwise hide.
class cTestHolder final : public cAnimResourceBase {
 public:
  cClassDescriptor GetClassDescriptor() const override { return {"cTestHolder", kClsidTestHolder, 1}; }
  const char* GetNameSuffix() const override { return "_test"; }
  const char* GetTypeCode() const override { return "5te"; }
  using cAnimResourceBase::Read;
  using cAnimResourceBase::Write;
  bool Write(cAnimWriter& out) override {
    if (!out.WriteClassDescriptor(GetClassDescriptor()) || !WriteResourceBlock(out) ||
        !out.WriteUint32(uint32(children.size())))
      return false;
    for (auto& c : children)
      if (!out.WriteObjectRef(c.get())) return false;
    return out.WriteObject(inlineChild.get());
  }
  bool Read(cAnimReader& in) override {
    cClassDescriptor d;
    uint32 count = 0;
    if (!in.ReadClassDescriptor(d) || !ReadResourceBlock(in) || !in.ReadCount(count, 1)) return false;
    // References are gathered here first; children and inlineChild change only after the inline
    // object has been read too. A failure on the way returns with the old children in place.
    std::vector<cJQRefPtr<cTestChild>> read;
    for (uint32 i = 0; i < count; ++i) {
      void* p = nullptr;
      if (!in.ReadObjectRef(kIIDTestChild, &p)) return false;
      cJQRefPtr<cTestChild> child;
      // The pointer comes back as void*, so it is cast to the interface it was handed out as
      // before going down to cTestChild. A direct cast would skip any pointer adjustment between
      // the two. Null, for an absent object, passes through and becomes an empty slot.
      child.Attach(static_cast<cTestChild*>(static_cast<cIJQPersistObject*>(p)));
      read.push_back(child);
    }
    void* p = nullptr;
    if (!in.ReadObject(kIIDTestChild, &p)) return false;
    children.clear();
    // Going through Add gives each loaded child its back link, without which the holder could not
    // store it again.
    for (auto& c : read) Add(c.get());
    inlineChild.Attach(static_cast<cTestChild*>(static_cast<cIJQPersistObject*>(p)));
    if (inlineChild) inlineChild->SetHolder(GetPersistObject());
    return true;
  }
  // Sets the back link that a referenced object needs in order to be stored. Null is accepted and
  // takes a slot, and adding the same child again gives it another slot.
  void Add(cTestChild* child) {
    if (child) child->SetHolder(GetPersistObject());
    children.emplace_back(child);
  }
  std::vector<cJQRefPtr<cTestChild>> children;
  cJQRefPtr<cTestChild> inlineChild;
};

cIJQUnknown* NewHolder() { return static_cast<cJQPersistResource*>(new cTestHolder()); }
cIJQUnknown* NewChild() { return static_cast<cIJQPersistObject*>(new cTestChild()); }

// Lets the serializer make the two test classes from the class ids it finds in a record.
class cTestDirector final : public cJQCOMDirector {
 public:
  cTestDirector() {
    RegisterClass(kClsidTestHolder, &NewHolder);
    RegisterClass(kClsidTestChild, &NewChild);
  }
  uint32 GetDirectorId() override { return 0x7E570000; }
};

class AnimSchemeTest : public AnimFrameworkTest {
 protected:
  // The framework starts first; only then do the test classes join the module director.
  void SetUp() override {
    AnimFrameworkTest::SetUp();
    JQGetModuleCOMDirector()->AddSubDirector(&mDirector);
  }
  cTestDirector mDirector;
};

// The second value is ten times the first, so Child(6) carries 60 and a swap of the two fields
// would be noticed. The child has no holder until Add or SetHolder gives it one.
cJQRefPtr<cTestChild> Child(sint32 value) {
  cJQRefPtr<cTestChild> c(new cTestChild());
  c->value = value;
  c->second = value * 10;
  return c;
}

// Unlike a direct call to Write, this goes through the serializer, so the result has the framing
// and object table that references depend on.
std::string Save(cTestHolder* holder) {
  cSGMemoryWriter out;
  EXPECT_TRUE(SGWriteResourceRecord(holder, out));
  return out.mBytes;
}

TEST_F(AnimSchemeTest, AnObjectHeldTwiceIsStoredOnceAndReadBackOnce) {
  cJQRefPtr<cTestHolder> holder(new cTestHolder());
  auto shared = Child(5), single = Child(6), owned = Child(7);
  holder->Add(shared.get());
  holder->Add(single.get());
  holder->Add(shared.get());
  holder->inlineChild = owned;
  // The inline child was assigned directly and not through Add, so its back link has to be set by
  // hand.
  owned->SetHolder(holder->GetPersistObject());
  const std::string bytes = Save(holder.get());
  // Framing: no dependents, three objects (the holder and the two held by
  // reference; the inline one lives in the holder's data).
  EXPECT_EQ(bytes.substr(0, 24),
            Bytes().u32(0xFFFF0001).u32(0).u32(3).u32(kClsidTestHolder).u32(kClsidTestChild).u32(kClsidTestChild).b);

  cJQRefPtr<cTestHolder> loaded(new cTestHolder());
  cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
  ASSERT_TRUE(SGReadResourceRecord(loaded.get(), in));
  ASSERT_EQ(loaded->children.size(), 3u);
  // Slots 0 and 2 must be the same object, not two equal ones: the sharing itself has to survive
  // the round trip.
  EXPECT_EQ(loaded->children[0].get(), loaded->children[2].get());
  EXPECT_NE(loaded->children[0].get(), loaded->children[1].get());
  EXPECT_EQ(loaded->children[0]->value, 5);
  EXPECT_EQ(loaded->children[1]->second, 60);
  ASSERT_TRUE(loaded->inlineChild);
  EXPECT_EQ(loaded->inlineChild->value, 7);
  EXPECT_EQ(loaded->children[1]->GetOwnerResource(), loaded->GetPersistObject());
  // Written again, the same bytes.
  EXPECT_EQ(Save(loaded.get()), bytes);
}

TEST_F(AnimSchemeTest, EmptyHoldersOlderVersionsAndUnownedObjects) {
  cJQRefPtr<cTestHolder> empty(new cTestHolder());
  const std::string bytes = Save(empty.get());
  cJQRefPtr<cTestHolder> loaded(new cTestHolder());
  // The target starts with a child so that reading an empty record must remove it. The temporary
  // from Child(1) ends with this statement; the holder's own reference keeps the child alive.
  loaded->Add(Child(1).get());
  cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
  ASSERT_TRUE(SGReadResourceRecord(loaded.get(), in));
  EXPECT_TRUE(loaded->children.empty());
  EXPECT_FALSE(loaded->inlineChild);

  // An inline child stored at version 1 keeps its newer field's default.
  const std::string old = Bytes()
                              .u32(0xFFFF0001)
                              .u32(0)
                              .u32(1)
                              .u32(kClsidTestHolder)
                              .desc("cTestHolder", kClsidTestHolder, 1)
                              .block("h_test")
                              .u32(0)
                              .u32(kClsidTestChild)
                              .desc("cTestChild", kClsidTestChild, 1)
                              .u32(42)
                              .b;
  cSGMemoryReader oldIn(reinterpret_cast<const uint8*>(old.data()), old.size());
  ASSERT_TRUE(SGReadResourceRecord(loaded.get(), oldIn));
  ASSERT_TRUE(loaded->inlineChild);
  EXPECT_EQ(loaded->inlineChild->value, 42);
  EXPECT_EQ(loaded->inlineChild->second, -1);

  // An object no resource owns is stored as absent and reads back as null.
  cJQRefPtr<cTestHolder> holder(new cTestHolder());
  auto stray = Child(3);
  // Bypasses Add on purpose, since Add would set the back link. The slot is still counted when
  // stored, so one empty child is read back and not none.
  holder->children.emplace_back(stray.get());  // no back link
  const std::string strayBytes = Save(holder.get());
  cSGMemoryReader strayIn(reinterpret_cast<const uint8*>(strayBytes.data()), strayBytes.size());
  ASSERT_TRUE(SGReadResourceRecord(loaded.get(), strayIn));
  ASSERT_EQ(loaded->children.size(), 1u);
  EXPECT_FALSE(loaded->children[0]);
  EXPECT_EQ(stray->GetOwnerResource(), nullptr);
}

TEST_F(AnimSchemeTest, ReferencesWithoutTheSerializerFailTheRecord) {
  cJQRefPtr<cTestHolder> holder(new cTestHolder());
  holder->Add(Child(1).get());
  cSGMemoryWriter plain;
  EXPECT_FALSE(holder->Write(plain)) << "a reference needs the serializer's object table";
  // Holds a count of one and one stored reference. A plain stream has no object table to resolve
  // it with, so Read fails before it reaches children.clear() and the child with value 1 stays.
  const std::string withRef = Bytes().desc("cTestHolder", kClsidTestHolder, 1).block("h").u32(1).u8(1).u8(0).u32(0).b;
  cSGMemoryReader in(reinterpret_cast<const uint8*>(withRef.data()), withRef.size());
  EXPECT_FALSE(holder->Read(in));
  ASSERT_EQ(holder->children.size(), 1u);
  EXPECT_EQ(holder->children[0]->value, 1);
}

TEST_F(AnimFrameworkTest, TheDirectorMakesEveryClassItLists) {
  EXPECT_EQ(GetAnimDirector()->GetDirectorId(), 0xFB50AF8Fu);
  uint32 count = 0;
  const sAnimClassEntry* classes = cAnimDirector::Classes(&count);
  EXPECT_EQ(count, 62u);
  // A set drops duplicates, so its size equals the count only if the ids all differ. Adding a
  // class to the director means changing both 62s.
  std::set<uint32> ids;
  for (uint32 i = 0; i < count; ++i) ids.insert(classes[i].clsid);
  EXPECT_EQ(ids.size(), 62u) << "no class listed twice";
  EXPECT_EQ(classes[0].clsid, kClsidAnimSystem);
  // Every class has its factory and is made by its id after the start.
  for (uint32 i = 0; i < count; ++i) {
    ASSERT_NE(classes[i].factory, nullptr) << classes[i].name;
    cIJQUnknown* object = nullptr;
    EXPECT_TRUE(mCom.CreateObject(classes[i].clsid, kIIDJQUnknown, reinterpret_cast<void**>(&object)))
        << classes[i].name;
    ASSERT_NE(object, nullptr) << classes[i].name;
    object->Release();
  }
  // The scenes as the serializer and the resource manager ask for them.
  struct sCase {
    uint32 clsid, iid;
  } const cases[] = {
      {kTypeAnimScene, kIIDSerializable},      {kTypeAnimScene, kIIDSerializableObject},
      {kTypeAnimScene, kIIDAnimScene},         {kTypeAnimScene, kIIDJQPersistResource},
      {kTypeCinematicScene, kIIDSerializable}, {kTypeCinematicScene, kIIDCinematicScene},
      {kClsidAnimSystem, kIIDJQSystemService}, {kClsidAnimSystem, kIIDAnimSystem},
  };
  for (const auto& c : cases) {
    void* p = nullptr;
    EXPECT_TRUE(mCom.CreateObject(c.clsid, c.iid, &p)) << std::hex << c.clsid << " " << c.iid;
    // The pointer is void* for whichever interface was asked for, so releasing it this way relies
    // on each of these interfaces starting with cIJQUnknown.
    if (p) static_cast<cIJQUnknown*>(p)->Release();
  }
  void* none = nullptr;
  // The class is known but the interface id is not, so creation must fail.
  EXPECT_FALSE(GetAnimDirector()->CreateObject(kTypeAnimScene, 0x12345678, &none));
  // The start hook registered the service, once.
  EXPECT_NE(AnimSystem(), nullptr);
  // A second start must also succeed and leave the service available.
  EXPECT_TRUE(GetAnimDirector()->OnStart(&mCom));
  EXPECT_NE(AnimSystem(), nullptr);
}

}  // namespace
