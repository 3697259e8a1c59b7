#pragma once
// Data-folder tables of the configuration tests' own: the logs folder a test
// sets, and, in the second, the graphics rules scripts it lists.
#include <string>
#include <vector>

#include "persist/KVDataFolders.h"

namespace commontest {

// The logs folder is `logs`; no other folder and no list of files.
class LogsFolderTable : public cKVDataFolders {
 public:
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void LoadBaseDirectories() override {}
  bool GetFolderPath(uint32 id, cIJQString* out, bool, bool) override {
    if (id != kDataFolderLogs) return false;
    out->AssignCString(logs.c_str());
    return true;
  }
  bool GetFolderPathList(uint32, tJQStringList*, bool, bool) override { return false; }
  std::string logs;
};

// The same, and the graphics rules scripts are those in `rules` (none when
// it is empty).
class RulesFolderTable final : public LogsFolderTable {
 public:
  bool GetFolderPathList(uint32 id, tJQStringList* out, bool, bool) override {
    if (id != kDataFileGraphicsRules) return false;
    for (const std::string& p : rules) out->emplace_back(p.c_str());
    return true;
  }
  std::vector<std::string> rules;
};

}  // namespace commontest
