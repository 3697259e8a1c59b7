// Arbitrary bytes as a packed animation record ("_anim", type 0xFB00791E)
// with its serializer framing, read through the scene graph's class
// registry. Nothing may crash, leak or read out of bounds; a block that
// loads has every channel evaluated at a few times, every key decoded, its
// IK chains matched and its events searched; a block of format 6 must write
// again, the written record reading back and writing the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "anim/data/AnimResourceConst.h"
#include "anim/runtime/AnimDirector.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "scenegraph/core/SGResource.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

namespace {

volatile float32 gSink;

void Exercise(cAnimResourceConst* r) {
  cIAnimResource* a = r;
  for (uint32 t = 0; t < a->GetTargetCount(); ++t) {
    cIAnimTarget* target = a->GetTarget(t);
    gSink = float32(target->GetName()[0]);
    for (uint32 c = 0; c < target->GetSharedChannelCount(); ++c) {
      auto* channel = static_cast<cISharedChannelCubicKeys*>(target->GetSharedChannel(c));
      gSink = float32(channel->FindIKChainIndex()) + float32(target->IsChannelFreeOfChains(c)) +
              float32(target->IsChannelUsedByChains(c)) + float32(channel->GetIKChainName()[0]);
      for (uint32 curve = 0; curve < channel->GetCurveCount(); ++curve)
        for (uint32 k = 0; k < channel->GetKeyCount(curve); ++k) {
          float32 v, in, out;
          gSink = channel->GetKey(k, curve, &v, &in, &out) + v + in + out;
        }
      cIChannelType* type = channel->GetChannelType();
      if (!type) continue;
      cJQRefPtr<cChannelData> value(new cChannelData());
      value->SetType(type);
      sint32 hints[4] = {};
      for (float32 time : {-10.0f, 0.0f, 17.0f, 100.0f, 1000.0f, 40000.0f}) channel->Evaluate(time, hints, value.get());
    }
    for (uint32 h = 0; h < target->GetIKChainCount(); ++h) {
      cIIKChain* chain = target->GetIKChain(h);
      gSink = float32(chain->MatchesChannel(0, kTransformTranslation)) + float32(chain->HasReferenceKind(1)) +
              float32(chain->GetChainName()[0]);
      for (uint32 i = 0; i < chain->GetTargetCount(); ++i)
        gSink = float32(chain->GetTarget(i)->GetOwner() != nullptr) + float32(chain->GetTarget(i)->GetAuxName()[0]);
    }
  }
  cIEventChannel* events = a->GetEventChannel();
  gSink = float32(events->FindFirstKeyAfter(50, 0)) + float32(events->FindKeyByNumberParameter(0, "n", 1, 0, false));
  for (uint32 e = 0; e < events->GetEventKeyCount(); ++e) {
    cIEventKey* clone = events->GetEventKey(e)->Clone();
    clone->Release();
  }
  sPackedStatistics stats;
  r->GetPackedStatistics(stats);
}

bool ReadAndWrite(const uint8* bytes, size_t size, std::string& written, bool exercise) {
  cIJQPersistObject* face = nullptr;
  if (!GetAnimDirector()->CreateObject(kTypeAnimResourceConst, kIIDSGWritable, reinterpret_cast<void**>(&face)) ||
      !face)
    return false;
  auto* resource = dynamic_cast<cAnimResourceConst*>(face->GetPersistPart());
  cSGMemoryReader reader(bytes, size);
  const bool read = resource && SGReadResourceRecord(resource, reader);
  if (read) {
    if (exercise) Exercise(resource);
    // Blocks of versions 3 to 5 are read, never written.
    cSGMemoryWriter out;
    const bool writable = resource->GetLayout().version >= 6;
    if (SGWriteResourceRecord(resource, out) != writable) __builtin_trap();
    if (writable) written.swap(out.mBytes);
  }
  face->Release();
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    static cJQFrameWork framework;
    JQSetFrameWork(&framework);
    static cJQCOM com;
    com.Start();
    JQGetModuleCOMDirector()->AddSubDirector(GetAnimDirector());
    SGMaterialsInstall();
    NameTableInstance().Init();
    return true;
  }();
  (void)started;
  std::string first;
  if (!ReadAndWrite(data, size, first, true) || first.empty()) return 0;
  std::string second;
  if (!ReadAndWrite(reinterpret_cast<const uint8*>(first.data()), first.size(), second, false) || second != first)
    __builtin_trap();
  return 0;
}
