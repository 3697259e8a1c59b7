/*
 * Answers the animated controller's own id with the shared controller interface and leaves other
 * ids to the base; activation switches post-processing alone, so the viewer argument is not used.
 */
#include "app/camera/KVAnimatedCameraController.h"

#include "common/config/KVAppOptions.h"

bool cKVAnimatedCameraController::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDKVAnimatedCameraController) {
    *out = static_cast<cIKVCameraController*>(this);
    AddRef();
    return true;
  }
  return cKVCameraControllerBase::QueryInterface(iid, out);
}

void cKVAnimatedCameraController::Activate(bool active, cViewerRefNode*) { EnablePostProcessing(active); }

cIJQUnknown* KVNewAnimatedCameraController() {
  return static_cast<cIKVCameraController*>(new cKVAnimatedCameraController());
}
