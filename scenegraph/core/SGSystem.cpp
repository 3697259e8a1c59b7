#include "scenegraph/core/SGSystem.h"

#include "framework/core/JQFrameWork.h"
#include "persist/JQDBRecord.h"
#include "persist/JQResourceManager.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGMaterialDefinition.h"

namespace {

cINameTable* gpProvidedNames = nullptr;
cISGTextureManager* gpProvidedTextures = nullptr;
cISGMaterialManager* gpProvidedMaterials = nullptr;
cINameTable* gpCachedNames = nullptr;
cISGTextureManager* gpCachedTextures = nullptr;
cISGMaterialManager* gpCachedMaterials = nullptr;

cISceneGraphSystem* LookupSystem() {
  cISceneGraphSystem* system = nullptr;
  if (!JQLookupService(kSceneGraphService, kIIDSceneGraphSystem, reinterpret_cast<void**>(&system))) return nullptr;
  system->Release();  // the framework's service table keeps it
  return system;
}

template <class T>
T* Cached(T*& cache, T* (cISceneGraphSystem::*getter)(), T* provided) {
  if (cache) return cache;
  if (cISceneGraphSystem* system = LookupSystem()) cache = (system->*getter)();
  return cache ? cache : provided;
}

}  // namespace

void SGProvideNameTable(cINameTable* table) { gpProvidedNames = table; }
void SGProvideTextureManager(cISGTextureManager* m) { gpProvidedTextures = m; }
void SGProvideMaterialManager(cISGMaterialManager* m) { gpProvidedMaterials = m; }
cINameTable* SGProvidedNameTable() { return gpProvidedNames; }
cISGTextureManager* SGProvidedTextureManager() { return gpProvidedTextures; }
cISGMaterialManager* SGProvidedMaterialManager() { return gpProvidedMaterials; }

cINameTable* GetNameTable() { return Cached(gpCachedNames, &cISceneGraphSystem::GetNameTable, gpProvidedNames); }
cISGTextureManager* GetTextureManager() {
  return Cached(gpCachedTextures, &cISceneGraphSystem::GetTextureManager, gpProvidedTextures);
}
cISGMaterialManager* GetMaterialManager() {
  return Cached(gpCachedMaterials, &cISceneGraphSystem::GetMaterialManager, gpProvidedMaterials);
}

void SGResetAccessorCaches() {
  gpCachedNames = nullptr;
  gpCachedTextures = nullptr;
  gpCachedMaterials = nullptr;
}

// ---------------------------------------------------------------- registry

cIJQUnknown* SGCreateCoreObject(uint32 clsid) {
  cSGResource* r = nullptr;
  switch (clsid) {
    case kClsidImageData: r = new cImageData(); break;
    case kClsidLevelInfo: r = new cLevelInfo(); break;
    case kClsidMaterialDefinition: r = new cMaterialDefinition(); break;
    default: return nullptr;
  }
  r->AddRef();
  return r;
}

cSGClassRegistry* cSGClassRegistry::Instance() {
  static cSGClassRegistry* instance = [] {
    auto* r = new cSGClassRegistry();
    r->cJQPersistResourceFactory::AddRef();  // never released to 0
    return r;
  }();
  return instance;
}

uint32 cSGClassRegistry::Release() {
  cJQLockHolder hold(mLock);
  if (mnRefCount > 1) --mnRefCount;
  return mnRefCount;
}

bool cSGClassRegistry::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDSGClassRegistry) {
    *out = static_cast<cISGClassRegistry*>(this);
    AddRef();
    return true;
  }
  return cJQPersistResourceFactory::QueryInterface(iid, out);
}

bool cSGClassRegistry::RegisterClass(uint32 clsid) {
  cIJQResourceManager* manager = SGResourceManager();
  return manager && manager->RegisterResourceFactory(kClsidSGClassRegistry, clsid, this);
}

bool cSGClassRegistry::CreateResource(uint32 type, uint32 iid, void** out) {
  *out = nullptr;
  if (cIJQCOM* com = JQCOMInstance())
    if (com->CreateObject(type, iid, out) && *out) return true;
  cIJQUnknown* object = SGCreateCoreObject(type);
  if (!object) return false;
  bool ok = object->QueryInterface(iid, out);
  object->Release();
  return ok;
}

bool cSGClassRegistry::ReadResource(cIJQUnknown* resourceObject, cIJQUnknown* record) {
  cJQLockHolder hold(mLock);
  cJQIStream* stream = JQQuery<cJQIStream>(record, kIIDJQIStream);
  if (!stream) return false;
  cSGResource* resource = JQQuery<cSGResource>(resourceObject, kIIDSGReadable);
  bool ok = false;
  if (resource) {
    cIJQDBRecord* dbRecord = JQQuery<cIJQDBRecord>(record, kIIDJQDBRecord);
    uint32 group = 0;
    if (auto* r = dynamic_cast<cJQDBRecord*>(dbRecord))
      if (cJQDBSegment* segment = r->GetOwningSegment()) group = segment->GetGroupId();
    cSGStreamReader reader(*stream, dbRecord, group);
    ok = SGReadResourceRecord(resource, reader);
    if (dbRecord) dbRecord->Release();
    resource->Release();
  }
  stream->Release();
  return ok;
}

bool cSGClassRegistry::WriteResource(cIJQUnknown* resourceObject, cIJQUnknown* record) {
  cJQLockHolder hold(mLock);
  cJQOStream* stream = JQQuery<cJQOStream>(record, kIIDJQOStream);
  if (!stream) return false;
  bool ok = WriteToStream(resourceObject, *stream);
  stream->Release();
  return ok;
}

bool cSGClassRegistry::ReadFromStream(cIJQUnknown* resourceObject, cJQIStream& stream) {
  cSGResource* resource = JQQuery<cSGResource>(resourceObject, kIIDSGReadable);
  if (!resource) return false;
  cSGStreamReader reader(stream, nullptr);
  bool ok = SGReadResourceRecord(resource, reader);
  resource->Release();
  return ok;
}

bool cSGClassRegistry::WriteToStream(cIJQUnknown* resourceObject, cJQOStream& stream) {
  cSGResource* resource = JQQuery<cSGResource>(resourceObject, kIIDSGWritable);
  if (!resource) return false;
  cSGStreamWriter writer(stream);
  bool ok = SGWriteResourceRecord(resource, writer) && stream.Flush() && !stream.HasError();
  resource->Release();
  return ok;
}

// ---------------------------------------------------------------- service

const uint32 cSceneGraphSystem::kResourceClasses[3] = {kClsidMaterialDefinition, kClsidImageData, kClsidLevelInfo};

cSceneGraphSystem::cSceneGraphSystem() : cJQSystemService(kSceneGraphService, kSceneGraphServicePriority) {
  mpRegistry = cSGClassRegistry::Instance();
  mpRegistry->AddRef();
}

cSceneGraphSystem::~cSceneGraphSystem() {
  if (mpDisplayList) mpDisplayList->Release();
  if (mpRegistry) mpRegistry->Release();
}

bool cSceneGraphSystem::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDSceneGraphSystem || iid == kIIDSceneGraphSystemAlt) {
    *out = static_cast<cISceneGraphSystem*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

bool cSceneGraphSystem::Start() {
  if (mpRegistry)
    for (uint32 clsid : kResourceClasses) mpRegistry->RegisterClass(clsid);
  if (cINameTable* names = SGProvidedNameTable()) names->Init();
  if (cISGTextureManager* t = SGProvidedTextureManager()) t->Start();
  if (cISGMaterialManager* m = SGProvidedMaterialManager()) m->Start();
  if (mpDisplayList) {
    mpDisplayList->Release();
    mpDisplayList = nullptr;
  }
  // The display list comes with the geometry module; until it is there the
  // member stays empty.
  if (cIJQCOM* com = JQCOMInstance()) {
    void* p = nullptr;
    if (com->CreateObject(kClsidDisplayList, kIIDDisplayList, &p) && p) {
      mpDisplayList = static_cast<cISGDisplayList*>(p);
      mpDisplayList->Start();
    }
  }
  if (cIJQFrameWork* fw = JQFrameWorkInstance()) fw->JoinTickList(this);
  return true;
}

bool cSceneGraphSystem::Stop() {
  if (cIJQFrameWork* fw = JQFrameWorkInstance()) fw->LeaveTickList(this);
  if (cIJQResourceManager* manager = SGResourceManager()) manager->PurgeCaches();
  if (mpDisplayList) {
    mpDisplayList->Shutdown();
    mpDisplayList->Release();
    mpDisplayList = nullptr;
  }
  if (cISGMaterialManager* m = SGProvidedMaterialManager()) m->Shutdown();
  if (cISGTextureManager* t = SGProvidedTextureManager()) t->Shutdown();
  if (mpRegistry) {
    mpRegistry->Release();
    mpRegistry = nullptr;
  }
  if (cINameTable* names = SGProvidedNameTable()) names->Shutdown();
  SGResetAccessorCaches();
  return true;
}

bool cSceneGraphSystem::Tick(uint32) {
  if (cISGMaterialManager* m = GetMaterialManager()) m->Update();
  return true;
}

// ---------------------------------------------------------------- director

namespace {
cIJQUnknown* NewSystem() { return static_cast<cIJQSystemService*>(new cSceneGraphSystem()); }
cIJQUnknown* Registry() { return static_cast<cISGClassRegistry*>(cSGClassRegistry::Instance()); }
cIJQUnknown* NewMaterialDefinition() { return new cMaterialDefinition(); }
cIJQUnknown* NewImageData() { return new cImageData(); }
cIJQUnknown* NewLevelInfo() { return new cLevelInfo(); }
}  // namespace

cSceneGraphCOMDirector::cSceneGraphCOMDirector() {
  RegisterClass(kClsidSceneGraphSystem, &NewSystem);
  RegisterClass(kClsidSGClassRegistry, &Registry);
  RegisterClass(kClsidMaterialDefinition, &NewMaterialDefinition);
  RegisterClass(kClsidImageData, &NewImageData);
  RegisterClass(kClsidLevelInfo, &NewLevelInfo);
}

bool cSceneGraphCOMDirector::OnStart(cIJQCOM* com) {
  if (!com) return false;
  cIJQSystemService* service = nullptr;
  if (!com->CreateObject(kClsidSceneGraphSystem, kIIDJQSystemService, reinterpret_cast<void**>(&service)) || !service)
    return false;
  bool ok = false;
  if (cIJQFrameWork* fw = JQFrameWorkInstance()) ok = fw->RegisterService(service);
  service->Release();
  return ok;
}

cSceneGraphCOMDirector* SGGetCOMDirector() {
  static cSceneGraphCOMDirector director;
  return &director;
}
