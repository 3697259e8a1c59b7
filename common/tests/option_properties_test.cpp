// The graphics option effects through the persist listener, and font
// descriptions through the real font manager on DejaVu: the fields, the
// attributes, bad input, and every shipped "FontStyle.ini" entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/config/KVGraphicsOptionProperties.h"
#include "common/tests/config_options_support.h"
#include "fonts/JQFontIf.h"
#include "fonts/JQFontManager.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQCanvasIf.h"
#include "persist/KVGraphicsOptionListener.h"
#include "ui/controls/JQWinCtrlMgr.h"

namespace {

namespace fs = std::filesystem;
using configtest::OptionsWorld;
using tAttributes = std::map<std::string, std::string>;

// The property set, the attribute map, the framework and the scene graph service come from
// OptionsWorld. The fixture adds the listener under test and keeps one reference to it for the
// whole test.
class GraphicsOptionTest : public OptionsWorld {
 protected:
  void SetUp() override {
    OptionsWorld::SetUp();
    cKVGraphicsOptionProperties::Install();
    listener = new cKVGraphicsOptionListener();
    listener->AddRef();
  }
  // The handler is set through a static function, so it does not belong to this listener and could
  // outlast it. Clearing it here keeps one test's handler from being in place when the next
  // begins. Unregister also runs for tests that never called RegisterOptions.
  void TearDown() override {
    listener->Unregister();
    listener->Release();
    cKVGraphicsOptionListener::SetHandler(nullptr);
    OptionsWorld::TearDown();
  }
  // False means either that the property cannot be read as a boolean or that it holds false. The
  // tests put it back to false before a change, so a true afterwards can only come from that
  // change.
  bool Reparse() {
    AnyBoolean value(false);
    return Props().CopyValue("reparseShaders", value) && value.Get();
  }
  cKVGraphicsOptionListener* listener = nullptr;
};

// Six attributes result from eleven boolean options, because an option whose default effect is
// "remove the attribute" leaves no entry. For example, "specHighlights" starts true and so
// "stdMatSpecPower" is absent, while "gpuCompositing" starts false and writes "true" to
// "useCPUCompositingTextures".
TEST_F(GraphicsOptionTest, RegistrationAppliesTheDefaults) {
  ASSERT_TRUE(listener->RegisterOptions());
  EXPECT_EQ(Attributes(), (tAttributes{{"vs2LoopsFunctional", "false"},
                                       {"simpleTerrain", "false"},
                                       {"flagSkinnedObjects", "false"},
                                       {"useCPUCompositingTextures", "true"},
                                       {"bumpMapping", "true"},
                                       {"causticsEnabled", "true"}}));
  EXPECT_TRUE(Reparse());
}

TEST_F(GraphicsOptionTest, ChangesSetOrRemoveAttributesAndAskForAReparse) {
  ASSERT_TRUE(listener->RegisterOptions());
  struct Case {
    const char* property;
    bool value;
    const char* attribute;
    const char* expected;  // null: removed
  };
  // The rows run in order in one world, so each starts from what the earlier ones left. That is
  // why a removing row follows the row that set the attribute: "useLODs" true writes "false" to
  // "eyeGizmoEnable", and "useLODs" false then has something to remove.
  const Case cases[] = {
      {"useLODs", true, "eyeGizmoEnable", "false"},
      {"useLODs", false, "eyeGizmoEnable", nullptr},
      {"specHighlights", false, "stdMatSpecPower", "0"},
      {"specHighlights", true, "stdMatSpecPower", nullptr},
      {"useShaders", false, "kUseShaderPrograms", "0"},
      {"reduceBoneWeights", true, "stdMatReduceBoneWeights", "true"},
      {"morph", false, "stdMatMorphState", "false"},
      {"gpuCompositing", true, "useCPUCompositingTextures", nullptr},
      {"bumpMapping", false, "bumpMapping", "false"},
      {"causticsEnabled", false, "causticsEnabled", "false"},
      {"simpleTerrain", true, "simpleTerrain", "true"},
      {"vs2LoopsFunctional", true, "vs2LoopsFunctional", "true"},
      {"flagSkinnedObjects", true, "flagSkinnedObjects", "true"},
      // The value it already had still asks for a reparse.
      {"flagSkinnedObjects", true, "flagSkinnedObjects", "true"},
  };
  for (const Case& c : cases) {
    // Without this reset the request left by the row before would satisfy the check at the end of
    // this one.
    Props().SetValue("reparseShaders", AnyBoolean(false));
    ASSERT_TRUE(Props().SetValue(c.property, AnyBoolean(c.value))) << c.property;
    // The iterator is compared with end() from a later call, so Attributes() has to hand back the
    // same map each time and not a copy.
    auto it = Attributes().find(c.attribute);
    if (c.expected) {
      ASSERT_NE(it, Attributes().end()) << c.property << " " << c.value;
      EXPECT_EQ(it->second, c.expected) << c.property << " " << c.value;
    } else {
      EXPECT_EQ(it, Attributes().end()) << c.property << " " << c.value;
    }
    EXPECT_TRUE(Reparse()) << c.property << " " << c.value;
  }
  // The unsigned option changes no attribute and asks for a reparse.
  const tAttributes before = Attributes();
  Props().SetValue("reparseShaders", AnyBoolean(false));
  Props().SetValue("imageDataSizeReductionOnLoad", AnyUint32(2));
  EXPECT_EQ(Attributes(), before);
  EXPECT_TRUE(Reparse());
}

// Seeded sequences of option changes against a plain table of what each
// option does with its attribute: set twice, set back, set with a value of
// another kind (which the property set refuses), compared after every step.
TEST_F(GraphicsOptionTest, SeededChangesAgainstTheTable) {
  // The expected result of an option for both of its values, with the value it takes when nothing
  // was saved. The two texts are independent, so inverted options fit as well: "gpuCompositing"
  // removes its attribute on true and writes "true" on false.
  struct Effect {
    const char* property;
    bool initial;
    const char* attribute;
    const char* onTrue;   // null: removed
    const char* onFalse;  // null: removed
  };
  const Effect table[] = {
      {"specHighlights", true, "stdMatSpecPower", nullptr, "0"},
      {"useShaders", true, "kUseShaderPrograms", nullptr, "0"},
      {"reduceBoneWeights", false, "stdMatReduceBoneWeights", "true", nullptr},
      {"morph", true, "stdMatMorphState", nullptr, "false"},
      {"vs2LoopsFunctional", false, "vs2LoopsFunctional", "true", "false"},
      {"simpleTerrain", false, "simpleTerrain", "true", "false"},
      {"flagSkinnedObjects", false, "flagSkinnedObjects", "true", "false"},
      {"gpuCompositing", false, "useCPUCompositingTextures", nullptr, "true"},
      {"bumpMapping", true, "bumpMapping", "true", "false"},
      {"causticsEnabled", true, "causticsEnabled", "true", "false"},
      {"useLODs", false, "eyeGizmoEnable", "false", nullptr},
  };
  // The seeds are fixed and the output of mt19937 is set by the standard, so a failing seed fails
  // again in the same way. Plain remainders are used because the results of the standard
  // distributions may differ between libraries.
  for (uint32 seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Each seed starts over in the same world: no attributes, no registered listener and no stored
    // option values. Otherwise the values left by the last seed would count as saved ones, and the
    // table's initial values would not hold.
    Attributes().clear();
    listener->Unregister();
    for (const Effect& e : table) Props().RemoveValue(e.property);
    // Saved values before the registration take the defaults' place.
    tAttributes expected;
    std::vector<bool> values;
    for (const Effect& e : table) {
      bool v = e.initial;
      // About a third of the options get a saved value before registration. It may equal the
      // default, which must make no difference to the result.
      if (rng() % 3 == 0) {
        v = rng() % 2;
        Props().SetValue(e.property, AnyBoolean(v));
      }
      values.push_back(v);
    }
    // Carries the current values[i] over to the expected map, so values[i] has to be updated
    // before the call. The table and values share the same index.
    auto apply = [&](size_t i) {
      const Effect& e = table[i];
      const char* text = values[i] ? e.onTrue : e.onFalse;
      if (text) expected[e.attribute] = text;
      else expected.erase(e.attribute);
    };
    for (size_t i = 0; i < std::size(table); ++i) apply(i);
    ASSERT_TRUE(listener->RegisterOptions());
    EXPECT_EQ(Attributes(), expected);
    for (int step = 0; step < 40; ++step) {
      const size_t i = rng() % std::size(table);
      Props().SetValue("reparseShaders", AnyBoolean(false));
      // About one step in eight offers an unsigned number to a boolean option. The refusal must
      // leave the model untouched, so neither values nor expected is changed here and the
      // comparison below still uses the old state.
      if (rng() % 8 == 0) {
        EXPECT_FALSE(Props().SetValue(table[i].property, AnyUint32(1))) << table[i].property;
        EXPECT_FALSE(Reparse()) << "nothing changed";
      } else {
        // The draw often repeats the current value; a reparse is expected even then.
        values[i] = rng() % 2;
        ASSERT_TRUE(Props().SetValue(table[i].property, AnyBoolean(values[i])));
        apply(i);
        EXPECT_TRUE(Reparse()) << table[i].property;
      }
      // A fatal check, since every later step builds on this state and would only repeat the first
      // mismatch.
      ASSERT_EQ(Attributes(), expected) << "step " << step << ": " << table[i].property << " " << values[i];
    }
  }
}

TEST_F(GraphicsOptionTest, WithoutAnAttributeRegistryNothingIsSet) {
  framework.UnregisterService(sceneGraph);
  SGResetAccessorCaches();
  cKVGraphicsOptionProperties::Apply(0x6E0D2F76, true, true);  // no crash, nothing to set
  // The service is back before the second Apply, so the empty map there is due to the missing
  // value and not to a missing registry.
  ASSERT_TRUE(framework.RegisterService(sceneGraph));
  SGResetAccessorCaches();
  EXPECT_TRUE(Attributes().empty());
  // A message without a value changes nothing.
  cKVGraphicsOptionProperties::Apply(0x6E0D2F76, true, false);
  EXPECT_TRUE(Attributes().empty());
}

// ---------------------------------------------------------------- font descriptions

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/";

// The real manager, recording what it is asked for.
class RecordingFontManager final : public cJQFontManager {
 public:
  struct Request {
    std::string faces;
    sint32 size;
    uint32 style;
    bool shared;
  };
  // The request is recorded before it is passed on, so one that yields no font is seen too. The
  // face list is copied into a std::string and does not depend on the caller's string afterwards.
  cIJQFont* CreateFont(const cIJQString& faces, sint32 pitchClass, sint32 size, uint32 style, bool shared) override {
    requests.push_back({faces.ToChar(), size, style, shared});
    return cJQFontManager::CreateFont(faces, pitchClass, size, style, shared);
  }
  std::vector<Request> requests;
};

using configtest::CanvasDouble;

// Runs ParseFontDescription against a framework holding a real font manager, a real control
// manager and a canvas double. Tests take single services out to see what still works.
class FontDescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fonts = new RecordingFontManager();
    fonts->AddRef();
    ASSERT_TRUE(fonts->Init());
    // The tests need the DejaVu fonts installed under kDejaVu; without them the set-up fails here
    // and the test body does not run.
    ASSERT_GT(fonts->AddFontDirectory(cJQString(kDejaVu)), 0);
    ASSERT_TRUE(framework.RegisterService(fonts));
    ASSERT_TRUE(configtest::AddService(framework, controls));
    ASSERT_TRUE(configtest::AddService(framework, canvas));
    JQSetFrameWork(&framework);
  }
  void TearDown() override {
    // The global pointer is cleared first because it refers to a member of this fixture, which is
    // destroyed after the test.
    JQSetFrameWork(nullptr);
    configtest::RemoveServices(framework, {canvas, controls, fonts});
  }
  // Attach takes over the reference that ParseFontDescription returns, so the font is released
  // with the result. A failed parse gives an empty pointer, and id may be null when the caller has
  // no use for it.
  cJQRefPtr<cIJQFont> Parse(const char* text, uint32* id) {
    cJQRefPtr<cIJQFont> font;
    font.Attach(ParseFontDescription(text, id));
    return font;
  }

  cJQFrameWork framework;
  RecordingFontManager* fonts = nullptr;
  cJQWinCtrlMgr* controls = nullptr;
  CanvasDouble* canvas = nullptr;
};

TEST_F(FontDescriptionTest, FieldsAndAttributes) {
  // The mode the manager gives a plain 12-pixel font.
  uint32 id = 99;
  cJQRefPtr<cIJQFont> plain = Parse("\"DejaVu Sans\", 12", &id);
  ASSERT_TRUE(plain);
  const sint32 plainMode = plain->GetRenderMode();
  const float32 plainGamma = plain->GetGamma();

  struct Case {
    const char* what;
    const char* text;
    sint32 size;
    uint32 style;
    bool shared;
    uint32 id;
    sint32 mode;  // -1: the plain font's
    uint32 color, background;
    float32 gamma;  // 0: the plain font's
    float32 sharpness;
    float32 xScale, yScale;
    sint32 charSpacing, lineSpacing;
  };
  const uint32 kBlack = 0xFF000000u, kNone = 0x08000000u;
  // Commas split the fields before attributes are read. In "color=255,7, 9" the third field is
  // "color=255", the fourth gives id 7 and "9" is dropped; missing colour parts count as 0, hence
  // 0xFFFF0000. Quoted, "10,20,30" stays whole and gives 0xFF0A141E. Style ids are read as
  // hexadecimal even without a prefix: "ABCD" is 0xABCD. Style bits add up, so bold (1) and italic
  // (2) give 3. In the twelve-attribute row "italic" is the twelfth and "bold" the thirteenth, so
  // only 2 remains.
  const Case cases[] = {
      {"face and size only", "\"DejaVu Sans\", 12", 12, 0, true, 0, -1, kBlack, kNone, 0, 0, 1, 1, 0, 0},
      {"hexadecimal size, \"aa\" value in capitals", "DejaVu Sans, 0x10, aa=BG, 0x1234", 16, 0, true, 0x1234, -1,
       kBlack, kNone, 0, 0, 1, 1, 0, 0},
      {"keys in capitals", "DejaVu Sans, 12, BOLD|Italic, ABCD", 12, 3, true, 0xABCD, -1, kBlack, kNone, 0, 0, 1, 1,
       0, 0},
      {"an unquoted colour is cut into the style id", "DejaVu Sans, 12, color=255,7, 9", 12, 0, true, 7, -1,
       0xFFFF0000u, 0, 0, 0, 1, 1, 0, 0},
      {"a quoted colour stays whole", "DejaVu Sans, 12, \"color=10,20,30|bgcolor=1,2\", 0x5", 12, 0, true, 5, -1,
       0xFF0A141Eu, 0xFF010200u, 0, 0, 1, 1, 0, 0},
      {"the other attributes",
       "DejaVu Sans, 12, aa=none|gamma=1.5|sharpness=0.5|xscale=2|linespacing=3|charspacing=-1|private|under|strike|"
       "shadow, 1",
       12, 0x1C, false, 1, 1, kBlack, kNone, 1.5f, 0.5f, 2, 1, -1, 3},
      {"a later attribute wins", "DejaVu Sans, 12, aa=none|aa=color|underline|strikethrough", 12, 0xC, true, 0, 2,
       kBlack, kNone, 0, 0, 1, 1, 0, 0},
      {"empty values and unknown keys are ignored", "DejaVu Sans, 12, gamma=|color=|wobble=3|aa=|bold", 12, 1, true,
       0, -1, kBlack, kNone, 0, 0, 1, 1, 0, 0},
      {"past twelve attributes nothing is read", "DejaVu Sans, 12, a|b|c|d|e|f|g|h|i|j|k|italic|bold", 12, 2, true,
       0, -1, kBlack, kNone, 0, 0, 1, 1, 0, 0},
      {"fields past the fourth are dropped", "DejaVu Sans, 12, bold, 0x20, 0x30", 12, 1, true, 0x20, -1, kBlack,
       kNone, 0, 0, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    fonts->requests.clear();
    // Starts at a value no row expects, so an expected id of 0 proves that the parser wrote it.
    uint32 styleId = 99;
    cJQRefPtr<cIJQFont> font = Parse(c.text, &styleId);
    ASSERT_TRUE(font) << c.what;
    ASSERT_EQ(fonts->requests.size(), 1u) << c.what;
    EXPECT_EQ(fonts->requests[0].faces, "DejaVu Sans") << c.what;
    EXPECT_EQ(fonts->requests[0].size, c.size) << c.what;
    EXPECT_EQ(fonts->requests[0].style, c.style) << c.what;
    EXPECT_EQ(fonts->requests[0].shared, c.shared) << c.what;
    EXPECT_EQ(styleId, c.id) << c.what;
    EXPECT_EQ(font->GetRenderMode(), c.mode == -1 ? plainMode : c.mode) << c.what;
    EXPECT_EQ(font->GetTextColor(), c.color) << c.what;
    EXPECT_EQ(font->GetBackgroundColor(), c.background) << c.what;
    EXPECT_FLOAT_EQ(font->GetGamma(), c.gamma == 0 ? plainGamma : c.gamma) << c.what;
    // A 0 in the table means that the sharpness is not checked for this row.
    if (c.sharpness != 0) {
      EXPECT_FLOAT_EQ(font->GetSharpness(), c.sharpness) << c.what;
    }
    float32 x = 0, y = 0;
    font->GetScale(&x, &y);
    EXPECT_FLOAT_EQ(x, c.xScale) << c.what;
    EXPECT_FLOAT_EQ(y, c.yScale) << c.what;
    // Starting from 9 shows that an expected spacing of 0 was really written.
    sint32 character = 9, line = 9;
    font->GetSpacing(&character, &line);
    EXPECT_EQ(character, c.charSpacing) << c.what;
    EXPECT_EQ(line, c.lineSpacing) << c.what;
  }
}

TEST_F(FontDescriptionTest, BadInputGivesNoFontOrKeepsToTheRules) {
  struct Case {
    const char* text;
    bool font;
    sint32 size;  // asked for, when asked
  };
  const Case cases[] = {
      {"", false, -1},                                 // nothing: no face, no size
      {"DejaVu Sans", false, 0},                       // no size
      {"DejaVu Sans, abc", false, 0},                  // not a number
      {"DejaVu Sans, -5", false, 0},                   // not unsigned
      {"DejaVu Sans, 99999999999", true, 0x7FFFFFFF},  // kept to 31 bits; the manager caps the size
      {"DejaVu Sans, 12px", true, 12},                 // the number ends at the first other character
      {"\"DejaVu Sans, 12", false, 0},                 // an unbalanced quote: one field
  };
  for (const Case& c : cases) {
    fonts->requests.clear();
    uint32 id = 5;
    cJQRefPtr<cIJQFont> font = Parse(c.text, &id);
    EXPECT_EQ(bool(font), c.font) << c.text;
    // The size is compared only if a request reached the manager; rows without a font may or may
    // not make one.
    if (c.size >= 0 && !fonts->requests.empty()) {
      EXPECT_EQ(fonts->requests[0].size, c.size) << c.text;
    }
    // The id is reset from 5 to 0 in every row, whether or not a font results, because none of the
    // texts has a fourth field.
    EXPECT_EQ(id, 0u) << c.text;
  }
  // A colour part past a byte is kept to 255.
  cJQRefPtr<cIJQFont> font = Parse("DejaVu Sans, 12, \"color=300,-4,x\"", nullptr);
  ASSERT_TRUE(font);
  // 300 is cut to 255, while "-4" and "x" both count as 0, giving red with full alpha.
  EXPECT_EQ(font->GetTextColor(), 0xFFFF0000u);
}

TEST_F(FontDescriptionTest, WithoutTheControlManagerOnlyTheFontIsMade) {
  framework.UnregisterService(controls);
  cJQRefPtr<cIJQFont> plain = Parse("DejaVu Sans, 12", nullptr);
  cJQRefPtr<cIJQFont> coloured = Parse("DejaVu Sans, 12, \"color=10,20,30\"", nullptr);
  ASSERT_TRUE(coloured);
  EXPECT_EQ(coloured->GetTextColor(), plain->GetTextColor()) << "the settings need the control manager";
  ASSERT_TRUE(framework.RegisterService(controls));
  // Without the font manager there is no font.
  framework.UnregisterService(fonts);
  uint32 id = 5;
  EXPECT_FALSE(Parse("DejaVu Sans, 12, bold, 0x44", &id));
  // The text names 0x44, yet the id comes out as 0 when no font could be made.
  EXPECT_EQ(id, 0u);
  ASSERT_TRUE(framework.RegisterService(fonts));
}

// What the application will do at start: every entry of the shipped section
// "Font Styles" gives a font, registered with the control manager under its
// style id.
TEST_F(FontDescriptionTest, EveryShippedFontStyleGivesAFont) {
  std::ifstream file(fs::path(JQ_TEST_SOURCE_DIR) / "../../data/Res/UI/Fonts/FontStyle.ini");
  ASSERT_TRUE(file);
  std::string line, section;
  std::vector<uint32> ids;
  while (std::getline(file, line)) {
    // getline removes only the line feed, so a file with Windows line ends would leave a carriage
    // return in the section name and the values.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      section = line;
      continue;
    }
    if (section != "[Font Styles]") continue;
    // Only the first equals sign separates key and value; later ones belong to attributes such as
    // "aa=none" and stay in the description.
    const size_t equals = line.find('=');
    ASSERT_NE(equals, std::string::npos) << line;
    uint32 id = 0;
    cJQRefPtr<cIJQFont> font = Parse(line.substr(equals + 1).c_str(), &id);
    ASSERT_TRUE(font) << line;
    // An id of 0 is what a description without a style id gives, so each entry has to carry its
    // own.
    EXPECT_NE(id, 0u) << line;
    cJQString face;
    font->GetFaceName(&face);
    // rfind with position 0 is a prefix test, so any face of the DejaVu family passes.
    EXPECT_EQ(std::string(face.ToChar()).rfind("DejaVu", 0), 0u) << line;
    controls->SetFont(id, font.get());
    EXPECT_EQ(controls->GetFont(id), font.get()) << line;
    ids.push_back(id);
  }
  // These ids must stay in the shipped section; removing or renumbering one of those entries fails
  // here even if all the others parse.
  for (uint32 wanted : {0xA85F1A83u, 0xE9C86C9Du, 0x6C17C8F0u, 0xAD76C7CBu, 0x68963C4Cu})
    EXPECT_NE(std::find(ids.begin(), ids.end(), wanted), ids.end()) << std::hex << wanted;
}

}  // namespace
