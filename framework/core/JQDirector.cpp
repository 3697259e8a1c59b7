/*
 * Maps class ids to factories and answers creation requests through a tree of directors. A
 * director asks its sub-directors before its own map, both when it creates an object and when it
 * lists classes. Binding a COM object runs down the same list, and a director added later is bound
 * as it joins. References are counted but do not delete a director; a count above zero makes
 * CanUnloadNow refuse.
 */
#include "framework/core/JQDirector.h"

bool cJQCOMDirector::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQUnknown || iid == kIIDJQCOMDirector) {
    *out = static_cast<cIJQCOMDirector*>(this);
  } else if (iid == kIIDJQLifeCycleHooks) {
    *out = static_cast<cIJQLifeCycleHooks*>(this);
  } else {
    return false;
  }
  AddRef();
  return true;
}

bool cJQCOMDirector::BindCOM(cIJQCOM* com, const cIJQString& libraryPath) {
  if (!com) return false;
  mpCOM = com;
  mpFrameWork = com->GetFrameWork();
  msLibraryPath.Assign(libraryPath);
  for (cIJQCOMDirector* sub : mSubDirectors) sub->BindCOM(com, libraryPath);
  return true;
}

void cJQCOMDirector::UnbindCOM(cIJQCOM* com) {
  if (!com) return;
  // Only a matching pointer is cleared, so the end of an older COM object leaves a newer binding
  // in place. The framework pointer and the library path stay.
  if (mpCOM == com) mpCOM = nullptr;
  for (cIJQCOMDirector* sub : mSubDirectors)
    if (auto* base = dynamic_cast<cJQCOMDirector*>(sub)) base->UnbindCOM(com);
}

void cJQCOMDirector::ForEachClass(tJQClassCallback callback, void* userData) {
  if (!callback) return;
  for (cIJQCOMDirector* sub : mSubDirectors) sub->ForEachClass(callback, userData);
  for (const auto& entry : mClasses) callback(entry.first, 0, userData);
}

bool cJQCOMDirector::CreateObject(uint32 clsid, uint32 iid, void** out) {
  // The first sub-director that succeeds wins, even over the same class id in this director's own
  // map.
  for (cIJQCOMDirector* sub : mSubDirectors) {
    if (sub->CreateObject(clsid, iid, out)) return true;
  }
  auto it = mClasses.find(clsid);
  if (it == mClasses.end()) return false;
  // The kind records which function type the pointer had at registration; calling it through the
  // other type would be undefined behaviour.
  if (it->second.kind == 2) return reinterpret_cast<tJQFactoryQuery>(it->second.function)(iid, out);
  cIJQUnknown* object = reinterpret_cast<tJQFactory>(it->second.function)();
  if (!object) return false;
  if (object->QueryInterface(iid, out)) return true;
  // Nobody wants the new object: one reference and its release destroy it.
  object->AddRef();
  object->Release();
  return false;
}

bool cJQCOMDirector::CanUnloadNow() {
  // A library stays while its director is held, or while a sub-director wants
  // it to stay.
  if (mnRefCount != 0) return false;
  for (cIJQCOMDirector* sub : mSubDirectors) {
    if (!sub->CanUnloadNow()) return false;
  }
  return true;
}

void cJQCOMDirector::GetLibraryPath(cIJQString* out) {
  if (out) out->Assign(msLibraryPath);
}

void cJQCOMDirector::RegisterClass(uint32 clsid, tJQFactory factory) {
  if (!factory) return;
  mClasses.emplace(clsid, sFactory{reinterpret_cast<void*>(factory), 1});
}

void cJQCOMDirector::RegisterClassQuery(uint32 clsid, tJQFactoryQuery factory) {
  if (!factory) return;
  mClasses.emplace(clsid, sFactory{reinterpret_cast<void*>(factory), 2});
}

void cJQCOMDirector::AddSubDirector(cIJQCOMDirector* director) {
  if (!director || director == this) return;
  director->BindCOM(mpCOM, msLibraryPath);
  if (auto* base = dynamic_cast<cJQCOMDirector*>(director)) {
    // Nested directors go in ahead of their holder. Adding B, which holds C, to an empty A gives
    // the list C, B. B keeps its own list, so A reaches C directly and again through B.
    std::vector<cIJQCOMDirector*> nested = base->mSubDirectors;
    for (cIJQCOMDirector* sub : nested) AddSubDirector(sub);
  }
  mSubDirectors.push_back(director);
}

namespace {

class cModuleDirector : public cJQCOMDirector {
 public:
  cModuleDirector() {
    if (!mpCOM) {
      if (cIJQFrameWork* framework = JQFrameWorkInstance()) mpCOM = framework->GetCOM();
    }
  }
  uint32 GetDirectorId() override { return kJQModuleDirectorId; }
  void Reset() {
    // Registered classes and the reference count survive a reset. The framework pointer stays null
    // until JQModuleDirectorAttachFrameWork or a bind sets it.
    mSubDirectors.clear();
    mpCOM = nullptr;
    mpFrameWork = nullptr;
    msLibraryPath = "";
    if (cIJQFrameWork* framework = JQFrameWorkInstance()) mpCOM = framework->GetCOM();
  }
};

cModuleDirector& ModuleDirector() {
  // Never destroyed: a COM object that outlives static destruction's turn for
  // the director (one made static after its first use) still unbinds it.
  static cModuleDirector* sDirector = new cModuleDirector();
  return *sDirector;
}

}  // namespace

cJQCOMDirector* JQGetModuleCOMDirector() { return &ModuleDirector(); }

bool JQModuleDirectorAttachFrameWork() {
  cModuleDirector& director = ModuleDirector();
  cIJQFrameWork* framework = JQFrameWorkInstance();
  // Without a framework this stores null and so drops an earlier pointer.
  director.SetFrameWork(framework);
  return framework != nullptr;
}

void JQResetModuleCOMDirector() { ModuleDirector().Reset(); }

extern "C" cIJQCOMDirector* JQDllGetJQCOMDirector() { return JQGetModuleCOMDirector(); }
