#pragma once
// Free functions the animation runtime shares: from a node to its
// choreography queue and from a queue to its look-at controller, the debug
// text that shows a node's running clips, the look-angle clamp, the making
// of clip entries and the three blend-envelope builders.
#include "anim/runtime/BlendEnvelope.h"
#include "anim/runtime/ChoreoInterfaces.h"
#include "math/Transform.h"
#include "scenegraph/core/SGExtension.h"

class cObjectGraphNode;
class cCompositionTreeNode;
class cIChoreoQueue;

// The colour word of the billboard lines.
constexpr uint32 kAnimBillboardStyle = 0xFFFFFF00u;

// The node's queue (the extension answering kIIDChoreoQueue) without a
// reference, or null.
cIChoreoQueue* GetChoreoQueueOf(cObjectGraphNode* node);

// The look-at controller that the queue's IK controller holds as a child
// (no reference), or null when either is missing.
cILookAtController* GetLookAtControllerOf(cIChoreoQueue* queue);

// Only for a node with a queue: clears the node's text billboard of that
// name, writes the node's name, then one line per entry that has started, is
// not finished and plays a clip: the clip's resource name.
void UpdateAnimBillboard(cCompositionTreeNode* node, const char* name);

// The look angle limits (radians) and the clamp: copies the three angles,
// clamps each into its range and tells whether any changed.
constexpr float kLookAngleMin[3] = {-0.890118f, -1.22173f, -0.698132f};
constexpr float kLookAngleMax[3] = {0.628319f, 1.22173f, 0.698132f};
bool ClampLookAngles(const cVector3& in, cVector3& out);

// The settings CreateClipEntry gives a new clip entry, in the order it sets
// them.
struct sClipEntrySettings {
  sint32 startTime = 0;
  float phase = 0.0f;
  float endProgress = 1.0f;
  sint32 endMode = 5;
  sint32 userWord = 0;
  float weight = 1.0f;
  cIBlendEnvelope* envelope = nullptr;
  bool mirrored = false;
  sint32 loopCount = 1;
  float rate = 1.0f;
  float userFloat = 0.0f;
  cIJQUnknown* linkedObject = nullptr;
  // The path entry that drives a locomotion clip (kept without a reference).
  cIJQUnknown* drivingPathEntry = nullptr;
  bool userFlag2 = true;
  // With an offset, the entry is placed relative to the reference node when
  // the clip moves the root bone.
  const cRigidTransform* offset = nullptr;
  cCompositionTreeNode* referenceNode = nullptr;
};

// Builds a clip entry for `target` (with its transform, null for the
// identity), set up from the settings, and queues it when a queue is given.
// *out gets the entry with a reference; true.
bool CreateClipEntry(cIChoreoEntry** out, cIChoreoQueue* queue, cIJQUnknown* target,
                     const cRigidTransform* targetTransform, cIJQUnknown* resource, sint32 now,
                     const sClipEntrySettings& settings);

// The three envelope builders: each makes a new envelope into *out (with a
// reference), fills it with Build and tells whether the wanted ease times fit
// (false when they had to be cut by more than the tolerance).
bool BuildClipBlendEnvelope(cIBlendEnvelope** out, cIJQUnknown* clip, float rate, sint32 count, float startPhase,
                            float endPhase, sint32 easeMode, float easeIn, float easeOut, float startValue,
                            float sustainValue, float endValue);
bool BuildTimedBlendEnvelope(cIBlendEnvelope** out, float rate, cIJQUnknown* timed, float a, float b, sint32 count,
                             float startPhase, float endPhase, sint32 easeMode, float easeIn, float easeOut,
                             float startValue, float sustainValue, float endValue);
bool BuildMotionBlendEnvelope(cIBlendEnvelope** out, float rate, sint32 count, float startPhase, float endPhase,
                              float sign, float inTime, float outTime, float inSpeed, float bodySpeed, float outSpeed,
                              bool ramp, float rampA, float rampB, float rampSpeedA, float rampSpeedB);

// What ResolveIKReferenceNode reads of an IK target: its reference kind (0
// the controller channel directly, 1 a bone of the same skeleton, 2 a node
// of another object) and the hashes of its reference name, plain and
// side-swapped.
class cIIKReferenceTarget {
 public:
  virtual uint32 GetReferenceKind() = 0;
  virtual uint32 GetReferenceHash() = 0;
  virtual uint32 GetSwappedReferenceHash() = 0;

 protected:
  ~cIIKReferenceTarget() = default;
};

// What it reads of the IK controller: whether it plays mirrored, the first
// node of its animated object (null without one) and the search mask bit its
// owner reports.
class cIIKReferenceController {
 public:
  virtual bool IsMirrored() = 0;
  virtual cCompositionTreeNode* GetFirstObjectNode() = 0;
  virtual sint32 GetOwnerSearchMaskBit() = 0;

 protected:
  ~cIIKReferenceController() = default;
};

// The hash that names the node itself as the reference.
constexpr uint32 kIKReferenceSelfHash = 0x6E80A11A;

// The node an IK target's goal refers to, with its bone data (both without
// a reference; the tree holds them). Kind 2 fails without an animated
// object; kind 0 (and any kind other than 1 and 2) has no reference: true
// with a null node. A hash of 0 or the self hash gives the start node; any
// other hash is looked up in the node's queue's bone map, else searched in
// its tree. True when a node was found.
bool ResolveIKReferenceNode(cCompositionTreeNode* skeleton, cIIKReferenceController* controller,
                            cIIKReferenceTarget* target, uint32* outHash, cCompositionTreeNode** outNode,
                            cIBoneData** outBoneData);
