/*
 * Shared helpers that connect scene nodes, choreography queues, clip entries and blend envelopes.
 * The lookups query an object for an interface and return a borrowed pointer, so its holder must
 * outlive the use. CreateClipEntry goes the other way and hands its caller a reference to a
 * configured entry. The envelope builders work out a total length, fit the ease phases into it and
 * pass the result to Build, while ResolveIKReferenceNode uses the queue lookup to turn a target's
 * name hash into a node.
 */
#include "anim/runtime/AnimFunctions.h"

#include <algorithm>
#include <cmath>

#include "anim/runtime/ChoreoEntry.h"
#include "anim/runtime/ChoreoQueue.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQString.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGResource.h"
#include "scenegraph/nodes/TextOutput.h"

namespace {
// The face under which a scene-graph resource tells its name.
constexpr uint32 kIIDResourceFace = 0x9B4BBCA3;
}  // namespace

// The reference gained from the lookup is dropped before returning, so callers must not release
// the result and may use it only while the node keeps its queue.
cIChoreoQueue* GetChoreoQueueOf(cObjectGraphNode* node) {
  if (!node) return nullptr;
  cIChoreoQueue* queue = nullptr;
  if (!node->FindExtension(kIIDChoreoQueue, reinterpret_cast<void**>(&queue), nullptr) || !queue) return nullptr;
  queue->Release();  // the node keeps it
  return queue;
}

// The first controller that answers the IK interface decides the result: if it has no look-at
// child, later controllers are not tried. The IK pointer serves only as a test and is released at
// once.
cILookAtController* GetLookAtControllerOf(cIChoreoQueue* queue) {
  if (!queue) return nullptr;
  for (sint32 i = 0; i < queue->ControllerCount(); ++i) {
    cIChoreoController* controller = queue->GetController(i);
    cIJQUnknown* ik = nullptr;
    if (!controller || !controller->QueryInterface(kIIDChoreoIKController, reinterpret_cast<void**>(&ik)) || !ik)
      continue;
    ik->Release();
    cILookAtController* look = nullptr;
    if (!controller->FindChild(kIIDLookAtController, reinterpret_cast<void**>(&look), 0) || !look) return nullptr;
    look->Release();  // the controller keeps its child
    return look;
  }
  return nullptr;
}

void UpdateAnimBillboard(cCompositionTreeNode* node, const char* name) {
  cIChoreoQueue* queue = GetChoreoQueueOf(node);
  if (!queue) return;
  const uint32 style = kAnimBillboardStyle;
  // Clearing comes after the queue test, so a node without a queue keeps the text it had.
  ClearTextOutput(node, name);
  const char* nodeName = node->GetName();
  AddTextOutputLine(node, name, &style, nodeName ? nodeName : "");
  for (sint32 i = 0; i < queue->EntryCount(); ++i) {
    cIChoreoEntry* entry = queue->GetEntry(i);
    if (!entry || !entry->HasStarted() || entry->IsFinished()) continue;
    cIJQUnknown* clipEntry = nullptr;
    if (!entry->QueryInterface(kIIDChoreoClipEntry, reinterpret_cast<void**>(&clipEntry)) || !clipEntry) continue;
    clipEntry->Release();
    // Declared inside the loop so that no name carries over from the previous entry. A clip entry
    // whose clip is null or lacks the resource face still gets its line.
    cJQString clipName;
    // The name through the resource's serializable face.
    cIJQUnknown* face = nullptr;
    if (cIJQUnknown* clip = entry->GetClip())
      if (clip->QueryInterface(kIIDResourceFace, reinterpret_cast<void**>(&face)) && face) {
        SGGetResourceNameOf(face, clipName);
        face->Release();
      }
    AddTextOutputLine(node, name, &style, clipName.Data());
  }
}

bool ClampLookAngles(const cVector3& in, cVector3& out) {
  // Working on the copy lets both arguments be the same vector. Angles of (1.0, 0, -0.8) become
  // (0.628319, 0, -0.698132) and give true.
  out = in;
  bool changed = false;
  for (int i = 0; i < 3; ++i) {
    const float clamped = std::clamp(out[i], kLookAngleMin[i], kLookAngleMax[i]);
    if (clamped != out[i]) {
      out[i] = clamped;
      changed = true;
    }
  }
  return changed;
}

bool CreateClipEntry(cIChoreoEntry** out, cIChoreoQueue* queue, cIJQUnknown* target,
                     const cRigidTransform* targetTransform, cIJQUnknown* resource, sint32 now,
                     const sClipEntrySettings& s) {
  if (!out) return false;
  *out = nullptr;
  cIChoreoClipEntry* clipEntry = nullptr;
  cIJQCOM* com = JQCOMInstance();
  if (!com || !com->CreateObject(kClsidChoreoClipEntry, kIIDChoreoClipEntry, reinterpret_cast<void**>(&clipEntry)) ||
      !clipEntry) {
    // Without a COM object, or when creation fails, the entry is built directly. The AddRef gives
    // this route the reference that the Release near the end drops.
    clipEntry = new cChoreoClipEntry();
    clipEntry->AddRef();
  }
  clipEntry->AddTarget(target, targetTransform);
  cIChoreoEntry* entry = nullptr;
  // This second interface on the same object carries its own reference, which is the one the
  // caller receives.
  clipEntry->QueryInterface(kIIDChoreoEntry, reinterpret_cast<void**>(&entry));
  entry->SetClip(resource);
  entry->SetStartTime(s.startTime);
  entry->SetProgress(s.phase);
  entry->SetEndProgress(s.endProgress);
  entry->SetEndMode(s.endMode);
  entry->SetUserWord(s.userWord);
  float weight = s.weight;
  // The subtraction is done in 64 bits because two distant 32-bit times can differ by more than 32
  // bits hold. A now of kTimeMin keeps the plain weight from the settings.
  if (s.envelope && now != kTimeMin) weight = s.envelope->GetValueAt(float(sint64(now) - s.startTime));
  entry->SetWeight(weight);
  entry->SetEnvelope(s.envelope);
  entry->SetMirrored(s.mirrored);
  entry->SetLoopCount(s.loopCount);
  entry->SetSpeed(s.rate);
  entry->SetUserFloat(s.userFloat);
  entry->SetLinkedObject(s.linkedObject);
  clipEntry->SetDrivingPathEntry(s.drivingPathEntry);
  entry->SetUserFlag2(s.userFlag2);
  const float duration = AnimClipDuration(resource);
  // A negative rate measures the phase from the clip's end: with duration 2000 and phase 0.25,
  // forward play starts at 500 and backward play at 1500.
  entry->SetClipTime(s.rate < 0.0f ? duration * (1.0f - s.phase) : duration * s.phase);
  if (s.offset)
    if (cIAnimClip* clip = AsAnimClip(resource))
      if (clip->FirstTargetTranslatesBone(kBoneHashRootTrans) || clip->FirstTargetTranslatesBone(0x7AF75043))
        entry->SetOffset(*s.offset, s.referenceNode);
  // Queued last, so the queue receives an entry whose settings are complete.
  if (queue) queue->AddEntry(entry);
  clipEntry->Release();
  *out = entry;
  return true;
}

namespace {

// Passing the first margin triggers the cut, passing the second makes the result false. Eases that
// overrun a length of 0.5 by 0.000005 are therefore shortened but still reported as fitting.
constexpr float kEaseFit = 0.000001f;
constexpr float kEaseTolerance = 0.00001f;

cIBlendEnvelope* NewBuiltEnvelope(cIBlendEnvelope** out) {
  *out = CreateBlendEnvelope();
  return *out;
}

// The duration of an object that knows it: a blend envelope's (a path
// entry's time map, whose length a walk's weight envelope spans), else a
// clip's.
float TimedObjectDuration(cIJQUnknown* timed) {
  void* face = nullptr;
  if (timed && timed->QueryInterface(kIIDBlendEnvelope, &face) && face) {
    auto* envelope = static_cast<cIBlendEnvelope*>(face);
    const float duration = envelope->GetDuration();
    envelope->Release();
    return duration;
  }
  return AnimClipDuration(timed);
}

}  // namespace

bool BuildClipBlendEnvelope(cIBlendEnvelope** out, cIJQUnknown* clip, float rate, sint32 count, float startPhase,
                            float endPhase, sint32 easeMode, float easeIn, float easeOut, float startValue,
                            float sustainValue, float endValue) {
  if (!out) return false;
  float length = kFloatTimeInfinite;
  // A count of -1 leaves the length unbounded. Otherwise a cycle of 1000 played 3 times from phase
  // 0.25 to 0.75 gives 1000 * 2.5 = 2500, and a rate of 2 or -2 makes that 1250.
  if (count != -1) {
    cIAnimClip* c = AsAnimClip(clip);
    const float cycle = c ? c->GetClipCycleDuration() : 0.0f;
    if (cycle != 0.0f)
      length = std::max(0.0f, cycle * (endPhase - startPhase + float(count) - 1.0f));
    else
      length = float(count) - (startPhase > endPhase - 0.000001f ? 1.0f : 0.0f);
    // A clip that does not advance (rate 0) never ends: its length is
    // unbounded, as is any beyond the unbounded time (0 over 0 would be no
    // number, and every segment after the blend-in would have no length).
    const float scaled = std::fabs(length / rate);
    length = rate != 0.0f && scaled < kFloatTimeInfinite ? scaled : kFloatTimeInfinite;
  }
  float ease = easeIn + easeOut;
  // Mode 1 weighs only half the sum of the eases against the length, and modes other than 0 and 1
  // skip the cut.
  if (easeMode == 1)
    ease /= 2.0f;
  else if (easeMode != 0)
    ease = 0.0f;
  bool fits = true;
  if (ease > length + kEaseFit) {
    // One factor for both keeps their ratio. In mode 0, eases of 600 and 400 in a length of 500
    // become 299.97 and 199.98, just inside it.
    const float k = length / ease * 0.9999f;
    easeIn *= k;
    easeOut *= k;
    fits = !(ease > length + kEaseTolerance);
  }
  NewBuiltEnvelope(out)->Build(1, easeMode, startValue, sustainValue, endValue, easeIn < 1.0f ? 0.0f : easeIn,
                               easeOut < 1.0f ? 0.0f : easeOut, length, false, 0, 0, 0, 0);
  return fits;
}

bool BuildTimedBlendEnvelope(cIBlendEnvelope** out, float rate, cIJQUnknown* timed, float a, float b, sint32 count,
                             float startPhase, float endPhase, sint32 easeMode, float easeIn, float easeOut,
                             float startValue, float sustainValue, float endValue) {
  if (!out) return false;
  float length = kFloatTimeInfinite;
  // Unlike the clip builder, a negative rate is endless here. A timed object supplies the length
  // alone; otherwise rate 2, count 3, phases 0 to 1, a = 2 and b = 1.5 give 6 / 0.003 = 2000.
  if (count != -1 && rate > 0.0f) {
    if (timed)
      length = TimedObjectDuration(timed);
    else
      length = std::fabs(std::max(0.0f, rate * (endPhase - startPhase + float(count) - 1.0f)) / (0.001f * a * b));
  }
  const float ease = easeIn + easeOut;
  bool fits = true;
  if (easeMode == 0) {
    if (ease > length + kEaseFit) {
      const float k = length / ease * 0.9999f;
      easeIn *= k;
      easeOut *= k;
      fits = !(ease > length + kEaseTolerance);
    }
  } else if (easeMode == 1) {
    if (ease / 2.0f > length + kEaseFit) {
      // Mode 1 keeps its ease times and changes to mode 2 when they don't fit, where mode 0
      // shortens them.
      easeMode = 2;
      fits = !(ease / 2.0f > length + kEaseTolerance);
    }
  }
  NewBuiltEnvelope(out)->Build(1, easeMode, startValue, sustainValue, endValue, easeIn, easeOut, length, false, 0, 0,
                               0, 0);
  return fits;
}

bool BuildMotionBlendEnvelope(cIBlendEnvelope** out, float rate, sint32 count, float startPhase, float endPhase,
                              float sign, float inTime, float outTime, float inSpeed, float bodySpeed, float outSpeed,
                              bool ramp, float rampA, float rampB, float rampSpeedA, float rampSpeedB) {
  if (!out) return false;
  float vIn = inSpeed * 0.001f, vBody = bodySpeed * 0.001f, vOut = outSpeed * 0.001f;
  float wA = rampSpeedA * 0.001f, wB = rampSpeedB * 0.001f;
  const bool endless = !(count != -1 && rate > 0.0f);
  const float distance =
      endless ? kFloatTimeInfinite : std::max(0.0f, rate * ((float(count) - 1.0f) + (endPhase - startPhase)));
  // Distance covered outside the steady body part, as time times average speed. Captured by
  // reference, so the second call sees the reduced values.
  auto covered = [&] {
    return ramp ? outTime * vOut + inTime * vIn + (vBody + wB) * rampB * 0.5f + (vBody + wA) * rampA * 0.5f
                : outTime * (vOut + vBody) * 0.5f + inTime * (vBody + vIn) * 0.5f;
  };
  float phases = covered();
  bool fits = true;
  if (phases > distance + kEaseFit) {
    // Times and speeds both shrink by k, so distance shrinks by its square: to get from 4 to 1, k
    // is 0.5. The extra 0.98 lowers the body and ramp speeds slightly further.
    const float k = std::sqrt(distance / phases);
    inTime *= k;
    outTime *= k;
    rampA *= k;
    rampB *= k;
    vIn *= k;
    vOut *= k;
    vBody *= k * 0.98f;
    wA *= k * 0.98f;
    wB *= k * 0.98f;
    phases = covered();
    // Tested on the recomputed distance, so a motion that was shortened enough still returns true.
    fits = !(phases > distance + kEaseTolerance);
  }
  const float s = std::fabs(sign);
  // The distance left runs at body speed. For distance 2.24, phases 0.25, body speed 0.001, in and
  // out times of 250 and no ramps, that is 2000 + 500, and a sign of 2 or -2 halves it to 1250.
  const float total = endless ? kFloatTimeInfinite
                              : (std::fabs(distance - phases + 0.01f) / vBody + inTime + outTime + rampA + rampB) / s;
  NewBuiltEnvelope(out)->Build(2, 0, vIn, vBody, vOut, inTime / s, outTime / s, total, ramp, rampA / s, rampB / s, wA,
                               wB);
  return fits;
}

namespace {

// The node's bone data without a reference (the node keeps it), or null.
cIBoneData* FunctionsBoneDataOf(cCompositionTreeNode* node) {
  cIBoneData* data = nullptr;
  if (!node || !node->FindExtension(kIIDBoneDataExtension, reinterpret_cast<void**>(&data), nullptr) || !data)
    return nullptr;
  data->Release();
  return data;
}

}  // namespace

bool ResolveIKReferenceNode(cCompositionTreeNode* skeleton, cIIKReferenceController* controller,
                            cIIKReferenceTarget* target, uint32* outHash, cCompositionTreeNode** outNode,
                            cIBoneData** outBoneData) {
  // Node and bone data start as null for the early returns. The hash output is written only for a
  // nonzero hash, so the caller's value otherwise remains.
  if (outNode) *outNode = nullptr;
  if (outBoneData) *outBoneData = nullptr;
  if (!target) return false;
  cCompositionTreeNode* node = nullptr;
  switch (target->GetReferenceKind()) {
    case 2:
      node = controller ? controller->GetFirstObjectNode() : nullptr;
      if (!node) return false;
      break;
    case 1:
      node = skeleton;
      break;
    default:
      return true;
  }
  // No controller counts as not mirrored, which selects the plain hash.
  const bool mirrored = controller && controller->IsMirrored();
  const uint32 hash = mirrored ? target->GetSwappedReferenceHash() : target->GetReferenceHash();
  if (hash == 0 || hash == kIKReferenceSelfHash) {
    if (hash != 0 && outHash) *outHash = hash;
    if (outNode) *outNode = node;
    if (outBoneData) *outBoneData = FunctionsBoneDataOf(node);
    return true;
  }
  if (outHash) *outHash = hash;
  cCompositionTreeNode* found = nullptr;
  cIBoneData* data = nullptr;
  // A node with a queue is searched through that queue alone; a miss there does not fall back to
  // the tree search.
  if (cIChoreoQueue* queue = GetChoreoQueueOf(node)) {
    found = queue->FindBoneWithData(hash, &data);
  } else if (node) {
    found = FindTransformNodeByNameHash(hash, node, controller ? controller->GetOwnerSearchMaskBit() : -1);
    data = FunctionsBoneDataOf(found);
  }
  if (outNode) *outNode = found;
  if (outBoneData) *outBoneData = found ? data : nullptr;
  return found != nullptr;
}
