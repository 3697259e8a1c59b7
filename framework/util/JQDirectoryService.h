#pragma once
// The directory service: where the program lives and where its data and
// plug-ins are. The data and plug-in folders come from the program's own ini
// file (program name + ".ini", section "Directories", keys "Data" and
// "PlugIn") or default to the application folder and its "Plugins" folder.
// Every value is worked out on first use and kept; every folder text ends
// with a separator.
#include "framework/core/JQDirectoryServiceIf.h"
#include "framework/core/JQString.h"
#include "framework/core/JQSystemService.h"

constexpr uint32 kDirectoryService = kServiceIdDirectory;  // 0x2073215D
constexpr sint32 kDirectoryServicePriority = 2000000;

class cJQDirectoryService : public cJQSystemService, public cIJQDirectoryService {
 public:
  cJQDirectoryService();
  ~cJQDirectoryService() override;

  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  // From the program's module file name.
  virtual void InitProgramPaths();
  // Tests the current medium root.
  virtual bool ReadMediumInfo();
  // Fills the program paths from a given program file (a name of 260 bytes or
  // more counts as empty).
  void InitProgramPathsFrom(const char* programFile);

  const char* GetProgramDrive() override;
  const char* GetAppDirectory() override;
  const char* GetProgramName() override;
  const char* GetProgramExtension() override;
  const char* GetDataDirectory() override;
  const char* GetPlugInDirectory() override;
  const char* GetMediumRoot() override;
  const char* GetMediumAppDirectory() override;
  const char* GetMediumDataDirectory() override;
  const char* GetMediumPlugInDirectory() override;
  bool LocateMedium() override;
  void SetUseMediumIni(bool use) override { mbUseMediumIni = use; }
  void SetSearchMedium(bool search) override { mbSearchMedium = search; }
  void SetMediumVolumeLabel(const cIJQString& label) override { msMediumLabel.Assign(label); }
  void SetMediumMarkerFile(const cIJQString& path) override { msMediumMarker.Assign(path); }
  bool SetAppDirectory(const cIJQString& path) override;
  bool SetDataDirectory(const cIJQString& path) override;
  bool SetPlugInDirectory(const cIJQString& path) override;
  void GetPlugInsFolderName(cIJQString& out) override { out.Assign(msPlugInFolderName); }
  void SetPlugInsFolderName(const cIJQString& name) override { msPlugInFolderName.Assign(name); }

 protected:
  // The medium root ReadMediumInfo looks at.
  void SetMediumRoot(const char* root) { msMediumRoot = root ? root : ""; }

 private:
  void EnsureProgramPaths();
  void ReadFolderFromIni(const char* key, cJQString& folder, bool plugIn);

  bool mbDataKnown = false;
  bool mbPlugInKnown = false;
  bool mbProgramPathsKnown = false;
  cJQString msProgramDrive;
  cJQString msAppDirectory;
  cJQString msProgramName;
  cJQString msProgramExtension;
  cJQString msDataDirectory;
  cJQString msPlugInDirectory;
  cJQString msPlugInFolderName{"Plugins"};
  bool mbMediumKnown = false;
  cJQString msMediumRoot;
  cJQString msMediumAppDirectory;
  cJQString msMediumDataDirectory;
  cJQString msMediumPlugInDirectory;
  cJQString msMediumLabel;
  cJQString msMediumMarker;
  bool mbUseMediumIni = false;
  bool mbSearchMedium = false;
};

// The registered service, through the framework; null without one.
cIJQDirectoryService* JQGetDirectoryService();
