/*
 * Connects the channels of an animation clip to the nodes of a skeleton or node group. For a
 * channel, a binder finds the node, finds or creates the outlet that collects the inputs for it,
 * and joins a new driver that supplies the channel's value. The base class keeps the drivers as
 * joints, and Unbind takes them off their outlets again, so a driver must be added as a joint to
 * be undone later. Outlets are shared between controllers and may be removed only when their last
 * input has gone. Bone outlets are told apart by queue, whose address is their owner key.
 */
#include "anim/runtime/AnimControllerNode.h"

#include <strings.h>

#include <cstring>

#include "anim/data/AnimResource.h"
#include "anim/data/SharedChannelUniformFrames.h"
#include "anim/runtime/AnimFunctions.h"
#include "anim/runtime/ChoreoQueue.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQNodeIds.h"
#include "persist/JQPersistResource.h"

namespace {

// Bones whose new rotation outlet lays its additive inputs on always: the
// neck, the head and the three spine bones.
constexpr uint32 kAdditiveAlwaysBones[] = {0x1A9F50FD, 0x42CD1793, 0xE087D770, 0xE446CAC7, 0xEDC4F1A9};

// The channel's type is that class (by class id and version).
bool IsType(cIChannelType* type, cIChannelType* wanted) {
  if (!type || !wanted) return false;
  // Compares descriptors instead of pointers, so two type objects of the same class and version
  // count as equal.
  const cClassDescriptor a = type->GetClassDescriptor(), b = wanted->GetClassDescriptor();
  return a.mnClassId == b.mnClassId && a.mnVersion == b.mnVersion;
}

// An axis outside 0 to 2 gives the zero vector, so BindChannel checks the range before it builds a
// rotation from it.
cVector3 AxisVector(sint32 axis) {
  return cVector3(axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f);
}

// The bone data of a node (no reference; the node keeps it), or null.
cIBoneData* BoneDataOf(cCompositionTreeNode* node) {
  cIBoneData* data = nullptr;
  if (!node || !node->FindExtension(kIIDBoneDataExtension, reinterpret_cast<void**>(&data), nullptr) || !data)
    return nullptr;
  // The reference from the query is given back at once; the pointer is good for as long as the
  // extension stays on the node.
  data->Release();
  return data;
}

// The node of the clip entry's first target (no reference), or null.
cCompositionTreeNode* FirstTargetNode(cIChoreoClipEntry* clipEntry) {
  // Only the clip entry is needed for this lookup, so the entry and queue slots of the temporary
  // binder stay null.
  cIKReferenceBinder face(nullptr, clipEntry, nullptr);
  return face.GetFirstObjectNode();
}

}  // namespace

// Looks for the outlet that belongs to this queue, since one node can carry outlets of several
// queues side by side. The interface id separates rotation outlets from translation outlets. The
// node must not be null, and the result carries no reference.
cChannelUberOutlet* FindQueueOutlet(cCompositionTreeNode* node, uint32 iid, cIChoreoQueue* queue) {
  const uintptr_t key = reinterpret_cast<uintptr_t>(queue);
  for (cINodeExtension* e = node->GetFirstExtension(); e; e = e->GetNext()) {
    void* face = nullptr;
    if (!e->QueryInterface(iid, &face) || !face) continue;
    auto* outlet = dynamic_cast<cChannelUberOutlet*>(e);
    // The node's extension list still holds the outlet, so the query's reference can go before the
    // pointer is used.
    e->Release();
    if (outlet && outlet->GetOwnerKey() == key) return outlet;
  }
  return nullptr;
}

cCompositionTreeNode* cIKReferenceBinder::GetFirstObjectNode() {
  cIJQUnknown* first = mpClipEntry && mpClipEntry->TargetCount() > 0 ? mpClipEntry->GetTarget(0) : nullptr;
  cCompositionTreeNode* node = JQQuery<cCompositionTreeNode>(first, kIIDCompositionTreeNode);
  if (node) node->Release();  // the entry holds it
  return node;
}

sint32 cIKReferenceBinder::GetOwnerSearchMaskBit() { return mpQueue ? mpQueue->GetSearchMaskBit() : -1; }

// The result is a bare pointer to the requested interface, so the caller must cast it to exactly
// that interface type before going on to another class. The caller also owns the reference that
// comes with it.
void* AnimCreateObject(uint32 clsid, uint32 iid) {
  cIJQCOM* com = JQCOMInstance();
  void* made = nullptr;
  if (!com || !com->CreateObject(clsid, iid, &made)) return nullptr;
  return made;
}

// ---------------------------------------------------------------- node base

cAnimControllerNode::cAnimControllerNode() { mpEventKeys = new cEventKeyList(); }

cAnimControllerNode::~cAnimControllerNode() {
  for (cChannelDriver* joint : mJoints) {
    // An outlet may still hold the driver after this controller is gone, so its pointer back to
    // the controller is cleared first. The destructor does not take drivers off their outlets;
    // that is the work of Unbind.
    joint->SetOwnerController(nullptr);
    joint->Release();
  }
  for (cIAnimControllerNode* d : mDependents) d->Release();
}

bool cAnimControllerNode::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != 1 && iid != kIIDAnimControllerNode)) return false;
  *out = static_cast<cIAnimControllerNode*>(this);
  AddRef();
  return true;
}

uint32 cAnimControllerNode::Release() {
  // Counts of 0 and 1 both end the object, so releasing one that never got a reference destroys it
  // instead of wrapping the unsigned count.
  if (mnRefCount < 2) {
    mnRefCount = 0;
    delete this;
    return 0;
  }
  return --mnRefCount;
}

// Takes a reference but does not touch the controller's layer number, which Unbind later lowers as
// a count of users. Whoever shares a dependent must keep that number in step.
void cAnimControllerNode::AddDependentController(cIAnimControllerNode* controller) {
  if (!controller) return;
  controller->AddRef();
  mDependents.push_back(controller);
}

// The driver comes back without an added reference, and an index out of range gives null.
cIChannelDriver* cAnimControllerNode::GetJoint(sint32 index) {
  return index >= 0 && size_t(index) < mJoints.size() ? mJoints[size_t(index)] : nullptr;
}

void cAnimControllerNode::AddJoint(cIChannelDriver* driver) {
  cChannelDriver* joint = AsChannelDriver(driver);
  if (!joint) return;
  joint->AddRef();
  mJoints.push_back(joint);
  joint->SetOwnerController(static_cast<cIAnimControllerNode*>(this));
}

void cAnimControllerNode::InsertJoint(cIChannelDriver* driver) {
  cChannelDriver* joint = AsChannelDriver(driver);
  if (!joint) return;
  joint->AddRef();
  // Going in at the front moves the existing joints up by one index, and makes this the first one
  // Unbind takes off.
  mJoints.insert(mJoints.begin(), joint);
  joint->SetOwnerController(static_cast<cIAnimControllerNode*>(this));
}

void cAnimControllerNode::RemoveJointAt(sint32 index) {
  if (index < 0 || size_t(index) >= mJoints.size()) return;
  cChannelDriver* joint = mJoints[size_t(index)];
  // The owner is cleared and the entry erased before the reference is dropped, because Release may
  // destroy the driver. The outlet is left alone, so the caller has to take the driver off it
  // first.
  joint->SetOwnerController(nullptr);
  mJoints.erase(mJoints.begin() + index);
  joint->Release();
}

sint32 cAnimControllerNode::IndexOfJoint(cIChannelDriver* driver) {
  for (size_t i = 0; i < mJoints.size(); ++i)
    if (static_cast<cIChannelDriver*>(mJoints[i]) == driver) return sint32(i);
  return -1;
}

// Takes the joints off from the front, each one first from its outlet and then from this
// controller, and afterwards lets go of the dependents. With detachOutlets set, outlets left
// without inputs also leave their queue and node.
void cAnimControllerNode::Unbind(bool detachOutlets) {
  while (!mJoints.empty()) {
    cChannelDriver* joint = mJoints.front();
    // Held: leaving the outlet drops the driver's reference to it.
    cJQRefPtr<cIChannelUberOutlet> outlet(joint->GetJoinedOutlet());
    if (outlet) {
      // Input kind 1 stands for the outlet's ordinary inputs; other kinds are looked up among the
      // additive ones. The two lists have separate indexes, so the same test must choose the
      // removal below.
      const sint32 at = joint->GetInputKind() == 1 ? outlet->FindInput(joint) : outlet->FindAdditiveInput(joint);
      if (at != -1) {
        if (joint->GetInputKind() == 1)
          outlet->RemoveInput(at);
        else
          outlet->RemoveAdditiveInput(at);
      }
      // The owner key is the queue's address stored as an integer, the same key FindQueueOutlet
      // compares; 0 means no queue.
      auto* queue = reinterpret_cast<cIChoreoQueue*>(outlet->GetOwnerKey());
      if (joint->GetKind() == cChannelDriver::kKindIKJoint) {
        // The base weights go together with the IK joint, and the outlet is deactivated in its
        // queue even if it stays on the node for other inputs.
        outlet->SetBaseWeightsA(nullptr);
        outlet->SetBaseWeightsB(nullptr);
        if (queue) queue->DeactivateProcessor(outlet.get());
      }
      // Other controllers may feed the same outlet, so it goes only when both of its input lists
      // are empty.
      if (detachOutlets && outlet->InputCount() == 0 && outlet->AdditiveInputCount() == 0) {
        if (queue) {
          const sint32 index = queue->IndexOfProcessor(outlet.get());
          if (index != -1) queue->RemoveProcessorAt(index);
        }
        if (cINodeExtension* extension = outlet->GetExtension())
          if (cObjectGraphNode* node = extension->GetOwner()) {
            // The outlet holds its node: when that is the last hold (a bone
            // that left the skeleton), taking the outlet off would end the
            // node in the middle of its own RemoveExtension.
            cJQRefPtr<cObjectGraphNode> held(node);
            node->RemoveExtension(extension);
          }
      }
    }
    // Runs with or without an outlet, so each round shortens the list and the loop ends.
    RemoveJointAt(0);
  }
  std::vector<cIAnimControllerNode*> dependents;
  // The list is emptied before the walk, so nothing the nested Unbind calls do to this
  // controller's dependents can disturb the loop.
  dependents.swap(mDependents);
  for (cIAnimControllerNode* d : dependents) {
    // The layer number serves as a count of users here. At 3 it drops to 2 and the dependent stays
    // bound; at 1 it drops to 0 and the dependent is unbound. The reference held by this
    // controller is released in both cases.
    const sint32 count = d->GetLayer();
    d->SetLayer(count - 1);
    if (count < 2) d->Unbind(detachOutlets);
    d->Release();
  }
}

cIChoreoQueue* cAnimControllerNode::GetQueue() { return mpOwner ? mpOwner->GetQueue() : nullptr; }

// The queue is itself an extension of a node, so the node it sits on is taken as the root. The
// result is null without a queue, or when that node is not a transform node.
cTransformNode* cAnimControllerNode::GetSkeletonRoot() {
  cIChoreoQueue* queue = GetQueue();
  cINodeExtension* extension = queue ? JQQuery<cINodeExtension>(queue, kIIDExtension) : nullptr;
  if (!extension) return nullptr;
  cObjectGraphNode* owner = extension->GetOwner();
  extension->Release();
  cTransformNode* root = JQQuery<cTransformNode>(owner, kIIDTransformNode);
  if (root) root->Release();  // the tree holds it
  return root;
}

// ---------------------------------------------------------------- bone binder

bool cBoneChannelBinder::QueryInterface(uint32 iid, void** out) {
  // The pointer handed out for the binder's own id is of the controller node interface, so callers
  // must take it as that type. Other ids, and a null out, go on to the base class.
  if (out && iid == kIIDBoneChannelBinder) {
    *out = static_cast<cIAnimControllerNode*>(this);
    AddRef();
    return true;
  }
  return cAnimControllerNode::QueryInterface(iid, out);
}

void cBoneChannelBinder::UpdateNode(sint32 tick) {
  if (mpEntry) mpEntry->Update(tick);
}

// Binds in two rounds: first the channels that belong to no IK chain, then the chains of each
// target. It needs an entry, a queue and a clip with at least one target.
bool cBoneChannelBinder::BindClip() {
  cIChoreoEntry* entry = mpEntry;
  cIChoreoQueue* queue = GetQueue();
  if (!entry || !queue) return false;
  cJQRefPtr<cIAnimResource> resource;
  resource.Attach(JQQuery<cIAnimResource>(entry->GetClip(), kIIDAnimResource));
  if (!resource || resource->GetTargetCount() == 0) return false;
  cJQRefPtr<cIChoreoClipEntry> clipEntry;
  clipEntry.Attach(JQQuery<cIChoreoClipEntry>(entry, kIIDChoreoClipEntry));

  sBindChannelArgs base;
  base.skeletonRoot = GetSkeletonRoot();
  base.owner = mpOwner;
  base.entry = entry;
  base.resource = resource.get();
  base.mirrored = entry->IsMirrored();
  bool bound = false;

  for (uint32 t = 0; t < resource->GetTargetCount(); ++t) {
    cIAnimTarget* target = resource->GetTarget(t);
    for (uint32 c = 0; c < target->GetSharedChannelCount(); ++c) {
      cISharedChannel* channel = target->GetSharedChannel(c);
      // Channels of type F1 get no driver here, and those that belong to a chain are left for
      // BindChains, which would otherwise bind them a second time.
      if (IsType(channel->GetChannelType(), ChannelTypeF1()) || !target->IsChannelFreeOfChains(c)) continue;
      // A channel of a chain that is faded by an auxiliary channel needs it.
      cISharedChannel* chainAux = nullptr;
      if (cIIKChain* chain = channel->FindIKChain(); chain && *chain->GetAuxName()) {
        chainAux = target->FindSharedChannelByIds(chain->GetHash(kIKChainAuxHash), kIKChainAuxAttribute);
        // Without its fading channel the bone would be driven at the wrong strength, so the
        // channel is left out. An empty name means that no fading is asked for.
        if (!chainAux) continue;
      }
      // A fresh copy for each channel keeps the weight and reference settings of one from reaching
      // the next.
      sBindChannelArgs args = base;
      args.target = target;
      args.channel = channel;
      args.weightChannel = chainAux;
      if (channel->GetNameHash() == kBoneHashReferenceRoot) {
        args.referenceNode = FirstTargetNode(clipEntry.get());
        args.useReferenceFrame = true;
      }
      bound |= BindChannel(args);
    }
  }
  for (uint32 t = 0; t < resource->GetTargetCount(); ++t) {
    sBindChannelArgs args = base;
    args.target = resource->GetTarget(t);
    BindChains(args, args.target, clipEntry.get());
  }
  // BindChains reports nothing, so drivers it has added show up only in the joint count. Joints
  // from before this call count as well.
  return bound || GetJointCount() > 0;
}

void cBoneChannelBinder::BindChains(sBindChannelArgs base, cIAnimTarget* target, cIChoreoClipEntry* clipEntry) {
  cIChoreoQueue* queue = GetQueue();
  if (!queue) return;
  // The arguments came in by value, so this mark stays within the chains.
  base.ik = true;
  for (uint32 k = 0; k < target->GetIKChainCount(); ++k) {
    cIIKChain* chain = target->GetIKChain(k);
    cISharedChannel* chainAux =
        *chain->GetAuxName() ? target->FindSharedChannelByIds(chain->GetHash(kIKChainAuxHash), kIKChainAuxAttribute)
                             : nullptr;
    cIBoneData* startData = nullptr;
    // A mirrored entry looks for the start bone of the other side. If the skeleton lacks the bone,
    // the whole chain is skipped.
    cTransformNode* startBone = queue->FindBoneWithData(
        chain->GetHash(base.mirrored ? kIKSwappedStartBoneHash : kIKStartBoneHash), &startData);
    if (!startBone) continue;
    bool resolvedAny = false;
    for (uint32 i = 0; i < chain->GetTargetCount(); ++i) {
      cIIKTarget* ik = chain->GetTarget(i);
      cISharedChannel* targetAux =
          *ik->GetAuxName() ? target->FindSharedChannelByIds(ik->GetHash(kIKTargetAuxHash), kIKTargetAuxAttribute)
                            : nullptr;
      // Both adapters live on the stack for this one target, so the node and bone data are taken
      // out of the lookup as plain pointers.
      cIKReferenceTarget referenceTarget(ik);
      cIKReferenceBinder referenceController(mpEntry, clipEntry, queue);
      uint32 hash = 0;
      cCompositionTreeNode* node = nullptr;
      cIBoneData* data = nullptr;
      sBindChannelArgs args = base;
      args.weightChannel = chainAux;
      args.secondWeightChannel = targetAux;
      // With a reference node, the target's own translation and rotation channels are bound
      // relative to it. Without one, the channels that match the chain are bound with no reference
      // frame.
      if (ResolveIKReferenceNode(base.skeletonRoot, &referenceController, &referenceTarget, &hash, &node, &data)) {
        resolvedAny = true;
        args.referenceNode = node;
        args.frameSource = data;
        args.retarget = hash == kIKReferenceSelfHash;
        // The assignment in the condition is intended: a target without this channel goes straight
        // on to its rotation.
        if ((args.channel = target->FindSharedChannelByIds(ik->GetHash(kIKControllerHash), kTransformTranslation)))
          BindChannel(args);
        if ((args.channel = target->FindSharedChannelByIds(ik->GetHash(kIKRotationHash), kTransformRotation))) {
          // The second channel is set only after the translation has been bound, so that it
          // reaches the rotation driver alone.
          if (*ik->GetRotationName2())
            args.secondChannel = target->FindSharedChannelByIds(ik->GetHash(kIKRotation2Hash), kTransformRotation);
          BindChannel(args);
        }
      } else {
        for (uint32 c = 0; c < target->GetSharedChannelCount(); ++c) {
          cISharedChannel* channel = target->GetSharedChannel(c);
          if (IsType(channel->GetChannelType(), ChannelTypeF1()) ||
              !chain->MatchesChannel(channel->GetNameHash(), channel->GetAttributeId()))
            continue;
          args.channel = channel;
          BindChannel(args);
        }
      }
    }
    // The pole has a meaning only beside a resolved target, so at least one is required. It is
    // measured in the frame of the chain's start bone, and the targets' own weight channels do not
    // apply to it.
    if (resolvedAny && *chain->GetPoleName()) {
      sBindChannelArgs args = base;
      args.weightChannel = chainAux;
      args.channel = target->FindSharedChannelByIds(chain->GetHash(kIKPoleNameHash), kTransformTranslation);
      args.referenceNode = startBone;
      args.frameSource = startData;
      if (args.channel) BindChannel(args);
    }
  }
}

// Joins one channel to its bone: settles the driver kind, gathers the axes and offsets, then finds
// or makes the outlet, adds a driver and sets it up. Root motion goes through the last part twice,
// for the skeleton root and for the bone. Returns true once at least one driver has been joined to
// an outlet.
bool cBoneChannelBinder::BindChannel(const sBindChannelArgs& a) {
  cIChoreoQueue* queue = a.owner ? a.owner->GetQueue() : nullptr;
  cISharedChannel* channel = a.channel;
  if (!queue || !channel || !a.entry) return false;
  const bool rotation = IsType(channel->GetChannelType(), ChannelTypeQ());
  // Bone channels hold a rotation or a translation; anything else is skipped.
  if (!rotation && !IsType(channel->GetChannelType(), ChannelTypeXYZ())) return false;
  // For a mirrored entry the channel drives the bone of its mirrored name, and the lookups below
  // use that hash too.
  const uint32 hash = a.mirrored ? channel->GetMirroredNameHash() : channel->GetNameHash();
  const float angle = a.entry->GetUserFloat() + (a.resource ? a.resource->GetValue2() : 0.0f);
  // Decides between the two input lists: a valid channel replaces the pose as an ordinary input,
  // another is laid on as an additive one. For uniform frames this is the flag of the first frame.
  const bool absolute = channel->IsValid();

  cIBoneData* boneData = nullptr;
  cTransformNode* bone = queue->FindBoneWithData(hash, &boneData);
  if (!bone) return false;
  sint32 kind = a.ik ? cChannelDriver::kKindChannelB : cChannelDriver::kKindChannel;

  // A channel that brings its own bone controller.
  cJQRefPtr<cIBoneController> controller;
  bool rootPass = false;
  cISharedChannel* stretchFade = nullptr;
  if (void* function = nullptr; channel->QueryInterface(kIIDSharedChannelFunction, &function) && function) {
    // The query added a reference, which is returned here; function is still used below and relies
    // on the clip holding the channel.
    channel->Release();
    kind = cChannelDriver::kKindBoneController;
    if (auto* hair = dynamic_cast<cSharedChannelFunctionHair*>(channel)) {
      controller.Attach(static_cast<cIBoneController*>(AnimCreateObject(hair->GetControllerClassId(), kIIDBoneController)));
      // A controller that cannot bind is undone and dropped, but the driver keeps the bone
      // controller kind and is given a null controller.
      if (controller && !controller->Bind(queue, static_cast<cISharedChannelFunction*>(function))) {
        controller->Unbind();
        controller.Clear();
      }
    }
  } else if (absolute && queue->HasRootBone() &&
             (rotation ? hash == kBoneHashRootRot : hash == kBoneHashRootTrans) &&
             !(a.target && a.target->GetKind() == 5)) {
    // Root motion: first a driver on the skeleton root, then the bone.
    rootPass = true;
    // Looked up by the translation hash for rotation channels as well, though only the translation
    // driver receives it, in the stretch step.
    if (a.target) stretchFade = a.target->FindSharedChannelByIds(kBoneHashRootTrans, kIKTargetAuxAttribute);
  }

  // The frame values: from the frame source, else the reference node's or
  // the bone's own bone data.
  cJQRefPtr<cIChoreoClipEntry> clipEntry;
  clipEntry.Attach(JQQuery<cIChoreoClipEntry>(a.entry, kIIDChoreoClipEntry));
  cJQRefPtr<cIChoreoPathEntry> pathEntry;
  if (clipEntry) pathEntry.Attach(JQQuery<cIChoreoPathEntry>(clipEntry->GetDrivingPathEntry(), kIIDChoreoPathEntry));
  const bool turned = angle != 0.0f || pathEntry;
  // The first source present wins. A reference node without bone data gives null here, not the
  // bone's own data, and the defaults below then hold.
  cIBoneData* data = a.frameSource ? a.frameSource : a.referenceNode ? BoneDataOf(a.referenceNode) : boneData;
  cQuaternion rotationOffset = cQuaternion::Identity();
  if (a.frameSource && absolute) {
    const float* r = a.frameSource->GetRotation();
    rotationOffset = cQuaternion(r[0], r[1], r[2], r[3]);
  }
  // Axis 3 means none: the turn is applied only for axes 0 to 2, and the stretch step skips a
  // stretch axis of 3.
  sint32 mirrorAxis = 0, stretchAxis = 1, rotationAxis = 3;
  float referenceLength = 1.0f;
  if (data) {
    mirrorAxis = data->GetAxisM();
    stretchAxis = data->GetAxisS();
    referenceLength = data->GetFactor();
    // The turning axis is taken only when there is an angle or a path to turn by, and never for
    // additive channels.
    if (turned && absolute) rotationAxis = data->GetAxisH();
  } else if (kind == cChannelDriver::kKindChannelB && absolute && turned) {
    rotationAxis = 2;
  }

  cTransformNode* node = rootPass ? a.skeletonRoot : bone;
  sint32 passKind = rootPass ? cChannelDriver::kKindRootMotion : kind;
  bool bound = false;
  // Other channels make a single round, on the bone. For root motion the second round switches to
  // the bone and the plain channel kind, and a missing skeleton root skips just the first.
  for (int pass = 0; pass < (rootPass ? 2 : 1); ++pass) {
    if (pass == 1) {
      node = bone;
      passKind = cChannelDriver::kKindChannel;
    }
    if (!node) continue;
    const bool rootMotion = passKind == cChannelDriver::kKindRootMotion;

    // a. The bone's outlet of this queue, else a new one.
    cChannelUberOutlet* outlet =
        FindQueueOutlet(node, rotation ? kIIDChannelUberOutletQ : kIIDChannelUberOutletXYZ, queue);
    if (!outlet) {
      cJQRefPtr<cIChannelUberOutlet> created;
      // The object was requested by the outlet interface, so the bare pointer is cast to that
      // before the dynamic cast to the concrete class.
      created.Attach(static_cast<cIChannelUberOutlet*>(AnimCreateObject(
          rotation ? kClsidChannelUberOutletQ : kClsidChannelUberOutletXYZ, kIIDChannelUberOutlet)));
      outlet = dynamic_cast<cChannelUberOutlet*>(created.get());
      if (!outlet) continue;
      if (rotation && !rootMotion)
        for (uint32 h : kAdditiveAlwaysBones)
          if (h == hash) static_cast<cChannelUberOutletQ*>(outlet)->SetAdditiveAlways(true);
      // The depth is set before the queue takes the outlet in, so it is already there when the
      // queue looks at it. The local reference ends with this block, and the outlet then lives by
      // what the queue and node hold.
      outlet->SetDepth(node, a.skeletonRoot);
      queue->AddProcessor(outlet);
      node->AddExtension(outlet->GetExtension());
    }

    // b. The driver.
    cJQRefPtr<cIChannelDriver> created;
    created.Attach(static_cast<cIChannelDriver*>(AnimCreateObject(
        rotation ? kClsidRotationChannelDriver : kClsidTranslationChannelDriver, kIIDChannelDriver)));
    cChannelDriver* driver = AsChannelDriver(created.get());
    if (!driver) continue;
    // From here on the controller holds the driver, so a later Unbind finds it.
    AddJoint(driver);
    driver->SetChannel(channel);
    driver->SetWeightChannel(a.weightChannel, a.ik);
    if (passKind == cChannelDriver::kKindChannelB) {
      driver->SetSecondChannel(a.secondChannel);
      driver->SetSecondWeightChannel(a.secondWeightChannel);
    }

    // c. Frame values.
    driver->SetRotationOffset(rotationOffset);
    driver->SetRotationAxis(rotationAxis);

    // d. A constant channel is read once and stored.
    sint32 driverKind = passKind;
    // Only the plain kind is stored in this way. Root motion, IK and controller drivers keep their
    // kind even when the channel is constant.
    if (passKind == cChannelDriver::kKindChannel && channel->IsConstant()) {
      const bool axisTurn = angle != 0.0f && rotationAxis >= 0 && rotationAxis <= 2;
      const cQuaternion turn =
          axisTurn ? cQuaternion::FromAxisAngle(AxisVector(rotationAxis), angle) : cQuaternion::Identity();
      sint32 hints[4] = {};
      if (rotation) {
        sEulerCache cache;
        float r[4];
        // Uniform frames refuse the cached form, so a constant rotation of that kind stays a live
        // channel and is read during playback. The kind changes only when a value was really
        // obtained.
        if (channel->EvaluateCached(0.0f, hints, &cache, r)) {
          cQuaternion q(r[0], r[1], r[2], r[3]);
          // The offset goes in before the turn; quaternion products depend on their order, so the
          // two lines cannot be swapped.
          q.Combine(rotationOffset);
          if (axisTurn) q.Combine(turn);
          if (cRotationChannelDriver* d = driver->AsRotationDriver()) d->SetStoredRotation(q);
          driverKind = cChannelDriver::kKindStoredB;
        }
      } else {
        cJQRefPtr<cChannelData> value(new cChannelData());
        value->SetType(ChannelTypeXYZ());
        if (channel->Evaluate(0.0f, hints, value.get())) {
          cVector3 v(value->GetComponent(0), value->GetComponent(1), value->GetComponent(2));
          if (axisTurn) turn.RotateVector(v);
          if (cTranslationChannelDriver* d = driver->AsTranslationDriver()) d->SetStoredTranslation(v);
          driverKind = cChannelDriver::kKindStoredB;
        }
      }
    }

    // e, f. Kind, bone controller, and the outlet.
    driver->SetKind(driverKind);
    driver->SetBoneController(controller.get());
    // The kind passed on is the final one, after a constant channel has been stored, so it agrees
    // with the driver's own.
    if (absolute)
      outlet->AddInput(driver, a.entry->GetUserWord(), driverKind);
    else
      outlet->AddAdditiveInput(driver, a.entry->GetUserWord());
    bound = true;
    // The driver on the skeleton root needs none of the settings below; the second round applies
    // them to the bone's driver.
    if (rootMotion) continue;

    // g. Frames, anchor, mirror and stretch.
    if (a.referenceNode)
      driver->SetFrameNodes(a.retarget ? a.referenceNode : static_cast<cCompositionTreeNode*>(a.skeletonRoot),
                            a.referenceNode);
    if ((a.retarget || a.useReferenceFrame) && clipEntry && clipEntry->TargetCount() > 0)
      if (const cRigidTransform* offset = clipEntry->GetTargetTransform(0)) driver->SetRetargetOffset(*offset);
    // An anchor is for drivers without a reference node to hold on to. The reference root is the
    // exception: it has both a node and useReferenceFrame set.
    const bool anchored = absolute && (a.ik || rootPass) && (!a.referenceNode || a.useReferenceFrame);
    if (anchored) {
      driver->SetAnchor(true, a.ik);
      driver->SetExtraRotationSource(pathEntry.get());
    }
    if (a.mirrored) driver->SetMirror(true, mirrorAxis);
    // Stretch needs a live translation, so a constant one stored above gets none, and neither do
    // IK or additive drivers.
    if (!rotation && driverKind == cChannelDriver::kKindChannel && stretchAxis != 3 && absolute) {
      // The owner object as stretch source, when it is one.
      driver->SetStretch(dynamic_cast<cIStretchSource*>(a.owner), stretchAxis, 3, referenceLength, -1.0f,
                         a.resource ? a.resource->GetValue9() : 1.0f);
      // IK drivers use this slot for their target's weight. The two uses cannot meet, because this
      // branch requires the plain channel kind.
      driver->SetSecondWeightChannel(stretchFade);
    }
  }
  return bound;
}

// ---------------------------------------------------------------- node-group binder

cNodeGroupChannelBinder::cNodeGroupChannelBinder() {
  cIChannelType* types[4] = {ChannelTypeF1(), ChannelTypeF2(), ChannelTypeF3(), ChannelTypeF4()};
  // Makes one scratch value for each size from 1 to 4 components, found later at index count - 1.
  for (int i = 0; i < 4; ++i) {
    mValues[i] = new cChannelData();
    mValues[i]->SetType(types[i]);
  }
}

cNodeGroupChannelBinder::~cNodeGroupChannelBinder() {
  for (cAttributeNodeCollector* c : mCollectors) c->Release();
}

bool cNodeGroupChannelBinder::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDNodeGroupChannelBinder) {
    *out = static_cast<cIAnimControllerNode*>(this);
    AddRef();
    return true;
  }
  return cAnimControllerNode::QueryInterface(iid, out);
}

void cNodeGroupChannelBinder::UpdateNode(sint32 tick) {
  if (mpEntry) mpEntry->Update(tick);
}

// Binds the channels of node group targets by attribute instead of by bone. Each attribute id has
// one collector of matching nodes, which is kept and reused for later channels with the same id.
bool cNodeGroupChannelBinder::BindClip() {
  cIChoreoEntry* entry = mpEntry;
  cIChoreoQueue* queue = GetQueue();
  if (!entry || !queue) return false;
  cJQRefPtr<cIAnimResource> resource;
  resource.Attach(JQQuery<cIAnimResource>(entry->GetClip(), kIIDAnimResource));
  if (!resource || resource->GetTargetCount() == 0) return false;
  cTransformNode* root = GetSkeletonRoot();
  bool bound = false;
  for (uint32 t = 0; t < resource->GetTargetCount(); ++t) {
    cIAnimTarget* target = resource->GetTarget(t);
    if (target->GetKind() != kTargetKindNodeGroup) continue;
    for (uint32 c = 0; c < target->GetSharedChannelCount(); ++c) {
      cISharedChannel* channel = target->GetSharedChannel(c);
      const uint32 id = channel->GetAttributeId();
      cAttributeNodeCollector* collector = nullptr;
      for (cAttributeNodeCollector* k : mCollectors)
        if (k->GetAttributeId() == id) collector = k;
      if (!collector) {
        collector = static_cast<cAttributeNodeCollector*>(
            AnimCreateObject(kClsidAttributeNodeCollector, kIIDAttributeNodeCollector));
        if (!collector) continue;
        // The filter and the id must be set before the traversal, which collects nodes according
        // to them.
        collector->SetMaskBitFilter(queue->GetSearchMaskBit());
        collector->SetAttributeId(id);
        collector->Traverse(root);
        mCollectors.push_back(collector);  // takes the creation reference
        // An empty collector is not kept, so a later channel with the same id searches the tree
        // again.
        if (collector->GetCollectedCount() == 0) {
          mCollectors.pop_back();
          collector->Release();
          continue;
        }
      }
      cChannelUberOutletAttribute* outlet = nullptr;
      if (FindOrCreateAttributeOutlet(queue, collector, target->GetName(), channel->GetName(), id,
                                      channel->GetChannelType(), &outlet) &&
          outlet)
        bound |= BindAttributeChannel(target, entry, channel, outlet);
    }
  }
  return bound;
}

// Walks the collected nodes for the first attribute whose name and group match, ignoring case, and
// returns that node's outlet or a new one. The search ends at the first match, so one channel
// drives one node even if several would fit. The result carries no reference.
bool cNodeGroupChannelBinder::FindOrCreateAttributeOutlet(cIChoreoQueue* queue, cAttributeNodeCollector* collector,
                                                          const char* qualifier, const char* name,
                                                          uint32 attributeId, cIChannelType* type,
                                                          cChannelUberOutletAttribute** out) {
  if (!out) return false;
  *out = nullptr;
  if (!collector || !name || !qualifier) return false;
  // A qualifier of "*" accepts whatever group the attribute is in, including none.
  const bool anyGroup = std::strcmp(qualifier, "*") == 0;
  const sint32 count = type ? sint32(type->GetComponentCount()) : 0;
  for (uint32 n = 0; n < collector->GetCollectedCount(); ++n) {
    cCompositionTreeNode* node = collector->GetCollected(n);
    sAttributeBindingRange range;
    node->GetAttributeIndexRange(range, attributeId);
    if (!range.current || !range.end) continue;
    cJQRefPtr<cAttributeBindingIterator> it;
    // Walks on a copy, so the start of the range stays where it was.
    it.Attach(range.current->Copy());
    for (; !it->Equals(range.end.get()); it->Next()) {
      const char* group = nullptr;
      const char* attribute = nullptr;
      it->Get(&group, &attribute);
      if (!attribute || strcasecmp(attribute, name) != 0) continue;
      if (!anyGroup && (!group || strcasecmp(group, qualifier) != 0)) continue;
      // The first match: the node's own outlet of this attribute, else a new one.
      for (cINodeExtension* e = node->GetFirstExtension(); e; e = e->GetNext()) {
        void* face = nullptr;
        if (!e->QueryInterface(kIIDChannelUberOutletAttribute, &face) || !face) continue;
        auto* existing = static_cast<cChannelUberOutletAttribute*>(face);
        existing->Release();
        // Names and groups match without regard to case, and an outlet made
        // for this instance carries the instance's group as its qualifier:
        // both count, so that every binding of the same parameter shares one
        // outlet instead of adding another to the node.
        const char* q = existing->GetQualifier();
        // With the qualifier "*" and an attribute in group "Body", the first binding makes an
        // outlet qualified "Body". The next "*" binding finds it through the group comparison. An
        // outlet with another component count is not shared.
        if (strcasecmp(existing->GetAttributeName(), name) == 0 &&
            (strcasecmp(q, qualifier) == 0 || (group && strcasecmp(q, group) == 0)) &&
            existing->GetComponentCount() == count) {
          *out = existing;
          return true;
        }
      }
      cJQRefPtr<cIChannelUberOutlet> made;
      made.Attach(static_cast<cIChannelUberOutlet*>(
          AnimCreateObject(kClsidChannelUberOutletAttribute, kIIDChannelUberOutlet)));
      auto* outlet = dynamic_cast<cChannelUberOutletAttribute*>(made.get());
      if (!outlet) return false;
      outlet->SetComponentCount(count);
      // Stores the group that was actually found, not the pattern it was searched by, which the
      // comparison above counts on.
      outlet->SetAttributeName(name, group);
      outlet->SetAttributeId(attributeId);
      if (queue) queue->AddProcessor(outlet);
      node->AddExtension(outlet->GetExtension());
      *out = outlet;
      return true;
    }
  }
  return false;
}

bool cNodeGroupChannelBinder::BindAttributeChannel(cIAnimTarget*, cIChoreoEntry* entry, cISharedChannel* channel,
                                                   cChannelUberOutletAttribute* outlet) {
  if (!entry || !channel || !outlet) return false;
  cJQRefPtr<cIChannelDriver> made;
  made.Attach(static_cast<cIChannelDriver*>(AnimCreateObject(kClsidAttributeChannelDriver, kIIDChannelDriver)));
  cAttributeChannelDriver* driver = made ? made->AsAttributeDriver() : nullptr;
  if (!driver) return false;
  // The outlet's size is passed to the driver, so that both handle the same number of components.
  const sint32 count = outlet->GetComponentCount();
  driver->SetComponentCount(count);
  AddJoint(driver);
  driver->SetChannel(channel);

  sint32 kind = cChannelDriver::kKindChannel;
  cJQRefPtr<cIBoneController> controller;
  if (void* function = nullptr; channel->QueryInterface(kIIDSharedChannelFunction, &function) && function) {
    channel->Release();
    kind = cChannelDriver::kKindBoneController;
    if (auto* hair = dynamic_cast<cSharedChannelFunctionHair*>(channel)) {
      controller.Attach(static_cast<cIBoneController*>(AnimCreateObject(hair->GetControllerClassId(), kIIDBoneController)));
      if (controller && !controller->Bind(GetQueue(), static_cast<cISharedChannelFunction*>(function))) {
        controller->Unbind();
        controller.Clear();
      }
    }
  } else if (channel->IsConstant() && count >= 1 && count <= 4) {
    // Three components use the value at index 2. The size has to fit the channel: uniform frames,
    // for one, refuse a value with a different component count.
    cChannelData* value = mValues[count - 1].get();
    sint32 hints[4] = {};
    // If the channel gives no value, the driver stays a live one.
    if (channel->Evaluate(0.0f, hints, value)) {
      driver->SetStoredValue(value->GetData(), count);
      kind = cChannelDriver::kKindStoredB;
    }
  }
  driver->SetKind(kind);
  driver->SetBoneController(controller.get());
  // The same division as for bones: valid channels become ordinary inputs, the rest additive ones.
  if (channel->IsValid())
    outlet->AddInput(driver, entry->GetUserWord(), kind);
  else
    outlet->AddAdditiveInput(driver, entry->GetUserWord());
  return true;
}

cIJQUnknown* NewBoneChannelBinder() { return static_cast<cIAnimControllerNode*>(new cBoneChannelBinder()); }
cIJQUnknown* NewNodeGroupChannelBinder() {
  return static_cast<cIAnimControllerNode*>(new cNodeGroupChannelBinder());
}
