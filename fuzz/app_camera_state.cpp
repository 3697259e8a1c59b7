// Arbitrary bytes as a saved camera state, through the camera manager's
// LoadState with a camera named "Live" (an animated controller, whose own
// state is empty) and one named "Other". A refusal is an answer; a crash, a
// read past the bytes or an allocation sized by the stream's length word is
// a fault.
#include <cstdint>

#include "app/camera/KVAnimatedCameraController.h"
#include "app/camera/KVCameraManager.h"
#include "framework/util/JQMemoryStream.h"

namespace {

cKVCameraManager* Manager() {
  static cKVCameraManager* manager = [] {
    auto* m = static_cast<cKVCameraManager*>(static_cast<cIJQAttributeObject*>(KVNewCameraManager()));
    m->AddRef();
    for (const char* name : {"Other", "Live"}) {
      auto* camera = static_cast<cIKVCameraController*>(KVNewAnimatedCameraController());
      camera->AddRef();
      camera->SetName(name);
      m->AddCamera(camera);
      camera->Release();
    }
    return m;
  }();
  return manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cKVCameraManager* manager = Manager();
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  if (size) stream->WriteBytes(data, static_cast<uint32>(size));
  manager->LoadState(stream->In());
  if (stream->GetReadPosition() > size) __builtin_trap();
  return 0;
}
