#pragma once
// Shared channels: the animation data of one animated quantity of one target
// (a bone's rotation, a node's position, a scalar attribute) inside an
// animation resource, where several outlets can share it. cSharedChannel
// carries what every kind has: the name and its mirrored form with their
// hashes, the channel type, the animated attribute, the IK chain served, the
// owner and the constant flag. The kinds (cubic keys, uniform frames, hair
// function) fill in the sampling and editing.
#include <string>

#include "anim/data/ChannelType.h"

class cIIKChain;

constexpr uint32 kIIDSharedChannel = 0xFB01A840;
constexpr uint32 kClsidSharedChannel = 0xDB01A847;
constexpr uint32 kIIDAnimResource = 0x7B007916;

class cISharedChannel : public cAnimSerializable {
 public:
  virtual void SetChannelType(cIChannelType* type, uint32 attributeId) = 0;
  virtual void SetOwner(cIJQPersistObject* owner) = 0;
  virtual void SetName(const char* name) = 0;
  virtual void SetIKChainName(const char* name) = 0;
  virtual void Unused(uint32) = 0;
  virtual bool UpdateConstantFlag(bool force) = 0;
  virtual void CollapseConstant() = 0;
  virtual void ClearRange(float32 t0, float32 t1, float32 length, bool skipEmpty) = 0;
  virtual cIChannelType* GetChannelType() const = 0;
  virtual uint32 GetAttributeId() const = 0;
  virtual bool EvaluateCached(float32 time, sint32* hints, sEulerCache* cache, float32* rotation) = 0;
  virtual bool Evaluate(float32 time, sint32* hints, cChannelData* value) = 0;
  virtual const char* GetName() const = 0;
  virtual void GetMirroredName(cIJQString& out) const = 0;
  virtual uint32 GetNameHash() const = 0;
  virtual uint32 GetMirroredNameHash() const = 0;
  virtual const char* GetIKChainName() const = 0;
  virtual sint32 FindIKChainIndex() = 0;
  virtual cIIKChain* FindIKChain() = 0;
  virtual float32 GetDuration() const = 0;
  virtual bool IsValid() const = 0;
  virtual bool IsConstant() const = 0;

 protected:
  ~cISharedChannel() override = default;
};

class cSharedChannel : public cISharedChannel {
 public:
  // 1, the two serializable ids and kIIDSharedChannel; a kind adds its own
  // through GetInterfaceId and ExtraInterface.
  bool QueryInterface(uint32 iid, void** out) override;
  cClassDescriptor GetClassDescriptor() const override { return {"cSharedChannel", kClsidSharedChannel, 8}; }
  uint32 GetInterfaceId() const override { return kIIDSharedChannel; }

  void SetChannelType(cIChannelType* type, uint32 attributeId) override;
  void SetOwner(cIJQPersistObject* owner) override { SetHolder(owner); }
  void SetName(const char* name) override;
  void SetIKChainName(const char* name) override { mIKChainName = name ? name : ""; }
  void Unused(uint32) override {}
  cIChannelType* GetChannelType() const override { return mpType; }
  uint32 GetAttributeId() const override { return mnAttributeId; }
  const char* GetName() const override { return mName.c_str(); }
  void GetMirroredName(cIJQString& out) const override {
    out.AssignChars(mMirroredName.data(), uint32(mMirroredName.size()));
  }
  uint32 GetNameHash() const override { return mnNameHash; }
  uint32 GetMirroredNameHash() const override { return mnMirroredNameHash; }
  const char* GetIKChainName() const override { return mIKChainName.c_str(); }
  // The owning resource's IK chains, counted from 0 across its targets in
  // order: the first whose name equals the IK chain name (without regard to
  // case) gives its count and itself (no reference); -1 and null without a
  // name, an owning animation resource or a match.
  sint32 FindIKChainIndex() override;
  cIIKChain* FindIKChain() override;
  bool IsConstant() const override { return mbConstant != 0; }

  // The class's own operations.
  virtual cIJQPersistObject* GetOwner() const { return GetHolder(); }
  virtual void SetConstant(uint8 flag) { mbConstant = flag; }

  // The base's header and fields. A kind reads its own header first, then
  // these, then its fields; `type` receives the stored channel type (a
  // reference, or null) for the kind to hand to SetChannelType once the
  // whole record has read. Nothing is changed here.
  struct sBaseFields {
    std::string name;
    uint32 nameHash = 0, mirroredHash = 0, attributeId = 0;
    std::string ikChainName;
    bool constant = false;
    cIChannelType* type = nullptr;
    ~sBaseFields() {
      if (type) type->Release();
    }
  };
  static bool ReadBase(cAnimReader& in, sBaseFields& fields);
  // Stores what ReadBase gave (SetChannelType through the kind when a type
  // was stored).
  void ApplyBase(sBaseFields& fields);
  bool WriteBase(cAnimWriter& out);

 protected:
  // An extra interface id a kind answers with its face.
  virtual bool AnswersInterface(uint32 iid) const { return iid == GetInterfaceId(); }
  ~cSharedChannel() override;

  std::string mName;
  std::string mMirroredName;
  uint32 mnNameHash = 0;
  uint32 mnMirroredNameHash = 0;
  cIChannelType* mpType = nullptr;
  uint32 mnAttributeId = 0;
  std::string mIKChainName;
  uint8 mbConstant = 0;
};
