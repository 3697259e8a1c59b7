#include "framework/util/JQSystemPath.h"

#include "platform/win/JQWinPath.h"

std::string JQToSystemPath(const char* path, bool forCreate) {
  (void)forCreate;  // a missing last part is kept as given either way
  std::string out;
  nJQWin::JQResolvePath(path ? path : "", out);
  return out;
}
