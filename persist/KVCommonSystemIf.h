#pragma once
// The interface of the common system service of the product services
// (service 0x8AF76DC8, interface 0x4AF76D8C). The service itself belongs to
// the product services module, built after this library; the resource loader
// uses CollectTextureKeys to read ahead the textures a loaded resource names.
// The operations keep their slot order.
#include <vector>

#include "framework/core/JQString.h"
#include "framework/core/JQUnknown.h"
#include "framework/util/JQResourceRecord.h"

constexpr uint32 kCommonSystemService = 0x8AF76DC8;
constexpr uint32 kIIDCommonSystem = 0x4AF76D8C;

// Objects the common system owns; each interface belongs to its own module.
class cIKVCameraManager;
class cIKVEffectsSystem;
class cIKVRenderTargetTextureManager;

class cIKVCommonSystem : public cIJQUnknown {
 public:
  // The owned objects (null when their creation failed); no reference added.
  virtual cIKVCameraManager* GetCameraManager() = 0;
  virtual cIKVEffectsSystem* GetEffectsSystem() = 0;
  virtual cIKVRenderTargetTextureManager* GetRenderTargetTextureManager() = 0;
  // Appends the key of every texture the materials of the object's scene
  // subtree use (each name with "_txtr" appended, parsed as a resource name;
  // duplicates kept); false when the object is no scene node or names none.
  virtual bool CollectTextureKeys(cIJQUnknown* object, std::vector<cJQResourceKey>& out) = 0;
  // A new running number (0 once the counter has wrapped).
  virtual uint32 NewId() = 0;
  // True for an id NewId has handed out: 0 < id <= the counter.
  virtual bool IsIdIssued(uint32 id) = 0;
  // Values under the game's registry keys; a subkey text is appended to the
  // key path as it is. False (output untouched) on any failure.
  virtual bool GetMachineDword(const char* name, uint32& out, const char* subkey = nullptr) = 0;
  virtual bool GetMachineString(const char* name, cIJQString& out, const char* subkey = nullptr) = 0;
  virtual bool GetUserString(const char* name, cIJQString& out, const char* subkey = nullptr) = 0;
  virtual bool SetUserString(const char* name, const char* value, const char* subkey = nullptr) = 0;
  // The installation's "Region"; false (with the default code) when missing.
  virtual bool GetRegion(cIJQString& out) = 0;
  // 1..6 for a known edition code of the region, else 0.
  virtual sint32 GetEditionIndex() = 0;
  // "major.minor.patch" of every shipped registry entry, ","-separated.
  virtual bool GetInstalledVersions(cIJQString& out) = 0;

 protected:
  ~cIKVCommonSystem() = default;
};
