// Seed inputs of the camera targets: camera scripts using every command, and
// saved camera states as the camera manager and the game-style camera write
// them.
#include <filesystem>
#include <fstream>
#include <string>

#include "app/camera/KVAnimatedCameraController.h"
#include "app/camera/KVCameraManager.h"
#include "app/camera/KVGameCameraController.h"
#include "framework/util/JQMemoryStream.h"
#include "fuzz/seeds/seed_writers.h"

namespace {

namespace fs = std::filesystem;

bool WriteSeed(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

// The state the manager saves with a camera "Live" (the animated
// controller's own part is empty; the game-style one writes its saved
// positions).
std::string SavedState(cIJQUnknown* (*make)()) {
  auto* manager = static_cast<cKVCameraManager*>(static_cast<cIJQAttributeObject*>(KVNewCameraManager()));
  manager->AddRef();
  auto* camera = static_cast<cIKVCameraController*>(make());
  camera->AddRef();
  camera->Init();
  camera->SetName("Live");
  manager->AddCamera(camera);
  camera->Release();
  if (auto* game = dynamic_cast<cKVGameCameraController*>(camera)) {
    game->SetZoomIndex(2);
    game->SavePosition(3);
  }
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  manager->SaveState(stream->Out());
  std::string bytes(reinterpret_cast<const char*>(stream->GetData()), stream->GetSize());
  manager->Shutdown();
  manager->Release();
  return bytes;
}

}  // namespace

bool WriteCameraSeeds(const fs::path& out) {
  std::error_code ec;
  const fs::path scripts = out / "app_camera_script";
  const fs::path states = out / "app_camera_state";
  fs::create_directories(scripts, ec);
  fs::create_directories(states, ec);
  const std::string saved = SavedState(&KVNewAnimatedCameraController);
  const std::string game = SavedState(&KVNewGameCameraController);
  // A version 2 state of the game camera after the manager's name: zoom and
  // orientation index, the COI and the pitch blend.
  std::string older = std::string("\1\4\0\0\0Live", 9) + std::string(64, '\0') + '\2';
  for (uint32 word : {1u, 3u}) older.append(reinterpret_cast<const char*>(&word), 4);
  for (float f : {1.0f, 2.0f, 0.0f, 0.25f}) older.append(reinterpret_cast<const char*>(&f), 4);
  return WriteSeed(scripts / "every_command",
                   "version 4\n"
                   "camera Live Live\n"
                   "zoom 1 (4 8 16) 0 0\n"
                   "fov (60 50 40)\n"
                   "clip (0.1 0.2 0.4) (100 200 400)\n"
                   "pitch (-10 -20 -30) (80 70 60)\n"
                   "orientation 2 (0 90 180 270)\n"
                   "smoothing 3 4\n"
                   "slope 0.5\n"
                   "wheel -1\n"
                   "constrain -10 10 -10 10\n"
                   "setparam ZoomSpeed 2.5\n"
                   "camera Cinema\n"
                   "type Animated\n"
                   "setparam bloom 1\n"
                   "end\n") &&
         WriteSeed(scripts / "errors", "zoom 0 (1)\ncamera A live\ncamera B\ntype Nope\nend\ncamera C\n") &&
         WriteSeed(scripts / "ignore_errors", "ignoreErrors true\ncamera A Live\nzoom 3 (1 2)\nfov (1)\n") &&
         WriteSeed(states / "live", saved) && WriteSeed(states / "live_game", game) &&
         WriteSeed(states / "live_game_version2", older) &&
         WriteSeed(states / "other", std::string("\1\5\0\0\0Other", 10)) &&
         WriteSeed(states / "long_name", std::string("\1\xff\xff\xff\x7fLive", 9));
}
JQ_SEED_WRITER(WriteCameraSeeds);
