/*
 * Builds one configuration record for each graphics adapter and moves the results between the
 * records, the drivers and the global property map. Configure gathers the facts, and
 * ConfigureRecords then recognises the adapter used last time, runs the rules script on each
 * record, restores that adapter's saved options and writes a text log. The "activeDevice..." and
 * "option..." global properties carry the choices from one run to the next: SetActiveDevice and
 * SetOption write them, and a later Configure reads them back. A record's place in mRecords is its
 * adapter number, on which the calls taking an index rely. Configure replaces all records, so
 * pointers into them do not outlive it.
 */
#include "common/config/KVConfigurationManager.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "command/JQCommandError.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQTrace.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQDate.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQPropertyService.h"
#include "framework/util/JQSystemInfo.h"
#include "framework/util/JQTextFile.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4PixelFormat.h"
#include "graphics/device/JQGraphic4System.h"
#include "persist/KVDataFolders.h"
#include "platform/win/JQWinFile.h"

// In these three tables a list shorter than its count still compiles and leaves null pointers at
// the end, while a longer one does not compile. A fact added to the constants therefore needs its
// name added here, at the matching place.
const char* const kKVFlagFactNames[kKVFlagFactCount] = {"MMX", "FPU", "fixedFunctionHWTnL", "appControlledAA"};
const char* const kKVNumberFactNames[kKVNumberFactCount] = {
    "cpuSpeed",      "driverBuild",   "memory",        "freeMemory",
    "screenWidth",   "screenHeight",  "screenBPP",     "screenRefresh",
    "deviceNumber",  "monitorAspect", "textureMemory", "textureStages",
    "maxVertexProgramVersionHWMajor", "maxVertexProgramVersionHWMinor",
    "maxPixelProgramVersionMajor",    "maxPixelProgramVersionMinor"};
const char* const kKVTextFactNames[kKVTextFactCount] = {
    "userName",         "appName",        "version",         "osVersion",     "computerName",
    "CPU",              "appDriverName",  "appDriverVersion", "monitorName",  "monitorAspectString",
    "driverName",       "driverVersion",  "cardNameText",    "cardChipset",   "soundDriverName",
    "soundCardName",    "buildType"};

namespace {

std::string gUploadHost;

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool print = true;
  // The file and line passed are those of this helper, so log entries do not show which caller
  // wrote them.
  JQTraceToLog(-1, 8, "ConfigurationManager", format, &args, __FILE__, __LINE__, &print);
  va_end(args);
}

bool EqualNoCase(const char* a, const char* b) {
  // The casts keep characters above 127 from reaching tolower as negative values, which it does
  // not accept. The loop stops at the shorter text, and the last comparison then holds only if
  // both ended: "on" against "one" compares the terminator with 'e' and is false.
  for (; *a && *b; ++a, ++b)
    if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// Property names whose values are secrets and stay out of the log.
bool IsSecretProperty(const char* name) { return EqualNoCase(name, "autoLoginInfo"); }

}  // namespace

// Null becomes the empty text, which GetConfigLogUploadTarget takes as no host. The pointer that
// KVGetConfigLogUploadHost returns is good until the next call here.
void KVSetConfigLogUploadHost(const char* host) { gUploadHost = host ? host : ""; }
const char* KVGetConfigLogUploadHost() { return gUploadHost.c_str(); }

// The ranges for 4:3 and 5:4 overlap between about 1.283 and 1.3, and the first test wins there:
// 1.29 gives "4:3". An aspect of 0, as left by a missing device, matches none and gives the
// unrecognised text.
const char* KVMonitorAspectText(float32 aspect) {
  if (std::fabs(aspect - 1.3333334f) <= 0.05f) return "4:3";
  if (std::fabs(aspect - 1.25f) <= 0.05f) return "5:4";
  if (std::fabs(aspect - 1.7777778f) <= 0.05f) return "16:9";
  return "<<UNRECOGNIZED>>";
}

// Reads four numbers joined by dots and ignores what follows the fourth, so "6.14.10.9371" gives
// 6, 14, 10 and 9371. On false, out may already hold the leading numbers, so callers must not use
// it then.
bool KVParseDriverQuad(const char* text, uint32 out[4]) {
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (*p != '.') return false;
      ++p;
    }
    while (i == 0 && isspace(static_cast<unsigned char>(*p))) ++p;
    char* end = nullptr;
    const long long v = strtoll(p, &end, 10);
    if (end == p) return false;
    out[i] = static_cast<uint32>(v);
    p = end;
  }
  return true;
}

bool QueryNvidiaAppControlledAA() { return true; }

// ---------------------------------------------------------------- settings and records

namespace {

// The property takes the value and its kind: a value of another kind under
// that name (which the map will not assign over) is replaced.
void AssignProperty(cIJQPropertyMapString& target, const char* name, const AnyValue& value) {
  // A refused SetValue means that the name holds a value of another kind, so the old entry is
  // removed before the second try.
  if (target.SetValue(name, value)) return;
  target.RemoveValue(name);
  target.SetValue(name, value);
}

}  // namespace

// The kinds are written in a fixed order, so a name present under two kinds ends with the later
// one, for instance the float over the bool.
void cKVConfigSetting::ApplyTo(cIJQPropertyMapString& target) const {
  for (const auto& [name, value] : mBools) AssignProperty(target, name.ToChar(), AnyBoolean(value));
  for (const auto& [name, value] : mUints) AssignProperty(target, name.ToChar(), AnyUint32(value));
  for (const auto& [name, value] : mSints) AssignProperty(target, name.ToChar(), AnySint32(value));
  for (const auto& [name, value] : mFloats) AssignProperty(target, name.ToChar(), AnyFloat32(value));
}

cKVDeviceConfiguration::cKVDeviceConfiguration() { mTexts[kKVTextBuildType].AssignCString("ReleaseSRT"); }

cKVDeviceConfiguration::~cKVDeviceConfiguration() {
  // Gives back the reference that Configure took when it stored the device.
  if (mpDevice) mpDevice->Release();
}

// Starts from blank facts, then fills the machine's, the driver's and the monitor's in turn.
// Without a device or driver the numbers of that part stay 0 and its texts empty, and the rest is
// still filled. Must run before Reset and BuildRecordText, which read the chipset, card name and
// driver version from here.
void cKVDeviceConfiguration::GatherFacts(sint32 adapter, cJQGraphic4Device* device) {
  for (cJQString& text : mTexts) text.AssignCString("");
  for (float32& number : mNumbers) number = 0;
  mnFlags = 0;
  // The loop above has just blanked the build type set by the constructor, so it is written again.
  mTexts[kKVTextBuildType].AssignCString("ReleaseSRT");

  JQGetUserName(mTexts[kKVTextUserName], "?");
  cJQVersionInfo version;
  version.GetFileDescription(mTexts[kKVTextAppName]);
  version.GetFileVersion(mTexts[kKVTextVersion]);
  JQGetOSVersionText(mTexts[kKVTextOSVersion]);
  JQGetCPUVendor(mTexts[kKVTextCPU]);
  JQGetComputerName(mTexts[kKVTextComputerName], "localhost");
  const uint32 features = JQGetCPUFeatures();
  // Bits 23 and 0 are the MMX and FPU bits of the x86 CPUID feature word.
  if (features & (1u << 23)) mnFlags |= kKVFactMMX;
  if (features & 1u) mnFlags |= kKVFactFPU;
  mNumbers[kKVNumCpuSpeed] = static_cast<float32>(JQGetCPUSpeedMHz());
  uint32 total = 0, available = 0;
  JQGetMemoryMB(&total, &available);
  mNumbers[kKVNumMemory] = static_cast<float32>(total);
  mNumbers[kKVNumFreeMemory] = static_cast<float32>(available);

  if (cJQGraphic4DX9Driver* driver = device ? device->GetDriver() : nullptr) {
    cJQGraphic4DisplayMode mode;
    driver->GetDisplayMode(&mode);
    mNumbers[kKVNumScreenWidth] = static_cast<float32>(mode.width);
    mNumbers[kKVNumScreenHeight] = static_cast<float32>(mode.height);
    mNumbers[kKVNumScreenBPP] = mode.format ? static_cast<float32>(mode.format->GetBitsPerPixel()) : 0.0f;
    mNumbers[kKVNumScreenRefresh] = static_cast<float32>(mode.refreshRate);
    if (driver->GetBoolProperty(0)) mnFlags |= kKVFactHWTnL;
    // Bytes to whole megabytes, the rest cut off: 134217728 becomes 128.
    mNumbers[kKVNumTextureMemory] = static_cast<float32>(driver->GetIntProperty(0) / 1048576u);
    mNumbers[kKVNumTextureStages] = static_cast<float32>(driver->GetIntProperty(2));
    mNumbers[kKVNumVertexMajor] = static_cast<float32>(driver->GetIntProperty(4));
    mNumbers[kKVNumVertexMinor] = static_cast<float32>(driver->GetIntProperty(5));
    mNumbers[kKVNumPixelMajor] = static_cast<float32>(driver->GetIntProperty(8));
    mNumbers[kKVNumPixelMinor] = static_cast<float32>(driver->GetIntProperty(9));
    driver->GetIdentity(&mTexts[kKVTextAppDriverName], &mTexts[kKVTextAppDriverVersion], &mTexts[kKVTextDriverName],
                        &mTexts[kKVTextDriverVersion], &mTexts[kKVTextCardName], &mTexts[kKVTextCardChipset]);
    uint32 quad[4];
    // The build is the last part of the version, 9371 for "6.14.10.9371". A version that does not
    // parse leaves it at 0.
    if (KVParseDriverQuad(mTexts[kKVTextDriverVersion].ToChar(), quad))
      mNumbers[kKVNumDriverBuild] = static_cast<float32>(static_cast<sint32>(quad[3]));
  }
  if (device) {
    if (cJQGraphic4MonitorInfo* monitor = device->GetMonitorInfo())
      mTexts[kKVTextMonitorName].AssignCString(monitor->GetDeviceName());
    mNumbers[kKVNumMonitorAspect] = device->GetMonitorAspect();
  }
  mTexts[kKVTextMonitorAspect].AssignCString(KVMonitorAspectText(mNumbers[kKVNumMonitorAspect]));
  if (QueryNvidiaAppControlledAA()) mnFlags |= kKVFactAppControlledAA;
  mNumbers[kKVNumDeviceNumber] = static_cast<float32>(adapter);
  mTexts[kKVTextSoundDriverName].AssignCString("Unknown");
  mTexts[kKVTextSoundCardName].AssignCString("Unknown");
}

namespace {
// Four hexadecimal characters at `at` (0-based); 0 on any other character.
uint32 Hex4(const char* text, size_t at) {
  // Each digit shifts the earlier ones up by 16, so "10dE" gives 4318. The caller must make sure
  // that four characters exist at the position.
  uint32 v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    uint32 d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return 0;
    v = v * 16 + d;
  }
  return v;
}
}  // namespace

// Prepares the record for a run of the rules script: the ids come from the chipset text, and
// earlier options and card results are dropped. The gathered facts themselves stay.
void cKVDeviceConfiguration::Reset() {
  mnVendorId = mnDeviceId = 0;
  const cJQString& chipset = mTexts[kKVTextCardChipset];
  // The second id occupies characters 22 to 25, so this length covers both reads. A shorter text
  // leaves both ids 0.
  if (chipset.Length() > 26) {
    mnVendorId = Hex4(chipset.ToChar(), 8);
    mnDeviceId = Hex4(chipset.ToChar(), 22);
  }
  mnCurrentOption = mnCurrentSetting = -1;
  mOptions.clear();
  mbCardFound = false;
  msCurrentVendorName.AssignCString("");
  msCardVendor.AssignCString("");
  msCardName.AssignCString("");
  msDriverVersion = mTexts[kKVTextDriverVersion];
  // A record counts as failed until the script reports code 0, so one whose script stops early is
  // not taken as valid.
  mnParseError = 1;
}

// Semicolons separate the fields of the record text and of the saved list, so one inside a card
// name would shift the fields after it. "Card;X" becomes "Card X".
std::string cKVDeviceConfiguration::RecordDescription() const {
  std::string description(mTexts[kKVTextCardName].ToChar());
  for (char& c : description)
    if (c == ';') c = ' ';
  return description;
}

void cKVDeviceConfiguration::BuildRecordText() {
  // Gives for example "0;Card X;0012;00ab;9371;6.14.10.9371". ChooseActiveDevice compares this
  // text with one saved by an earlier run and derives the fields per record from its separators,
  // so a change of format affects lists already stored.
  msRecordText.Format("%d;%s;%04x;%04x;%d;%s", mnDeviceIndex, RecordDescription().c_str(), mnVendorId, mnDeviceId,
                      static_cast<sint32>(mNumbers[kKVNumDriverBuild]), mTexts[kKVTextDriverVersion].ToChar());
}

cKVConfigOption* cKVDeviceConfiguration::FindOption(const char* name) {
  for (cKVConfigOption& option : mOptions)
    if (strcmp(option.msName.ToChar(), name) == 0) return &option;
  return nullptr;
}

// Settings are written in option order, so where two options set the same property the later one
// wins. An option with no setting selected adds nothing.
void cKVDeviceConfiguration::ApplyOptions(bool fromDefaults) {
  for (const cKVConfigOption& option : mOptions)
    if (const cKVConfigSetting* setting = option.Selected(fromDefaults ? option.mnDefault : option.mnValue))
      setting->ApplyTo(mOptionProperties);
  for (const cKVConfigOption& option : mOptions) {
    const std::string key = std::string("option") + option.msName.ToChar();
    AssignProperty(mOptionProperties, key.c_str(), AnyUint32(option.mnValue));
  }
  AssignProperty(mOptionProperties, "activeDeviceNum", AnySint32(mnDeviceIndex));
}

// ---------------------------------------------------------------- manager

cKVConfigurationManager::cKVConfigurationManager() = default;

cKVConfigurationManager::~cKVConfigurationManager() {
  Shutdown();
  if (mpOverride) mpOverride->Release();
}

bool cKVConfigurationManager::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown && iid != kIIDConfigurationManager) return false;
  *out = static_cast<cIKVConfigurationManager*>(this);
  AddRef();
  return true;
}

uint32 cKVConfigurationManager::Release() {
  // A count of 0 or 1 both end the object, so one that was created and never referenced can be
  // released directly.
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cKVConfigurationManager::Init() {
  // Lets Init run repeatedly: the reference from an earlier lookup is dropped before a new one is
  // stored. On failure mpGlobal stays null, and the methods that use the global map test for that.
  if (mpGlobal) {
    mpGlobal->Release();
    mpGlobal = nullptr;
  }
  cIJQFrameWork* framework = JQFrameWorkInstance();
  void* map = nullptr;
  if (!framework || !framework->LookupService(kPropertyService, kIIDJQPropertyMapString, &map) || !map) return false;
  mpGlobal = static_cast<cIJQPropertyMapString*>(map);
  return true;
}

bool cKVConfigurationManager::Shutdown() {
  if (mpGlobal) {
    mpGlobal->Release();
    mpGlobal = nullptr;
  }
  mRecords.clear();
  return true;
}

cJQCommandLine* cKVConfigurationManager::CommandLine() {
  if (mpCommandLine) return mpCommandLine;
  cIJQFrameWork* framework = JQFrameWorkInstance();
  return framework ? framework->GetCmdLine() : nullptr;
}

// An option given without a value counts as absent here.
bool cKVConfigurationManager::CommandOption(const char* name, cJQString& out) {
  cJQCommandLine* line = CommandLine();
  return line && line->GetOptionValue(cJQString(name), out, true) && !out.IsEmpty();
}

void cKVConfigurationManager::ReleaseDeviceObjects(cKVDeviceConfiguration& record) {
  // The device in use keeps its Direct3D objects: a run on "DevicesChanged"
  // must not take the drawing device away with nothing to make it again.
  cJQGraphic4Device* device = record.mpDevice;
  if (!device || !device->HasDevice()) return;
  cJQGraphic4System* system = JQGraphic4GetCurrentSystem();
  if (system && system->GetActiveDevice() == device) return;
  device->Destroy();
}

// Each adapter's facts are read before ReleaseDeviceObjects, as they come from the device's
// driver. Without a graphics system the record list is empty, and the run still goes through
// ConfigureRecords.
void cKVConfigurationManager::Configure() {
  Shutdown();
  Init();
  std::vector<std::unique_ptr<cKVDeviceConfiguration>> records;
  if (cJQGraphic4System* system = JQGraphic4GetCurrentSystem()) {
    for (uint32 i = 0; i < system->GetAdapterCount(); ++i) {
      auto record = std::make_unique<cKVDeviceConfiguration>();
      record->mpDevice = system->GetDevice(i);
      if (record->mpDevice) record->mpDevice->AddRef();
      record->mnDeviceIndex = static_cast<sint32>(i);
      record->GatherFacts(static_cast<sint32>(i), record->mpDevice);
      record->Reset();
      record->BuildRecordText();
      ReleaseDeviceObjects(*record);
      // Pushed even when the adapter has no device, since skipping one would break the match
      // between a record's place and its adapter number.
      records.push_back(std::move(record));
    }
  }
  ConfigureRecords(std::move(records));
}

void cKVConfigurationManager::ConfigureRecords(std::vector<std::unique_ptr<cKVDeviceConfiguration>> records) {
  mRecords = std::move(records);
  ChooseActiveDevice();
  for (size_t i = 0; i < mRecords.size(); ++i) {
    cKVDeviceConfiguration& record = *mRecords[i];
    // A script error is logged for its own record and the loop goes on, so one bad run does not
    // keep the other adapters from being configured.
    try {
      RunRulesScript(record);
    } catch (const nJQCommandParser::cError& error) {
      Trace("Problem parsing config file for device num: %d, %s\n", static_cast<sint32>(i), error.GetText());
    }
    record.mnCurrentOption = record.mnCurrentSetting = -1;
    // Success must be stated by the script: when the property is missing or cannot be copied, the
    // record keeps the error value 1 from Reset.
    AnyUint32 code(1);
    if (record.mDeviceProperties.GetValue("configParserErrorCode") &&
        record.mDeviceProperties.CopyValue("configParserErrorCode", code))
      record.mnParseError = code.Get();
    if (record.mnParseError != 0) {
      Trace("Problem parsing config file");
    } else {
      // At this point the values are those the script chose. They are kept as defaults before
      // RestoreSavedOptions can replace them with the user's.
      for (cKVConfigOption& option : record.mOptions) option.mnDefault = option.mnValue;
      record.ApplyOptions(false);
      if (record.mpDevice && record.mpDevice->GetDriver())
        CopyInto(record.mDeviceProperties, *record.mpDevice->GetDriver()->GetOptions());
    }
    ReleaseDeviceObjects(record);
  }
  // Saved options belong to the adapter used last time, so the other records keep the values from
  // the script.
  if (mnActiveDevice >= 0 && IsDeviceValid(static_cast<uint32>(mnActiveDevice)) && mpGlobal) {
    cKVDeviceConfiguration& record = *mRecords[mnActiveDevice];
    AnyBoolean own(true);
    record.mDeviceProperties.CopyValue("activeDeviceUseSoftwareRasterizer", own);
    AnyBoolean saved(true);
    // Options saved under the other rasterizer mode are not carried over. A missing saved flag
    // also leaves the script's values in force, while a missing flag in the record counts as true.
    if (mpGlobal->CopyValue("activeDeviceUseSoftwareRasterizer", saved) && saved.Get() == own.Get()) {
      RestoreSavedOptions(record);
      record.ApplyOptions(false);
    }
  }
  // Comes last so that the log shows the options as finally restored and applied.
  WriteConfigLog();
}

// Finds the adapter used last time among the new records. It tries the whole record text, then the
// saved number with the same description, then the same description anywhere, and last the saved
// number alone. A card moved from adapter 0 to 1 is thus still found by its description.
// Properties that are missing or cannot be read leave -1.
void cKVConfigurationManager::ChooseActiveDevice() {
  mnActiveDevice = -1;
  if (!mpGlobal) return;
  AnySint32 number(0);
  AnyString list;
  if (!mpGlobal->CopyValue("activeDeviceNum", number) || !mpGlobal->CopyValue("activeDeviceList", list)) return;
  const std::string text(list.GetText());
  // The saved list is outside data: a number, then the records between ';'.
  if (text.empty() || !isdigit(static_cast<unsigned char>(text[0]))) return;
  const unsigned long long count = strtoull(text.c_str(), nullptr, 10);
  if (count == 0 || count > 0xffffffffull) return;
  std::vector<size_t> separators;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == ';') separators.push_back(i);
  if (separators.empty()) return;
  // The separator after the count is left out. A list of two records has 1 + 2 * 6 = 13
  // separators, so 12 / 2 gives 6 per record. For device 1, first is 7 and last is 13, and the
  // saved text lies between those two.
  const uint64 perRecord = (separators.size() - 1) / count;
  const sint64 e = number.Get();
  if (perRecord == 0 || e < 0) return;
  const uint64 first = perRecord * static_cast<uint64>(e) + 1;  // 1-based separator numbers
  const uint64 last = perRecord * (static_cast<uint64>(e) + 1) + 1;
  // Catches a saved device number beyond the records in the list.
  if (last > separators.size()) return;
  const std::string saved = text.substr(separators[first - 1] + 1, separators[last - 1] - separators[first - 1] - 1);

  for (size_t i = 0; i < mRecords.size(); ++i)
    if (saved == mRecords[i]->msRecordText.ToChar()) {
      mnActiveDevice = static_cast<sint32>(i);
      return;
    }
  const size_t cut = saved.find(';');
  const std::string field0 = saved.substr(0, cut);
  const std::string description =
      cut == std::string::npos ? std::string() : saved.substr(cut + 1, saved.find(';', cut + 1) - cut - 1);
  // The record count stands for no usable number, so the tests of u below fail when the first
  // field is not a number or is out of range.
  uint64 u = mRecords.size();
  if (!field0.empty() && isdigit(static_cast<unsigned char>(field0[0]))) {
    const unsigned long long v = strtoull(field0.c_str(), nullptr, 10);
    if (v < mRecords.size()) u = v;
  }
  // The description is compared as the record text holds it (';' as blanks),
  // so an adapter whose description has a ';' is still found by it.
  if (u < mRecords.size() && mRecords[u]->RecordDescription() == description) {
    mnActiveDevice = static_cast<sint32>(u);
    return;
  }
  for (size_t i = 0; i < mRecords.size(); ++i)
    if (mRecords[i]->RecordDescription() == description) {
      mnActiveDevice = static_cast<sint32>(i);
      return;
    }
  if (u < mRecords.size()) mnActiveDevice = static_cast<sint32>(u);
}

// Takes global uint32 properties named "option" plus an option name, so "optionShadows" sets the
// option "Shadows". The prefix matches in either case, the name after it must match exactly, and
// names that the record lacks are passed over. The settings take effect with the ApplyOptions that
// follows in ConfigureRecords.
void cKVConfigurationManager::RestoreSavedOptions(cKVDeviceConfiguration& record) {
  const size_t prefix = 6;  // "option"
  cJQString key;
  AnyValue* value = nullptr;
  for (bool more = mpGlobal->GetFirst(&key, &value); more; more = mpGlobal->GetNext(&key, &value)) {
    if (!value || value->GetTypeId() != kAnyTypeUint32 || key.Length() < prefix) continue;
    if (strncasecmp(key.ToChar(), "option", prefix) != 0) continue;
    if (cKVConfigOption* option = record.FindOption(key.ToChar() + prefix))
      option->mnValue = static_cast<AnyUint32*>(value)->Get();
  }
}

void cKVConfigurationManager::CopyInto(cIJQPropertyMapString& source, cIJQPropertyMapString& target) {
  cJQString key;
  AnyValue* value = nullptr;
  for (bool more = source.GetFirst(&key, &value); more; more = source.GetNext(&key, &value)) {
    if (!value) continue;
    if (!target.SetValue(key.ToChar(), *value)) {
      // A value of another type under that name is replaced.
      target.RemoveValue(key.ToChar());
      target.SetValue(key.ToChar(), *value);
    }
  }
}

bool cKVConfigurationManager::IsDeviceValid(uint32 index) {
  return index < mRecords.size() && mRecords[index]->mnParseError == 0;
}

// Device properties are copied first and option properties after them, so an option's setting wins
// where both hold the same name. For a record with a parse error the options are not applied again
// and its device properties stay out.
void cKVConfigurationManager::ApplyDevice(uint32 index) {
  if (index >= mRecords.size() || !mpGlobal) return;
  cKVDeviceConfiguration& record = *mRecords[index];
  if (record.mnParseError == 0) {
    record.ApplyOptions(false);
    CopyInto(record.mDeviceProperties, *mpGlobal);
  }
  CopyInto(record.mOptionProperties, *mpGlobal);
}

void cKVConfigurationManager::ApplyDeviceDefaults(uint32 index) {
  if (index >= mRecords.size() || !mpGlobal) return;
  cKVDeviceConfiguration& record = *mRecords[index];
  if (record.mnParseError == 0) record.ApplyOptions(true);
  CopyInto(record.mOptionProperties, *mpGlobal);
}

// Saves what ChooseActiveDevice and ConfigureRecords read on a later run. When the device is null
// or belongs to no record, the list is still written, but the number and the rasterizer flag keep
// their former values.
void cKVConfigurationManager::SetActiveDevice(cJQGraphic4Device* device) {
  if (!mpGlobal) return;
  for (const auto& record : mRecords) {
    if (!device || record->mpDevice != device) continue;
    AssignProperty(*mpGlobal, "activeDeviceNum", AnySint32(record->mnDeviceIndex));
    AnyBoolean software(true);
    if (device->GetDriver()) device->GetDriver()->GetOptions()->CopyValue("activeDeviceUseSoftwareRasterizer", software);
    AssignProperty(*mpGlobal, "activeDeviceUseSoftwareRasterizer", software);
    break;
  }
  std::string list = std::to_string(mRecords.size()) + ";";
  // Each record closes with a separator, the last one included, because the reader finds a record
  // between two separators.
  for (const auto& record : mRecords) list += std::string(record->msRecordText.ToChar()) + ";";
  AssignProperty(*mpGlobal, "activeDeviceList", AnyString(list.c_str()));
}

cKVDeviceConfiguration* cKVConfigurationManager::Current() {
  // The current number can be past the records, for example after a run that found fewer adapters,
  // so callers must expect null.
  return mnCurrentDevice < mRecords.size() ? mRecords[mnCurrentDevice].get() : nullptr;
}

// The value is an index into the option's settings, and one past the end changes nothing. The
// choice goes to the global map under "option" plus the name, where RestoreSavedOptions looks for
// it, and the chosen setting's properties follow at once.
void cKVConfigurationManager::SetOption(const char* name, uint32 value) {
  cKVDeviceConfiguration* record = Current();
  if (!record) return;
  const std::string key = std::string("option") + name;
  for (cKVConfigOption& option : record->mOptions) {
    if (strcmp(option.msName.ToChar(), name) != 0 || option.mSettings.size() <= value) continue;
    option.mnValue = value;
    if (mpGlobal) AssignProperty(*mpGlobal, key.c_str(), AnyUint32(value));
    AssignProperty(record->mDeviceProperties, key.c_str(), AnyUint32(value));
    if (mpGlobal) option.mSettings[value].ApplyTo(*mpGlobal);
  }
}

// Gives 0 for an unknown option, one without settings or no current record, so the caller cannot
// tell these from a real value of 0.
void cKVConfigurationManager::GetOptionValue(const char* name, uint32& value) {
  value = 0;
  if (cKVDeviceConfiguration* record = Current())
    for (const cKVConfigOption& option : record->mOptions)
      if (strcmp(option.msName.ToChar(), name) == 0 && !option.mSettings.empty()) {
        value = option.mnValue;
        return;
      }
}

void cKVConfigurationManager::GetOptionDefault(const char* name, uint32& value) {
  value = 0;
  if (cKVDeviceConfiguration* record = Current())
    for (const cKVConfigOption& option : record->mOptions)
      if (strcmp(option.msName.ToChar(), name) == 0 && !option.mSettings.empty()) {
        // The value the script chose, as kept before saved options were restored.
        value = option.mnDefault;
        return;
      }
}

bool cKVConfigurationManager::GetOptionSettingProperty(const char* optionName, const char* property,
                                                       AnyValue& value) {
  cKVDeviceConfiguration* record = Current();
  cKVConfigOption* option = record ? record->FindOption(optionName) : nullptr;
  if (!option) return false;
  // The selected setting is written into a scratch map, which makes its values readable by name
  // whatever their kind and leaves the real maps untouched. The map lives on the stack and holds
  // its own reference for its whole scope.
  cJQPropertyMapString temporary;
  temporary.AddRef();
  if (const cKVConfigSetting* setting = option->Selected(option->mnValue)) setting->ApplyTo(temporary);
  return temporary.CopyValue(property, value);
}

void cKVConfigurationManager::SetOverrideProperties(cIJQPropertyMapString* properties) {
  // Referenced before the old map is released, so setting the same map again does not lose it.
  // Null clears the override.
  if (properties) properties->AddRef();
  if (mpOverride) mpOverride->Release();
  mpOverride = properties;
}

void cKVConfigurationManager::GetOverrideProperty(const char* name, AnyValue& value) {
  if (mpOverride) mpOverride->CopyValue(name, value);
}

// ---------------------------------------------------------------- log and upload offer

void cKVConfigurationManager::WriteLine(cJQTextFile& file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  msLine.FormatArgs(format, args);
  va_end(args);
  // One line per entry: a line break inside a name or value (a saved text, a
  // driver's description) would split it and read as lines of its own.
  char* text = msLine.MutableData();
  for (uint32 i = 0; i < msLine.Length(); ++i)
    if (text[i] == '\r' || text[i] == '\n') text[i] = ' ';
  // The failure mark is not cleared by later lines, so WriteConfigLog can write everything and
  // test it once at the end.
  if (!file.WriteLine(msLine)) mbLogFailed = true;
}

void cKVConfigurationManager::WriteProperties(cJQTextFile& file, cIJQPropertyMapString& properties) {
  cJQString key;
  AnyValue* value = nullptr;
  for (bool more = properties.GetFirst(&key, &value); more; more = properties.GetNext(&key, &value)) {
    if (!value || IsSecretProperty(key.ToChar())) continue;
    const char* name = key.ToChar();
    // The type id decides the cast, so each case must pair the id with its own class. Values of
    // other types are left out of the log.
    switch (value->GetTypeId()) {
      case kAnyTypeBoolean:
        WriteLine(file, "boolProp   %s %s", name, static_cast<AnyBoolean*>(value)->Get() ? "true" : "false");
        break;
      case kAnyTypeSint32:
        WriteLine(file, "sintProp   %s %d", name, static_cast<AnySint32*>(value)->Get());
        break;
      case kAnyTypeUint32:
        WriteLine(file, "uintProp   %s %u", name, static_cast<AnyUint32*>(value)->Get());
        break;
      case kAnyTypeFloat32:
        WriteLine(file, "floatProp  %s %g", name, static_cast<double>(static_cast<AnyFloat32*>(value)->Get()));
        break;
      case kAnyTypeString:
        WriteLine(file, "stringProp %s %s", name, static_cast<AnyString*>(value)->GetText());
        break;
      default:
        break;
    }
  }
  WriteLine(file, "%s", "");
}

void cKVConfigurationManager::WriteConfigLog() {
  cJQString value;
  if (CommandOption("cardConfig", value)) return;
  // The first lookup may have put text in the variable, so it is emptied before being used for the
  // next option.
  value.AssignCString("");
  if (CommandOption("writeLog", value) && EqualNoCase(value.ToChar(), "off")) return;
  if (mRecords.empty()) return;

  cJQString path;
  GetDataFolderPath(kDataFolderLogs, &path);
  // The computer name names the file and nothing else: a separator in it
  // would lead the log into another folder.
  std::string name(mRecords[0]->mTexts[kKVTextComputerName].ToChar());
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  KVAppendPath(path, name.c_str());
  // The length passed is that of the literal, 15 characters here and 5 for ".part" below; a
  // changed suffix needs a changed number.
  path.AppendChars("-config-log.txt", 15);
  msLogPath = path;
  // Cleared before the file is opened, so a log that cannot be opened is not offered for upload.
  mbLogWritten = false;
  mbLogFailed = false;
  // The log is written beside its place and moved there once whole: a run
  // that fails or stops half way leaves the former log as it was, and never
  // a part of one that would then be offered for upload.
  cJQString partPath(path);
  partPath.AppendChars(".part", 5);
  cJQTextFile file(partPath);
  if (!file.Open(kJQFileWrite, kJQFileCreateAlways, kJQFileShareRead)) return;

  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // The C library counts months from 0 and years from 1900: month 11 of year 107 becomes 12 and
  // 2007.
  cJQDate date(static_cast<uint32>(local.tm_mon + 1), static_cast<uint32>(local.tm_mday),
               static_cast<uint32>(local.tm_year + 1900));
  cJQString dateText;
  date.ToText(dateText, 1);
  WriteLine(file, "Log generated on %s, %02d:%02d", dateText.ToChar(), local.tm_hour, local.tm_min);
  WriteLine(file, "%s", "");
  for (const auto& record : mRecords)
    for (const cJQString& line : record->mInfoLines) WriteLine(file, "%s", line.ToChar());
  WriteLine(file, "%s", "");
  WriteLine(file, "%s", "Global properties");
  WriteLine(file, "%s", "-----------------");
  if (mpGlobal) WriteProperties(file, *mpGlobal);
  WriteLine(file, "%s", "");
  for (const auto& record : mRecords) {
    WriteLine(file, "Device %d", record->mnDeviceIndex);
    WriteLine(file, "%s", "--------");
    WriteLine(file, "%s", "");
    WriteLine(file, "%s", "Options");
    WriteLine(file, "%s", "-------");
    for (const cKVConfigOption& option : record->mOptions)
      WriteLine(file, "uintProp %s %u #default: %u", option.msName.ToChar(), option.mnValue, option.mnDefault);
    WriteLine(file, "%s", "");
    WriteLine(file, "%s", "Option properties");
    WriteLine(file, "%s", "-----------------");
    WriteProperties(file, record->mOptionProperties);
    WriteLine(file, "%s", "Device properties");
    WriteLine(file, "%s", "-----------------");
    WriteProperties(file, record->mDeviceProperties);
  }
  // Closed before the move, and a failed close counts as a failed log because the last data may
  // not have reached the disk.
  if (!file.Close()) mbLogFailed = true;
  if (mbLogFailed || !nJQWin::MoveFileExA(partPath.ToChar(), path.ToChar(), nJQWin::MOVEFILE_REPLACE_EXISTING)) {
    JQDeleteFile(partPath);
    return;
  }
  mbLogWritten = true;
}

// Decides whether the log is offered and fills in where it would go; it sends nothing itself. The
// "uploadLog" option decides when it is "on" or "off"; otherwise the property
// "testingCheatsEnabled" does.
bool cKVConfigurationManager::GetConfigLogUploadTarget(cIJQString& localPath, cIJQString& host, cIJQString& folder) {
  cJQString upload;
  const bool haveUpload = CommandOption("uploadLog", upload);
  bool offered = haveUpload && EqualNoCase(upload.ToChar(), "on");
  if (!offered && !(haveUpload && EqualNoCase(upload.ToChar(), "off")) && mpGlobal) {
    AnyBoolean cheats(false);
    offered = mpGlobal->CopyValue("testingCheatsEnabled", cheats) && cheats.Get();
  }
  // Only a log that the last run wrote whole is offered.
  if (!offered || msLogPath.IsEmpty() || !mbLogWritten) {
    localPath.AssignCString("");
    host.AssignCString("");
    folder.AssignCString("");
    return false;
  }
  std::string hostText = gUploadHost;
  std::string folderText = "pub/incoming/configs/";
  cJQString configLog;
  if (CommandOption("configLog", configLog)) {
    const std::string v(configLog.ToChar());
    if (EqualNoCase(v.c_str(), "off")) return false;
    if (!EqualNoCase(v.c_str(), "on")) {
      // The text before the first slash is the host and the rest is the folder: "myhost/a/b" gives
      // "myhost" and "a/b". Both "myhost" and "myhost/" keep the default folder.
      const size_t slash = v.find('/');
      hostText = v.substr(0, slash);
      if (slash != std::string::npos && slash + 1 < v.size()) folderText = v.substr(slash + 1);
    }
  }
  // No configured host: there is nowhere to offer the log to.
  if (hostText.empty()) {
    localPath.AssignCString("");
    host.AssignCString("");
    folder.AssignCString("");
    return false;
  }
  host.AssignCString(hostText.c_str());
  folder.AssignCString(folderText.c_str());
  localPath.Assign(msLogPath);
  return true;
}

cIJQUnknown* KVNewConfigurationManager() { return static_cast<cIKVConfigurationManager*>(new cKVConfigurationManager); }
