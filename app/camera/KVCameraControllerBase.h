#pragma once
// The common base of the camera controllers: a name, the manager link, a
// position and an orientation, the free parameters of the camera's
// definition, the message types the controller listens for while it is the
// current camera, the "ViewerUpdated" notice, and the default controller
// operations.
//
// The controller is an attribute object whose links live in the connection
// registry (cJQAttributeObject: one count word, bit 31 while the registry
// holds links of the object). Its message layer handles no message (the
// input controllers replace HandleQuery), and each controller class answers
// its attribute-info operations from one of the camera message tables below.
#include <map>

#include "app/camera/KVCameraInterfaces.h"
#include "framework/core/JQAttributeObject.h"
#include "framework/core/JQMessageServer.h"

// The camera messages: what controllers understand and publish.
constexpr uint32 kMsgCameraZoomIn = 0x9B65FB1F;
constexpr uint32 kMsgCameraZoomOut = 0x7B65FB6B;
constexpr uint32 kMsgCameraRotateLeft = 0xFCF566CD;
constexpr uint32 kMsgCameraRotateRight = 0xBCF566D5;
constexpr uint32 kMsgCameraMoveTo = 0xBB661105;
constexpr uint32 kMsgCameraMoveToImmediateAndStopMotion = 0xBB661106;
constexpr uint32 kMsgCameraMoveToRelative = 0x9B66110A;
constexpr uint32 kMsgCameraOrient = 0xCCB772E6;
constexpr uint32 kMsgCameraOrientRelative = 0x2C851DF7;
constexpr uint32 kMsgCameraStartHeadingRelative = 0x8C8EA211;
constexpr uint32 kMsgCameraContHeadingRelative = 0x6C8FFFA9;
constexpr uint32 kMsgCameraAxis1 = 0xBB6C7808;
constexpr uint32 kMsgCameraAxis2 = 0x3B6C780F;
constexpr uint32 kMsgCameraAxis7 = 0xDB6600D0;
constexpr uint32 kMsgCameraStartTransMovement = 0x5C17E3EB;
constexpr uint32 kMsgCameraContinueTransMovement = 0x1C17E40E;
constexpr uint32 kMsgCameraStartZoomMovement = 0xBC17E412;
constexpr uint32 kMsgCameraContinueZoomMovement = 0x9C17E415;
constexpr uint32 kMsgCameraStartRotMovement = 0x9C17E418;
constexpr uint32 kMsgCameraContinueRotMovement = 0xBC17E41C;
constexpr uint32 kMsgCameraEndRotMovement = 0xCBC63AAB;
constexpr uint32 kMsgCameraZoomInMax = 0xCBBD0C23;
constexpr uint32 kMsgCameraZoomOutMax = 0xCBBD0C3A;
constexpr uint32 kMsgCameraSavePosition = 0xEBBD1A55;
constexpr uint32 kMsgCameraRestorePosition = 0x4BBD1A98;
constexpr uint32 kMsgCameraRestorePositionWithoutInterpolation = 0xEDD2F89E;
constexpr uint32 kMsgCameraMouseEvent = 0x1B637482;
constexpr uint32 kMsgCameraReset = 0x0AFC791D;

// Value types of their payloads.
constexpr uint32 kTypeIdCameraValueNone = 0x7B256782;
constexpr uint32 kTypeIdCameraValueFloat = 0xBB22DD17;
constexpr uint32 kTypeIdCameraValueFloat3 = 0x7B5B330C;
constexpr uint32 kTypeIdCameraValueQuaternion = 0x5B5B331A;
constexpr uint32 kTypeIdCameraValueMousePosition = 0x5B661BFD;
constexpr uint32 kTypeIdCameraValueInteger = 0x7B22DD0F;
constexpr uint32 kTypeIdCameraValueMouseEvent = 0xFB637610;

// The message tables of the controller classes, each the framework's base
// entries followed by the class's messages; built on first use, when the
// messages also enter the program-wide registry. The common table ("ZoomIn"
// to "ViewerUpdated") is the animated controller's.
const cAttributeInfoTable& KVCameraCommonInfoTable();
const cAttributeInfoTable& KVGameCameraInfoTable();
const cAttributeInfoTable& KVMouseCameraInfoTable();
const cAttributeInfoTable& KVMayaCameraInfoTable();

class cKVCameraControllerBase : public cJQAttributeObject, public cIJQMessageListener, public cIKVCameraController {
 public:
  cKVCameraControllerBase() = default;

  // kIIDKVCameraController gives the controller interface; the
  // attribute-object ids give the base object; others fail.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQAttributeObject::AddRef(); }
  uint32 Release() override { return cJQAttributeObject::Release(); }

  // The message layer handles nothing.
  bool HandleQuery(uint32, uintptr_t, cAttributeValue*) override { return false; }
  const cAttributeInfoTable& GetAttributeInfoTable() override { return KVCameraCommonInfoTable(); }

  // Messages of the listened-for types; the base takes them and does nothing.
  bool DoMessage(cIJQMessage*) override { return true; }

  // The base's own operations.
  virtual void SetPosition(const cVector3& position) { mPosition = position; }
  // Stored in the hemisphere of the previous orientation (negated when the
  // dot product with it is negative).
  virtual void SetOrientation(const cQuaternion& orientation);
  // True when the type was not in the set yet.
  virtual bool AddMessageType(uint32 type) { return JQInsertMessageType(mMessageTypes, type); }

  // Default controller operations.
  bool Init() override { return true; }
  bool Shutdown() override;
  void SetManager(cIKVCameraManager* manager) override;
  void SetName(const char* name) override { msName.AssignCString(name ? name : ""); }
  void Configure(const cKVCameraDefinition& definition) override { mParameters = definition.mParameters; }
  void Activate(bool active, cViewerRefNode* viewer) override;
  void SetWindowActive(bool) override {}
  void ResetPosition() override;
  void SetViewer(cViewerRefNode*) override {}
  void Update(uint32, cViewerRefNode*) override { NotifyViewerUpdated(); }
  bool SaveState(cJQOStream&) override { return true; }
  bool LoadState(cJQIStream&) override { return true; }
  const char* GetName() override { return msName.ToChar(); }
  void SetInputBinder(cIJQMouseGestureBinder* binder) override;
  void GetPosition(cVector3& out) override { out = mPosition; }
  void GetOrientation(cQuaternion& out) override { out = mOrientation; }
  bool HasParameter(const char* name) override;
  bool GetParameter(const char* name, float* out) override;
  float GetFieldOfView() override { return 0.0f; }

  // "ViewerUpdated" with an empty value to the objects linked for it.
  void NotifyViewerUpdated();

  cIKVCameraManager* GetManager() const { return mpManager.get(); }
  const tJQMessageTypeSet& GetMessageTypes() const { return mMessageTypes; }
  const std::map<uint32, float>& GetParameters() const { return mParameters; }

 protected:
  // (The message server holds a listening controller by reference: a
  // controller is destroyed only after it stopped listening.)
  ~cKVCameraControllerBase() override = default;

  cJQString msName;
  cJQRefPtr<cIKVCameraManager> mpManager;
  cVector3 mPosition{0.0f, 0.0f, 0.0f};
  cQuaternion mOrientation{0.0f, 0.0f, 0.0f, 1.0f};
  std::map<uint32, float> mParameters;
  tJQMessageTypeSet mMessageTypes;
};
