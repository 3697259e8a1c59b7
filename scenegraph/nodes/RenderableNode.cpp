#include "scenegraph/nodes/RenderableNode.h"

#include <algorithm>
#include <bit>

#include "framework/core/JQSystemService.h"
#include "scenegraph/core/SGNodeVisitor.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/nodes/NodeHelpers.h"

namespace {

cISGFrameCounter* gpFrameCounter = nullptr;
cISGRenderGroupRegistry* gpRenderGroups = nullptr;

// The service's member, or null; the service table keeps the service alive.
// Nodes ask for it on every stamp: the service is looked up again only when
// the service table changes, and the member is cast again only when the
// service hands out another one.
template <class tInterface, class tGetter>
tInterface* FromService(tGetter get) {
  cISceneGraphSystem* system = SGNodesSystem();
  if (!system) return nullptr;
  cIJQUnknown* member = get(system);
  static cIJQUnknown* sMember = nullptr;
  static tInterface* sCast = nullptr;
  if (member != sMember) {
    sMember = member;
    sCast = member ? dynamic_cast<tInterface*>(member) : nullptr;
  }
  return sCast;
}

// Bounds the group names a stored node may hold: each needs at least its
// length byte.
constexpr uint32 kMaxStoredGroups = 1u << 16;

}  // namespace

sSGNodesFrameSource gSGNodesFrameSource;

uint32 SGNodesFindFrameNumber() {
  sSGNodesFrameSource& source = gSGNodesFrameSource;
  source.mpNumber = nullptr;
  if (gpFrameCounter) return gpFrameCounter->GetFrameNumber();
  // Both generations are taken before the look-up, so that a change during
  // it is seen on the next call.
  const uint32 services = JQServiceTableGeneration();
  const uint32 members = gSGSystemMembersGeneration;
  static const uint32 kNoFrame = 0;
  const uint32* number = &kNoFrame;
  if (cISceneGraphSystem* system = SGNodesSystem()) {
    cIJQUnknown* list = system->GetDisplayList();
    if (auto* displayList = dynamic_cast<cDisplayList*>(list)) {
      number = displayList->GetFrameNumberLocation();
    } else if (list) {
      // Another kind of frame counter is asked each time.
      cISGFrameCounter* counter = FromService<cISGFrameCounter>(
          [](cISceneGraphSystem* s) -> cIJQUnknown* { return s->GetDisplayList(); });
      return counter ? counter->GetFrameNumber() : 0;
    }
  }
  source.mpNumber = number;
  source.mnServices = services;
  source.mnMembers = members;
  return *number;
}

void SGNodesStoreFrameNumber(uint32* stamp) { *stamp = SGNodesFindFrameNumber(); }

void SGNodesProvideFrameCounter(cISGFrameCounter* counter) {
  gpFrameCounter = counter;
  gSGNodesFrameSource.mpNumber = nullptr;
}

cISGRenderGroupRegistry* SGNodesRenderGroups() {
  if (gpRenderGroups) return gpRenderGroups;
  return FromService<cISGRenderGroupRegistry>(
      [](cISceneGraphSystem* s) -> cIJQUnknown* { return s->GetRenderGroupRegistry(); });
}

void SGNodesProvideRenderGroups(cISGRenderGroupRegistry* registry) { gpRenderGroups = registry; }

void cRenderGroupRange::Advance() {
  mpName = nullptr;
  cISGRenderGroupRegistry* registry = SGNodesRenderGroups();
  while (++mnBit < 32) {
    if (!((mnMask >> mnBit) & 1) || !registry) continue;
    if ((mpName = registry->GetName(uint32(mnBit))) != nullptr) return;
  }
  mnBit = 32;
}

// ---------------------------------------------------------------- renderable

cRenderableNode::cRenderableNode() {
  SetMaskBit(kRenderableNodeMaskBit, true);
  SetMaskBit(kAddToDisplayListMaskBit, true);
}

bool cRenderableNode::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDRenderableNode) {
    *out = static_cast<cRenderableNode*>(this);
    AddRef();
    return true;
  }
  return cBoundedNode::QueryInterface(iid, out);
}

bool cRenderableNode::IsA(uint32 iid) { return iid == kIIDRenderableNode || cBoundedNode::IsA(iid); }

void cRenderableNode::Accept(cNodeVisitor* visitor) {
  if (visitor) visitor->VisitRenderableNode(this);
}

void cRenderableNode::UpdateCachedSpatialData(const cRigidTransform& world, const sBoneTransform* bones,
                                              uint32 boneCount) {
  cBoundedNode::UpdateCachedSpatialData(world, bones, boneCount);
  StampModifiedFrame();
}

void cRenderableNode::SetRenderGroupMask(uint32 mask) {
  if (mask == mnRenderGroupMask) return;
  mnRenderGroupMask = mask;
  StampModifiedFrame();
}

namespace {
uint32 GroupBit(const char* name) {
  cISGRenderGroupRegistry* registry = SGNodesRenderGroups();
  const uint32 index = registry && name ? registry->GetIndex(name) : 0;
  return 1u << (index & 31);
}
}  // namespace

void cRenderableNode::AddRenderGroup(const char* name) { SetRenderGroupMask(mnRenderGroupMask | GroupBit(name)); }
void cRenderableNode::AddRenderGroupMask(uint32 bits) { SetRenderGroupMask(mnRenderGroupMask | bits); }
void cRenderableNode::RemoveRenderGroup(const char* name) { SetRenderGroupMask(mnRenderGroupMask & ~GroupBit(name)); }
void cRenderableNode::RemoveRenderGroupMask(uint32 bits) { SetRenderGroupMask(mnRenderGroupMask & ~bits); }

uint32 cRenderableNode::GetRenderGroupCount() {
  if (mnRenderGroupMask == 0xFFFFFFFFu) {
    cISGRenderGroupRegistry* registry = SGNodesRenderGroups();
    return registry ? registry->GetCount() : 32;
  }
  return uint32(std::popcount(mnRenderGroupMask));
}

bool cRenderableNode::WriteRenderable(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  bool ok = out.WriteClassDescriptor({"cRenderableNode", 0, 5}) && WriteBounded(out, writer) &&
            out.WriteBool(mnRenderGroupMask == 0xFFFFFFFFu);
  // The names written are the ones the range gives, so the count is theirs
  // (the registry's count for all groups, whose names it all knows).
  std::vector<const char*> names;
  for (cRenderGroupRange r(mnRenderGroupMask); !r.AtEnd(); r.Next()) names.push_back(r.Get());
  ok = ok && out.WriteUint32(uint32(names.size()));
  for (const char* name : names) ok = ok && out.WriteCString(name);
  return ok && out.WriteUint32(mnRenderGroupId) && out.WriteBool(IsMaskBitSet(kAddToDisplayListMaskBit));
}

bool cRenderableNode::ReadRenderable(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  bool all = false;
  uint32 count = 0;
  if (!in.ReadClassDescriptor(d) || !ReadBounded(in, reader) || !in.ReadBool(all) || !in.ReadUint32(count))
    return false;
  // Every name takes at least its length byte.
  if (count > in.BytesLeft() || count > kMaxStoredGroups) {
    in.Fail();
    return false;
  }
  SetRenderGroupMask(0);
  std::string name;
  for (uint32 i = 0; i < count; ++i) {
    if (!in.ReadString(name)) return false;
    AddRenderGroup(name.c_str());
  }
  if (all) AddRenderGroupMask(0xFFFFFFFFu);
  bool add = true;
  if (!in.ReadUint32(mnRenderGroupId) || !in.ReadBool(add)) return false;
  SetMaskBit(kAddToDisplayListMaskBit, add);
  return true;
}

void cRenderableNode::CopyInto(cCompositionTreeNode* target, uint32 mode, cCloneContext* context) {
  cBoundedNode::CopyInto(target, mode, context);
  auto* copy = dynamic_cast<cRenderableNode*>(target);
  if (!copy) return;
  copy->RemoveRenderGroupMask(0xFFFFFFFFu);
  copy->AddRenderGroupMask(mnRenderGroupMask);
  copy->SetRenderGroupId(mnRenderGroupId);
}

// ---------------------------------------------------------------- referent

bool cReferentNode::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDReferentNode) {
    *out = static_cast<cReferentNode*>(this);
    AddRef();
    return true;
  }
  return cObjectGraphNode::QueryInterface(iid, out);
}

bool cReferentNode::IsA(uint32 iid) { return iid == kIIDReferentNode || cObjectGraphNode::IsA(iid); }

// A referrer may take itself or others off the list while it is called, so
// the walk keeps its place in a cursor that RemoveReferrer adjusts.
template <class F>
void cReferentNode::ForEachReferrer(F call) {
  sFanOut cursor;
  cursor.outer = mpFanOut;
  mpFanOut = &cursor;
  while (cursor.next < mReferrers.size()) call(mReferrers[cursor.next++]);
  mpFanOut = cursor.outer;
}

void cReferentNode::SendEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2) {
  ForEachReferrer([&](cCompositionTreeNode* r) { r->HandleEvent(eventId, p1, p2, this); });
  cObjectGraphNode::SendEvent(eventId, p1, p2);
}

bool cReferentNode::SendQuery(uint32 eventId, uintptr_t p1, cAttributeValue* p2) {
  ForEachReferrer([&](cCompositionTreeNode* r) { r->HandleQuery(eventId, p1, p2); });
  return cObjectGraphNode::SendQuery(eventId, p1, p2);
}

void cReferentNode::AddReferrer(cCompositionTreeNode* node) {
  if (node) mReferrers.push_back(node);
}

void cReferentNode::RemoveReferrer(cCompositionTreeNode* node) {
  auto it = std::find(mReferrers.begin(), mReferrers.end(), node);
  if (it == mReferrers.end()) return;
  const size_t at = size_t(it - mReferrers.begin());
  mReferrers.erase(it);
  // Entries after it move down one: so does the place of every walk past it.
  for (sFanOut* c = mpFanOut; c; c = c->outer)
    if (at < c->next) --c->next;
}

bool cReferentNode::WriteReferent(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  return out.WriteClassDescriptor({"cReferentNode", 0, 1}) && WriteObjectGraph(out, writer);
}

bool cReferentNode::ReadReferent(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  return in.ReadClassDescriptor(d) && ReadObjectGraph(in, reader);
}
