#pragma once
// Channel tests: a resource that holds one object inline, so that channel
// objects go through the persist serializer's writer and reader as they do
// inside animation resources, and small makers of channels and values.
#include "anim/data/ChannelType.h"
#include "anim/data/SharedChannelCubicKeys.h"
#include "anim/data/SharedChannelUniformFrames.h"
#include "anim/tests/anim_test_support.h"

namespace animtest {

constexpr uint32 kClsidObjectHolder = 0x7E571001;

class cObjectHolder final : public cAnimResourceBase {
 public:
  cClassDescriptor GetClassDescriptor() const override { return {"cObjectHolder", kClsidObjectHolder, 1}; }
  const char* GetNameSuffix() const override { return "_hold"; }
  const char* GetTypeCode() const override { return "5ho"; }
  using cAnimResourceBase::Read;
  using cAnimResourceBase::Write;
  bool Write(cAnimWriter& out) override {
    return out.WriteClassDescriptor(GetClassDescriptor()) && WriteResourceBlock(out) && out.WriteObject(object.get());
  }
  bool Read(cAnimReader& in) override {
    cClassDescriptor d;
    void* p = nullptr;
    if (!in.ReadClassDescriptor(d) || !ReadResourceBlock(in) || !in.ReadObject(kIIDSerializable, &p)) return false;
    object.Attach(static_cast<cIJQPersistObject*>(p));
    return true;
  }
  cJQRefPtr<cIJQPersistObject> object;
};

inline cIJQUnknown* NewObjectHolder() { return static_cast<cJQPersistResource*>(new cObjectHolder()); }

class cHolderDirector final : public cJQCOMDirector {
 public:
  cHolderDirector() { RegisterClass(kClsidObjectHolder, &NewObjectHolder); }
  uint32 GetDirectorId() override { return 0x7E571000; }
};

class ChannelTest : public AnimFrameworkTest {
 protected:
  void SetUp() override {
    AnimFrameworkTest::SetUp();
    JQGetModuleCOMDirector()->AddSubDirector(&mDirector);
  }

  // The record of a holder with `object` inline.
  static std::string Save(cIJQPersistObject* object) {
    cJQRefPtr<cObjectHolder> holder(new cObjectHolder());
    holder->object = object;
    cSGMemoryWriter out;
    EXPECT_TRUE(SGWriteResourceRecord(holder.get(), out));
    return out.mBytes;
  }
  // The object read back from a record, or null when the record fails.
  static cJQRefPtr<cIJQPersistObject> Load(const std::string& bytes) {
    cJQRefPtr<cObjectHolder> holder(new cObjectHolder());
    cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    if (!SGReadResourceRecord(holder.get(), in)) return {};
    return holder->object;
  }
  // A record framing around hand-written object bytes (class id first).
  static std::string Record(const std::string& objectBytes) {
    return Bytes().u32(0xFFFF0001).u32(0).u32(1).u32(kClsidObjectHolder).desc("cObjectHolder", kClsidObjectHolder, 1)
               .block("h_hold").b + objectBytes;
  }

  cHolderDirector mDirector;
};

inline cJQRefPtr<cChannelData> Value(cIChannelType* type, std::initializer_list<float32> values, bool flag = true) {
  cJQRefPtr<cChannelData> v(new cChannelData());
  v->SetType(type);
  uint32 i = 0;
  for (float32 f : values) v->SetComponent(f, i++);
  v->SetFlag(flag);
  return v;
}

inline cJQRefPtr<cSharedChannelCubicKeys> Cubic(cIChannelType* type) {
  cJQRefPtr<cSharedChannelCubicKeys> c(new cSharedChannelCubicKeys());
  c->SetChannelType(type, 0);
  return c;
}

template <class T>
cJQRefPtr<T> As(const cJQRefPtr<cIJQPersistObject>& object) {
  return cJQRefPtr<T>(dynamic_cast<T*>(object.get()));
}

}  // namespace animtest
