/*
 * Runs the life of the face service: publishing its pointer, starting and stopping it, counting
 * the bytes of its containers and emptying its caches. The tables sit behind mpTables, which is
 * made after the pointer is published and destroyed before it is withdrawn. History is the source
 * and blend results, state text and variants are derived from it, so clearing the history drops
 * those too. Geometry is loaded on demand and kept as private clones until a purge or reset.
 */
#include "character/face/KVFaceSystem.h"

#include <cpuid.h>

#include "character/face/KVFaceCommands.h"
#include "character/face/KVFaceResource.h"
#include "command/KVCheatSystem.h"
#include "command/KVTestingCheats.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "persist/JQResourceManager.h"
#include "persist/KVDataFolders.h"
#include "persist/KVPersistSystem.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/nodes/Shape.h"

namespace {

cIKVFaceSystem* gpFaceSystem = nullptr;

}  // namespace

void KVSetFaceSystemCache(cIKVFaceSystem* system) { gpFaceSystem = system; }
cIKVFaceSystem* KVGetFaceSystemCache() { return gpFaceSystem; }

cIKVFaceSystem* GetFaceSystem() {
  if (!gpFaceSystem) {
    cIKVFaceSystem* found = nullptr;
    if (JQLookupService(kFaceSystemService, kIIDFaceSystem, reinterpret_cast<void**>(&found)) && found) {
      gpFaceSystem = found;
      // The cache holds no reference of its own; the destructor withdraws the pointer instead.
      found->Release();
    }
  }
  return gpFaceSystem;
}

cIJQUnknown* KVNewFaceSystemObject() { return static_cast<cIKVFaceSystem*>(new cKVFaceSystem()); }

cKVFaceSystem::cKVFaceSystem() : cJQSystemService(kFaceSystemService, kFaceSystemPriority) {
  KVSetFaceSystemCache(this);
  // Must precede the two calls below, which work on the tables.
  mpTables = std::make_unique<sTables>();
  ClearFaceData();
  ResetFace();
}

cKVFaceSystem::~cKVFaceSystem() {
  ClearFaceData();
  ResetFace();
  // Every container goes while the counters still receive its blocks.
  mpTables.reset();
  // Another system may have published itself since; its pointer must stay.
  if (KVGetFaceSystemCache() == this) KVSetFaceSystemCache(nullptr);
}

bool cKVFaceSystem::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDFaceSystem) {
    *out = static_cast<cIKVFaceSystem*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

bool cKVFaceSystem::Start() {
  if (!cJQSystemService::Start()) return false;
  {
    cJQServicePtr<cIJQResourceManager> manager(kResourceManagerService, kIIDResourceManager);
    if (manager) {
      cJQRefPtr<cIJQPersistResourceFactory> factory(new cKVFaceResourceFactory());
      manager->RegisterResourceFactory(kFaceResourceFactoryId, kTypeFaceResource, factory.get());
    }
  }
  cJQString path;
  GetDataFolderPath(kDataFolderGameData, &path, true, false);
  path += "faceconfig.txt";
  LoadFaceData(path.ToChar());

  {
    cJQRefPtr<cIJQCommandParserCommand> limits(KVNewFaceBlendLimitsCommand());
    cJQServicePtr<cIKVCheatSystem> cheats(kKVCheatSystemService, kIIDKVCheatSystem);
    if (cheats) cheats->RegisterCommand(limits.get());
  }
  {
    cJQRefPtr<cIJQCommandParserCommand> purge(KVNewPurgeFaceSystemMemoryCommand());
    RegisterTestingCheat(purge.get());
    cJQRefPtr<cIJQCommandParserCommand> dump(KVNewDumpFaceSystemMemoryCommand());
    RegisterTestingCheat(dump.get());
  }

  cIJQCOM* com = nullptr;
  if (cIJQFrameWork* framework = JQFrameWorkInstance()) com = framework->GetCOM();
  if (!com) com = JQCOMInstance();
  uint32 id = 0;
  // Without a COM object or a new id the counter keeps its value and Start still succeeds.
  if (com && com->NewUniqueId(&id)) mnCustomFaceCounter = id;
  return true;
}

bool cKVFaceSystem::Stop() {
  ClearFaceData();
  ResetFace();
  // ResetFace leaves the base mesh cache alone, so it is emptied here.
  Renew(mpTables->baseMeshes);
  return cJQSystemService::Stop();
}

void* cKVFaceSystem::Allocate(uint32 size) {
  // A size of 0 still gets a block of its own, but adds nothing to the count.
  void* block = std::malloc(size ? size : 1);
  if (!block) return nullptr;
  mnCurrentBytes += size;
  if (mnCurrentBytes > mnPeakBytes) mnPeakBytes = mnCurrentBytes;
  return block;
}

void cKVFaceSystem::Free(void* block, uint32 size) {
  // The size must be the one given to Allocate. One above the current total is not subtracted, as
  // the unsigned counter would wrap; the block is freed all the same.
  if (size <= mnCurrentBytes) mnCurrentBytes -= size;
  std::free(block);
}

void cKVFaceSystem::Purge(uint32 groups) {
  sTables& t = *mpTables;
  if (groups & kPurgeShapes) Renew(t.secondNamed);
  // Either group drops the variants and the cloned geometry, but the blend stack stays, so
  // variants made later can be replayed from it.
  if (groups & (kPurgeShapes | kPurgeResults)) {
    Renew(t.variants);
    Renew(t.keyedRefs);
    Renew(t.neutralFaces);
  }
  if (groups & kPurgeResults) {
    Renew(t.regionWeights);
    Renew(t.blendResults);
  }
  if (groups & kPurgeHistory) {
    // Also drops the blend results, state text and variants, which come from the stack. The Renew
    // calls after it swap in fresh containers, giving back the capacity that clear() may keep.
    ClearHistory();
    Renew(t.redoStack);
    Renew(t.blendStack);
    Renew(t.snapshots);
  }
}

void cKVFaceSystem::ClearHistory() {
  sTables& t = *mpTables;
  t.redoStack.clear();
  t.blendStack.clear();
  InvalidateBlendResults();
}

// Variants hold positions already blended from the stack, so they must go whenever its entries are
// discarded.
void cKVFaceSystem::InvalidateBlendResults() {
  sTables& t = *mpTables;
  t.blendResults.clear();
  msStateText.clear();
  DropFaceVariants();
}

// Forgets the current face only: rules, blend limits, region weights, snapshots and base meshes
// stay.
void cKVFaceSystem::ResetFace() {
  sTables& t = *mpTables;
  mSkinTone = cKVGuid{};
  mHairTone = cKVGuid{};
  Renew(t.neutralFaces);
  ClearHistory();
  Renew(t.firstNamed);
  Renew(t.secondNamed);
  Renew(t.keyedRefs);
  Renew(t.blendResults);
  msStateText.clear();
}


// The pointer returned is borrowed and lasts until keyedRefs is renewed by Purge or ResetFace.
// Failures are not stored, so the next call for the key tries to load again.
cGeometryDataContainer* cKVFaceSystem::GetCachedGeometryData(const cJQResourceKey& key) {
  auto& table = mpTables->keyedRefs;
  auto found = table.find(key);
  if (found != table.end()) return found->second.get();
  cIKVPersistSystem* persist = nullptr;
  if (!JQLookupService(kResourceManagerService, kIIDPersistSystem, reinterpret_cast<void**>(&persist)) || !persist)
    return nullptr;
  cJQRefPtr<cIKVPersistSystem> persistHeld;
  persistHeld.Attach(persist);
  cIJQResourceManager* manager = persist->GetResourceManager();
  if (!manager) return nullptr;
  void* p = nullptr;
  if (!manager->LoadResourceUncached(key, kIIDGeometryDataContainer, &p) || !p) return nullptr;
  cJQRefPtr<cGeometryDataContainer> loaded;
  loaded.Attach(static_cast<cGeometryDataContainer*>(p));
  cJQRefPtr<cGeometryDataContainer> clone;
  clone.Attach(loaded->Clone());
  if (!clone) return nullptr;
  // Taken before the move below, which leaves `clone` empty.
  cGeometryDataContainer* result = clone.get();
  table.emplace(key, std::move(clone));
  return result;
}

// The pointers stay owned by the variant map and dangle once it is emptied.
void cKVFaceSystem::ListFaceVariants(std::vector<cKVFaceVariant*>& out) {
  out.clear();
  for (auto& perLevel : mpTables->variants)
    for (auto& [level, variant] : perLevel)
      if (variant) out.push_back(variant.get());
}

bool cKVFaceSystem::HasSSE() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // Bit 25 of EDX in CPUID leaf 1 reports SSE.
  return (d & (1u << 25)) != 0;
}
