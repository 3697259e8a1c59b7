#pragma once
// The data-folder table: every folder and data file the program uses has a
// 32-bit id, defined by a parent id and one or more names (the most recent
// first). Ids resolve to one path (the primary names of the parent chain) or
// to a list of search paths (every name combination). An override table
// holds localized definitions that win over the base table.
#include <map>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/core/JQUnknown.h"
#include "framework/util/JQDataFolderIds.h"

class cJQCommandLine;

constexpr uint32 kIIDDataFolders = 0xEBABD35C;

constexpr uint32 kDataFolderUserData = 0x2BCFCE83;
constexpr uint32 kDataFolderSiblingDownloads = 0x4E36C5A3;
constexpr uint32 kDataFolderSys = 0xEC43275C;
constexpr uint32 kDataFolderRes = 0xEC432753;
constexpr uint32 kDataFolderResConfig = 0xCC9F7591;
constexpr uint32 kDataFolderLocalizedRes = 0x6CD89F8D;
constexpr uint32 kDataFolderUserConfig = 0xADE2E3BA;
constexpr uint32 kDataFolderThumbnails = 0x0BE3CA74;
constexpr uint32 kDataFolderDownloads = 0x2C900C4C;
constexpr uint32 kDataFolderNeighborhoods = 0x4C4324C5;
constexpr uint32 kDataFolderHTTPCache = 0xCE02AEB0;
constexpr uint32 kDataFolderContentRegistry = 0xEDB70C55;
constexpr uint32 kDataFolderLogs = 0x4D4896BA;
constexpr uint32 kDataFolderObjects = 0x2BD0234D;
constexpr uint32 kDataFolderCatalog = 0x2BD051F9;
constexpr uint32 kDataFolderBins = 0x8C4F2DBA;
constexpr uint32 kDataFolderSkins = 0xCBE2F142;
constexpr uint32 kDataFolderLotTemplates = 0xAC4F3639;
constexpr uint32 kDataFolderGlobalLots = 0x2C891701;
constexpr uint32 kDataFolderMaterials = 0xCDD17ED5;
constexpr uint32 kDataFolderQels3D = 0xCC4368F3;
constexpr uint32 kDataFolderText = 0xCC9F6E91;
constexpr uint32 kDataFolderUI = 0x6CBE1CA3;
constexpr uint32 kDataFolderSound = 0xCCBE1C05;
constexpr uint32 kDataFileGroupsCache = 0xCD93CB0D;
constexpr uint32 kDataFileGraphicsRules = 0x4C9F74FE;
constexpr uint32 kDataFileWebServiceIni = 0x0C96C95A;
constexpr uint32 kDataFileCameras = 0x8C9F7A34;

using tJQStringList = std::vector<cJQString>;

class cIKVDataFolders : public cIJQUnknown {
 public:
  virtual const char* GetBaseDirectory0() = 0;
  virtual const char* GetBaseDirectory1() = 0;
  virtual const char* GetBaseDirectory2() = 0;
  virtual const char* GetBaseDirectory3() = 0;
  virtual void DefineFolder(uint32 id, uint32 parent, const char* name, bool override) = 0;
  virtual bool GetFolderPath(uint32 id, cIJQString* out, bool passThrough = true, bool baseOnly = false) = 0;
  virtual bool GetFolderPathList(uint32 id, tJQStringList* out, bool passThrough = true, bool baseOnly = false) = 0;
  virtual bool IsFolderDefined(uint32 id) = 0;
  virtual bool IsPathOutsideOverrideFolders(const cIJQString& path) = 0;
  virtual bool IsFolderOutsideOverrideFolders(uint32 id) = 0;
  virtual void Reserved(uint32) {}

 protected:
  virtual ~cIKVDataFolders() = default;
};

class cKVDataFolders : public cIKVDataFolders {
 public:
  cKVDataFolders() = default;

  bool QueryInterface(uint32 iid, void** out) override;

  const char* GetBaseDirectory0() override { return msBase[0].ToChar(); }
  const char* GetBaseDirectory1() override { return msBase[1].ToChar(); }
  const char* GetBaseDirectory2() override { return msBase[2].ToChar(); }
  const char* GetBaseDirectory3() override { return msBase[3].ToChar(); }
  void DefineFolder(uint32 id, uint32 parent, const char* name, bool override) override;
  bool GetFolderPath(uint32 id, cIJQString* out, bool passThrough = true, bool baseOnly = false) override;
  bool GetFolderPathList(uint32 id, tJQStringList* out, bool passThrough = true, bool baseOnly = false) override;
  bool IsFolderDefined(uint32 id) override { return mOverride.count(id) != 0; }
  bool IsPathOutsideOverrideFolders(const cIJQString& path) override;
  bool IsFolderOutsideOverrideFolders(uint32 id) override;

  virtual bool ResolveFolderPath(uint32 id, cIJQString& out, bool passThrough, bool baseOnly);
  virtual bool ResolveFolderPathList(uint32 id, tJQStringList& out, bool passThrough, bool baseOnly);
  // Fills the four base directories (and may define folders of its own).
  virtual void LoadBaseDirectories() = 0;
  // Calls LoadBaseDirectories, then defines the standard table.
  virtual void RegisterStandardFolders();

 protected:
  // The command line the logs-folder rule reads; the framework's by default.
  virtual cJQCommandLine* GetCommandLineForFolders();
  // The game's "Game Registry" App Paths value (the logs-folder rule).
  virtual bool GetGameRegistryValue(cJQString& out);

  struct sEntry {
    uint32 parent;
    std::vector<cJQString> names;  // most recent first
  };
  const sEntry* Lookup(uint32 id, bool baseOnly) const;

  cJQString msBase[4];
  std::map<uint32, sEntry> mBase;
  std::map<uint32, sEntry> mOverride;
};

// The global accessors other subsystems call: on first use they ask the
// application object for the table (interface 0xEBABD35C) and keep it.
bool GetDataFolderPath(uint32 id, cIJQString* out, bool passThrough = true, bool baseOnly = false);
bool GetDataFolderPathList(uint32 id, tJQStringList* out, bool passThrough = true, bool baseOnly = false);
bool IsDataFolderDefined(uint32 id);
void DefineDataFolder(uint32 id, uint32 parent, const char* name, bool override);
const char* GetDataFolderBaseDir();
// Sets (or, with null, forgets) the table the accessors use; the application
// owns it. Tests install their own table here.
void JQSetDataFolders(cIKVDataFolders* folders);
cIKVDataFolders* JQGetDataFolders();

// Appends `part` to `path` so that where they meet there is one separator
// when either side has one ("a/" + "/b" gives "a/b"); an empty path takes the
// part as it is. Folder paths end in a separator and names may begin with
// one, so plain appending would make "//".
void KVAppendPath(cIJQString& path, const char* part);
