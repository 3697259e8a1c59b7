#pragma once
// The bone controller base: the bookkeeping of a run-time object that moves
// one bone by computation (the hair dynamics controller derives from it).
// While bound it is one of its choreography queue's post-processors, updated
// after the entries and shifted with the queue's times; the driver it moves
// is set by the driver itself. None of its links hold a reference: the queue
// and the driver hold the controller, not the reverse.
#include "anim/runtime/ChoreoInterfaces.h"

class cBoneController : public cIBoneController {
 public:
  cBoneController(const cBoneController&) = delete;
  cBoneController& operator=(const cBoneController&) = delete;

  // 1 and kIIDBoneController, with a reference; false otherwise (or for a
  // null out), the out left untouched.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  // Stores the queue and the channel and registers with the queue.
  bool Bind(cIChoreoQueue* owner, cISharedChannelFunction* channel) override;
  // Leaves the driver and the queue (see the source).
  void Unbind() override;
  void Update(sint32 tick) override { mnLastUpdateTime = tick; }
  // kTimeMin stays kTimeMin.
  sint32 ShiftTime(sint32 delta) override;
  cIChoreoQueue* GetOwner() override { return mpOwner; }
  void SetDriver(cIChannelDriver* driver) override { mpDriver = driver; }
  sint32 GetTime() override { return mnLastUpdateTime; }
  cISharedChannelFunction* GetChannel() override { return mpChannel; }
  cIChannelDriver* GetDriver() override { return mpDriver; }

 protected:
  cBoneController() = default;
  // Runs Unbind.
  virtual ~cBoneController();

  uint32 mnRefCount = 0;
  sint32 mnLastUpdateTime = kTimeMin;
  cIChoreoQueue* mpOwner = nullptr;              // plain
  cISharedChannelFunction* mpChannel = nullptr;  // plain
  cIChannelDriver* mpDriver = nullptr;           // plain
};
