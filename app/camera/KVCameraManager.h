#pragma once
// The camera manager: the cameras of the 3D view, one of them current. It
// runs the camera script through the camera configuration (which makes and
// configures the controllers), switches the current camera by index or
// name, gives the current camera its per-frame update and its input, hands
// every camera the viewer, passes the current camera's "ViewerUpdated" on
// to its own listeners, tells the cameras when the output window gains or
// loses activation, and saves and restores the state of the "Live" camera.
// Main thread only.
#include <vector>

#include "app/camera/KVCameraInterfaces.h"
#include "command/JQCommandFileParser.h"
#include "framework/core/JQAttributeObject.h"
#include "scenegraph/nodes/ViewerRefNode.h"

constexpr uint32 kTypeIdViewerUpdatedValue = 0x7B256782;

// The manager's class table: the base entries, "ViewerUpdated" and
// "CanvasEvent".
const cAttributeInfoTable& KVCameraManagerInfoTable();

class cKVCameraManager final : public cJQAttributeObject, public cIKVCameraManagerFull {
 public:
  cKVCameraManager() = default;

  // kIIDKVCameraManager gives the manager interface; other ids go to the
  // attribute-object base.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQAttributeObject::AddRef(); }
  uint32 Release() override { return cJQAttributeObject::Release(); }
  const cAttributeInfoTable& GetAttributeInfoTable() override { return KVCameraManagerInfoTable(); }
  // The base's connection notice, then "CanvasEvent" (kind 1 or 2: every
  // camera's SetWindowActive) and "ViewerUpdated" (passed on).
  void HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override;

  bool Init() override;
  bool Shutdown() override;
  void LoadCameraScript(const cIJQString& path) override;
  void NextCamera() override;
  void PreviousCamera() override;
  bool SetCurrentCameraByName(const char* name) override;
  void SetCurrentCamera(sint32 index) override;
  void AddCamera(cIKVCameraController* camera) override;
  void RemoveCamera(sint32 index) override;
  void SetViewer(cViewerRefNode* viewer) override;
  void Update(uint32 milliseconds) override;
  void Lock() override { ++mnLockCount; }
  void Unlock() override {
    if (mnLockCount != 0) --mnLockCount;
  }
  bool ProcessMessage(const sJQInputEvent& message) override;
  void SetBackgroundColor(uint32 red, uint32 green, uint32 blue) override;
  bool SaveState(cJQOStream& stream) override;
  bool LoadState(cJQIStream& stream) override;
  void AddCameraType(const char* name, uint32 clsid) override;
  cViewerRefNode* GetViewer() override { return mpViewer.get(); }
  sint32 GetCameraCount() override { return static_cast<sint32>(mCameras.size()); }
  sint32 FindCameraByName(const char* name) override;
  cIKVCameraController* GetCamera(sint32 index) override;
  cIKVCameraController* GetCurrentCamera() override { return GetCamera(mnCurrent); }
  sint32 GetCurrentIndex() override { return mnCurrent; }
  bool IsLocked() override { return mnLockCount != 0; }
  cIKVCameraController* GetPreviousCamera() override { return mpPrevious.get(); }

  // The parts the manager made at Init (null before, and after Shutdown).
  cIKVCameraConfig* GetConfig() const { return mpConfig.get(); }
  cIJQCommandFileParser* GetFileParser() const { return mpFileParser.get(); }
  cIJQMouseGestureBinder* GetInputBinder() const { return mpBinder.get(); }

 private:
  ~cKVCameraManager() override;
  // The configuration's clear, run and build.
  void RunScript();
  cIJQAttributeObject* Self() { return static_cast<cIJQAttributeObject*>(this); }
  // The output window's event side, or null.
  static cJQRefPtr<cIJQAttributeObject> OutputWindow();

  uint32 mnLockCount = 0;
  std::vector<cIKVCameraController*> mCameras;  // each holds a reference
  sint32 mnCurrent = -1;
  cJQRefPtr<cIJQMouseGestureBinder> mpBinder;
  cJQRefPtr<cViewerRefNode> mpViewer;
  cJQRefPtr<cIJQCommandFileParser> mpFileParser;
  cJQRefPtr<cIKVCameraConfig> mpConfig;
  cJQRefPtr<cIKVCameraController> mpPrevious;
};

// The class factory: a new manager (count 0).
cIJQUnknown* KVNewCameraManager();
