#pragma once
// Loads the program's global properties from the property files of the
// resource configuration folders into the property service, optionally
// merging a user property file filtered by name lists and gated by the
// property revision.
#include <set>
#include <string>

#include "framework/core/JQString.h"
#include "framework/util/JQPropertyMap.h"

class cJQCommandLine;

struct sJQNoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

class cKVConfigPropertyHelper {
 public:
  // Both flags start as `allow`; `target` is the map values are copied into
  // (the property service's when null).
  explicit cKVConfigPropertyHelper(bool allow, cIJQPropertyMapString* target = nullptr,
                                   cJQCommandLine* commandLine = nullptr);
  ~cKVConfigPropertyHelper();
  cKVConfigPropertyHelper(const cKVConfigPropertyHelper&) = delete;
  cKVConfigPropertyHelper& operator=(const cKVConfigPropertyHelper&) = delete;

  void LocatePropertyFiles();
  void LoadPropertyFiles();
  void ApplyLocalizedProperties();

  bool LoadPropertyFile(cIJQPropertyMapString& destination, const cJQString& path);
  void LoadPropertyList(cIJQPropertyMapString& destination, const cJQString& list);
  bool LoadUserProperties(cIJQPropertyMapString& destination, const cJQString& path);
  void BuildSavedNameSet();
  static void ReadNameList(const cJQString& path, std::set<std::string, sJQNoCaseLess>& names);
  static void CopyAllProperties(cIJQPropertyMapString& source, cIJQPropertyMapString& destination);
  static void CopyListedProperties(cIJQPropertyMapString& source, cIJQPropertyMapString& destination,
                                   const std::set<std::string, sJQNoCaseLess>& names);

  bool IsSaveAllowed() const { return mbSaveAllowed; }
  bool IsUserLayerAllowed() const { return mbUserLayerAllowed; }
  const cJQString& GetPath(uint32 index) const { return msPaths[index]; }

 private:
  bool mbSaveAllowed;
  bool mbUserLayerAllowed;
  std::set<std::string, sJQNoCaseLess> mSavedNames;
  cIJQPropertyMapString* mpService = nullptr;
  bool mbOwnsService = false;
  cJQCommandLine* mpCommandLine;
  // Saved-names list, user saved-names list, user property file, global
  // property file, localized property file, configuration folder.
  cJQString msPaths[6];
};
