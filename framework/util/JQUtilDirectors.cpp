/*
 * Builds one class director per utility module, mapping class ids to the small creator functions
 * above the getters. The first call to a getter makes and fills its director; later calls return
 * the same pointer.
 */
#include "framework/util/JQUtilDirectors.h"

#include "framework/util/JQTagTokenizer.h"
#include "framework/util/JQXmlReader.h"
#include "framework/util/JQXmlWriter.h"

namespace {

class cModuleDirector final : public cJQCOMDirector {
 public:
  explicit cModuleDirector(uint32 id) : mnId(id) {}
  uint32 GetDirectorId() override { return mnId; }

 private:
  uint32 mnId;
};

cIJQUnknown* NewReader() { return JQNewXMLReader(); }
// The null handler inherits cIJQUnknown through five bases, so the conversion must name one. This
// is the base its QueryInterface also returns for kIIDJQUnknown.
cIJQUnknown* NewNullHandler() { return static_cast<cIJQXMLContentHandler*>(new cJQXMLNullHandler()); }
cIJQUnknown* NewStringWriter() { return JQNewXMLStringWriter(); }
cIJQUnknown* NewFileWriter() { return JQNewXMLFileWriter(); }
cIJQUnknown* NewTokenizer() { return new cJQTagTokenizer(); }
cIJQUnknown* NewAttributeMap() { return new cJQTagAttributeMap(); }

}  // namespace

cJQCOMDirector* JQGetXMLReaderDirector() {
  // The static is initialised once, even with several threads arriving together, and both classes
  // are registered before the pointer is returned.
  static cModuleDirector* director = [] {
    auto* d = new cModuleDirector(kJQXMLModuleDirectorID);
    d->RegisterClass(kClsidJQXMLReader, &NewReader);
    d->RegisterClass(kClsidJQXMLNullHandler, &NewNullHandler);
    return d;
  }();
  return director;
}

cJQCOMDirector* JQGetXMLWriterDirector() {
  static cModuleDirector* director = [] {
    auto* d = new cModuleDirector(kJQXMLWriterModuleDirectorID);
    d->RegisterClass(kClsidJQXMLFileWriter, &NewFileWriter);
    d->RegisterClass(kClsidJQXMLWriter, &NewStringWriter);
    return d;
  }();
  return director;
}

cJQCOMDirector* JQGetTagTokenizerDirector() {
  static cModuleDirector* director = [] {
    auto* d = new cModuleDirector(kJQTagTokenizerDirectorID);
    d->RegisterClass(kClsidJQTagTokenizer, &NewTokenizer);
    d->RegisterClass(kClsidJQTagAttributeMap, &NewAttributeMap);
    return d;
  }();
  return director;
}
