// The directory-service helper of the system utilities. It reaches the
// directory service (a later module) only through its interface and the
// framework's service table, so nothing of that module is linked here.
#include "framework/core/JQSystemUtil.h"
#include "framework/util/JQDirectoryService.h"

bool JQCopyDirectoryServicePath(cIJQString* out) {
  if (!out) return false;
  cJQServicePtr<cIJQDirectoryService> service(kServiceIdDirectory, kIIDJQDirectoryService);
  if (!service) return false;
  const char* path = service->GetPlugInDirectory();
  out->AssignCString(path ? path : "");
  return true;
}
