// Runs arbitrary bytes as a command script and as an expression: every
// malformed input must end in a script error, never a crash or a hang.
#include <cstdint>
#include <string>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cNoFiles files;
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // scripts are zero-terminated
  {
    cJQRefPtr<cJQCommandParser> parser(new cJQCommandParser);
    parser->RegisterBuiltinCommands(false);
    parser->SetOutput(new cJQONullStream);
    parser->SetFileAccess(&files);
    std::string copy = text;
    try {
      parser->ParseText(copy.data(), static_cast<uint32>(copy.size()), "fuzz");
    } catch (const cIJQExceptionBase&) {
    }
    try {
      cJQExpressionValue v;
      parser->GetExpressionEvaluator()->Evaluate(v, text.c_str());
    } catch (const cIJQExceptionBase&) {
    }
    parser->Shutdown();
  }
  return 0;
}
