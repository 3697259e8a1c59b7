#include "ui/script/JQWinScriptTables.h"

#include "framework/core/JQVariant.h"

namespace {

class cScriptTableObject final : public cIJQWinScriptTable {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out || (iid != kIIDJQWinScriptTable && iid != kIIDJQUnknown)) return false;
    *out = static_cast<cIJQWinScriptTable*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++mnRefs; }
  uint32 Release() override {
    const uint32 left = --mnRefs;
    if (left == 0) delete this;
    return left;
  }
  const std::map<std::string, sJQWinScriptTableValue>& ByName() override { return mByName; }
  const std::map<sint32, sJQWinScriptTableValue>& ById() override { return mById; }
  void SetByName(const std::string& name, const sJQWinScriptTableValue& value) override { mByName[name] = value; }
  void SetById(sint32 id, const sJQWinScriptTableValue& value) override { mById[id] = value; }

 private:
  uint32 mnRefs = 0;
  std::map<std::string, sJQWinScriptTableValue> mByName;
  std::map<sint32, sJQWinScriptTableValue> mById;
};

class cScriptGridStoreObject final : public cIJQWinScriptGridStore {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out || (iid != kIIDJQWinScriptGridStore && iid != kIIDJQUnknown)) return false;
    *out = static_cast<cIJQWinScriptGridStore*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++mnRefs; }
  uint32 Release() override {
    const uint32 left = --mnRefs;
    if (left == 0) delete this;
    return left;
  }
  const std::map<sint32, tInner>& Records() override { return mRecords; }
  void Put(sint32 outer, sint32 inner, const sJQWinGridScriptRecord& record) override {
    mRecords[outer][inner] = record;
  }

 private:
  uint32 mnRefs = 0;
  std::map<sint32, tInner> mRecords;
};

// The object of an object-valued property asked for an interface.
bool TablePropertyObject(cIJQWin* window, uint32 id, uint32 iid, void** out) {
  cIJQUnknown* object = nullptr;
  if (!window || !window->GetProperty(id, &object) || !object) return false;
  cJQRefPtr<cIJQUnknown> hold;
  hold.Attach(object);
  void* p = nullptr;
  if (!object->QueryInterface(kIIDJQVariant, &p) || !p) return false;
  cJQRefPtr<cIJQVariant> value;
  value.Attach(static_cast<cIJQVariant*>(p));
  if ((value->GetType() & kVarObject) == 0 || (value->GetType() & kVarArray) != 0) return false;
  return value->QueryObject(iid, out) && *out;
}

void StoreTableObject(cIJQWin* window, uint32 id, cIJQUnknown* object) {
  cJQRefPtr<cJQVariant> value(new cJQVariant(object));
  window->SetProperty(id, value);
}

}  // namespace

cIJQWinScriptTable* JQWinScriptGetTable(cIJQWin* window, uint32 id) {
  void* p = nullptr;
  return TablePropertyObject(window, id, kIIDJQWinScriptTable, &p) ? static_cast<cIJQWinScriptTable*>(p) : nullptr;
}

cIJQWinScriptGridStore* JQWinScriptGetGridStore(cIJQWin* window, uint32 id) {
  void* p = nullptr;
  return TablePropertyObject(window, id, kIIDJQWinScriptGridStore, &p) ? static_cast<cIJQWinScriptGridStore*>(p)
                                                                       : nullptr;
}

cIJQWinScriptTable* JQWinScriptMakeTable(cIJQWin* window, uint32 id) {
  if (!window) return nullptr;
  if (cIJQWinScriptTable* table = JQWinScriptGetTable(window, id)) return table;
  auto* table = new cScriptTableObject();
  table->AddRef();
  StoreTableObject(window, id, table);
  return table;
}

cIJQWinScriptGridStore* JQWinScriptMakeGridStore(cIJQWin* window, uint32 id) {
  if (!window) return nullptr;
  if (cIJQWinScriptGridStore* store = JQWinScriptGetGridStore(window, id)) return store;
  auto* store = new cScriptGridStoreObject();
  store->AddRef();
  StoreTableObject(window, id, store);
  return store;
}
