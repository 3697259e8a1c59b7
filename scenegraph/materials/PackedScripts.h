#pragma once
// The tool's material scripts as package records, and the "packed:/" paths
// through which the scene graph's command-file parser reads them.
//
// The script sources (data/Res/Materials/*.matShad) are packed at build time
// into a package of the materials data folder, one text record of type
// 0xCD7FE87A per file, named after the file without its extension. At start
// the packed-path handler becomes the file access of the material parser and
// "packed:/config.matShad" the scene graph's script list: "config" and every
// script it includes ("include StandardMaterial.matShad") are read from the
// packages the resource manager holds.
#include <map>
#include <string>

#include "command/JQCommandParser.h"
#include "framework/core/JQMessage.h"
#include "persist/JQResourceKey.h"

constexpr uint32 kIIDKVPackedPathHandler = kIIDJQCommandParserFileSystem;
constexpr uint32 kTypeMaterialScriptText = 0xCD7FE87A;
// The data-folder id of "config.matShad" in the materials folder.
constexpr uint32 kDataFileMaterialScriptConfig = 0x0c9f79c6;

class cJQChangeRelay;
class cJQPersistDirectoryWatcher;
class cIJQCommandFileParser;

// The key of a packed path: the text after "packed:/" without its last "."
// and what follows, read as a resource name of type 0xCD7FE87A. False for a
// text without the prefix.
bool SGPackedPathKey(const char* path, cJQResourceKey& out);

class cKVPackedPathHandler final : public cIJQCommandParserFileSystem, public cIJQMessageListener {
 public:
  cKVPackedPathHandler() = default;
  cKVPackedPathHandler(const cKVPackedPathHandler&) = delete;
  cKVPackedPathHandler& operator=(const cKVPackedPathHandler&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  // The text begins with "packed:/".
  bool IsAbsolutePath(const char* path) override;
  // Some segment of the resource manager holds the path's key.
  bool Exists(const char* path) override;
  // The whole record and one zero byte after it; false when no record opens.
  bool ReadFile(const char* path, std::vector<char>& out) override;
  // The base path up to its last '/' followed by the relative text.
  void ResolvePath(const char* name, const char* baseFile, cJQString& out) override;
  bool TranslatePath(const char*, cJQString&) override { return false; }

  // Watches `folder` (where the packages lie) and marks `files` changed when
  // a package the scripts were read from changed on disk. The list is held
  // without a reference: it owns the parser that owns this handler.
  void WatchPackages(const char* folder, cIJQCommandFileParser* files);
  // Reopens every package a script was read from whose file changed since;
  // true when there was one (the list is then marked changed).
  bool RefreshChangedPackages();
  // A change in the watched folder refreshes the packages.
  bool DoMessage(cIJQMessage* message) override;

 private:
  ~cKVPackedPathHandler() override;
  struct sStamp {
    sint64 mnTime = 0;
    sint64 mnSize = -1;
    bool operator==(const sStamp&) const = default;
  };
  static sStamp StampOf(const std::string& path);

  uint32 mnRefCount = 0;
  std::map<std::string, sStamp> mPackages;  // packages read from, by path
  // The watcher reports to the relay, which holds no reference on this
  // handler: the handler goes with its last owner and stops the watcher.
  cJQPersistDirectoryWatcher* mpWatcher = nullptr;
  cJQChangeRelay* mpRelay = nullptr;
  cIJQCommandFileParser* mpFiles = nullptr;
};

// Packs every "*.matShad" file of `sourceFolder` (not its subfolders) into a
// new package at `packagePath`; false with a message in `error` when a file
// cannot be read, two files give one key or the package cannot be written.
bool SGPackMaterialScripts(const std::string& sourceFolder, const std::string& packagePath, std::string& error);

// The start-up set-up of the packed scripts: the first existing path of the
// data file "config.matShad" makes a packed-path handler the file access of
// the scene graph's material parser and gives "packed:/" and the file's name
// to its command-file parser (which the material manager's Update runs when
// it reports changes); the handler watches that folder. False when the
// scene-graph service, its parsers or the file are missing.
bool SGMaterialsSetUpPackedScripts();
