#pragma once
// The COM object: creates objects by 32-bit class id, maps class ids to
// loadable libraries (keeping the highest version of each class), and hands
// out unique 32-bit ids (29 bits of seconds since 2 February 1997, 3 bits
// telling ids of one second apart). It lives inside the framework object and is
// itself a system service.
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQRandom.h"
#include "framework/core/JQString.h"
#include "framework/core/JQSystemService.h"

class cIJQFrameWork;
class cIJQCOMDirector;
class cIJQCOMLibrary;

constexpr uint32 kIIDJQCOM = 0x4241330D;
constexpr uint32 kIIDJQCOMLibrary = 0x07D4922E;
constexpr uint32 kCLSIDJQFrameWork = 1000;
constexpr uint32 kCOMService = 0xA3CD8DB3;

using tJQLibraryCallback = bool (*)(cIJQCOMLibrary* library, void* userData);

class cIJQCOM : public cIJQUnknown {
 public:
  virtual bool CreateObject(uint32 clsid, uint32 iid, void** out) = 0;
  // The framework recorded at Start (null before Start and after Stop).
  virtual cIJQFrameWork* GetFrameWork() = 0;
  virtual bool AddLibrary(const char* path) = 0;
  virtual void FreeUnusedLibraries() = 0;
  virtual bool NewUniqueId(uint32* out) = 0;
  virtual bool NewUniqueIds(uint32* out, uint32 count) = 0;
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  virtual void SetRunning(bool running) = 0;
  virtual void ForEachLibrary(tJQLibraryCallback callback, void* userData) = 0;
  // With a null array: the number of libraries in *count. Otherwise lowers
  // *count to that number, stores that many records (each with a reference)
  // in path order. Returns *count.
  virtual uint32 GetLibraries(cIJQCOMLibrary** libraries, uint32* count) = 0;

 protected:
  ~cIJQCOM() = default;
};

class cIJQCOMLibrary : public cIJQUnknown {
 public:
  virtual void GetPath(cIJQString* out) = 0;
  virtual cIJQCOMDirector* GetDirector() = 0;
  virtual void* GetModule() = 0;
  virtual bool IsLoaded() = 0;

 protected:
  ~cIJQCOMLibrary() = default;
};

// Returns a library's top director; what "JQDllGetJQCOMDirector" is.
using tJQGetDirectorFunction = cIJQCOMDirector* (*)();

// Modules linked into the executable offer their director under a library
// name; AddLibrary with a path whose file name matches (without regard to case)
// finds it without loading anything from disk.
void JQRegisterBuiltinLibrary(const char* fileName, tJQGetDirectorFunction getDirector);

// One record per library file known to the COM object; owned by the COM
// object's library set (Release never deletes it).
class cJQCOMLibrary : public cIJQCOMLibrary {
 public:
  explicit cJQCOMLibrary(const char* path);
  virtual ~cJQCOMLibrary();

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    if (mnRefCount > 0) --mnRefCount;
    return mnRefCount;
  }
  void GetPath(cIJQString* out) override;
  cIJQCOMDirector* GetDirector() override { return mpDirector; }
  void* GetModule() override { return mpModule; }
  bool IsLoaded() override { return mbLoaded; }

  // Loads the library and binds its director to `com` (null: JQCOMInstance);
  // false (with LastError set) on failure.
  bool Load(cIJQCOM* com = nullptr);
  bool Unload();
  const cJQString& Path() const { return msPath; }
  // The diagnostic text of the last failed Load.
  const cJQString& LastError() const { return msLastError; }

 private:
  bool mbLoaded = false;
  uint32 mnRefCount = 0;
  cIJQCOMDirector* mpDirector = nullptr;
  cJQString msPath;
  void* mpModule = nullptr;
  bool mbBuiltin = false;
  cJQString msLastError;
};

// The clock behind unique ids: calendar seconds (since 1970) and an alertable
// sleep; tests inject their own.
struct sJQCOMClock {
  sint64 (*now)(void* context) = nullptr;
  void (*sleep)(void* context, uint32 microseconds) = nullptr;
  void* context = nullptr;
};

// The COM object. Its system-service part is a separate object (service id
// kCOMService, priority 10000000) whose Start and Stop are the service base's:
// the framework starts and stops the COM object itself through cIJQCOM.
// Releasing the COM object never deletes it.
class cJQCOM : public cIJQCOM {
 public:
  cJQCOM();
  virtual ~cJQCOM();
  cJQCOM(const cJQCOM&) = delete;
  cJQCOM& operator=(const cJQCOM&) = delete;

  // kIIDJQCOM: the cIJQCOM part; kIIDJQSystemService: the service part;
  // kIIDJQUnknown: the reference-count part.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return mnRefCount.fetch_add(1) + 1; }
  uint32 Release() override { return RemoveRef(); }
  uint32 RemoveRef();
  uint32 GetRefCount() const { return mnRefCount.load(); }

  bool CreateObject(uint32 clsid, uint32 iid, void** out) override;
  cIJQFrameWork* GetFrameWork() override { return mpFrameWork; }
  bool AddLibrary(const char* path) override;
  void FreeUnusedLibraries() override;
  bool NewUniqueId(uint32* out) override;
  bool NewUniqueIds(uint32* out, uint32 count) override;
  bool Start() override;
  void Stop() override;
  void SetRunning(bool running) override { mService.SetRunning(running); }
  void ForEachLibrary(tJQLibraryCallback callback, void* userData) override;
  uint32 GetLibraries(cIJQCOMLibrary** libraries, uint32* count) override;

  cIJQSystemService* GetService() { return &mService; }
  bool IsStarted() const { return mbStarted; }
  // The record of a known library, or null.
  cJQCOMLibrary* FindLibrary(const char* path);

  void SetClock(const sJQCOMClock& clock);
  // Seconds from 00:00 on 2 February 1997 to the local wall-clock time of the
  // calendar time `t` (seconds since 1970).
  static uint32 UniqueIdStamp(sint64 t);

 private:
  class cServicePart : public cJQSystemService {
   public:
    explicit cServicePart(cJQCOM* owner) : cJQSystemService(kCOMService, kJQPriorityCOM), mpOwner(owner) {}
    bool QueryInterface(uint32 iid, void** out) override { return mpOwner->QueryInterface(iid, out); }
    uint32 AddRef() override { return mpOwner->AddRef(); }
    uint32 Release() override { return mpOwner->Release(); }

   private:
    cJQCOM* mpOwner;
  };
  struct sClassEntry {
    uint32 version;
    cJQCOMLibrary* library;
  };
  static void EnterClass(uint32 clsid, uint32 version, void* self);
  sint64 ClockNow();
  void ClockSleep(uint32 microseconds);
  void WaitForNextIdTime();

  std::atomic<uint32> mnRefCount{0};
  cServicePart mService{this};
  cJQCriticalSection mLock;
  bool mbStarted = false;
  std::map<uint32, sClassEntry> mClasses;
  std::map<std::string, std::unique_ptr<cJQCOMLibrary>> mLibraries;  // by path bytes
  cJQCOMLibrary* mpCurrentLibrary = nullptr;
  cIJQFrameWork* mpFrameWork = nullptr;
  cIJQCOMDirector* mpDirector = nullptr;
  cJQRandom mRandom;
  sint64 mnNextIdTime = 0;
  sint64 mnIdReservedAt = 0;  // the calendar clock when mnNextIdTime was set
  sJQCOMClock mClock;
};

// The program's COM object (the module director's COM object); no reference.
cIJQCOM* JQCOMInstance();
