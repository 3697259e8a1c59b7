#pragma once
// The two abstract layers of the things the display list draws or consults:
// cRenderableNode, the bounded nodes that hand themselves to a view (shape,
// light and viewer reference nodes), with their render groups; and
// cReferentNode, the graph resources that reference nodes point at (shapes,
// lights), which pass every event they send on to those nodes first.
#include <vector>

#include "framework/core/JQSystemService.h"
#include "scenegraph/core/SGBoundedNode.h"
#include "scenegraph/core/SGRenderContext.h"
#include "scenegraph/core/SGSystem.h"

// The frame number of the display list the scene-graph service holds (0
// without one), or of the counter handed over here (tests; null goes back
// to the service's).
void SGNodesProvideFrameCounter(cISGFrameCounter* counter);
// Where the frame number was last found: read straight from there while
// neither the framework's service table nor the service's members have
// changed since (every attribute write of every node stamps the frame).
// Null while it has to be asked for each time (a counter handed over).
struct sSGNodesFrameSource {
  const uint32* mpNumber = nullptr;
  uint32 mnServices = 0;
  uint32 mnMembers = 0;
};
extern sSGNodesFrameSource gSGNodesFrameSource;
uint32 SGNodesFindFrameNumber();
// SGNodesFindFrameNumber stored at `stamp`: the call keeps nothing of its
// caller's alive across it, so that an inline stamp costs its caller no
// saved registers.
void SGNodesStoreFrameNumber(uint32* stamp);
// Where the frame number can be read while the source holds, else null.
inline const uint32* SGNodesKnownFrameNumber() {
  const sSGNodesFrameSource& source = gSGNodesFrameSource;
  const uint32* number = source.mpNumber;
  if (number && source.mnMembers == gSGSystemMembersGeneration && source.mnServices == JQServiceTableGeneration())
    return number;
  return nullptr;
}
inline uint32 SGNodesFrameNumber() {
  const uint32* known = SGNodesKnownFrameNumber();
  return known ? *known : SGNodesFindFrameNumber();
}
// The render-group registry of the scene-graph service, or the one handed
// over here (null goes back to the service's); null when there is none.
cISGRenderGroupRegistry* SGNodesRenderGroups();
void SGNodesProvideRenderGroups(cISGRenderGroupRegistry* registry);

// The names of a render-group mask in ascending bit order, skipping bits
// the registry has no name for.
class cRenderGroupRange {
 public:
  cRenderGroupRange() = default;
  explicit cRenderGroupRange(uint32 mask) : mnMask(mask) { Advance(); }
  bool AtEnd() const { return mnBit >= 32; }
  const char* Get() const { return mpName; }
  void Next() { Advance(); }

 private:
  void Advance();
  uint32 mnMask = 0;
  sint32 mnBit = -1;
  const char* mpName = nullptr;
};

class cRenderableNode : public cBoundedNode, public cISGRenderable {
 public:
  cRenderableNode();

  // kIIDRenderableNode with a reference, then the bounded layer's ids.
  bool QueryInterface(uint32 iid, void** out) override;
  bool IsA(uint32 iid) override;
  void Accept(cNodeVisitor* visitor) override;
  // The bounded layer's update, then the frame is stamped.
  void UpdateCachedSpatialData(const cRigidTransform& world, const sBoneTransform* bones, uint32 boneCount) override;

  // Render groups: a change of the mask stamps the frame; an unchanged mask
  // stamps nothing. A name the registry cannot take is group 0.
  virtual void AddRenderGroup(const char* name);
  virtual void AddRenderGroupMask(uint32 bits);
  virtual void RemoveRenderGroup(const char* name);
  virtual void RemoveRenderGroupMask(uint32 bits);
  // Stored without a stamp.
  virtual void SetRenderGroupId(uint32 id) { mnRenderGroupId = id; }
  // The display-list hooks: the node hands itself (or what it places) to the
  // view's context with the set of frustum planes (bits 0-5) known to
  // contain it; the display list later asks for its render parts.
  virtual void AddToDisplayList(cRenderContext* context, uint32 argument) = 0;
  void SubmitRenderParts(cRenderContext* context, uint32 argument) override = 0;
  // The registry's count when the mask is all ones, else the set bits.
  virtual uint32 GetRenderGroupCount();
  virtual void GetRenderGroups(cRenderGroupRange& out) { out = cRenderGroupRange(mnRenderGroupMask); }
  void GetRenderGroupMaskAndId(uint32 out[2]) override {
    out[0] = mnRenderGroupMask;
    out[1] = mnRenderGroupId;
  }
  uint32 GetRenderGroupMatchMode() override { return 2; }
  uint32 GetLastModifiedFrame() override { return mnLastModifiedFrame; }
  cCompositionTreeNode* GetRenderableTreeNode() override { return this; }
  uint32 GetRenderGroupMask() const { return mnRenderGroupMask; }
  uint32 GetRenderGroupId() const { return mnRenderGroupId; }

  bool Read(cISGResourceReader& in, cIJQPersistReader* reader) override { return ReadRenderable(in, reader); }
  bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer) override { return WriteRenderable(out, writer); }
  cSGClassDescriptor GetClassDescriptor() const override { return {"cRenderableNode", 0, 5}; }

 protected:
  ~cRenderableNode() override = default;
  bool ReadRenderable(cISGResourceReader& in, cIJQPersistReader* reader);
  bool WriteRenderable(cISGResourceWriter& out, cIJQPersistWriter* writer);
  void CopyInto(cCompositionTreeNode* target, uint32 mode, cCloneContext* context) override;
  // The display list's current frame becomes the last modified frame.
  void StampModifiedFrame() {
    if (const uint32* known = SGNodesKnownFrameNumber())
      mnLastModifiedFrame = *known;
    else
      SGNodesStoreFrameNumber(&mnLastModifiedFrame);
  }
  void SetRenderGroupMask(uint32 mask);

  uint32 mnRenderGroupMask = 1;
  uint32 mnRenderGroupId = 0;
  // 0 until the first stamp.
  uint32 mnLastModifiedFrame = 0;
};

class cReferentNode : public cObjectGraphNode {
 public:
  cReferentNode() = default;

  // kIIDReferentNode with a reference, then the object-graph ids.
  bool QueryInterface(uint32 iid, void** out) override;
  bool IsA(uint32 iid) override;
  // Each referrer's HandleEvent (this resource as sender), in the order they
  // were added, then the listeners. A referrer taken off the list while the
  // event is handed round (by itself or by another) is not called after
  // that, and none of those still on the list is passed over.
  void SendEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2) override;
  // Every referrer is asked first, in order; the answer is the listeners'.
  bool SendQuery(uint32 eventId, uintptr_t p1, cAttributeValue* p2) override;

  // The list holds no references: a reference node adds itself when it
  // starts to refer to the resource and removes itself before it lets go.
  virtual void AddReferrer(cCompositionTreeNode* node);
  // Nothing for a node that is not in the list.
  virtual void RemoveReferrer(cCompositionTreeNode* node);
  virtual uint32 GetReferrerCount() { return uint32(mReferrers.size()); }
  // The resource's persist-resource part, whose count is the node's.
  virtual cSGResource* GetPersistResource() = 0;
  cCompositionTreeNode* GetReferrer(uint32 i) const { return i < mReferrers.size() ? mReferrers[i] : nullptr; }

  // The stored form of the layer: descriptor {"cReferentNode", 0, 1}, then
  // the object-graph form (the referrers are not stored).
  bool ReadReferent(cISGResourceReader& in, cIJQPersistReader* reader);
  bool WriteReferent(cISGResourceWriter& out, cIJQPersistWriter* writer);

 protected:
  ~cReferentNode() override = default;

  std::vector<cCompositionTreeNode*> mReferrers;

 private:
  // The position of the next referrer of an event or query being handed
  // round; RemoveReferrer moves it back when it takes out an earlier entry.
  // Chained for events sent while another is handed round.
  struct sFanOut {
    size_t next = 0;
    sFanOut* outer = nullptr;
  };
  template <class F>
  void ForEachReferrer(F call);
  sFanOut* mpFanOut = nullptr;
};
