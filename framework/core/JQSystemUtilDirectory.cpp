// The directory-service helper of the system utilities. It reaches the
// directory service (implemented in a later module) only through its
// interface and the framework's service table, so nothing of that module is
// included or linked here.
#include "framework/core/JQDirectoryServiceIf.h"
#include "framework/core/JQSystemService.h"
#include "framework/core/JQSystemUtil.h"

bool JQCopyDirectoryServicePath(cIJQString* out) {
  if (!out) return false;
  cJQServicePtr<cIJQDirectoryService> service(kServiceIdDirectory, kIIDJQDirectoryService);
  if (!service) return false;
  const char* path = service->GetPlugInDirectory();
  out->AssignCString(path ? path : "");
  return true;
}
