// Arbitrary bytes as the camera script "cameras.txt", run through a plain
// parser with the camera commands as the camera manager sets it up. A script
// error is an answer; a crash, a hang or a definition whose default indices
// or constraint break the commands' rules is a fault.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/camera/KVCameraConfig.h"
#include "command/JQCommandParser.h"
#include "framework/util/JQTextStream.h"

namespace {

// Keeps scripts away from the file system.
class cNoFiles : public cIJQCommandParserFileSystem {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool IsAbsolutePath(const char*) override { return true; }
  bool Exists(const char*) override { return false; }
  bool ReadFile(const char*, std::vector<char>&) override { return false; }
  void ResolvePath(const char* name, const char*, cJQString& out) override { out = name; }
  bool TranslatePath(const char* path, cJQString& out) override {
    out = path;
    return true;
  }
};

void Check(const cKVCameraDefinition& d) {
  // A default index is only stored below the count of the list its line
  // appended to, and lists only grow.
  if (d.mnDefaultZoom != 0 && d.mnDefaultZoom >= d.mZoomDistances.size()) std::abort();
  if (d.mnDefaultOrientation != 0 && d.mnDefaultOrientation >= d.mOrientations.size()) std::abort();
  if (!d.mConstraint.empty() && d.mConstraint.size() != 4) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cNoFiles files;
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // scripts are zero-terminated
  cJQRefPtr<cKVCameraConfig> config(new cKVCameraConfig());
  config->RegisterCameraTypes();
  {
    cJQRefPtr<cJQCommandParser> parser(new cJQCommandParser);
    parser->RegisterBuiltinCommands(false);
    parser->SetOutput(new cJQONullStream);
    parser->SetFileAccess(&files);
    config->RegisterCommands(parser.get());
    parser->SetVersionRange(1, 4);
    try {
      parser->ParseText(text.data(), static_cast<uint32>(text.size()), "cameras.txt");
    } catch (const cIJQExceptionBase&) {
    }
    parser->Shutdown();
  }
  for (const cKVCameraDefinition& d : config->GetDefinitions()) Check(d);
  return 0;
}
