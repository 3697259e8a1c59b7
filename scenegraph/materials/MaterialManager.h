#pragma once
// The material manager: the scene graph's registry of materials. It maps material names to
// dense material handles, keeps each material's definition ("_txmt") and the shaders built from
// it (one per render shader context), and hands the display list the shader to draw with. The
// material parser builds the shaders; the manager decides when: at once for the context asked
// for, or later, under a time budget, for the variants a material asks to have built ahead. It
// stands in a dummy definition for an unknown name, frees a material ten updates after its
// last release, keeps one shared instance of every equal shader and controller, owns the
// validation buffers shaders are validated with, and rebuilds every shader when the graphics
// device changes.
#include <array>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "framework/core/JQAttributeObject.h"
#include "framework/core/JQIteratorRange.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGHandles.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGRenderContext.h"
#include "scenegraph/materials/MaterialAttributeBlock.h"
#include "scenegraph/materials/MaterialParserInterface.h"
#include "scenegraph/materials/Shader.h"
#include "scenegraph/materials/SharedObjectRegistry.h"

constexpr uint32 kIIDMaterialManager = 0xDBF985F7;

// Entry flags.
enum eMaterialFlags : uint32 {
  kMaterialLoaded = 1,      // the definition came from a resource or stands in for one
  kMaterialReleasable = 2,  // freed when no reference remains
  kMaterialDummy = 4,       // the definition is a dummy or must be loaded again
};

// What GetMaterialInfo answers; all zero for none.
struct cMaterialInfo {
  const char* name = nullptr;
  cMaterialDefinition* definition = nullptr;
  cMaterialAttributeBlock* attributes = nullptr;
  sint32 refCount = 0;
  uint32 shaderCount = 0;
};

struct cShaderKeyHash {
  size_t operator()(const cShaderKey& k) const { return HashMix3(k.w[0], k.w[1], k.w[2]); }
};

struct cMaterialEntry {
  sint32 handle = -1;
  cNameHandle name;
  cJQRefPtr<cMaterialDefinition> definition;
  cJQRefPtr<cMaterialAttributeBlock> attributes;
  uint32 flags = kMaterialLoaded | kMaterialDummy;
  sint32 refCount = 0;
  sint32 countdown = 0;
  std::unordered_map<cShaderKey, cJQRefPtr<cShader>, cShaderKeyHash> shaders{50};
  std::set<cJQRefPtr<cJQGraphic4VertexFormat>> formats;
  std::vector<sint32> preCreateViewerTypes;
  std::vector<std::array<sint32, 12>> preCreateLights;
  uint8 preCreateDeformations = 0;
};

class cMaterialManager final : public cJQAttributeObject,
                               public cISGMaterialManager,
                               public cIMaterialDefinitionRegistry,
                               public cISharedObjectRegistry {
 public:
  static constexpr sint32 kReleaseCountdown = 10;
  static constexpr uint32 kValidationVertexBytes = 16384;
  static constexpr uint32 kUpdateBudgetMs = 50;

  // Takes a reference on itself (users' releases never delete it), becomes the shared-object
  // registry, listens to the graphics system's "CurrentDeviceEvent" and makes the validation
  // buffers when a graphics device is active.
  cMaterialManager();
  ~cMaterialManager() override;

  // kIIDMaterialManager gives the manager; every other id the base's answer.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQAttributeObject::AddRef(); }
  uint32 Release() override { return cJQAttributeObject::Release(); }
  // "ConnectionChanged" as every attribute object; "CurrentDeviceEvent" with code 1 makes the
  // validation buffers again and rebuilds every shader.
  void HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override;
  const cAttributeInfoTable& GetAttributeInfoTable() override;

  // cISGMaterialManager.
  // Sets the started flag; the graphics system may have come after the manager was made, so
  // the device-event connection and the validation buffers are made here when still missing.
  void Start() override;
  void Shutdown() override;
  void Update() override;
  // Never -1 for a non-null name: an unknown name gets a dummy material.
  sint32 GetMaterialHandle(const char* name) override;
  void AddRefHandle(sint32 handle) override { AddRefMaterial(handle); }
  void ReleaseHandle(sint32 handle) override { ReleaseMaterial(handle); }

  // Destroys every pending release at once; 0.
  sint32 FlushReleases();
  // Ignored unless started and for -1.
  void AddRefMaterial(sint32 handle);
  void ReleaseMaterial(sint32 handle);
  // The shader of the material for the key, built on demand (the entry keeps the reference);
  // with preCreate the material's pre-create variants are queued. Null when none could be
  // built or the handle names no material.
  cShader* GetShader(sint32 handle, const cShaderKey& key, bool preCreate, uint32 transformCount,
                     uint32 morphChannelCount);
  // Enters a definition under its own material name with the flags; the handle.
  sint32 RegisterMaterialDefinition(cMaterialDefinition* definition, uint32 flags);
  // cIMaterialDefinitionRegistry: the language's materialDefinition block.
  void RegisterDefinition(cMaterialDefinition* definition, uint32 flags) override {
    RegisterMaterialDefinition(definition, flags);
  }
  void RebuildShaders(const char* name, uint32 flags);
  void InvalidateShaders(const char* name, uint32 flags);
  // cISharedObjectRegistry.
  bool RegisterSharedObject(cISharedDeviceObject* object, uint32 iid, void** out) override;
  void UnregisterSharedObject(cISharedDeviceObject* object) override;
  // "flushMaterials" and "bindMaterials".
  void MarkLoadedForReload();
  void ReloadMarked();
  bool HasMaterial(const char* name);
  bool MaterialExists(const char* name);
  cMaterialInfo* GetMaterialInfo(cMaterialInfo* out, sint32 handle);
  // The handles of the occupied slots in ascending order.
  void GetMaterialHandles(cJQIteratorRange& out);
  // The entry's shaders in map order: Current() is the address of a tShaderMapItem {key,
  // shader}; an empty range for a handle without a material.
  using tShaderMapItem = std::pair<const cShaderKey, cJQRefPtr<cShader>>;
  void GetShaders(cJQIteratorRange& out, sint32 handle);
  // The shared shaders: Current() is a cShader*.
  void GetSharedShaders(cJQIteratorRange& out);
  // The same as vectors (no references added).
  std::vector<std::pair<cShaderKey, cShader*>> GetShaders(sint32 handle);
  std::vector<cShader*> GetSharedShaders();

  // The parser the manager builds with (null: the scene-graph service's); and the device it
  // works with instead of the active graphics device (null: the active one). Tests set both.
  void SetParser(cIMaterialShaderParser* parser) { mpParserOverride = parser; }
  void SetDevice(cIJQGraphic4DeviceDX* device) { mpDeviceOverride = device; }
  // Makes the 34 validation buffers on the device in use (again).
  void CreateValidationBuffers();

  // Inspection (tests).
  bool AreValidationBuffersReady() const { return mbBuffersReady; }
  tValidationBuffers GetValidationBuffers() const { return mbBuffersReady ? mBuffers : nullptr; }
  size_t GetRequestCount() const { return mRequests.size(); }
  std::vector<cShaderKey> GetRequestKeys() const;
  size_t GetSharedControllerCount() const { return mSharedControllers.size(); }
  size_t GetSharedShaderCount() const { return mSharedShaders.size(); }
  bool IsStarted() const { return mbStarted; }
  const cMaterialEntry* GetEntry(sint32 handle) const;

 private:
  struct sRequest {
    cNameHandle name;
    cShaderKey key;
    cJQRefPtr<cJQGraphic4VertexFormat> format;
  };
  struct sObjectHash {
    size_t operator()(cISharedDeviceObject* o) const { return o->GetHash(); }
  };
  struct sObjectEqual {
    bool operator()(cISharedDeviceObject* a, cISharedDeviceObject* b) const { return a == b || a->IsEqual(b); }
  };
  using tSharedSet = std::unordered_set<cISharedDeviceObject*, sObjectHash, sObjectEqual>;

  cIJQGraphic4DeviceDX* Device();
  cIMaterialShaderParser* Parser();
  cMaterialEntry* EntryOf(sint32 handle);
  cMaterialEntry* FindEntry(const char* name);
  bool LoadDefinition(const char* name);
  void CreateShader(cMaterialEntry& entry, const cShaderKey& key, bool onDemand);
  void DropShaders(cMaterialEntry& entry);
  void RebuildEntryShaders(cMaterialEntry& entry);
  void DestroyEntry(cMaterialEntry* entry);
  void CollectPreCreateKeys(std::vector<cShaderKey>& list, const cMaterialEntry& entry, const cShaderKey& key,
                            uint32 viewerType, uint32 transformCount, uint32 morphChannelCount);
  void MakeValidationBuffers();
  void ReleaseValidationBuffers();
  void ReleaseSharedDeviceResources(uint32 flags);
  // The texture manager makes its device textures again.
  void RestoreTextures();
  void ConnectToGraphics();
  void DisconnectFromGraphics();
  tSharedSet& SetFor(cISharedDeviceObject* object);

  std::map<sint32, cMaterialEntry> mEntries;  // by name-handle number
  std::vector<cMaterialEntry*> mHandles;
  std::vector<sint32> mFree;
  std::unordered_set<cMaterialEntry*> mPending;
  tSharedSet mSharedControllers{50};
  tSharedSet mSharedShaders{50};
  std::deque<sRequest> mRequests;
  cIJQGraphic4Buffer* mBuffers[kValidationBufferCount] = {};
  bool mbBuffersReady = false;
  bool mbStarted = false;
  cJQAttributeObject* mpGraphics = nullptr;
  cIMaterialShaderParser* mpParserOverride = nullptr;
  cIJQGraphic4DeviceDX* mpDeviceOverride = nullptr;
  // The registry in use before this manager took its place (given back by the destructor).
  cISharedObjectRegistry* mpPreviousRegistry = nullptr;
};

// The process-wide manager (never destroyed).
cMaterialManager& MaterialManagerInstance();

// Test seam: every warning the manager logs is also appended here while set (null: off).
void MaterialManagerSetWarningCapture(std::string* capture);

// The render-group registry: render-group names and their indices (the bit numbers of the
// 32-bit group masks), case-insensitive, in order of first request; "Practical" is 0.
constexpr uint32 kMaxRenderGroups = 32;

class cRenderGroupRegistry final : public cJQUnknown, public cISGRenderGroupRegistry {
 public:
  cRenderGroupRegistry();
  // 1 and kIIDRenderGroupRegistry with a reference.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQUnknown::AddRef(); }
  uint32 Release() override { return cJQUnknown::Release(); }
  // The index of a registered name; a new name gets the next index, or 0 when all 32 are taken.
  uint32 GetIndex(const char* name) override;
  uint32 GetCount() override { return static_cast<uint32>(mNames.size()); }
  const char* GetName(uint32 index) override;

 private:
  struct sLessNoCase {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  std::vector<std::string> mNames;
  std::map<std::string, uint32, sLessNoCase> mIndices;
};

cIJQUnknown* NewRenderGroupRegistry();
