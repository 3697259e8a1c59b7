/*
 * Turns the camera script into definitions and the definitions into controllers. The commands
 * append to mDefinitions or change its last entry, so the order of script lines decides which
 * camera a property belongs to. Type names are looked up in mTypes while the script runs, so the
 * types have to be registered before it. CreateCameras then creates a controller for each
 * definition whose name the manager does not know, and configures the cameras it does know again.
 * A bad line is reported by throwing cError.
 */
#include "app/camera/KVCameraConfig.h"

#include <cmath>
#include <cstring>

#include "command/JQCommandError.h"
#include "command/JQCommandParser.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQHash.h"
#include "persist/KVCommonSystemIf.h"

using nJQCommandParser::cError;

// Four of the names select the game controller class. A definition keeps the class id and not the
// type name, so once a line is parsed nothing tells these four apart.
const sKVBuiltInCameraType kKVBuiltInCameraTypes[7] = {
    {"SmoothQels1", kClassKVGameCameraController}, {"Neighborhood", kClassKVGameCameraController},
    {"Live", kClassKVGameCameraController},        {"Build", kClassKVGameCameraController},
    {"Mouse", kClassKVMouseCameraController},      {"Maya", kClassKVMayaCameraController},
    {"Animated", kClassKVAnimatedCameraController},
};

namespace {

// ---------------------------------------------------------------- the commands

// A camera command: keeps the configuration (with a reference, so that the
// parser may outlive its owner's other holders) and the parser it runs in.
class cCameraCommand : public cJQCommandParserCommand {
 public:
  // Keeps the pointer and not a copy, so the text has to outlive the command; the callers here
  // pass string literals.
  cCameraCommand(const char* name, cKVCameraConfig* config) : msName(name), mpConfig(config) {}
  const char* GetName() override { return msName; }

 protected:
  cIJQCommandParser& Parser() {
    if (!mpParserInterface) throw cError("command not registered");
    return *mpParserInterface;
  }
  // The line's arguments with exactly `count` tokens after the command name.
  static void RequireExactly(cJQCommandArguments& arguments, sint32 count) {
    // The command name counts as argument 0, hence the + 1: "slope 2" has two arguments for a
    // `count` of 1.
    if (arguments.GetArgumentCount() != count + 1) throw cError("Wrong number of arguments");
  }
  // One list argument split into its items (white space, with double quotes
  // and parentheses grouping) and each evaluated as a float.
  std::vector<float> EvaluateList(const char* text, float scale = 1.0f) {
    // The list is parsed as a line of its own without a command name, so its items start at index
    // 0. With the degree scale, the items 45 and 90 become about 0.785 and 1.571. The values
    // gather in a local vector, so an error thrown by one item leaves the caller's definition
    // without part of the list.
    cJQCommandArguments items;
    items.Parse(text, false, false);
    std::vector<float> values;
    const sint32 count = items.GetArgumentCount();
    values.reserve(static_cast<size_t>(count));
    for (sint32 i = 0; i < count; ++i) values.push_back(Parser().EvaluateFloat(items.GetArgument(i)) * scale);
    return values;
  }
  // A default index: the value rounded to the nearest integer, halves to
  // even, when it lies below the count. (Taken through a 32-bit integer, a
  // value past that range would wrap round and an infinite one become 0,
  // passing as a small index.)
  static bool IndexBelow(float value, sint32 count, uint32* index) {
    // In the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
    const double rounded = std::nearbyint(static_cast<double>(value));
    // Written as a negated range test so that NaN, which fails both comparisons, is refused. With
    // a count of 3, 2.5 rounds to 2 and passes, while 2.6 rounds to 3 and fails; -0.4 rounds to
    // negative zero and passes as 0. A count of 0 refuses every value.
    if (!(rounded >= 0.0 && rounded < static_cast<double>(count))) return false;
    *index = static_cast<uint32>(rounded);
    return true;
  }
  // Splits with the same flags as EvaluateList, so both see the same number of items. Callers can
  // therefore refuse a line by its length before they evaluate the list.
  static sint32 CountItems(const char* text) {
    cJQCommandArguments items;
    items.Parse(text, false, false);
    return items.GetArgumentCount();
  }

  const char* msName;
  cJQRefPtr<cKVCameraConfig> mpConfig;
};

// "type <name>", inside a camera block only: the class registered for the
// name, or none.
class cTypeCommand final : public cCameraCommand {
 public:
  explicit cTypeCommand(cKVCameraConfig* config) : cCameraCommand("type", config) {}
  sint32 Execute(cJQCommandArguments& arguments) override {
    const char* const* a = arguments.GetArguments(1);
    // An unknown name stores 0 without an error here, even over a class set earlier in the block;
    // OnBlockEnd turns that 0 into the script error.
    mpConfig->LastDefinition().mnControllerClass = mpConfig->FindCameraType(a[0]);
    return 0;
  }
};

// "camera <name> [type]": a new definition; with the name alone it opens a
// block that must name the type before its "end".
class cCameraBlockCommand final : public cJQCommandParserNestedCommand {
 public:
  explicit cCameraBlockCommand(cKVCameraConfig* config) : mpConfig(config) {}
  const char* GetName() override { return "camera"; }
  sint32 Init(cIJQCommandParser* parser, cJQCommandOwner* owner) override {
    cJQCommandParserNestedCommand::Init(parser, owner);
    return RegisterSubCommand(new cTypeCommand(mpConfig.get()));
  }
  sint32 Execute(cJQCommandArguments& arguments) override {
    sint32 count = 0;
    const char* const* a = arguments.GetArguments(&count, 1, 2);
    cKVCameraDefinition definition;
    definition.mName.AssignCString(a[0]);
    if (count == 2) {
      definition.mnControllerClass = mpConfig->FindCameraType(a[1]);
      // Thrown before the definition joins the list, so a misspelt type leaves the earlier
      // definitions as they were and adds nothing.
      if (definition.mnControllerClass == 0) throw cError("Unknown camera type");
    } else {
      if (!mpParserInterface) throw cError("command not registered");
      mpParserInterface->PushBlockCommand(this);
    }
    // In the block form the class is still 0 at this point. The definition has to be in the list
    // before the block's lines run, because they find it as the last one. Names are not compared:
    // a second "camera" line with the same name appends another definition.
    mpConfig->GetDefinitions().push_back(definition);
    return 0;
  }
  void OnBlockEnd() override {
    std::vector<cKVCameraDefinition>& definitions = mpConfig->GetDefinitions();
    // Only the last definition is examined. A non-zero class means that a type was found, and
    // there is nothing left to do.
    if (definitions.empty() || definitions.back().mnControllerClass != 0) return;
    // Removed before the throw, so a camera without a type does not stay behind as the target of
    // later property lines.
    definitions.pop_back();
    throw cError("Missing or invalid camera type specification");
  }

 private:
  cJQRefPtr<cKVCameraConfig> mpConfig;
};

// "orientation <default index> <angles in degrees>".
class cOrientationCommand final : public cCameraCommand {
 public:
  explicit cOrientationCommand(cKVCameraConfig* config) : cCameraCommand("orientation", config) {}
  sint32 Execute(cJQCommandArguments& arguments) override {
    RequireExactly(arguments, 2);
    cKVCameraDefinition& definition = mpConfig->LastDefinition();
    // The default index is checked against the list on this line, not against angles stored by an
    // earlier one. With the index 1 and the angles 0 and 90, the count is 2 and the index passes;
    // with the index 2 the line is refused.
    const sint32 count = CountItems(arguments.GetArgument(2));
    uint32 index = 0;
    if (!IndexBelow(Parser().EvaluateFloat(arguments.GetArgument(1)), count, &index))
      throw cError("default orientation is not in the list of orientations");
    const std::vector<float> angles = EvaluateList(arguments.GetArgument(2), kKVDegreesToRadians);
    // Both fields change only after the whole line has been evaluated. The index replaces the old
    // one, while the angles, now in radians, are added behind those already stored.
    definition.mnDefaultOrientation = index;
    definition.mOrientations.insert(definition.mOrientations.end(), angles.begin(), angles.end());
    return 0;
  }
};

// "zoom <default index> <distances> [ignored ...]".
class cZoomCommand final : public cCameraCommand {
 public:
  explicit cZoomCommand(cKVCameraConfig* config) : cCameraCommand("zoom", config) {}
  sint32 Execute(cJQCommandArguments& arguments) override {
    // Two to seven arguments are accepted, but only a[0] and a[1] are read.
    const char* const* a = arguments.GetArguments(nullptr, 2, 7);
    cKVCameraDefinition& definition = mpConfig->LastDefinition();
    const float value = Parser().EvaluateFloat(a[0]);
    const sint32 count = CountItems(a[1]);
    uint32 index = 0;
    if (!IndexBelow(value, count, &index))
      throw cError("Default zoom index is higher than the number of zoom indices");
    const std::vector<float> distances = EvaluateList(a[1]);
    definition.mnDefaultZoom = index;
    // The length of this list is what "fov", "clip" and "pitch" compare their own lists with.
    // Their check takes effect only for lines that follow a "zoom" line, so the order in the
    // script matters.
    definition.mZoomDistances.insert(definition.mZoomDistances.end(), distances.begin(), distances.end());
    return 0;
  }
};

// The lists that must have one value per zoom level once there are zoom
// levels: "fov" (one list, degrees), "clip" (near, far), "pitch" (min, max).
class cPerZoomCommand final : public cCameraCommand {
 public:
  struct sList {
    // A pointer to member names the vector to fill, so one command class can serve different
    // fields of whichever definition is the last.
    std::vector<float> cKVCameraDefinition::*field;
    const char* message;
  };
  cPerZoomCommand(const char* name, cKVCameraConfig* config, std::vector<sList> lists, float scale)
      : cCameraCommand(name, config), mLists(std::move(lists)), mfScale(scale) {}
  sint32 Execute(cJQCommandArguments& arguments) override {
    // One argument is needed for each list: one for "fov", two for "clip" and for "pitch".
    const char* const* a = arguments.GetArguments(static_cast<uint32>(mLists.size()));
    cKVCameraDefinition& definition = mpConfig->LastDefinition();
    // Each list is checked and appended in turn: a failure of the second
    // list keeps the first.
    for (size_t i = 0; i < mLists.size(); ++i) {
      const sint32 count = CountItems(a[i]);
      // Without zoom distances a list of any length passes. With three distances stored, a list of
      // two values is refused and one of three is taken. The count is that of this line, not the
      // length the field has after appending.
      if (!definition.mZoomDistances.empty() && static_cast<size_t>(count) != definition.mZoomDistances.size())
        throw cError("%s", mLists[i].message);
      // The scale turns the "fov" values into radians; "clip" and "pitch" pass 1.0 and keep the
      // numbers as written.
      const std::vector<float> values = EvaluateList(a[i], mfScale);
      std::vector<float>& field = definition.*(mLists[i].field);
      field.insert(field.end(), values.begin(), values.end());
    }
    return 0;
  }

 private:
  std::vector<sList> mLists;
  float mfScale;
};

// "smoothing <first> <second>".
class cSmoothingCommand final : public cCameraCommand {
 public:
  explicit cSmoothingCommand(cKVCameraConfig* config) : cCameraCommand("smoothing", config) {}
  sint32 Execute(cJQCommandArguments& arguments) override {
    RequireExactly(arguments, 2);
    cKVCameraDefinition& definition = mpConfig->LastDefinition();
    const sint32 first = Parser().EvaluateInt(arguments.GetArgument(1));
    const sint32 second = Parser().EvaluateInt(arguments.GetArgument(2));
    // Stored only after both values were evaluated, so an error in the second leaves the old pair
    // intact.
    definition.mnSmoothing1 = first;
    definition.mnSmoothing2 = second;
    return 0;
  }
};

// "slope <value>" and "wheel <value>".
class cFloatFieldCommand final : public cCameraCommand {
 public:
  // `field` selects the float that the command sets, which lets "slope" and "wheel" share this
  // class.
  cFloatFieldCommand(const char* name, cKVCameraConfig* config, float cKVCameraDefinition::*field)
      : cCameraCommand(name, config), mField(field) {}
  sint32 Execute(cJQCommandArguments& arguments) override {
    RequireExactly(arguments, 1);
    cKVCameraDefinition& definition = mpConfig->LastDefinition();
    definition.*mField = Parser().EvaluateFloat(arguments.GetArgument(1));
    return 0;
  }

 private:
  float cKVCameraDefinition::*mField;
};

// "constrain <a> <b> <c> <d>": exactly these four values.
class cConstrainCommand final : public cCameraCommand {
 public:
  explicit cConstrainCommand(cKVCameraConfig* config) : cCameraCommand("constrain", config) {}
  sint32 Execute(cJQCommandArguments& arguments) override {
    RequireExactly(arguments, 4);
    cKVCameraDefinition& definition = mpConfig->LastDefinition();
    float values[4];
    for (sint32 i = 0; i < 4; ++i) values[i] = Parser().EvaluateFloat(arguments.GetArgument(i + 1));
    // Replaces the earlier four values, unlike the list commands, which append; the last
    // "constrain" line of a camera wins.
    definition.mConstraint.assign(values, values + 4);
    return 0;
  }
};

// "setparam <name> <value>": the value under the CRC of the lower-cased name.
class cSetParamCommand final : public cCameraCommand {
 public:
  explicit cSetParamCommand(cKVCameraConfig* config) : cCameraCommand("setparam", config) {}
  sint32 Execute(cJQCommandArguments& arguments) override {
    const char* const* a = arguments.GetArguments(2);
    cKVCameraDefinition& definition = mpConfig->LastDefinition();
    const float value = Parser().EvaluateFloat(a[1]);
    // Controllers look parameters up with the same hash and the same lower-casing flag, so "Speed"
    // in the script is found as "speed". A repeated name overwrites the earlier value. Changing
    // the hash here alone would make the lookups miss.
    definition.mParameters[HashStringCRC32(a[0], true)] = value;
    return 0;
  }
};

}  // namespace

// ---------------------------------------------------------------- configuration

bool cKVCameraConfig::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // A foreign id fails before `out` is written, so the caller's pointer keeps its old value.
  if (iid != kIIDJQUnknown && iid != kIIDKVCameraConfig) return false;
  *out = static_cast<cIKVCameraConfig*>(this);
  AddRef();
  return true;
}

// A new configuration starts at count 0, so 0 and 1 both lead to deletion. This also keeps the
// unsigned count from wrapping when an object that was never referenced is released.
uint32 cKVCameraConfig::Release() {
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

// Can be run again: AddCameraType finds the names already present and sets their classes back to
// the built-in ones.
bool cKVCameraConfig::RegisterCameraTypes() {
  for (const sKVBuiltInCameraType& type : kKVBuiltInCameraTypes) AddCameraType(type.name, type.clsid);
  return true;
}

void cKVCameraConfig::AddCameraType(const char* name, uint32 clsid) {
  if (!name) return;
  for (sKVCameraType& type : mTypes) {
    if (std::strcmp(type.mName.ToChar(), name) == 0) {
      // A known name keeps its place and gets the new class, so names stay unique in the table.
      // Definitions parsed earlier hold the old class id and are not changed.
      type.mnClass = clsid;
      return;
    }
  }
  sKVCameraType type;
  type.mName.AssignCString(name);
  type.mnClass = clsid;
  mTypes.push_back(type);
}

uint32 cKVCameraConfig::FindCameraType(const char* name) const {
  const size_t length = std::strlen(name);
  // Comparing the lengths first keeps memcmp inside both strings. Case counts: "live" does not
  // match "Live" and gives 0.
  for (const sKVCameraType& type : mTypes)
    if (type.mName.Length() == length && std::memcmp(type.mName.ToChar(), name, length) == 0) return type.mnClass;
  return 0;
}

cKVCameraDefinition& cKVCameraConfig::LastDefinition() {
  // Calling back() on an empty vector is undefined, so a property line before the first "camera"
  // line has to end here as a script error.
  if (mDefinitions.empty()) throw cError("no camera declared");
  return mDefinitions.back();
}

void cKVCameraConfig::RegisterCommands(cIJQCommandParser* parser) {
  if (!parser) return;
  parser->SetCommandOwner(this);
  using L = cPerZoomCommand::sList;
  cIJQCommandParserCommand* commands[] = {
      new cCameraBlockCommand(this),
      new cOrientationCommand(this),
      new cZoomCommand(this),
      new cPerZoomCommand("fov", this, {L{&cKVCameraDefinition::mFieldsOfView,
                                          "Must have the same number of fovs as distances"}},
                          kKVDegreesToRadians),
      new cPerZoomCommand("clip", this,
                          {L{&cKVCameraDefinition::mNearClips, "Must have the same number of near clips as distances"},
                           L{&cKVCameraDefinition::mFarClips, "Must have the same number of far clips as distances"}},
                          1.0f),
      new cPerZoomCommand(
          "pitch", this,
          {L{&cKVCameraDefinition::mMinPitches, "Must have the same number of min pitches as distances"},
           L{&cKVCameraDefinition::mMaxPitches, "Must have the same number of max pitches as distances"}},
          1.0f),
      new cSmoothingCommand(this),
      new cFloatFieldCommand("slope", this, &cKVCameraDefinition::mfSlope),
      new cFloatFieldCommand("wheel", this, &cKVCameraDefinition::mfWheel),
      new cConstrainCommand(this),
      new cSetParamCommand(this),
  };
  // The parser receives the new commands; no pointer to them is kept here. Each command holds a
  // reference to this configuration, so it stays alive as long as one of them does.
  for (cIJQCommandParserCommand* command : commands) parser->RegisterCommand(command);
}

void cKVCameraConfig::CreateCameras(cIKVCameraManagerFull* manager) {
  if (!manager) return;
  cIJQCOM* com = JQCOMInstance();
  // A copy: a camera's own calls may run another script.
  const std::vector<cKVCameraDefinition> definitions = mDefinitions;
  for (const cKVCameraDefinition& definition : definitions) {
    cJQRefPtr<cIKVCameraController> camera;
    const sint32 index = manager->FindCameraByName(definition.mName.ToChar());
    if (index < 0) {
      // A definition without a class, a missing object system or a failed creation skips this
      // camera alone; the loop goes on with the next.
      if (definition.mnControllerClass == 0 || !com ||
          !com->CreateObject(definition.mnControllerClass, kIIDKVCameraController, camera.AsOutVoid()) || !camera)
        continue;
      // A new camera is initialised and named before the manager receives it.
      camera->Init();
      camera->SetName(definition.mName.ToChar());
      manager->AddCamera(camera.get());
    } else {
      camera = manager->GetCamera(index);
      if (!camera) continue;
    }
    // Reached by new and existing cameras alike, so running a changed script again updates cameras
    // in place instead of adding doubles.
    camera->Configure(definition);
    // Comes after Configure, so a controller that keeps the base's Update sends its
    // "ViewerUpdated" notice with the new settings already in place.
    camera->Update(0, nullptr);
  }
}

bool cKVCameraConfig::ShutdownCameras() {
  cJQServicePtr<cIKVCommonSystem> common(kCommonSystemService, kIIDCommonSystem);
  cIKVCameraManagerFull* manager = common ? KVCameraManagerFull(common->GetCameraManager()) : nullptr;
  // Without the common system or its manager there are no cameras to shut down, which counts as
  // success.
  if (!manager) return true;
  for (sint32 i = 0; i < manager->GetCameraCount(); ++i) {
    // The reference keeps the controller alive through its own Shutdown, where the base stops
    // listening and the message server may give up its hold on it.
    cJQRefPtr<cIKVCameraController> camera(manager->GetCamera(i));
    if (camera) camera->Shutdown();
  }
  return true;
}

// The new controller is neither named, configured nor added to a manager; the caller gets it
// through `out` and does the rest. Without the object system the result is false.
bool cKVCameraConfig::CreateGameController(void** out) {
  cIJQCOM* com = JQCOMInstance();
  return com && com->CreateObject(kClassKVGameCameraController, kIIDKVGameCameraController, out);
}

cIJQUnknown* KVNewCameraConfig() { return static_cast<cIKVCameraConfig*>(new cKVCameraConfig()); }
