#pragma once
// cSGChangeRecorder: a small counted helper that applies changes to a node
// and remembers whether any of them took effect.
#include "framework/core/JQUnknown.h"

constexpr uint32 kClsidSGChangeRecorder = 0x2A5FE3E7;
constexpr uint32 kIIDSGChangeRecorder = 0x2A5FE3E2;
constexpr uint32 kIIDSGChangeRecorderAlt = 0xEA5F7522;

// The two change operations of a node the recorder drives; each answers
// whether the node changed.
class cISGChangeTarget {
 public:
  virtual bool ApplyChange(uintptr_t a, uintptr_t b) = 0;
  virtual bool ApplyChange(uintptr_t a) = 0;

 protected:
  ~cISGChangeTarget() = default;
};

class cISGChangeRecorder : public cIJQUnknown {
 public:
  // Passes the arguments to the target's change operation; when it answers
  // true the changed flag is set. Returns the target's answer.
  virtual bool Change(cISGChangeTarget* target, uintptr_t a, uintptr_t b) = 0;
  virtual bool Change(cISGChangeTarget* target, uintptr_t a) = 0;
  virtual void ClearChanged() = 0;
  // The flag, cleared on the way.
  virtual bool TakeChanged() = 0;
  virtual bool IsChanged() = 0;

 protected:
  virtual ~cISGChangeRecorder() = default;
};

class cSGChangeRecorder final : public cISGChangeRecorder {
 public:
  // 1, 0x2A5FE3E2 and 0xEA5F7522 give the recorder.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  bool Change(cISGChangeTarget* target, uintptr_t a, uintptr_t b) override;
  bool Change(cISGChangeTarget* target, uintptr_t a) override;
  void ClearChanged() override { mbChanged = false; }
  bool TakeChanged() override;
  bool IsChanged() override { return mbChanged; }

 private:
  uint32 mnRefCount = 0;
  bool mbChanged = false;
};
