#pragma once
// The directory service's interface: where the program lives and where its
// data and plug-ins are. The service itself is in framework/util; the
// interface sits here, in the lowest module that asks the service, so the
// framework's own helpers reach it through the service table without
// including a later module. Its ids are in JQSystemService.h.
#include "framework/core/JQString.h"
#include "framework/core/JQUnknown.h"

class cIJQDirectoryService : public cIJQUnknown {
 public:
  virtual const char* GetProgramDrive() = 0;
  virtual const char* GetAppDirectory() = 0;
  virtual const char* GetProgramName() = 0;
  virtual const char* GetProgramExtension() = 0;
  virtual const char* GetDataDirectory() = 0;
  virtual const char* GetPlugInDirectory() = 0;
  virtual const char* GetMediumRoot() = 0;
  virtual const char* GetMediumAppDirectory() = 0;
  virtual const char* GetMediumDataDirectory() = 0;
  virtual const char* GetMediumPlugInDirectory() = 0;
  virtual bool LocateMedium() = 0;
  virtual void SetUseMediumIni(bool use) = 0;
  virtual void SetSearchMedium(bool search) = 0;
  virtual void SetMediumVolumeLabel(const cIJQString& label) = 0;
  virtual void SetMediumMarkerFile(const cIJQString& path) = 0;
  // Each stores the folder and returns whether it exists; only an existing
  // folder counts as known (a missing one is worked out again on next use).
  virtual bool SetAppDirectory(const cIJQString& path) = 0;
  virtual bool SetDataDirectory(const cIJQString& path) = 0;
  virtual bool SetPlugInDirectory(const cIJQString& path) = 0;
  virtual void GetPlugInsFolderName(cIJQString& out) = 0;
  virtual void SetPlugInsFolderName(const cIJQString& name) = 0;

 protected:
  ~cIJQDirectoryService() = default;
};
