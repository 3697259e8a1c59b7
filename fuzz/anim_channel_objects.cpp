// Arbitrary bytes read as one inline animation channel object through the
// persist serializer's reader: the first byte picks the class (a channel
// type, a channel value or a shared-channel kind), the rest is the object's
// stored form after its class id. Nothing may crash, leak or read out of
// bounds; an object that reads must write, read back and write the same
// bytes again. Read channels are also sampled.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "anim/runtime/AnimDirector.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "fuzz/seeds/anim_channel_holder.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

namespace {

using namespace animfuzz;

class cHolderDirector final : public cJQCOMDirector {
 public:
  cHolderDirector() { RegisterClass(kClsidChannelHolder, &NewChannelHolder); }
  uint32 GetDirectorId() override { return 0x7E572000; }
};

cJQRefPtr<cIJQPersistObject> Read(const std::string& record) {
  cJQRefPtr<cChannelHolder> holder(new cChannelHolder());
  cSGMemoryReader in(reinterpret_cast<const uint8*>(record.data()), record.size());
  if (!SGReadResourceRecord(holder.get(), in)) return {};
  if (!holder->object) __builtin_trap();  // a class id was given
  return holder->object;
}

void Sample(cIJQPersistObject* object) {
  auto* channel = dynamic_cast<cSharedChannel*>(object);
  if (!channel || !channel->GetChannelType()) return;
  cJQRefPtr<cChannelData> value(new cChannelData());
  value->SetType(channel->GetChannelType());
  sint32 hints[4] = {};
  sEulerCache cache;
  float32 rotation[4];
  for (float32 t : {-50.0f, 0.0f, 10.0f, 33.4f, 250.0f, 1e6f}) {
    channel->Evaluate(t, hints, value.get());
    channel->EvaluateCached(t, hints, &cache, rotation);
  }
  channel->UpdateConstantFlag(false);
  channel->ClearRange(10.0f, 20.0f, 100.0f, true);
  channel->GetDuration();
  channel->IsValid();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string prefix = [] {
    static cJQFrameWork framework;
    JQSetFrameWork(&framework);
    static cJQCOM com;
    com.Start();
    static cHolderDirector holders;
    JQGetModuleCOMDirector()->AddSubDirector(GetAnimDirector());
    JQGetModuleCOMDirector()->AddSubDirector(&holders);
    SGMaterialsInstall();
    NameTableInstance().Init();
    return HolderPrefix();
  }();
  if (size < 1) return 0;
  const uint32 clsid = kChannelObjectClasses[data[0] % kChannelObjectClassCount];
  std::string record = prefix;
  record.append(reinterpret_cast<const char*>(&clsid), 4);
  record.append(reinterpret_cast<const char*>(data + 1), size - 1);
  cJQRefPtr<cIJQPersistObject> object = Read(record);
  if (!object) return 0;
  const std::string first = HolderRecord(object.get());
  if (first.empty()) __builtin_trap();
  cJQRefPtr<cIJQPersistObject> again = Read(first);
  if (!again) __builtin_trap();
  if (HolderRecord(again.get()) != first) __builtin_trap();
  Sample(object.get());
  return 0;
}
