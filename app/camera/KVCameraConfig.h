#pragma once
// The camera configuration: the table of camera type names with the
// controller class each selects, the definitions the camera script declares
// ("cameras.txt"), the script's commands, and the cameras built from the
// definitions in the camera manager.
#include <vector>

#include "app/camera/KVCameraInterfaces.h"
#include "command/JQCommandInterfaces.h"

struct sKVCameraType {
  cJQString mName;
  uint32 mnClass = 0;
};

// The built-in types in registration order.
struct sKVBuiltInCameraType {
  const char* name;
  uint32 clsid;
};
extern const sKVBuiltInCameraType kKVBuiltInCameraTypes[7];

class cKVCameraConfig final : public cIKVCameraConfig, public cJQCommandOwner {
 public:
  cKVCameraConfig() = default;

  // 1 and kIIDKVCameraConfig give the configuration interface.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  bool RegisterCameraTypes() override;
  bool ShutdownCameras() override;
  void ClearDefinitions() override { mDefinitions.clear(); }
  void CreateCameras(cIKVCameraManagerFull* manager) override;
  void AddCameraType(const char* name, uint32 clsid) override;
  void RegisterCommands(cIJQCommandParser* parser) override;

  // A game-style controller made by class id; the creation's result.
  bool CreateGameController(void** out);

  // The class of the first entry named exactly `name` (same length, same
  // bytes), 0 when none.
  uint32 FindCameraType(const char* name) const;
  const std::vector<sKVCameraType>& GetCameraTypes() const { return mTypes; }
  std::vector<cKVCameraDefinition>& GetDefinitions() { return mDefinitions; }
  // The definition the property commands change; raises the script error
  // "no camera declared" when there is none.
  cKVCameraDefinition& LastDefinition();

 private:
  ~cKVCameraConfig() = default;

  uint32 mnRefCount = 0;
  std::vector<cKVCameraDefinition> mDefinitions;
  std::vector<sKVCameraType> mTypes;
};

// The class factory: a new configuration (count 0).
cIJQUnknown* KVNewCameraConfig();
