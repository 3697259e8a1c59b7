#include "persist/KVNewPackageFile.h"

#include "framework/core/JQString.h"
#include "framework/core/JQUnknown.h"
#include "persist/JQDBPackageFile.h"

bool KVWriteNewPackageFile(const std::string& path, const std::vector<sKVPackageRecord>& records,
                           cIJQDBFileSystem* fs) {
  if (!fs) fs = JQDBDefaultFileSystem();
  const std::string folder = JQDBPathDirectory(path);
  // A folder made here is synced into its parent, so that it lasts with the
  // package renamed into it.
  if (!folder.empty() && !JQDBMakeFolders(fs, folder)) return false;
  const std::string temp = path + ".new";
  if (fs->Exists(temp)) fs->Remove(temp);
  cJQRefPtr<cJQDBSegmentPackedFile> file(new cJQDBSegmentPackedFile());
  file->SetFileSystem(fs);
  file->Init();
  file->SetPath(cJQString(temp.c_str()));
  bool ok = file->Open(true, true);
  for (const sKVPackageRecord& r : records)
    ok = ok && file->WriteRecord(r.key, r.bytes.data(), uint32(r.bytes.size()));
  // The flush syncs the file's bytes (the header included, also when there
  // are no records) before the rename.
  ok = ok && file->Flush() && file->GetFile() && file->GetFile()->Commit();
  if (!file->Close()) ok = false;
  file->Shutdown();
  if (!ok || !fs->Rename(temp, path)) {
    if (fs->Exists(temp)) fs->Remove(temp);
    return false;
  }
  // The rename lasts through a power loss only with its folder's sync.
  return fs->SyncDirectory(folder.empty() ? "." : folder);
}
