#pragma once
// The tool's own data, the only place the UI-script manager reads layouts and
// the images and texts they name from. Own are the program's data folders
// ("Res/" and "Sys/" of the tool's data folder, real paths with links
// resolved) minus the user folders that may lie inside them; own packages
// are the resource manager's segments whose path is own. Packages in
// Downloads/, the user's folders and the game's folders are never asked: a
// downloaded package holding a layout under the same key could otherwise
// replace a dialog.
#include <map>
#include <string>
#include <vector>

#include "framework/util/JQResourceRecord.h"
#include "framework/util/JQTagTokenizer.h"

class cJQDBSegment;
class cJQPersistResource;
class cIJQPersistResourceFactory;

class cJQWinScriptOwnData : public cIJQResourceRecordOpener {
 public:
  // Reads the folder table again; the real paths are found again only when
  // a folder's path has changed since the last time.
  void Refresh();
  // True when the real path of an existing file or folder lies inside an own
  // folder and outside the user folders.
  bool IsOwnPath(const char* path);
  bool IsOwnSegment(cJQDBSegment* segment);
  // The own segment that holds the key, first in the resource manager's
  // order (one reference), or null.
  cJQDBSegment* FindSegment(const cJQResourceKey& key);
  bool HasKey(const cJQResourceKey& key) { return Release(FindSegment(key)); }
  // Loads a resource from the own segment that holds it, past every cache
  // (a cached copy may have come from another package); one reference.
  bool LoadResource(const cJQResourceKey& key, uint32 iid, void** out);
  // The same with a given factory (for types no factory is registered for).
  bool LoadResourceWith(cIJQPersistResourceFactory* factory, const cJQResourceKey& key, uint32 iid, void** out);
  // The raw bytes of a record of an own segment.
  bool ReadBytes(const cJQResourceKey& key, std::string& out);

  // The record opener of the tag tokenizer: own segments only.
  bool OpenRecord(const cJQResourceKey& key, cIJQUnknown** record, uint32 mode) override;
  void CloseRecord(const cJQResourceKey& key, cIJQUnknown* record) override;
  bool ReadRecordText(const cJQResourceKey& key, std::vector<char>& out) override;

  // Tests: the roots in use (real paths, each ending in '/').
  const std::vector<std::string>& OwnRoots() const { return mOwn; }

 private:
  static bool Release(cJQDBSegment* segment);
  bool Inside(const std::string& real);
  std::vector<std::string> mFolderPaths;  // the table's paths the roots were made from
  std::vector<std::string> mOwn;
  std::vector<std::string> mExcluded;
  std::map<std::string, bool> mSegmentPaths;  // segment path -> own
};

// The real path of an existing entry (links resolved; letter case found
// through the resolver), empty when there is none.
std::string JQWinScriptRealPath(const char* path);
