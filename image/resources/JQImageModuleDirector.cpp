/*
 * Binds each of four class ids to a lambda that makes a new object, and hands out the one director
 * holding those bindings. The inner cast in each lambda settles which base the returned
 * cIJQUnknown pointer comes through.
 */
#include "image/resources/JQImageModuleDirector.h"

#include "framework/util/JQCursor.h"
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
    RegisterClass(kClsidJQCursor, [] { return static_cast<cIJQUnknown*>(static_cast<cIJQCursor*>(new cJQCursor())); });
    RegisterClass(kClsidJQCursorFactory, [] {
      return static_cast<cIJQUnknown*>(static_cast<cIJQPersistResourceFactory*>(new cJQCursorFactory()));
    });
  }
  uint32 GetDirectorId() override { return kJQImageModuleDirectorId; }
};

cImageModuleDirector& Director() {
  // Built, with its registrations, on the first call. It is held by pointer, so no static
  // destructor removes it at exit.
  static cImageModuleDirector* director = new cImageModuleDirector();
  return *director;
}

}  // namespace

cJQCOMDirector* JQGetImageModuleDirector() { return &Director(); }
