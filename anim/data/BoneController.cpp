#include "anim/data/BoneController.h"

#include "anim/runtime/ChannelDriver.h"
#include "anim/runtime/ChoreoQueue.h"

cBoneController::~cBoneController() { Unbind(); }

bool cBoneController::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != 1 && iid != kIIDBoneController)) return false;
  *out = static_cast<cIBoneController*>(this);
  AddRef();
  return true;
}

uint32 cBoneController::Release() {
  if (mnRefCount < 2) {
    mnRefCount = 0;
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cBoneController::Bind(cIChoreoQueue* owner, cISharedChannelFunction* channel) {
  mpOwner = owner;
  mpChannel = channel;
  if (owner) owner->AddPostProcessor(this);
  return true;
}

void cBoneController::Unbind() {
  // The driver or the queue may hold the last reference: the controller is
  // held until the end (not while it is being destroyed).
  const bool hold = mnRefCount > 0;
  if (hold) AddRef();
  mpChannel = nullptr;
  if (cIChannelDriver* driver = mpDriver) {
    // The driver's SetBoneController(null) calls SetDriver(null) here.
    if (cChannelDriver* base = AsChannelDriver(driver)) base->SetBoneController(nullptr);
    mpDriver = nullptr;
  }
  if (cIChoreoQueue* owner = mpOwner) {
    mpOwner = nullptr;
    const sint32 index = owner->IndexOfPostProcessor(this);
    if (index != -1) owner->RemovePostProcessorAt(index);
  }
  if (hold) Release();
}

sint32 cBoneController::ShiftTime(sint32 delta) {
  if (mnLastUpdateTime != kTimeMin) mnLastUpdateTime += delta;
  return mnLastUpdateTime;
}
