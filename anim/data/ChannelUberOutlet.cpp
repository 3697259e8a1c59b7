#include "anim/data/ChannelUberOutlet.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "framework/core/JQAttributeInfo.h"
#include "framework/core/JQAttributeValue.h"

namespace {

sint32 ClampPriority(sint32 priority) { return std::clamp(priority, sint32(0), sint32(kOutletLevels - 1)); }

// The driver behind an entry the outlet evaluates inline.
cChannelDriver* InlineDriver(const sPoseSample& e) {
  switch (e.inlineKind) {
    case kInlineRotation: return static_cast<cRotationChannelDriver*>(e.input);
    case kInlineTranslation: return static_cast<cTranslationChannelDriver*>(e.input);
    default: return nullptr;
  }
}

// The entries' drivers keep their copies in the entries: they are told
// before the entries move or go, and where they are after.
void DetachSamples(std::vector<sPoseSample>& list) {
  for (sPoseSample& e : list)
    if (cChannelDriver* d = InlineDriver(e)) d->DetachSample(&e);
}

void AttachSamples(std::vector<sPoseSample>& list) {
  for (sPoseSample& e : list)
    if (cChannelDriver* d = InlineDriver(e)) d->AttachSample(&e);
}

// a first, then b.
cQuaternion Then(const cQuaternion& a, const cQuaternion& b) {
  cQuaternion q = a;
  q.Combine(b);
  return q;
}

}  // namespace

// ---------------------------------------------------------------- base

cChannelUberOutlet::~cChannelUberOutlet() {
  // Drivers that still named this outlet would have kept it alive, so only
  // the references to them are dropped here.
  DetachSamples(mEntries);
  DetachSamples(mAdditive);
  for (sPoseSample& e : mEntries)
    if (e.input) e.input->Release();
  for (sPoseSample& e : mAdditive)
    if (e.input) e.input->Release();
  mpTarget = nullptr;
}

bool cChannelUberOutlet::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDChannelUberOutlet) {
    *out = static_cast<cIChannelUberOutlet*>(this);
    cSGObject::AddRef();
    return true;
  }
  return cExtension::QueryInterface(iid, out);
}

void cChannelUberOutlet::SetOwner(cObjectGraphNode* owner) {
  cExtension::SetOwner(owner);
  cTransformNode* target = nullptr;
  void* face = nullptr;
  if (owner && owner->QueryInterface(kIIDTransformNode, &face) && face) target = static_cast<cTransformNode*>(face);
  mpTarget = target;
  if (target) target->Release();
}

cCompositionTreeNode* cChannelUberOutlet::SetDepth(cCompositionTreeNode* node, cCompositionTreeNode* ancestor) {
  sint32 depth = 0;
  while (node && node != ancestor && node->GetParent()) {
    node = node->GetParent();
    ++depth;
  }
  mnDepth = depth;
  return node;
}

void cChannelUberOutlet::Insert(std::vector<sPoseSample>& list, cIChannelDriver* input, sint32 priority) {
  sPoseSample e;
  e.input = input;
  e.priority = ClampPriority(priority);
  // Our stored-value drivers are evaluated inline when their kind allows.
  if (cRotationChannelDriver* r = input->AsRotationDriver(); r && static_cast<cIChannelDriver*>(r) == input)
    e.inlineKind = kInlineRotation;
  else if (cTranslationChannelDriver* t = input->AsTranslationDriver(); t && static_cast<cIChannelDriver*>(t) == input)
    e.inlineKind = kInlineTranslation;
  input->AddRef();
  // Before the first entry of lower or equal priority: the newest first
  // among equals.
  const auto at = std::find_if(list.begin(), list.end(), [&](const sPoseSample& o) { return o.priority <= e.priority; });
  const ptrdiff_t index = at - list.begin();
  DetachSamples(list);
  list.insert(list.begin() + index, e);
  AttachSamples(list);
}

bool cChannelUberOutlet::AddInput(cIChannelDriver* input, sint32 priority, sint32 mode) {
  if (!input) return false;
  input->SetJoinedOutlet(this);
  input->SetInputKind(1);
  Insert(mEntries, input, priority);
  if (mode == 2) mbHasBaseInput = true;
  return mode == 2;
}

void cChannelUberOutlet::AddAdditiveInput(cIChannelDriver* input, sint32 priority) {
  if (!input) return;
  input->SetJoinedOutlet(this);
  input->SetInputKind(0);
  Insert(mAdditive, input, priority);
}

void cChannelUberOutlet::RemoveInput(sint32 index) {
  if (index < 0 || size_t(index) >= mEntries.size()) return;
  // The driver may hold the last reference to this outlet.
  cSGObject::AddRef();
  cIChannelDriver* input = mEntries[size_t(index)].input;
  if (mbHasBaseInput && index == 0) {
    mbHasBaseInput = false;
    mfBaseTotal = 0.0f;
  }
  DetachSamples(mEntries);
  mEntries.erase(mEntries.begin() + index);
  AttachSamples(mEntries);
  if (input) {
    input->SetJoinedOutlet(nullptr);
    input->Release();
  }
  cSGObject::Release();
}

void cChannelUberOutlet::RemoveAdditiveInput(sint32 index) {
  if (index < 0 || size_t(index) >= mAdditive.size()) return;
  cSGObject::AddRef();
  cIChannelDriver* input = mAdditive[size_t(index)].input;
  DetachSamples(mAdditive);
  mAdditive.erase(mAdditive.begin() + index);
  AttachSamples(mAdditive);
  if (input) {
    input->SetJoinedOutlet(nullptr);
    input->Release();
  }
  cSGObject::Release();
}

cIChannelDriver* cChannelUberOutlet::GetInput(sint32 index) {
  return index >= 0 && size_t(index) < mEntries.size() ? mEntries[size_t(index)].input : nullptr;
}

sint32 cChannelUberOutlet::FindInput(cIChannelDriver* input) {
  for (size_t i = 0; i < mEntries.size(); ++i)
    if (mEntries[i].input == input) return sint32(i);
  return -1;
}

sint32 cChannelUberOutlet::FindAdditiveInput(cIChannelDriver* input) {
  for (size_t i = 0; i < mAdditive.size(); ++i)
    if (mAdditive[i].input == input) return sint32(i);
  return -1;
}

void cChannelUberOutlet::ClearBelow(sint32 level) {
  for (sint32 l = level - 1; l >= 0; --l) mLevelSums[l] = mLevelScales[l] = 0.0f;
}

inline __attribute__((always_inline)) bool cChannelUberOutlet::EvaluateInline(sPoseSample& e, float& w) {
  // What a stored-value driver without adjustments answers, from the copy
  // its entry holds: the driver's own memory is not read.
  if (!e.storedInline) return false;
  // Without an owner neither face is set, and the weight is 0.
  cIChoreoEntry* entry = e.ownerNode ? e.ownerNode->GetPlayedEntry() : nullptr;
  // A look-at controller plays its active entry.
  if (!entry) entry = static_cast<cChannelDriver*>(e.input)->GetLookAtEntry();
  w = 0.0f;
  if (!entry) return true;
  w = entry->GetWeight();
  if (w > 0.0f) {
    if (e.inlineKind == kInlineRotation)
      std::memcpy(e.rotation, e.stored, sizeof e.rotation);
    else
      std::memcpy(e.translation, e.stored, sizeof e.translation);
  }
  return true;
}

inline __attribute__((always_inline)) float cChannelUberOutlet::EvaluateInput(sint32 tick, sPoseSample& e,
                                                                              float* secondary) {
  float w;
  if (EvaluateInline(e, w)) return w;
  return secondary ? e.input->EvaluateWithSecondaryWeight(tick, &e, secondary) : e.input->Evaluate(tick, &e);
}

inline __attribute__((always_inline)) void cChannelUberOutlet::FirstWeightPass(sint32 tick) {
  // Levels that hold no entry have no reach: their sums and scales are 0,
  // so only the groups of entries are walked (sorted by priority, highest
  // first), and the levels below a pass that ends early stay cleared. The
  // running values live in locals and reach the members at the end.
  std::memset(mLevelSums, 0, sizeof mLevelSums);
  std::memset(mLevelScales, 0, sizeof mLevelScales);
  float remaining = 1.0f, total = 0.0f;
  sPoseSample* e = mEntries.data();
  sPoseSample* const end = e + mEntries.size();
  while (e != end) {
    const sint32 level = e->priority;
    float sum = 0.0f, reach = 0.0f;
    do {
      // Inline inputs split off no secondary weight (w + 0 is w), so only
      // the interface path takes one through memory.
      float w;
      if (EvaluateInline(*e, w)) {
        reach += w;
      } else {
        float secondary = 0.0f;
        w = e->input->EvaluateWithSecondaryWeight(tick, e, &secondary);
        reach += w + secondary;
      }
      e->weight = w;
      sum += w;
    } while (++e != end && e->priority == level);
    mLevelSums[level] = sum;
    if (!(reach > 0.0f)) continue;
    if (reach >= 1.0f) {
      mLevelScales[level] = sum > 0.0f ? remaining / sum : 0.0f;
      total += std::min(sum, 1.0f);
      break;
    }
    total += sum;
    mLevelScales[level] = remaining;
    remaining *= 1.0f - reach;
  }
  // Every level without reach has the scale 0, which the division leaves
  // as it is: all levels are divided, not only those that took weight.
  if (total > 0.0f && total < 1.0f)
    for (float& scale : mLevelScales) scale /= total;
  mfTotalWeight = total;
}

void cChannelUberOutlet::UpdateWeights(sint32 tick) { FirstWeightPass(tick); }

void cChannelUberOutlet::UpdateWeightsWithBase(sint32 tick) {
  float remaining = 1.0f;
  mfTotalWeight = 0.0f;
  mfBaseTotal = 0.0f;
  // The levels that took weight, for the division at the end.
  sint32 active[kOutletLevels];
  sint32 activeCount = 0;
  if (mEntries.empty()) return;
  sPoseSample& first = mEntries[0];
  first.weight = EvaluateInput(tick, first, nullptr);
  size_t next = 1;
  for (sint32 level = kOutletLevels - 1; level >= 0; --level) {
    float base = 0.0f;
    if (mpBaseWeightsA) {
      base = mpBaseWeightsA[level];
      if (mpBaseWeightsB && mpBaseWeightsB[level] > base) base = mpBaseWeightsB[level];
    }
    float sum = base;
    for (; next < mEntries.size() && mEntries[next].priority == level; ++next) {
      sPoseSample& e = mEntries[next];
      e.weight = EvaluateInput(tick, e, nullptr);
      sum += e.weight;
    }
    mLevelSums[level] = sum;
    if (!(sum > 0.0f)) {
      mLevelScales[level] = 0.0f;
      continue;
    }
    active[activeCount++] = level;
    if (sum >= 1.0f) {
      mfTotalWeight += 1.0f;
      mLevelScales[level] = remaining / sum;
      mfBaseTotal += remaining / sum * base;
      ClearBelow(level);
      break;
    }
    mfTotalWeight += sum;
    mLevelScales[level] = remaining;
    mfBaseTotal += base * remaining;
    remaining *= 1.0f - sum;
  }
  if (mfTotalWeight > 0.0f && mfTotalWeight < 1.0f)
    for (sint32 i = 0; i < activeCount; ++i) mLevelScales[active[i]] /= mfTotalWeight;
}

template <sint32 n, class tField>
inline __attribute__((always_inline)) bool cChannelUberOutlet::BlendFloats(sint32 tick, float* out, tField field) {
  mfTotalWeight = 0.0f;
  if (mEntries.empty()) return false;
  FirstWeightPass(tick);
  if (mfTotalWeight == 0.0f) return false;
  float acc[4] = {};
  float s = 0.0f;
  for (sPoseSample& e : mEntries) {
    const float t = EffectiveWeight(e);
    if (!(t > kMinBlendWeight)) continue;
    const float* v = field(e);
#pragma GCC unroll 4
    for (sint32 i = 0; i < n; ++i) acc[i] += t * v[i];
    s += t;
  }
  if (!(s > 0.0f)) return false;
#pragma GCC unroll 4
  for (sint32 i = 0; i < n; ++i) acc[i] /= s;
  for (sPoseSample& e : mAdditive) {
    const float a = EvaluateInput(tick, e, nullptr);
    if (!(a > kMinBlendWeight)) continue;
    const float* v = field(e);
#pragma GCC unroll 4
    for (sint32 i = 0; i < n; ++i) acc[i] += a * v[i];
  }
  std::copy(acc, acc + n, out);
  return true;
}

// ---------------------------------------------------------------- translation

bool cChannelUberOutletXYZ::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDChannelUberOutletXYZ) {
    *out = static_cast<cChannelUberOutletXYZ*>(this);
    cSGObject::AddRef();
    return true;
  }
  return cChannelUberOutlet::QueryInterface(iid, out);
}

bool cChannelUberOutletXYZ::ComputeValue(sint32 tick, cVector3& out) {
  float v[3];
  if (!BlendFloats<3>(tick, v, [](const sPoseSample& e) { return e.translation; })) return false;
  out = cVector3(v[0], v[1], v[2]);
  return true;
}

void cChannelUberOutletXYZ::Apply(sint32 tick) {
  if (mEntries.empty() || !mpTarget) return;
  float v[3];
  if (!BlendFloats<3>(tick, v, [](const sPoseSample& e) { return e.translation; })) return;
  mValue = cVector3(v[0], v[1], v[2]);
  mpTarget->SetTranslation(mValue);
}

// ---------------------------------------------------------------- rotation

bool cChannelUberOutletQ::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDChannelUberOutletQ) {
    *out = static_cast<cChannelUberOutletQ*>(this);
    cSGObject::AddRef();
    return true;
  }
  return cChannelUberOutlet::QueryInterface(iid, out);
}

bool cChannelUberOutletQ::ComputeValue(sint32 tick) { return Compute(tick); }

inline __attribute__((always_inline)) bool cChannelUberOutletQ::Compute(sint32 tick) {
  if (mEntries.empty()) return false;
  if (mbHasBaseInput)
    UpdateWeightsWithBase(tick);
  else
    FirstWeightPass(tick);
  if (mfTotalWeight == 0.0f) return false;

  // The prioritised entries past the base input, as pointers: the calls
  // below would otherwise have the vector's ends read again after each.
  const sPoseSample* const begin = mEntries.data() + (mbHasBaseInput ? 1 : 0);
  const sPoseSample* const end = mEntries.data() + mEntries.size();
  // Whether any of them takes part in the blend, known before the blend
  // itself: the additive rotation depends on it, and working it out first
  // lets its power be computed while the slerps below are still in flight
  // (the slerps ask no input, so the order in which the inputs are asked
  // stays the same).
  bool blended = false;
  for (const sPoseSample* e = begin; e != end && !blended; ++e) blended = EffectiveWeight(*e) > kMinBlendWeight;

  cQuaternion add;
  // Whether `add` is known to be of unit length (the identity is).
  bool addUnit = true;
  const bool additive = (blended || mbAdditiveAlways) && !mAdditive.empty();
  if (additive) {
    bool first = true;
    for (sPoseSample& e : mAdditive) {
      const float a = EvaluateInput(tick, e, nullptr);
      if (!(a > kMinBlendWeight)) continue;
      float p[4];
      cChannelValueOpsQ::Power(e.rotation, a, p);
      const cQuaternion powered(p[0], p[1], p[2], p[3]);
      if (first) {
        // The first power combined with the identity is itself, normalised.
        // Every later use combines `add` into a product that is normalised
        // and so does not depend on its length: a power of ordinary length
        // is taken as it is, and only others (zero, not finite, extreme)
        // are normalised here, which makes the degenerate ones the identity.
        add = powered;
        const float length2 = cQuaternion::Dot(add, add);
        if (length2 > 1e-12f && length2 < 1e12f) {
          addUnit = false;
        } else {
          add.Normalize();
        }
        first = false;
      } else {
        // Each further power turns before the additive rotation gathered so
        // far (the order of the value operations' Accumulate).
        add = Then(powered, add);
        addUnit = true;
      }
    }
  }

  cQuaternion out = mValue;
  float acc = 0.0f;
  for (const sPoseSample* p = begin; p != end; ++p) {
    const sPoseSample& e = *p;
    const float t = EffectiveWeight(e);
    if (!(t > kMinBlendWeight)) continue;
    const cQuaternion q(e.rotation[0], e.rotation[1], e.rotation[2], e.rotation[3]);
    if (acc == 0.0f) {
      out = q;
      acc = t;
    } else {
      acc += t;
      out = cQuaternion::Slerp(t / acc, out, q);
    }
  }
  if (additive) out = mbAdditiveFirst ? Then(add, out) : Then(out, add);

  float h = 0.0f;
  if (mbHasBaseInput) {
    h = mfBaseTotal;
    if (h > kMinBlendWeight) {
      const float* r = mEntries[0].rotation;
      cQuaternion b(r[0], r[1], r[2], r[3]);
      // The identity test needs the normalised additive rotation.
      if (mbAdditiveAlways && !addUnit) add.Normalize();
      if (mbAdditiveAlways && add.w != 1.0f) b = mbAdditiveFirst ? Then(add, b) : Then(b, add);
      out = acc != 0.0f ? cQuaternion::Slerp(h / (h + acc), out, b) : b;
    }
  }
  mValue = out;
  return acc + h > kMinBlendWeight;
}

void cChannelUberOutletQ::Apply(sint32 tick) {
  if (mEntries.empty() || !mpTarget) return;
  if (Compute(tick)) mpTarget->SetRotation(mValue);
}

// ---------------------------------------------------------------- attribute

bool cChannelUberOutletAttribute::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDChannelUberOutletAttribute) {
    *out = static_cast<cChannelUberOutletAttribute*>(this);
    cSGObject::AddRef();
    return true;
  }
  return cChannelUberOutlet::QueryInterface(iid, out);
}

void cChannelUberOutletAttribute::SetOwner(cObjectGraphNode* owner) {
  cObjectGraphNode* old = GetOwner();
  cIJQAttributeObject* self = static_cast<cIJQAttributeObject*>(this);
  if (old && old != owner) old->Disconnect(kMsgAttributeInfosUpdated, self, kMsgAttributeInfosUpdated);
  cChannelUberOutlet::SetOwner(owner);
  if (owner && owner != old) owner->Connect(kMsgAttributeInfosUpdated, self, kMsgAttributeInfosUpdated);
  ResolveAttributeInstances();
}

void cChannelUberOutletAttribute::HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2,
                                              cIJQAttributeObject* sender) {
  cObjectGraphNode* owner = GetOwner();
  if (eventId == kMsgAttributeInfosUpdated && owner && sender == static_cast<cIJQAttributeObject*>(owner)) {
    ResolveAttributeInstances();
    return;
  }
  cChannelUberOutlet::HandleEvent(eventId, p1, p2, sender);
}

void cChannelUberOutletAttribute::SetAttributeName(const char* name, const char* qualifier) {
  msAttributeName = name ? name : "";
  msQualifier = qualifier ? qualifier : "";
}

void cChannelUberOutletAttribute::ResolveAttributeInstances() {
  mInstances.clear();
  cCompositionTreeNode* node = nullptr;
  void* face = nullptr;
  if (cObjectGraphNode* owner = GetOwner())
    if (owner->QueryInterface(kIIDCompositionTreeNode, &face) && face) node = static_cast<cCompositionTreeNode*>(face);
  mpTargetNode = node;
  if (!node) return;
  node->Release();
  sAttributeBindingRange range;
  node->GetAttributeIndexRange(range, mnAttributeId);
  if (!range.current || !range.end) return;
  const bool anyGroup = msQualifier == "*";
  sint32 index = 0;
  cJQRefPtr<cAttributeBindingIterator> it;
  it.Attach(range.current->Copy());  // Copy hands over its reference
  for (; !it->Equals(range.end.get()); it->Next(), ++index) {
    const char* group = nullptr;
    const char* attribute = nullptr;
    it->Get(&group, &attribute);
    if (!attribute || strcasecmp(attribute, msAttributeName.c_str()) != 0) continue;
    if (anyGroup || (group && strcasecmp(group, msQualifier.c_str()) == 0)) mInstances.push_back(index);
  }
}

bool cChannelUberOutletAttribute::ComputeValue(sint32 tick, float out[4]) {
  if (mnComponentCount < 1 || mnComponentCount > 4) return false;
  auto field = [](const sPoseSample& e) { return e.values; };
  switch (mnComponentCount) {
    case 1: return BlendFloats<1>(tick, out, field);
    case 2: return BlendFloats<2>(tick, out, field);
    case 3: return BlendFloats<3>(tick, out, field);
    default: return BlendFloats<4>(tick, out, field);
  }
}

namespace {

// Sets the float value of the kind's count of `v` on every instance: the
// value lives on the stack, as Apply runs every frame.
template <class tValue>
void SetOnInstances(cCompositionTreeNode* node, uint32 id, const std::vector<sint32>& instances, const float* v) {
  tValue value;
  std::copy(v, v + tValue::kComponents, value.Data());
  for (sint32 index : instances) node->SetAttribute(id, uint32(index), &value);
}

}  // namespace

void cChannelUberOutletAttribute::Apply(sint32 tick) {
  if (mInstances.empty() || mnComponentCount == 0 || mEntries.empty() || !mpTargetNode) return;
  if (!ComputeValue(tick, mValue)) return;
  // The value JQMakeFloatAttributeValue gives for the count, without its
  // allocation (ComputeValue fails for counts outside 1-4).
  switch (mnComponentCount) {
    case 1: SetOnInstances<cAttributeValueF1>(mpTargetNode.get(), mnAttributeId, mInstances, mValue); break;
    case 2: SetOnInstances<cAttributeValueF2>(mpTargetNode.get(), mnAttributeId, mInstances, mValue); break;
    case 3: SetOnInstances<cAttributeValueF3>(mpTargetNode.get(), mnAttributeId, mInstances, mValue); break;
    case 4: SetOnInstances<cAttributeValueF4>(mpTargetNode.get(), mnAttributeId, mInstances, mValue); break;
    default: break;
  }
}

cIJQUnknown* NewChannelUberOutletQ() { return static_cast<cIChannelUberOutlet*>(new cChannelUberOutletQ()); }
cIJQUnknown* NewChannelUberOutletXYZ() { return static_cast<cIChannelUberOutlet*>(new cChannelUberOutletXYZ()); }
cIJQUnknown* NewChannelUberOutletAttribute() {
  return static_cast<cIChannelUberOutlet*>(new cChannelUberOutletAttribute());
}
