/*
 * Implements the editable animation as a tree of counted objects: a resource keeps targets and one
 * event channel, a target keeps shared channels and IK chains, and each kept object has a plain
 * link back to its holder. Adding takes a reference before setting that link; removing clears the
 * link only while it still points here, then releases. The readers fill local variables first and
 * change the fields kept here only once the record has been read. The free functions near the top
 * pick out optional channels by name and choose the phase for one side of a cycle.
 */
#include "anim/data/AnimResource.h"

#include <strings.h>

#include <cmath>

#include "framework/core/JQNodeIds.h"

cIJQUnknown* NewAnimTarget() { return static_cast<cIJQPersistObject*>(new cAnimTarget()); }
// The object inherits cIJQUnknown along more than one path, through cAnimResourceBase and through
// cIAnimResource, so a direct conversion would be ambiguous. The cast names the path that is
// handed out.
cIJQUnknown* NewAnimResource() { return static_cast<cJQPersistResource*>(new cAnimResource()); }

namespace {

const char* const kOptionalBodyNames[] = {
    "r_longsleeve", "r_shortsleeve", "l_longsleeve", "l_shortsleeve", "r_pantsleg", "r_shorts", "l_pantsleg",
    "l_shorts",     "dress",         "ponytail",     "breathe_trans", "r_thumb0",   "r_thumb1", "r_thumb2",
    "r_index0",     "r_index1",      "r_pinky0",     "r_pinky1",      "l_thumb0",   "l_thumb1", "l_thumb2",
    "l_index0",     "l_index1",      "l_pinky0",     "l_pinky1",      "r_toe",      "l_toe"};
const char* const kOptionalFaceNames[] = {
    "r_eye",     "l_eye",     "r_brow",   "l_brow",   "r_scrunch", "l_scrunch", "pinch",   "r_zcorner", "l_zcorner",
    "r_ycorner", "l_ycorner", "r_xcorner", "l_xcorner", "zt_mouth", "zb_mouth", "y_mouth", "x_mouth",   "r_growl",
    "l_growl",   "x_nose",    "z_nose",   "y_nose",   "r_cheekpuff", "l_cheekpuff", "t_topgrow"};

template <size_t N>
bool InList(const char* const (&list)[N], const char* name) {
  if (!name) return false;
  for (const char* entry : list)
    if (strcasecmp(entry, name) == 0) return true;
  return false;
}

// Built from pointer and length rather than from a zero-ended string, so that a zero byte inside
// the stored text does not cut it short.
std::string AnimText(const cJQString& s) { return std::string(s.Data(), s.Length()); }

}  // namespace

// The attribute chooses the list before the name is looked up: "R_Thumb0" as a bone orientation is
// optional, but the same name as a morph weight is sought among the face names and is not. A null
// name is never optional.
bool IsOptionalChannel(uint32 attributeId, const char* name) {
  if (attributeId == kMorphWeight) return InList(kOptionalFaceNames, name);
  if (attributeId == kBoneTranslation || attributeId == kBoneOrientation) return InList(kOptionalBodyNames, name);
  return false;
}

float32 AnimPhaseForSide(float32 phase, float32 directionAngle, bool flip) {
  // The constants are pi/8 and 4/pi, so the angle is counted in steps of 45 degrees, backwards and
  // shifted by 0.39 of a step. An angle of -pi/2 gives 0.39 + 2 = 2.39, hence k = 2 below; with
  // phase 0 that sets `side`, so flip = true returns 0 and flip = false returns 0.5.
  const float32 octant = 0.39269909f - directionAngle * 1.2732395f;
  // Truncated towards zero; an angle too large for 32 bits counts as 0.
  const sint32 whole = std::isfinite(octant) && std::fabs(octant) < 2147483648.0f ? sint32(octant) : 0;
  // The mask folds negative steps into 0 to 7 as well: -1 becomes 7 and -6 becomes 2.
  const sint32 k = whole & 7;
  const bool side = (phase == 0.0f && (k == 2 || k == 3)) || (phase == 0.5f && (k == 1 || k == 2));
  if (side == flip) return phase;
  const float32 shifted = phase + 0.5f;
  // Takes the whole part off, so 0.5 + 0.5 gives 0 and 0.75 + 0.5 gives 0.25. The cast is used
  // only inside the 32-bit range, because converting a larger float to an integer is undefined;
  // beyond it std::trunc does the same work.
  const float32 wholePart =
      std::isfinite(shifted) && std::fabs(shifted) < 2147483648.0f ? float32(sint32(shifted)) : std::trunc(shifted);
  return shifted - wholePart;
}

// ---------------------------------------------------------------- target

cAnimTarget::~cAnimTarget() {
  SetHolder(nullptr);
  // Channels and chains may outlive the target through references held elsewhere, so their links
  // back here must go before the memory does.
  Clear();
}

// Removes from the back, where erasing moves no other element, and through the Remove methods, so
// that owner links and references are settled one by one.
void cAnimTarget::Clear() {
  while (!mChannels.empty()) RemoveSharedChannel(uint32(mChannels.size() - 1));
  while (!mChains.empty()) RemoveIKChain(uint32(mChains.size() - 1));
}

// The same channel can be added to several targets, and the last one to add it becomes its owner.
// No check is made for a channel already in the list; each entry carries its own reference.
void cAnimTarget::AddSharedChannel(cISharedChannel* channel) {
  if (!channel) return;
  channel->AddRef();
  mChannels.push_back(channel);
  channel->SetOwner(this);
}

void cAnimTarget::RemoveSharedChannel(uint32 index) {
  if (index >= mChannels.size()) return;
  cISharedChannel* channel = mChannels[index];
  // A channel another target shares keeps that target as its owner.
  if (channel->GetHolder() == this) channel->SetOwner(nullptr);
  mChannels.erase(mChannels.begin() + index);
  // Released last: this can be the final reference, after which the channel must not be touched.
  channel->Release();
}

sint32 cAnimTarget::FindSharedChannel(const cISharedChannel* channel) const {
  for (size_t i = 0; i < mChannels.size(); ++i)
    if (mChannels[i] == channel) return sint32(i);
  return -1;
}

cISharedChannel* cAnimTarget::FindSharedChannelByName(const char* name, uint32 attributeId) const {
  for (cISharedChannel* c : mChannels)
    if (c->GetAttributeId() == attributeId && strcasecmp(c->GetName(), name ? name : "") == 0) return c;
  return nullptr;
}

cISharedChannel* cAnimTarget::FindSharedChannelByIds(uint32 nameHash, uint32 attributeId) const {
  for (cISharedChannel* c : mChannels)
    if (c->GetNameHash() == nameHash && c->GetAttributeId() == attributeId) return c;
  return nullptr;
}

void cAnimTarget::AddIKChain(cIIKChain* chain) {
  if (!chain) return;
  chain->AddRef();
  mChains.push_back(chain);
  chain->SetOwner(this);
}

void cAnimTarget::RemoveIKChain(uint32 index) {
  if (index >= mChains.size()) return;
  cIIKChain* chain = mChains[index];
  if (chain->GetOwner() == this) chain->SetOwner(nullptr);
  mChains.erase(mChains.begin() + index);
  chain->Release();
}

sint32 cAnimTarget::FindIKChain(const cIIKChain* chain) const {
  for (size_t i = 0; i < mChains.size(); ++i)
    if (mChains[i] == chain) return sint32(i);
  return -1;
}

cIIKChain* cAnimTarget::FindIKChainByName(const char* name) const {
  for (cIIKChain* c : mChains)
    if (strcasecmp(c->GetChainName(), name ? name : "") == 0) return c;
  return nullptr;
}

cIIKChain* cAnimTarget::FindIKChainById(uint32 hash) const {
  for (cIIKChain* c : mChains)
    if (c->GetHash(kIKChainNameHash) == hash) return c;
  return nullptr;
}

bool cAnimTarget::IsChannelFreeOfChains(uint32 index) const {
  const cISharedChannel* channel = mChannels[index];
  for (const cIIKChain* c : mChains)
    if (c->MatchesChannel(channel->GetNameHash(), channel->GetAttributeId())) return false;
  return true;
}

// The attribute plays no part here, unlike in IsChannelFreeOfChains: any channel with the
// controller's name hash counts as used.
bool cAnimTarget::IsChannelUsedByChains(uint32 index) const {
  const uint32 hash = mChannels[index]->GetNameHash();
  for (const cIIKChain* c : mChains)
    if (c->MatchesControllerOfKind0(hash)) return true;
  return false;
}

bool cAnimTarget::IsUsedByChains(uint32 referenceKind) const {
  for (const cIIKChain* c : mChains)
    if (c->HasReferenceKind(referenceKind)) return true;
  return false;
}

bool cAnimTarget::Write(cAnimWriter& out) {
  if (!out.WriteClassDescriptor(GetClassDescriptor()) || !out.WriteString(mName.data(), uint32(mName.size())) ||
      !out.WriteUint32(mnKind))
    return false;
  return WriteHeldReferences(out, GetOwnerResource(), mChannels) &&
         WriteHeldReferences(out, GetOwnerResource(), mChains);
}

namespace {

// `count` references of one kind; nulls (absent, unresolved or of another
// kind) are skipped.
template <class T>
bool ReadReferences(cAnimReader& in, uint32 iid, std::vector<cJQRefPtr<T>>& out) {
  uint32 count = 0;
  if (!in.ReadCount(count, 1)) return false;
  // Skipped nulls close up: of three references whose second is null, the third lands at index 1.
  // A failed read ends the whole list.
  for (uint32 i = 0; i < count; ++i) {
    void* p = nullptr;
    if (!in.ReadObjectRef(iid, &p)) return false;
    cJQRefPtr<T> object;
    object.Attach(AnimFace<T>(p));
    if (object) out.push_back(object);
  }
  return !in.Failed();
}

}  // namespace

bool cAnimTarget::Read(cAnimReader& in) {
  cClassDescriptor d;
  cJQString name;
  uint32 kind = 0;
  // These smart pointers keep the new objects alive until the Add calls below have taken
  // references of their own, including across Clear, which may release the same objects from the
  // old lists.
  std::vector<cJQRefPtr<cISharedChannel>> channels;
  std::vector<cJQRefPtr<cIIKChain>> chains;
  if (!in.ReadClassDescriptor(d) || !in.ReadString(name) || !in.ReadUint32(kind) ||
      !ReadReferences(in, kIIDSharedChannel, channels) || !ReadReferences(in, kIIDIKChain, chains))
    return false;
  mName = AnimText(name);
  mnKind = kind;
  Clear();
  for (auto& c : channels) AddSharedChannel(c.get());
  for (auto& c : chains) AddIKChain(c.get());
  return true;
}

// ---------------------------------------------------------------- resource

cAnimResource::~cAnimResource() {
  SetEventChannel(nullptr);
  ClearTargets();
}

bool cAnimResource::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // The cast matters because the result leaves as a bare void*: cIAnimResource is one of several
  // bases and need not start where the object does. The reference added here belongs to the
  // caller.
  if (iid == kIIDAnimResource) {
    *out = static_cast<cIAnimResource*>(this);
    AddRef();
    return true;
  }
  return cAnimResourceBase::QueryInterface(iid, out);
}

void cAnimResource::ClearTargets() {
  while (!mTargets.empty()) RemoveTarget(uint32(mTargets.size() - 1));
}

void cAnimResource::AddTarget(cIAnimTarget* target) {
  if (!target) return;
  target->AddRef();
  mTargets.push_back(target);
  target->SetOwner(GetPersistObject());
}

void cAnimResource::RemoveTarget(uint32 index) {
  if (index >= mTargets.size()) return;
  cIAnimTarget* target = mTargets[index];
  if (target->GetOwner() == GetPersistObject()) target->SetOwner(nullptr);
  mTargets.erase(mTargets.begin() + index);
  target->Release();
}

cIAnimTarget* cAnimResource::FindTargetByKind(uint32 kind, uint32 start) const {
  for (size_t i = start; i < mTargets.size(); ++i)
    if (mTargets[i]->GetKind() == kind) return mTargets[i];
  return nullptr;
}

cIAnimTarget* cAnimResource::FindNextBoneTarget(uint32 start) const {
  for (size_t i = start; i < mTargets.size(); ++i)
    if (mTargets[i]->IsBoneTarget()) return mTargets[i];
  return nullptr;
}

uint32 cAnimResource::CountTargetsOfKind(uint32 kind) const {
  uint32 n = 0;
  for (const cIAnimTarget* t : mTargets) n += t->GetKind() == kind;
  return n;
}

uint32 cAnimResource::CountBoneTargets() const {
  uint32 n = 0;
  for (const cIAnimTarget* t : mTargets) n += t->IsBoneTarget();
  return n;
}

bool cAnimResource::AnyTargetUsedByChains(uint32 referenceKind) const {
  for (const cIAnimTarget* t : mTargets)
    if (t->IsUsedByChains(referenceKind)) return true;
  return false;
}

sint32 cAnimResource::FindTarget(const cIAnimTarget* target) const {
  for (size_t i = 0; i < mTargets.size(); ++i)
    if (mTargets[i] == target) return sint32(i);
  return -1;
}

void cAnimResource::SetEventChannel(cIEventChannel* channel) {
  // Setting the channel already held changes no count; it only renews the owner link, which
  // another holder may have taken in the meantime.
  if (channel == mpEventChannel) {
    if (channel) channel->SetOwner(GetPersistObject());
    return;
  }
  // The new channel is counted before the old one is released, since that release could otherwise
  // destroy the new one if the old one held its last reference.
  if (channel) channel->AddRef();
  cIEventChannel* old = mpEventChannel;
  mpEventChannel = channel;
  if (old) {
    if (old->GetOwner() == GetPersistObject()) old->SetOwner(nullptr);
    old->Release();
  }
  if (channel) channel->SetOwner(GetPersistObject());
}

void cAnimResource::StripOptionalChannels() {
  // Later calls return at once, so channels added after the first run stay.
  if (!mbStripPending) return;
  for (cIAnimTarget* target : mTargets) {
    const bool bone = target->IsBoneTarget();
    const bool morph = target->GetKind() == 7;
    if (!bone && !morph) continue;
    // Counts down so that a removal shifts only channels already visited: three channels are
    // visited as 2, 1, 0, and for an empty target the loop is not entered.
    for (uint32 i = target->GetSharedChannelCount(); i-- > 0;) {
      cISharedChannel* c = target->GetSharedChannel(i);
      const uint32 attribute = c->GetAttributeId();
      const bool kindMatches =
          bone ? (attribute == kBoneTranslation || attribute == kBoneOrientation) : attribute == kMorphWeight;
      // The attribute must suit the kind of target as well: a morph weight named "l_brow" inside a
      // bone target is kept.
      if (kindMatches && IsOptionalChannel(attribute, c->GetName())) target->RemoveSharedChannel(i);
    }
  }
  mbStripPending = false;
}

sAnimKey cAnimResource::GetCacheKey() {
  cJQResourceKey key;
  GetKey(&key);
  return {key.mnInstance, key.mnInstanceHigh};
}

bool cAnimResource::Write(cAnimWriter& out) {
  if (!out.WriteClassDescriptor(GetClassDescriptor()) || !WriteResourceBlock(out) ||
      !out.WriteString(mName.data(), uint32(mName.size())) ||
      !out.WriteString(mSecondName.data(), uint32(mSecondName.size())) || !out.WriteFloat(mfDuration) ||
      !out.WriteFloat(mfValue2) || !out.WriteUint32(mnMode) || !out.WriteFloat(mfValue3) ||
      !out.WriteFloat(mfPhase) || !out.WriteFloat(mfValue5) || !out.WriteFloat(mfValue6) ||
      !out.WriteFloat(mfDirection) || !out.WriteFloat(mfValue8) || !out.WriteFloat(mfValue9) ||
      !out.WriteFloat(mfValue10) || !out.WriteUint32(mnWord2) || !out.WriteUint32(mbFlag1 ? 1 : 0) ||
      !out.WriteUint32(mbFlag2 ? 1 : 0))
    return false;
  cIJQPersistObject* self = GetPersistObject();
  // A channel that belongs to another resource is not written as part of this animation; a null
  // reference takes its place.
  cIEventChannel* events = mpEventChannel && mpEventChannel->GetOwnerResource() == self ? mpEventChannel : nullptr;
  return out.WriteObjectRef(events) && WriteHeldReferences(out, self, mTargets);
}

bool cAnimResource::Read(cAnimReader& in) {
  cClassDescriptor d;
  if (!in.ReadClassDescriptor(d)) return false;
  const uint32 v = d.mnVersion;
  if (v < 1 || v > kVersion) {
    in.Fail();
    return false;
  }
  if (!ReadResourceBlock(in)) return false;
  cJQString name, second;
  float32 duration = 0, value2 = 0, value3 = 0, phase = 0, value5 = 0, value6 = 0, direction = 0, value8 = 0,
          value9 = 0, value10 = 0;
  uint32 mode = 0, word2 = 0, flag1 = 0, flag2 = 0;
  // The version tests stand before the reads so that a missing field consumes no bytes: in a
  // version 26 record the direction follows the phase directly, in version 27 value 5 lies between
  // them.
  if (!in.ReadString(name) || !in.ReadString(second) || !in.ReadFloat(duration) || !in.ReadFloat(value2) ||
      !in.ReadUint32(mode) || !in.ReadFloat(value3) || !in.ReadFloat(phase) ||
      (v > 26 && !in.ReadFloat(value5)) || (v > 27 && !in.ReadFloat(value6)) || !in.ReadFloat(direction) ||
      !in.ReadFloat(value8) || !in.ReadFloat(value9) || !in.ReadFloat(value10) || !in.ReadUint32(word2) ||
      !in.ReadUint32(flag1) || !in.ReadUint32(flag2))
    return false;
  void* p = nullptr;
  if (!in.ReadObjectRef(kIIDEventChannel, &p)) return false;
  cJQRefPtr<cIEventChannel> events;
  events.Attach(AnimFace<cIEventChannel>(p));
  std::vector<cJQRefPtr<cIAnimTarget>> targets;
  if (!ReadReferences(in, kIIDAnimTarget, targets)) return false;

  mName = AnimText(name);
  mSecondName = AnimText(second);
  mfDuration = duration;
  mfValue2 = value2;
  mnMode = v < 26 && mode == 2 ? 11 : mode;
  mfValue3 = value3;
  mfPhase = phase;
  // Fields a record of this version does not have keep their defaults.
  mfValue5 = v > 26 ? value5 : 0.0f;
  mfValue6 = v > 27 ? value6 : 0.0f;
  mfDirection = direction;
  mfValue8 = value8;
  mfValue9 = value9;
  mfValue10 = value10;
  mnWord2 = word2;
  mbFlag1 = flag1 != 0;
  mbFlag2 = flag2 != 0;
  SetEventChannel(events.get());
  ClearTargets();
  for (auto& t : targets) AddTarget(t.get());
  return true;
}

bool AnimFirstTargetTranslatesBone(const cIAnimResource* resource, uint32 boneHash) {
  if (!resource || resource->GetTargetCount() == 0) return false;
  const cIAnimTarget* target = resource->GetTarget(0);
  return target && target->FindSharedChannelByIds(boneHash, kTransformTranslation) != nullptr;
}
