#include "persist/KVNewPackageFile.h"

#include <filesystem>
#include <system_error>

#include "framework/core/JQString.h"
#include "framework/core/JQUnknown.h"
#include "persist/JQDBPackageFile.h"

bool KVWriteNewPackageFile(const std::string& path, const std::vector<sKVPackageRecord>& records) {
  std::error_code ec;
  const std::filesystem::path target(path);
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  const std::string temp = path + ".new";
  std::filesystem::remove(temp, ec);
  cJQRefPtr<cJQDBSegmentPackedFile> file(new cJQDBSegmentPackedFile());
  file->Init();
  file->SetPath(cJQString(temp.c_str()));
  bool ok = file->Open(true, true);
  for (const sKVPackageRecord& r : records)
    ok = ok && file->WriteRecord(r.key, r.bytes.data(), uint32(r.bytes.size()));
  ok = ok && file->Flush();
  file->Close();
  file->Shutdown();
  if (ok) std::filesystem::rename(temp, target, ec);
  if (!ok || ec) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}
