// Log settings files ("LogSettings.cheat", "UserLogSettings.cheat": scripts of
// log-configuration commands the user may edit) of any content, run against a
// logging service: a bad line is an error of that line, never a crash, and the
// service can still write its whole settings afterwards. Slashes, backslashes
// and colons of the input are replaced, so that the file names the commands
// take stay inside the run's own log folder (a full path would be honoured).
#include <cstdint>
#include <cstdio>
#include <string>

#include "command/KVLogConfigParser.h"
#include "framework/util/JQLogService.h"
#include "framework/util/JQTextStream.h"
#include "fuzz_temp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    const std::string f = JQFuzzTempPath("Logs");
    std::filesystem::create_directories(f);
    return f;
  }();
  static const std::string script = JQFuzzTempPath("LogSettings.cheat");
  std::string text(reinterpret_cast<const char*>(data), size);
  for (char& c : text)
    if (c == '/' || c == '\\' || c == ':') c = '_';
  if (FILE* f = std::fopen(script.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  cJQRefPtr<cJQLogService> service(new cJQLogService());
  {
    cKVLogConfigParser parser;
    parser.SetContext(service.get(), folder.c_str());
    parser.ParseSettingsFile(script.c_str());
  }
  cJQRefPtr<cJQONullStream> sink(new cJQONullStream());
  service->WriteSettings(*sink);
  service->Stop();
  return 0;
}
