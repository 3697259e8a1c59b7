#include "image/resources/JQImageModuleDirector.h"

#include "image/resources/JQImageResources.h"

namespace {

class cImageModuleDirector final : public cJQCOMDirector {
 public:
  cImageModuleDirector() {
    RegisterClass(kClsidJQImageBufferService, [] {
      return static_cast<cIJQUnknown*>(static_cast<cIJQPersistResourceFactory*>(new cJQImageBufferService()));
    });
    RegisterClass(kClsidJQImageResourceService, [] {
      return static_cast<cIJQUnknown*>(static_cast<cIJQPersistResourceFactory*>(new cJQImageResourceService()));
    });
  }
  uint32 GetDirectorId() override { return kJQImageModuleDirectorId; }
};

cImageModuleDirector& Director() {
  static cImageModuleDirector* director = new cImageModuleDirector();
  return *director;
}

}  // namespace

cJQCOMDirector* JQGetImageModuleDirector() { return &Director(); }

void JQImageModuleAddCursorClasses(tJQFactory cursorObject, tJQFactory cursorFactory) {
  if (cursorObject) Director().RegisterClass(kClsidJQCursor, cursorObject);
  if (cursorFactory) Director().RegisterClass(kClsidJQCursorFactory, cursorFactory);
}
