#pragma once
// A package file the benchmarks write or read: made, set up and opened at
// `path` (for writing too when `write`); the caller releases it.
#include <string>

#include "persist/JQDBPackageFile.h"

inline cJQDBSegmentPackedFile* OpenBenchPackage(const std::string& path, bool write) {
  auto* p = new cJQDBSegmentPackedFile;
  p->AddRef();
  p->Init();
  p->SetPath(cJQString(path.c_str()));
  p->Open(true, write);
  return p;
}
