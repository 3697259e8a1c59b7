// The camera script against a reference of its rules: seeded scripts of
// camera commands, with damaged lines mixed in (missing and extra values,
// unknown types and operands, indices out of range, numbers too large for a
// float, lists of the wrong length, property lines before any camera, long
// lines, CR LF endings, no final newline), run with "ignoreErrors" so every
// line counts. Every value of every definition is read back and compared
// with the reference; the same scripts then build and, changed, rebuild the
// cameras of a camera manager.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/camera/tests/camera_test_support.h"
#include "command/JQCommandParser.h"
#include "framework/util/JQHash.h"
#include "framework/util/JQTextStream.h"

namespace camerascriptmodel {

using namespace cameratest;

// ---------------------------------------------------------------- reference

struct sDefinition {
  std::string name;
  uint32 cls = 0;
  std::vector<float> zoom, nearClips, farClips, fovs, minPitches, maxPitches, orientations, constraint;
  uint32 defaultZoom = 0, defaultOrientation = 0;
  sint32 smoothing1 = 0, smoothing2 = 0;
  float slope = 0, wheel = 0;
  std::map<uint32, float> parameters;
};

constexpr float kDegrees = 0.017453292f;

const std::pair<const char*, uint32> kTypes[] = {
    {"SmoothQels1", kClassKVGameCameraController}, {"Neighborhood", kClassKVGameCameraController},
    {"Live", kClassKVGameCameraController},        {"Build", kClassKVGameCameraController},
    {"Mouse", kClassKVMouseCameraController},      {"Maya", kClassKVMayaCameraController},
    {"Animated", kClassKVAnimatedCameraController},
};

uint32 TypeClass(const std::string& name) {
  for (const auto& [type, cls] : kTypes)
    if (name == type) return cls;
  return 0;
}

// One token of a line: its text, and for the reference its value (none: the
// expression fails).
struct sNumber {
  std::string text;
  std::optional<double> value;
};

// A list argument: "(a b c)" of numbers.
struct sList {
  std::vector<sNumber> items;
  std::string Text() const {
    std::string t = "(";
    for (size_t i = 0; i < items.size(); ++i) t += (i ? " " : "") + items[i].text;
    return t + ")";
  }
  // The values as floats times the scale; none when an item fails.
  std::optional<std::vector<float>> Values(float scale) const {
    std::vector<float> out;
    for (const sNumber& n : items) {
      if (!n.value) return std::nullopt;
      out.push_back(float(*n.value) * scale);
    }
    return out;
  }
};

// The reference: what each line does to the definitions, from the rules of
// the commands alone; each returns false for a line that fails. A line that
// fails changes what its command's rules say it keeps (the count and range
// checks come before anything is stored; "clip" and "pitch" keep their first
// list when the second fails), and the parser then closes the open blocks.
class Reference {
 public:
  std::vector<sDefinition> definitions;
  int blocks = 0;

  sDefinition* Last() { return definitions.empty() ? nullptr : &definitions.back(); }
  // After a line: a failed one closes every open block.
  void Took(bool ok) {
    if (!ok) blocks = 0;
  }

  bool Camera(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) return false;
    sDefinition d;
    d.name = args[0];
    if (args.size() == 2) {
      d.cls = TypeClass(args[1]);
      if (d.cls == 0) return false;  // "Unknown camera type"
    } else {
      ++blocks;
    }
    definitions.push_back(d);
    return true;
  }
  bool Type(const std::vector<std::string>& args) {
    if (blocks == 0 || args.size() != 1 || !Last()) return false;
    Last()->cls = TypeClass(args[0]);
    return true;
  }
  bool End() {
    if (blocks == 0) return false;  // "Not inside a block"
    --blocks;
    if (!Last() || Last()->cls != 0) return true;
    definitions.pop_back();
    return false;  // the camera was given no known type
  }
  // An index: the value rounded to the nearest integer, halves to even; it
  // must lie below the count (a negative one never does).
  static bool IndexBelow(const sNumber& index, size_t count, uint32* out) {
    if (!index.value) return false;
    const double r = std::nearbyint(double(float(*index.value)));
    if (!(r >= 0 && r < double(count))) return false;
    *out = uint32(r);
    return true;
  }
  bool Zoom(size_t argc, const sNumber& index, const sList& list) {
    if (argc < 2 || argc > 7 || !Last()) return false;
    uint32 i = 0;
    if (!IndexBelow(index, list.items.size(), &i)) return false;
    const auto values = list.Values(1.0f);
    if (!values) return false;
    Last()->defaultZoom = i;
    Last()->zoom.insert(Last()->zoom.end(), values->begin(), values->end());
    return true;
  }
  bool Orientation(size_t argc, const sNumber& index, const sList& list) {
    if (argc != 2 || !Last()) return false;
    uint32 i = 0;
    if (!IndexBelow(index, list.items.size(), &i)) return false;
    const auto values = list.Values(kDegrees);
    if (!values) return false;
    Last()->defaultOrientation = i;
    Last()->orientations.insert(Last()->orientations.end(), values->begin(), values->end());
    return true;
  }
  // "fov" (one list), "clip" and "pitch" (two): each list in turn.
  bool PerZoom(size_t argc, const std::vector<sList>& lists, std::vector<std::vector<float> sDefinition::*> fields,
               float scale) {
    if (argc != fields.size() || !Last()) return false;
    sDefinition& d = *Last();
    for (size_t k = 0; k < fields.size(); ++k) {
      if (!d.zoom.empty() && lists[k].items.size() != d.zoom.size()) return false;
      const auto values = lists[k].Values(scale);
      if (!values) return false;
      (d.*fields[k]).insert((d.*fields[k]).end(), values->begin(), values->end());
    }
    return true;
  }
  bool Smoothing(const std::vector<sNumber>& args) {
    if (args.size() != 2 || !Last() || !args[0].value || !args[1].value) return false;
    Last()->smoothing1 = sint32(std::nearbyint(double(float(*args[0].value))));
    Last()->smoothing2 = sint32(std::nearbyint(double(float(*args[1].value))));
    return true;
  }
  bool Single(const std::vector<sNumber>& args, float sDefinition::*field) {
    if (args.size() != 1 || !Last() || !args[0].value) return false;
    Last()->*field = float(*args[0].value);
    return true;
  }
  bool Constrain(const std::vector<sNumber>& args) {
    if (args.size() != 4 || !Last()) return false;
    std::vector<float> values;
    for (const sNumber& n : args) {
      if (!n.value) return false;
      values.push_back(float(*n.value));
    }
    Last()->constraint = values;
    return true;
  }
  bool SetParam(size_t argc, const std::string& name, const sNumber& value) {
    if (argc != 2 || !Last() || !value.value) return false;
    std::string lower = name;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    Last()->parameters[HashStringCRC32(lower.c_str(), false)] = float(*value.value);
    return true;
  }
};

// ---------------------------------------------------------------- generator

class Generator {
 public:
  explicit Generator(uint32 seed) : mRandom(seed) {}
  sint32 Pick(sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(mRandom); }
  bool Chance(int percent) { return Pick(0, 99) < percent; }

  // A number: mostly plain integers and short decimals; now and then one
  // that fails (an unknown operand, an operator at the end) or one too large
  // for a float (infinite).
  sNumber Number(sint32 lo = -20, sint32 hi = 60) {
    const int kind = Pick(0, 39);
    if (kind == 0) return {"x", std::nullopt};
    if (kind == 1) return {"nan", std::nullopt};
    if (kind == 2) return {"4-", std::nullopt};
    if (kind == 3) return Chance(50) ? sNumber{"1e39", 1e39} : sNumber{"-1e39", -1e39};
    if (kind < 20) {
      const sint32 v = Pick(lo, hi);
      return {std::to_string(v), double(v)};
    }
    // Two decimals, halves included, so rounding to an integer has ties.
    const sint32 hundredths = Pick(lo * 100, hi * 100) / 25 * 25;
    char text[32];
    std::snprintf(text, sizeof text, "%s%d.%02d", hundredths < 0 ? "-" : "", std::abs(hundredths) / 100,
                  std::abs(hundredths) % 100);
    return {text, std::strtod(text, nullptr)};
  }
  // An index: mostly in a small range, sometimes far outside any list.
  sNumber Index() {
    const int kind = Pick(0, 19);
    if (kind == 0) return {"4294967296", 4294967296.0};
    if (kind == 1) return {"-4294967295", -4294967295.0};
    if (kind == 2) return {"1e39", 1e39};
    if (kind == 3) return {"3000000000", 3000000000.0};
    if (kind == 4) return {"-1", -1.0};
    if (kind == 5) return {"1.5", 1.5};
    if (kind == 6) return {"0.5", 0.5};
    if (kind == 7) return {"y", std::nullopt};
    const sint32 v = Pick(0, 4);
    return {std::to_string(v), double(v)};
  }
  sList List(size_t count) {
    sList list;
    for (size_t i = 0; i < count; ++i) list.items.push_back(Chance(95) ? Plain() : Number());
    return list;
  }
  // A number that always evaluates.
  sNumber Plain() {
    sNumber n;
    do n = Number();
    while (!n.value || std::isinf(float(*n.value)));
    return n;
  }
  std::string Name() {
    static const char* names[] = {"Live", "live", "Build", "Orbit", "Cine", "LIVE", "A"};
    return names[Pick(0, 6)];
  }
  std::string TypeName() {
    static const char* types[] = {"Live", "Build", "Mouse", "Maya", "Animated", "SmoothQels1", "Neighborhood",
                                  "live", "MOUSE", "Nope", "Maya "};
    const std::string t = types[Pick(0, 10)];
    return t == "Maya " ? "\"Maya \"" : t;
  }

  // The next line of the script; the reference takes its effect.
  std::string Line(Reference& ref) {
    const size_t zooms = ref.Last() ? ref.Last()->zoom.size() : 0;
    // Lists mostly of the zoom count, sometimes not.
    auto count = [&]() -> size_t { return Chance(80) && zooms > 0 ? zooms : size_t(Pick(0, 4)); };
    std::string line;
    switch (Pick(0, 17)) {
      case 0:
      case 1: {
        const std::string name = Name();
        if (Chance(25)) {
          ref.Took(ref.Camera({name}));
          return "camera " + name;
        }
        const std::string type = TypeName();
        const std::string unquoted = type[0] == '"' ? type.substr(1, type.size() - 2) : type;
        if (Chance(5)) {
          ref.Took(ref.Camera({name, unquoted, "extra"}));
          return "camera " + name + " " + type + " extra";
        }
        ref.Took(ref.Camera({name, unquoted}));
        return "camera " + name + " " + type;
      }
      case 2: {
        const std::string type = TypeName();
        const std::string unquoted = type[0] == '"' ? type.substr(1, type.size() - 2) : type;
        if (Chance(10)) {
          ref.Took(ref.Type({unquoted, "Live"}));
          return "type " + type + " Live";
        }
        ref.Took(ref.Type({unquoted}));
        return "type " + type;
      }
      case 3:
        ref.Took(ref.End());
        return "end";
      case 4:
      case 5: {
        const sNumber index = Index();
        // Now and then a long line: hundreds of zoom levels.
        const sList list = List(Chance(3) ? size_t(Pick(200, 600)) : size_t(Pick(0, 4)));
        const size_t extras = Chance(20) ? size_t(Pick(1, 6)) : 0;
        line = "zoom " + index.text + " " + list.Text();
        for (size_t i = 0; i < extras; ++i) line += " " + std::to_string(i);
        ref.Took(ref.Zoom(2 + extras, index, list));
        return line;
      }
      case 6: {
        const sList list = List(count());
        const size_t argc = Chance(8) ? 2 : 1;
        line = "fov " + list.Text() + (argc == 2 ? " (1)" : "");
        ref.Took(ref.PerZoom(argc, {list, sList{}}, {&sDefinition::fovs}, kDegrees));
        return line;
      }
      case 7:
      case 8: {
        const bool clip = Chance(50);
        const sList first = List(count()), second = List(count());
        const size_t argc = Chance(8) ? 1 : 2;
        line = std::string(clip ? "clip " : "pitch ") + first.Text() + (argc == 2 ? " " + second.Text() : "");
        if (clip)
          ref.Took(ref.PerZoom(argc, {first, second}, {&sDefinition::nearClips, &sDefinition::farClips}, 1.0f));
        else
          ref.Took(ref.PerZoom(argc, {first, second}, {&sDefinition::minPitches, &sDefinition::maxPitches}, 1.0f));
        return line;
      }
      case 9: {
        const sNumber index = Index();
        const sList list = List(size_t(Pick(0, 4)));
        const size_t argc = Chance(10) ? 3 : 2;
        ref.Took(ref.Orientation(argc, index, list));
        return "orientation " + index.text + " " + list.Text() + (argc == 3 ? " 90" : "");
      }
      case 10: {
        std::vector<sNumber> args;
        const size_t n = Chance(85) ? 2 : size_t(Pick(0, 1) * 2 + 1);
        // (Integers too large for 32 bits are left out: the rules give them
        // no value.)
        for (size_t i = 0; i < n; ++i) {
          sNumber a = Number();
          while (a.value && std::isinf(float(*a.value))) a = Number();
          args.push_back(a);
        }
        ref.Took(ref.Smoothing(args));
        line = "smoothing";
        for (const sNumber& a : args) line += " " + a.text;
        return line;
      }
      case 11:
      case 12: {
        const bool slope = Chance(50);
        std::vector<sNumber> args;
        const size_t n = Chance(85) ? 1 : size_t(Pick(0, 1) * 2);
        for (size_t i = 0; i < n; ++i) args.push_back(Number());
        ref.Took(ref.Single(args, slope ? &sDefinition::slope : &sDefinition::wheel));
        line = slope ? "slope" : "wheel";
        for (const sNumber& a : args) line += " " + a.text;
        return line;
      }
      case 13: {
        std::vector<sNumber> args;
        const size_t n = Chance(80) ? 4 : size_t(Pick(3, 5));
        for (size_t i = 0; i < n; ++i) args.push_back(Number());
        ref.Took(ref.Constrain(args));
        line = "constrain";
        for (const sNumber& a : args) line += " " + a.text;
        return line;
      }
      case 14:
      case 15: {
        static const char* names[] = {"Speed", "SPEED", "speed", "Tilt", "zoomRate", "ZOOMRATE"};
        const std::string name = names[Pick(0, 5)];
        const sNumber value = Number();
        const size_t argc = Chance(10) ? 1 : 2;
        ref.Took(ref.SetParam(argc, name, value));
        return "setparam " + name + (argc == 2 ? " " + value.text : "");
      }
      case 16:
        return "# " + std::string(size_t(Pick(0, 300)), 'c');
      default:
        return "";
    }
  }

  // A whole script: "ignoreErrors" first, then the lines, every block
  // closed at the end; CR LF or LF endings, the last line without one now
  // and then.
  std::string Script(Reference& ref, int lines) {
    const std::string eol = Chance(30) ? "\r\n" : "\n";
    std::string script = "ignoreErrors true" + eol;
    for (int i = 0; i < lines; ++i) script += Line(ref) + eol;
    while (ref.blocks > 0) {
      ref.Took(ref.End());
      script += "end" + eol;
    }
    script += Chance(50) ? "camera Last Maya" + eol : "camera Last Maya";
    ref.Took(ref.Camera({"Last", "Maya"}));
    return script;
  }

 private:
  std::mt19937 mRandom;
};

// ---------------------------------------------------------------- comparison

std::string Floats(const std::vector<float>& values) {
  std::string text;
  for (float v : values) {
    char n[32];
    std::snprintf(n, sizeof n, "%s%.9g", text.empty() ? "" : ",", v);
    text += n;
  }
  return "[" + text + "]";
}

// Every field as text, so that a difference shows where it is.
std::string Describe(const sDefinition& d) {
  char head[200];
  std::snprintf(head, sizeof head, "%s class %08X dz %u do %u s %d %d slope %.9g wheel %.9g", d.name.c_str(), d.cls,
                d.defaultZoom, d.defaultOrientation, d.smoothing1, d.smoothing2, d.slope, d.wheel);
  std::string text = head;
  text += " zoom" + Floats(d.zoom) + " near" + Floats(d.nearClips) + " far" + Floats(d.farClips) + " fov" +
          Floats(d.fovs) + " pmin" + Floats(d.minPitches) + " pmax" + Floats(d.maxPitches) + " orient" +
          Floats(d.orientations) + " constrain" + Floats(d.constraint) + " params";
  for (const auto& [key, value] : d.parameters) {
    char p[48];
    std::snprintf(p, sizeof p, " %08X=%.9g", key, value);
    text += p;
  }
  return text;
}

sDefinition FromDefinition(const cKVCameraDefinition& c) {
  sDefinition d;
  d.name = c.mName.ToChar();
  d.cls = c.mnControllerClass;
  d.zoom = c.mZoomDistances;
  d.nearClips = c.mNearClips;
  d.farClips = c.mFarClips;
  d.fovs = c.mFieldsOfView;
  d.minPitches = c.mMinPitches;
  d.maxPitches = c.mMaxPitches;
  d.orientations = c.mOrientations;
  d.constraint = c.mConstraint;
  d.defaultZoom = c.mnDefaultZoom;
  d.defaultOrientation = c.mnDefaultOrientation;
  d.smoothing1 = c.mnSmoothing1;
  d.smoothing2 = c.mnSmoothing2;
  d.slope = c.mfSlope;
  d.wheel = c.mfWheel;
  d.parameters = c.mParameters;
  return d;
}

std::vector<std::string> Described(const std::vector<sDefinition>& list) {
  std::vector<std::string> out;
  for (const sDefinition& d : list) out.push_back(Describe(d));
  return out;
}

// The script through a plain parser with the camera commands, as the camera
// manager sets it up; the definitions it leaves.
std::vector<sDefinition> RunScript(const std::string& script, std::string* error) {
  cJQRefPtr<cKVCameraConfig> config(new cKVCameraConfig());
  config->RegisterCameraTypes();
  cJQRefPtr<cJQCommandParser> parser(new cJQCommandParser());
  parser->RegisterBuiltinCommands(false);
  parser->SetOutput(new cJQONullStream);
  config->RegisterCommands(parser.get());
  parser->SetVersionRange(1, 4);
  std::string text = script;
  try {
    parser->ParseText(text.data(), static_cast<uint32>(text.size()), "cameras.txt");
  } catch (const cIJQExceptionBase& e) {
    *error = e.GetText();
  }
  parser->Shutdown();
  std::vector<sDefinition> out;
  for (const cKVCameraDefinition& d : config->GetDefinitions()) out.push_back(FromDefinition(d));
  return out;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The cameras a manager holds after runs of these definition lists: a new
// camera for the first definition of a name (letter case aside) with a
// class, every definition of the name configuring it, the last one last.
struct sExpectedCamera {
  std::string name;
  uint32 cls;
  sDefinition configured;
};
void BuildCameras(const std::vector<sDefinition>& definitions, std::vector<sExpectedCamera>& cameras) {
  for (const sDefinition& d : definitions) {
    sExpectedCamera* camera = nullptr;
    for (sExpectedCamera& c : cameras)
      if (SameName(c.name, d.name)) camera = &c;
    if (!camera) {
      if (d.cls == 0) continue;
      cameras.push_back({d.name, d.cls, d});
      camera = &cameras.back();
    }
    camera->configured = d;
  }
}

using CameraScriptModel = World;

TEST_F(CameraScriptModel, SeededScriptsGiveTheDefinitionsOfTheReference) {
  for (uint32 seed = 1; seed <= 40; ++seed) {
    Generator generator(seed);
    Reference reference;
    const std::string script = generator.Script(reference, generator.Pick(10, 60));
    SCOPED_TRACE(testing::Message() << "seed " << seed << "\n" << script);
    std::string error;
    const std::vector<sDefinition> run = RunScript(script, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(Described(run), Described(reference.definitions));
    if (HasFailure()) break;
  }
}

// The same kind of scripts through the manager, then each replaced by a
// changed one and reloaded: the cameras are made once per name, configured
// by the latest definitions, and those a new script no longer names keep
// what they had.
TEST_F(CameraScriptModel, ScriptsBuildAndRebuildTheManagersCameras) {
  for (uint32 seed = 100; seed < 106; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    auto manager = NewManager();
    std::vector<sExpectedCamera> cameras;
    Generator generator(seed);
    const std::string path = mFolder.string() + "/cameras.txt";
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(testing::Message() << "round " << round);
      Reference reference;
      const std::string script = generator.Script(reference, generator.Pick(10, 40));
      WriteScript("cameras.txt", script);
      if (round == 0) {
        manager->LoadCameraScript(cJQString(path.c_str()));
      } else {
        manager->GetFileParser()->SetDirty(true);
        manager->Update(10);
      }
      BuildCameras(reference.definitions, cameras);
      ASSERT_EQ(manager->GetCameraCount(), sint32(cameras.size())) << script;
      for (size_t i = 0; i < cameras.size(); ++i) {
        cIKVCameraController* camera = manager->GetCamera(sint32(i));
        ASSERT_NE(camera, nullptr);
        EXPECT_STREQ(camera->GetName(), cameras[i].name.c_str());
        if (RecordingCamera* recording = Recording(manager.get(), sint32(i))) {
          EXPECT_EQ(Describe(FromDefinition(recording->mDefinition)), Describe(cameras[i].configured)) << script;
        } else {
          EXPECT_EQ(cameras[i].cls, kClassKVAnimatedCameraController);
        }
      }
      EXPECT_EQ(manager->GetCurrentIndex(), cameras.empty() ? -1 : 0);
      if (HasFailure()) break;
    }
    manager->Shutdown();
    if (HasFailure()) break;
  }
}

}  // namespace camerascriptmodel
