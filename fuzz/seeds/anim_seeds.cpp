// Seed inputs of the animation targets, from our own writers:
//   anim_records/         the resource type (four bytes, little endian) and a
//                         record written through the class registry: empty
//                         and filled animation scenes and cinematic scenes;
//   anim_predictive_map/  the predictive map's stream: empty, a few keys,
//                         full records.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "anim/data/AnimScene.h"
#include "anim/data/CinematicScene.h"
#include "anim/runtime/AnimSystem.h"
#include "framework/util/JQMemoryStream.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

namespace {

namespace fs = std::filesystem;

bool Put(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

bool RecordSeed(const fs::path& path, cSGResource* resource) {
  cSGMemoryWriter out;
  if (!SGWriteResourceRecord(resource, out)) return false;
  const uint32 type = resource->GetClassDescriptor().mnClassId;
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &type, 4);
  return Put(path, bytes + out.mBytes);
}

bool MapSeed(const fs::path& path, uint32 keys, uint32 valuesPerKey) {
  cJQRefPtr<cSceneDBAnimSystem_PredictiveMap> service(new cSceneDBAnimSystem_PredictiveMap());
  for (uint32 k = 1; k <= keys; ++k)
    for (uint32 v = 1; v <= valuesPerKey; ++v) service->RecordPrediction({k, k ^ 0x5A5A}, {v * 3, v});
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  if (!service->SavePredictiveMap(stream->Out())) return false;
  return Put(path, std::string(reinterpret_cast<const char*>(stream->GetData()), stream->GetSize()));
}

}  // namespace

bool WriteAnimSeeds(const fs::path& out) {
  std::error_code ec;
  fs::create_directories(out / "anim_records", ec);
  fs::create_directories(out / "anim_predictive_map", ec);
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
  cine->AddActor("sim02", "extra", 0, false, false, true, nullptr, nullptr);
  cine->SetSceneWord1(5);
  const fs::path records = out / "anim_records";
  const fs::path maps = out / "anim_predictive_map";
  return RecordSeed(records / "scene_empty", emptyScene.get()) && RecordSeed(records / "scene", scene.get()) &&
         RecordSeed(records / "cinematic_empty", emptyCine.get()) && RecordSeed(records / "cinematic", cine.get()) &&
         MapSeed(maps / "empty", 0, 0) && MapSeed(maps / "few", 5, 3) && MapSeed(maps / "full", 60, 10);
}
