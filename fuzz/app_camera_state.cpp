// Arbitrary bytes as a saved camera state: through the camera manager's
// LoadState with a camera named "Live" (a game-style controller, whose
// LoadState reads the saved positions) and one named "Other" (an animated
// controller, whose own state is empty), and straight into a fresh
// game-style controller's LoadState. A refusal is an answer; a crash, a read
// past the bytes or an allocation sized by the stream's length word is a
// fault.
#include <cstdint>

#include "app/camera/KVAnimatedCameraController.h"
#include "app/camera/KVCameraManager.h"
#include "app/camera/KVGameCameraController.h"
#include "framework/util/JQMemoryStream.h"

namespace {

cKVCameraManager* Manager() {
  static cKVCameraManager* manager = [] {
    auto* m = static_cast<cKVCameraManager*>(static_cast<cIJQAttributeObject*>(KVNewCameraManager()));
    m->AddRef();
    const struct {
      const char* name;
      cIJQUnknown* (*make)();
    } cameras[] = {{"Other", &KVNewAnimatedCameraController}, {"Live", &KVNewGameCameraController}};
    for (const auto& c : cameras) {
      auto* camera = static_cast<cIKVCameraController*>(c.make());
      camera->AddRef();
      camera->Init();
      camera->SetName(c.name);
      m->AddCamera(camera);
      camera->Release();
    }
    return m;
  }();
  return manager;
}

cJQRefPtr<cJQMemoryStream> StreamOf(const uint8_t* data, size_t size) {
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  if (size) stream->WriteBytes(data, static_cast<uint32>(size));
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cKVCameraManager* manager = Manager();
  cJQRefPtr<cJQMemoryStream> stream = StreamOf(data, size);
  manager->LoadState(stream->In());
  if (stream->GetReadPosition() > size) __builtin_trap();

  cJQRefPtr<cKVGameCameraController> camera(new cKVGameCameraController());
  camera->Init();
  stream = StreamOf(data, size);
  camera->LoadState(stream->In());
  if (stream->GetReadPosition() > size) __builtin_trap();
  camera->Update(100, nullptr);
  return 0;
}
