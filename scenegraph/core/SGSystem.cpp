#include "scenegraph/core/SGSystem.h"

#include "framework/core/JQFrameWork.h"
#include "persist/JQDBRecord.h"
#include "persist/JQResourceManager.h"
#include "persist/KVPersistSegmentIf.h"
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

namespace {

template <class T>
T* CreateByClass(uint32 clsid, uint32 iid) {
  void* p = nullptr;
  if (cIJQCOM* com = JQCOMInstance())
    if (com->CreateObject(clsid, iid, &p) && p) return static_cast<T*>(p);
  return nullptr;
}

}  // namespace

cIJQPersistReader* cSGClassRegistry::GetReader() {
  cJQLockHolder hold(mLock);
  if (!mpReader) {
    mpReader = CreateByClass<cIJQPersistReader>(kClsidJQPersistReader, kIIDJQPersistReader);
    // Without the persistence module's classes in the COM object the
    // serializer is made directly.
    if (!mpReader) {
      auto* reader = new cJQPersistReader();
      reader->AddRef();
      mpReader = reader;
    }
  }
  return mpReader;
}

void cSGClassRegistry::SetReader(cIJQPersistReader* reader) {
  cJQLockHolder hold(mLock);
  if (reader) reader->AddRef();
  if (mpReader) mpReader->Release();
  mpReader = reader;
}

cIJQPersistWriter* cSGClassRegistry::GetWriter() {
  cJQLockHolder hold(mLock);
  if (!mpWriter) {
    cIJQPersistWriter* made = CreateByClass<cIJQPersistWriter>(kClsidJQPersistWriter, kIIDJQPersistWriter);
    if (!made) {
      auto* writer = new cJQPersistWriter();
      writer->AddRef();
      made = writer;
    }
    if (mpOwnedWriter) mpOwnedWriter->Release();
    mpOwnedWriter = made;
    if (!mpWriterContext) {
      mpOwnedWriter->AddRef();
      mpWriter = mpOwnedWriter;
    }
  }
  return mpWriter;
}

void cSGClassRegistry::SetWriter(cIJQPersistWriter* writer) {
  cJQLockHolder hold(mLock);
  if (writer) writer->AddRef();
  if (mpWriter) mpWriter->Release();
  mpWriter = writer;
}

void cSGClassRegistry::SetWriterContext(cIJQUnknown* context) {
  cJQLockHolder hold(mLock);
  if (context == mpWriterContext) return;
  mpWriterContext = context;
  if (mpWriter) {
    if (!context) SetWriter(mpOwnedWriter);
  } else {
    GetWriter();
  }
}

bool cSGClassRegistry::ReadRecord(cIJQPersistObject* resource, cJQIStream& stream, cIJQPersistContext* context) {
  cJQLockHolder hold(mLock);
  cIJQPersistReader* reader = GetReader();
  return resource && reader && reader->ReadResource(resource, &stream, context);
}

bool cSGClassRegistry::WriteRecord(cIJQPersistObject* resource, cJQOStream& stream, cIJQPersistContext* context) {
  cJQLockHolder hold(mLock);
  cIJQPersistWriter* writer = GetWriter();
  return resource && writer && writer->WriteResource(resource, &stream, context);
}

bool cSGClassRegistry::ReadResource(cIJQUnknown* resourceObject, cIJQUnknown* record) {
  cJQLockHolder hold(mLock);
  cJQIStream* stream = JQQuery<cJQIStream>(record, kIIDJQIStream);
  if (!stream) return false;
  cIJQPersistObject* resource = JQQuery<cIJQPersistObject>(resourceObject, kIIDSGReadable);
  bool ok = false;
  if (resource) {
    // The record bounds every count read from it; the package it comes from
    // gives its group and, when it has one, the serializer's context.
    cIJQDBRecord* dbRecord = JQQuery<cIJQDBRecord>(record, kIIDJQDBRecord);
    cJQDBSegment* segment = nullptr;
    if (auto* r = dynamic_cast<cJQDBRecord*>(dbRecord)) segment = r->GetOwningSegment();
    cIJQPersistContext* context = segment ? JQQuery<cIJQPersistContext>(segment, kIIDJQPersistContext) : nullptr;
    cSGStreamReader source(*stream, dbRecord, segment ? segment->GetGroupId() : 0);
    cJQRefPtr<cSGStreamAdaptor> adaptor(new cSGStreamAdaptor(source, stream));
    ok = ReadRecord(resource, *adaptor, context);
    if (context) context->Release();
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
  cIJQPersistObject* resource = JQQuery<cIJQPersistObject>(resourceObject, kIIDSGWritable);
  bool ok = false;
  if (resource) {
    // The object the record stream supplies for its writer, as the context.
    cIJQUnknown* supplied = stream->GetContext();
    cIJQPersistContext* context = supplied ? JQQuery<cIJQPersistContext>(supplied, kIIDJQPersistContext) : nullptr;
    cSGStreamWriter sink(*stream);
    cJQRefPtr<cSGOStreamAdaptor> adaptor(new cSGOStreamAdaptor(sink, stream));
    ok = WriteRecord(resource, *adaptor, context);
    if (context) context->Release();
    resource->Release();
  }
  stream->Release();
  return ok;
}

bool cSGClassRegistry::ReadFromStream(cIJQUnknown* resourceObject, cJQIStream& stream) {
  cJQLockHolder hold(mLock);
  cIJQPersistObject* resource = JQQuery<cIJQPersistObject>(resourceObject, kIIDSGReadable);
  if (!resource) return false;
  cSGStreamReader source(stream, nullptr);
  cJQRefPtr<cSGStreamAdaptor> adaptor(new cSGStreamAdaptor(source, &stream));
  bool ok = ReadRecord(resource, *adaptor, nullptr);
  resource->Release();
  return ok;
}

bool cSGClassRegistry::WriteToStream(cIJQUnknown* resourceObject, cJQOStream& stream) {
  cJQLockHolder hold(mLock);
  cIJQPersistObject* resource = JQQuery<cIJQPersistObject>(resourceObject, kIIDSGWritable);
  if (!resource) return false;
  cSGStreamWriter sink(stream);
  cJQRefPtr<cSGOStreamAdaptor> adaptor(new cSGOStreamAdaptor(sink, &stream));
  bool ok = WriteRecord(resource, *adaptor, nullptr);
  resource->Release();
  return ok;
}

bool SGWriteResourceRecord(cSGResource* resource, cISGResourceWriter& out) {
  if (!resource) return false;
  cJQRefPtr<cSGOStreamAdaptor> adaptor(new cSGOStreamAdaptor(out));
  return cSGClassRegistry::Instance()->WriteRecord(resource->GetPersistObject(), *adaptor, nullptr);
}

bool SGReadResourceRecord(cSGResource* resource, cISGResourceReader& in) {
  if (!resource) return false;
  cJQRefPtr<cSGStreamAdaptor> adaptor(new cSGStreamAdaptor(in));
  return cSGClassRegistry::Instance()->ReadRecord(resource->GetPersistObject(), *adaptor, nullptr);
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
