#pragma once
// Inverse-kinematics set-ups of an animation: a chain names a run of bones
// (start and end bone), a pole and the strategy that bends it, and holds the
// IK targets that say where the tip goes and how it turns. Neither points at
// scene nodes: they keep names, and for each name the case-insensitive hash
// the runtime compares; names that can refer to a side of the body are also
// kept side-swapped ("l_" and "r_" exchanged) with their own hashes, so that
// mirrored playback binds the other limb.
#include <string>
#include <vector>

#include "anim/data/AnimSerialization.h"
#include "math/MathTypes.h"

constexpr uint32 kClsidIKTarget = 0xEB2A8E03;
constexpr uint32 kIIDIKTarget = 0xEB2A8DFB;
constexpr uint32 kClsidIKChain = 0x7D55B13E;
constexpr uint32 kIIDIKChain = 0x1D55B138;
constexpr uint32 kIIDIKStrategy = 0xC8EE76BF;

// Channel kinds the matching compares (attribute ids of transform nodes, and
// the kinds of the auxiliary channels).
constexpr uint32 kTransformRotation = 0x9B5B3506;
constexpr uint32 kTransformTranslation = 0xFB5B3383;
constexpr uint32 kIKTargetAuxAttribute = 0xE9C7F1A6;
constexpr uint32 kIKChainAuxAttribute = 0xE9C7F1AD;

class cIIKChainController;

// A strategy: the stateless object that knows how to bend one kind of chain.
// A chain holds one and stores it inline; the chain controller calls it with
// itself. Points and rotations are in the space of the skeleton root.
class cIIKStrategy : public cAnimSerializable {
 public:
  // Places the position joints so that the chain reaches the goal, bending
  // towards (or, for a look-at, keeping up towards) the pole. False leaves
  // every joint angle as it was.
  virtual bool Solve(cIIKChainController* controller, const cVector3& goal, const cVector3& pole) = 0;
  // Sets the end joints for a goal rotation; false leaves them as they were.
  virtual bool SolveOrientation(cIIKChainController* controller, const cQuaternion& goal) = 0;
  // Gives the joints their types and the controller its position-joint
  // count (nothing changes while the controller plays an entry).
  virtual void SetUpJoints(cIIKChainController* controller) = 0;

 protected:
  ~cIIKStrategy() override = default;
};

// The six hashes of a target, in stored order.
enum eIKTargetHash : uint32 {
  kIKReferenceHash,
  kIKSwappedReferenceHash,
  kIKRotationHash,
  kIKRotation2Hash,
  kIKControllerHash,
  kIKTargetAuxHash,
  kIKTargetHashCount
};

// Where the tip of a chain must go (a controller channel, possibly relative
// to a bone or another object's node) and the channels that turn it.
class cIIKTarget : public cAnimSerializable {
 public:
  // The chain that holds the target (no reference); null while unheld.
  virtual void SetOwner(cIJQPersistObject* owner) = 0;
  // 0: the controller channel is used directly; 1: relative to a bone of the
  // same skeleton named by the reference name; 2: relative to a node of
  // another object.
  virtual void SetReferenceKind(uint32 kind) = 0;
  // Also keeps the swapped form and both hashes.
  virtual void SetReferenceName(const char* name) = 0;
  // These keep the text and its hash.
  virtual void SetRotationName(const char* name) = 0;
  virtual void SetRotationName2(const char* name) = 0;
  virtual void SetControllerName(const char* name) = 0;
  virtual void SetAuxName(const char* name) = 0;
  virtual cIJQPersistObject* GetOwner() const = 0;
  virtual uint32 GetReferenceKind() const = 0;
  virtual const char* GetReferenceName() const = 0;
  virtual const char* GetSwappedReferenceName() const = 0;
  virtual const char* GetRotationName() const = 0;
  virtual const char* GetRotationName2() const = 0;
  virtual const char* GetControllerName() const = 0;
  virtual const char* GetAuxName() const = 0;
  virtual uint32 GetHash(eIKTargetHash which) const = 0;
  // Rotation kind: either rotation name's hash; translation kind: the
  // controller's; the target's auxiliary kind: the auxiliary name's.
  virtual bool MatchesChannel(uint32 hash, uint32 kind) const = 0;
  // Reference kind 0 and the controller name's hash.
  virtual bool MatchesControllerOfKind0(uint32 hash) const = 0;

 protected:
  ~cIIKTarget() override = default;
};

// The ten hashes of a chain, in stored order; the first six can be set
// directly (SetChainHash).
enum eIKChainHash : uint32 {
  kIKChainNameHash,
  kIKSwappedChainNameHash,
  kIKStartBoneHash,
  kIKEndBoneHash,
  kIKSwappedStartBoneHash,
  kIKSwappedEndBoneHash,
  kIKPoleNameHash,
  kIKPoleReferenceHash,
  kIKSwappedPoleReferenceHash,
  kIKChainAuxHash,
  kIKChainHashCount
};

class cIIKChain : public cAnimSerializable {
 public:
  // The holder (no reference); null when unheld.
  virtual void SetOwner(cIJQPersistObject* owner) = 0;
  // These three keep the text, its swapped form and both hashes.
  virtual void SetChainName(const char* name) = 0;
  virtual void SetStartBoneName(const char* name) = 0;
  virtual void SetEndBoneName(const char* name) = 0;
  // The text and its hash.
  virtual void SetPoleName(const char* name) = 0;
  // The text, its hash and the hash of its swapped form.
  virtual void SetPoleReferenceName(const char* name) = 0;
  virtual void SetAuxName(const char* name) = 0;
  // One of the first six hashes (chain name to swapped end bone): the value
  // becomes the hash, and the text it is the hash of holds the value's four
  // bytes in memory order, so that text and hash stay paired. Other
  // selectors are ignored.
  virtual void SetChainHash(eIKChainHash which, uint32 value) = 0;
  // Takes a reference to the new strategy before it lets go of the old one.
  virtual void SetStrategy(cIIKStrategy* strategy) = 0;
  // Appends with a reference of the chain's own and makes the chain the
  // target's owner.
  virtual void AddTarget(cIIKTarget* target) = 0;
  // Clears the target's owner, drops it from the list (later ones move up)
  // and releases it. The index must be below the count.
  virtual void RemoveTarget(uint32 index) = 0;
  // No reference added; the index must be below the count.
  virtual cIIKTarget* GetTarget(uint32 index) const = 0;
  virtual cIJQPersistObject* GetOwner() const = 0;
  virtual const char* GetChainName() const = 0;
  virtual const char* GetSwappedChainName() const = 0;
  virtual const char* GetStartBoneName() const = 0;
  virtual const char* GetSwappedStartBoneName() const = 0;
  virtual const char* GetEndBoneName() const = 0;
  virtual const char* GetSwappedEndBoneName() const = 0;
  virtual const char* GetPoleName() const = 0;
  virtual const char* GetPoleReferenceName() const = 0;
  virtual const char* GetAuxName() const = 0;
  virtual uint32 GetHash(eIKChainHash which) const = 0;
  // No reference added.
  virtual cIIKStrategy* GetStrategy() const = 0;
  virtual sint32 IndexOfTarget(const cIIKTarget* target) const = 0;
  virtual uint32 GetTargetCount() const = 0;
  // Translation kind with the pole name's hash, the chain's auxiliary kind
  // with the auxiliary name's, else any target's answer.
  virtual bool MatchesChannel(uint32 hash, uint32 kind) const = 0;
  // No pole reference and the pole name's hash, else any target's answer.
  virtual bool MatchesControllerOfKind0(uint32 hash) const = 0;
  // Kind 1 with a pole reference, else any target of that reference kind.
  virtual bool HasReferenceKind(uint32 kind) const = 0;

 protected:
  ~cIIKChain() override = default;
};

class cIKTarget final : public cIIKTarget {
 public:
  static constexpr uint32 kVersion = 2;

  cClassDescriptor GetClassDescriptor() const override { return {"cIKTarget", kClsidIKTarget, kVersion}; }
  uint32 GetInterfaceId() const override { return kIIDIKTarget; }
  // The hashes are taken as stored, not recomputed; the swapped reference
  // name is made from the text.
  bool Read(cAnimReader& in) override;
  bool Write(cAnimWriter& out) override;

  void SetOwner(cIJQPersistObject* owner) override { SetHolder(owner); }
  void SetReferenceKind(uint32 kind) override { mnReferenceKind = kind; }
  void SetReferenceName(const char* name) override;
  void SetRotationName(const char* name) override { SetText(mRotationName, kIKRotationHash, name); }
  void SetRotationName2(const char* name) override { SetText(mRotationName2, kIKRotation2Hash, name); }
  void SetControllerName(const char* name) override { SetText(mControllerName, kIKControllerHash, name); }
  void SetAuxName(const char* name) override { SetText(mAuxName, kIKTargetAuxHash, name); }
  cIJQPersistObject* GetOwner() const override { return GetHolder(); }
  uint32 GetReferenceKind() const override { return mnReferenceKind; }
  const char* GetReferenceName() const override { return mReferenceName.c_str(); }
  const char* GetSwappedReferenceName() const override { return mSwappedReferenceName.c_str(); }
  const char* GetRotationName() const override { return mRotationName.c_str(); }
  const char* GetRotationName2() const override { return mRotationName2.c_str(); }
  const char* GetControllerName() const override { return mControllerName.c_str(); }
  const char* GetAuxName() const override { return mAuxName.c_str(); }
  uint32 GetHash(eIKTargetHash which) const override { return which < kIKTargetHashCount ? mHashes[which] : 0; }
  bool MatchesChannel(uint32 hash, uint32 kind) const override;
  bool MatchesControllerOfKind0(uint32 hash) const override {
    return mnReferenceKind == 0 && hash == mHashes[kIKControllerHash];
  }

 private:
  ~cIKTarget() override = default;
  void SetText(std::string& text, eIKTargetHash hash, const char* name);

  uint32 mnReferenceKind = 0;
  std::string mReferenceName, mSwappedReferenceName, mRotationName, mRotationName2, mControllerName, mAuxName;
  uint32 mHashes[kIKTargetHashCount] = {};
};

class cIKChain final : public cIIKChain {
 public:
  static constexpr uint32 kVersion = 8;

  cClassDescriptor GetClassDescriptor() const override { return {"cIKChain", kClsidIKChain, kVersion}; }
  uint32 GetInterfaceId() const override { return kIIDIKChain; }
  // Versions below 8 have no pole reference (empty, both hashes 0). A count
  // of targets beyond the bytes left fails; a target reference that reads
  // back null is skipped. Nothing changes unless the whole record reads.
  bool Read(cAnimReader& in) override;
  bool Write(cAnimWriter& out) override;

  void SetOwner(cIJQPersistObject* owner) override { SetHolder(owner); }
  void SetChainName(const char* name) override;
  void SetStartBoneName(const char* name) override;
  void SetEndBoneName(const char* name) override;
  void SetPoleName(const char* name) override;
  void SetPoleReferenceName(const char* name) override;
  void SetAuxName(const char* name) override;
  void SetChainHash(eIKChainHash which, uint32 value) override;
  void SetStrategy(cIIKStrategy* strategy) override;
  void AddTarget(cIIKTarget* target) override;
  void RemoveTarget(uint32 index) override;
  cIIKTarget* GetTarget(uint32 index) const override { return mTargets[index]; }
  cIJQPersistObject* GetOwner() const override { return GetHolder(); }
  const char* GetChainName() const override { return mChainName.c_str(); }
  const char* GetSwappedChainName() const override { return mSwappedChainName.c_str(); }
  const char* GetStartBoneName() const override { return mStartBone.c_str(); }
  const char* GetSwappedStartBoneName() const override { return mSwappedStartBone.c_str(); }
  const char* GetEndBoneName() const override { return mEndBone.c_str(); }
  const char* GetSwappedEndBoneName() const override { return mSwappedEndBone.c_str(); }
  const char* GetPoleName() const override { return mPoleName.c_str(); }
  const char* GetPoleReferenceName() const override { return mPoleReference.c_str(); }
  const char* GetAuxName() const override { return mAuxName.c_str(); }
  uint32 GetHash(eIKChainHash which) const override { return which < kIKChainHashCount ? mHashes[which] : 0; }
  cIIKStrategy* GetStrategy() const override { return mpStrategy; }
  sint32 IndexOfTarget(const cIIKTarget* target) const override;
  uint32 GetTargetCount() const override { return uint32(mTargets.size()); }
  bool MatchesChannel(uint32 hash, uint32 kind) const override;
  bool MatchesControllerOfKind0(uint32 hash) const override;
  bool HasReferenceKind(uint32 kind) const override;

 private:
  // Clears its own owner link, lets go of the strategy and removes every
  // target (clearing their owner links).
  ~cIKChain() override;
  void ClearTargets();

  cIIKStrategy* mpStrategy = nullptr;
  std::string mChainName, mSwappedChainName, mStartBone, mSwappedStartBone, mEndBone, mSwappedEndBone;
  std::string mPoleName, mPoleReference, mAuxName;
  std::vector<cIIKTarget*> mTargets;
  uint32 mHashes[kIKChainHashCount] = {};
};

cIJQUnknown* NewIKTarget();
cIJQUnknown* NewIKChain();
