// The camera script: every command's count rule, range check and message,
// the values it stores, the block with its end check, and what a failed
// line leaves of the definitions.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/camera/KVCameraConfig.h"
#include "command/JQCommandParser.h"
#include "framework/util/JQHash.h"
#include "framework/util/JQTextStream.h"

namespace {

std::string Floats(const std::vector<float>& values) {
  std::string text;
  for (float v : values) {
    char number[32];
    std::snprintf(number, sizeof number, "%s%.4g", text.empty() ? "" : ",", v);
    text += number;
  }
  return text;
}

// A definition as text: the name, the class, then every field that is not
// at its initial value.
std::string Describe(const cKVCameraDefinition& d) {
  char head[80];
  std::snprintf(head, sizeof head, "%s %08X", d.mName.ToChar(), d.mnControllerClass);
  std::string text = head;
  auto list = [&text](const char* name, const std::vector<float>& values) {
    if (!values.empty()) text += std::string(" ") + name + "=" + Floats(values);
  };
  auto number = [&text](const char* name, double value) {
    if (value == 0) return;
    char n[48];
    std::snprintf(n, sizeof n, " %s=%g", name, value);
    text += n;
  };
  list("zoom", d.mZoomDistances);
  number("dz", d.mnDefaultZoom);
  list("near", d.mNearClips);
  list("far", d.mFarClips);
  list("fov", d.mFieldsOfView);
  list("pmin", d.mMinPitches);
  list("pmax", d.mMaxPitches);
  list("orient", d.mOrientations);
  number("do", d.mnDefaultOrientation);
  number("s1", d.mnSmoothing1);
  number("s2", d.mnSmoothing2);
  number("slope", d.mfSlope);
  number("wheel", d.mfWheel);
  list("constrain", d.mConstraint);
  std::vector<float> parameters;
  for (const auto& [key, value] : d.mParameters) parameters.push_back(value);
  list("params", parameters);
  return text;
}

struct ScriptRun {
  std::string error;  // empty when the script ran through
  std::string definitions;
  std::vector<cKVCameraDefinition> list;
};

// The script through a plain parser with the camera commands, as the camera
// manager sets it up (built-in commands, versions 1 to 4).
ScriptRun RunScript(const std::string& script, cKVCameraConfig* given = nullptr) {
  cJQRefPtr<cKVCameraConfig> config(given ? given : new cKVCameraConfig());
  if (!given) config->RegisterCameraTypes();
  cJQRefPtr<cJQCommandParser> parser(new cJQCommandParser());
  parser->RegisterBuiltinCommands(false);
  parser->SetOutput(new cJQONullStream);
  config->RegisterCommands(parser.get());
  parser->SetVersionRange(1, 4);
  ScriptRun run;
  std::string text = script;
  try {
    parser->ParseText(text.data(), static_cast<uint32>(text.size()), "cameras.txt");
  } catch (const cIJQExceptionBase& e) {
    run.error = e.GetText();
  }
  parser->Shutdown();
  run.list = config->GetDefinitions();
  for (const cKVCameraDefinition& d : run.list) run.definitions += (run.definitions.empty() ? "" : "; ") + Describe(d);
  return run;
}

// The parser reports a line's error as "<file>(<line>): error: <message>"
// followed by the line.
std::string LineError(const char* message) { return std::string("): error: ") + message + "\n      in command"; }

TEST(CameraScript, CommandsTable) {
  const std::string unbalanced = "Unbalanced block command in 'cameras.txt': too many or two few 'end's.\n";
  const struct {
    const char* script;
    const char* message;  // a line's error; null: none
    const char* definitions;
  } cases[] = {
      // "camera" and the type table: names are case-sensitive; earlier
      // definitions stay when a later line fails.
      {"camera Cam Live", nullptr, "Cam 0AF75334"},
      {"camera Cam live", "Unknown camera type", ""},
      {"camera Cam Animated\ncamera Two LIVE\ncamera Three Live", "Unknown camera type", "Cam CD374E0F"},
      {"camera", "Expecting at least 1 arguments", ""},
      {"camera A Live extra", "Expecting at most 2 arguments", ""},
      {"version 4\ncamera A Live\ncamera B Mouse\nzoom 1 (5 10)", nullptr, "A 0AF75334; B 8AF06940 zoom=5,10 dz=1"},
      {"version 5\ncamera A Live", "Script version more recent than code: have 5, can only handle up to 4", ""},
      {"version 0\ncamera A Live", "Script version no longer supported: have 0, need at least 1", ""},
      // "zoom": the index must lie below the count (unsigned: -1 fails too);
      // up to five further arguments are accepted and not used.
      {"camera Cam Live\nzoom 2 (1 2 3)", nullptr, "Cam 0AF75334 zoom=1,2,3 dz=2"},
      {"camera Cam Live\nzoom 3 (1 2 3)", "Default zoom index is higher than the number of zoom indices",
       "Cam 0AF75334"},
      {"camera Cam Live\nzoom -1 (1 2 3)", "Default zoom index is higher than the number of zoom indices",
       "Cam 0AF75334"},
      // An index past the 32-bit range, or too large for a float, lies
      // below no count; halves round to even.
      {"camera Cam Live\nzoom 4294967296 (1 2)", "Default zoom index is higher than the number of zoom indices",
       "Cam 0AF75334"},
      {"camera Cam Live\nzoom 1e39 (1 2)", "Default zoom index is higher than the number of zoom indices",
       "Cam 0AF75334"},
      {"camera Cam Live\norientation -4294967295 (0 90)", "default orientation is not in the list of orientations",
       "Cam 0AF75334"},
      {"camera Cam Live\nzoom 2.5 (1 2 3)\norientation 0.5 (0)", nullptr, "Cam 0AF75334 zoom=1,2,3 dz=2 orient=0"},
      {"camera Cam Live\nzoom 1 (4 8) 1 2 3 4 5", nullptr, "Cam 0AF75334 zoom=4,8 dz=1"},
      {"camera Cam Live\nzoom 1 (4 8) 1 2 3 4 5 6", "Expecting at most 7 arguments", "Cam 0AF75334"},
      {"camera Cam Live\nzoom 0", "Expecting at least 2 arguments", "Cam 0AF75334"},
      {"camera Cam Live\nzoom 0 (1)\nzoom 0 (2 3)", nullptr, "Cam 0AF75334 zoom=1,2,3"},
      // "fov": any count before "zoom", the zoom count after it; degrees.
      {"camera Cam Live\nfov (10 20)", nullptr, "Cam 0AF75334 fov=0.1745,0.3491"},
      {"camera Cam Live\nzoom 0 (1 2 3)\nfov (10 20)", "Must have the same number of fovs as distances",
       "Cam 0AF75334 zoom=1,2,3"},
      {"camera Cam Live\nzoom 0 (1 2)\nfov (90 180)", nullptr, "Cam 0AF75334 zoom=1,2 fov=1.571,3.142"},
      {"camera Cam Live\nfov (1 2) (3)", "Expecting at most 1 arguments", "Cam 0AF75334"},
      // "clip" and "pitch": a failure of the second list keeps the first.
      {"camera Cam Live\nzoom 0 (1 2)\nclip (1 2) (10 20 30)", "Must have the same number of far clips as distances",
       "Cam 0AF75334 zoom=1,2 near=1,2"},
      {"camera Cam Live\nzoom 0 (1 2)\nclip (1) (10 20)", "Must have the same number of near clips as distances",
       "Cam 0AF75334 zoom=1,2"},
      {"camera Cam Live\nzoom 0 (1 2)\npitch (-10 -20) (30 40)", nullptr,
       "Cam 0AF75334 zoom=1,2 pmin=-10,-20 pmax=30,40"},
      {"camera Cam Live\nzoom 0 (1 2)\npitch (1) (2 3)", "Must have the same number of min pitches as distances",
       "Cam 0AF75334 zoom=1,2"},
      {"camera Cam Live\nzoom 0 (1 2)\npitch (1 2) (3)", "Must have the same number of max pitches as distances",
       "Cam 0AF75334 zoom=1,2 pmin=1,2"},
      // "orientation": exactly two arguments; degrees.
      {"camera Cam Live\norientation 1 (0 90 180)", nullptr, "Cam 0AF75334 orient=0,1.571,3.142 do=1"},
      {"camera Cam Live\norientation 0 (0 90) 5", "Wrong number of arguments", "Cam 0AF75334"},
      {"camera Cam Live\norientation 3 (0 90 180)", "default orientation is not in the list of orientations",
       "Cam 0AF75334"},
      // The single values; integers round to the nearest, ties to even.
      {"camera Cam Live\nsmoothing 2.5 3.5\nslope 0.25\nwheel -2", nullptr,
       "Cam 0AF75334 s1=2 s2=4 slope=0.25 wheel=-2"},
      {"camera Cam Live\nsmoothing 1", "Wrong number of arguments", "Cam 0AF75334"},
      {"camera Cam Live\nwheel 1 2", "Wrong number of arguments", "Cam 0AF75334"},
      {"camera Cam Live\nslope", "Wrong number of arguments", "Cam 0AF75334"},
      // "constrain" keeps exactly the four values of its last line.
      {"camera Cam Live\nconstrain 1 2 3 4\nconstrain 5 6 7 8", nullptr, "Cam 0AF75334 constrain=5,6,7,8"},
      {"camera Cam Live\nconstrain 1 2 3", "Wrong number of arguments", "Cam 0AF75334"},
      // "setparam": names differing in letter case write one parameter.
      {"camera Cam Live\nsetparam Speed 1\nsetparam SPEED 2", nullptr, "Cam 0AF75334 params=2"},
      {"camera Cam Live\nsetparam Speed", "Expecting at least 2 arguments", "Cam 0AF75334"},
      // A property line before the first camera has nothing to change.
      {"zoom 0 (1)", "no camera declared", ""},
      {"setparam a 1\ncamera Cam Live", "no camera declared", ""},
      {"orientation 0 (0)", "no camera declared", ""},
      // The block: "type" exists only inside it; the end check drops a
      // definition without a (known) type.
      {"camera Cam\ntype Maya\nzoom 0 (5)\nend", nullptr, "Cam AAFC73D2 zoom=5"},
      {"camera Cam\ntype Nope\nend", "Missing or invalid camera type specification", ""},
      {"camera Cam\nend", "Missing or invalid camera type specification", ""},
      {"camera A Live\ncamera Cam\ntype live\nend\ncamera B Live", "Missing or invalid camera type specification",
       "A 0AF75334"},
      {"type Live", "Unknown command", ""},
      {"camera Cam Live\nend", "Not inside a block", "Cam 0AF75334"},
      // The parser's "ignoreErrors" goes on after a failed line.
      {"ignoreErrors true\ncamera A live\ncamera B Live", nullptr, "B 0AF75334"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const ScriptRun run = RunScript(c.script);
    if (c.message)
      EXPECT_NE(run.error.find(LineError(c.message)), std::string::npos) << run.error;
    else
      EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.definitions, c.definitions);
  }

  // An unclosed block keeps its definition (with the class "type" set, or
  // none) and ends in the parser's unbalanced-block error.
  for (const auto& [script, definitions] : {std::pair{"camera Cam\ntype Live", "Cam 0AF75334"},
                                             std::pair{"camera Cam\nzoom 0 (5)", "Cam 00000000 zoom=5"}}) {
    const ScriptRun run = RunScript(script);
    EXPECT_EQ(run.error, unbalanced) << script;
    EXPECT_EQ(run.definitions, definitions) << script;
  }
}

TEST(CameraScript, FieldsStartAtZeroAndParametersUseTheLowerCasedNameHash) {
  const ScriptRun run = RunScript("camera Cam Live\nsetparam ZoomSpeed 2.5\nsetparam other -1");
  ASSERT_EQ(run.list.size(), 1u);
  const cKVCameraDefinition& d = run.list[0];
  EXPECT_EQ(d.mnDefaultZoom, 0u);
  EXPECT_EQ(d.mnDefaultOrientation, 0u);
  EXPECT_EQ(d.mnSmoothing1, 0);
  EXPECT_EQ(d.mnSmoothing2, 0);
  EXPECT_EQ(d.mfSlope, 0.0f);
  EXPECT_EQ(d.mfWheel, 0.0f);
  ASSERT_EQ(d.mParameters.size(), 2u);
  EXPECT_EQ(d.mParameters.at(HashStringCRC32("zoomspeed", false)), 2.5f);
  EXPECT_EQ(d.mParameters.at(HashStringCRC32("OTHER", true)), -1.0f);
  // Degrees become radians through the 32-bit pi/180.
  const ScriptRun fov = RunScript("camera Cam Live\nfov (57)");
  ASSERT_EQ(fov.list.size(), 1u);
  EXPECT_EQ(fov.list[0].mFieldsOfView, std::vector<float>{57.0f * 0.017453292f});
}

TEST(CameraScript, TypesAddedLaterAndReplacedWorkLikeBuiltIns) {
  cJQRefPtr<cKVCameraConfig> config(new cKVCameraConfig());
  config->RegisterCameraTypes();
  std::vector<std::string> names;
  for (const sKVCameraType& t : config->GetCameraTypes()) names.push_back(t.mName.ToChar());
  EXPECT_EQ(names, (std::vector<std::string>{"SmoothQels1", "Neighborhood", "Live", "Build", "Mouse", "Maya",
                                             "Animated"}));
  config->AddCameraType("Orbit", 0x12345678);
  config->AddCameraType("Live", kClassKVMayaCameraController);  // only the class changes
  EXPECT_EQ(config->GetCameraTypes().size(), 8u);
  EXPECT_EQ(config->GetCameraTypes()[2].mnClass, kClassKVMayaCameraController);
  const ScriptRun run = RunScript("camera A Orbit\ncamera B Live\ncamera C\ntype Orbit\nend", config.get());
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.definitions, "A 12345678; B AAFC73D2; C 12345678");
  // A later run starts from no definitions; the types stay.
  config->ClearDefinitions();
  EXPECT_TRUE(config->GetDefinitions().empty());
  EXPECT_EQ(config->FindCameraType("Orbit"), 0x12345678u);
  EXPECT_EQ(config->FindCameraType("Orbi"), 0u);
  EXPECT_EQ(config->FindCameraType("OrbitX"), 0u);
}

}  // namespace
