#pragma once
// The attribute channel binder: connects the channels of a clip's attribute
// targets (morph weights, material floats: targets that are neither bone nor
// node-group targets) to the nodes of the animated character. A target names
// the node, each of its channels an attribute instance of that node (both
// without regard to case); the node gets an attribute outlet for the
// instance where it has none, and the channel an attribute driver into it.
// Channels that name a controller class get that bone controller instead of
// plain playback.
#include "anim/runtime/AnimControllerNode.h"

constexpr uint32 kIIDAttributeChannelBinder = 0x49F5F8A3;
// The attribute whose channels a mirrored entry plays mirrored.
constexpr uint32 kAttributeMirroredChannel = 0x4485A8DB;

class cAttributeChannelBinder final : public cAnimControllerNode {
 public:
  cAttributeChannelBinder();

  bool QueryInterface(uint32 iid, void** out) override;
  // The played entry's Update; the drivers are evaluated by their outlets.
  void UpdateNode(sint32 tick) override;
  bool Bind() override { return BindAttributeChannels(); }

  // Every attribute channel of the played entry's clip, in the clip's order;
  // true when any channel got a driver. Unknown nodes or attribute names
  // leave their channels unbound.
  virtual bool BindAttributeChannels();
  // The driver of one channel, joined to the outlet at the entry's priority
  // (`mirrored`: the entry plays mirrored). Null when none could be made.
  virtual cAttributeChannelDriver* CreateDriver(cIChoreoEntry* entry, cISharedChannel* channel,
                                                cChannelUberOutletAttribute* outlet, sint32 componentCount,
                                                bool mirrored);

 private:
  ~cAttributeChannelBinder() override = default;
  // The node's attribute outlet of this queue for the instance name, else a
  // new one attached to the node and registered with the queue; null when
  // the node has no instance of that name.
  cChannelUberOutletAttribute* FindOrCreateOutlet(cIChoreoQueue* queue, cCompositionTreeNode* node,
                                                  const char* name, uint32 attributeId, sint32 componentCount);

  // The default values of one to four components: a constant channel is
  // read into the one of the outlet's count.
  cJQRefPtr<cChannelData> mDefaults[4];
};

cIJQUnknown* NewAttributeChannelBinder();
