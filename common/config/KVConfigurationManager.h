#pragma once
// The graphics-device configuration manager. For every display adapter it
// keeps a device record: the adapter's facts (machine, adapter, driver and
// monitor), the outcome of the graphics rules script "Graphics Rules.sgr" run
// for that adapter, the options the script declared with their chosen values
// and two property sets (device properties written by the script's property
// commands, option properties written from the options' selected settings).
// It recognises the adapter used last time from the saved global properties,
// restores the options chosen then, writes the configuration log and answers
// option queries.
#include <memory>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/core/JQUnknown.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyMap.h"
#include "command/JQCommandInterfaces.h"

class cJQCommandLine;
class cJQGraphic4Device;

constexpr uint32 kClassConfigurationManager = 0x0A1D8285;
constexpr uint32 kIIDConfigurationManager = 0x0A1D8284;

// The highest "setting" number a script may use.
constexpr sint32 kKVMaxConfigSetting = 1023;

// One selectable setting of an option: property assignments by kind, applied
// in the order booleans, unsigned, signed, floats.
class cKVConfigSetting {
 public:
  template <class T>
  using tList = std::vector<std::pair<cJQString, T>>;
  tList<bool> mBools;
  tList<uint32> mUints;
  tList<sint32> mSints;
  tList<float32> mFloats;

  void ApplyTo(cIJQPropertyMapString& target) const;
};

class cKVConfigOption {
 public:
  cJQString msName;
  uint32 mnDefault = 0;
  uint32 mnValue = 0;
  std::vector<cKVConfigSetting> mSettings;  // indexed by value

  // The setting the value selects; null when the value is past the settings.
  const cKVConfigSetting* Selected(uint32 value) const {
    return value < mSettings.size() ? &mSettings[value] : nullptr;
  }
};

// Flag facts (bits of the flag word).
enum : uint32 { kKVFactMMX = 1, kKVFactFPU = 2, kKVFactHWTnL = 4, kKVFactAppControlledAA = 8 };
constexpr uint32 kKVFlagFactCount = 4;
constexpr uint32 kKVNumberFactCount = 16;
constexpr uint32 kKVTextFactCount = 17;

// Number facts.
enum : uint32 {
  kKVNumCpuSpeed, kKVNumDriverBuild, kKVNumMemory, kKVNumFreeMemory, kKVNumScreenWidth, kKVNumScreenHeight,
  kKVNumScreenBPP, kKVNumScreenRefresh, kKVNumDeviceNumber, kKVNumMonitorAspect, kKVNumTextureMemory,
  kKVNumTextureStages, kKVNumVertexMajor, kKVNumVertexMinor, kKVNumPixelMajor, kKVNumPixelMinor
};
// Text facts.
enum : uint32 {
  kKVTextUserName, kKVTextAppName, kKVTextVersion, kKVTextOSVersion, kKVTextComputerName, kKVTextCPU,
  kKVTextAppDriverName, kKVTextAppDriverVersion, kKVTextMonitorName, kKVTextMonitorAspect, kKVTextDriverName,
  kKVTextDriverVersion, kKVTextCardName, kKVTextCardChipset, kKVTextSoundDriverName, kKVTextSoundCardName,
  kKVTextBuildType
};

extern const char* const kKVFlagFactNames[kKVFlagFactCount];
extern const char* const kKVNumberFactNames[kKVNumberFactCount];
extern const char* const kKVTextFactNames[kKVTextFactCount];

// "4:3", "5:4", "16:9" within 0.05, else "<<UNRECOGNIZED>>".
const char* KVMonitorAspectText(float32 aspect);
// Four decimal numbers separated by '.', as a driver version begins; false
// when the text does not start with four such numbers.
bool KVParseDriverQuad(const char* text, uint32 out[4]);
// Whether the vendor's control panel leaves antialiasing to the application.
// The control-panel library does not exist on this platform: true.
bool QueryNvidiaAppControlledAA();

// One adapter's record. The rules script's commands get it as their owner.
class cKVDeviceConfiguration : public cJQCommandOwner {
 public:
  cKVDeviceConfiguration();
  ~cKVDeviceConfiguration();
  cKVDeviceConfiguration(const cKVDeviceConfiguration&) = delete;
  cKVDeviceConfiguration& operator=(const cKVDeviceConfiguration&) = delete;

  // The facts of the machine and, with a device, of its driver and monitor.
  void GatherFacts(sint32 adapter, cJQGraphic4Device* device);
  // Clears the script's state and takes the vendor and device ids from the
  // chipset text.
  void Reset();
  // "%d;%s;%04x;%04x;%d;%s" (';' of the description written as blanks).
  void BuildRecordText();
  // The description as the record text holds it.
  std::string RecordDescription() const;
  // Applies every option's selected setting (by value or default) to the
  // option properties, then "option"+name and "activeDeviceNum".
  void ApplyOptions(bool fromDefaults);
  // The first option of exactly that name; null when none.
  cKVConfigOption* FindOption(const char* name);
  // The flag fact as "1" or "0".
  bool Flag(uint32 bit) const { return (mnFlags & bit) != 0; }

  std::vector<cJQString> mInfoLines;
  uint32 mnFlags = 0;
  cJQString mTexts[kKVTextFactCount];
  float32 mNumbers[kKVNumberFactCount] = {};
  sint32 mnCurrentOption = -1;
  sint32 mnCurrentSetting = -1;
  uint32 mnVendorId = 0;
  uint32 mnDeviceId = 0;
  bool mbCardFound = false;
  cJQString msCurrentVendorName;
  cJQString msCardVendor;
  cJQString msCardName;
  cJQString msDriverVersion;
  std::vector<cKVConfigOption> mOptions;
  cJQPropertyMapString mDeviceProperties;
  cJQPropertyMapString mOptionProperties;
  sint32 mnDeviceIndex = 0;
  cJQString msRecordText;
  cJQGraphic4Device* mpDevice = nullptr;  // referenced
  uint32 mnParseError = 1;
};

class cIKVConfigurationManager : public cIJQUnknown {
 public:
  virtual bool Init() = 0;
  virtual bool Shutdown() = 0;
  virtual void Configure() = 0;
  virtual bool IsDeviceValid(uint32 index) = 0;
  virtual bool GetConfigLogUploadTarget(cIJQString& localPath, cIJQString& host, cIJQString& folder) = 0;
  virtual void ApplyDevice(uint32 index) = 0;
  virtual void ApplyDeviceDefaults(uint32 index) = 0;
  virtual sint32 GetActiveDeviceIndex() = 0;
  virtual void SetActiveDevice(cJQGraphic4Device* device) = 0;
  virtual void SetCurrentDevice(uint32 index) = 0;
  virtual void SetOption(const char* name, uint32 value) = 0;
  virtual void GetOptionValue(const char* name, uint32& value) = 0;
  virtual bool GetOptionSettingProperty(const char* option, const char* property, AnyValue& value) = 0;
  virtual void GetOptionDefault(const char* name, uint32& value) = 0;
  virtual void SetOverrideProperties(cIJQPropertyMapString* properties) = 0;
  virtual void GetOverrideProperty(const char* name, AnyValue& value) = 0;

 protected:
  virtual ~cIKVConfigurationManager() = default;
};

class cKVConfigurationManager final : public cIKVConfigurationManager {
 public:
  cKVConfigurationManager();

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  bool Init() override;
  bool Shutdown() override;
  // Rebuilds a record per adapter of the graphics system, then runs the
  // configuration over them.
  void Configure() override;
  bool IsDeviceValid(uint32 index) override;
  bool GetConfigLogUploadTarget(cIJQString& localPath, cIJQString& host, cIJQString& folder) override;
  void ApplyDevice(uint32 index) override;
  void ApplyDeviceDefaults(uint32 index) override;
  sint32 GetActiveDeviceIndex() override { return mnActiveDevice; }
  void SetActiveDevice(cJQGraphic4Device* device) override;
  void SetCurrentDevice(uint32 index) override { mnCurrentDevice = index; }
  void SetOption(const char* name, uint32 value) override;
  void GetOptionValue(const char* name, uint32& value) override;
  bool GetOptionSettingProperty(const char* option, const char* property, AnyValue& value) override;
  void GetOptionDefault(const char* name, uint32& value) override;
  void SetOverrideProperties(cIJQPropertyMapString* properties) override;
  void GetOverrideProperty(const char* name, AnyValue& value) override;

  // The configuration over records already gathered (their facts set, reset
  // and record texts built): the active device, the rules script per record,
  // the saved options and the log. Configure uses it after gathering.
  void ConfigureRecords(std::vector<std::unique_ptr<cKVDeviceConfiguration>> records);
  // Runs the rules script for one record; throws nJQCommandParser::cError.
  void RunRulesScript(cKVDeviceConfiguration& record);
  // Chooses the active device from the saved "activeDeviceNum" and
  // "activeDeviceList".
  void ChooseActiveDevice();
  // Writes "<computer name>-config-log.txt" in the logs folder: beside it
  // first, then moved over the former log once every line is out.
  void WriteConfigLog();

  const std::vector<std::unique_ptr<cKVDeviceConfiguration>>& GetRecords() const { return mRecords; }
  const cJQString& GetLogPath() const { return msLogPath; }
  // The command line read for the switches; the framework's when none is given.
  void UseCommandLine(cJQCommandLine* commandLine) { mpCommandLine = commandLine; }

 private:
  ~cKVConfigurationManager();
  cJQCommandLine* CommandLine();
  bool CommandOption(const char* name, cJQString& out);
  void ReleaseDeviceObjects(cKVDeviceConfiguration& record);
  void CopyInto(cIJQPropertyMapString& source, cIJQPropertyMapString& target);
  void RestoreSavedOptions(cKVDeviceConfiguration& record);
  void WriteProperties(class cJQTextFile& file, cIJQPropertyMapString& properties);
  void WriteLine(class cJQTextFile& file, const char* format, ...) __attribute__((format(printf, 3, 4)));
  cKVDeviceConfiguration* Current();

  uint32 mnRefCount = 0;
  cJQString msLogPath;
  bool mbLogWritten = false;  // the last log was written whole and is in place
  bool mbLogFailed = false;   // a line of the log being written was refused
  cJQString msLine;
  cIJQPropertyMapString* mpGlobal = nullptr;
  cIJQPropertyMapString* mpOverride = nullptr;
  std::vector<std::unique_ptr<cKVDeviceConfiguration>> mRecords;
  sint32 mnActiveDevice = -1;
  uint32 mnCurrentDevice = 0;
  cJQCommandLine* mpCommandLine = nullptr;
};

// The configured host the configuration log is offered to ("" for none); the
// program sets it from its ini file.
void KVSetConfigLogUploadHost(const char* host);
const char* KVGetConfigLogUploadHost();

// The class factory (count 0).
cIJQUnknown* KVNewConfigurationManager();
