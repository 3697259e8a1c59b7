#include "common/services/KVSaveGameInfo.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/core/JQApp.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQLocale.h"
#include "framework/util/JQPropertySet.h"
#include "framework/util/JQSystemInfo.h"
#include "persist/KVPersistSystem.h"

namespace {

std::string IdText(uint32 id) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%u", id);
  return buffer;
}

}  // namespace

cKVSaveGameInfo::~cKVSaveGameInfo() {
  if (mpSet) mpSet->Release();
}

bool cKVSaveGameInfo::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown && iid != kIIDKVSaveGameInfo) return false;
  *out = this;
  AddRef();
  return true;
}

cIJQPropertyMapString* cKVSaveGameInfo::Set() {
  if (!mpSet) {
    auto* set = new cJQPropertySetString();
    set->AddRef();
    mpSet = set->Map();
  }
  return mpSet;
}

void cKVSaveGameInfo::FillStandard() {
  cIJQFrameWork* framework = JQFrameWorkInstance();
  cIJQApp* app = framework ? framework->GetAppObject() : nullptr;
  if (!app) return;
  SetString(kSaveGameInfoAppName, app->GetName() ? app->GetName() : "");
  cJQString version;
  cJQVersionInfo info;
  info.GetFileVersion(version);
  SetString(kSaveGameInfoAppVersion, version.ToChar());
  cJQServicePtr<cIJQLocaleService> locale(kServiceIdLocale, kIIDJQLocaleService);
  if (locale) SetUint(kSaveGameInfoLanguage, locale->GetLanguage());
}

void cKVSaveGameInfo::SetUint(uint32 id, uint32 value) {
  if (cIJQPropertyMapString* set = Set()) {
    const std::string key = IdText(id);
    set->RemoveValue(key.c_str());
    set->SetValue(key.c_str(), AnyUint32(value));
  }
}

void cKVSaveGameInfo::SetString(uint32 id, const char* value) {
  if (cIJQPropertyMapString* set = Set()) {
    const std::string key = IdText(id);
    set->RemoveValue(key.c_str());
    set->SetValue(key.c_str(), AnyString(value ? value : ""));
  }
}

bool cKVSaveGameInfo::GetUint(uint32 id, uint32& out) {
  cIJQPropertyMapString* set = Set();
  AnyUint32 value;
  if (!set || !set->CopyValue(IdText(id).c_str(), value)) return false;
  out = value.Get();
  return true;
}

bool cKVSaveGameInfo::GetString(uint32 id, cIJQString& out) {
  cIJQPropertyMapString* set = Set();
  AnyString value;
  if (!set || !set->CopyValue(IdText(id).c_str(), value)) return false;
  out.AssignCString(value.GetText() ? value.GetText() : "");
  return true;
}

void cKVSaveGameInfo::GetIds(std::vector<uint32>& out) {
  cIJQPropertyMapString* set = Set();
  if (!set) return;
  cJQString key;
  AnyValue* value = nullptr;
  for (bool more = set->GetFirst(&key, &value); more; more = set->GetNext(&key, &value)) {
    // The record's type is shared by every name-keyed property set, so a
    // stored set may hold keys that are no id's text ("abc", "007", "-1", a
    // number past 32 bits): those are no ids of the record and are left out,
    // so that every id listed is one the getters find.
    const std::string text(key.ToChar(), key.Length());
    const uint32 id = uint32(std::strtoull(text.c_str(), nullptr, 10));
    if (IdText(id) == text) out.push_back(id);
  }
}

void cKVSaveGameInfo::WriteText(cIJQString& out) {
  cIJQPropertyMapString* set = Set();
  if (!set || set->GetCount() == 0) return;
  static const char* const kLabels[3] = {"Application Name", "Application Version", "Language"};
  std::string text = "===== Save Game Info =====\n";
  cJQString key;
  AnyValue* value = nullptr;
  for (bool more = set->GetFirst(&key, &value); more; more = set->GetNext(&key, &value)) {
    // Only an id's own text ("0", "1", "2") is a standard id; "00" or " 1"
    // are other keys and print as they are.
    const std::string name(key.ToChar(), key.Length());
    const uint32 id = uint32(std::strtoull(name.c_str(), nullptr, 10));
    const bool standard = id < 3 && IdText(id) == name;
    text += standard ? kLabels[id] : key.ToChar();
    text += " = ";
    if (value && value->GetTypeId() == kAnyTypeUint32) {
      text += std::to_string(static_cast<AnyUint32*>(value)->Get());
    } else if (value && value->GetTypeId() == kAnyTypeString) {
      const char* s = static_cast<AnyString*>(value)->GetText();
      text += s ? s : "";
    } else {
      text += "<unsupported value>";
    }
    text += "\n";
  }
  out.AppendChars(text.data(), uint32(text.size()));
}

bool cKVSaveGameInfo::Save(uint32 group, uint32 instance) {
  cIJQPropertyMapString* set = Set();
  cIKVPersistSystem* persist = JQGetPersistSystem();
  if (!set || !persist) return false;
  void* p = nullptr;
  if (!set->QueryInterface(kIIDJQPersistResource, &p) || !p) return false;
  cJQRefPtr<cJQPersistResource> resource;
  resource.Attach(static_cast<cJQPersistResource*>(p));
  cJQResourceKey remembered;
  resource->GetKey(&remembered);
  resource->SetKey(cJQResourceKey{kTypeKVSaveGameInfo, group, instance, 0});
  const bool saved = persist->SaveResource(resource.get(), nullptr);
  if (remembered.mnGroup != 0) resource->SetKey(remembered);
  return saved;
}

bool cKVSaveGameInfo::Load(uint32 group, uint32 instance) {
  cIKVPersistSystem* persist = JQGetPersistSystem();
  if (!persist || !persist->GetResourceManager()) return false;
  if (mpSet) mpSet->Release();
  mpSet = nullptr;
  void* p = nullptr;
  if (!persist->GetResource(cJQResourceKey{kTypeKVSaveGameInfo, group, instance, 0}, kIIDJQPropertyMapString, &p) ||
      !p)
    return false;
  // The persistence system hands every caller its one cached set for the
  // key: the record works on a copy of its own, so that its changes reach
  // the stored record only through Save and never show in other loads.
  cIJQPropertyMapString* stored = static_cast<cIJQPropertyMapString*>(p);
  cIJQPropertyMapString* set = Set();
  if (set) set->CopyFrom(*stored);
  stored->Release();
  return set != nullptr;
}

cIJQUnknown* KVNewSaveGameInfo() { return new cKVSaveGameInfo(); }
