/*
 * Keeps the registry of open segments and answers, on top of the base resource manager, which
 * segment holds a key and what resource it yields. A look-up turns the key into a bucket number
 * (its group, or its type for the default group), walks the segments in that bucket and asks each
 * for the record. Buckets are derived from per-segment group lists, which sit in a cache keyed by
 * portable path, checked by file time and kept on disk between runs. Start builds the caches,
 * factories, background loader and segment host; PreAppShutdown and Stop take them down. Where
 * both locks are needed, the segment lock comes before the counter lock.
 */
#include "persist/KVPersistSystem.h"
#include "persist/KVPersistSystemHelpers.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "framework/util/JQDirectoryList.h"
#include "framework/util/JQFile.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQHash.h"
#include "framework/util/JQPath.h"
#include "framework/util/JQPathObjects.h"
#include "persist/JQDBPackageFile.h"
#include "framework/core/JQTrace.h"
#include "persist/KVDBProductSegments.h"
#include "persist/KVFolderListing.h"
#include "persist/KVGroupKeyMapper.h"
#include "persist/KVKeyFilters.h"
#include "persist/KVResourceFile.h"
#include "persist/KVGenericResourceFactory.h"
#include "persist/KVStringSet.h"
#include "platform/win/JQWinPath.h"

namespace {

using nKVPersistSystem::Lower;

constexpr uint32 kTypeSTR = 0x53545223, kTypeCTSS = 0x43545353, kTypeTTAs = 0x54544173;

// Pairs a factory class with one resource type; a class that serves several types has a row for
// each.
struct sFactoryRow {
  uint32 clsid;
  uint32 type;
};

// The two classes Start can build by itself. When registration by class id fails, a row with one
// of these ids gets a local factory object; a row with another id then stays unregistered.
constexpr uint32 kGeneric = 0xABA91D51, kStringSet = 0xDB4CB1E8;
constexpr sFactoryRow kFactoryRows[] = {
    {0xABA91DE9, 0x54544142}, {0xCC3113E4, 0x2C310F46}, {0xAC870753, 0x8C870733}, {0xAC870757, 0x8C870743},
    {kGeneric, 0x4F424A44},   {kGeneric, 0x42434F4E},   {kGeneric, 0x43415252},   {kGeneric, 0x42484156},
    {kGeneric, 0x54524545},   {kGeneric, 0x4F424A66},   {kGeneric, 0x0C06B721},   {kGeneric, 0xABD0DC63},
    {kGeneric, 0xABCB5DA4},   {kGeneric, 0x4E474248},   {kGeneric, 0x0BF999E7},   {kGeneric, 0xCC2A6A34},
    {kGeneric, 0xAACE2EFB},   {kGeneric, 0x46414D49},   {kGeneric, 0x46414D68},   {kGeneric, 0xCC8A6A69},
    {kGeneric, 0xAC8A7A2E},   {kGeneric, 0x54415454},   {kGeneric, 0xAC506764},   {kGeneric, 0x53494D49},
    {kStringSet, kTypeSTR},   {kStringSet, kTypeCTSS},  {kStringSet, kTypeTTAs},  {kGeneric, 0xCD8B6498},
    {kGeneric, 0x2DB5C0F4},   {kGeneric, 0x6DB6F410},   {kStringSet, 0x46414D73},
};

// Runs of '/' become one.
std::string CollapseSeparators(const std::string& path) {
  // Only '/' is folded and a backslash passes through: "a//b///c" gives "a/b/c", and a leading
  // "//" becomes a single "/".
  std::string s;
  s.reserve(path.size());
  for (char c : path)
    if (c != '/' || s.empty() || s.back() != '/') s += c;
  return s;
}

// The path's real on-disk spelling when it (or its folder) exists.
cJQString RealPath(const cJQString& path) {
  // A path whose folder alone exists is accepted too, so a file about to be created gets the
  // folder's real spelling. Any other result returns the path as given.
  std::string out;
  const nJQWin::eJQResolveResult r = nJQWin::JQResolvePath(path.ToChar(), out);
  if (r == nJQWin::kJQResolveFound || r == nJQWin::kJQResolveParentFound) return cJQString(out.c_str());
  return path;
}

// Releases an interface obtained through QueryInterface at scope exit.
template <class T>
struct sHeld {
  // Takes over the reference the query handed out and adds none, so it must not be given a
  // borrowed pointer. Null is allowed and simply tests false.
  T* p;
  explicit sHeld(T* q) : p(q) {}
  ~sHeld() {
    if (p) p->Release();
  }
  // A copy would release the same reference twice.
  sHeld(const sHeld&) = delete;
  sHeld& operator=(const sHeld&) = delete;
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// What makes a segment a package here is that it answers the packed-file interface; the holder
// drops that reference again on return.
bool IsPackage(cJQDBSegment* s) {
  sHeld<cJQDBSegmentPackedFile> p(JQQuery<cJQDBSegmentPackedFile>(s, kIIDJQDBSegmentPackedFile));
  return bool(p);
}

}  // namespace

namespace {
// Held without a reference, so whoever installs a system must clear it before destroying that
// system.
cIKVPersistSystem* gpInstalledSystem = nullptr;

// What the product segments ask of the persistence system.
class cSegmentHost final : public cIKVSegmentHost {
 public:
  explicit cSegmentHost(cKVPersistSystem* system) : mpSystem(system) {}
  void NoteKeyInSegment(cJQDBSegment* segment, const cJQResourceKey& key, uint32 expected) override {
    mpSystem->NoteKeyInSegment(segment, key, expected);
  }
  void RemoveSegment(cJQDBSegment* segment) override { mpSystem->RemoveSegment(segment); }
  void RegisterSegment(cJQDBSegment* segment) override { mpSystem->RegisterSegment(segment); }
  void UncacheResource(const cJQResourceKey& key) override { mpSystem->UncacheResource(key); }
  // A null message is logged as empty text. The message goes through "%s", so a percent sign in it
  // is not read as a format.
  void Report(const char* message) override {
    cJQTraceMessage(8, ".\\h\\KVPersistDBSegment", 374).Log("Production", 2, "%s", message ? message : "");
  }

 private:
  // A plain pointer: the host must not outlive the system, which unhooks and deletes it in its
  // destructor.
  cKVPersistSystem* mpSystem;
};
}

// Passing null sends JQGetPersistSystem back to the registered service.
void JQSetPersistSystem(cIKVPersistSystem* system) { gpInstalledSystem = system; }

cIKVPersistSystem* JQGetPersistSystem() {
  // The installed system wins over the service, and the service cache is not touched while one is
  // installed.
  if (gpInstalledSystem) return gpInstalledSystem;
  static sJQServiceCache<cIKVPersistSystem> cache;
  return JQCachedService(cache, kResourceManagerService, kIIDPersistSystem);
}

// ---------------------------------------------------------------- construction

cKVPersistSystem::cKVPersistSystem() : mPurgeTimer(kWKTimerMilliseconds) {
  mnPriority = kPersistSystemPriority;
  mnTickPriority = kPersistSystemPriority;
  mPathMap.reserve(50);
  mGroupBuckets.reserve(50);
  mSegmentGroups.reserve(50);
  mGroupCache.reserve(50);
  // Whichever thread constructs the object counts as the main thread for IsMainThread from then
  // on.
  JQGetCurrentThreadId(&mnMainThreadId);
}

cKVPersistSystem::~cKVPersistSystem() {
  if (mpSegmentHost) {
    // Unhooked only if it is still this system's host, so a host installed since by another system
    // stays in place.
    if (KVGetSegmentHost() == mpSegmentHost) KVSetSegmentHost(nullptr);
    delete mpSegmentHost;
  }
  if (mpSpecLoader) {
    mpSpecLoader->Stop();
    mpSpecLoader->Release();
  }
  if (mpThread) {
    // The thread object may only be destroyed once its thread has ended.
    if (mpThread->IsRunning()) mpThread->Join();
    mpThread->Destroy();
  }
  ReleaseOwnCaches();
  if (mpTextEntryFactory) mpTextEntryFactory->Release();
  if (mpDescriptionFactory) mpDescriptionFactory->Release();
  // Drops the registry's own references. After Stop the list is empty, so this matters for an
  // object that was never stopped.
  for (cJQDBSegment* s : mSegments) s->Release();
  for (cIKVPersistListener* l : mListeners) l->Release();
}

bool cKVPersistSystem::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDPersistSystem) {
    *out = static_cast<cIKVPersistSystem*>(this);
  } else if (iid == kIIDJQLifeCycleHooks) {
    *out = static_cast<cIJQLifeCycleHooks*>(this);
  } else {
    // The base's answer is passed on as it is; the AddRef below belongs to the two interfaces
    // handled here.
    return cJQResourceManager::QueryInterface(iid, out);
  }
  AddRef();
  return true;
}

bool cKVPersistSystem::IsMainThread() const {
  uint32 id = 0;
  JQGetCurrentThreadId(&id);
  return id == mnMainThreadId;
}

// ---------------------------------------------------------------- events

void cKVPersistSystem::SendEventToListeners(uint32 code, const cJQResourceKey& key) {
  // Listeners are called with the counter lock held and while the list itself is walked, so a
  // callback must not add or remove listeners, nor wait for a thread that needs this lock.
  cJQLockHolder hold(mCounterLock);
  for (cIKVPersistListener* l : mListeners) l->OnPersistEvent(code, key);
}

void cKVPersistSystem::AddListener(cIKVPersistListener* listener) {
  if (!listener) return;
  // The list needs only the counter lock, but the callback below runs under it. With the segment
  // lock already held, a listener that looks up a segment from its callback does not take the two
  // locks in the reverse order.
  cJQLockHolder segments(mSegmentLock);
  cJQLockHolder hold(mCounterLock);
  listener->AddRef();
  mListeners.push_back(listener);
  // Published after the list has changed and with release order, so that the number can be read
  // without taking the lock.
  mnListenerCount.store(mListeners.size(), std::memory_order_release);
  listener->OnPersistEvent(0, cJQResourceKey{});
}

void cKVPersistSystem::RemoveListener(cIKVPersistListener* listener) {
  cJQLockHolder hold(mCounterLock);
  // An unknown listener is ignored. One that was added twice loses only its first entry.
  auto it = std::find(mListeners.begin(), mListeners.end(), listener);
  if (it == mListeners.end()) return;
  mListeners.erase(it);
  mnListenerCount.store(mListeners.size(), std::memory_order_release);
  listener->OnPersistEvent(1, cJQResourceKey{});
  // Comes last, because this may be the final reference and the event above still needs the
  // object.
  listener->Release();
}

// ---------------------------------------------------------------- service life

bool cKVPersistSystem::Start() {
  auto* c1 = new cJQResourceCache();
  auto* c2 = new cJQResourceCache();
  auto* c3 = new cJQResourceCache();
  auto* c4 = new cJQSimpleResourceCache();
  // The first cache gets no filter, the other three each get one. Their positions in mpCaches
  // matter later, since release, purge and trim name the caches by index.
  c2->SetProfile(2);
  cJQRefPtr<cIJQKeyFilter> f2(JQNewCharacterDataKeyFilter()), f3(JQNewTextListKeyFilter()),
      f4(JQNewObjectCodeKeyFilter());
  c2->SetFilter(f2.get());
  c3->SetFilter(f3.get());
  c3->SetMinEntries(100);
  c3->SetProfile(1);
  c4->SetFilter(f4.get());
  cIJQResourceCache* caches[4] = {c1, c2, c3, c4};
  for (int i = 0; i < 4; ++i) {
    // This reference belongs to mpCaches and is given back in ReleaseOwnCaches, apart from
    // whatever AddCache does.
    caches[i]->AddRef();
    mpCaches[i] = caches[i];
    AddCache(caches[i]);
  }

  tJQStringList sys;
  GetDataFolderPathList(kDataFolderSys, &sys, true, false);
  for (const cJQString& path : sys) {
    // The name is appended without a separator, so the listed folders have to end in one. The
    // first folder that has the file decides, and the rest are not looked at.
    cJQString file(path);
    file += "Version.sig";
    if (JQFileExists(file)) {
      SetDefaultSegmentKind(kSegmentKindPackage);
      mbVersionSigFound = true;
      break;
    }
  }

  for (const sFactoryRow& row : kFactoryRows) {
    // Registration by class id alone is tried first; only when it fails is a local factory made.
    if (RegisterResourceFactory(row.clsid, row.type, nullptr)) continue;
    // Factories of this module serve even before a director registers them.
    cJQRefPtr<cIJQPersistResourceFactory> own;
    // Each row gets a factory object of its own, even where many rows share one class.
    if (row.clsid == kGeneric) own = new cKVGenericResourceFactory();
    else if (row.clsid == kStringSet) own = new cKVStringSetFactory();
    if (own) RegisterResourceFactory(row.clsid, row.type, own.get());
  }
  if (!JQPersistCreateObject(0xDB5CB1AB, kIIDKVTextEntryFactory, reinterpret_cast<void**>(&mpTextEntryFactory))) {
    mpTextEntryFactory = new cKVTextEntryFactory(false);
    // Gives the member a reference of its own, which Stop or the destructor releases.
    mpTextEntryFactory->AddRef();
  }
  if (mpTextEntryFactory) {
    // Registration wants the general factory interface, so it is queried for and the query's
    // reference is dropped right after. An object without that interface is kept for direct loads
    // by key but not registered.
    if (auto* f = JQQuery<cIJQPersistResourceFactory>(mpTextEntryFactory, kIIDJQPersistResourceFactory)) {
      RegisterResourceFactory(0xDB5CB1AB, kTypeTextEntry, f);
      f->Release();
    }
  }
  if (!JQPersistCreateObject(0xED45F777, kIIDKVTextEntryFactory, reinterpret_cast<void**>(&mpDescriptionFactory))) {
    mpDescriptionFactory = new cKVTextEntryFactory(true);
    mpDescriptionFactory->AddRef();
  }
  if (mpDescriptionFactory) {
    if (auto* f = JQQuery<cIJQPersistResourceFactory>(mpDescriptionFactory, kIIDJQPersistResourceFactory)) {
      RegisterResourceFactory(0xDB5CB1AB, kTypeDescriptionEntry, f);
      f->Release();
    }
  }

  if (!JQPersistCreateObject(kClsidKVPersistSpecLoader, kIIDKVPersistSpecLoader,
                             reinterpret_cast<void**>(&mpSpecLoader))) {
    mpSpecLoader = new cKVPersistSpecLoader();
    mpSpecLoader->AddRef();
  }
  // Set before Start, so that the loader works through this object from its first pass and not
  // through the service.
  mpSpecLoader->SetManager(this);
  mpSpecLoader->Start();
  // Made once and reused if the system is started again, because Stop only unhooks the host and
  // leaves the object alive.
  if (!mpSegmentHost) mpSegmentHost = new cSegmentHost(this);
  KVSetSegmentHost(mpSegmentHost);
  // Without a framework the system still runs, but then nothing here arranges for Tick or the
  // shutdown hooks to be called.
  if (cIJQFrameWork* fw = JQFrameWorkInstance()) {
    fw->JoinTickList(static_cast<cIJQSystemService*>(this));
    fw->AttachHooks(static_cast<cIJQLifeCycleHooks*>(this));
  }
  // Zero keeps the timed flush in Tick switched off until an interval is set.
  mnPurgeInterval = 0;
  mPurgeTimer.SetUnits(kWKTimerMilliseconds);
  mPurgeTimer.Start();
  return true;
}

// Each slot is cleared before its cache is taken down, so a second call finds nothing to do.
// PreAppShutdown, Stop and the destructor can therefore all call it, in whatever combination they
// run.
void cKVPersistSystem::ReleaseOwnCaches() {
  const int order[4] = {2, 1, 0, 3};
  for (int i : order) {
    if (cIJQResourceCache* cache = mpCaches[i]) {
      mpCaches[i] = nullptr;
      RemoveCache(cache);
      cache->Shutdown();
      cache->Release();
    }
  }
}

bool cKVPersistSystem::Tick(uint32) {
  if (mpSpecLoader) mpSpecLoader->Tick();
  // Keyed values are written into the cache segment first and the segment flushed after, so that
  // one tick carries both to disk.
  if (cJQDBSegment* cache = GetCacheSegment()) {
    FlushKeyedCaches();
    cache->Flush();
  }
  // The interval is in milliseconds and must be exceeded: with 1000, an elapsed time of 1000 still
  // waits and 1001 flushes. The timer then starts again from the end of the flush.
  if (mnPurgeInterval != 0 && mPurgeTimer.GetElapsed() > mnPurgeInterval) {
    FlushSegments();
    mPurgeTimer.Restart();
  }
  return true;
}

bool cKVPersistSystem::Idle(uint32 n) {
  // Events 9 and 10 bracket the work, as they do around the purge and trim of the own caches.
  SendEvent(9, cJQResourceKey{});
  bool ok = cJQResourceManager::Idle(n);
  SendEvent(10, cJQResourceKey{});
  return ok;
}

bool cKVPersistSystem::PreAppShutdown() {
  // The background open is waited for first, so that the flush and teardown below do not run
  // alongside it.
  WaitForBackgroundOpen();
  FlushSegments();
  if (cKVPersistSpecLoader* loader = mpSpecLoader) {
    // Cleared before the loader stops, so that a call coming back into this object meanwhile takes
    // the path for having no loader.
    mpSpecLoader = nullptr;
    loader->Stop();
    loader->Release();
  }
  PurgeCaches();
  ReleaseOwnCaches();
  return true;
}

bool cKVPersistSystem::Stop() {
  mPurgeTimer.Stop();
  {
    // The lock is let go at the end of this block. Keeping it while threads are joined further
    // down would block one of them that tries to send an event.
    cJQLockHolder hold(mCounterLock);
    for (cIKVPersistListener* l : mListeners) l->OnPersistEvent(1, cJQResourceKey{});
    auto listeners = std::move(mListeners);
    mListeners.clear();
    mnListenerCount.store(0, std::memory_order_release);
    for (cIKVPersistListener* l : listeners) l->Release();
  }
  if (cKVPersistSpecLoader* loader = mpSpecLoader) {
    mpSpecLoader = nullptr;
    loader->Stop();
    loader->Release();
  }
  ReleaseOwnCaches();
  if (mpTextEntryFactory) {
    mpTextEntryFactory->Release();
    mpTextEntryFactory = nullptr;
  }
  if (mpDescriptionFactory) {
    mpDescriptionFactory->Release();
    mpDescriptionFactory = nullptr;
  }
  // Must come before the base stops and the segments are released, as the values are written into
  // the cache segment.
  FlushKeyedCaches();
  mScanExclusions.clear();
  if (mpThread) {
    // A background pass that still runs is waited for; its thread object is
    // never deleted while the thread runs.
    if (mpThread->IsRunning()) mpThread->Join();
    mpThread->Destroy();
    mpThread = nullptr;
  }
  if (cIJQFrameWork* fw = JQFrameWorkInstance()) fw->DetachHooks(static_cast<cIJQLifeCycleHooks*>(this));
  // The base stops while the registry is still filled; only then are the maps and references below
  // dropped.
  bool ok = cJQResourceManager::Stop();
  if (mpSegmentHost && KVGetSegmentHost() == mpSegmentHost) KVSetSegmentHost(nullptr);
  cJQLockHolder hold(mSegmentLock);
  // The buckets and the path map hold segments without a reference, so they are emptied before the
  // releases that may destroy those segments.
  mGroupBuckets.clear();
  mSegmentGroups.clear();
  mPathMap.clear();
  // The releases walk a local list, so a call that comes back into the system already finds the
  // registry empty.
  auto segments = std::move(mSegments);
  mSegments.clear();
  for (cJQDBSegment* s : segments) s->Release();
  return ok;
}

void cKVPersistSystem::PurgeOwnCaches() {
  SendEvent(9, cJQResourceKey{});
  {
    // The cache lock covers only the purge, so the two events are sent without it. The simple
    // cache at index 3 is left out.
    cJQLockHolder hold(mCacheLock);
    for (int i : {1, 2, 0})
      if (mpCaches[i]) mpCaches[i]->PurgeRepeatedly();
  }
  SendEvent(10, cJQResourceKey{});
}

void cKVPersistSystem::TrimOwnCaches() {
  SendEvent(9, cJQResourceKey{});
  {
    cJQLockHolder hold(mCacheLock);
    // Gives each cache one pass, where PurgeOwnCaches repeats it. Index 3 has to stay out, because
    // that cache is of another class and the cast would be wrong for it.
    for (int i : {2, 1, 0})
      if (auto* c = static_cast<cJQResourceCache*>(mpCaches[i])) c->Purge(1, false, cJQResourceCache::kAllEntries);
  }
  SendEvent(10, cJQResourceKey{});
}

// ---------------------------------------------------------------- groups and buckets

uint32 cKVPersistSystem::GroupIdFromName(const char* text) {
  // Only the part before the first dot counts, so "Kitchen" and "Kitchen.package" give the same
  // id. Null is treated as the empty name.
  if (!text) text = "";
  const char* dot = strchr(text, '.');
  std::string part = dot ? std::string(text, size_t(dot - text)) : std::string(text);
  return HashStringCRC24(part.c_str(), true) | kResourceGroupTextFlag;
}

std::string cKVPersistSystem::NormalizedPath(const cJQString& path) {
  // The key form for mPathMap. A file gets the closing backslash as well, so a path with or
  // without one is the same key: "C:/Games/A.package" becomes "c:\games\a.package\". Only A to Z
  // are lowered, and runs of separators stay.
  std::string p;
  p.reserve(path.Length() + 1);
  p = path.StdString();
  for (char& c : p) {
    if (c == '/') c = '\\';
    else if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  if (p.empty() || p.back() != '\\') p += '\\';
  return p;
}

// Zero stands both for a segment without the product interface and for one with no own group;
// callers then file no extra group.
uint32 cKVPersistSystem::OwnGroupOf(cJQDBSegment* segment) {
  sHeld<cIKVPersistSegment> product(JQQuery<cIKVPersistSegment>(segment, kIIDKVPersistSegment));
  return product ? product->GetOwnGroup() : 0;
}

bool cKVPersistSystem::IsRegistered(cJQDBSegment* segment) const {
  // Takes no lock, so the caller must hold the segment lock.
  return std::find(mSegments.begin(), mSegments.end(), segment) != mSegments.end();
}

uint32 cKVPersistSystem::GetRegisteredCount() {
  cJQLockHolder hold(mSegmentLock);
  return uint32(mSegments.size());
}

// Costs only time: Bucket builds again whatever is asked for next.
void cKVPersistSystem::DropAllBuckets() { mGroupBuckets.clear(); }

void cKVPersistSystem::DropBucketsOf(const std::vector<uint32>& groups) {
  // Erasing destroys the vectors, so a reference obtained from Bucket for one of these groups is
  // dead afterwards.
  for (uint32 g : groups) mGroupBuckets.erase(g);
}

std::vector<cJQDBSegment*>& cKVPersistSystem::Bucket(uint32 bucket) {
  // The returned reference points into the map and lasts until that bucket is dropped. Asking a
  // segment for its groups can drop buckets, so a caller that does so while walking one must copy
  // it first.
  cJQLockHolder hold(mSegmentLock);
  auto found = mGroupBuckets.find(bucket);
  if (found != mGroupBuckets.end()) return found->second;
  // A bucket is made by asking every segment for its groups (each answer
  // checks the segment's file time). The one walk that answers for this
  // group answers for every group as well, so every bucket not made yet is
  // made from it: a look-up per package's group (the catalogue's load) then
  // walks the segments once, not once per package.
  struct sListed {
    cJQDBSegment* segment;
    bool package;
    std::vector<uint32> groups;
  };
  std::vector<sListed> listed;
  listed.reserve(mSegmentList.size());
  // The size is read again on each turn, so the walk does not depend on an iterator staying valid
  // while a segment is asked for its groups.
  for (size_t i = 0; i < mSegmentList.size(); ++i) {
    cJQDBSegment* s = mSegmentList[i];
    const std::vector<uint32>* groups = GetSegmentGroups(s);
    // The groups are copied because the returned list belongs to the group cache and may be
    // rebuilt when a later segment is asked.
    if (groups && !groups->empty()) listed.push_back({s, IsPackage(s), *groups});
  }
  // Buckets dropped while the groups were asked are made again too; each
  // lists its segments in the registry's order, the folders before the
  // packages.
  std::unordered_map<uint32, std::vector<cJQDBSegment*>> made;
  // Creates the asked bucket even if no segment has the group. The empty bucket is then kept, and
  // the next look-up for that group does not walk the segments again.
  made[bucket];
  for (bool packages : {false, true})
    for (const sListed& entry : listed) {
      if (entry.package != packages) continue;
      // A bucket that exists already is complete and is left alone; adding to it would list its
      // segments twice.
      for (uint32 g : entry.groups)
        if (!mGroupBuckets.count(g)) made[g].push_back(entry.segment);
    }
  for (auto& entry : made) mGroupBuckets.emplace(entry.first, std::move(entry.second));
  return mGroupBuckets[bucket];
}

void cKVPersistSystem::CopyBucket(uint32 bucket, std::vector<cJQDBSegment*>& out) {
  cJQLockHolder hold(mSegmentLock);
  for (cJQDBSegment* s : Bucket(bucket)) {
    // Each segment copied carries a reference for the caller to release. The output is appended
    // to, not cleared.
    s->AddRef();
    out.push_back(s);
  }
}

bool cKVPersistSystem::SegmentHasGroup(cJQDBSegment* segment, uint32 group) {
  cJQLockHolder hold(mSegmentLock);
  const std::vector<uint32>* groups = GetSegmentGroups(segment);
  // The search relies on the list being sorted, which both GetSegmentGroups and FileSegmentGroups
  // see to. A segment whose groups cannot be read counts as not having the group.
  return groups && std::binary_search(groups->begin(), groups->end(), group);
}

bool cKVPersistSystem::GetSegmentPath(cJQDBSegment* segment, cIJQString& out) {
  if (!segment) return false;
  // Packages are tried first, then folders; for any other kind the result is false and the output
  // is left untouched.
  if (sHeld<cJQDBSegmentPackedFile> p{JQQuery<cJQDBSegmentPackedFile>(segment, kIIDJQDBSegmentPackedFile)}) {
    cJQString path;
    p->GetPath(path);
    out.Assign(path);
    return true;
  }
  if (sHeld<cIJQDBSegmentDirectoryFiles> d{JQQuery<cIJQDBSegmentDirectoryFiles>(segment, kIIDJQDBSegmentDirectoryFiles)}) {
    d->GetPath(out);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- group cache

namespace {
// Lower case, '/' separators, runs of separators collapsed to one (a path
// joined from a folder ending in '/' and a name beginning with one is the
// same package), no trailing separator.
std::string PortableNormal(const std::string& path) {
  // The separator is converted before the run check, so mixed runs collapse too:
  // "C:\Data\/A.package\" becomes "c:/data/a.package". A lone "/" becomes empty.
  std::string s;
  s.reserve(path.size());
  for (char c : path) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    else if (c == '\\') c = '/';
    if (c != '/' || s.empty() || s.back() != '/') s += c;
  }
  if (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}
}  // namespace

cJQString cKVPersistSystem::MakePortablePath(const cJQString& path) {
  return cJQString(PortablePathOf(path.StdString()).c_str());
}

void cKVPersistSystem::KeepPassFolders(bool keep) {
  // Forgets the facts of the current entry as well as the folders. With keep set, the two folders
  // are resolved once and reused for a pass over many files, so the call without it is needed at
  // the end, or a later change of folder would go unseen.
  mPass = sPassFacts();
  if (!keep) return;
  cJQString user, root;
  GetDataFolderPath(kDataFolderUserData, &user, true, false);
  GetDataFolderPath(kDataFolderAppRoot, &root, true, false);
  mPass.userFolder = PortableNormal(user.StdString());
  mPass.rootFolder = PortableNormal(root.StdString());
  mPass.rootsKnown = true;
}

std::string cKVPersistSystem::PortablePathOf(const std::string& path) {
  // During a pass the current entry's portable form is already worked out; it is used only when
  // the path matches exactly.
  if (mPass.entryPath && mPass.entryPortable && *mPass.entryPath == path) return *mPass.entryPortable;
  std::string user, root;
  if (mPass.rootsKnown) {
    user = mPass.userFolder;
    root = mPass.rootFolder;
  } else {
    cJQString u, r;
    GetDataFolderPath(kDataFolderUserData, &u, true, false);
    GetDataFolderPath(kDataFolderAppRoot, &r, true, false);
    user = PortableNormal(u.StdString());
    root = PortableNormal(r.StdString());
  }
  std::string p = PortableNormal(path);
  // With a user folder of "c:/users/me/game", the path "C:\Users\Me\Game\Downloads\a.package" is
  // stored as "%UserDataDir%/downloads/a.package", so cached groups still match after the folder
  // moves. The user folder is tried first and wins if it lies inside the root.
  if (!user.empty() && p.compare(0, user.size(), user) == 0) return p.replace(0, user.size(), "%UserDataDir%");
  if (!root.empty() && p.compare(0, root.size(), root) == 0) return p.replace(0, root.size(), "%GameDataDir%");
  return p;
}

uint32 cKVPersistSystem::CurrentStamp(const cJQString& path) {
  if (mPass.entryPath && mPass.entryStamp && *mPass.entryPath == path.StdString()) return mPass.entryStamp;
  const uint32 t = JQGetFileTime(path, kJQFileTimeModification);
  // A file time of 0 is stored as 1, because 0 in a cache entry means that it has not been stamped
  // yet.
  return t ? t : 1;
}

uint32 cKVPersistSystem::PortableStamp(const cJQString& portable) {
  cJQString path;
  const std::string& s = portable.StdString();
  // Undoes PortablePathOf. Both placeholders are 13 characters long, and what follows begins with
  // '/', so the folder's own closing separator is removed before joining.
  if (s.compare(0, 13, "%UserDataDir%") == 0) {
    GetDataFolderPath(kDataFolderUserData, &path, true, false);
    if (!path.IsEmpty() && JQIsPathSeparator(path[path.Length() - 1])) path.Erase(path.Length() - 1, 1);
    path += s.c_str() + 13;
  } else if (s.compare(0, 13, "%GameDataDir%") == 0) {
    GetDataFolderPath(kDataFolderAppRoot, &path, true, false);
    if (!path.IsEmpty() && JQIsPathSeparator(path[path.Length() - 1])) path.Erase(path.Length() - 1, 1);
    path += s.c_str() + 13;
  } else {
    path = portable;
  }
  const uint32 t = JQGetFileTime(path, kJQFileTimeModification);
  return t ? t : 1;
}

// Gives null when the path has no entry, when the file's time differs from the stamp or when the
// own group has changed; each of these makes the caller list the keys again. The pointer leads
// into the group cache itself, so edits through it change the cached entry.
std::vector<uint32>* cKVPersistSystem::CachedGroupsFor(const cJQString& path, uint32 ownGroup) {
  auto found = mGroupCache.find(PortablePathOf(path.StdString()));
  if (found == mGroupCache.end()) return nullptr;
  const uint32 stamp = CurrentStamp(path);
  sGroupCacheEntry& entry = found->second;
  if (entry.stamp != 0 && entry.stamp != stamp) return nullptr;
  // An entry not stamped yet takes the current time and is trusted from here on.
  if (entry.stamp == 0) entry.stamp = stamp;
  return entry.ownGroup == ownGroup ? &entry.groups : nullptr;
}

std::vector<uint32>* cKVPersistSystem::ResetGroupCacheEntry(const cJQString& path, uint32 ownGroup) {
  // Makes the entry or empties the existing one, so a caller that needs the old groups has to copy
  // them before this call.
  sGroupCacheEntry& entry = mGroupCache[PortablePathOf(path.StdString())];
  entry.stamp = CurrentStamp(path);
  entry.ownGroup = ownGroup;
  entry.groups.clear();
  return &entry.groups;
}

const std::vector<uint32>* cKVPersistSystem::GetSegmentGroups(cJQDBSegment* segment) {
  if (!segment) return nullptr;
  cJQLockHolder hold(mSegmentLock);
  cJQString path;
  segment->GetPath(path);
  const uint32 own = OwnGroupOf(segment);
  const uint32 number = segment->GetGroupId();
  // When the stamp still agrees the keys need not be listed. The pointer filed under the segment's
  // number lets FileSegmentGroups extend this same list later.
  if (std::vector<uint32>* cached = CachedGroupsFor(path, own)) {
    mSegmentGroups[number] = cached;
    return cached;
  }
  cJQResourceKeyList keys;
  segment->GetKeyList(&keys, nullptr);
  // A segment still not open after its keys were asked for could not be read. Nothing is stored,
  // so it is asked again next time and not remembered as having no groups.
  if (!segment->IsOpen()) return nullptr;
  // The list is built again (the file changed since it was filed, or it
  // never was). Buckets built from the groups it had lack the segment's new
  // groups or hold groups it lost, so they go with it, as when a segment is
  // filed: otherwise a record written in a group new to the segment is
  // found in its group list but not in the group's bucket, and never loads
  // by key.
  std::vector<uint32> before;
  if (auto found = mGroupCache.find(PortablePathOf(path.StdString())); found != mGroupCache.end())
    before = found->second.groups;
  std::vector<uint32>* list = ResetGroupCacheEntry(path, own);
  mSegmentGroups[number] = list;
  for (const cJQResourceKey& k : keys) {
    list->push_back(k.mnGroup);
    // A key of the default group is looked up by type, so its type is filed as if it were a group.
    // The default group is filed too, for searches made by group alone.
    if (k.mnGroup == kDefaultResourceGroup) list->push_back(k.mnType);
  }
  if (own) list->push_back(own);
  // Sorting is required by the binary searches, and removing repeats keeps the segment from
  // appearing twice in a bucket.
  std::sort(list->begin(), list->end());
  list->erase(std::unique(list->begin(), list->end()), list->end());
  // Both sets matter: the old groups for buckets the segment has left, the new ones for buckets it
  // now joins.
  DropBucketsOf(before);
  DropBucketsOf(*list);
  return list;
}

void cKVPersistSystem::FileSegmentGroups(cJQDBSegment* segment) {
  cJQLockHolder hold(mSegmentLock);
  // While segments are being opened, calls to file one segment have no effect.
  if (mbOpening || !segment) return;
  const uint32 own = OwnGroupOf(segment);
  const uint32 number = segment->GetGroupId();
  cJQString path;
  segment->GetPath(path);
  std::vector<uint32>* list;
  auto found = mSegmentGroups.find(number);
  // An existing list is added to and not cleared, so groups filed before remain even if the
  // segment no longer has a key in them. Only without a filed list does it begin empty.
  if (found != mSegmentGroups.end() && found->second) {
    list = found->second;
  } else {
    list = ResetGroupCacheEntry(path, own);
    mSegmentGroups[number] = list;
  }
  cJQResourceKeyList keys;
  segment->GetKeyList(&keys, nullptr);
  // Sorted and made unique below; a package mostly lists one group after
  // another, so a repeat of the value just filed is left out at once.
  auto file = [list](uint32 value) {
    if (list->empty() || list->back() != value) list->push_back(value);
  };
  for (const cJQResourceKey& k : keys) {
    file(k.mnGroup);
    if (k.mnGroup == kDefaultResourceGroup) file(k.mnType);
  }
  if (own) list->push_back(own);
  std::sort(list->begin(), list->end());
  list->erase(std::unique(list->begin(), list->end()), list->end());
  DropBucketsOf(*list);
  // Only the pointer goes; the list stays in the group cache. The next GetSegmentGroups files the
  // pointer again if the stamp still agrees, or builds the list anew if it does not.
  mSegmentGroups.erase(number);
}

void cKVPersistSystem::LoadGroupCache() {
  // mSegmentGroups holds pointers into this map, so the load belongs before segments are filed.
  mGroupCache.clear();
  mLoadedGroupCache.clear();
  mLoadedGroupCachePath.clear();
  cJQString path;
  // Leaving early here or below costs only speed: with an empty cache, each segment's keys are
  // listed when its groups are first needed.
  if (!GetDataFolderPath(kDataFileGroupsCache, &path, true, false)) return;
  path = RealPath(path);
  if (!JQFileExists(path)) return;
  cJQRefPtr<cJQDBSegmentPackedFile> segment(new cJQDBSegmentPackedFile());
  segment->SetFileSystem(mpFileSystem);
  segment->Init();
  segment->SetPath(path);
  if (!segment->Open(true, false)) {
    segment->Shutdown();
    return;
  }
  cJQDBRecord* record = nullptr;
  if (segment->OpenRecord(cJQResourceKey{kTypeGroupCache, 1, 1, 0}, &record, 1) && record) {
    if (auto* stream = JQQuery<cJQDBRecordStream>(record, kIIDJQDBRecordStream)) {
      uint32 version = 0, count = 0;
      // A record of another version is not read at all, and the groups are gathered from the
      // segments again.
      if (stream->ReadUint32(&version) && version == kGroupCacheVersion && stream->ReadUint32(&count)) {
        // Read whole and exactly as it would be written again: then it is
        // remembered as the stored cache.
        bool exact = true;
        uint32 i = 0;
        // A short or oversized entry ends the loop with i below count. Entries read up to then are
        // kept and used, but the content is not remembered as the stored cache, so the next save
        // writes it in full.
        for (; i < count; ++i) {
          cJQString entryPath;
          sGroupCacheEntry entry;
          uint32 n = 0;
          if (!stream->ReadString(entryPath) || !stream->ReadUint32(&entry.stamp) ||
              !stream->ReadUint32(&entry.ownGroup) || !stream->ReadUint32(&n))
            break;
          // A count is bounded by the bytes present.
          if (uint64(n) * 4 > uint64(stream->GetSize() - stream->GetPosition())) break;
          entry.groups.resize(n);
          if (n && !stream->ReadUint32Array(entry.groups.data(), n)) break;
          // Files written before paths were joined cleanly may hold a path
          // with "//"; it names the same package as the collapsed one.
          std::string key = CollapseSeparators(entryPath.StdString());
          if (key != entryPath.StdString()) exact = false;
          // Of two entries that come to the same path, the later replaces the earlier. The stored
          // bytes then differ from what a save would write, so the file no longer counts as exact.
          auto placed = mGroupCache.insert_or_assign(std::move(key), std::move(entry));
          if (!placed.second) exact = false;
        }
        if (exact && i == count && stream->GetPosition() == stream->GetSize()) {
          mLoadedGroupCache = mGroupCache;
          mLoadedGroupCachePath = path.StdString();
        }
      }
      stream->Release();
    }
    segment->CloseRecord(record);
    record->Release();
  }
  segment->Close();
  segment->Shutdown();
}

void cKVPersistSystem::SaveGroupCache() {
  cJQString path;
  if (!GetDataFolderPath(kDataFolderUserData, &path, true, false) || path.IsEmpty()) return;
  JQNormalizeDirectoryPath(path, '/');
  path += "Groups.cache";
  // The same spelling step as in the load, so that the two paths compare equal below.
  path = RealPath(path);
  // A cache the pass left as it was read from this very file needs no writing.
  if (!mLoadedGroupCachePath.empty() && mLoadedGroupCachePath == path.StdString() && mGroupCache == mLoadedGroupCache &&
      mpFileSystem->Exists(path.StdString()))
    return;
  // Forgotten before the file is touched: if the write fails halfway, a later save must not take
  // the file for unchanged. It is not set again afterwards, so only content straight from a load
  // can skip the write.
  mLoadedGroupCache.clear();
  mLoadedGroupCachePath.clear();
  cJQRefPtr<cJQDBSegmentPackedFile> segment(new cJQDBSegmentPackedFile());
  segment->SetFileSystem(mpFileSystem);
  segment->Init();
  segment->SetPath(path);
  if (!segment->Open(true, true)) {
    // A damaged cache file is replaced by a fresh one.
    segment->Shutdown();
    // If the damaged file cannot be removed, nothing is saved and it stays where it is.
    if (mpFileSystem->Exists(path.StdString()) && !mpFileSystem->Remove(path.StdString())) return;
    segment = new cJQDBSegmentPackedFile();
    segment->SetFileSystem(mpFileSystem);
    segment->Init();
    segment->SetPath(path);
    if (!segment->Open(true, true)) return;
  }
  const cJQResourceKey key{kTypeGroupCache, 1, 1, 0};
  // The old record goes first, so that the new one is created from nothing.
  segment->DeleteRecord(key);
  cJQDBRecord* record = nullptr;
  if (segment->CreateRecord(key, &record) && record) {
    bool ok = false;
    if (auto* stream = JQQuery<cJQDBRecordStream>(record, kIIDJQDBRecordStream)) {
      // Entries in the order of their paths, so that an unchanged cache is
      // written as the same bytes on every run (the hash map's order is not
      // stable between runs).
      std::vector<const std::pair<const std::string, sGroupCacheEntry>*> entries;
      entries.reserve(mGroupCache.size());
      for (const auto& entry : mGroupCache) entries.push_back(&entry);
      std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
      ok = stream->WriteUint32(kGroupCacheVersion) && stream->WriteUint32(uint32(entries.size()));
      for (const auto* entry : entries) {
        if (!ok) break;
        cJQString p(entry->first.c_str());
        ok = stream->WriteString(p) && stream->WriteUint32(entry->second.stamp) &&
             stream->WriteUint32(entry->second.ownGroup) && stream->WriteUint32(uint32(entry->second.groups.size())) &&
             (entry->second.groups.empty() ||
              stream->WriteUint32Array(entry->second.groups.data(), uint32(entry->second.groups.size())));
      }
      stream->Release();
    }
    // One failed write leaves ok false, and the record is then aborted so that no half-written
    // list is stored. ok also stays false when the record has no stream.
    if (ok) segment->CloseRecord(record);
    else segment->AbortRecord(record);
    record->Release();
  }
  segment->Close();
  segment->Shutdown();
}

// ---------------------------------------------------------------- registry

bool cKVPersistSystem::AddSegmentFirst(cJQDBSegment* segment) {
  if (!segment) return false;
  cJQLockHolder hold(mSegmentLock);
  const bool result = BaseAddSegment(segment, true);
  cJQString path;
  segment->GetPath(path);
  // A package found on disk stays read-only until the program writes into it
  // (its file is not probed for writing here).
  if (!KVIsReadUntilWritten(segment)) {
    // Folders count as writable without a probe, as does a package already open for writing; only
    // for other files is the disk asked.
    const bool writable = JQCheckFileAttributes(path, kJQAttrDirectory) || segment->IsOpenForWrite() ||
                          IsFileWritable(path);
    segment->SetOpenMode(true, writable);
  }
  // A segment added again keeps its number, its reference and its path entry; only its groups are
  // filed anew. The number is the key under which mSegmentGroups finds the segment.
  if (!IsRegistered(segment)) {
    const uint32 number = mnNextSegmentNumber++;
    segment->SetGroupId(&number);
    segment->AddRef();
    mSegments.push_back(segment);
    mPathMap[NormalizedPath(path)] = segment;
  }
  // The order matters: filing drops the pointer kept under the segment's number, and the call
  // after it puts the pointer back.
  FileSegmentGroups(segment);
  GetSegmentGroups(segment);
  return result;
}

bool cKVPersistSystem::RemoveSegment(cJQDBSegment* segment) {
  cJQLockHolder hold(mSegmentLock);
  if (!segment || !IsRegistered(segment)) return false;
  // The registry's reference is released further down and may be the last one, while the base
  // still needs the segment at the end.
  cJQRefPtr<cJQDBSegment> keep(segment);
  // Done before the uncaching, so that a load still under way does not bring back a resource of
  // this segment afterwards.
  CancelSpecLoads();
  if (segment->IsOpen()) {
    cJQResourceKeyList keys;
    segment->GetKeyList(&keys, nullptr);
    for (const cJQResourceKey& k : keys) UncacheResource(k);
  } else if (auto filed = mSegmentGroups.find(segment->GetGroupId());
             filed != mSegmentGroups.end() && filed->second && !filed->second->empty()) {
    // A segment closed since resources were read from it (making a package
    // writable closes it) is not opened again to list its keys: its file may
    // be gone. Its resources would go on being served from the caches, so
    // every cached key of one of its groups leaves them (one that another
    // segment holds is read again from there).
    const std::vector<uint32>& groups = *filed->second;
    auto inGroups = [&](uint32 g) { return std::binary_search(groups.begin(), groups.end(), g); };
    cJQResourceKeyList cached;
    // The keys are gathered into a list first, because uncaching changes the caches being listed.
    GetCachedKeys(&cached, nullptr);
    for (const cJQResourceKey& k : cached) {
      bool has = inGroups(k.mnGroup);
      // For a default-group key the group alone says little, since many segments share it. The
      // key's type must be among the groups as well, just as in the look-up by bucket.
      if (has && k.mnGroup == kDefaultResourceGroup) has = inGroups(k.mnType);
      if (has) UncacheResource(k);
    }
  }
  // The segment leaves every bucket (not only those of its recorded groups).
  for (auto it = mGroupBuckets.begin(); it != mGroupBuckets.end();) {
    auto& list = it->second;
    list.erase(std::remove(list.begin(), list.end(), segment), list.end());
    if (list.empty()) it = mGroupBuckets.erase(it);
    else ++it;
  }
  mSegmentGroups.erase(segment->GetGroupId());
  if (segment->IsOpen()) segment->Close();
  auto it = std::find(mSegments.begin(), mSegments.end(), segment);
  if (it != mSegments.end()) {
    mSegments.erase(it);
    // Gives back the registry's reference, and only if the segment was still listed.
    segment->Release();
  }
  // Searched by segment and not by path, so the entry is found even if the segment's path has
  // changed since it was filed.
  for (auto p = mPathMap.begin(); p != mPathMap.end(); ++p) {
    if (p->second == segment) {
      mPathMap.erase(p);
      break;
    }
  }
  return BaseRemoveSegment(segment);
}

void cKVPersistSystem::TakeIntoRegistry(cJQDBSegment* segment, bool writable) {
  // Unlike AddSegmentFirst this assigns no number, looks for no duplicate and takes no lock of its
  // own before changing the list. The caller must hold the segment lock and pass an unregistered
  // segment that already has its number.
  segment->AddRef();
  mSegments.push_back(segment);
  cJQString path;
  segment->GetPath(path);
  mPathMap[NormalizedPath(path)] = segment;
  KVSetFoundSegmentOpenMode(segment, writable);
  FileSegmentGroups(segment);
  GetSegmentGroups(segment);
}

bool cKVPersistSystem::RegisterSegment(cJQDBSegment* segment) {
  if (!segment) return false;
  cJQLockHolder hold(mSegmentLock);
  // Segments are matched by number, not by pointer. A match means that it is already registered,
  // and its groups are filed again to take in keys written since.
  const uint32 number = segment->GetGroupId();
  for (cJQDBSegment* s : mSegments) {
    if (s->GetGroupId() == number) {
      FileSegmentGroups(s);
      return true;
    }
  }
  return AddSegment(segment);
}

bool cKVPersistSystem::NoteKeyInSegment(cJQDBSegment* segment, const cJQResourceKey& key, uint32 expected) {
  // A nonzero value states in its low byte whether the caller expects the group to be listed: 1
  // means yes, 0x100 means no. If that agrees with the list, nothing is refiled; otherwise, and
  // for 0, the segment is registered or filed again.
  if (expected != 0) {
    bool has = SegmentHasGroup(segment, key.mnGroup);
    // A key of the default group is found through the bucket of its type.
    if (has && key.mnGroup == kDefaultResourceGroup) has = SegmentHasGroup(segment, key.mnType);
    if (has == bool(expected & 0xFF)) return has;
  }
  return RegisterSegment(segment);
}

bool cKVPersistSystem::Lock() {
  // Each call needs a matching Unlock from the same thread.
  mSegmentLock.Lock();
  return true;
}

bool cKVPersistSystem::Unlock() {
  mSegmentLock.Unlock();
  // True only when the outermost hold has ended: after two calls to Lock, the first Unlock gives
  // false and the second true.
  return mSegmentLock.GetLockCount() == 0;
}

// ---------------------------------------------------------------- look-ups

bool cKVPersistSystem::FindSegmentWithKey(const cJQResourceKey& key, cJQDBSegment** out) {
  cJQLockHolder hold(mSegmentLock);
  // This choice has to mirror how GetSegmentGroups files keys, or records of the default group
  // would not be found.
  const uint32 bucket = key.mnGroup == kDefaultResourceGroup ? key.mnType : key.mnGroup;
  for (cJQDBSegment* s : Bucket(bucket)) {
    // The first segment in bucket order wins, so a folder takes precedence over a package holding
    // the same key. The caller gets a reference; on failure the output is not written.
    if (s->HasRecord(key)) {
      *out = s;
      s->AddRef();
      return true;
    }
  }
  return false;
}

bool cKVPersistSystem::IsResourceInSegments(const cJQResourceKey& key) {
  cJQDBSegment* s = nullptr;
  if (!FindSegmentWithKey(key, &s)) return false;
  s->Release();
  return true;
}

bool cKVPersistSystem::QueryRecordStamp(const cJQResourceKey& key, uint32& stamp) {
  cJQDBSegment* s = nullptr;
  if (!FindSegmentWithKey(key, &s)) return false;
  // The result is false both when no segment holds the key and when the segment can give no stamp
  // for it.
  bool ok = s->GetRecordStamp(key, stamp);
  s->Release();
  return ok;
}

void cKVPersistSystem::RemoveSegmentsUnderPath(const cIJQString& path) {
  cJQLockHolder hold(mSegmentLock);
  DropAllBuckets();
  // A copy is walked because RemoveSegment takes entries out of mSegments.
  std::vector<cJQDBSegment*> copy = mSegments;
  for (cJQDBSegment* s : copy) {
    cJQString p;
    s->GetPath(p);
    // Only the segment's path is lowered, so the path passed in must already be in lower case. It
    // is a plain prefix test, and an empty path matches every segment.
    if (Lower(p.StdString()).compare(0, path.Length(), path.ToChar()) == 0) RemoveSegment(s);
  }
}

uint32 cKVPersistSystem::ScoreSegment(cJQDBSegment* segment, const cJQResourceKey& key) {
  // Zero rules a segment out, and higher is better. A mode set for the key's type decides, then
  // the mode filed under type 0xFFFFFFFF, and only without either does holding the record count: 4
  // if it does, 1 if not.
  if (!SegmentHasGroup(segment, key.mnGroup)) return 0;
  if (sHeld<cIKVPersistSegment> product{JQQuery<cIKVPersistSegment>(segment, kIIDKVPersistSegment)}) {
    uint32 mode = product->GetTypeMode(key.mnType);
    // Mode 2 admits just these three instances: 301 scores 3, 300 scores 0. The fallback mode
    // below has no such test, and there a 2 is simply a score of 2.
    if (mode == 2) return (key.mnInstance == 147 || key.mnInstance == 301 || key.mnInstance == 302) ? 3 : 0;
    if (mode != 0xFFFFFFFF) return mode;
    mode = product->GetTypeMode(0xFFFFFFFF);
    if (mode != 0xFFFFFFFF) return mode;
  }
  return segment->HasRecord(key) ? 4 : 1;
}

bool cKVPersistSystem::ScoreBest(const std::vector<cJQDBSegment*>& segments, const cJQResourceKey& key, uint32 iid,
                                 void** out) {
  cJQDBSegment* best = nullptr;
  uint32 bestScore = 0;
  for (cJQDBSegment* s : segments) {
    const uint32 score = ScoreSegment(s, key);
    // Strictly greater, so the earlier segment wins a tie and a score of 0 is never chosen.
    if (score > bestScore) {
      bestScore = score;
      best = s;
    }
  }
  return best && best->QueryInterface(iid, out);
}

bool cKVPersistSystem::FindBestSegment(const cJQResourceKey& key, uint32 iid, void** out) {
  cJQLockHolder hold(mSegmentLock);
  // Considers every segment in the base's list, where FindBestSegmentForKey looks only at those in
  // the bucket of the key's group.
  std::vector<cJQDBSegment*> all(mSegmentList.begin(), mSegmentList.end());
  return ScoreBest(all, key, iid, out);
}

bool cKVPersistSystem::FindBestSegmentForKey(const cJQResourceKey& key, uint32 iid, void** out) {
  cJQLockHolder hold(mSegmentLock);
  // Copied, because scoring asks each segment for its groups and that may drop the very bucket
  // being walked.
  std::vector<cJQDBSegment*> bucket = Bucket(key.mnGroup);
  return ScoreBest(bucket, key, iid, out);
}

uint32 cKVPersistSystem::CollectKeysOfGroup(cJQResourceKeyList& out, uint32 group) {
  cJQLockHolder hold(mSegmentLock);
  std::vector<cJQDBSegment*> bucket = Bucket(group);
  if (bucket.empty()) return 0;
  cJQRefPtr<cIJQKeyFilter> filter(new cKVGroupKeyFilter(group));
  for (cJQDBSegment* s : bucket) s->GetKeyList(&out, filter.get());
  // Counts the whole list, so keys the caller had in it already are included. With no segment for
  // the group the answer is 0, whatever the list holds.
  return uint32(out.size());
}

uint32 cKVPersistSystem::CollectKeysOfTypeAndGroup(cJQResourceKeyList& out, uint32 type, uint32 group) {
  cJQLockHolder hold(mSegmentLock);
  // Default-group keys are reached through the bucket of their type, as in FindSegmentWithKey.
  std::vector<cJQDBSegment*> bucket = Bucket(group == kDefaultResourceGroup ? type : group);
  if (bucket.empty()) return 0;
  cJQRefPtr<cIJQKeyFilter> filter(new cKVTypeAndGroupKeyFilter(type, group));
  for (cJQDBSegment* s : bucket) s->GetKeyList(&out, filter.get());
  return uint32(out.size());
}

// ---------------------------------------------------------------- getting resources

bool cKVPersistSystem::GetResource(const cJQResourceKey& key, uint32 iid, void** out, uint32 a, uint32 b) {
  return GetResourceFrom(key, iid, out, a, b, nullptr);
}

bool cKVPersistSystem::GetResourceFrom(const cJQResourceKey& key, uint32 iid, void** out, uint32 a, uint32 b,
                                       cJQDBSegment* segment) {
  // These two types go to their own factories by key, without a search of the segments, and the
  // segment passed in plays no part for them. Without the factory, as after Stop, the request
  // fails.
  if (key.mnType == kTypeTextEntry) return mpTextEntryFactory && mpTextEntryFactory->LoadByKey(key, iid, out, a, b);
  if (key.mnType == kTypeDescriptionEntry)
    return mpDescriptionFactory && mpDescriptionFactory->LoadByKey(key, iid, out, a, b);
  return BaseGetResourceFrom(key, iid, out, a, b, segment);
}

bool cKVPersistSystem::LoadResourceUncached(const cJQResourceKey& key, uint32 iid, void** out, uint32 a, uint32 b) {
  // The same detour as in GetResourceFrom, needed here too because this path does not go through
  // it.
  if (key.mnType == kTypeTextEntry) return mpTextEntryFactory && mpTextEntryFactory->LoadByKey(key, iid, out, a, b);
  if (key.mnType == kTypeDescriptionEntry)
    return mpDescriptionFactory && mpDescriptionFactory->LoadByKey(key, iid, out, a, b);
  return BaseLoadResourceUncached(key, iid, out, a, b);
}

bool cKVPersistSystem::OpenResourceRecord(const cJQResourceKey& key, cJQDBRecord** out, bool forWriting) {
  SendEvent(4, key);
  bool ok = cJQResourceManager::OpenResourceRecord(key, out, forWriting);
  // Sent whether or not the record was opened, so each event 4 is followed by a 5 for listeners
  // that pair them.
  SendEvent(5, key);
  return ok;
}

bool cKVPersistSystem::FindInCaches(const cJQResourceKey& key, uint32 iid, void** out) {
  SendEvent(6, key);
  bool ok = cJQResourceManager::FindInCaches(key, iid, out);
  // Event 6 announces the search, then 7 reports a hit and 8 a miss.
  SendEvent(ok ? 7 : 8, key);
  return ok;
}

bool cKVPersistSystem::LoadResourceFromSegments(const cJQResourceKey& key, uint32 iid, void** out, uint32 a,
                                                uint32 b, cJQDBSegment* segment) {
  SendEvent(2, key);
  bool ok = cJQResourceManager::LoadResourceFromSegments(key, iid, out, a, b, segment);
  SendEvent(3, key);
  return ok;
}

bool cKVPersistSystem::TakeLoadedResource(const cJQResourceKey& key, uint32 iid, void** out, bool* fromLoader) {
  // Without a loader the resource is loaded on the spot, and the flag tells the caller that it did
  // not come from the loader.
  if (mpSpecLoader) return mpSpecLoader->TakeLoaded(key, iid, out, 0, 0, fromLoader);
  if (fromLoader) *fromLoader = false;
  return LoadResourceUncached(key, iid, out, 0, 0);
}

bool cKVPersistSystem::RequestLoad(const cJQResourceKey& key, uint32 priority, uint32 time, bool keep,
                                   bool followLinks) {
  // The one time serves as both time-out and hold time. Without a loader the request counts as
  // accepted, since TakeLoadedResource can still load the resource when it is asked for.
  return !mpSpecLoader || mpSpecLoader->RequestLoad(key, keep, followLinks, priority, time, time);
}

bool cKVPersistSystem::IsLoaded(const cJQResourceKey& key) { return mpSpecLoader && mpSpecLoader->IsLoaded(key); }
bool cKVPersistSystem::IsPending(const cJQResourceKey& key) { return mpSpecLoader && mpSpecLoader->IsPending(key); }

void cKVPersistSystem::CancelSpecLoads() {
  if (mpSpecLoader) mpSpecLoader->CancelAll();
}

sint32 cKVPersistSystem::GetResourceByNumber(uint32 type, cIKVResourceFile* file, uint32 number, uint32 iid,
                                             void** out) {
  // Only the low 16 bits of the number are used, so 0x10005 asks for instance 5. Without a file
  // the group is 0.
  const cJQResourceKey key{type, file ? file->GetGroup() : 0, number & 0xFFFF, 0};
  if (GetResource(key, iid, out, 0, 0)) return 0;
  // Tells two failures apart: -1 when a segment holds the key but no resource came of it, -98 when
  // no segment holds it.
  return IsResourceInSegments(key) ? -1 : -98;
}

bool cKVPersistSystem::DeleteResource(const cJQResourceKey& key) {
  cJQDBSegment* s = nullptr;
  if (FindSegmentWithKey(key, &s)) {
    // Only the first segment that holds the key loses its record, and one in a later segment
    // becomes visible. A key found nowhere is no error.
    s->DeleteRecord(key);
    s->Release();
  }
  // Follows the deletion; the other way round, a load in between could put the old resource back
  // into the caches.
  UncacheResource(key);
  return true;
}

// ---------------------------------------------------------------- keyed caches

// The keyed caches take the cache segment and the key's stamp (both under the
// segment lock) before the counter lock: events are sent under the counter
// lock while the segment lock may be held, so the two are never taken the
// other way round.
bool cKVPersistSystem::GetKeyedCacheValue(uint32 cacheId, const cJQResourceKey& key, cIJQUnknown** out) {
  cJQDBSegment* segment = GetCacheSegment();
  if (!segment) return false;
  uint32 stamp = 0;
  // A stamp of 0 is treated as no stamp, as for a key that no segment holds.
  const bool stamped = QueryRecordStamp(key, stamp) && stamp != 0;
  cJQLockHolder hold(mCounterLock);
  auto found = mKeyedCaches.find(cacheId);
  if (found == mKeyedCaches.end()) {
    cJQDBRecord* record = nullptr;
    // Each cache is read from its record on first use. If there is no record nothing is kept, so
    // the next call tries again.
    if (!segment->OpenRecord({kTypeKVKeyedObjectCache, 0, cacheId, 0}, &record, 1) || !record) return false;
    auto cache = std::make_unique<cKVKeyedObjectCache>();
    auto* stream = dynamic_cast<cJQDBRecordStream*>(record);
    if (!stream || !cache->Load(*stream)) {
      // An unreadable record starts empty and is rewritten at the next flush.
      cache->Clear();
      cache->SetDirty(true);
      mbKeyedCachesDirty = true;
    }
    segment->CloseRecord(record);
    record->Release();
    found = mKeyedCaches.emplace(cacheId, std::move(cache)).first;
  }
  if (stamped) {
    cJQVariant* value = nullptr;
    const bool ok = found->second->Find(key, stamp, &value);
    // A failed find can itself change the cache, which its own flag shows, so the shared flag is
    // raised for the next flush.
    if (!ok && found->second->IsDirty()) mbKeyedCachesDirty = true;
    // The value found carries a reference. It passes to the caller, or is released here when the
    // caller only wanted to know whether a value exists.
    if (ok && out) *out = value;
    else if (value) value->Release();
    return ok;
  }
  // With no stamp to compare, a remembered value cannot be checked against its record, so it is
  // removed.
  found->second->Remove(key);
  return false;
}

void cKVPersistSystem::SetKeyedCacheValue(uint32 cacheId, const cJQResourceKey& key, cIJQUnknown* valueObject) {
  auto* value = dynamic_cast<cJQVariant*>(valueObject);
  uint32 stamp = 0;
  // Nothing is stored without a variant, a cache segment and a nonzero stamp, because the value
  // could not be checked later. These calls come before the counter lock to keep the lock order.
  if (!value || !GetCacheSegment() || !QueryRecordStamp(key, stamp) || stamp == 0) return;
  cJQLockHolder hold(mCounterLock);
  auto& cache = mKeyedCaches[cacheId];
  if (!cache) cache = std::make_unique<cKVKeyedObjectCache>();
  cache->Store(key, stamp, *value);
  mbKeyedCachesDirty = true;
}

void cKVPersistSystem::FlushKeyedCaches() {
  // Fetched before the counter lock is taken, in keeping with the lock order above.
  cJQDBSegment* segment = GetCacheSegment();
  cJQLockHolder hold(mCounterLock);
  if (!mbKeyedCachesDirty || !segment) return;
  for (auto& entry : mKeyedCaches) {
    if (!entry.second->IsDirty()) continue;
    const cJQResourceKey key{kTypeKVKeyedObjectCache, 0, entry.first, 0};
    cJQDBRecord* record = nullptr;
    // An existing record is cut to zero first, so that a shorter cache leaves no tail of old bytes
    // behind the new ones.
    const bool opened = segment->HasRecord(key) ? (segment->OpenRecord(key, &record, 3) && record && record->SetSize(0))
                                                : (segment->CreateRecord(key, &record) && record);
    if (opened) {
      auto* stream = dynamic_cast<cJQDBRecordStream*>(record);
      // A failed save aborts the record, so a partly written cache is not closed as if complete.
      if (stream && entry.second->Save(*stream)) segment->CloseRecord(record);
      else segment->AbortRecord(record);
    } else if (record) {
      // Reached when the record was opened but could not be emptied; it still has to be ended
      // before its reference is released.
      segment->AbortRecord(record);
    }
    if (record) record->Release();
    entry.second->SetDirty(false);
  }
  mbKeyedCachesDirty = false;
}
