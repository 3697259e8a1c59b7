#pragma once
// The clip face of an animation resource, kept apart so that the resource
// classes can implement it without the choreography headers.
#include "framework/core/JQTypes.h"

// What the entries read of an animation resource (editable or packed): the
// resource classes implement it beside their own interfaces; the entries
// find it with a cross-cast, so a clip object without it counts as a clip of
// length 0.
class cIAnimClip {
 public:
  // Milliseconds.
  virtual float GetClipDuration() = 0;
  // The length of one cycle, which the clip envelope builder scales.
  virtual float GetClipCycleDuration() = 0;
  // Whether the resource's first target animates the translation of the bone
  // with that name hash.
  virtual bool FirstTargetTranslatesBone(uint32 boneHash) = 0;

 protected:
  ~cIAnimClip() = default;
};
