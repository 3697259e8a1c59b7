#pragma once
// Writing a whole package at once: the records go into a packed-file package
// made beside the target as "<path>.new", which is renamed over the target
// only once every record is written and flushed, so a reader never sees a
// half-written package.
#include <string>
#include <vector>

#include "persist/JQDBFileIO.h"
#include "persist/JQResourceKey.h"

struct sKVPackageRecord {
  cJQResourceKey key;
  std::string bytes;
};

// False (and no file left behind) when any write, the flush or the rename
// fails. The target's folder is created when missing. Every file and folder
// goes through `fs` (the host's when null).
bool KVWriteNewPackageFile(const std::string& path, const std::vector<sKVPackageRecord>& records,
                           cIJQDBFileSystem* fs = nullptr);
