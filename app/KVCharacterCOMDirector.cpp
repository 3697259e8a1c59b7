/*
 * Creates a fixed table of services through the COM object at start-up and registers each with the
 * framework. OnStart walks the table in order and passes over an entry that fails, so start-up
 * goes on with the rest.
 */
#include "app/KVCharacterCOMDirector.h"

#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQSystemService.h"

namespace {

struct sServiceClass {
  uint32 clsid;
  uint32 iid;
};

// Face system, character system, skin catalogue.
constexpr sServiceClass kServices[] = {
    {0xEB7D6500, 0xCB7D64F8},
    {0x2C4F295B, 0x2C4F2954},
    {0x0BCF1B60, 0x0BCF1B58},
};

}  // namespace

bool cKVCharacterCOMDirector::OnStart(cIJQCOM* com) {
  if (!com) return true;
  cIJQFrameWork* framework = com->GetFrameWork();
  if (!framework) framework = JQFrameWorkInstance();
  for (const sServiceClass& s : kServices) {
    cJQRefPtr<cIJQUnknown> object;
    if (!com->CreateObject(s.clsid, s.iid, object.AsOutVoid()) || !object) continue;
    cJQRefPtr<cIJQSystemService> service;
    if (!object->QueryInterface(kIIDJQSystemService, service.AsOutVoid()) || !service) continue;
    // With no framework from either source, the service is created but registered nowhere.
    if (framework) framework->RegisterService(service.get());
  }
  return true;
}

cKVCharacterCOMDirector* KVGetCharacterCOMDirector() {
  static cKVCharacterCOMDirector* director = new cKVCharacterCOMDirector();
  return director;
}
