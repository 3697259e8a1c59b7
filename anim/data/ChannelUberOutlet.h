#pragma once
// Uber outlets: node extensions where every animation input that drives one
// property of the owner node meets. Inputs (channel drivers) register with a
// priority 0 to 8, prioritised or additive; the weight passes turn their
// weights into per-level scales (higher levels take weight first, lower
// levels share what is left), and the kinds blend the values and write them
// to the owner: a translation, a rotation, or one to four floats into every
// matching instance of a named node attribute.
#include <string>
#include <vector>

#include "anim/runtime/ChannelDriver.h"
#include "anim/runtime/ChoreoInterfaces.h"
#include "framework/core/JQFixedBlockPool.h"
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGTransformNode.h"

constexpr uint32 kClsidChannelUberOutlet = 0x0BB901DF;
constexpr uint32 kClsidChannelUberOutletAttribute = 0x6CE2F84C;
constexpr uint32 kIIDChannelUberOutletAttribute = 0x6CE2F848;
constexpr uint32 kClsidChannelUberOutletXYZ = 0x4BB92FF3;
constexpr uint32 kIIDChannelUberOutletXYZ = 0x4BB92FEF;
constexpr uint32 kClsidChannelUberOutletQ = 0x2BB6BFB3;
constexpr uint32 kIIDChannelUberOutletQ = 0xEBB6BF80;

constexpr sint32 kOutletLevels = 9;

// The driver classes an outlet evaluates inline (sPoseSample::inlineKind).
enum : uint8 { kInlineNone = 0, kInlineRotation = 1, kInlineTranslation = 2 };

class cChannelUberOutlet : public cExtension, public cIChannelUberOutlet {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cSGObject::AddRef(); }
  uint32 Release() override { return cSGObject::Release(); }

  // Node extension: the owner is also taken as transform node target.
  void SetOwner(cObjectGraphNode* owner) override;
  bool IsKindOf(uint32 iid) override { return iid == kIIDChannelUberOutlet || cExtension::IsKindOf(iid); }
  // Outlets are not copied with their owner.
  cINodeExtension* Clone() override { return nullptr; }
  const char* GetKeyName() override { return "outlet_uber"; }
  cSGClassDescriptor GetClassDescriptor() const override {
    return {"cChannelUberOutlet", kClsidChannelUberOutlet, 1};
  }
  // Nothing is stored.
  bool Read(cISGResourceReader&) override { return true; }
  bool Write(cISGResourceWriter&) override { return true; }

  cINodeExtension* GetExtension() override { return this; }
  void Apply(sint32) override {}
  void SetOwnerKey(uintptr_t key) override { mnOwnerKey = key; }
  cCompositionTreeNode* SetDepth(cCompositionTreeNode* node, cCompositionTreeNode* ancestor) override;
  void SetOutletName(const char* text) override { msName = text ? text : ""; }
  void UpdateWeights(sint32 tick) override;
  void UpdateWeightsWithBase(sint32 tick) override;
  cIChannelDriver* GetInput(sint32 index) override;
  bool AddInput(cIChannelDriver* input, sint32 priority, sint32 mode) override;
  void RemoveInput(sint32 index) override;
  void AddAdditiveInput(cIChannelDriver* input, sint32 priority) override;
  void RemoveAdditiveInput(sint32 index) override;
  void SetAdditiveFirst(bool first) override { mbAdditiveFirst = first; }
  void SetBaseWeightsA(const float* table) override { mpBaseWeightsA = table; }
  void SetBaseWeightsB(const float* table) override { mpBaseWeightsB = table; }
  uintptr_t GetOwnerKey() override { return mnOwnerKey; }
  sint32 GetDepth() override { return mnDepth; }
  const char* GetOutletName() override { return msName.c_str(); }
  sint32 FindInput(cIChannelDriver* input) override;
  sint32 InputCount() override { return sint32(mEntries.size()); }
  sint32 FindAdditiveInput(cIChannelDriver* input) override;
  sint32 AdditiveInputCount() override { return sint32(mAdditive.size()); }
  bool GetAdditiveFirst() override { return mbAdditiveFirst; }
  const float* GetBaseWeightsA() override { return mpBaseWeightsA; }
  const float* GetLevelWeights() override { return mLevelSums; }

  // The state of the last weight pass.
  const float* GetLevelScales() const { return mLevelScales; }
  float GetTotalWeight() const { return mfTotalWeight; }
  float GetBaseTotal() const { return mfBaseTotal; }
  bool HasBaseInput() const { return mbHasBaseInput; }
  const sPoseSample& GetEntry(sint32 index) const { return mEntries[size_t(index)]; }
  cTransformNode* GetTarget() const { return mpTarget.get(); }

 protected:
  cChannelUberOutlet() = default;
  ~cChannelUberOutlet() override;
  // The normalised blend of the prioritised values plus the additive ones,
  // `n` floats taken from each sample's field; false when nothing weighs.
  template <sint32 n, class tField>
  bool BlendFloats(sint32 tick, float* out, tField field);
  // The input's weight at the time with its value written into the entry:
  // stored-value rotation and translation drivers inline, every other input
  // through its interface (with the secondary weight when `secondary` is
  // given, else through Evaluate).
  float EvaluateInput(sint32 tick, sPoseSample& e, float* secondary);
  // The inline evaluation alone: false when the input needs its interface.
  bool EvaluateInline(sPoseSample& e, float& w);
  // The first weight pass itself, inlined into the blends.
  void FirstWeightPass(sint32 tick);
  // The level scale times the weight of a prioritised entry.
  float EffectiveWeight(const sPoseSample& e) const { return mLevelScales[e.priority] * e.weight; }
  // Lower levels than `level` lose their sums and scales.
  void ClearBelow(sint32 level);

  uintptr_t mnOwnerKey = 0;
  sint32 mnDepth = 0;
  std::string msName;
  const float* mpBaseWeightsA = nullptr;
  const float* mpBaseWeightsB = nullptr;
  std::vector<sPoseSample> mEntries;
  float mLevelSums[kOutletLevels] = {};
  float mLevelScales[kOutletLevels] = {};
  float mfTotalWeight = 0.0f;
  float mfBaseTotal = 0.0f;
  std::vector<sPoseSample> mAdditive;
  bool mbAdditiveFirst = true;
  bool mbHasBaseInput = false;
  cJQRefPtr<cTransformNode> mpTarget;

 private:
  static void Insert(std::vector<sPoseSample>& list, cIChannelDriver* input, sint32 priority);
};

class cChannelUberOutletXYZ final : public cChannelUberOutlet {
  JQ_FIXED_BLOCK_POOL(cChannelUberOutletXYZ, 64)
 public:
  cChannelUberOutletXYZ() = default;
  bool QueryInterface(uint32 iid, void** out) override;
  bool IsKindOf(uint32 iid) override { return iid == kIIDChannelUberOutletXYZ || cChannelUberOutlet::IsKindOf(iid); }
  const char* GetKeyName() override { return "outlet_uber_XYZ"; }
  cSGClassDescriptor GetClassDescriptor() const override {
    return {"cChannelUberOutletXYZ", kClsidChannelUberOutletXYZ, 1};
  }
  void Apply(sint32 tick) override;
  bool ComputeValue(sint32 tick, cVector3& out);
  const cVector3& GetValue() const { return mValue; }

 private:
  ~cChannelUberOutletXYZ() override = default;
  cVector3 mValue;
};

class cChannelUberOutletQ final : public cChannelUberOutlet {
  JQ_FIXED_BLOCK_POOL(cChannelUberOutletQ, 64)
 public:
  cChannelUberOutletQ() = default;
  bool QueryInterface(uint32 iid, void** out) override;
  bool IsKindOf(uint32 iid) override { return iid == kIIDChannelUberOutletQ || cChannelUberOutlet::IsKindOf(iid); }
  const char* GetKeyName() override { return "outlet_uber_Q"; }
  cSGClassDescriptor GetClassDescriptor() const override {
    return {"cChannelUberOutletQ", kClsidChannelUberOutletQ, 1};
  }
  void Apply(sint32 tick) override;
  void SetAdditiveAlways(bool always) { mbAdditiveAlways = always; }
  // Into the outlet's rotation member.
  bool ComputeValue(sint32 tick);
  const cQuaternion& GetValue() const { return mValue; }

 private:
  // ComputeValue's body, inlined into it and into Apply.
  bool Compute(sint32 tick);
  ~cChannelUberOutletQ() override = default;
  cQuaternion mValue;
  bool mbAdditiveAlways = false;
};

class cChannelUberOutletAttribute final : public cChannelUberOutlet {
  JQ_FIXED_BLOCK_POOL(cChannelUberOutletAttribute, 64)
 public:
  cChannelUberOutletAttribute() = default;
  bool QueryInterface(uint32 iid, void** out) override;
  bool IsKindOf(uint32 iid) override {
    return iid == kIIDChannelUberOutletAttribute || cChannelUberOutlet::IsKindOf(iid);
  }
  const char* GetKeyName() override { return "outlet_uber_Attribute"; }
  cSGClassDescriptor GetClassDescriptor() const override {
    return {"cChannelUberOutletAttribute", kClsidChannelUberOutletAttribute, 1};
  }
  // Moves the listening for "AttributeInfosUpdated" to the new owner and
  // resolves the instances on it.
  void SetOwner(cObjectGraphNode* owner) override;
  void HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override;
  void Apply(sint32 tick) override;

  void SetAttributeName(const char* name, const char* qualifier);
  void SetAttributeId(uint32 id) { mnAttributeId = id; }
  void SetComponentCount(sint32 n) { mnComponentCount = n; }
  bool ComputeValue(sint32 tick, float out[4]);
  const char* GetAttributeName() const { return msAttributeName.c_str(); }
  const char* GetQualifier() const { return msQualifier.c_str(); }
  uint32 GetAttributeId() const { return mnAttributeId; }
  sint32 GetComponentCount() const { return mnComponentCount; }
  // Rebuilds the list of the owner's attribute instances that match the
  // name and qualifier.
  void ResolveAttributeInstances();
  const std::vector<sint32>& GetInstances() const { return mInstances; }

 private:
  ~cChannelUberOutletAttribute() override = default;
  uint32 mnAttributeId = 0;
  std::string msAttributeName;
  std::string msQualifier;
  sint32 mnComponentCount = 0;
  float mValue[4] = {};
  cJQRefPtr<cCompositionTreeNode> mpTargetNode;
  std::vector<sint32> mInstances;
};

// The director's factories (count 0: the director takes the reference).
cIJQUnknown* NewChannelUberOutletQ();
cIJQUnknown* NewChannelUberOutletXYZ();
cIJQUnknown* NewChannelUberOutletAttribute();
