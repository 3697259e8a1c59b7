#include "common/services/KVCommonSystem.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "command/JQCommandParser.h"
#include "command/JQPropertyCheats.h"
#include "common/services/KVLibraryAccessors.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirectoryServiceIf.h"
#include "framework/core/JQNodeIds.h"
#include "framework/core/JQTrace.h"
#include "framework/util/JQDirectoryService.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQPropertyService.h"
#include "pattern/KVTextureRecipeImageData.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceKey.h"
#include "persist/JQResourceManager.h"
#include "persist/KVInstallLookups.h"
#include "platform/win/JQWinRegistry.h"
#include "scenegraph/core/SGNode.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/nodes/SceneQueries.h"

const sKVEditionCodes kKVEditionCodes[6] = {
    {"NA-CD", "NA-DVD"}, {"UK-CD", "UK-DVD"}, {"DE-CD", "DE-DVD"},
    {"FR-CD", "FR-DVD"}, {"ES-CD", "ES-DVD"}, {"AP-CD", "AP-DVD"},
};
const char* const kKVDefaultRegion = "NA-CD";

AnyBoolean& KVFloorCollisionSwitch() {
  static AnyBoolean* value = new AnyBoolean(true);
  return *value;
}

AnyBoolean& KVWallCollisionSwitch() {
  static AnyBoolean* value = new AnyBoolean(true);
  return *value;
}

// ---------------------------------------------------------------- placement

void KVPlacementToWorld(const sKVEffectPlacement& p, const float in[3], float out[3]) {
  float v[3] = {in[0], in[1], in[2]};
  if (p.flags & kKVPlacementHasRotation) {
    float r[3];
    for (int i = 0; i < 3; ++i) r[i] = p.rotation[i][0] * v[0] + p.rotation[i][1] * v[1] + p.rotation[i][2] * v[2];
    v[0] = r[0], v[1] = r[1], v[2] = r[2];
  }
  for (int i = 0; i < 3; ++i) out[i] = v[i] * p.scale + p.translation[i];
}

void KVPlacementToLocal(const sKVEffectPlacement& p, const float in[3], float out[3]) {
  float v[3];
  for (int i = 0; i < 3; ++i) v[i] = in[i] - p.translation[i];
  if (p.scale != 1.0f)
    for (float& c : v) c /= p.scale;
  if (p.flags & kKVPlacementHasRotation) {
    // The transposed rotation, every output from the inputs.
    float r[3];
    for (int i = 0; i < 3; ++i) r[i] = p.rotation[0][i] * v[0] + p.rotation[1][i] * v[1] + p.rotation[2][i] * v[2];
    v[0] = r[0], v[1] = r[1], v[2] = r[2];
  }
  out[0] = v[0], out[1] = v[1], out[2] = v[2];
}

bool cKVPinToFloorModifier::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown || !out) return false;
  *out = static_cast<cIJQUnknown*>(this);
  AddRef();
  return true;
}

void cKVPinToFloorModifier::Apply(uint32, const sKVEffectPlacement& placement, float point[3]) {
  float world[3];
  KVPlacementToWorld(placement, point, world);
  world[2] = 0.0f;
  KVPlacementToLocal(placement, world, point);
}

bool cKVRoomCollider::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown || !out) return false;
  *out = static_cast<cIJQUnknown*>(this);
  AddRef();
  return true;
}

void cKVRoomCollider::CopyState(uint32, uint32, const void* source, void* destination) {
  if (source && destination) std::memmove(destination, source, 56);
}

namespace {

// Comparisons are strict, so a coordinate that is not a number never makes a
// contact.
bool ClampFloor(float point[3], float r, float normal[3]) {
  if (!KVFloorCollisionSwitch().Get()) return false;
  if (point[2] < r) {
    point[2] = r;
    normal[0] = 0, normal[1] = 0, normal[2] = 1;
    return true;
  }
  if (point[2] > 3.0f - r) {
    point[2] = 3.0f - r;
    normal[0] = 0, normal[1] = 0, normal[2] = -1;
    return true;
  }
  return false;
}

bool ClampWalls(float point[3], float r, float normal[3]) {
  if (!KVWallCollisionSwitch().Get()) return false;
  if (point[1] < r) {
    point[1] = r;
    normal[0] = 0, normal[1] = 1, normal[2] = 0;
    return true;
  }
  if (point[0] < r) {
    point[0] = r;
    normal[0] = 1, normal[1] = 0, normal[2] = 0;
    return true;
  }
  return false;
}

}  // namespace

bool cKVRoomCollider::Clamp(const float*, float point[3], float radius, float normal[3]) {
  switch (mKind) {
    case eKVRoomColliderKind::kFloors:
      return ClampFloor(point, radius, normal);
    case eKVRoomColliderKind::kWalls:
      return ClampWalls(point, radius, normal);
    case eKVRoomColliderKind::kWallsAndFloors:
      return ClampFloor(point, radius, normal) || ClampWalls(point, radius, normal);
  }
  return false;
}

bool cKVRoomCollider::Collide(const sKVEffectEmitter& emitter, const sKVEffectPlacement& placement, float radius,
                              const float previous[3], float point[3], float normal[3]) {
  float previousWorld[3], world[3], worldNormal[3] = {0, 0, 0};
  KVPlacementToWorld(placement, previous, previousWorld);
  KVPlacementToWorld(placement, point, world);
  if (!Clamp(previousWorld, world, radius * emitter.radiusFactor, worldNormal)) return false;
  KVPlacementToLocal(placement, world, point);
  if (placement.flags & kKVPlacementHasRotation) {
    for (int i = 0; i < 3; ++i)
      normal[i] = placement.rotation[0][i] * worldNormal[0] + placement.rotation[1][i] * worldNormal[1] +
                  placement.rotation[2][i] * worldNormal[2];
  } else {
    normal[0] = worldNormal[0], normal[1] = worldNormal[1], normal[2] = worldNormal[2];
  }
  return true;
}

// ---------------------------------------------------------------- service

namespace {

constexpr const char* kGameExecutable = "Qels2.exe";
constexpr const char* kUserFallbackKey = "Software\\HV Games\\The Qels 2";
constexpr uint32 kRegistryTextLimit = 259;

// The game's key path with the subkey appended; the user operations fall back
// to the product's own key when the game's entry cannot be read. False when
// the joined path would reach the limit.
bool GameKeyPath(bool userFallback, const char* subkey, std::string& out) {
  char key[kJQRegistryTextSize] = {};
  uint32 length = sizeof key;
  std::string base;
  if (ReadAppPathsEntry(kGameExecutable, key, &length, nullptr, nullptr, nullptr, nullptr, nullptr))
    base = key;
  else if (userFallback)
    base = kUserFallbackKey;
  const size_t subLength = subkey ? std::strlen(subkey) : 0;
  if (subLength + base.size() + 1 >= kRegistryTextLimit) return false;
  out = base + (subkey ? subkey : "");
  return true;
}

// Reads a value of at most 259 bytes (the whole of `buffer`) into `buffer`;
// false on any failure.
bool QueryValue(nJQWin::HKEY root, const char* path, const char* name, nJQWin::DWORD& type, char* buffer,
                nJQWin::DWORD& size) {
  nJQWin::HKEY key = nullptr;
  if (nJQWin::RegOpenKeyExA(root, path, 0, nJQWin::KEY_READ, &key) != nJQWin::ERROR_SUCCESS) return false;
  size = kRegistryTextLimit;
  const nJQWin::LONG r =
      nJQWin::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<nJQWin::BYTE*>(buffer), &size);
  nJQWin::RegCloseKey(key);
  return r == nJQWin::ERROR_SUCCESS && size <= kRegistryTextLimit;
}

template <class T>
void ReleaseAndClear(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

cKVCommonSystem::cKVCommonSystem() : cJQSystemService(kCommonSystemService, kKVCommonSystemPriority) {
  cJQServicePtr<cIJQPropertyMapString> properties(kPropertyService, kIIDJQPropertyMapString);
  mpProperties = properties.get();
  if (mpProperties) mpProperties->AddRef();
}

cKVCommonSystem::~cKVCommonSystem() {
  DropOwned();
  ReleaseAndClear(mpProperties);
}

bool cKVCommonSystem::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDCommonSystem) {
    *out = static_cast<cIKVCommonSystem*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

void cKVCommonSystem::DropOwned() {
  ReleaseAndClear(mpCameraManager);
  ReleaseAndClear(mpEffectsSystem);
  ReleaseAndClear(mpTextureManager);
}

bool cKVCommonSystem::Start() {
  {
    cJQServicePtr<cISceneGraphSystem> sceneGraph(kSceneGraphService, kIIDSceneGraphSystem);
    if (sceneGraph && sceneGraph->GetClassRegistry())
      sceneGraph->GetClassRegistry()->RegisterClass(kClsidTextureRecipeImageData);
  }
  cIJQCOM* com = JQCOMInstance();

  ReleaseAndClear(mpCameraManager);
  void* p = nullptr;
  if (com && com->CreateObject(kClassKVCameraManager, kIIDKVCameraManager, &p) && p) {
    mpCameraManager = static_cast<cIKVCameraManager*>(p);
    mpCameraManager->Init();
  }

  ReleaseAndClear(mpEffectsSystem);
  p = nullptr;
  if (com && com->CreateObject(kClassKVEffectsSystem, kIIDKVEffectsSystem, &p) && p) {
    mpEffectsSystem = static_cast<cIKVEffectsSystem*>(p);
    StartEffects();
  }

  ReleaseAndClear(mpTextureManager);
  p = nullptr;
  if (com && com->CreateObject(kClassKVRenderTargetTextureManager, kIIDKVRenderTargetTextureManager, &p) && p) {
    mpTextureManager = static_cast<cIKVRenderTargetTextureManager*>(p);
    mpTextureManager->Init();
  }
  return true;
}

void cKVCommonSystem::StartEffects() {
  cIKVEffectsSystem* effects = mpEffectsSystem;
  effects->Start();

  // The binary effects: only the first "effects.package" found is tried.
  bool loaded = false;
  tJQStringList folders;
  GetDataFolderPathList(kDataFolderEffects, &folders);
  for (const cJQString& folder : folders) {
    cJQString path(folder);
    KVAppendPath(path, "effects.package");
    if (!JQFileExists(path)) continue;
    cJQDBSegment* segment = nullptr;
    cIJQCOM* com = JQCOMInstance();
    if (com && com->CreateObject(kClsidJQDBSegmentPackedFile, kIIDJQDBSegment, reinterpret_cast<void**>(&segment)) &&
        segment) {
      segment->Init();
      segment->SetPath(path);
      if (segment->Open(true, false)) {
        cJQServicePtr<cIJQResourceManager> manager(kServiceIdResourceManager, kIIDJQResourceManager);
        if (manager) loaded = manager->AddSegment(segment);
      }
      segment->Release();
    }
    if (!loaded)
      cJQTraceMessage(2, ".\\source\\KVCommonSystem", 324)
          .Log("KVCommon", 2, "Could not read binary effects from '%s'!\n", path.ToChar());
    break;
  }
  effects->SetBinaryEffectsLoaded(0, loaded);

  tJQStringList configs;
  GetDataFolderPathList(kDataFileEffectsConfig, &configs);
  for (const cJQString& config : configs)
    if (JQFileExists(config)) effects->LoadSource(config.ToChar(), nullptr);

  if (cIJQDirectoryService* directories = JQGetDirectoryService()) {
    cJQString main(directories->GetPlugInDirectory() ? directories->GetPlugInDirectory() : "");
    main.AppendChars("main.fx", 7);
    effects->LoadSource(nullptr, main.ToChar());
  }

  // The effects system keeps its own references to the callbacks.
  cJQRefPtr<cKVPinToFloorModifier> modifier(new cKVPinToFloorModifier());
  effects->RegisterModifier("pinToFloor", modifier.get());
  const std::pair<const char*, eKVRoomColliderKind> colliders[] = {
      {"wallsAndFloors", eKVRoomColliderKind::kWallsAndFloors},
      {"walls", eKVRoomColliderKind::kWalls},
      {"floors", eKVRoomColliderKind::kFloors}};
  for (const auto& [name, kind] : colliders) {
    cJQRefPtr<cKVRoomCollider> collider(new cKVRoomCollider(kind));
    effects->RegisterCollider(name, collider.get());
  }

  if (cIJQCommandParser* parser = effects->GetCommandParser()) RegisterPropertyServiceCheats(parser);
}

bool cKVCommonSystem::Stop() {
  if (mpCameraManager) mpCameraManager->Shutdown();
  ReleaseAndClear(mpCameraManager);
  if (mpEffectsSystem) mpEffectsSystem->Shutdown();
  ReleaseAndClear(mpEffectsSystem);
  if (mpTextureManager) mpTextureManager->Shutdown();
  ReleaseAndClear(mpTextureManager);
  ReleaseAndClear(mpProperties);
  return true;
}

bool cKVCommonSystem::Tick(uint32) {
  if (mpProperties) {
    mpProperties->CopyValue("floorCollisions", KVFloorCollisionSwitch());
    mpProperties->CopyValue("wallCollisions", KVWallCollisionSwitch());
  }
  return true;
}

bool cKVCommonSystem::CollectTextureKeys(cIJQUnknown* object, std::vector<cJQResourceKey>& out) {
  if (!object) return false;
  void* p = nullptr;
  if (!object->QueryInterface(kIIDCompositionTreeNode, &p) || !p) return false;
  cJQRefPtr<cCompositionTreeNode> node;
  node.Attach(static_cast<cCompositionTreeNode*>(p));
  std::vector<std::string> names;
  CollectTextureNames(names, node.get());
  if (names.empty()) return false;
  for (const std::string& name : names) {
    const std::string text = name + "_txtr";
    cJQResourceKey key;
    ParseResourceName(key, text.c_str(), 0, nullptr);
    out.push_back(key);
  }
  return true;
}

uint32 cKVCommonSystem::NewId() {
  if (mnIdCounter != 0) ++mnIdCounter;
  return mnIdCounter;
}

bool cKVCommonSystem::IsIdIssued(uint32 id) { return id != 0 && id <= mnIdCounter; }

bool cKVCommonSystem::GetMachineDword(const char* name, uint32& out, const char* subkey) {
  std::string path;
  if (!GameKeyPath(false, subkey, path)) return false;
  char buffer[kRegistryTextLimit];
  nJQWin::DWORD type = 0, size = 0;
  if (!QueryValue(nJQWin::HKEY_LOCAL_MACHINE, path.c_str(), name, type, buffer, size)) return false;
  if (type != nJQWin::REG_DWORD || size != 4) return false;
  std::memcpy(&out, buffer, 4);
  return true;
}

bool cKVCommonSystem::GetMachineString(const char* name, cIJQString& out, const char* subkey) {
  std::string path;
  if (!GameKeyPath(false, subkey, path)) return false;
  char buffer[kRegistryTextLimit];
  nJQWin::DWORD type = 0, size = 0;
  if (!QueryValue(nJQWin::HKEY_LOCAL_MACHINE, path.c_str(), name, type, buffer, size)) return false;
  if (type != nJQWin::REG_SZ) return false;
  out.AssignChars(buffer, uint32(strnlen(buffer, size)));
  return true;
}

bool cKVCommonSystem::GetUserString(const char* name, cIJQString& out, const char* subkey) {
  std::string path;
  if (!GameKeyPath(true, subkey, path)) return false;
  char buffer[kRegistryTextLimit];
  nJQWin::DWORD type = 0, size = 0;
  if (!QueryValue(nJQWin::HKEY_CURRENT_USER, path.c_str(), name, type, buffer, size)) return false;
  // The data less its last byte (the terminator); an empty value is an empty text.
  const uint32 length = size == 0 ? 0 : uint32(strnlen(buffer, size - 1));
  out.AssignChars(buffer, length);
  return true;
}

bool cKVCommonSystem::SetUserString(const char* name, const char* value, const char* subkey) {
  if (!value) return false;
  std::string path;
  if (!GameKeyPath(true, subkey, path)) return false;
  nJQWin::HKEY key = nullptr;
  nJQWin::DWORD disposition = 0;
  if (nJQWin::RegCreateKeyExA(nJQWin::HKEY_CURRENT_USER, path.c_str(), 0, nullptr, nJQWin::REG_OPTION_NON_VOLATILE,
                              nJQWin::KEY_ALL_ACCESS, nullptr, &key, &disposition) != nJQWin::ERROR_SUCCESS)
    return false;
  const nJQWin::LONG r = nJQWin::RegSetValueExA(key, name, 0, nJQWin::REG_SZ,
                                                reinterpret_cast<const nJQWin::BYTE*>(value),
                                                nJQWin::DWORD(std::strlen(value) + 1));
  nJQWin::RegCloseKey(key);
  return r == nJQWin::ERROR_SUCCESS;
}

bool cKVCommonSystem::GetRegion(cIJQString& out) {
  cJQString region;
  if (GetMachineString("Region", region) && region.Length() != 0) {
    out.Assign(region);
    return true;
  }
  out.AssignCString(kKVDefaultRegion);
  return false;
}

sint32 cKVCommonSystem::GetEditionIndex() {
  cJQString region;
  if (!GetMachineString("Region", region)) return 0;
  for (sint32 i = 0; i < 6; ++i)
    if (std::strcmp(region.ToChar(), kKVEditionCodes[i].cd) == 0 ||
        std::strcmp(region.ToChar(), kKVEditionCodes[i].dvd) == 0)
      return i + 1;
  return 0;
}

bool cKVCommonSystem::GetInstalledVersions(cIJQString& out) {
  cIKVPackageRegistry* registry = GetPackageRegistry();
  if (!registry) return false;
  const uint32 count = registry->GetEntryCount();
  if (count == 0) return false;
  std::string text;
  for (uint32 i = 1; i < count; ++i) {
    sKVVersionTriple version;
    if (!registry->GetEntryVersion(uint16(i), version)) continue;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%d.%d.%d", int(version.major), int(version.minor), int(version.patch));
    text += buffer;
    if (i < count - 1) text += ",";
  }
  if (text.empty()) return false;
  out.AssignCString(text.c_str());
  return true;
}

cIJQUnknown* KVNewCommonSystem() { return static_cast<cIJQSystemService*>(new cKVCommonSystem()); }
