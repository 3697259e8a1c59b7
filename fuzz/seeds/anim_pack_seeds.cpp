// Seeds of the packed-block target made by the packer: editable animations
// with curves of every layout the packer chooses (baked, continuous and
// discontinuous keys, the fixed-point encodings and floats, fitted
// rotations, converted uniform frames), IK chains and event keys, packed and
// framed as records.
//   anim_packed_blocks/packer_*
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "anim/data/AnimResourceConst.h"
#include "anim/data/SharedChannelUniformFrames.h"
#include "anim/tests/packed_block_support.h"
#include "fuzz/seeds/seed_writers.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

namespace {

namespace fs = std::filesystem;

// Packs the source, copies the block into a string, frames it as a record and writes that. If the
// packer refuses the source, the function returns before the file is opened, so an older seed of
// that name stays as it was.
bool PutPacked(const fs::path& path, cIAnimResource* source, bool keepOptional) {
  cJQRefPtr<cAnimResourceConst> packed(new cAnimResourceConst());
  if (!packed->BuildFromResource(source, keepOptional, nullptr)) return false;
  const cPackedBytes& block = packed->GetBlock();
  const std::string record = animtest::PackedRecord(std::string(block.begin(), block.end()));
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(record.data(), std::streamsize(record.size()));
  return bool(f);
}

// Makes one curve for each key component of the type, with the same key times in each. Adding the
// curve index to the sine's phase gives the components different values. Five keys over a length
// of 1000 fall at 0, 250, 500, 750 and 1000.
cJQRefPtr<cSharedChannelCubicKeys> Curves(const char* name, uint32 attribute, cIChannelType* type, uint32 keys,
                                          float length, float amplitude, float offset, bool kink) {
  cJQRefPtr<cSharedChannelCubicKeys> c(new cSharedChannelCubicKeys());
  c->SetChannelType(type, attribute);
  c->SetName(name);
  for (uint32 curve = 0; curve < type->GetKeyComponentCount(); ++curve)
    for (uint32 i = 0; i < keys; ++i) {
      // A single key goes to time 0, since the spacing would otherwise divide by zero.
      const float t = keys > 1 ? length * float(i) / float(keys - 1) : 0.0f;
      // Values stay within the offset plus or minus the amplitude, so spine0, with 300 and 90,
      // runs between 210 and 390. A full wave takes about 628 time units.
      const float v = offset + amplitude * std::sin(0.01f * t + float(curve));
      // With kink set, odd keys get an incoming tangent that differs from the outgoing one, which
      // makes them discontinuous. For an amplitude of 90 that is -90 against 9; even keys have 9
      // on both sides.
      const float in = kink && i % 2 ? -amplitude : amplitude * 0.1f;
      c->AppendKey(t, v, in, amplitude * 0.1f, curve, false);
    }
  c->SetValid(1);
  // Called after the last key is appended, so that the flag is worked out over the whole channel.
  c->UpdateConstantFlag(false);
  return c;
}

// Builds the same content for each duration. The cubic curves stretch to fit, apart from the
// single key of l_hand, while the event times and the number of glow frames stay fixed.
cJQRefPtr<cAnimResource> Animation(float duration) {
  cJQRefPtr<cAnimResource> r(new cAnimResource());
  r->SetName("packed_walk");
  r->SetSecondName("walk");
  r->SetDuration(duration);
  r->SetFlag2(true);
  r->SetMode(2);
  cJQRefPtr<cEventChannel> events(new cEventChannel());
  // Gives times 0, 100 and 200 with ids -1, 0 and 1, so a negative id and zero are both covered.
  // In an animation of duration 200 the last event falls exactly on the end.
  for (sint32 i = 0; i < 3; ++i) {
    cJQRefPtr<cEventKey> key(new cEventKey());
    key->SetTime(float(100 * i));
    key->SetEventId(i - 1);
    key->SetParameter("foot", i % 2 ? "l" : "r");
    events->AddEventKey(key.get());
  }
  r->SetEventChannel(events.get());
  cJQRefPtr<cAnimTarget> body(new cAnimTarget()), face(new cAnimTarget());
  body->SetName("body");
  body->SetKind(1);
  face->SetName("face");
  face->SetKind(7);
  r->AddTarget(body.get());
  r->AddTarget(face.get());
  body->AddSharedChannel(Curves("root_trans", kTransformTranslation, ChannelTypeXYZ(), 5, duration, 2, 0, false).get());
  body->AddSharedChannel(Curves("far", kTransformTranslation, ChannelTypeXYZ(), 40, duration, 50, 0, false).get());
  body->AddSharedChannel(Curves("spine0", kBoneOrientation, ChannelTypeQ(), 6, duration, 90, 300, true).get());
  body->AddSharedChannel(Curves("spine1", kBoneOrientation, ChannelTypeQ(), 40, duration, 60, -280, false).get());
  body->AddSharedChannel(Curves("l_hand", kTransformRotation, ChannelTypeQ(), 1, 0, 10, 0, false).get());
  face->AddSharedChannel(Curves("smile", kMorphWeight, ChannelTypeF1(), 30, duration, 0.5f, 0.5f, false).get());
  face->AddSharedChannel(Curves("r_eye", kMorphWeight, ChannelTypeF1(), 4, duration, 8, 0, true).get());
  cJQRefPtr<cSharedChannelUniformFrames> frames(new cSharedChannelUniformFrames());
  frames->SetChannelType(ChannelTypeF1(), kMaterialFloat1);
  frames->SetName("glow");
  for (int f = 0; f < 11; ++f) {
    cJQRefPtr<cChannelData> d(new cChannelData());
    d->SetType(ChannelTypeF1());
    // The values grow with the square of the frame number, from 0 through 0.05 and 0.2 up to 5 at
    // frame 10, so the steps between frames are uneven.
    d->SetComponent(0.05f * float(f * f), 0);
    d->SetFlag(true);
    frames->AddFrame(d.get());
  }
  face->AddSharedChannel(frames.get());
  cJQRefPtr<cIKChain> chain(new cIKChain());
  chain->SetChainName("l_arm");
  chain->SetStartBoneName("l_upperarm");
  chain->SetEndBoneName("l_hand");
  chain->SetPoleName("l_arm_pole");
  chain->SetPoleReferenceName("l_clavicle");
  cJQRefPtr<cIKTarget> target(new cIKTarget());
  target->SetReferenceName("r_hand");
  target->SetControllerName("l_hand_ctrl");
  chain->AddTarget(target.get());
  body->AddIKChain(chain.get());
  return r;
}

bool WriteAnimPackSeeds(const fs::path& out) {
  std::error_code ec;
  const fs::path dir = out / "anim_packed_blocks";
  fs::create_directories(dir, ec);
  SGMaterialsInstall();
  NameTableInstance().Init();
  cJQRefPtr<cAnimResource> empty(new cAnimResource());
  // The two walk seeds are built from equal animations and differ only in keepOptional. The chain
  // stops at the first seed that fails.
  return PutPacked(dir / "packer_empty", empty.get(), false) &&
         PutPacked(dir / "packer_walk", Animation(1000).get(), false) &&
         PutPacked(dir / "packer_walk_all", Animation(1000).get(), true) &&
         PutPacked(dir / "packer_short", Animation(200).get(), true);
}

}  // namespace

JQ_SEED_WRITER(WriteAnimPackSeeds);
