#pragma once
// Level-of-detail settings: whether shapes may use their lower levels of
// detail ("useLODs"), a forced level ("lodOverride"), and the table of size
// thresholds that LOD command files fill through cLODParser's "LOD" command.
// The scene-graph service makes, starts and stops one; shapes ask it through
// IsLODEnabled.
#include <utility>
#include <vector>

#include "command/JQCommandFileParser.h"
#include "command/JQCommandParser.h"
#include "framework/core/JQMessage.h"
#include "scenegraph/core/SGCore.h"

constexpr uint32 kClsidLODParser = 0x8C6828AA;
constexpr uint32 kPropUseLODs = 0xCC6887AB;
constexpr uint32 kPropLODOverride = 0x8C7DF62A;
// The highest level a "LOD" line stores.
constexpr sint32 kMaxLODLevel = 30;

// The command parser of LOD files: the built-in commands and "LOD level size".
class cLODParser final : public cJQCommandParser {
 public:
  struct sEntry {
    sint32 size;
    sint32 level;
  };
  bool RegisterBuiltinCommands(bool caseSensitive) override;
  // Both as the base, then the table is emptied.
  bool Shutdown() override;
  void Reset() override;

  void AddEntry(sint32 size, sint32 level) { mTable.push_back({size, level}); }
  // By size, ascending.
  void SortTable();
  const std::vector<sEntry>& GetTable() const { return mTable; }

 private:
  std::vector<sEntry> mTable;
};

class cILODSettings : public cISGLODSettings {
 public:
  // Runs the LOD command file at the path (and the files added before) and
  // sorts the table. False when one of the files is missing or has an error.
  virtual bool LoadFile(const char* path) = 0;
  // Runs the files again when one changed on disk; false when it ran nothing
  // or a file failed.
  virtual bool Reload() = 0;
  // Tells every shape reference node's parts and every skin's paired objects
  // in the live scenes to refresh.
  virtual void RefreshScenes() = 0;
  // The level of the first size threshold not below the larger of the two
  // (truncated) sizes; the last entry's level past the end; 0 with no table.
  virtual sint32 GetLODLevel(float32 width, float32 height) = 0;
  // "useLODs" set and a table with at least one entry.
  virtual bool IsEnabled() = 0;
  // -1 for none.
  virtual sint32 GetOverride() = 0;

 protected:
  ~cILODSettings() = default;
};

class cLODSettings final : public cILODSettings, public cIJQMessageListener {
 public:
  cLODSettings() = default;
  cLODSettings(const cLODSettings&) = delete;
  cLODSettings& operator=(const cLODSettings&) = delete;

  // 1 and kIIDLODSettings with the settings.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  // Follows the two properties (the property service tells their values at
  // once), makes the LOD parser and the command-file parser that runs it.
  bool Init() override;
  bool Shutdown() override;
  bool LoadFile(const char* path) override;
  bool Reload() override;
  void RefreshScenes() override;
  sint32 GetLODLevel(float32 width, float32 height) override;
  bool IsEnabled() override;
  sint32 GetOverride() override { return mnOverride; }

  // "lodOverride": a carried value is stored (0 as -1). "useLODs": a carried
  // value that differs is stored and the scenes refreshed. Other types: false.
  bool DoMessage(cIJQMessage* message) override;

  cLODParser* GetParser() const { return mpLODParser.get(); }

 private:
  ~cLODSettings();
  uint32 mnRefCount = 0;
  bool mbUseLODs = true;
  sint32 mnOverride = -1;
  cJQRefPtr<cIJQCommandFileParser> mpFileParser;
  cJQRefPtr<cLODParser> mpLODParser;
};

// The shapes' query: whether levels of detail are in use; when they are and
// `override` is given, it receives the forced level (0 for none). The
// scene-graph service is looked up again after the service table changed.
bool IsLODEnabled(sint32* override);
