/*
 * Keeps the identity data common to the channel kinds and moves it to and from a stream. The name
 * drives a mirrored name and two hashes, so SetName recomputes them together. Loading instead
 * fills a scratch record in ReadBase and hands it to ApplyBase, which keeps the hashes it was
 * given. The channel type is reference counted and held by the channel, while IK chains are looked
 * up afresh through the owner resource on each call.
 */
#include "anim/data/SharedChannel.h"

#include <strings.h>

#include "anim/data/AnimResource.h"
#include "anim/runtime/BoneNameHash.h"

cSharedChannel::~cSharedChannel() {
  if (mpType) mpType->Release();
}

bool cSharedChannel::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown || iid == kIIDSerializable || iid == kIIDSerializableObject || iid == kIIDSharedChannel ||
      AnswersInterface(iid)) {
    *out = static_cast<cIJQPersistObject*>(this);
    AddRef();
    return true;
  }
  return false;
}

void cSharedChannel::SetChannelType(cIChannelType* type, uint32 attributeId) {
  if (type != mpType) {
    // The new type gains its reference before the old one is released, so dropping the old type
    // cannot destroy the one being installed.
    if (type) type->AddRef();
    cIChannelType* old = mpType;
    mpType = type;
    if (old) old->Release();
  }
  mnAttributeId = attributeId;
}

void cSharedChannel::SetName(const char* name) {
  mName = name ? name : "";
  cJQString mirrored;
  SwapSidePrefix(mName.c_str(), mirrored);
  mMirroredName.assign(mirrored.Data(), mirrored.Length());
  mnNameHash = HashNameNoCase(mName.c_str());
  mnMirroredNameHash = HashNameNoCase(mMirroredName.c_str());
}

namespace {

// The chain of the resource that holds `channel` whose name equals `name`
// (without regard to case), counting chains from 0 across all targets in
// order; -1 and null when there is none.
cIIKChain* FindResourceIKChain(cISharedChannel* channel, const std::string& name, sint32* index) {
  *index = -1;
  if (name.empty()) return nullptr;
  cIJQPersistObject* owner = channel->GetOwnerResource();
  if (!owner) return nullptr;
  void* face = nullptr;
  if (!owner->QueryInterface(kIIDAnimResource, &face) || !face) return nullptr;
  cIAnimResource* resource = static_cast<cIAnimResource*>(face);
  cIIKChain* found = nullptr;
  sint32 running = 0;
  for (uint32 t = 0; !found && t < resource->GetTargetCount(); ++t) {
    cIAnimTarget* target = resource->GetTarget(t);
    // The count carries on from one target to the next: with 2 chains in target 0 and 3 in target
    // 1, a match on the second chain of target 1 gives 2 + 1 = 3.
    for (uint32 c = 0; c < target->GetIKChainCount(); ++c, ++running) {
      cIIKChain* chain = target->GetIKChain(c);
      if (strcasecmp(chain->GetChainName(), name.c_str()) == 0) {
        found = chain;
        *index = running;
        break;
      }
    }
  }
  resource->Release();
  return found;
}

}  // namespace

sint32 cSharedChannel::FindIKChainIndex() {
  sint32 index = -1;
  FindResourceIKChain(this, mIKChainName, &index);
  return index;
}

cIIKChain* cSharedChannel::FindIKChain() {
  sint32 index = -1;
  return FindResourceIKChain(this, mIKChainName, &index);
}

bool cSharedChannel::ReadBase(cAnimReader& in, sBaseFields& f) {
  cClassDescriptor d;
  cJQString name, chain;
  void* face = nullptr;
  uint32 constant = 0;
  if (!in.ReadClassDescriptor(d) || !in.ReadString(name) || !in.ReadUint32(f.nameHash) ||
      !in.ReadUint32(f.mirroredHash) || !in.ReadObject(kIIDChannelType, &face))
    return false;
  // The record owns the type from here, so a failed read below still releases it through the
  // sBaseFields destructor.
  f.type = AnimFace<cIChannelType>(face);
  if (!in.ReadUint32(f.attributeId) || !in.ReadString(chain) || !in.ReadUint32(constant)) return false;
  f.name.assign(name.Data(), name.Length());
  f.ikChainName.assign(chain.Data(), chain.Length());
  f.constant = constant != 0;
  return true;
}

void cSharedChannel::ApplyBase(sBaseFields& f) {
  mName = f.name;
  cJQString mirrored;
  SwapSidePrefix(mName.c_str(), mirrored);
  mMirroredName.assign(mirrored.Data(), mirrored.Length());
  // The stored hashes, as stored.
  mnNameHash = f.nameHash;
  mnMirroredNameHash = f.mirroredHash;
  mnAttributeId = f.attributeId;
  mIKChainName = f.ikChainName;
  mbConstant = f.constant ? 1 : 0;
  // This virtual call lets a kind rebuild its storage for the type. A record without a type leaves
  // the current one in place, though the attribute id has already changed.
  if (f.type) SetChannelType(f.type, f.attributeId);
}

bool cSharedChannel::WriteBase(cAnimWriter& out) {
  // The field order must match ReadBase. The mirrored name is not written, since ApplyBase derives
  // it again from the name.
  return out.WriteClassDescriptor({"cSharedChannel", kClsidSharedChannel, 8}) &&
         out.WriteString(mName.data(), uint32(mName.size())) && out.WriteUint32(mnNameHash) &&
         out.WriteUint32(mnMirroredNameHash) && out.WriteObject(mpType) && out.WriteUint32(mnAttributeId) &&
         out.WriteString(mIKChainName.data(), uint32(mIKChainName.size())) && out.WriteUint32(mbConstant ? 1 : 0);
}
