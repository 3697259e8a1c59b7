/*
 * Turns the attribute targets of the played clip into live connections on the character's scene
 * nodes. Binding walks targets and their channels, looks up each target's node under the skeleton
 * root, then finds or makes an outlet on that node and joins a new driver to it. The outlet is
 * chosen by queue, attribute id, name and component count, so channels that agree on these share
 * one. The entry, queue and skeleton root must be in place before binding, or nothing is bound.
 */
#include "anim/runtime/AttributeChannelBinder.h"

#include <strings.h>

#include "anim/data/AnimResource.h"
#include "anim/data/SharedChannelUniformFrames.h"
#include "anim/runtime/ChoreoQueue.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "persist/JQPersistResource.h"

namespace {

// Whether the node has an instance of the attribute named `name` (without
// regard to case, in any group).
bool NodeHasInstance(cCompositionTreeNode* node, uint32 attributeId, const char* name) {
  // The id narrows the search to a range of instances, and the name then has to match within it. A
  // range lacking either end counts as no instance.
  sAttributeBindingRange range;
  node->GetAttributeIndexRange(range, attributeId);
  if (!range.current || !range.end) return false;
  cJQRefPtr<cAttributeBindingIterator> it;
  // Walks a copy, so the range's own start iterator is not moved.
  it.Attach(range.current->Copy());
  for (; !it->Equals(range.end.get()); it->Next()) {
    const char* group = nullptr;
    const char* attribute = nullptr;
    it->Get(&group, &attribute);
    if (attribute && strcasecmp(attribute, name) == 0) return true;
  }
  return false;
}

}  // namespace

cAttributeChannelBinder::cAttributeChannelBinder() {
  // The order matters: CreateDriver picks the buffer by component count minus one, so the type
  // with three components has to sit at index 2.
  cIChannelType* types[4] = {ChannelTypeF1(), ChannelTypeF2(), ChannelTypeF3(), ChannelTypeF4()};
  for (int i = 0; i < 4; ++i) {
    mDefaults[i] = new cChannelData();
    mDefaults[i]->SetType(types[i]);
  }
}

bool cAttributeChannelBinder::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDAttributeChannelBinder) {
    *out = static_cast<cIAnimControllerNode*>(this);
    AddRef();
    return true;
  }
  return cAnimControllerNode::QueryInterface(iid, out);
}

void cAttributeChannelBinder::UpdateNode(sint32 tick) {
  if (mpEntry) mpEntry->Update(tick);
}

// A missing entry, queue, root or clip resource gives false before anything is created. After that
// a failure costs one target or one channel, and the loop goes on with the rest.
bool cAttributeChannelBinder::BindAttributeChannels() {
  cIChoreoEntry* entry = mpEntry;
  cIChoreoQueue* queue = GetQueue();
  cTransformNode* root = GetSkeletonRoot();
  if (!entry || !queue || !root) return false;
  cJQRefPtr<cIAnimResource> resource;
  resource.Attach(JQQuery<cIAnimResource>(entry->GetClip(), kIIDAnimResource));
  if (!resource) return false;
  const bool mirrored = entry->IsMirrored();
  bool bound = false;
  for (uint32 t = 0; t < resource->GetTargetCount(); ++t) {
    cIAnimTarget* target = resource->GetTarget(t);
    if (target->IsBoneTarget() || target->GetKind() == kTargetKindNodeGroup) continue;
    void* found = nullptr;
    if (!FindNodeByName(target->GetName(), root, queue->GetSearchMaskBit(), kIIDCompositionTreeNode, &found) ||
        !found)
      continue;
    // Takes over the reference that came with the search result, so the node stays alive while its
    // channels are bound and is let go at the end of this pass.
    cJQRefPtr<cCompositionTreeNode> node;
    node.Attach(static_cast<cCompositionTreeNode*>(found));
    for (uint32 c = 0; c < target->GetSharedChannelCount(); ++c) {
      cISharedChannel* channel = target->GetSharedChannel(c);
      cIChannelType* type = channel->GetChannelType();
      // A channel without a type counts as 0 components and is skipped like one with more than 4,
      // because mDefaults has buffers for one to four only.
      const sint32 count = type ? sint32(type->GetComponentCount()) : 0;
      if (count < 1 || count > 4) continue;
      cChannelUberOutletAttribute* outlet =
          FindOrCreateOutlet(queue, node.get(), channel->GetName(), channel->GetAttributeId(), count);
      // One driver is enough for a true result. It counts even if its bone controller failed to
      // bind, since CreateDriver still returns the driver then.
      if (outlet && CreateDriver(entry, channel, outlet, count, mirrored)) bound = true;
    }
  }
  return bound;
}

cChannelUberOutletAttribute* cAttributeChannelBinder::FindOrCreateOutlet(cIChoreoQueue* queue,
                                                                        cCompositionTreeNode* node,
                                                                        const char* name, uint32 attributeId,
                                                                        sint32 componentCount) {
  // Checked before the extensions are searched, so a channel naming an attribute the node lacks
  // never leaves an outlet behind.
  if (!name || !*name || !NodeHasInstance(node, attributeId, name)) return nullptr;
  // The queue's address serves as owner key: an outlet made for another queue on the same node is
  // passed over, even when name and id agree.
  const uintptr_t key = reinterpret_cast<uintptr_t>(queue);
  for (cINodeExtension* e = node->GetFirstExtension(); e; e = e->GetNext()) {
    void* face = nullptr;
    if (!e->QueryInterface(kIIDChannelUberOutletAttribute, &face) || !face) continue;
    auto* existing = static_cast<cChannelUberOutletAttribute*>(face);
    existing->Release();  // the node holds it
    // All five properties must agree. The component count is one of them, so a channel of 3
    // components does not join an outlet of 1 with the same name.
    if (existing->GetOwnerKey() == key && existing->GetAttributeId() == attributeId &&
        strcasecmp(existing->GetAttributeName(), name) == 0 && strcasecmp(existing->GetQualifier(), "*") == 0 &&
        existing->GetComponentCount() == componentCount)
      return existing;
  }
  cJQRefPtr<cIChannelUberOutlet> made;
  made.Attach(static_cast<cIChannelUberOutlet*>(
      AnimCreateObject(kClsidChannelUberOutletAttribute, kIIDChannelUberOutlet)));
  auto* outlet = dynamic_cast<cChannelUberOutletAttribute*>(made.get());
  if (!outlet) return nullptr;
  // The count, name, "*" qualifier and id set here are among the values the search above compares.
  outlet->SetComponentCount(componentCount);
  outlet->SetAttributeName(name, "*");
  outlet->SetAttributeId(attributeId);
  queue->AddProcessor(outlet);
  node->AddExtension(outlet->GetExtension());
  // The caller gets an uncounted pointer. The local reference ends on return, so the outlet lives
  // on through its registration with the queue and the node.
  return outlet;
}

cAttributeChannelDriver* cAttributeChannelBinder::CreateDriver(cIChoreoEntry* entry, cISharedChannel* channel,
                                                               cChannelUberOutletAttribute* outlet,
                                                               sint32 componentCount, bool mirrored) {
  if (!entry || !channel || !outlet) return nullptr;
  cJQRefPtr<cIChannelDriver> made;
  made.Attach(static_cast<cIChannelDriver*>(AnimCreateObject(kClsidAttributeChannelDriver, kIIDChannelDriver)));
  cAttributeChannelDriver* driver = made ? made->AsAttributeDriver() : nullptr;
  if (!driver) return nullptr;
  // The driver takes its width from the outlet it feeds, and the same count selects the buffer for
  // a constant value below.
  const sint32 count = outlet->GetComponentCount();
  driver->SetComponentCount(count);
  AddJoint(driver);
  driver->SetChannel(channel);

  sint32 kind = cChannelDriver::kKindChannel;
  cJQRefPtr<cIBoneController> controller;
  if (void* function = nullptr; channel->QueryInterface(kIIDSharedChannelFunction, &function) && function) {
    // The channel names its controller class: that controller moves the
    // value; a controller that does not bind is dropped (the driver then
    // weighs nothing).
    channel->Release();
    kind = cChannelDriver::kKindBoneController;
    // Only this channel class supplies a controller class id. For another function channel the
    // kind stays kKindBoneController while the controller stays null.
    if (auto* hair = dynamic_cast<cSharedChannelFunctionHair*>(channel)) {
      controller.Attach(
          static_cast<cIBoneController*>(AnimCreateObject(hair->GetControllerClassId(), kIIDBoneController)));
      if (controller && !controller->Bind(GetQueue(), static_cast<cISharedChannelFunction*>(function))) {
        controller->Unbind();
        controller.Clear();
      }
    }
  } else if (channel->IsConstant() && count >= 1 && count <= 4) {
    // These buffers are shared by all channels of one width: with 3 components index 2 is used,
    // and the next constant channel of that width overwrites it.
    cChannelData* value = mDefaults[count - 1].get();
    sint32 hints[4] = {};
    // A constant channel has the same value at every time, so one evaluation at 0 will do. If it
    // fails, the kind stays kKindChannel and the driver plays the channel in the normal way.
    if (channel->Evaluate(0.0f, hints, value)) {
      driver->SetStoredValue(value->GetData(), count);
      kind = cChannelDriver::kKindStoredB;
    }
  }
  driver->SetKind(kind);
  driver->SetBoneController(controller.get());
  if (mirrored && channel->GetAttributeId() == kAttributeMirroredChannel) driver->SetMirror(true, 0);
  (void)componentCount;
  if (channel->IsValid())
    outlet->AddInput(driver, entry->GetUserWord(), kind);
  else
    outlet->AddAdditiveInput(driver, entry->GetUserWord());
  return driver;
}

cIJQUnknown* NewAttributeChannelBinder() { return static_cast<cIAnimControllerNode*>(new cAttributeChannelBinder()); }
