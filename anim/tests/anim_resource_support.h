#pragma once
// Animation-resource tests: a small IK strategy registered under a test class
// id (the real strategies come with the IK controllers), record helpers and
// makers of targets, chains and channels.
#include "anim/data/AnimResource.h"
#include "anim/tests/channel_test_support.h"

namespace animtest {

constexpr uint32 kClsidTestStrategy = 0x7E572001;

class cTestStrategy final : public cIIKStrategy {
 public:
  cClassDescriptor GetClassDescriptor() const override { return {"cTestStrategy", kClsidTestStrategy, 1}; }
  uint32 GetInterfaceId() const override { return kIIDIKStrategy; }
  bool Read(cAnimReader& in) override {
    cClassDescriptor d;
    return in.ReadClassDescriptor(d) && in.ReadUint32(word);
  }
  bool Write(cAnimWriter& out) override { return out.WriteClassDescriptor(GetClassDescriptor()) && out.WriteUint32(word); }
  bool Solve(cIIKChainController*, const cVector3&, const cVector3&) override { return false; }
  bool SolveOrientation(cIIKChainController*, const cQuaternion&) override { return false; }
  void SetUpJoints(cIIKChainController*) override {}
  uint32 word = 0;
};

inline cIJQUnknown* NewTestStrategy() { return static_cast<cIJQPersistObject*>(new cTestStrategy()); }

class cResourceTestDirector final : public cJQCOMDirector {
 public:
  cResourceTestDirector() {
    RegisterClass(kClsidTestStrategy, &NewTestStrategy);
    RegisterClass(kClsidObjectHolder, &NewObjectHolder);
  }
  uint32 GetDirectorId() override { return 0x7E572000; }
};

class AnimResourceTest : public AnimFrameworkTest {
 protected:
  void SetUp() override {
    AnimFrameworkTest::SetUp();
    JQGetModuleCOMDirector()->AddSubDirector(&mDirector);
  }

  static std::string Save(cSGResource* resource) {
    cSGMemoryWriter out;
    EXPECT_TRUE(SGWriteResourceRecord(resource, out));
    return out.mBytes;
  }
  // The resource read from a whole record, or null when the record fails.
  static cJQRefPtr<cAnimResource> Load(const std::string& bytes) {
    cJQRefPtr<cAnimResource> r(new cAnimResource());
    cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    if (!SGReadResourceRecord(r.get(), in)) return {};
    return r;
  }
  // A holder record with one object inline.
  static std::string Inline(cIJQPersistObject* object) {
    cJQRefPtr<cObjectHolder> holder(new cObjectHolder());
    holder->object = object;
    // Held by the holder while it is written, so that what it holds by
    // reference belongs to the record.
    auto* held = dynamic_cast<cAnimSerializable*>(object);
    cIJQPersistObject* previous = held ? held->GetHolder() : nullptr;
    if (held) held->SetHolder(holder->GetPersistObject());
    cSGMemoryWriter out;
    EXPECT_TRUE(SGWriteResourceRecord(holder.get(), out));
    if (held) held->SetHolder(previous);
    return out.mBytes;
  }
  static cJQRefPtr<cIJQPersistObject> LoadInline(const std::string& bytes) {
    cJQRefPtr<cObjectHolder> holder(new cObjectHolder());
    cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    if (!SGReadResourceRecord(holder.get(), in)) return {};
    return holder->object;
  }
  // A holder record around hand-written object bytes (class id first), with
  // `extra` more table objects of the given class ids.
  static std::string InlineRecord(const std::string& objectBytes, std::initializer_list<uint32> extra = {}) {
    Bytes b;
    b.u32(0xFFFF0001).u32(0).u32(uint32(1 + extra.size())).u32(kClsidObjectHolder);
    for (uint32 id : extra) b.u32(id);
    return b.desc("cObjectHolder", kClsidObjectHolder, 1).block("").b + objectBytes;
  }

  cResourceTestDirector mDirector;
};

template <class T>
cJQRefPtr<T> New() {
  return cJQRefPtr<T>(new T());
}

inline cJQRefPtr<cIKChain> Chain(const char* name) {
  auto c = New<cIKChain>();
  c->SetChainName(name);
  return c;
}

inline cJQRefPtr<cSharedChannelCubicKeys> NamedChannel(const char* name, uint32 attribute,
                                                        cIChannelType* type = ChannelTypeQ()) {
  auto c = Cubic(type);
  c->SetChannelType(type, attribute);
  c->SetName(name);
  return c;
}

inline cJQRefPtr<cEventKey> Key(float32 time, sint32 id, const char* text = "") {
  auto k = New<cEventKey>();
  k->SetTime(time);
  k->SetEventId(id);
  k->SetParameterText(text);
  return k;
}

}  // namespace animtest
