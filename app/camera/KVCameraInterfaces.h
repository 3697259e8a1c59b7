#pragma once
// The camera layer's interfaces: one declared camera (cKVCameraDefinition),
// the controller interface every camera implements, the camera
// configuration's interface and the whole camera-manager interface.
//
// The camera manager is created by the common system, which knows only the
// first two operations of the manager's interface (cIKVCameraManager, Init
// and Shutdown, with the common system); cIKVCameraManagerFull carries the
// rest after them.
#include <map>
#include <vector>

#include "common/services/KVCommonSystem.h"
#include "framework/core/JQMouseGestureBinder.h"
#include "framework/core/JQString.h"
#include "math/MathTypes.h"

class cJQOStream;
class cJQIStream;
class cIJQCommandParser;
class cViewerRefNode;

constexpr uint32 kClassKVCameraConfig = 0xCB12BAC8;
constexpr uint32 kIIDKVCameraConfig = 0x8B131547;
constexpr uint32 kIIDKVCameraController = 0xCAF06982;

// The controller classes of the camera types.
constexpr uint32 kClassKVGameCameraController = 0x0AF75334;
constexpr uint32 kIIDKVGameCameraController = 0xEAF75329;
constexpr uint32 kClassKVMouseCameraController = 0x8AF06940;
constexpr uint32 kClassKVMayaCameraController = 0xAAFC73D2;
constexpr uint32 kClassKVAnimatedCameraController = 0xCD374E0F;
constexpr uint32 kIIDKVAnimatedCameraController = 0xAD374E09;

// The event a camera sends after every update; the manager passes the
// current camera's on to its own listeners.
constexpr uint32 kMsgViewerUpdated = 0xEB0EC49A;

// Degrees to radians as the script converts them (the 32-bit float pi/180).
constexpr float kKVDegreesToRadians = 0.017453292f;

// One declared camera: what a "camera" line and the property lines after it
// set. A value type; copying copies the lists and the map.
struct cKVCameraDefinition {
  cJQString mName;
  uint32 mnControllerClass = 0;  // 0: none
  std::vector<float> mZoomDistances;
  std::vector<float> mNearClips;
  std::vector<float> mFarClips;
  std::vector<float> mFieldsOfView;  // radians
  std::vector<float> mMinPitches;    // as written
  std::vector<float> mMaxPitches;
  uint32 mnDefaultZoom = 0;
  std::vector<float> mOrientations;  // radians
  uint32 mnDefaultOrientation = 0;
  sint32 mnSmoothing1 = 0;
  sint32 mnSmoothing2 = 0;
  float mfSlope = 0.0f;
  float mfWheel = 0.0f;
  std::vector<float> mConstraint;  // four values after "constrain", else empty
  // Key: HashStringCRC32 of the lower-cased parameter name.
  std::map<uint32, float> mParameters;
};

class cIKVCameraManagerFull;

// What every camera does for the manager and the configuration.
class cIKVCameraController : public cIJQUnknown {
 public:
  virtual bool Init() = 0;
  // The camera stops listening for messages.
  virtual bool Shutdown() = 0;
  // Holds a reference to the manager (null drops it).
  virtual void SetManager(cIKVCameraManager* manager) = 0;
  virtual void SetName(const char* name) = 0;
  virtual void Configure(const cKVCameraDefinition& definition) = 0;
  // The camera became current (true) or stopped being current (false).
  virtual void Activate(bool active, cViewerRefNode* viewer) = 0;
  // The output window became active or inactive.
  virtual void SetWindowActive(bool active) = 0;
  virtual void ResetPosition() = 0;
  virtual void SetViewer(cViewerRefNode* viewer) = 0;
  virtual void Update(uint32 milliseconds, cViewerRefNode* viewer) = 0;
  virtual bool SaveState(cJQOStream& stream) = 0;
  virtual bool LoadState(cJQIStream& stream) = 0;
  virtual const char* GetName() = 0;
  // The camera binds its input on the binder of the manager.
  virtual void SetInputBinder(cIJQMouseGestureBinder* binder) = 0;
  virtual void GetPosition(cVector3& out) = 0;
  virtual void GetOrientation(cQuaternion& out) = 0;
  virtual bool HasParameter(const char* name) = 0;
  virtual bool GetParameter(const char* name, float* out) = 0;
  virtual float GetFieldOfView() = 0;

 protected:
  ~cIKVCameraController() = default;
};

// The camera configuration: the type table, the definitions of the last
// script run and the script commands.
class cIKVCameraConfig : public cIJQUnknown {
 public:
  // The seven built-in types; true.
  virtual bool RegisterCameraTypes() = 0;
  // Shutdown of every camera of the common system's camera manager; true,
  // also without a manager.
  virtual bool ShutdownCameras() = 0;
  virtual void ClearDefinitions() = 0;
  // One camera per definition: made when the manager has none of that name,
  // then configured and updated once.
  virtual void CreateCameras(cIKVCameraManagerFull* manager) = 0;
  // Replaces the class of an entry of exactly this name, or appends one.
  virtual void AddCameraType(const char* name, uint32 clsid) = 0;
  // The camera commands on the parser, with this configuration as the owner.
  virtual void RegisterCommands(cIJQCommandParser* parser) = 0;

 protected:
  ~cIKVCameraConfig() = default;
};

// The camera manager's interface after Init and Shutdown.
class cIKVCameraManagerFull : public cIKVCameraManager {
 public:
  virtual void LoadCameraScript(const cIJQString& path) = 0;
  virtual void NextCamera() = 0;
  virtual void PreviousCamera() = 0;
  virtual bool SetCurrentCameraByName(const char* name) = 0;
  // -1 leaves no camera current; an index outside -1 to count - 1 is refused.
  virtual void SetCurrentCamera(sint32 index) = 0;
  virtual void AddCamera(cIKVCameraController* camera) = 0;
  // An index outside 0 to count - 1 is refused.
  virtual void RemoveCamera(sint32 index) = 0;
  virtual void SetViewer(cViewerRefNode* viewer) = 0;
  virtual void Update(uint32 milliseconds) = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // Input for the current camera, through the input binder.
  virtual bool ProcessMessage(const sJQInputEvent& message) = 0;
  virtual void SetBackgroundColor(uint32 red, uint32 green, uint32 blue) = 0;
  virtual bool SaveState(cJQOStream& stream) = 0;
  virtual bool LoadState(cJQIStream& stream) = 0;
  virtual void AddCameraType(const char* name, uint32 clsid) = 0;
  virtual cViewerRefNode* GetViewer() = 0;
  virtual sint32 GetCameraCount() = 0;
  virtual sint32 FindCameraByName(const char* name) = 0;
  // No reference added.
  virtual cIKVCameraController* GetCamera(sint32 index) = 0;
  virtual cIKVCameraController* GetCurrentCamera() = 0;
  virtual sint32 GetCurrentIndex() = 0;
  virtual bool IsLocked() = 0;
  virtual cIKVCameraController* GetPreviousCamera() = 0;

 protected:
  ~cIKVCameraManagerFull() = default;
};

// The whole interface of a manager the common system made (null for an
// object of another class).
inline cIKVCameraManagerFull* KVCameraManagerFull(cIKVCameraManager* manager) {
  return dynamic_cast<cIKVCameraManagerFull*>(manager);
}
