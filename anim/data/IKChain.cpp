/*
 * Builds, matches and stores the names and hashes of IK chains and their targets. The setters
 * renew a text and its hashes together, while the matching methods compare hashes alone and pass
 * on to the targets what the chain itself does not match. A chain owns a reference to its strategy
 * and to each target, and a target points back at its chain without one, so targets enter and
 * leave the list through AddTarget and RemoveTarget. Both Read methods gather the whole record in
 * locals before they change the object, and must take the fields in the order the matching Write
 * puts them out.
 */
#include "anim/data/IKChain.h"

#include <cstring>

#include "anim/data/ChannelType.h"
#include "anim/runtime/BoneNameHash.h"

namespace {

// The input ends at its first zero byte, while the result is taken by its length.
std::string IKSwapped(const std::string& name) {
  cJQString swapped;
  SwapSidePrefix(name.c_str(), swapped);
  return std::string(swapped.Data(), swapped.Length());
}

// Copying by length keeps zero bytes inside the text, which SetChainHash can put there.
std::string IKText(const cJQString& s) { return std::string(s.Data(), s.Length()); }

bool IKWriteText(cAnimWriter& out, const std::string& s) { return out.WriteString(s.data(), uint32(s.size())); }

}  // namespace

// The cast settles through which base the new object becomes a cIJQUnknown.
cIJQUnknown* NewIKTarget() { return static_cast<cIJQPersistObject*>(new cIKTarget()); }
cIJQUnknown* NewIKChain() { return static_cast<cIJQPersistObject*>(new cIKChain()); }

// ---------------------------------------------------------------- target

void cIKTarget::SetText(std::string& text, eIKTargetHash hash, const char* name) {
  text = name ? name : "";
  // Hashes the stored text rather than the argument, so null and an empty name give the same hash.
  mHashes[hash] = HashNameNoCase(text.c_str());
}

void cIKTarget::SetReferenceName(const char* name) {
  mReferenceName = name ? name : "";
  mSwappedReferenceName = IKSwapped(mReferenceName);
  mHashes[kIKReferenceHash] = HashNameNoCase(mReferenceName.c_str());
  mHashes[kIKSwappedReferenceHash] = HashNameNoCase(mSwappedReferenceName.c_str());
}

// The reference kind plays no part here, unlike in MatchesControllerOfKind0. A controller's hash
// asked for with the rotation kind matches only if a rotation name has that hash too.
bool cIKTarget::MatchesChannel(uint32 hash, uint32 kind) const {
  switch (kind) {
    case kTransformRotation:
      return hash == mHashes[kIKRotationHash] || hash == mHashes[kIKRotation2Hash];
    case kTransformTranslation:
      return hash == mHashes[kIKControllerHash];
    case kIKTargetAuxAttribute:
      return hash == mHashes[kIKTargetAuxHash];
    default:
      return false;
  }
}

bool cIKTarget::Write(cAnimWriter& out) {
  if (!out.WriteClassDescriptor(GetClassDescriptor()) || !out.WriteUint32(mnReferenceKind)) return false;
  // The swapped reference name is left out because Read makes it again from the reference name;
  // its hash is stored with the others.
  for (const std::string* s : {&mReferenceName, &mRotationName, &mRotationName2, &mControllerName, &mAuxName})
    if (!IKWriteText(out, *s)) return false;
  for (uint32 h : mHashes)
    if (!out.WriteUint32(h)) return false;
  return true;
}

bool cIKTarget::Read(cAnimReader& in) {
  cClassDescriptor d;
  uint32 kind = 0;
  cJQString texts[5];
  uint32 hashes[kIKTargetHashCount] = {};
  if (!in.ReadClassDescriptor(d) || !in.ReadUint32(kind)) return false;
  for (cJQString& t : texts)
    if (!in.ReadString(t)) return false;
  for (uint32& h : hashes)
    if (!in.ReadUint32(h)) return false;
  // Nothing can fail to read from here on, so a failed read leaves the target as it was.
  mnReferenceKind = kind;
  mReferenceName = IKText(texts[0]);
  mSwappedReferenceName = IKSwapped(mReferenceName);
  mRotationName = IKText(texts[1]);
  mRotationName2 = IKText(texts[2]);
  mControllerName = IKText(texts[3]);
  mAuxName = IKText(texts[4]);
  std::memcpy(mHashes, hashes, sizeof mHashes);
  return true;
}

// ---------------------------------------------------------------- chain

cIKChain::~cIKChain() {
  SetHolder(nullptr);
  SetStrategy(nullptr);
  // A target may outlive the chain through references held elsewhere, so its owner link to this
  // chain must be cleared first.
  ClearTargets();
}

void cIKChain::ClearTargets() {
  while (!mTargets.empty()) RemoveTarget(0);
}

void cIKChain::SetChainName(const char* name) {
  mChainName = name ? name : "";
  mSwappedChainName = IKSwapped(mChainName);
  mHashes[kIKChainNameHash] = HashNameNoCase(mChainName.c_str());
  mHashes[kIKSwappedChainNameHash] = HashNameNoCase(mSwappedChainName.c_str());
}

void cIKChain::SetStartBoneName(const char* name) {
  mStartBone = name ? name : "";
  mSwappedStartBone = IKSwapped(mStartBone);
  mHashes[kIKStartBoneHash] = HashNameNoCase(mStartBone.c_str());
  mHashes[kIKSwappedStartBoneHash] = HashNameNoCase(mSwappedStartBone.c_str());
}

void cIKChain::SetEndBoneName(const char* name) {
  mEndBone = name ? name : "";
  mSwappedEndBone = IKSwapped(mEndBone);
  mHashes[kIKEndBoneHash] = HashNameNoCase(mEndBone.c_str());
  mHashes[kIKSwappedEndBoneHash] = HashNameNoCase(mSwappedEndBone.c_str());
}

void cIKChain::SetPoleName(const char* name) {
  mPoleName = name ? name : "";
  mHashes[kIKPoleNameHash] = HashNameNoCase(mPoleName.c_str());
}

// The swapped text is not kept, only its hash. A non-zero hash of the unswapped name is what marks
// the chain as having a pole reference in the methods below.
void cIKChain::SetPoleReferenceName(const char* name) {
  mPoleReference = name ? name : "";
  mHashes[kIKPoleReferenceHash] = HashNameNoCase(mPoleReference.c_str());
  mHashes[kIKSwappedPoleReferenceHash] = HashNameNoCase(IKSwapped(mPoleReference).c_str());
}

void cIKChain::SetAuxName(const char* name) {
  mAuxName = name ? name : "";
  mHashes[kIKChainAuxHash] = HashNameNoCase(mAuxName.c_str());
}

void cIKChain::SetChainHash(eIKChainHash which, uint32 value) {
  // The order must follow eIKChainHash, since the selector indexes this table as well as mHashes:
  // kIKEndBoneHash is 3 and picks mEndBone. The check below keeps selectors from 6 up out of the
  // table.
  std::string* texts[] = {&mChainName, &mSwappedChainName, &mStartBone,
                          &mEndBone,   &mSwappedStartBone, &mSwappedEndBone};
  if (which > kIKSwappedEndBoneHash) return;
  mHashes[which] = value;
  char bytes[4];
  std::memcpy(bytes, &value, 4);
  // The length is given because the value may contain zero bytes. Only the selected entry changes;
  // its side-swapped partner keeps its text and hash.
  texts[which]->assign(bytes, 4);
}

void cIKChain::SetStrategy(cIIKStrategy* strategy) {
  if (strategy == mpStrategy) return;
  if (strategy) strategy->AddRef();
  cIIKStrategy* old = mpStrategy;
  // The member already points at the new strategy when the old one is released, so code run by
  // that release never finds the old pointer here.
  mpStrategy = strategy;
  if (old) old->Release();
}

// Duplicates are not looked for: a target added twice has two entries, each with its own
// reference. A target already held by another chain gets this one as its owner.
void cIKChain::AddTarget(cIIKTarget* target) {
  if (!target) return;
  target->AddRef();
  mTargets.push_back(target);
  target->SetOwner(this);
}

void cIKChain::RemoveTarget(uint32 index) {
  if (index >= mTargets.size()) return;
  cIIKTarget* target = mTargets[index];
  // A target held by another chain as well keeps that chain as its owner.
  if (target->GetOwner() == this) target->SetOwner(nullptr);
  mTargets.erase(mTargets.begin() + index);
  // Released last, since this may be the final reference and the owner link and list entry must be
  // dealt with before it.
  target->Release();
}

// Compares pointers, not contents. Null gives -1, as AddTarget never stores it.
sint32 cIKChain::IndexOfTarget(const cIIKTarget* target) const {
  for (size_t i = 0; i < mTargets.size(); ++i)
    if (mTargets[i] == target) return sint32(i);
  return -1;
}

bool cIKChain::MatchesChannel(uint32 hash, uint32 kind) const {
  if (kind == kTransformTranslation && hash == mHashes[kIKPoleNameHash]) return true;
  if (kind == kIKChainAuxAttribute && hash == mHashes[kIKChainAuxHash]) return true;
  for (const cIIKTarget* t : mTargets)
    if (t->MatchesChannel(hash, kind)) return true;
  return false;
}

bool cIKChain::MatchesControllerOfKind0(uint32 hash) const {
  // A zero pole reference hash stands for no pole reference, the state Read leaves for versions
  // below 8.
  if (mHashes[kIKPoleReferenceHash] == 0 && hash == mHashes[kIKPoleNameHash]) return true;
  for (const cIIKTarget* t : mTargets)
    if (t->MatchesControllerOfKind0(hash)) return true;
  return false;
}

// A pole reference counts as kind 1, so a chain without targets can still answer true for 1.
bool cIKChain::HasReferenceKind(uint32 kind) const {
  if (kind == 1 && mHashes[kIKPoleReferenceHash] != 0) return true;
  for (const cIIKTarget* t : mTargets)
    if (t->GetReferenceKind() == kind) return true;
  return false;
}

bool cIKChain::Write(cAnimWriter& out) {
  if (!out.WriteClassDescriptor(GetClassDescriptor()) || !out.WriteObject(mpStrategy)) return false;
  for (const std::string* s : {&mChainName, &mStartBone, &mEndBone, &mPoleName, &mPoleReference, &mAuxName})
    if (!IKWriteText(out, *s)) return false;
  // The chain name's two hashes and those of the swapped bone names are not stored; Read computes
  // them from the texts.
  for (eIKChainHash h : {kIKStartBoneHash, kIKEndBoneHash, kIKPoleNameHash, kIKPoleReferenceHash,
                         kIKSwappedPoleReferenceHash, kIKChainAuxHash})
    if (!out.WriteUint32(mHashes[h])) return false;
  return WriteHeldReferences(out, GetOwnerResource(), mTargets);
}

bool cIKChain::Read(cAnimReader& in) {
  cClassDescriptor d;
  if (!in.ReadClassDescriptor(d)) return false;
  // A version 7 record has five texts and four hashes, a version 8 record six of each. The skipped
  // hashes keep their initial 0.
  const bool withPoleReference = d.mnVersion >= 8;
  void* face = nullptr;
  if (!in.ReadObject(kIIDIKStrategy, &face)) return false;
  cJQRefPtr<cIIKStrategy> strategy;
  strategy.Attach(AnimFace<cIIKStrategy>(face));
  cJQString chain, start, end, pole, poleReference, aux;
  if (!in.ReadString(chain) || !in.ReadString(start) || !in.ReadString(end) || !in.ReadString(pole) ||
      (withPoleReference && !in.ReadString(poleReference)) || !in.ReadString(aux))
    return false;
  uint32 startHash = 0, endHash = 0, poleHash = 0, poleReferenceHash = 0, swappedPoleReferenceHash = 0, auxHash = 0;
  if (!in.ReadUint32(startHash) || !in.ReadUint32(endHash) || !in.ReadUint32(poleHash) ||
      (withPoleReference && (!in.ReadUint32(poleReferenceHash) || !in.ReadUint32(swappedPoleReferenceHash))) ||
      !in.ReadUint32(auxHash))
    return false;
  uint32 count = 0;
  // Each target is at least an absent-reference byte.
  if (!in.ReadCount(count, 1)) return false;
  // The temporary list keeps the targets referenced until the chain takes its own references, and
  // lets them go if a later step fails.
  std::vector<cJQRefPtr<cIIKTarget>> targets;
  for (uint32 i = 0; i < count; ++i) {
    void* p = nullptr;
    if (!in.ReadObjectRef(kIIDIKTarget, &p)) return false;
    cJQRefPtr<cIIKTarget> target;
    target.Attach(AnimFace<cIIKTarget>(p));
    // A damaged record's null reference is skipped.
    if (target) targets.push_back(target);
  }
  if (in.Failed()) return false;

  SetStrategy(strategy.get());
  mChainName = IKText(chain);
  mSwappedChainName = IKSwapped(mChainName);
  mStartBone = IKText(start);
  mSwappedStartBone = IKSwapped(mStartBone);
  mEndBone = IKText(end);
  mSwappedEndBone = IKSwapped(mEndBone);
  mPoleName = IKText(pole);
  mPoleReference = IKText(poleReference);
  mAuxName = IKText(aux);
  mHashes[kIKChainNameHash] = HashNameNoCase(mChainName.c_str());
  mHashes[kIKSwappedChainNameHash] = HashNameNoCase(mSwappedChainName.c_str());
  // The stored value is used even if it differs from the text's hash, so one set through
  // SetChainHash survives saving.
  mHashes[kIKStartBoneHash] = startHash;
  mHashes[kIKEndBoneHash] = endHash;
  mHashes[kIKSwappedStartBoneHash] = HashNameNoCase(mSwappedStartBone.c_str());
  mHashes[kIKSwappedEndBoneHash] = HashNameNoCase(mSwappedEndBone.c_str());
  mHashes[kIKPoleNameHash] = poleHash;
  mHashes[kIKPoleReferenceHash] = poleReferenceHash;
  mHashes[kIKSwappedPoleReferenceHash] = swappedPoleReferenceHash;
  mHashes[kIKChainAuxHash] = auxHash;
  // The old targets go before the new ones are added. One that is in both lists survives because
  // the temporary list still holds it.
  ClearTargets();
  for (auto& t : targets) AddTarget(t.get());
  return true;
}
