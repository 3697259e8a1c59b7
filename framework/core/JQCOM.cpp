/*
 * Loads libraries, routes object creation to the director that registered a class id, and issues
 * time-based unique ids. A library goes from a path to a record, then to a director from a
 * built-in table or a shared object, whose classes are entered in the class map. Creation looks in
 * that map first and falls back to the framework or the module's own director. One lock guards the
 * maps' changes, the clock and the id reservation, while the built-in table has its own.
 */
#include "framework/core/JQCOM.h"

#include <dlfcn.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <vector>

#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQSystemUtil.h"
#include "framework/core/JQThread.h"
#include "framework/core/JQTime.h"
#include "platform/win/JQWinPath.h"

// ---- Libraries linked into the executable ----

namespace {

struct sBuiltinLibrary {
  std::string fileName;
  tJQGetDirectorFunction getDirector;
};

// The lock and the list are function statics, built on first call, so a registration made during
// static initialisation finds them ready.
std::mutex& BuiltinLock() {
  static std::mutex sLock;
  return sLock;
}

std::vector<sBuiltinLibrary>& BuiltinLibraries() {
  static std::vector<sBuiltinLibrary> sLibraries;
  return sLibraries;
}

// Cuts after the last slash of either kind, so "mods\a/Foo.dll" gives "Foo.dll"; text without a
// slash comes back whole and null gives an empty name.
std::string FileNameOf(const char* path) {
  std::string text(path ? path : "");
  size_t cut = text.find_last_of("/\\");
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

// The search runs in registration order, so the first of two entries with the same name wins.
tJQGetDirectorFunction FindBuiltin(const char* path) {
  std::string name = FileNameOf(path);
  std::lock_guard<std::mutex> guard(BuiltinLock());
  for (const auto& library : BuiltinLibraries()) {
    if (nJQWin::JQNamesEqualNoCase(library.fileName.c_str(), name.c_str())) return library.getDirector;
  }
  return nullptr;
}

}  // namespace

void JQRegisterBuiltinLibrary(const char* fileName, tJQGetDirectorFunction getDirector) {
  if (!fileName || !getDirector) return;
  std::lock_guard<std::mutex> guard(BuiltinLock());
  BuiltinLibraries().push_back({fileName, getDirector});
}

// ---- Library records ----

cJQCOMLibrary::cJQCOMLibrary(const char* path) : msPath(path ? path : "") {}

cJQCOMLibrary::~cJQCOMLibrary() = default;

bool cJQCOMLibrary::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQCOMLibrary && iid != kIIDJQUnknown) return false;
  *out = static_cast<cIJQCOMLibrary*>(this);
  AddRef();
  return true;
}

void cJQCOMLibrary::GetPath(cIJQString* out) {
  if (out) out->Assign(msPath);
}

// A second call on a loaded record returns at once. The built-in table is asked before the disk,
// so a built-in library hides a file of the same name.
bool cJQCOMLibrary::Load(cIJQCOM* com) {
  if (mbLoaded) return true;
  if (!com) com = JQCOMInstance();
  tJQGetDirectorFunction getDirector = FindBuiltin(msPath.ToChar());
  mbBuiltin = getDirector != nullptr;
  if (!mbBuiltin) {
    std::string path = nJQWin::JQToPosixPath(msPath.ToChar());
    std::string resolved;
    // The converted path stays in use when resolving finds nothing, which leaves the last word to
    // dlopen and its own search rules.
    if (nJQWin::JQResolvePath(path.c_str(), resolved) == nJQWin::kJQResolveFound) path = resolved;
    // Immediate binding makes unresolved functions fail here, where the reason can be recorded,
    // and not at a later call. Local scope keeps the library's symbols out of the lookups of
    // others.
    mpModule = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!mpModule) {
      const char* reason = dlerror();
      msLastError.Format("Failed to load the requested dll \"%s\"\nWindows error message - \"%s\"", msPath.ToChar(),
                         reason ? reason : "");
      return false;
    }
    getDirector = reinterpret_cast<tJQGetDirectorFunction>(dlsym(mpModule, "JQDllGetJQCOMDirector"));
  }
  // Set before the remaining checks because Unload does nothing on a record that is not loaded:
  // the failure paths below depend on it to close the module.
  mbLoaded = true;
  if (!getDirector) {
    Unload();
    return false;
  }
  cIJQCOMDirector* director = getDirector();
  if (!director) {
    msLastError.Format("cJQCOMLibrary::Load: Failed to aquire JQCOM director from library: \"%s\"\n", msPath.ToChar());
    Unload();
    return false;
  }
  mpDirector = director;
  if (!director->BindCOM(com, msPath)) {
    msLastError.Format("cJQCOMLibrary::Load: JQCOM Director failed initialization in library: \"%s\"\n",
                       msPath.ToChar());
    Unload();
    return false;
  }
  return true;
}

// The director pointer is dropped before dlclose since its code may lie in the module. A built-in
// library has no module to close and only loses its director and loaded mark, so Load can bring it
// back.
bool cJQCOMLibrary::Unload() {
  if (mbLoaded) {
    mpDirector = nullptr;
    if (mpModule) dlclose(mpModule);
    mpModule = nullptr;
    mbLoaded = false;
  }
  return true;
}

// ---- The COM object ----

cJQCOM::cJQCOM() : mRandom(cJQRandom::kTimeSeed) {}

cJQCOM::~cJQCOM() {
  // The module director must not keep this object (bound by Start, or taken
  // from the framework when the director was reset): JQCOMInstance() would
  // hand out a dead pointer to whoever asks next.
  JQGetModuleCOMDirector()->UnbindCOM(this);
}

// Both parts share one reference count, so a reference taken through the service part is released
// through either. An unknown interface id leaves *out untouched.
bool cJQCOM::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQCOM || iid == kIIDJQUnknown) {
    *out = static_cast<cIJQCOM*>(this);
  } else if (iid == kIIDJQSystemService) {
    *out = static_cast<cIJQSystemService*>(&mService);
  } else {
    return false;
  }
  AddRef();
  return true;
}

// Counts down by compare-and-exchange so that an extra release at zero stays at zero and does not
// wrap. A failed exchange reloads the current count and the loop tries again.
uint32 cJQCOM::RemoveRef() {
  uint32 current = mnRefCount.load();
  while (current > 0) {
    if (mnRefCount.compare_exchange_weak(current, current - 1)) return current - 1;
  }
  return 0;
}

// A class entry outlives the unloading of its library, so the library is loaded again here on
// demand. The director is called after the lock is given up. Once a library owns the class id, its
// answer is final: the fallbacks below serve only ids missing from the map.
bool cJQCOM::CreateObject(uint32 clsid, uint32 iid, void** out) {
  cJQCOMLibrary* library = nullptr;
  {
    cJQLockHolder holder(mLock);
    auto it = mClasses.find(clsid);
    if (it != mClasses.end()) {
      library = it->second.library;
      if (!library->IsLoaded() && !library->Load(this)) return false;
    }
  }
  if (!library) {
    if (clsid == kCLSIDJQFrameWork) {
      cIJQFrameWork* framework = mpFrameWork ? mpFrameWork : JQFrameWorkInstance();
      return framework && framework->QueryInterface(iid, out);
    }
    return mpDirector && mpDirector->CreateObject(clsid, iid, out);
  }
  cIJQCOMDirector* director = library->GetDirector();
  return director && director->CreateObject(clsid, iid, out);
}

// Called back by a director for each class while AddLibrary holds the lock and has set
// mpCurrentLibrary. Only a strictly higher version replaces an entry: with 3 from one library, 5
// from a second and 5 from a third, the second keeps the class.
void cJQCOM::EnterClass(uint32 clsid, uint32 version, void* self) {
  auto* com = static_cast<cJQCOM*>(self);
  auto it = com->mClasses.find(clsid);
  if (it != com->mClasses.end() && it->second.version < version) {
    com->mClasses.erase(it);
    it = com->mClasses.end();
  }
  if (it == com->mClasses.end()) com->mClasses.emplace(clsid, sClassEntry{version, com->mpCurrentLibrary});
}

// Records are keyed by the exact path text, so two spellings of one file make two records. The
// director's OnStart comes last, outside the lock, when its classes can already be created.
bool cJQCOM::AddLibrary(const char* path) {
  if (!path) return false;
  cJQCOMLibrary* library;
  {
    cJQLockHolder holder(mLock);
    auto it = mLibraries.find(path);
    if (it != mLibraries.end()) return true;
    library = mLibraries.emplace(path, std::make_unique<cJQCOMLibrary>(path)).first->second.get();
  }
  if (!library->Load(this)) return false;
  cIJQCOMDirector* director = library->GetDirector();
  {
    cJQLockHolder holder(mLock);
    mpCurrentLibrary = library;
    if (director) director->ForEachClass(&cJQCOM::EnterClass, this);
    mpCurrentLibrary = nullptr;
  }
  if (director) director->OnStart(this);
  return true;
}

cJQCOMLibrary* cJQCOM::FindLibrary(const char* path) {
  cJQLockHolder holder(mLock);
  auto it = mLibraries.find(path ? path : "");
  return it == mLibraries.end() ? nullptr : it->second.get();
}

// Only the module goes: the record and its class entries stay, which is what lets CreateObject
// reload it.
void cJQCOM::FreeUnusedLibraries() {
  cJQLockHolder holder(mLock);
  for (auto& entry : mLibraries) {
    cJQCOMLibrary* library = entry.second.get();
    if (library->IsLoaded() && library->GetDirector() && library->GetDirector()->CanUnloadNow()) library->Unload();
  }
}

void cJQCOM::SetClock(const sJQCOMClock& clock) {
  cJQLockHolder holder(mLock);
  mClock = clock;
}

// The two clock hooks fall back separately, so a test may replace the time and keep the real
// sleep.
sint64 cJQCOM::ClockNow() {
  if (mClock.now) return mClock.now(mClock.context);
  return static_cast<sint64>(std::time(nullptr));
}

void cJQCOM::ClockSleep(uint32 microseconds) {
  if (mClock.sleep) {
    mClock.sleep(mClock.context, microseconds);
  } else {
    JQSleepMicroseconds(microseconds);
  }
}

// Runs with the lock held, so other id requests queue behind it. The interval between the two
// stored times is the number of seconds the last request used up.
void cJQCOM::WaitForNextIdTime() {
  const sint64 reserved = mnNextIdTime - mnIdReservedAt;
  for (sint64 naps = 0;; ++naps) {
    const sint64 now = ClockNow();
    if (now >= mnNextIdTime) return;
    // A clock set back since the reservation would hold every id (and the lock) for
    // as long as it went back: the reserved seconds are then counted in naps.
    if (now < mnIdReservedAt && naps >= reserved * 4) return;
    ClockSleep(250000);
  }
}

// For 00:01:05 on 3 February 1997, days is 1 and the stamp is (1440 + 0 + 1) * 60 + 5 = 86465.
uint32 cJQCOM::UniqueIdStamp(sint64 t) {
  std::time_t calendar = static_cast<std::time_t>(t);
  std::tm local{};
  localtime_r(&calendar, &local);
  uint32 today = JQDayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  uint32 days = today - JQDayNumber(1997, 2, 2);
  // The time of day is the run-time library's local time, as the date is. A cJQTime
  // made from it would follow the framework's fixed daylight-time rules: in the hour
  // that those rules skip but the zone's own rules do not, it is 0 (every stamp of
  // that hour the same), and its 32-bit seconds since 1901 run out in 2037.
  return ((days * 1440 + static_cast<uint32>(local.tm_hour) * 60 + static_cast<uint32>(local.tm_min)) * 60) +
         static_cast<uint32>(local.tm_sec);
}

// The low 29 bits hold the stamp and the top 3 a random tag. Reserving the following second keeps
// the next request from reusing this stamp with the same tag.
bool cJQCOM::NewUniqueId(uint32* out) {
  cJQLockHolder holder(mLock);
  WaitForNextIdTime();
  uint32 r = mRandom.NextBelow(8);
  *out = (UniqueIdStamp(ClockNow()) & 0x1FFFFFFF) | (r << 29);
  mnIdReservedAt = ClockNow();
  mnNextIdTime = mnIdReservedAt + 1;
  return true;
}

bool cJQCOM::NewUniqueIds(uint32* out, uint32 count) {
  cJQLockHolder holder(mLock);
  if (count > 0) {
    WaitForNextIdTime();
    uint32 t = UniqueIdStamp(ClockNow());
    // Eight ids share a second, told apart by the top bits, since the shift drops all but the low
    // 3 bits of i. For 10 ids, i = 0 to 7 use t with tags 0 to 7, and i = 8 and 9 use t + 1 with
    // tags 0 and 1.
    for (uint32 i = 0; i < count; ++i) out[i] = ((t + i / 8) & 0x1FFFFFFF) | (i << 29);
    mnIdReservedAt = ClockNow();
    // Rounds up to whole seconds: 10 ids reserve (10 + 7) / 8 = 2, covering both stamps used.
    mnNextIdTime = mnIdReservedAt + (static_cast<sint64>(count) + 7) / 8;
  }
  return true;
}

// The started mark is set only after the bind succeeds, so a failed Start can be repeated.
bool cJQCOM::Start() {
  if (mbStarted) return true;
  mpFrameWork = JQFrameWorkInstance();
  mpDirector = JQGetModuleCOMDirector();
  cJQString moduleFileName;
  JQGetModuleFileName(&moduleFileName);
  if (!mpDirector->BindCOM(this, moduleFileName)) return false;
  mbStarted = true;
  return true;
}

// Library records and class entries survive, as does the module director, so only the framework
// pointer and the loaded modules are given up.
void cJQCOM::Stop() {
  if (!mbStarted) return;
  cJQLockHolder holder(mLock);
  for (auto& entry : mLibraries) {
    if (entry.second->IsLoaded()) entry.second->Unload();
  }
  mpFrameWork = nullptr;
  mbStarted = false;
}

// Goes in path order and ends early when the callback answers false.
void cJQCOM::ForEachLibrary(tJQLibraryCallback callback, void* userData) {
  if (!callback) return;
  for (auto& entry : mLibraries) {
    if (!callback(entry.second.get(), userData)) break;
  }
}

uint32 cJQCOM::GetLibraries(cIJQCOMLibrary** libraries, uint32* count) {
  if (!count) return 0;
  uint32 total = static_cast<uint32>(mLibraries.size());
  if (!libraries) {
    *count = total;
    return *count;
  }
  // Room for 5 with 3 libraries becomes 3, while room for 2 stays 2 and yields the first two
  // paths.
  if (*count > total) *count = total;
  uint32 i = 0;
  for (auto& entry : mLibraries) {
    if (i >= *count) break;
    libraries[i] = entry.second.get();
    libraries[i]->AddRef();
    ++i;
  }
  return *count;
}

// Follows the module director's current binding, which Start makes and the destructor undoes.
cIJQCOM* JQCOMInstance() { return JQGetModuleCOMDirector()->GetCOM(); }
