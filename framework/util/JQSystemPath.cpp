#include "framework/util/JQSystemPath.h"

std::string JQToSystemPath(const char* path, bool forCreate) {
  (void)forCreate;
  std::string result = path ? path : "";
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}
