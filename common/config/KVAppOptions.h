#pragma once
// The application options: they tie the user-visible graphics and run
// options to what they steer. The application makes the object at its start
// (class 0x2D1A2550), initialises it, hands its configuration manager to the
// device choice and then has it register the option properties. The object
// owns the graphics-device configuration manager, listens to the graphics
// system's "CurrentDeviceEvent", owns the render-option object (on which the
// preview's post-processing shape is built) and makes a one-line summary of
// the render settings with an estimate of the render-target memory.
#include <string>

#include "framework/core/JQAttributeObject.h"
#include "framework/core/JQMessage.h"
#include "framework/core/JQString.h"
#include "scenegraph/core/SGHandles.h"

class cIKVConfigurationManager;
class cCompositionTreeNode;

constexpr uint32 kClassKVAppOptions = 0x2D1A2550;
constexpr uint32 kIIDKVAppOptions = 0xED1A2513;
constexpr uint32 kIIDKVRenderOptionsListener = 0x452294AA;

// The render object (class 0x0BF07804) is made outside this program by class
// id; it is refreshed when a render option changes and installed in the
// scene graph's render-object holder.
constexpr uint32 kClassKVRenderObject = 0x0BF07804;
constexpr uint32 kIIDKVRenderObject = 0x2CA4C07D;
class cIKVRenderObject : public cIJQUnknown {
 public:
  virtual void Refresh() = 0;

 protected:
  ~cIKVRenderObject() = default;
};

// The option properties' message ids.
enum : uint32 {
  kMsgOptionQelInBackground = 0x8BF4A270,
  kMsgOptionSleepInBackground = 0x2D5CB621,
  kMsgOptionDeviceVsynch = 0x0D5CB601,
  kMsgOptionEnablePostProcessing = 0x2C9E897C,
  kMsgOptionAntialiasingSupport = 0x2E11246E,
  kMsgOptionAntialiasingQuality = 0x0BD690A9,
  kMsgOptionDynamicRenderStrategy = 0x4BF1912A,
  kMsgOptionNhoodWaterReflection = 0xED2B6003,
  kMsgOptionReflectionWithExtraViewer = 0xCDD2E813,
  kMsgOptionUseTurboRect = 0x0DCAEB0A,
  kMsgOptionDebugRenderRes = 0x8DD863BC,
};

// The post-processing pass: a shape under the scene root carrying the
// material "postprocessingmaterial" with four camera effect parameters.
constexpr const char* kKVPostProcessingNodeName = "PostProcessingShapeRef";
constexpr const char* kKVPostProcessingMaterial = "postprocessingmaterial";

// Sets the property "enablePostProcessing" (the application options follow
// it with the shape).
void EnablePostProcessing(bool enable);

// The render-option object.
class cKVRenderOptionsListener final : public cIJQMessageListener {
 public:
  cKVRenderOptionsListener();

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  // A property change: its effect by message id; false for other ids.
  bool DoMessage(cIJQMessage* message) override;

  // Registers the eleven option properties once.
  void RegisterOptionProperties();
  // Releases the render object and unregisters from the property service; true.
  bool Shutdown();
  void SetSceneRoot(cCompositionTreeNode* node);
  cCompositionTreeNode* GetSceneRoot() const { return mpSceneRoot; }
  cIKVRenderObject* GetRenderObject() const { return mpRenderObject; }
  // The render object's refresh, when there is one.
  void RefreshRenderObject();

  // The post-processing shape and its parameters.
  void CreatePostProcessingShape();
  void RemovePostProcessingShape();
  void SetPostProcessingBloom(float a, float b, float c, float d);
  void SetPostProcessingVignette(float a, float b, float c);
  void SetPostProcessingFilmGrain(float v);
  void SetPostProcessingLetterbox(float v);

  bool IsRegistered() const { return mbRegistered; }
  // Bloom, vignette, film grain and letterbox parameter indices (-1: none).
  sint32 GetParameterIndex(uint32 which) const { return which < 4 ? mIndices[which] : -1; }

 private:
  ~cKVRenderOptionsListener();
  // The shape node below the scene root (a reference for the caller), or null.
  cIJQAttributeObject* FindShapeNode();
  void SetParameter(uint32 which, uint32 attributeId, const cAttributeValue& value);

  uint32 mnRefCount = 0;
  cCompositionTreeNode* mpSceneRoot = nullptr;
  bool mbRegistered = false;
  sint32 mIndices[4] = {-1, -1, -1, -1};
  cNameHandle mMaterialName;
  cIKVRenderObject* mpRenderObject = nullptr;
  cIJQUnknown* mpPreviousRenderObject = nullptr;
  bool mbHasPrevious = false;
};

// What the render summary reads of the active device.
struct sKVRenderDeviceFacts {
  uint32 modeWidth = 0, modeHeight = 0;
  uint32 backBufferWidth = 0, backBufferHeight = 0;
  uint32 bytesPerPixel = 4;
  bool fullScreen = false;
  uint32 optionWord = 0;
  // 'm' or 'h' when the device processes vertices in hardware (mixed or not),
  // 's' when it does not.
  char vertexProcessing = 's';
  uint64 videoMemory = 0;
};
// The facts of the active device; false without one.
bool KVGatherRenderDeviceFacts(sKVRenderDeviceFacts* out);

// The render summary record.
struct sKVRenderSummary {
  sKVRenderDeviceFacts device;
  bool strategy2 = false;
  bool strategy1 = false;
  bool reflections = false;
  bool snapshot = false;
  bool antialiasing = false;
  sint32 antialiasingLevel = -1;
  uint32 antialiasingSamples = 0;
  uint64 estimate = 0;
};
// The options the summary reads.
struct sKVRenderSummaryOptions {
  uint32 antialiasingQuality = 0;
  bool nhoodWaterReflection = false;
  bool reflectionWithExtraViewer = false;
  bool enableSnapshot = false;
  uint32 dynamicRenderStrategy = 0;
};
// Fills the record from the facts and options and answers the summary text.
std::string KVFormatRenderSummary(const sKVRenderDeviceFacts& facts, const sKVRenderSummaryOptions& options,
                                  sKVRenderSummary* record);

class cKVAppOptions : public cJQAttributeObject {
 public:
  cKVAppOptions();

  bool QueryInterface(uint32 iid, void** out) override;
  const cAttributeInfoTable& GetAttributeInfoTable() override;
  // "ConnectionChanged" as every attribute object; "CurrentDeviceEvent" 1
  // refreshes the render object.
  void HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override;

  // 1. A new render-option object and configuration manager (each replacing
  // one made before), linked to "CurrentDeviceEvent"; true when the manager
  // initialised.
  virtual bool Init();
  // 2. Unlinks, shuts the manager down and then the render-option object.
  virtual bool Shutdown();
  // 3. No reference added.
  virtual cIKVConfigurationManager* GetConfigurationManager();
  virtual void RegisterOptionProperties();
  virtual void SetSceneRoot(cCompositionTreeNode* node);
  virtual cIKVRenderObject* GetRenderObject();
  virtual void SetPostProcessingBloom(float a, float b, float c, float d);
  virtual void SetPostProcessingVignette(float a, float b, float c);
  virtual void SetPostProcessingFilmGrain(float v);
  virtual void SetPostProcessingLetterbox(float v);
  // 11. Always false.
  virtual bool Reserved(uint32, uint32, uint32) { return false; }
  // 12. The summary text; nothing without an active device.
  virtual void GetRenderSummary(cIJQString& out);

  cKVRenderOptionsListener* GetListener() const { return mpListener; }
  const sKVRenderSummary& GetSummaryRecord() const { return mSummary; }

 protected:
  ~cKVAppOptions() override;

 private:
  cIKVConfigurationManager* mpManager = nullptr;
  cKVRenderOptionsListener* mpListener = nullptr;
  sKVRenderSummary mSummary;
  bool mbConnected = false;
};

// The class factory (count 0).
cIJQUnknown* KVNewAppOptions();
