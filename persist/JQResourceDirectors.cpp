/*
 * Builds the class directory of the resource module: a table from class ids to small functions
 * that each make one new object. The director fills its table in its constructor, so it is
 * complete as soon as the object exists. A caller gets the one shared director from
 * JQGetResourceModuleDirector, and a lookup by class id then runs the matching function and yields
 * a cIJQUnknown pointer. The token factory does not go in directly but through a wrapper that
 * gives it the resource factory interface.
 */
#include "persist/JQResourceDirectors.h"

#include "persist/JQDBCompression.h"
#include "persist/JQDBDirectoryFiles.h"
#include "persist/JQDBMultiPackage.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQDBRecordFileView.h"
#include "persist/JQPersistDirectoryWatcher.h"
#include "persist/JQPersistResource.h"
#include "persist/JQPersistSerializer.h"
#include "persist/JQResourceManager.h"
#include "persist/WKWinKeyAcceleratorRes.h"
#include "framework/util/JQTokenStream.h"

namespace {

// The token resource factory of the serialization streams, seen through the
// resource factory interface: resources are made by class id and read and
// written through token streams on the record.
class cTokenResourceFactoryFace final : public cJQPersistResourceFactory {
 public:
  // The wrapper makes its own token factory and holds it by reference pointer for its whole life,
  // so the forwarding calls below need no null check.
  cTokenResourceFactoryFace() : mpTokens(new cJQTokenResourceFactory()) {}
  bool CreateResource(uint32 clsid, uint32 iid, void** out) override { return mpTokens->CreateResource(clsid, iid, out); }
  bool ReadResource(cIJQUnknown* resource, cIJQUnknown* record) override {
    return mpTokens->ReadResource(resource, record);
  }
  bool WriteResource(cIJQUnknown* resource, cIJQUnknown* record) override {
    return mpTokens->WriteResource(resource, record);
  }
  // Token resources pass through records here, so both plain stream calls report failure without
  // touching the stream. A caller must use ReadResource and WriteResource instead.
  bool ReadFromStream(cIJQUnknown*, cJQIStream&) override { return false; }
  bool WriteToStream(cIJQUnknown*, cJQOStream&) override { return false; }

 private:
  cJQRefPtr<cJQTokenResourceFactory> mpTokens;
};

class cResourceModuleDirector final : public cJQCOMDirector {
 public:
  cResourceModuleDirector() {
    RegisterClass(kClsidJQDBRecordFileView, [] { return static_cast<cIJQUnknown*>(new cJQDBRecordFileView()); });
    // The segment classes go through Face, which turns the concrete pointer into a cJQDBSegment
    // pointer and then into cIJQUnknown.
    RegisterClass(kClsidJQDBSegmentMultiPackage, [] { return Face(new cJQDBSegmentMultiPackage()); });
    RegisterClass(kClsidJQDBSegmentPackedFile, [] { return Face(new cJQDBSegmentPackedFile()); });
    RegisterClass(kClsidJQDBSegmentDirectoryFiles,
                  [] { return static_cast<cIJQUnknown*>(static_cast<cJQDBSegment*>(new cJQDBSegmentDirectoryFiles())); });
    // The inner cast names the base through which cIJQUnknown is reached. Where a class inherits
    // it along more than one path, a direct cast would be ambiguous and would not compile, so keep
    // both steps when adding a class.
    RegisterClass(kClsidStringResourceFactory,
                  [] { return static_cast<cIJQUnknown*>(static_cast<cIJQPersistResourceFactory*>(new cJQStringResourceFactory())); });
    RegisterClass(kClsidJQResourceManager,
                  [] { return static_cast<cIJQUnknown*>(static_cast<cIJQSystemService*>(new cJQResourceManager())); });
    RegisterClass(kClsidJQTokenResourceFactory, [] {
      return static_cast<cIJQUnknown*>(static_cast<cIJQPersistResourceFactory*>(new cTokenResourceFactoryFace()));
    });
    RegisterClass(kClsidKeyAcceleratorFactory,
                  [] { return static_cast<cIJQUnknown*>(static_cast<cIJQPersistResourceFactory*>(new cWKKeyAcceleratorFactory())); });
    RegisterClass(kClsidJQPersistObjectTable, [] { return JQNewPersistObjectTable(); });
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
  // The static is set up once, on the first call, and later calls return the same pointer. The
  // director is not deleted here, so it stays valid even while other statics are being destroyed
  // at exit.
  static cResourceModuleDirector* director = new cResourceModuleDirector();
  return director;
}
