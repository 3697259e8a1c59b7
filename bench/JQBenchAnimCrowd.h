#pragma once
// The animated crowd the animation benchmarks share: characters of 60 bones
// (a spine of 20 and four limbs of ten) and clips with one body target, a
// rotation channel per bone and the root translation.
#include <cmath>
#include <string>
#include <vector>

#include "anim/data/AnimResource.h"
#include "anim/data/SharedChannelCubicKeys.h"
#include "scenegraph/core/SGTransformNode.h"

namespace nJQBenchCrowd {

constexpr int kCharacters = 100;
constexpr int kBones = 60;
constexpr float kClipLength = 2000.0f;
constexpr int kKeys = 21;

inline std::string BoneName(int i) {
  if (i == 0) return "root_trans";
  if (i == 1) return "root_rot";
  return "bone" + std::to_string(i);
}

// A clip with one body target: a rotation channel per bone (keys on all
// three angle curves) and the root translation.
inline cJQRefPtr<cAnimResource> MakeClip(float phase) {
  cJQRefPtr<cAnimResource> clip(new cAnimResource());
  clip->SetDuration(kClipLength);
  cJQRefPtr<cAnimTarget> body(new cAnimTarget());
  body->SetName("body");
  body->SetKind(1);
  clip->AddTarget(body.get());
  for (int b = 0; b < kBones; ++b) {
    const bool root = b == 0;
    cJQRefPtr<cSharedChannelCubicKeys> c(new cSharedChannelCubicKeys());
    c->SetChannelType(root ? ChannelTypeXYZ() : ChannelTypeQ(), root ? kTransformTranslation : kTransformRotation);
    c->SetName(BoneName(b).c_str());
    for (uint32 curve = 0; curve < 3; ++curve)
      for (int k = 0; k < kKeys; ++k) {
        const float t = kClipLength * float(k) / float(kKeys - 1);
        const float v = (root ? 0.5f : 20.0f) * std::sin(phase + 0.3f * float(b + curve) + 6.2831853f * t / kClipLength);
        c->AppendKey(t, v, 0, 0, curve, false);
      }
    c->UpdateConstantFlag(false);
    body->AddSharedChannel(c.get());
  }
  return clip;
}

// root_trans > root_rot > bone2 ... : a spine of 20 bones and four limbs of
// ten under its top.
inline cJQRefPtr<cTransformNode> MakeCharacter(std::vector<cJQRefPtr<cTransformNode>>& bones) {
  cJQRefPtr<cTransformNode> character(new cTransformNode());
  character->SetName("character");
  cTransformNode* parent = character.get();
  cTransformNode* spineTop = nullptr;
  for (int b = 0; b < kBones; ++b) {
    cJQRefPtr<cTransformNode> bone(new cTransformNode());
    bone->SetName(BoneName(b).c_str());
    bone->SetTranslation(cVector3(0, 0, 0.1f));
    if (b >= 20 && (b - 20) % 10 == 0) parent = spineTop;
    parent->AddChild(bone.get());
    parent = bone.get();
    if (b == 19) spineTop = bone.get();
    bones.push_back(bone);
  }
  return character;
}

}  // namespace nJQBenchCrowd
