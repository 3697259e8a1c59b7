/*
 * Turns class ids into new objects of the persistence library and brings its system service up.
 * Directors handed in before the first Get() wait in file-level state; the constructor adds them
 * as sub-directors, then registers the library's own classes. OnStart later creates the
 * persistence system and passes it to the framework.
 */
#include "persist/KVDBPersistLibraryDirector.h"

#include "persist/JQResourceDirectors.h"
#include "persist/KVCatalogStrings.h"
#include "persist/KVDBProductSegments.h"
#include "persist/KVGenericResourceFactory.h"
#include "persist/KVGroupRemapper.h"
#include "persist/KVMemoryRecord.h"
#include "persist/KVPersistLoadQueue.h"
#include "persist/KVPersistSystem.h"
#include "persist/KVResourceFile.h"
#include "persist/KVResourceKeyList.h"
#include "persist/KVStringSet.h"

namespace {

cIJQCOMDirector* gImageConverterDirector = nullptr;
// A function-local static is built on first call, so registration works even during static
// initialisation of other files. The list takes no reference to its directors.
std::vector<cIJQCOMDirector*>& ModuleDirectors() {
  static std::vector<cIJQCOMDirector*> directors;
  return directors;
}
// Null until the constructor has returned, which tells AddModuleDirector whether the list has
// already been walked.
cKVPersistLibraryDirector* gInstance = nullptr;

constexpr uint32 kClsidStringList = 0x5B561442;
constexpr uint32 kClsidCatalogStrings = 0xFB7E1E6C;
constexpr uint32 kClsidMemoryRecord = 0x2B70A71B;
constexpr uint32 kClsidResourceFile = 0x0B54E37D;
constexpr uint32 kClsidResourceKeyList = 0xAC506764;
constexpr uint32 kClsidGenericResourceFactory = 0xABA91D51;

// Segment classes: make, ask for the interface, drop the maker's reference
// (an unknown interface destroys the new object).
template <class T>
bool MakeSegment(uint32 iid, void** out) {
  // On success the count goes 1 with AddRef, 2 with QueryInterface and back to 1 with Release, so
  // the caller owns one reference.
  T* segment = new T();
  cJQDBSegment* base = segment;
  base->AddRef();
  const bool ok = segment->QueryInterface(iid, out);
  base->Release();
  return ok;
}

}  // namespace

void cKVPersistLibraryDirector::SetImageConverterDirector(cIJQCOMDirector* director) {
  // Only the constructor reads this, so a call after the first Get() has no effect on the existing
  // director.
  gImageConverterDirector = director;
}

void cKVPersistLibraryDirector::AddModuleDirector(cIJQCOMDirector* director) {
  if (!director) return;
  auto& directors = ModuleDirectors();
  // A director given twice is dropped here, before it could join the sub-directors a second time.
  for (cIJQCOMDirector* known : directors)
    if (known == director) return;
  directors.push_back(director);
  if (gInstance) gInstance->AddSubDirector(director);
}

cKVPersistLibraryDirector::cKVPersistLibraryDirector() {
  AddSubDirector(JQGetResourceModuleDirector());
  for (cIJQCOMDirector* module : ModuleDirectors()) AddSubDirector(module);
  if (gImageConverterDirector) AddSubDirector(gImageConverterDirector);
  // The inner cast picks the base through which cIJQUnknown is reached, since a class with several
  // interface bases may contain more than one.
  RegisterClass(kClsidKVStringSet, [] { return static_cast<cIJQUnknown*>(static_cast<cJQPersistResource*>(new cKVStringSet())); });
  RegisterClass(kClsidKVStringSetFactory, [] {
    return static_cast<cIJQUnknown*>(static_cast<cIJQPersistResourceFactory*>(new cKVStringSetFactory()));
  });
  RegisterClass(kClsidKVTextEntryFactory, [] {
    return static_cast<cIJQUnknown*>(static_cast<cIJQPersistResourceFactory*>(new cKVTextEntryFactory(false)));
  });
  // Same class as the entry above; only the constructor flag differs.
  RegisterClass(kClsidKVDescriptionEntryFactory, [] {
    return static_cast<cIJQUnknown*>(static_cast<cIJQPersistResourceFactory*>(new cKVTextEntryFactory(true)));
  });
  RegisterClass(kClsidStringList, [] { return static_cast<cIJQUnknown*>(static_cast<cJQPersistResource*>(new cKVStringList())); });
  RegisterClass(kClsidCatalogStrings, [] { return static_cast<cIJQUnknown*>(static_cast<cJQUnknown*>(new cKVCatalogStrings())); });
  RegisterClass(kClsidMemoryRecord, [] { return static_cast<cIJQUnknown*>(static_cast<cIJQDBRecord*>(new cKVMemoryRecord())); });
  RegisterClass(kClsidResourceFile, [] { return static_cast<cIJQUnknown*>(static_cast<cIKVResourceFile*>(new cKVResourceFile())); });
  RegisterClass(kClsidResourceKeyList,
                [] { return static_cast<cIJQUnknown*>(static_cast<cJQPersistResource*>(new cKVResourceKeyList())); });
  RegisterClass(kClsidGenericResourceFactory, [] {
    return static_cast<cIJQUnknown*>(static_cast<cIJQPersistResourceFactory*>(new cKVGenericResourceFactory()));
  });
  RegisterClass(kClsidKVPersistSpecLoader,
                [] { return static_cast<cIJQUnknown*>(static_cast<cJQUnknownMT*>(new cKVPersistSpecLoader())); });
  RegisterClass(kClsidKVGroupRemapper,
                [] { return static_cast<cIJQUnknown*>(static_cast<cIKVGroupRemapper*>(new cKVGroupRemapper())); });
  // Segments register a maker that answers the requested interface id itself, instead of returning
  // a cIJQUnknown.
  RegisterClassQuery(kClsidKVFolderSegment, &MakeSegment<cKVFolderSegment>);
  RegisterClassQuery(kClsidKVPackageSegment, &MakeSegment<cKVPackageSegment>);
}

cKVPersistLibraryDirector* cKVPersistLibraryDirector::Get() {
  // The static initialiser runs once and sets gInstance as well, so later calls only return the
  // pointer.
  static cKVPersistLibraryDirector* director = gInstance = new cKVPersistLibraryDirector();
  return director;
}

bool cKVPersistLibraryDirector::OnStart(cIJQCOM*) {
  // The director's own framework wins over the global one; with neither, the start fails before
  // anything is created.
  cIJQFrameWork* framework = GetFrameWork() ? GetFrameWork() : JQFrameWorkInstance();
  if (!framework) return false;
  auto* system = new cKVPersistSystem();
  // Holds the system through both framework calls. After the Release below, only references taken
  // elsewhere keep it alive.
  system->AddRef();
  cIJQSystemService* service = static_cast<cJQSystemService*>(system);
  framework->RegisterService(service);
  framework->JoinIdleList(service);
  system->Release();
  return true;
}
