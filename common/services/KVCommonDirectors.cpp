/*
 * Registers the class factories of two COM directors and starts their services. Each constructor
 * walks a fixed table of class ids and registers those with a factory, either built in here or
 * handed in beforehand. HandInClass therefore has to run before the matching getter is first
 * called, because the getter closes the factory map to additions. OnStart then creates the listed
 * services in order and registers them with the framework, passing over those that can't be made.
 */
#include "common/services/KVCommonDirectors.h"

#include <algorithm>
#include <map>

#include "command/KVCheatSystem.h"
#include "common/config/KVAppOptions.h"
#include "common/config/KVConfigurationManager.h"
#include "common/config/KVGraphicsOptionProperties.h"
#include "common/services/KVCommonSystem.h"
#include "common/services/KVFramedWindowHost.h"
#include "common/services/KVPackageComponentManager.h"
#include "common/services/KVPackageRegistryService.h"
#include "common/services/KVSaveGameInfo.h"
#include "framework/core/JQSystemService.h"
#include "pattern/KVModelMaterialService.h"
#include "pattern/KVPatternCatalog.h"
#include "pattern/KVSceneStatsVisitor.h"
#include "pattern/KVTextureRecipeImageData.h"

// Serves both as registration order and as the list of ids HandInClass accepts. Eleven of the 23
// have a factory in CommonFactories; the others are registered only if one is handed in.
const uint32 kKVCommonClassTable[23] = {
    kClassKVCommonSystem,  // 0x4AF76D96
    0x4C181525,            // pool water
    0xE777F79D,            // debug console window
    kClassKVCheatSystem,   // 0x2A490DDA
    kClassKVRenderTargetTextureManager,
    0x8AF06940,  // mouse camera controller
    0xAAFC73D2,  // Maya camera controller
    0x0AF75334,  // game camera controller
    0xCD374E0F,  // animated camera controller
    kClassKVCameraManager,
    0xCB12BAC8,  // camera configuration
    kClsidTextureRecipeImageData,
    kClsidSceneStatsVisitor,
    0xABB263DA,  // effects extension
    kClassKVFramedWindowHost,
    kClsidPatternCatalog,
    kClassKVPackageRegistry,
    0xAD50AC22,  // exchange package file writer
    0x2D524D58,  // exchange package file reader
    kClassConfigurationManager,  // 0x0A1D8285
    kClassKVAppOptions,  // 0x2D1A2550
    kClassKVPackageComponentManager,
    kClassKVSaveGameInfo,
};

// Only the last id has a factory of its own here; the other eight depend on HandInClass.
const uint32 kKVCharacterClassTable[9] = {
    0xEB7D6500,  // face system
    0x2B70B86E,  // face geometry builder
    0x0BCF1B60,  // skin catalogue
    0x2C4F295B,  // character system
    0x6C4F359D,  // character resource
    0x0C560F39,  // character resource
    0xAC598EAC,  // character description
    0xCCCEF852,  // face resource
    kClsidModelMaterialService,
};

const sKVDirectorService kKVCommonServices[4] = {
    {kClassKVCommonSystem, kIIDJQSystemService},
    {kClassKVCheatSystem, kIIDJQSystemService},
    {kClsidPatternCatalog, kIIDJQSystemService},
    {kClassKVPackageRegistry, kIIDJQSystemService},
};

// These are created under their own interface ids, so OnStart has to query each object for the
// system service interface before registering it.
const sKVDirectorService kKVCharacterServices[3] = {
    {0xEB7D6500, 0xCB7D64F8},
    {0x2C4F295B, 0x2C4F2954},
    {0x0BCF1B60, 0x0BCF1B58},
};

namespace {

using tFactories = std::map<uint32, sKVClassFactory>;

// The classes this library and the earlier modules supply.
tFactories& CommonFactories() {
  // Made at first use and not destroyed, so a class can be handed in during static initialisation
  // without depending on its order. Each entry fills one slot: the first for a plain factory, the
  // second for a query factory.
  static tFactories* factories = new tFactories{
      {kClassKVCommonSystem, {&KVNewCommonSystem, nullptr}},
      {kClassKVCheatSystem, {&JQCreateCheatSystemObject, nullptr}},
      {kClsidTextureRecipeImageData, {&KVNewTextureRecipeImageData, nullptr}},
      {kClsidSceneStatsVisitor, {nullptr, &KVCreateSceneStatsVisitor}},
      {kClassKVFramedWindowHost, {&KVNewFramedWindowHost, nullptr}},
      {kClsidPatternCatalog, {&KVNewPatternCatalog, nullptr}},
      {kClassKVPackageRegistry, {&KVNewPackageRegistry, nullptr}},
      {kClassConfigurationManager, {&KVNewConfigurationManager, nullptr}},
      {kClassKVAppOptions, {&KVNewAppOptions, nullptr}},
      {kClassKVPackageComponentManager, {&KVNewPackageComponentManager, nullptr}},
      {kClassKVSaveGameInfo, {&KVNewSaveGameInfo, nullptr}},
  };
  return *factories;
}

tFactories& CharacterFactories() {
  static tFactories* factories = new tFactories{
      {kClsidModelMaterialService, {&KVNewModelMaterialService, nullptr}},
  };
  return *factories;
}

// Set by the getters below. Each director has its own flag, so building one leaves the other's map
// open.
bool gCommonBuilt = false;
bool gCharacterBuilt = false;

// Adds a factory to a map and tells whether it was taken. Once the director is built a new entry
// would have no effect, as the constructor has already read the map, so it is refused.
bool HandIn(tFactories& factories, const uint32* table, size_t count, bool built, uint32 clsid,
            sKVClassFactory factory) {
  if (built || std::find(table, table + count, clsid) == table + count) return false;
  // True when both pointers are set or both are null; exactly one is required, since RegisterTable
  // picks the registration call by it.
  if (!factory.plain == !factory.query) return false;
  return factories.emplace(clsid, factory).second;  // a class this library supplies keeps its factory
}

// A template, so that it can serve both director types. The walk follows the table and not the
// map, which keeps the registration order independent of the map's sorting.
template <class Director>
void RegisterTable(Director& director, std::vector<uint32>& registered, const tFactories& factories,
                   const uint32* table, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    auto it = factories.find(table[i]);
    // An id without a factory is left out of the registered list as well, so that list holds only
    // what was really registered.
    if (it == factories.end()) continue;
    if (it->second.plain)
      director.RegisterClass(table[i], it->second.plain);
    else
      director.RegisterClassQuery(table[i], it->second.query);
    registered.push_back(table[i]);
  }
}

// Prefers the framework the COM object knows and falls back to the global one; the result can
// still be null, which the callers check.
cIJQFrameWork* FrameWorkOf(cIJQCOM* com) {
  cIJQFrameWork* framework = com ? com->GetFrameWork() : nullptr;
  return framework ? framework : JQFrameWorkInstance();
}

}  // namespace

cKVCommonCOMDirector::cKVCommonCOMDirector() {
  RegisterTable(*this, mRegistered, CommonFactories(), kKVCommonClassTable, std::size(kKVCommonClassTable));
}

bool cKVCommonCOMDirector::HandInClass(uint32 clsid, sKVClassFactory factory) {
  return HandIn(CommonFactories(), kKVCommonClassTable, std::size(kKVCommonClassTable), gCommonBuilt, clsid,
                factory);
}

// Returns true in every case, so a missing service doesn't stop the start. The option handler is
// installed first and so is in place even without a COM object.
bool cKVCommonCOMDirector::OnStart(cIJQCOM* com) {
  // The graphics option listener the application makes applies the options
  // through this library's handler.
  cKVGraphicsOptionProperties::Install();
  if (!com) com = JQCOMInstance();
  if (!com) return true;
  for (const sKVDirectorService& s : kKVCommonServices) {
    cJQRefPtr<cIJQSystemService> service;
    // A failed creation skips this one service and goes on with the next.
    if (!com->CreateObject(s.clsid, s.iid, service.AsOutVoid()) || !service) continue;
    if (cIJQFrameWork* framework = FrameWorkOf(com)) framework->RegisterService(service.get());
  }
  return true;
}

cKVCharacterCOMDirector::cKVCharacterCOMDirector() {
  RegisterTable(*this, mRegistered, CharacterFactories(), kKVCharacterClassTable,
                std::size(kKVCharacterClassTable));
}

bool cKVCharacterCOMDirector::HandInClass(uint32 clsid, sKVClassFactory factory) {
  return HandIn(CharacterFactories(), kKVCharacterClassTable, std::size(kKVCharacterClassTable), gCharacterBuilt,
                clsid, factory);
}

bool cKVCharacterCOMDirector::OnStart(cIJQCOM* com) {
  if (!com) com = JQCOMInstance();
  if (!com) return true;
  for (const sKVDirectorService& s : kKVCharacterServices) {
    // Holds the object through its own interface while the second pointer is queried; both
    // references end with this turn of the loop.
    cJQRefPtr<cIJQUnknown> object;
    if (!com->CreateObject(s.clsid, s.iid, object.AsOutVoid()) || !object) continue;
    cJQRefPtr<cIJQSystemService> service;
    if (!object->QueryInterface(kIIDJQSystemService, service.AsOutVoid()) || !service) continue;
    if (cIJQFrameWork* framework = FrameWorkOf(com)) framework->RegisterService(service.get());
  }
  return true;
}

cKVCommonCOMDirector* KVGetCommonCOMDirector() {
  // The comma expression sets the flag before the constructor runs, so hand-ins are refused from
  // the moment the map is read. The static makes this happen once, and later calls return the same
  // director.
  static cKVCommonCOMDirector* director = (gCommonBuilt = true, new cKVCommonCOMDirector());
  return director;
}

cKVCharacterCOMDirector* KVGetCharacterCOMDirector() {
  // Works as in the common getter, but closes only the character classes to HandInClass.
  static cKVCharacterCOMDirector* director = (gCharacterBuilt = true, new cKVCharacterCOMDirector());
  return director;
}
