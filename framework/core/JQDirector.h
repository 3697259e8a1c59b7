#pragma once
// Component directors: a module's class directory (class id -> factory) with
// sub-directors. The module director of the executable heads the tree; the
// program's top director and the module directors hang below it.
#include <unordered_map>
#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQString.h"

constexpr uint32 kIIDJQCOMDirector = 0xA21EE941;
constexpr uint32 kJQModuleDirectorId = 0xA3CAD79A;

using tJQClassCallback = void (*)(uint32 clsid, uint32 version, void* userData);
// Kind 1: returns a new object (count 0) or null.
using tJQFactory = cIJQUnknown* (*)();
// Kind 2: creates and answers by itself.
using tJQFactoryQuery = bool (*)(uint32 iid, void** out);

class cIJQCOMDirector : public cIJQUnknown {
 public:
  virtual bool BindCOM(cIJQCOM* com, const cIJQString& libraryPath) = 0;
  // Called once the director's classes are known to the COM object.
  virtual bool OnStart(cIJQCOM* com) = 0;
  virtual void ForEachClass(tJQClassCallback callback, void* userData) = 0;
  virtual bool CreateObject(uint32 clsid, uint32 iid, void** out) = 0;
  virtual bool CanUnloadNow() = 0;
  virtual bool GetReservedFlag() = 0;
  virtual uint32 GetRefCount() = 0;
  virtual uint32 RemoveRef() = 0;
  virtual cIJQFrameWork* GetFrameWork() = 0;
  virtual cIJQCOM* GetCOM() = 0;
  virtual uint32 GetDirectorId() = 0;
  virtual void GetLibraryPath(cIJQString* out) = 0;
  virtual uint32 GetReservedValue() = 0;

 protected:
  virtual ~cIJQCOMDirector() = default;
};

class cJQCOMDirector : public cIJQCOMDirector, public cIJQLifeCycleHooks {
 public:
  cJQCOMDirector() = default;
  ~cJQCOMDirector() override = default;
  cJQCOMDirector(const cJQCOMDirector&) = delete;
  cJQCOMDirector& operator=(const cJQCOMDirector&) = delete;

  // 1 and kIIDJQCOMDirector: the director; kIIDJQLifeCycleHooks: the hooks.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override { return RemoveRef(); }

  bool BindCOM(cIJQCOM* com, const cIJQString& libraryPath) override;
  bool OnStart(cIJQCOM*) override { return true; }
  void ForEachClass(tJQClassCallback callback, void* userData) override;
  bool CreateObject(uint32 clsid, uint32 iid, void** out) override;
  bool CanUnloadNow() override;
  bool GetReservedFlag() override { return true; }
  uint32 GetRefCount() override { return mnRefCount; }
  uint32 RemoveRef() override {
    if (mnRefCount > 0) --mnRefCount;
    return mnRefCount;
  }
  cIJQFrameWork* GetFrameWork() override { return mpFrameWork; }
  cIJQCOM* GetCOM() override { return mpCOM; }
  void GetLibraryPath(cIJQString* out) override;
  uint32 GetReservedValue() override { return 0; }

  bool PreFrameWorkInit() override { return true; }
  bool PostFrameWorkInit() override { return true; }
  bool PostAppInit() override { return true; }
  bool PreAppShutdown() override { return true; }
  bool PostAppShutdown() override { return true; }
  bool PostSystemShutdown() override { return true; }
  bool OnAbortiveQuit() override { return true; }
  bool OnReserved() override { return true; }

  // A class id already in the map keeps its first entry.
  void RegisterClass(uint32 clsid, tJQFactory factory);
  void RegisterClassQuery(uint32 clsid, tJQFactoryQuery factory);
  // Binds the director to this one's COM object and path, flattens its
  // sub-directors into this one's list, then appends the director itself.
  void AddSubDirector(cIJQCOMDirector* director);
  // The sub-directors in list order.
  const std::vector<cIJQCOMDirector*>& SubDirectors() const { return mSubDirectors; }
  // Forgets the COM object in this director and its sub-directors where it is
  // the bound one (a COM object that goes away).
  void UnbindCOM(cIJQCOM* com);
  void SetFrameWork(cIJQFrameWork* framework) { mpFrameWork = framework; }

 protected:
  uint32 mnRefCount = 0;
  cJQString msLibraryPath;
  cIJQCOM* mpCOM = nullptr;
  cIJQFrameWork* mpFrameWork = nullptr;
  std::vector<cIJQCOMDirector*> mSubDirectors;

 private:
  struct sFactory {
    void* function;
    sint32 kind;  // 1 or 2
  };
  std::unordered_map<uint32, sFactory> mClasses;
};

// The executable's module director (id 0xA3CAD79A), built on first use and
// never destroyed; the COM object's Start binds it, the application adds its
// top director to it, and the bound COM object unbinds it when it goes away.
cJQCOMDirector* JQGetModuleCOMDirector();
// Records the framework global as the module director's framework; true when
// there is one.
bool JQModuleDirectorAttachFrameWork();
// Forgets the module director's sub-directors and binding (a process that runs
// more than one framework one after the other, such as a test program).
void JQResetModuleCOMDirector();
// What a library exports as "JQDllGetJQCOMDirector": its top director.
extern "C" cIJQCOMDirector* JQDllGetJQCOMDirector();
