#pragma once
// A resource that holds one object inline: the animation channel fuzz target
// reads arbitrary bytes as that object through the persist serializer's
// reader, and its seeds are written through the writer the same way.
#include <string>

#include "anim/data/ChannelType.h"
#include "anim/data/SharedChannelCubicKeys.h"
#include "anim/data/SharedChannelUniformFrames.h"
#include "framework/core/JQDirector.h"

namespace animfuzz {

constexpr uint32 kClsidChannelHolder = 0x7E572001;

// The classes the target reads, chosen by the input's first byte.
constexpr uint32 kChannelObjectClasses[] = {
    kClsidChannelTypeQ,  kClsidChannelTypeXYZ, kClsidChannelTypeF4,
    kClsidChannelTypeF3, kClsidChannelTypeF2,  kClsidChannelTypeF1,
    kClsidChannelData,   kClsidSharedChannelCubicKeys, kClsidSharedChannelUniformFrames,
    kClsidSharedChannelFunctionHair,
};
constexpr uint32 kChannelObjectClassCount = sizeof kChannelObjectClasses / sizeof kChannelObjectClasses[0];

class cChannelHolder final : public cAnimResourceBase {
 public:
  cClassDescriptor GetClassDescriptor() const override { return {"cChannelHolder", kClsidChannelHolder, 1}; }
  const char* GetNameSuffix() const override { return "_chan"; }
  const char* GetTypeCode() const override { return "5ch"; }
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

inline cIJQUnknown* NewChannelHolder() { return static_cast<cJQPersistResource*>(new cChannelHolder()); }

// The holder's record with `object` inline; empty when the write fails.
inline std::string HolderRecord(cIJQPersistObject* object) {
  cJQRefPtr<cChannelHolder> holder(new cChannelHolder());
  holder->object = object;
  cSGMemoryWriter out;
  if (!SGWriteResourceRecord(holder.get(), out)) return {};
  return out.mBytes;
}

// The bytes of a holder record in front of the inline object's class id.
inline std::string HolderPrefix() {
  std::string empty = HolderRecord(nullptr);
  return empty.substr(0, empty.size() - 4);
}

}  // namespace animfuzz
