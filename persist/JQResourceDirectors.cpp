#include "persist/JQResourceDirectors.h"

#include "persist/JQDBCompression.h"
#include "persist/JQDBDirectoryFiles.h"
#include "persist/JQDBMultiPackage.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQPersistDirectoryWatcher.h"
#include "persist/JQPersistResource.h"
#include "persist/JQPersistSerializer.h"
#include "persist/JQResourceManager.h"
#include "persist/WKWinKeyAcceleratorRes.h"

namespace {

class cResourceModuleDirector final : public cJQCOMDirector {
 public:
  cResourceModuleDirector() {
    RegisterClass(kClsidJQDBSegmentMultiPackage, [] { return Face(new cJQDBSegmentMultiPackage()); });
    RegisterClass(kClsidJQDBSegmentPackedFile, [] { return Face(new cJQDBSegmentPackedFile()); });
    RegisterClass(kClsidJQDBSegmentDirectoryFiles,
                  [] { return static_cast<cIJQUnknown*>(static_cast<cJQDBSegment*>(new cJQDBSegmentDirectoryFiles())); });
    RegisterClass(kClsidStringResourceFactory,
                  [] { return static_cast<cIJQUnknown*>(static_cast<cIJQPersistResourceFactory*>(new cJQStringResourceFactory())); });
    RegisterClass(kClsidJQResourceManager,
                  [] { return static_cast<cIJQUnknown*>(static_cast<cIJQSystemService*>(new cJQResourceManager())); });
    RegisterClass(kClsidKeyAcceleratorFactory,
                  [] { return static_cast<cIJQUnknown*>(static_cast<cIJQPersistResourceFactory*>(new cWKKeyAcceleratorFactory())); });
    RegisterClass(kClsidJQPersistReader,
                  [] { return static_cast<cIJQUnknown*>(static_cast<cIJQPersistReader*>(new cJQPersistReader())); });
    RegisterClass(kClsidJQPersistWriter,
                  [] { return static_cast<cIJQUnknown*>(static_cast<cIJQPersistWriter*>(new cJQPersistWriter())); });
    RegisterClass(kClsidJQCompressor, [] { return static_cast<cIJQUnknown*>(new cJQCompressor()); });
    RegisterClass(kClsidBinaryResourceFactory,
                  [] { return static_cast<cIJQUnknown*>(static_cast<cIJQPersistResourceFactory*>(new cJQBinaryResourceFactory())); });
    RegisterClass(kClsidJQPersistDirectoryWatcher,
                  [] { return static_cast<cIJQUnknown*>(static_cast<cJQUnknown*>(new cJQPersistDirectoryWatcher())); });
    RegisterClass(kClsidBinaryResource,
                  [] { return static_cast<cIJQUnknown*>(static_cast<cJQPersistResource*>(new cJQBinaryResource())); });
  }
  uint32 GetDirectorId() override { return kJQResourceModuleDirectorId; }

 private:
  static cIJQUnknown* Face(cJQDBSegment* segment) { return segment; }
};

}  // namespace

cJQCOMDirector* JQGetResourceModuleDirector() {
  static cResourceModuleDirector* director = new cResourceModuleDirector();
  return director;
}
