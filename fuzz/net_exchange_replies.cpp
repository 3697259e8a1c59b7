// The exchange service's readers of server data: the first byte chooses the
// reader and the rest is its input: the settings file "KVWebService.ini"
// (written to a temporary file and read with its safety rules), a login
// reply, a reply head whose status headers are read, or a files-exist reply
// for as many names as the first byte's high bits say.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/exchange/KVWebProtocol.h"
#include "net/http/WKHTTPClient.h"

namespace {

const std::string& SettingsPath() {
  static const std::string path = [] {
    char pattern[] = "/tmp/jq_fuzz_web_XXXXXX";
    std::string folder = mkdtemp(pattern);
    return folder + "/" + kKVWebSettingsFileName;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: {
      FILE* file = std::fopen(SettingsPath().c_str(), "wb");
      if (!file) return 0;
      std::fwrite(input.data(), 1, input.size(), file);
      std::fclose(file);
      sKVWebSettings settings;
      eKVWebSettingsRead read = KVReadWebSettings(SettingsPath().c_str(), settings);
      // Whatever was taken obeys the rules.
      if (read == eKVWebSettingsRead::kComplete || read == eKVWebSettingsRead::kMissingKeys) {
        if (!KVIsSafeServer(settings.server)) std::abort();
        for (const std::string& script : settings.scripts)
          if (!script.empty() && !KVIsSafeScriptPath(script)) std::abort();
      }
      break;
    }
    case 1: {
      sKVLoginReply reply = KVParseLoginReply(input);
      if (reply.ok && reply.error != 0) std::abort();
      KVWebErrorIndex(reply.error);
      break;
    }
    case 3: {
      const size_t names = data[0] >> 2;
      std::vector<bool> present(names, true);
      const bool read = KVParseFilesExistReply(input, names, present);
      if (present.size() != names) std::abort();
      if (read && input.empty() && names && present[0] != true) std::abort();  // an empty field is not "0"
      break;
    }
    default: {
      cWKHTTPRequest response;
      response.ParseHead(input);
      sKVStatusHeaders headers = KVReadStatusHeaders(response);
      uint32 code = static_cast<uint32>(std::strtoul(headers.code.c_str(), nullptr, 10));
      KVWebErrorText(KVWebErrorIndex(code));
      break;
    }
  }
  return 0;
}
