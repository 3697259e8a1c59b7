/*
 * Carries changes of the render options from the property service to the output window, the device
 * flags, the material variables and the render object, and describes the current device in a short
 * text. The application options object owns a listener and a configuration manager, both made in
 * Init, and forwards most calls to the listener; without one these calls do nothing. The listener
 * registers for the option properties, and each change comes back as a message whose type selects
 * the action. A device event also refreshes the render object. The summary is built in two steps,
 * first collecting device facts and then formatting them with the option values, so the formatting
 * itself needs no device.
 */
#include "common/config/KVAppOptions.h"

#include <cstdio>

#include "common/config/KVConfigurationManager.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/JQGraphic4Interfaces.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4PixelFormat.h"
#include "graphics/device/JQGraphic4System.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGNode.h"

namespace nKVAppOptions {

const cAttributeInfo kCurrentDeviceEventInfo = {kMsgCurrentDeviceEvent, "CurrentDeviceEvent", 1,
                                                kTypeIdDeviceEventData, 2, 4};

// The option properties in registration order.
enum eKind { kBool, kUint, kFloat };
// The id serves twice: the property is registered under it, and DoMessage finds the row again by
// comparing it with the message type. A row whose id is not unique would hide the later one.
struct sOptionProperty {
  const char* name;
  eKind kind;
  // Not read for the float row, which is registered with 1.0 instead.
  uint32 defaultBits;  // bool or unsigned
  uint32 id;
};
const sOptionProperty kOptionProperties[11] = {
    {"qelInBackground", kBool, 0, kMsgOptionQelInBackground},
    {"sleepInBackground", kBool, 1, kMsgOptionSleepInBackground},
    {"deviceVsynch", kBool, 1, kMsgOptionDeviceVsynch},
    {"enablePostProcessing", kBool, 0, kMsgOptionEnablePostProcessing},
    {"antialiasingSupport", kUint, 1, kMsgOptionAntialiasingSupport},
    {"antialiasingQuality", kUint, 0, kMsgOptionAntialiasingQuality},
    {"dynamicRenderStrategy", kUint, 0, kMsgOptionDynamicRenderStrategy},
    {"nhoodWaterReflection", kBool, 0, kMsgOptionNhoodWaterReflection},
    {"reflectionWithExtraViewer", kBool, 0, kMsgOptionReflectionWithExtraViewer},
    {"useTurboRect", kBool, 0, kMsgOptionUseTurboRect},
    {"debugRenderRes", kFloat, 0, kMsgOptionDebugRenderRes},
};

const sOptionProperty* FindOption(uint32 id) {
  for (const sOptionProperty& option : kOptionProperties)
    if (option.id == id) return &option;
  return nullptr;
}

// The message's value as a bool or an unsigned number; the default when the
// message has none or the property has another type.
bool BoolValue(cIJQMessage* message, const sOptionProperty& option) {
  // The first data word carries the address of the value object. Its type id is checked before the
  // cast, so a value of another type yields the default, for example true for sleepInBackground.
  const auto* any = message->HasData1() ? reinterpret_cast<const AnyValue*>(message->GetData1()) : nullptr;
  if (any && any->GetTypeId() == kAnyTypeBoolean) return static_cast<const AnyBoolean*>(any)->Get();
  return option.defaultBits != 0;
}
uint32 UintValue(cIJQMessage* message, const sOptionProperty& option) {
  const auto* any = message->HasData1() ? reinterpret_cast<const AnyValue*>(message->GetData1()) : nullptr;
  if (any && any->GetTypeId() == kAnyTypeUint32) return static_cast<const AnyUint32*>(any)->Get();
  return option.defaultBits;
}

// Changes one flag and writes the other flags back as they were. Without an output window service
// the call has no effect.
void SetWindowBehaviour(uint32 bit, bool on) {
  void* p = nullptr;
  if (!JQLookupService(kJQGraphic4OutputWindowService, kIIDJQGraphic4OutputWindow, &p) || !p) return;
  // The void pointer must first become the cJQAttributeObject it is taken for; only then can the
  // second cast adjust the address to the window class.
  auto* window = static_cast<cJQGraphic4OutputWindow*>(static_cast<cJQAttributeObject*>(p));
  const uint32 flags = window->GetBehaviourFlags();
  window->SetBehaviourFlags(on ? (flags | bit) : (flags & ~bit));
  window->Release();
}

// T is the value wrapper and V the plain type. The wrapper starts with the fallback, so a null
// map, or a copy that leaves it untouched, returns the fallback.
template <class T, class V>
V ReadOption(cIJQPropertyMapString* map, const char* name, V fallback) {
  T value(fallback);
  if (map) map->CopyValue(name, value);
  return value.Get();
}

// The object arrives as a void pointer and is cast straight to T, so iid must name exactly the
// interface T. The result is empty when there is no COM instance or the creation fails.
template <class T>
cJQRefPtr<T> CreateByClass(uint32 clsid, uint32 iid) {
  cJQRefPtr<T> made;
  void* object = nullptr;
  if (cIJQCOM* com = JQCOMInstance())
    if (com->CreateObject(clsid, iid, &object) && object) made.Attach(static_cast<T*>(object));
  return made;
}

}  // namespace nKVAppOptions

namespace nAO = nKVAppOptions;

// Writes only the property. The shape itself is created or removed by the listener in DoMessage.
void EnablePostProcessing(bool enable) {
  cJQServicePtr<cIJQPropertyMapString> properties(kPropertyService, kIIDJQPropertyMapString);
  if (properties) properties->SetValue("enablePostProcessing", AnyBoolean(enable));
}

// ---------------------------------------------------------------- render-option object

cKVRenderOptionsListener::cKVRenderOptionsListener() = default;

cKVRenderOptionsListener::~cKVRenderOptionsListener() {
  if (mpRenderObject) mpRenderObject->Release();
  if (mpPreviousRenderObject) mpPreviousRenderObject->Release();
  if (mpSceneRoot) mpSceneRoot->Release();
}

// Both ids give the same cIJQMessageListener address, so callers must cast the result back to that
// type. Success adds a reference for the caller; failure leaves the output unwritten.
bool cKVRenderOptionsListener::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != kIIDJQUnknown && iid != kIIDKVRenderOptionsListener)) return false;
  *out = static_cast<cIJQMessageListener*>(this);
  AddRef();
  return true;
}

// A count of 0 or 1 deletes the object, so it must not be touched after a return of 0.
uint32 cKVRenderOptionsListener::Release() {
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

void cKVRenderOptionsListener::RefreshRenderObject() {
  if (mpRenderObject) mpRenderObject->Refresh();
}

// Returns true only for messages whose type is in the option table. Options without a case of
// their own, such as antialiasingQuality or useTurboRect, just refresh the render object.
bool cKVRenderOptionsListener::DoMessage(cIJQMessage* message) {
  if (!message) return false;
  const nAO::sOptionProperty* option = nAO::FindOption(message->GetType());
  if (!option) return false;
  switch (option->id) {
    case kMsgOptionQelInBackground:
      nAO::SetWindowBehaviour(cJQGraphic4OutputWindow::kTickWhileMinimised, nAO::BoolValue(message, *option));
      break;
    case kMsgOptionSleepInBackground:
      nAO::SetWindowBehaviour(cJQGraphic4OutputWindow::kSleepWhileInactive, nAO::BoolValue(message, *option));
      break;
    case kMsgOptionDeviceVsynch:
      SetDeviceOptionFlag(kSetupVSync, nAO::BoolValue(message, *option));
      break;
    case kMsgOptionEnablePostProcessing:
      // Here the refresh comes before the change, while the cases below set their value first so
      // that the refresh runs with it in place.
      RefreshRenderObject();
      if (nAO::BoolValue(message, *option))
        CreatePostProcessingShape();
      else
        RemovePostProcessingShape();
      break;
    case kMsgOptionDynamicRenderStrategy:
      // Only strategy 1 asks for the copy swap effect; 0 and 2 both clear the flag.
      SetDeviceOptionFlag(kSetupCopySwapEffect, nAO::UintValue(message, *option) == 1);
      RefreshRenderObject();
      break;
    case kMsgOptionReflectionWithExtraViewer:
      if (cIMaterialParser* registry = GetAttributeRegistry())
        registry->SetVariable(nullptr, "mirrorReflectionsEnabled",
                              nAO::BoolValue(message, *option) ? "true" : "false");
      RefreshRenderObject();
      break;
    default:
      RefreshRenderObject();
      break;
  }
  return true;
}

void cKVRenderOptionsListener::RegisterOptionProperties() {
  if (mbRegistered) return;
  cJQServicePtr<cIJQPropertyListenerRegistry> registry(kPropertyService, kIIDJQPropertyListenerRegistry);
  if (!registry) return;
  // Set only once the registry is found, so a call made too early can be repeated, while a repeat
  // after success adds no second set of listeners.
  mbRegistered = true;
  for (const nAO::sOptionProperty& option : nAO::kOptionProperties) {
    switch (option.kind) {
      case nAO::kBool: {
        AnyBoolean value(option.defaultBits != 0);
        registry->AddPropertyListener(this, option.id, option.name, &value);
        break;
      }
      case nAO::kUint: {
        AnyUint32 value(option.defaultBits);
        registry->AddPropertyListener(this, option.id, option.name, &value);
        break;
      }
      case nAO::kFloat: {
        AnyFloat32 value(1.0f);
        registry->AddPropertyListener(this, option.id, option.name, &value);
        break;
      }
    }
  }
}

// Clearing mbRegistered allows a later registration. The scene root and the former render object
// stay held until SetSceneRoot gets null or the listener is destroyed.
bool cKVRenderOptionsListener::Shutdown() {
  if (mpRenderObject) {
    mpRenderObject->Release();
    mpRenderObject = nullptr;
  }
  cJQServicePtr<cIJQPropertyListenerRegistry> registry(kPropertyService, kIIDJQPropertyListenerRegistry);
  if (registry) registry->RemovePropertyListenerEverywhere(this);
  mbRegistered = false;
  return true;
}

void cKVRenderOptionsListener::SetSceneRoot(cCompositionTreeNode* node) {
  if (node) {
    // The new node is referenced before the old one is released, so passing the current root again
    // cannot destroy it in between.
    node->AddRef();
    if (mpSceneRoot) mpSceneRoot->Release();
    mpSceneRoot = node;
    // Made with the first root and reused for later ones. If creation fails, the root is still
    // stored but the scene graph keeps its own render object.
    if (!mpRenderObject)
      mpRenderObject = nAO::CreateByClass<cIKVRenderObject>(kClassKVRenderObject, kIIDKVRenderObject).Detach();
    if (mpRenderObject) {
      RefreshRenderObject();
      // The holder's object is given back when the root is cleared.
      cIJQUnknown* previous = SGGetRenderObject();
      if (mpPreviousRenderObject) mpPreviousRenderObject->Release();
      mpPreviousRenderObject = previous;
      // A separate flag is needed because the former object may be null, and that null has to be
      // put back as well.
      mbHasPrevious = true;
      SGSetRenderObject(mpRenderObject);
    }
    return;
  }
  // Puts the former object back only if one was replaced, and before the held reference to it is
  // dropped.
  if (mpSceneRoot && mbHasPrevious) {
    SGSetRenderObject(mpPreviousRenderObject);
    if (mpPreviousRenderObject) mpPreviousRenderObject->Release();
    mpPreviousRenderObject = nullptr;
    mbHasPrevious = false;
  }
  if (mpSceneRoot) mpSceneRoot->Release();
  mpSceneRoot = nullptr;
}

// ---------------------------------------------------------------- render summary

bool KVGatherRenderDeviceFacts(sKVRenderDeviceFacts* out) {
  // With no active device or a null output it returns false and writes nothing.
  cJQGraphic4Device* device = GetActiveGraphicsDevice();
  if (!device || !out) return false;
  *out = sKVRenderDeviceFacts();
  cJQGraphic4DX9Driver* driver = device->GetDriver();
  // Without a driver the display mode, video memory and vertex processing letter keep their
  // initial values, while the facts below are still filled.
  if (driver) {
    cJQGraphic4DisplayMode mode;
    driver->GetDisplayMode(&mode);
    out->modeWidth = mode.width;
    out->modeHeight = mode.height;
    out->videoMemory = driver->GetIntProperty(0);
    const bool hardware = driver->GetBoolProperty(0) || driver->GetBoolProperty(2);
    cJQGraphic4DeviceSettings settings;
    device->GetSettings(&settings);
    out->vertexProcessing = hardware ? ((settings.flags & kSetupMixedVP) ? 'm' : 'h') : 's';
  }
  sJQRenderTargetDescription target;
  GetRenderTargetDescription(&target);
  out->backBufferWidth = target.width;
  out->backBufferHeight = target.height;
  // Bits become bytes, so 32 gives 4 and 16 gives 2; a target without a format is counted as 4.
  out->bytesPerPixel = target.format ? target.format->GetBitsPerPixel() / 8 : 4;
  out->fullScreen = device->IsFullScreen();
  cJQGraphic4DeviceSettings settings;
  device->GetSettings(&settings);
  out->optionWord = settings.flags;
  return true;
}

// Example: a 1024 x 768 window at 4 bytes per pixel, the same display mode, quality 1, hardware
// vertex processing, vsync, no other options and 256 MB of video memory give
// "AA:1,DR:0,RFL:n,FAD:n,WHhVD,RT:18/256".
std::string KVFormatRenderSummary(const sKVRenderDeviceFacts& facts, const sKVRenderSummaryOptions& options,
                                  sKVRenderSummary* record) {
  sKVRenderSummary r;
  r.device = facts;
  r.strategy2 = options.dynamicRenderStrategy == 2;
  r.strategy1 = options.dynamicRenderStrategy == 1;
  r.reflections = options.nhoodWaterReflection || options.reflectionWithExtraViewer;
  r.snapshot = options.enableSnapshot;
  r.antialiasing = options.antialiasingQuality >= 1;
  // Quality 0 wraps round in the unsigned subtraction and is stored as level -1.
  r.antialiasingLevel = static_cast<sint32>(options.antialiasingQuality - 1);
  // From the signed level, halved towards zero (wide, so that no sum
  // overflows).
  r.antialiasingSamples = r.antialiasing ? uint32((sint64(r.antialiasingLevel) / 2) * 2 + 2) : 0;

  // Starting each product with this 64-bit factor keeps large sizes from overflowing 32 bits.
  const uint64 bpp = facts.bytesPerPixel;
  const uint64 b = bpp * facts.backBufferWidth * facts.backBufferHeight;
  const uint64 d = 2 * b;
  uint64 estimate = d;
  // With b at 3 MB and d at 6 MB, 2 samples add 2 * 6 - 3 = 9 MB, taking the estimate from 6 to
  // 15; a display mode of the same size then brings it to 18.
  if (r.antialiasing) estimate += d * r.antialiasingSamples - b;
  estimate += bpp * facts.modeWidth * facts.modeHeight;
  if (r.strategy2) estimate += d;
  if (r.reflections) estimate += d;
  if (r.snapshot) estimate += d;
  r.estimate = estimate;

  const uint32 word = facts.optionWord;
  char text[160];
  // Strategy 2 prints as DR:4, strategy 1 as DR:2 and the rest as DR:0. The shifts by 20 turn
  // bytes into whole megabytes, dropping the remainder.
  std::snprintf(text, sizeof text, "AA:%d,DR:%d,RFL:%c,FAD:%c,%c%c%c%c%c,RT:%u/%u",
                static_cast<sint32>(options.antialiasingQuality), r.strategy2 ? 4 : r.strategy1 ? 2 : 0,
                r.reflections ? 'y' : 'n', r.snapshot ? 'y' : 'n', facts.fullScreen ? 'F' : 'W',
                (word & kSetupSoftwareDevice) ? 'S' : 'H', facts.vertexProcessing, (word & kSetupVSync) ? 'V' : 'I',
                (word & kSetupCopySwapEffect) ? 'C' : 'D', static_cast<uint32>(estimate >> 20),
                static_cast<uint32>(facts.videoMemory >> 20));
  if (record) *record = r;
  return text;
}

// ---------------------------------------------------------------- application options

cKVAppOptions::cKVAppOptions() = default;

// The system must not go on sending events to a destroyed object. After Shutdown the connection
// flag is already clear and this step is skipped.
cKVAppOptions::~cKVAppOptions() {
  if (mbConnected)
    if (cJQGraphic4System* system = JQGraphic4GetCurrentSystem())
      system->Disconnect(kMsgCurrentDeviceEvent, this, kMsgCurrentDeviceEvent);
  if (mpListener) mpListener->Release();
  if (mpManager) mpManager->Release();
}

bool cKVAppOptions::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDKVAppOptions) {
    *out = this;
    AddRef();
    return true;
  }
  return cJQAttributeObject::QueryInterface(iid, out);
}

// The table is built on the first call and extends the base class's table with the device event.
const cAttributeInfoTable& cKVAppOptions::GetAttributeInfoTable() {
  static const cAttributeInfoTable table(JQAttributeObjectInfoTable(), {nAO::kCurrentDeviceEventInfo});
  return table;
}

void cKVAppOptions::HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) {
  cJQAttributeObject::HandleEvent(eventId, p1, p2, sender);
  // The type id has to match before p2 may be cast to the device event data below.
  if (eventId != kMsgCurrentDeviceEvent || !p2 || p2->GetTypeId() != kTypeIdDeviceEventData) return;
  if (static_cast<cJQGraphic4DeviceEventData*>(p2)->data.kind == 1 && mpListener) mpListener->RefreshRenderObject();
}

// May run again: the listener and manager are replaced, but the event connection is kept. The
// result speaks only for the manager, so the listener exists even when this returns false.
bool cKVAppOptions::Init() {
  auto* listener = new cKVRenderOptionsListener();
  listener->AddRef();
  if (mpListener) mpListener->Release();
  mpListener = listener;

  if (mpManager) mpManager->Release();
  mpManager = nullptr;
  void* made = nullptr;
  if (cIJQCOM* com = JQCOMInstance())
    if (com->CreateObject(kClassConfigurationManager, kIIDConfigurationManager, &made) && made)
      mpManager = static_cast<cIKVConfigurationManager*>(made);
  const bool initialised = mpManager && mpManager->Init();

  // If there is no graphics system yet, the flag stays false and a later Init can still connect.
  if (!mbConnected)
    if (cJQGraphic4System* system = JQGraphic4GetCurrentSystem())
      mbConnected = system->Connect(kMsgCurrentDeviceEvent, this, kMsgCurrentDeviceEvent);
  return initialised;
}

// Disconnects first, so that no device event arrives during the teardown. The result is true only
// if the manager shuts down and the listener, when there is one, does too. The manager itself is
// held until the destructor or the next Init.
bool cKVAppOptions::Shutdown() {
  if (mbConnected) {
    if (cJQGraphic4System* system = JQGraphic4GetCurrentSystem())
      system->Disconnect(kMsgCurrentDeviceEvent, this, kMsgCurrentDeviceEvent);
    mbConnected = false;
  }
  bool result = false;
  if (mpManager && mpManager->Shutdown()) result = mpListener ? mpListener->Shutdown() : true;
  if (mpListener) {
    mpListener->Release();
    mpListener = nullptr;
  }
  return result;
}

// Adds no reference, so the caller must not release the pointer; it is null before Init or when
// the manager could not be created.
cIKVConfigurationManager* cKVAppOptions::GetConfigurationManager() { return mpManager; }

// Needs Init first, since that creates the listener; before it, or after Shutdown, the call is
// silently dropped.
void cKVAppOptions::RegisterOptionProperties() {
  if (mpListener) mpListener->RegisterOptionProperties();
}

void cKVAppOptions::SetSceneRoot(cCompositionTreeNode* node) {
  if (mpListener) mpListener->SetSceneRoot(node);
}

cIKVRenderObject* cKVAppOptions::GetRenderObject() { return mpListener ? mpListener->GetRenderObject() : nullptr; }

// Like the three setters below, this keeps no copy: values given while there is no listener are
// lost, not applied later.
void cKVAppOptions::SetPostProcessingBloom(float a, float b, float c, float d) {
  if (mpListener) mpListener->SetPostProcessingBloom(a, b, c, d);
}
void cKVAppOptions::SetPostProcessingVignette(float a, float b, float c) {
  if (mpListener) mpListener->SetPostProcessingVignette(a, b, c);
}
void cKVAppOptions::SetPostProcessingFilmGrain(float v) {
  if (mpListener) mpListener->SetPostProcessingFilmGrain(v);
}
void cKVAppOptions::SetPostProcessingLetterbox(float v) {
  if (mpListener) mpListener->SetPostProcessingLetterbox(v);
}

// Leaves the string as it was when there is no active device. Otherwise the figures behind the
// text are also kept in mSummary.
void cKVAppOptions::GetRenderSummary(cIJQString& out) {
  sKVRenderDeviceFacts facts;
  if (!KVGatherRenderDeviceFacts(&facts)) return;
  cJQServicePtr<cIJQPropertyMapString> properties(kPropertyService, kIIDJQPropertyMapString);
  sKVRenderSummaryOptions options;
  options.antialiasingQuality = nAO::ReadOption<AnyUint32>(properties.get(), "antialiasingQuality", 0u);
  options.nhoodWaterReflection = nAO::ReadOption<AnyBoolean>(properties.get(), "nhoodWaterReflection", false);
  options.reflectionWithExtraViewer =
      nAO::ReadOption<AnyBoolean>(properties.get(), "reflectionWithExtraViewer", false);
  // Read by name only: this property is not in the option table, so the listener does not register
  // it.
  options.enableSnapshot = nAO::ReadOption<AnyBoolean>(properties.get(), "enableSnapshot", false);
  options.dynamicRenderStrategy = nAO::ReadOption<AnyUint32>(properties.get(), "dynamicRenderStrategy", 0u);
  const std::string text = KVFormatRenderSummary(facts, options, &mSummary);
  out.AssignCString(text.c_str());
}

// The cast settles which base the cIJQUnknown pointer is taken through. No reference is added
// here.
cIJQUnknown* KVNewAppOptions() { return static_cast<cIJQAttributeObject*>(new cKVAppOptions()); }
