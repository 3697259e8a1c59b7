#pragma once
// The controller of cameras that something else animates (camera type
// "Animated"): no input, no motion of its own, the viewer left alone; its
// position and orientation are what its users set through the base. While
// it is the current camera, post-processing is on.
#include "app/camera/KVCameraControllerBase.h"

class cKVAnimatedCameraController final : public cKVCameraControllerBase {
 public:
  // kIIDKVAnimatedCameraController, then the base's ids.
  bool QueryInterface(uint32 iid, void** out) override;

  bool Init() override { return true; }
  bool Shutdown() override { return true; }
  // Post-processing follows the activation; the base's listening is not run
  // (the message-type set stays empty).
  void Activate(bool active, cViewerRefNode* viewer) override;
  void ResetPosition() override {}
  void SetInputBinder(cIJQMouseGestureBinder*) override {}
  bool SaveState(cJQOStream&) override { return true; }
  bool LoadState(cJQIStream&) override { return true; }

 private:
  ~cKVAnimatedCameraController() override = default;
};

// The class factory: a new controller (count 0).
cIJQUnknown* KVNewAnimatedCameraController();
