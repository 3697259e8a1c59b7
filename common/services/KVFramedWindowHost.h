#pragma once
// The framed-window host service: puts a content window into a new framed
// window (a generic window with title bar and frame buttons) made by the
// window control manager, and hands back an interface of the frame. The
// directors register the class; nothing in the tool creates or calls it, so
// its operations are the contract for modules that do.
//
// The frame is made by the window control manager's `CreateControl`; the
// content becomes the handler of the generic framed window (cIJQWinGen).
#include <map>

#include "framework/core/JQSystemService.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinEventHandler.h"
#include "ui/controls/JQWinGen.h"

constexpr uint32 kClassKVFramedWindowHost = 0x77AA34E6;
constexpr uint32 kKVFramedWindowHostService = 0x17AA3541;
constexpr uint32 kIIDKVFramedWindowHost = 0x47AA34DA;
constexpr sint32 kKVFramedWindowHostPriority = 999999;
constexpr uint32 kClassKVDefaultFrame = 0x88963E39;

class cIKVFramedWindowHost : public cIJQUnknown {
 public:
  virtual bool Register(uint32 word) = 0;
  virtual bool Unregister(uint32 word) = 0;
  virtual bool CreateObject(uint32 clsid, uint32 iid, void** out) = 0;
  virtual bool HostNew(uint32 contentClass, uint32 iid, void** out) = 0;
  virtual bool HostNewIn(uint32 contentClass, uint32 frameClass, uint32 iid, void** out) = 0;
  virtual bool HostExisting(cIJQUnknown* content, uint32 iid, void** out) = 0;
  virtual bool HostExistingIn(cIJQUnknown* content, uint32 frameClass, uint32 iid, void** out) = 0;

 protected:
  ~cIKVFramedWindowHost() = default;
};

class cKVFramedWindowHost final : public cJQSystemService, public cIKVFramedWindowHost {
 public:
  cKVFramedWindowHost();
  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  // Stop unregisters the first registration while any is left.
  bool Stop() override;

  // Both take one word and keep nothing; true.
  bool Register(uint32) override { return true; }
  bool Unregister(uint32) override { return true; }
  // The framework COM object's creation.
  bool CreateObject(uint32 clsid, uint32 iid, void** out) override;
  bool HostNew(uint32 contentClass, uint32 iid, void** out) override;
  bool HostNewIn(uint32 contentClass, uint32 frameClass, uint32 iid, void** out) override;
  bool HostExisting(cIJQUnknown* content, uint32 iid, void** out) override;
  bool HostExistingIn(cIJQUnknown* content, uint32 frameClass, uint32 iid, void** out) override;

 private:
  bool Host(cIJQUnknown* content, uint32 frameClass, uint32 iid, void** out);

  std::map<uint32, uint32> mRegistrations;
  uint32 mnRegistrationCount = 0;
  uint32 mnDefaultFrameClass = kClassKVDefaultFrame;
};

// The class factory: a new host (count 0) as its system-service interface.
cIJQUnknown* KVNewFramedWindowHost();
