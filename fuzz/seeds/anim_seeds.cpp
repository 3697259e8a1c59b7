// Seed inputs of the animation targets, from our own writers:
//   anim_records/         the resource type (four bytes, little endian) and a
//                         record written through the class registry: empty
//                         and filled animation scenes and cinematic scenes,
//                         and editable animations (targets sharing a channel,
//                         IK chains with targets, an event channel);
//   anim_packed_blocks/   packed animation records: the hand-written block
//                         of the tests, the same with a version byte of 0,
//                         and the tests' blocks of versions 3, 4 and 5;
//   anim_predictive_map/  the predictive map's stream: empty, a few keys,
//                         full records;
//   anim_channel_objects/ a class selector byte and a channel object's stored
//                         form after its class id: each channel type, values,
//                         and cubic-key, uniform-frame and hair channels.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "anim/data/AnimResource.h"
#include "anim/data/AnimScene.h"
#include "anim/data/IKStrategy.h"
#include "anim/tests/packed_block_support.h"
#include "anim/data/CinematicScene.h"
#include "fuzz/seeds/anim_channel_holder.h"
#include "anim/runtime/AnimSystem.h"
#include "framework/util/JQMemoryStream.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "fuzz/seeds/seed_writers.h"

namespace {

namespace fs = std::filesystem;

// Replaces the whole file, so a second run leaves no tail of a longer old seed. It does not create
// directories; the callers must have done so.
bool Put(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

// Writes the resource through the registry first and puts its class id in front, so that a reader
// knows which type to create before it parses the record. Nothing is written to disk if the
// registry writer fails.
bool RecordSeed(const fs::path& path, cSGResource* resource) {
  cSGMemoryWriter out;
  if (!SGWriteResourceRecord(resource, out)) return false;
  const uint32 type = resource->GetClassDescriptor().mnClassId;
  std::string bytes(4, '\0');
  // This copies the id in the host's byte order, so the little-endian prefix depends on a
  // little-endian host.
  std::memcpy(bytes.data(), &type, 4);
  return Put(path, bytes + out.mBytes);
}

// Fills a new map with keys times valuesPerKey predictions and saves its stream. With 0 and 0 the
// loops do not run and the seed is the stored form of an empty map; 60 and 10 record 600
// predictions.
bool MapSeed(const fs::path& path, uint32 keys, uint32 valuesPerKey) {
  cJQRefPtr<cSceneDBAnimSystem_PredictiveMap> service(new cSceneDBAnimSystem_PredictiveMap());
  // Both loops count from 1. The first key is the pair 1 and 0x5A5B, and its first value is the
  // pair 3 and 1.
  for (uint32 k = 1; k <= keys; ++k)
    for (uint32 v = 1; v <= valuesPerKey; ++v) service->RecordPrediction({k, k ^ 0x5A5A}, {v * 3, v});
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  if (!service->SavePredictiveMap(stream->Out())) return false;
  return Put(path, std::string(reinterpret_cast<const char*>(stream->GetData()), stream->GetSize()));
}

// The selector of the object's class and its bytes after the class id.
bool ChannelSeed(const fs::path& path, cIJQPersistObject* object) {
  const uint32 clsid = object->GetPersistClassId();
  // The selector is the class's index in the shared class table, so reordering that table changes
  // the meaning of seeds already written. A class that is not in the table leaves the selector
  // equal to the count, which is rejected below.
  uint8 selector = 0;
  while (selector < animfuzz::kChannelObjectClassCount && animfuzz::kChannelObjectClasses[selector] != clsid) ++selector;
  const std::string record = animfuzz::HolderRecord(object);
  // The object is stored inside a holder record. Skipping the holder's prefix and the four bytes
  // of the class id leaves just the object's own data; the selector byte takes the place of the
  // id.
  const size_t skip = animfuzz::HolderPrefix().size() + 4;
  // The size has to be checked before the substr call, which throws if its start lies beyond the
  // end. A record of exactly this length passes and gives a seed of the selector alone.
  if (selector == animfuzz::kChannelObjectClassCount || record.size() < skip) return false;
  return Put(path, std::string(1, char(selector)) + record.substr(skip));
}

// Expects the directory to exist already. Once a seed fails, the later objects are still built but
// no more files are written.
bool WriteChannelSeeds(const fs::path& dir) {
  bool ok = true;
  ok = ok && ChannelSeed(dir / "type_q", ChannelTypeQ()) && ChannelSeed(dir / "type_xyz", ChannelTypeXYZ()) &&
       ChannelSeed(dir / "type_f1", ChannelTypeF1());
  cJQRefPtr<cChannelData> value(new cChannelData());
  value->SetType(ChannelTypeF3());
  // Sets only component 1, so the other components are stored as a new object has them.
  value->SetComponent(2.5f, 1);
  ok = ok && ChannelSeed(dir / "value_f3", value.get());
  cJQRefPtr<cSharedChannelCubicKeys> rotation(new cSharedChannelCubicKeys());
  rotation->SetName("l_elbow");
  rotation->SetChannelType(ChannelTypeQ(), 7);
  // Three curves get four keys each at times 0, 100, 200 and 300. The value encodes its place: key
  // 3 of curve 2 holds 32.
  for (uint32 c = 0; c < 3; ++c)
    for (uint32 k = 0; k < 4; ++k) rotation->AppendKey(float32(k * 100), float32(k * 10 + c), 1, -1, c, false);
  // Curve 0 already has a key at time 300, with value 30. This one repeats the time with another
  // value and is the only key appended with the last argument true.
  rotation->AppendKey(300, 99, 0, 0, 0, true);
  // Stays without type, name or keys, to cover the stored form of a channel on which nothing was
  // set.
  cJQRefPtr<cSharedChannelCubicKeys> untyped(new cSharedChannelCubicKeys());
  ok = ok && ChannelSeed(dir / "cubic_rotation", rotation.get()) && ChannelSeed(dir / "cubic_untyped", untyped.get());
  cJQRefPtr<cSharedChannelUniformFrames> frames(new cSharedChannelUniformFrames());
  frames->SetName("tail");
  frames->SetChannelType(ChannelTypeF2(), 3);
  for (int i = 0; i < 5; ++i) {
    cJQRefPtr<cChannelData> frame(new cChannelData());
    frame->SetType(ChannelTypeF2());
    frame->SetComponent(float32(i), 0);
    frames->AddFrame(frame.get());
  }
  ok = ok && ChannelSeed(dir / "uniform_frames", frames.get());
  cJQRefPtr<cSharedChannelFunctionHair> hair(new cSharedChannelFunctionHair());
  hair->SetName("hair_01");
  // The rotation has two equal components of about 0.7071, whose squares add up to 1.
  hair->SetRestTransform(cRigidTransform({1, 2, 3}, {0, 0, 0.70710677f, 0.70710677f}));
  hair->SetFrozen(1);
  return ok && ChannelSeed(dir / "hair", hair.get());
}

// An editable animation with two targets sharing a channel, two IK chains
// with a target and a strategy each (a limb and a look-at), and an event
// channel.
cJQRefPtr<cAnimResource> FilledAnimation() {
  cJQRefPtr<cAnimResource> r(new cAnimResource());
  r->SetName("walk");
  r->SetDuration(1000);
  r->SetMode(4);
  r->SetPhase(0.5f);
  cJQRefPtr<cEventChannel> events(new cEventChannel());
  cJQRefPtr<cEventKey> key(new cEventKey());
  key->SetTime(250);
  key->SetEventId(3);
  key->SetParameter("foot", "l");
  events->AddEventKey(key.get());
  r->SetEventChannel(events.get());
  cJQRefPtr<cAnimTarget> body(new cAnimTarget()), face(new cAnimTarget());
  body->SetName("pelvis");
  body->SetKind(1);
  face->SetName("face");
  face->SetKind(7);
  cJQRefPtr<cSharedChannelCubicKeys> shared(new cSharedChannelCubicKeys());
  shared->SetChannelType(ChannelTypeQ(), kTransformRotation);
  shared->SetName("l_hand");
  // This is the name given to the first chain below, and the channel's own name is that chain's
  // end bone, so the names within the record refer to one another.
  shared->SetIKChainName("l_arm");
  shared->AppendKey(0, 1, 0, 0, 0, false);
  // Both targets receive the same object rather than two equal ones, so the record writer meets a
  // channel it has already seen.
  body->AddSharedChannel(shared.get());
  face->AddSharedChannel(shared.get());
  cJQRefPtr<cIKChain> chain(new cIKChain());
  chain->SetChainName("l_arm");
  chain->SetStartBoneName("l_upperarm");
  chain->SetEndBoneName("l_hand");
  chain->SetPoleName("l_arm_pole");
  chain->SetPoleReferenceName("l_clavicle");
  cJQRefPtr<cIKTarget> target(new cIKTarget());
  target->SetReferenceKind(1);
  target->SetReferenceName("spine");
  target->SetRotationName("l_hand");
  target->SetControllerName("l_hand_ctr");
  chain->AddTarget(target.get());
  // This chain and the look-at chain below get different strategy classes, so one record covers
  // both.
  cJQRefPtr<cIKStrategy7DOF> limb(new cIKStrategy7DOF());
  chain->SetStrategy(limb.get());
  body->AddIKChain(chain.get());
  // A look-at chain over the head, with its strategy.
  cJQRefPtr<cIKChain> look(new cIKChain());
  look->SetChainName("head_look");
  look->SetStartBoneName("head");
  look->SetEndBoneName("head_end");
  look->SetPoleName("head_ikpole");
  cJQRefPtr<cIKTarget> lookTarget(new cIKTarget());
  lookTarget->SetControllerName("head_ikctr");
  look->AddTarget(lookTarget.get());
  cJQRefPtr<cIKStrategyLookAt> aim(new cIKStrategyLookAt());
  look->SetStrategy(aim.get());
  body->AddIKChain(look.get());
  r->AddTarget(body.get());
  r->AddTarget(face.get());
  return r;
}

}  // namespace

// Creates the directories, does the global set-up, builds the scenes, then writes the packed
// blocks, the records, the maps and the channel objects in that order. The first failure ends the
// run, and seeds written before it stay on disk.
bool WriteAnimSeeds(const fs::path& out) {
  std::error_code ec;
  // The directories come first because opening an output file does not create missing ones. Errors
  // are not checked here; they surface when a seed cannot be opened.
  fs::create_directories(out / "anim_records", ec);
  fs::create_directories(out / "anim_predictive_map", ec);
  fs::create_directories(out / "anim_channel_objects", ec);
  // WriteAnimPackSeeds makes the same two calls, so neither writer relies on the other having run
  // before it.
  SGMaterialsInstall();
  NameTableInstance().Init();

  cJQRefPtr<cAnimScene> emptyScene(new cAnimScene());
  cJQRefPtr<cAnimScene> scene(new cAnimScene());
  scene->AddEntry(0, "enter", "ann", "", "", "");
  scene->AddEntry(250, "wave", "bob", "room", "r_hand", "ann");
  scene->SetSceneText("greeting");
  cJQRefPtr<cCinematicScene> emptyCine(new cCinematicScene());
  cJQRefPtr<cCinematicScene> cine(new cCinematicScene());
  cine->SetSceneText("cast");
  cine->AddActor("sim01", "hero", 0x11, true, true, false, "hero_cres", "walk,run");
  // The second actor reverses all three flags of the first and passes null for the last two
  // strings, where the first has text.
  cine->AddActor("sim02", "extra", 0, false, false, true, nullptr, nullptr);
  cine->SetSceneWord1(5);
  const fs::path records = out / "anim_records";
  const fs::path maps = out / "anim_predictive_map";
  const fs::path packed = out / "anim_packed_blocks";
  fs::create_directories(packed, ec);
  std::string block = animtest::MakePackedBlock().bytes;
  std::string unversioned = block;
  // Byte 7 of the block is its version. Only this byte changes, so the seed has the same length
  // and contents as the plain block otherwise.
  unversioned[7] = 0;
  if (!Put(packed / "block", animtest::PackedRecord(block)) ||
      !Put(packed / "unversioned", animtest::PackedRecord(unversioned)) ||
      !Put(packed / "version3", animtest::PackedRecord(animtest::MakeOldPackedBlock(3))) ||
      !Put(packed / "version4", animtest::PackedRecord(animtest::MakeOldPackedBlock(4))) ||
      !Put(packed / "version5", animtest::PackedRecord(animtest::MakeOldPackedBlock(5, 1))))
    return false;
  cJQRefPtr<cAnimResource> emptyAnimation(new cAnimResource());
  // Each kind of resource is written empty and filled. The animation returned by FilledAnimation
  // is a temporary that lives until this whole statement ends, so the pointer passed to RecordSeed
  // stays valid during the call.
  return RecordSeed(records / "animation_empty", emptyAnimation.get()) &&
         RecordSeed(records / "animation", FilledAnimation().get()) &&
         RecordSeed(records / "scene_empty", emptyScene.get()) && RecordSeed(records / "scene", scene.get()) &&
         RecordSeed(records / "cinematic_empty", emptyCine.get()) && RecordSeed(records / "cinematic", cine.get()) &&
         MapSeed(maps / "empty", 0, 0) && MapSeed(maps / "few", 5, 3) && MapSeed(maps / "full", 60, 10) &&
         WriteChannelSeeds(out / "anim_channel_objects");
}
JQ_SEED_WRITER(WriteAnimSeeds);
