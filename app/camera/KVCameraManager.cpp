/*
 * Holds an ordered list of cameras and an index naming the current one, or -1 for none.
 * SetCurrentCamera is the single place where that index moves to another camera: it carries the
 * event connection, the activation and a fresh input binder from the old camera to the new. A
 * script run clears the definitions, parses the files and creates the cameras; Update repeats it
 * when the file parser reports a change. Init has to come before LoadCameraScript, because the
 * parser and the configuration are made there and are passed over while null. A camera may change
 * the list while it is being called, so calls into cameras work on held references or on a copy of
 * the list.
 */
#include "app/camera/KVCameraManager.h"

#include <string>

#include "command/JQCommandParser.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQConnectionRegistry.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQStream.h"
#include "graphics/JQGraphic4Events.h"

namespace {

// The output window's canvas kinds the cameras follow.
constexpr sint32 kCanvasActivated = 1;
constexpr sint32 kCanvasDeactivated = 2;

// The script versions the camera script may declare.
constexpr sint32 kCameraScriptMinVersion = 1;
constexpr sint32 kCameraScriptMaxVersion = 4;

// AddFile flags of the camera script: required and watched.
constexpr uint32 kCameraScriptFileFlags = kJQCommandFileRequired | kJQCommandFileWatch;

// The name of the camera whose state is saved.
constexpr char kSavedCameraName[] = "Live";

// True only when the object system exists, the class could be made and the pointer is set, so a
// caller that tests the result may use the pointer at once.
template <class T>
bool Create(uint32 clsid, uint32 iid, cJQRefPtr<T>& out) {
  cIJQCOM* com = JQCOMInstance();
  return com && com->CreateObject(clsid, iid, out.AsOutVoid()) && out;
}

// Folds only the ASCII capitals; other bytes must match exactly. "Live" equals "LIVE", while
// "Live" and "Live2" differ at the fifth byte, 0 against '2'. Neither pointer may be null.
bool SameNameIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
    // The two bytes are equal here, so a zero ends both strings together.
    if (x == 0) return true;
  }
}

}  // namespace

const cAttributeInfoTable& KVCameraManagerInfoTable() {
  static const cAttributeInfoTable table(
      JQAttributeObjectInfoTable(),
      {cAttributeInfo{kMsgViewerUpdated, "ViewerUpdated", 1, kTypeIdViewerUpdatedValue, 2, 12},
       cAttributeInfo{kMsgCanvasEvent, "CanvasEvent", 1, kTypeIdCanvasEventData, 2, 4}});
  return table;
}

cKVCameraManager::~cKVCameraManager() {
  // What Shutdown left: the cameras lose their manager link first.
  for (cIKVCameraController* camera : mCameras) {
    camera->SetManager(nullptr);
    camera->Release();
  }
  mCameras.clear();
  if (mpFileParser) mpFileParser->Shutdown();
}

bool cKVCameraManager::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDKVCameraManager) {
    *out = static_cast<cIKVCameraManager*>(static_cast<cIKVCameraManagerFull*>(this));
    AddRef();
    return true;
  }
  return cJQAttributeObject::QueryInterface(iid, out);
}

// The result carries its own reference, so the window outlives the service pointer that is dropped
// on return.
cJQRefPtr<cIJQAttributeObject> cKVCameraManager::OutputWindow() {
  cJQServicePtr<cIJQAttributeObject> window(kServiceIdGraphicsOutputWindow, kIIDGraphicsOutputWindow);
  return cJQRefPtr<cIJQAttributeObject>(window.get());
}

// ---------------------------------------------------------------- life cycle

bool cKVCameraManager::Init() {
  // A part that cannot be made stays null and the steps that need it are left out; Init still
  // returns true.
  mpConfig.Clear();
  Create(kClassKVCameraConfig, kIIDKVCameraConfig, mpConfig);

  cJQRefPtr<cIJQCommandParser> parser;
  Create(kClassJQCommandParser, kIIDJQCommandParser, parser);

  // A repeated Init shuts the earlier file parser down before a new one takes its place.
  if (mpFileParser) mpFileParser->Shutdown();
  mpFileParser.Clear();
  if (Create(kClassJQCommandFileParser, kIIDJQCommandFileParser, mpFileParser)) {
    mpFileParser->Init();
    if (parser) mpFileParser->SetParser(parser.get(), false);
  }

  if (mpConfig) {
    mpConfig->RegisterCameraTypes();
    if (parser) mpConfig->RegisterCommands(parser.get());
  }
  if (parser) parser->SetVersionRange(kCameraScriptMinVersion, kCameraScriptMaxVersion);

  if (cJQRefPtr<cIJQAttributeObject> window = OutputWindow())
    window->Connect(kMsgCanvasEvent, Self(), kMsgCanvasEvent);
  return true;
}

bool cKVCameraManager::Shutdown() {
  if (cJQRefPtr<cIJQAttributeObject> window = OutputWindow())
    window->Disconnect(kMsgCanvasEvent, Self(), kMsgCanvasEvent);
  // Comes first, while the viewer and the list are intact: the current camera gets its
  // Activate(false) and is disconnected. It also becomes the previous camera, which is why
  // mpPrevious is cleared only afterwards.
  SetCurrentCamera(-1);
  if (mpFileParser) mpFileParser->Shutdown();
  mpFileParser.Clear();
  // The configuration reaches the cameras through the manager, so the list must still be filled
  // here.
  if (mpConfig) mpConfig->ShutdownCameras();
  mpConfig.Clear();
  mpBinder.Clear();
  mpViewer.Clear();
  mpPrevious.Clear();
  std::vector<cIKVCameraController*> cameras;
  // The member is empty before the first release, so a call back into the manager finds no camera
  // that is about to go.
  cameras.swap(mCameras);
  for (cIKVCameraController* camera : cameras) {
    camera->SetManager(nullptr);
    camera->Release();
  }
  return true;
}

// ---------------------------------------------------------------- the script

void cKVCameraManager::RunScript() {
  // Cleared first, or cameras deleted from the script would come back from the last run. Cameras
  // already in the list stay and are configured again under their names.
  if (mpConfig) mpConfig->ClearDefinitions();
  if (mpFileParser) mpFileParser->ParseFileList();
  if (mpConfig) mpConfig->CreateCameras(this);
}

void cKVCameraManager::LoadCameraScript(const cIJQString& path) {
  if (mpFileParser) mpFileParser->AddFile(path.ToChar(), kCameraScriptFileFlags);
  RunScript();
  // Only an explicit load selects the first camera; a rerun from Update keeps the current one.
  if (!mCameras.empty()) SetCurrentCamera(0);
}

void cKVCameraManager::AddCameraType(const char* name, uint32 clsid) {
  if (mpConfig) mpConfig->AddCameraType(name, clsid);
}

// ---------------------------------------------------------------- cameras

sint32 cKVCameraManager::FindCameraByName(const char* name) {
  if (!name) return -1;
  for (size_t i = 0; i < mCameras.size(); ++i) {
    const char* own = mCameras[i]->GetName();
    // The first match wins, so of two cameras with the same name the later one is not found by
    // name.
    if (own && SameNameIgnoringCase(own, name)) return static_cast<sint32>(i);
  }
  return -1;
}

cIKVCameraController* cKVCameraManager::GetCamera(sint32 index) {
  // The sign is tested before the cast. GetCurrentCamera relies on this to get null for the index
  // -1.
  if (index < 0 || static_cast<size_t>(index) >= mCameras.size()) return nullptr;
  return mCameras[static_cast<size_t>(index)];
}

void cKVCameraManager::AddCamera(cIKVCameraController* camera) {
  if (!camera) return;
  camera->SetManager(this);
  // This is the list's reference, given back by RemoveCamera, Shutdown or the destructor.
  camera->AddRef();
  mCameras.push_back(camera);
}

void cKVCameraManager::NextCamera() {
  if (mCameras.empty()) return;
  const sint32 last = GetCameraCount() - 1;
  // With three cameras 2 goes on to 0, and -1 (none current) also leads to 0.
  SetCurrentCamera(mnCurrent >= last ? 0 : mnCurrent + 1);
}

void cKVCameraManager::PreviousCamera() {
  if (mCameras.empty()) return;
  // Both 0 and -1 lead to the last camera.
  SetCurrentCamera(mnCurrent > 0 ? mnCurrent - 1 : GetCameraCount() - 1);
}

bool cKVCameraManager::SetCurrentCameraByName(const char* name) {
  const sint32 index = FindCameraByName(name);
  if (index < 0) return false;
  SetCurrentCamera(index);
  return true;
}

void cKVCameraManager::SetCurrentCamera(sint32 index) {
  if (index == mnCurrent || mCameras.empty()) return;
  if (index < -1 || index >= GetCameraCount()) return;

  // Held by reference, since the camera may be removed from the list during its own Activate.
  if (cJQRefPtr<cIKVCameraController> old = GetCamera(mnCurrent)) {
    old->Activate(false, mpViewer.get());
    if (cIJQAttributeObject* object = JQAttributeObjectOf(old.get()))
      object->Disconnect(kMsgViewerUpdated, Self(), kMsgViewerUpdated);
    // Reached only when a camera was current, so a switch from -1 keeps the earlier previous
    // camera.
    mpPrevious = old;
  }

  // Set between the two activations, so that a camera asking for the current one during
  // Activate(true) finds itself.
  mnCurrent = index;

  if (cJQRefPtr<cIKVCameraController> camera = GetCamera(mnCurrent)) {
    if (cIJQAttributeObject* object = JQAttributeObjectOf(camera.get()))
      object->Connect(kMsgViewerUpdated, Self(), kMsgViewerUpdated);
    camera->Activate(true, mpViewer.get());
  }

  if (!mCameras.empty() && mnCurrent >= 0) {
    // A new binder for each selected camera drops the bindings of the one before. After a switch
    // to -1 the old binder stays, but ProcessMessage refuses input without a current camera.
    mpBinder.Clear();
    Create(kCLSIDJQMouseGestureBinder, kIIDJQMouseGestureBinder, mpBinder);
    // The camera may have been removed by its own activation.
    if (cIKVCameraController* camera = GetCamera(mnCurrent)) camera->SetInputBinder(mpBinder.get());
  }
}

void cKVCameraManager::RemoveCamera(sint32 index) {
  if (index < 0 || index >= GetCameraCount()) return;
  const bool wasCurrent = index == mnCurrent;
  // Deselecting first gives the camera its deactivation while it still has its manager.
  if (wasCurrent) SetCurrentCamera(-1);
  // The current camera's own activation calls may have changed the list.
  if (index >= GetCameraCount()) return;

  // Keeps the camera alive past the release of the list's reference below.
  cJQRefPtr<cIKVCameraController> camera(mCameras[static_cast<size_t>(index)]);
  camera->SetManager(nullptr);
  mCameras.erase(mCameras.begin() + index);
  camera->Release();  // the list's reference
  // A camera below the current one: the index keeps naming the same camera.
  if (index < mnCurrent) --mnCurrent;

  if (wasCurrent && !mCameras.empty()) SetCurrentCamera(0);
}

void cKVCameraManager::SetViewer(cViewerRefNode* viewer) {
  if (mpViewer.get() != viewer) mpViewer = viewer;
  std::vector<cJQRefPtr<cIKVCameraController>> cameras(mCameras.begin(), mCameras.end());
  for (auto& camera : cameras) camera->SetViewer(viewer);
}

// ---------------------------------------------------------------- per frame

void cKVCameraManager::Update(uint32 milliseconds) {
  // After a long pause the cameras advance by a tenth of a second at most.
  if (milliseconds > 100) milliseconds = 100;
  if (mnLockCount == 0)
    if (cJQRefPtr<cIKVCameraController> camera = GetCurrentCamera()) camera->Update(milliseconds, mpViewer.get());
  // Checked after the camera's update and also while locked, so script changes are taken up during
  // a lock.
  if (mpFileParser && mpFileParser->IsDirty()) RunScript();
}

bool cKVCameraManager::ProcessMessage(const sJQInputEvent& message) {
  if (mCameras.empty() || mnLockCount != 0 || !mpBinder) return false;
  cIKVCameraController* camera = GetCurrentCamera();
  if (!camera) return false;
  // A bound event may lead to the camera's removal; this reference keeps it until the dispatch
  // returns.
  cJQRefPtr<cIKVCameraController> hold(camera);
  return mpBinder->Dispatch(message, JQAttributeObjectOf(camera));
}

void cKVCameraManager::SetBackgroundColor(uint32 red, uint32 green, uint32 blue) {
  if (!mpViewer) return;
  constexpr float kByteToUnit = 0.003921569f;
  cViewerClearSettings clear;
  // Read first, so that only the colour changes and the other clear settings survive.
  mpViewer->GetClearSettings(clear);
  // Only the low byte counts: 128 gives about 0.502, and 256 gives 0.
  clear.mColor[0] = static_cast<float>(red & 0xFF) * kByteToUnit;
  clear.mColor[1] = static_cast<float>(green & 0xFF) * kByteToUnit;
  clear.mColor[2] = static_cast<float>(blue & 0xFF) * kByteToUnit;
  clear.mColor[3] = 1.0f;
  mpViewer->SetClearSettings(clear);
}

void cKVCameraManager::HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) {
  cJQAttributeObject::HandleEvent(eventId, p1, p2, sender);
  if (eventId == kMsgCanvasEvent) {
    // The type id has to be checked before the cast below, which checks nothing itself.
    if (!p2 || p2->GetTypeId() != kTypeIdCanvasEventData) return;
    const sint32 kind = static_cast<cJQGraphic4CanvasEventData*>(p2)->data.kind;
    if (kind != kCanvasActivated && kind != kCanvasDeactivated) return;
    std::vector<cJQRefPtr<cIKVCameraController>> cameras(mCameras.begin(), mCameras.end());
    for (auto& camera : cameras) camera->SetWindowActive(kind == kCanvasActivated);
  } else if (eventId == kMsgViewerUpdated) {
    SendEvent(kMsgViewerUpdated, 0, p2);
  }
}

// ---------------------------------------------------------------- saved state

bool cKVCameraManager::SaveState(cJQOStream& stream) {
  // The layout is this version byte, a 32-bit name length, the name without its terminator and
  // then the camera's own state. LoadState reads the same order.
  stream.WriteUInt8(1);
  const sint32 index = FindCameraByName(kSavedCameraName);
  if (index < 0) return false;
  const uint32 length = sizeof kSavedCameraName - 1;
  if (!stream.WriteUInt32(length) || !stream.WriteBytes(kSavedCameraName, length)) return false;
  cJQRefPtr<cIKVCameraController> camera(GetCamera(index));
  return camera->SaveState(stream);
}

bool cKVCameraManager::LoadState(cJQIStream& stream) {
  uint8 version = 0;
  if (!stream.ReadUInt8(version) || version != 1) return false;
  uint32 length = 0;
  if (!stream.ReadUInt32(length) || stream.HasError()) return false;
  // The name in pieces: a length beyond the stream's end fails at its end
  // without taking room for what the stream does not hold.
  std::string name;
  char piece[256];
  while (length > 0) {
    // A length of 600 is read as 256, 256 and 88 bytes.
    const uint32 n = length < sizeof piece ? length : static_cast<uint32>(sizeof piece);
    if (!stream.ReadBytes(piece, n) || stream.HasError()) return false;
    name.append(piece, n);
    length -= n;
  }
  // The lookup stops at the first zero byte, so "Live" followed by a zero and more text would
  // otherwise pass as "Live".
  if (name.find('\0') != std::string::npos) return false;
  const sint32 index = FindCameraByName(name.c_str());
  if (index < 0) return false;
  cJQRefPtr<cIKVCameraController> camera(GetCamera(index));
  return camera->LoadState(stream);
}

cIJQUnknown* KVNewCameraManager() { return static_cast<cIJQAttributeObject*>(new cKVCameraManager()); }
