#pragma once
// The effects extension ("effectActions") of a model's node: visual effects
// made by the effects system and attached to the model's bones, kept under
// the key (effect name, bone name, id) with a group word. It starts, stops
// and removes effects on request, unbinds them all from their bones and binds
// them again, drops finished ones, and saves and loads its list with the
// node's data. The effects system comes from the common system each time it
// is needed (it is supplied outside the program and may be missing). Trace
// lines go to the log group "EffectsAction".
#include <string>
#include <unordered_map>

#include "app/render/KVRenderInterfaces.h"
#include "scenegraph/core/SGExtension.h"

class cCompositionTreeNode;

class cKVEffectsExtension final : public cExtension, public cIKVEffectsExtension {
 public:
  struct sKey {
    std::string effectName;
    std::string boneName;
    uint32 id = 0;
    bool operator==(const sKey& o) const { return id == o.id && effectName == o.effectName && boneName == o.boneName; }
  };
  struct sKeyHash {
    size_t operator()(const sKey& k) const;
  };
  struct sValue {
    cJQRefPtr<cIKVEffect> instance;
    uint32 group = 0;
  };
  using tEffects = std::unordered_map<sKey, sValue, sKeyHash>;

  cKVEffectsExtension();

  // kIIDKVEffectsExtension with the extension's interface; the rest the base's.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cSGObject::AddRef(); }
  uint32 Release() override { return cSGObject::Release(); }
  bool IsKindOf(uint32 iid) override { return iid == kIIDKVEffectsExtension || cExtension::IsKindOf(iid); }
  // A detached extension with the same settings and no effects: effect
  // instances belong to one node.
  cINodeExtension* Clone() override;
  const char* GetKeyName() override { return "effectActions"; }
  cSGClassDescriptor GetClassDescriptor() const override {
    return {"cKVEffectsExtension", kClassKVEffectsExtension, 1};
  }
  // The stored form inside the node's record: the base block, then the
  // effects list in the stream form.
  bool Read(cISGResourceReader& in) override;
  bool Write(cISGResourceWriter& out) override;

  // cIKVEffectsExtension.
  void UpdateName() override;
  bool ExecuteAction(sint32 kind, const char* effectName, const char* boneName, uint32 group, uint32 id) override;
  cIKVEffect* AddEffect(uint32 group, const char* effectName, const char* boneName, uint32 id) override;
  bool GetIdsForBone(const char* boneName, std::vector<uint16>& out) override;
  bool RemoveInstance(cIKVEffect* instance) override;
  bool RemoveEffect(const char* effectName, const char* boneName, uint32 id) override;
  cIKVEffect* FindEffect(const char* effectName, const char* boneName, uint32 id) override;
  void StopEffects(bool remove, uint32 group) override;
  void RemoveEffects(uint32 group) override;
  void Flush(bool force) override;
  void SetInstanceFlagA(bool flag) override;
  void SetInstanceFlagB(bool flag) override;
  void ApplyToAll(uint32 a, uint32 b, uint32 c) override;
  void SetParamOfAll(uint32 kind, uintptr_t value) override;
  void UnbindEffects() override;
  void RebindEffects() override;
  bool IsBound() override { return mbBound; }
  bool AnyStarted() override;
  // Version 1, a count of 1 to 999 and the records; a stream of another
  // version or count adds nothing, and so does a stream that ends inside a
  // record. The records of a count of 1000 or more are read past, so that
  // what follows the list still reads. Records whose effect cannot be made
  // are dropped. Key texts are written byte for byte, zero bytes included.
  bool Read(cJQIStream& stream) override;
  bool Write(cJQOStream& stream) override;
  void SetDebugEffect(bool flag) override { mbDebugEffect = flag; }
  void SetTraceLevel(sint32 level) override { mnTraceLevel = level; }

  const tEffects& GetEffects() const { return mEffects; }
  const std::string& GetName() const { return msName; }

 private:
  ~cKVEffectsExtension() override;
  // The owner itself for an empty name or "locator" (any case), else the
  // first transform node of that name (any case) under the owner.
  cObjectGraphNode* FindBone(const char* boneName);
  void Trace(sint32 level, sint32 line, const char* format, ...) JQ_PRINTF_FORMAT(4, 5);
  static cIKVEffectsSystem* EffectsSystem();

  tEffects mEffects;
  bool mbBound = false;
  bool mbInstanceFlagA = false;
  bool mbInstanceFlagB = false;
  bool mbDebugEffect = false;
  sint32 mnTraceLevel = 6;
  std::string msName;
};

cIJQUnknown* KVNewEffectsExtension();
