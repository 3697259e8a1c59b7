/*
 * Runs the scene graph as a framework service and connects its resource classes to the persist
 * serializer and the COM object. Accessors such as GetNameTable find the running service, keep the
 * pointer it answers and fall back on an object the program provided. The class registry creates
 * resources for the resource manager and sends their bytes through one shared reader and one
 * shared writer, under a lock held for the whole call. Start fills the service's members and joins
 * the tick list, Tick drives the material manager, and Stop takes things down from the tick list
 * to the name table. The COM director publishes the creators and registers the service at
 * start-up.
 */
#include "scenegraph/core/SGSystem.h"

#include "command/JQCommandFileParser.h"
#include "command/JQCommandParserDirector.h"
#include "framework/core/JQFrameWork.h"
#include "persist/JQDBRecord.h"
#include "persist/JQResourceManager.h"
#include "persist/KVDataFolders.h"
#include "persist/KVGenericResourceFactory.h"
#include "persist/KVPersistSegmentIf.h"
#include "scenegraph/core/SGChangeRecorder.h"
#include "scenegraph/core/SGDataListValue.h"
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGLODSettings.h"
#include "scenegraph/core/SGNodeCollectors.h"
#include "scenegraph/core/SGImageData.h"
#include "framework/core/JQIteratorRange.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGNode.h"
#include "scenegraph/core/SGTexture.h"
#include "scenegraph/core/SGTransformNode.h"

namespace {

// The provided pointers are stored as given, without a reference, so whoever provides an object
// must keep it alive until it provides null or something else.
cINameTable* gpProvidedNames = nullptr;
cISGTextureManager* gpProvidedTextures = nullptr;
cISGMaterialManager* gpProvidedMaterials = nullptr;
tSGMaterialParserFactory gpMaterialParserFactory = nullptr;
cISGFontSource* gpFontSource = nullptr;
// These hold no references either. They are only as good as the running service, which is why Stop
// ends by clearing them.
cINameTable* gpCachedNames = nullptr;
cISGTextureManager* gpCachedTextures = nullptr;
cISGMaterialManager* gpCachedMaterials = nullptr;
cIMaterialParser* gpCachedAttributes = nullptr;

// The result is a borrowed pointer: the reference that the lookup adds is dropped at once, so
// callers must not release it.
cISceneGraphSystem* LookupSystem() {
  cISceneGraphSystem* system = nullptr;
  if (!JQLookupService(kSceneGraphService, kIIDSceneGraphSystem, reinterpret_cast<void**>(&system))) return nullptr;
  system->Release();  // the framework's service table keeps it
  return system;
}

// Only a non-null answer from the service is cached. The provided fallback is returned but not
// remembered, so a call made before the service is registered gives the provided object, and the
// same call afterwards can still switch to the service's own. Once the cache is filled, neither a
// new provided object nor a change in the service is noticed until SGResetAccessorCaches.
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
void SGProvideMaterialParserFactory(tSGMaterialParserFactory factory) { gpMaterialParserFactory = factory; }
tSGMaterialParserFactory SGProvidedMaterialParserFactory() { return gpMaterialParserFactory; }
void SGProvideFontSource(cISGFontSource* source) { gpFontSource = source; }
cISGFontSource* SGProvidedFontSource() { return gpFontSource; }
// These three bypass the service and the caches. Start and Stop use them so that the calls for
// starting and shutting down reach exactly the objects the program provided.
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

cIMaterialParser* GetAttributeRegistry() {
  // There is no provided parser to fall back on, so the result is null until the service has one.
  // The cast is needed because T cannot be deduced from a bare nullptr.
  return Cached(gpCachedAttributes, &cISceneGraphSystem::GetMaterialParser, static_cast<cIMaterialParser*>(nullptr));
}

namespace {
cIJQUnknown* gpRenderObject = nullptr;
}

void SGSetRenderObject(cIJQUnknown* object) {
  // The new object gains its reference before the old one loses its own, so setting the object
  // that is already set cannot destroy it on the way. Null clears the slot.
  if (object) object->AddRef();
  cIJQUnknown* old = gpRenderObject;
  gpRenderObject = object;
  if (old) old->Release();
}

// The caller receives a reference of its own and must release it; null comes back without one.
cIJQUnknown* SGGetRenderObject() {
  if (gpRenderObject) gpRenderObject->AddRef();
  return gpRenderObject;
}

// Nothing is released, since the caches own nothing; the next accessor call simply looks the
// service up again.
void SGResetAccessorCaches() {
  gpCachedAttributes = nullptr;
  gpCachedNames = nullptr;
  gpCachedTextures = nullptr;
  gpCachedMaterials = nullptr;
}

// ---------------------------------------------------------------- registry

cIJQUnknown* SGCreateCoreObject(uint32 clsid) {
  // The result carries one reference, which belongs to the caller, and an unknown class id gives
  // null. The change recorder returns early because it is handed out through cISGChangeRecorder
  // and not as a cSGResource.
  cSGResource* r = nullptr;
  switch (clsid) {
    case kClsidImageData: r = new cImageData(); break;
    case kClsidLevelInfo: r = new cLevelInfo(); break;
    case kClsidMaterialDefinition: r = new cMaterialDefinition(); break;
    case kClsidSGChangeRecorder: {
      cIJQUnknown* recorder = static_cast<cISGChangeRecorder*>(new cSGChangeRecorder());
      recorder->AddRef();
      return recorder;
    }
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
  // The count stops at 1, the reference taken in Instance. With one user it goes from 2 to 1, and
  // one Release too many leaves it at 1, so the shared registry is never deleted.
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
  // The registry names itself as the factory for the class id. Without a running resource manager
  // nothing is registered and the answer is false.
  cIJQResourceManager* manager = SGResourceManager();
  return manager && manager->RegisterResourceFactory(kClsidSGClassRegistry, clsid, this);
}

bool cSGClassRegistry::CreateResource(uint32 type, uint32 iid, void** out) {
  *out = nullptr;
  // The COM object is asked first, so a class registered there takes precedence over the built-in
  // one. The fallback covers only the ids that SGCreateCoreObject knows.
  if (cIJQCOM* com = JQCOMInstance())
    if (com->CreateObject(type, iid, out) && *out) return true;
  cIJQUnknown* object = SGCreateCoreObject(type);
  if (!object) return false;
  bool ok = object->QueryInterface(iid, out);
  // Gives back the creation reference. On success the one added by QueryInterface remains for the
  // caller; if the interface was refused, this was the last reference held here and the object
  // goes away.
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

// The reader is made on first use and kept. The pointer returned is borrowed from the registry, so
// callers do not release it.
cIJQPersistReader* cSGClassRegistry::GetReader() {
  cJQLockHolder hold(mLock);
  if (!mpReader) {
    mpReader = CreateByClass<cIJQPersistReader>(kClsidJQPersistReader, kIIDJQPersistReader);
    // Without the persistence module's classes in the COM object the
    // serializer is made directly.
    if (!mpReader) {
      auto* reader = new cJQPersistReader();
      // A reader from CreateObject arrives with its reference, while one made with new needs it
      // added here; either way mpReader owns exactly one.
      reader->AddRef();
      mpReader = reader;
    }
  }
  return mpReader;
}

void cSGClassRegistry::SetReader(cIJQPersistReader* reader) {
  cJQLockHolder hold(mLock);
  // The order matters when the same reader is set again: releasing first could destroy it. After a
  // null, the next GetReader makes a fresh one.
  if (reader) reader->AddRef();
  if (mpReader) mpReader->Release();
  mpReader = reader;
}

// Two members can refer to the same writer, each with its own reference: mpOwnedWriter is the one
// made here, mpWriter the one in use. Replacing the one in use through SetWriter therefore leaves
// the registry's own writer alive, ready to be put back.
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
    // While a writer context is set, the new writer is only kept as the owned one and does not
    // become the one in use.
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
  // Stored before the calls below because GetWriter tests it.
  mpWriterContext = context;
  if (mpWriter) {
    // Clearing the context puts the registry's own writer back in use, in place of one set in the
    // meantime. SetWriter locks again while this method holds mLock, so the lock must allow
    // re-entry by the same thread.
    if (!context) SetWriter(mpOwnedWriter);
  } else {
    GetWriter();
  }
}

// The common end of every read path here. The lock lasts for the whole read because all callers
// share one reader, and callers that already hold it enter again. A null resource gives false.
bool cSGClassRegistry::ReadRecord(cIJQPersistObject* resource, cJQIStream& stream, cIJQPersistContext* context) {
  cJQLockHolder hold(mLock);
  cIJQPersistReader* reader = GetReader();
  const cSGRecordCopyBudget copies;
  return resource && reader && reader->ReadResource(resource, &stream, context);
}

bool cSGClassRegistry::WriteRecord(cIJQPersistObject* resource, cJQOStream& stream, cIJQPersistContext* context) {
  cJQLockHolder hold(mLock);
  cIJQPersistWriter* writer = GetWriter();
  return resource && writer && writer->WriteResource(resource, &stream, context);
}

// Bytes pass from the record's stream through a cSGStreamReader, which bounds them by the record,
// then through an adaptor the serializer can read from. A record without an input stream, or an
// object without the readable face, gives false. Each JQQuery that succeeds adds a reference,
// which is released before returning.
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
    // Only a cJQDBRecord can name its segment. For any other record the cast gives null, and the
    // read goes on with group 0 and no context.
    if (auto* r = dynamic_cast<cJQDBRecord*>(dbRecord)) segment = r->GetOwningSegment();
    cIJQPersistContext* context = segment ? JQQuery<cIJQPersistContext>(segment, kIIDJQPersistContext) : nullptr;
    cSGStreamReader source(*stream, dbRecord, segment ? segment->GetGroupId() : 0);
    // The adaptor refers to `source` on this stack frame, so nothing may keep the adaptor beyond
    // this block.
    cJQRefPtr<cSGStreamAdaptor> adaptor(new cSGStreamAdaptor(source, stream));
    ok = ReadRecord(resource, *adaptor, context);
    if (context) context->Release();
    if (dbRecord) dbRecord->Release();
    resource->Release();
  }
  // Released only after the block, because the reader and the adaptor in it still point at the
  // stream until they are destroyed.
  stream->Release();
  return ok;
}

// The mirror of ReadResource: the serializer writes to the adaptor, which passes the bytes to the
// sink and on to the record's stream. The adaptor is also given the stream itself, so that a flush
// and the error check reach it and not just the sink.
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
  // With no record there is no record size to bound the read, and the group is 0.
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
  // Without a framework stream under it, the adaptor's Flush has nothing to do and succeeds, and
  // its error state is that of `out` alone.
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

// Start registers each of these ids with the registry as factory. Registration needs only the id;
// whether an object can be made is decided later in CreateResource. The last three are also known
// to SGCreateCoreObject, so they can be made without the COM object. The length must match the
// declaration in the class.
const uint32 cSceneGraphSystem::kStartClasses[19] = {
    0x25232B11,  // cSceneNode
    0xE519C933,  // cResourceNode
    0xFC6EB1F7,  // cShape
    0xC9C81B9B,  // cAmbientLight
    0xC9C81BA3,  // cDirectionalLight
    0xC9C81BA9,  // cPointLight
    0xC9C81BAD,  // cSpotLight
    0xBCA76DDC,  // cViewer
    0x7BA3838C,  // cGeometryNode
    0xAC4F8687,  // cGeometryDataContainer
    0x9BFFC10D,  // cIndexedMeshBuilder
    0xDCDDA078,  // cCompactorBuilder
    0x1CFECEB8,  // cBoundingVolumeBuilder
    0x5D054225,  // cTangentSpaceBuilder
    0x5CE7E026,  // cProcessDeformationsBuilder
    0xAC689A41,  // cAlphaSortBuilder
    kClsidMaterialDefinition,
    kClsidImageData,
    kClsidLevelInfo,
};

namespace {

// An iterator over the live-scene set; holds no reference on the set's owner
// (the range does).
class cSceneIterator final : public cJQPooledIterator {
 public:
  using tIter = std::set<void*>::const_iterator;
  // A std::set iterator survives insertions and the removal of other scenes, but not the removal
  // of the scene it stands on.
  explicit cSceneIterator(tIter it) : mIt(it) {}
  cIJQIterator* Clone() override { return new cSceneIterator(mIt); }
  bool Equals(cIJQIterator* other) override {
    // An iterator of another type compares unequal and is not an error.
    auto* o = dynamic_cast<cSceneIterator*>(other);
    return o && o->mIt == mIt;
  }
  uintptr_t Current() override { return reinterpret_cast<uintptr_t>(*mIt); }
  void Next() override { ++mIt; }

 private:
  tIter mIt;
};
static_assert(sizeof(cSceneIterator) <= kJQSmallBlockSize, "scene iterators live in small blocks");

// Differs from the template above in taking the COM object from the caller; a null one gives null,
// so Start can fill its members without testing it each time.
template <class T>
T* CreateByClass(cIJQCOM* com, uint32 clsid, uint32 iid) {
  void* p = nullptr;
  if (com && com->CreateObject(clsid, iid, &p)) return static_cast<T*>(p);
  return nullptr;
}

template <class T>
void Drop(T*& member) {
  if (T* old = member) {
    // Cleared before the release, so code that runs from the object's destructor and looks at the
    // member finds null and not a dying object.
    member = nullptr;
    old->Release();
  }
}

}  // namespace

cSceneGraphSystem::cSceneGraphSystem() : cJQSystemService(kSceneGraphService, kSceneGraphServicePriority) {
  mpRegistry = cSGClassRegistry::Instance();
  // This reference is given back by Stop or, if Stop never ran, by the destructor; Drop does
  // nothing the second time.
  mpRegistry->AddRef();
}

cSceneGraphSystem::~cSceneGraphSystem() {
  ReleaseMembers();
  Drop(mpRegistry);
}

// Raised just before the display list is dropped. Code that remembers the number along with a
// member pointer can tell from a difference that the pointer may no longer hold.
uint32 gSGSystemMembersGeneration = 0;

// Only releases; the orderly Shutdown calls belong to Stop.
void cSceneGraphSystem::ReleaseMembers() {
  ++gSGSystemMembersGeneration;
  Drop(mpDisplayList);
  Drop(mpRenderGroups);
  Drop(mpCommandFiles);
  Drop(mpMaterialParser);
  Drop(mpLODSettings);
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

void cSceneGraphSystem::GetSceneIterator(cJQIteratorRange& out) {
  // This reference goes to the range, which keeps the service, and with it the set, alive while
  // the iterators are in use. With no live scenes the two iterators are equal from the start.
  AddRef();
  out.Attach(static_cast<cISceneGraphSystem*>(this), new cSceneIterator(mScenes.begin()),
             new cSceneIterator(mScenes.end()));
}

// Everything made here is optional: a class the COM object does not offer leaves its member null,
// the steps that depend on it are skipped, and the answer is still true.
bool cSceneGraphSystem::Start() {
  if (mpRegistry)
    for (uint32 clsid : kStartClasses) mpRegistry->RegisterClass(clsid);
  if (cINameTable* names = SGProvidedNameTable()) names->Init();
  cIJQCOM* com = JQCOMInstance();
  Drop(mpRenderGroups);
  mpRenderGroups = CreateByClass<cIJQUnknown>(com, kClsidRenderGroupRegistry, kIIDRenderGroupRegistry);
  cIMaterialParser* parser = gpMaterialParserFactory ? gpMaterialParserFactory() : nullptr;
  Drop(mpMaterialParser);
  mpMaterialParser = parser;
  Drop(mpCommandFiles);
  mpCommandFiles = CreateByClass<cIJQCommandFileParser>(com, kClassJQCommandFileParser, kIIDJQCommandFileParser);
  // The texture manager starts before the material manager, and Stop shuts them down in the
  // opposite order.
  if (cISGTextureManager* t = SGProvidedTextureManager()) t->Start();
  if (cISGMaterialManager* m = SGProvidedMaterialManager()) m->Start();
  // The display list, the render-group registry and the LOD settings come
  // with their own modules; until those are there the members stay empty.
  ++gSGSystemMembersGeneration;
  Drop(mpDisplayList);
  mpDisplayList = CreateByClass<cISGDisplayList>(com, kClsidDisplayList, kIIDDisplayList);
  if (mpDisplayList) mpDisplayList->Start();
  if (mpCommandFiles) {
    mpCommandFiles->Init();
    // Needs both objects, which is why the material parser and the command-file parser are made
    // before this point, and the latter is initialised first.
    if (mpMaterialParser) mpCommandFiles->SetParser(mpMaterialParser->GetCommandParser(), true);
    // The program's start-up adds the material scripts to the list; the
    // material manager's Update runs it whenever it reports changes.
  }
  Drop(mpLODSettings);
  mpLODSettings = CreateByClass<cISGLODSettings>(com, kClsidLODSettings, kIIDLODSettings);
  if (mpLODSettings) mpLODSettings->Init();
  // Joined last, so the managers and parsers are set up before the service asks for ticks.
  if (cIJQFrameWork* fw = JQFrameWorkInstance()) fw->JoinTickList(this);
  return true;
}

bool cSceneGraphSystem::Stop() {
  // Leaving the tick list comes first, so that no later tick calls into managers that are being
  // shut down.
  if (cIJQFrameWork* fw = JQFrameWorkInstance()) fw->LeaveTickList(this);
  // Cached resources are let go while the name table and the managers are still up, in case their
  // destructors need them.
  if (cIJQResourceManager* manager = SGResourceManager()) manager->PurgeCaches();
  if (mpDisplayList) {
    ++gSGSystemMembersGeneration;
    mpDisplayList->Shutdown();
    Drop(mpDisplayList);
  }
  if (cISGMaterialManager* m = SGProvidedMaterialManager()) m->Shutdown();
  if (cISGTextureManager* t = SGProvidedTextureManager()) t->Shutdown();
  Drop(mpRegistry);
  Drop(mpRenderGroups);
  if (mpCommandFiles) {
    mpCommandFiles->Shutdown();
    Drop(mpCommandFiles);
  }
  Drop(mpMaterialParser);
  if (mpLODSettings) {
    mpLODSettings->Shutdown();
    Drop(mpLODSettings);
  }
  // The name table goes last of the provided objects, as it was the first to be initialised.
  if (cINameTable* names = SGProvidedNameTable()) names->Shutdown();
  // Comes at the very end because a shutdown step above may call an accessor and fill a cache
  // again.
  SGResetAccessorCaches();
  return true;
}

bool cSceneGraphSystem::Tick(uint32) {
  // Goes through the accessor, so the service's own material manager is preferred and the provided
  // one serves as fallback.
  if (cISGMaterialManager* m = GetMaterialManager()) m->Update();
  return true;
}

// ---------------------------------------------------------------- director

namespace {
// Unlike SGCreateCoreObject, these creators return a new object without adding a reference. The
// casts name one base to go through, since a class that inherits cIJQUnknown along several paths
// cannot be converted to it directly.
cIJQUnknown* NewSystem() { return static_cast<cIJQSystemService*>(new cSceneGraphSystem()); }
// Makes nothing new: every request for this class id is answered with the one shared registry.
cIJQUnknown* Registry() { return static_cast<cISGClassRegistry*>(cSGClassRegistry::Instance()); }
cIJQUnknown* NewMaterialDefinition() { return new cMaterialDefinition(); }
cIJQUnknown* NewImageData() { return new cImageData(); }
cIJQUnknown* NewLevelInfo() { return new cLevelInfo(); }
cIJQUnknown* NewChangeRecorder() { return static_cast<cISGChangeRecorder*>(new cSGChangeRecorder()); }
cIJQUnknown* NewCompositionTreeNode() { return static_cast<cIJQAttributeObject*>(new cCompositionTreeNode()); }
cIJQUnknown* NewTransformNode() { return static_cast<cIJQAttributeObject*>(new cTransformNode()); }
cIJQUnknown* NewTransformNodeCollector() { return static_cast<cIJQUnknown*>(new cTransformNodeCollector()); }
cIJQUnknown* NewAttributeNodeCollector() { return static_cast<cIJQUnknown*>(new cAttributeNodeCollector()); }
cIJQUnknown* NewTagExtension() { return static_cast<cINodeExtension*>(new cTagExtension()); }
cIJQUnknown* NewSkinExtension() { return static_cast<cINodeExtension*>(new cSkinExtension()); }
cIJQUnknown* NewBoneDataExtension() { return static_cast<cINodeExtension*>(new cBoneDataExtension()); }
cIJQUnknown* NewDataListExtension() { return static_cast<cINodeExtension*>(new cDataListExtension()); }
cIJQUnknown* NewLODSettings() { return static_cast<cILODSettings*>(new cLODSettings()); }
cIJQUnknown* NewLODParser() { return static_cast<cIJQCommandParser*>(new cLODParser()); }
cIJQUnknown* NewDataListValueObject() { return static_cast<cIJQAttributeObject*>(new cDataListValue()); }
}  // namespace

// The classes of the scene-graph table that exist so far, in table order;
// the remaining node, light, viewer, geometry, builder, dump-visitor,
// display-list, shader, texture and controller classes join as their modules
// land.
cSceneGraphCOMDirector::cSceneGraphCOMDirector() {
  AddSubDirector(&JQCommandParserDirector());
  RegisterClass(kClsidSceneGraphSystem, &NewSystem);
  RegisterClass(kClsidSGClassRegistry, &Registry);
  RegisterClass(kClsidMaterialDefinition, &NewMaterialDefinition);
  RegisterClass(kClsidImageData, &NewImageData);
  RegisterClass(kClsidLevelInfo, &NewLevelInfo);
  RegisterClass(kClsidSGChangeRecorder, &NewChangeRecorder);
  RegisterClass(kClassCompositionTreeNode, &NewCompositionTreeNode);
  RegisterClass(kClassTransformNode, &NewTransformNode);
  RegisterClass(kClsidTransformNodeCollector, &NewTransformNodeCollector);
  RegisterClass(kClsidAttributeNodeCollector, &NewAttributeNodeCollector);
  RegisterClass(kClsidTagExtension, &NewTagExtension);
  RegisterClass(kClsidSkinExtension, &NewSkinExtension);
  RegisterClass(kClsidBoneDataExtension, &NewBoneDataExtension);
  RegisterClass(kClsidDataListExtension, &NewDataListExtension);
  RegisterClass(kClsidLODSettings, &NewLODSettings);
  RegisterClass(kClsidLODParser, &NewLODParser);
  RegisterClass(kClsidDataListValue, &NewDataListValueObject);
  RegisterClass(kClsidSGTexture, &SGNewTexture);
  RegisterClass(kClsidSGCubeTexture, &SGNewCubeTexture);
  RegisterClass(kClsidSGRenderTargetTexture, &SGNewRenderTargetTexture);
  RegisterClass(kClsidSGProceduralTexture, &SGNewProceduralTexture);
  // Folders of loose scene-graph resources name their files after the
  // resources' own names.
  KVSetResourceNameGetter(&SGGetResourceNameOf);
}

// Creates the service through the COM object and hands it to the framework. It fails only when
// there is no COM object or the service cannot be made.
bool cSceneGraphCOMDirector::OnStart(cIJQCOM* com) {
  if (!com) return false;
  cIJQSystemService* service = nullptr;
  if (!com->CreateObject(kClsidSceneGraphSystem, kIIDJQSystemService, reinterpret_cast<void**>(&service)) || !service)
    return false;
  // A refused registration (a service already under the id) still lets the
  // start-up go on.
  if (cIJQFrameWork* fw = JQFrameWorkInstance()) fw->RegisterService(service);
  // Gives up the reference from CreateObject. From here on the service lives by the framework's
  // reference, and without a framework nothing here keeps it.
  service->Release();
  return true;
}

cSceneGraphCOMDirector* SGGetCOMDirector() {
  // Never destroyed: a COM object going away during static destruction
  // still walks the directors that hold this one.
  static auto* director = new cSceneGraphCOMDirector();
  return director;
}
