// The material language against a small reference model of its own: seeded
// generated scripts (valid lines and lines with unknown or mis-cased words,
// word prefixes, bad numbers, numbers at the ends of their ranges, wrong
// arity, unread switches, unterminated strings, self-instantiating macros,
// stray and missing ends) run through the real parser, and the records,
// definitions, default states, hints, function values and error texts
// compared with what the model predicts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "graphics/device/JQGraphic4RenderStates.h"
#include "scenegraph/materials/MaterialAttributeBlock.h"
#include "scenegraph/materials/MaterialCommands.h"
#include "scenegraph/materials/ShaderDescription.h"
#include "scenegraph/materials/tests/MaterialParserTestSupport.h"

using namespace nMaterialParserTest;

namespace nMaterialLanguageModel {

// ---------------------------------------------------------------- the model

using tWords = std::vector<std::pair<std::string, uint32>>;

const tWords kCullModes = {{"none", 0}, {"cullClockwise", 1}, {"cullCounterClockwise", 2}};
const tWords kFillModes = {{"wireframe", 0}, {"solid", 1}};
const tWords kShadings = {{"flat", 0}, {"interpolate", 1}};
const tWords kComparisons = {{"reject", 0},          {"acceptIfLess", 1},     {"acceptIfEqual", 2},
                             {"acceptIfLessOrEqual", 3}, {"acceptIfGreater", 4}, {"acceptIfNotEqual", 5},
                             {"acceptIfGreaterOrEqual", 6}, {"accept", 7}};
const tWords kFogModes = {{"none", 0}, {"exponential", 1}, {"exponential2", 2}, {"linear", 3}};
const tWords kWrapFlags = {{"wrapCoord0", 1}, {"wrapCoord1", 2}, {"wrapCoord2", 4}, {"wrapCoord3", 8}};
const tWords kStencilOps = {{"noWrite", 0},           {"writeZero", 1},         {"writeRef", 2},
                            {"incrementSaturate", 3}, {"decrementSaturate", 4}, {"invert", 5},
                            {"incrementWrap", 6},     {"decrementWrap", 7}};
const tWords kBlendSides = {{"srcFactor", 0}, {"dstFactor", 1}};
const tWords kBlendFactors = {{"zero", 0},         {"one", 1},          {"srcColor", 2},     {"invSrcColor", 3},
                              {"srcAlpha", 4},     {"invSrcAlpha", 5},  {"destAlpha", 6},    {"invDestAlpha", 7},
                              {"destColor", 8},    {"invDestColor", 9}, {"srcAlphaSaturate", 10}};
const tWords kBlendOps = {{"add", 0}, {"sub", 1}, {"min", 3}, {"max", 4}};
const tWords kAddressModes = {{"tile", 0}, {"mirror", 1}, {"clamp", 2}, {"borderColor", 3}};
const tWords kColourSources = {{"material", 0}, {"vertexDiffuse", 1}, {"vertexSpecular", 2}};
const tWords kLightTypes = {{"ambient", 0},        {"directional", 1}, {"point", 2},  {"spot", 3},
                            {"environmentCube", 4}, {"linearFog", 5},   {"drawState", 6}, {"user0", 7},
                            {"user1", 8},          {"user2", 9},       {"user3", 10}, {"user4", 11}};

std::optional<uint32> Look(const tWords& table, const std::string& word) {
  for (const auto& [name, value] : table)
    if (name == word) return value;
  return std::nullopt;
}

class cRandom {
 public:
  explicit cRandom(uint32 seed) : mState(seed * 2654435761u + 1) {}
  uint32 Next() {
    mState = mState * 1664525u + 1013904223u;
    return mState >> 8;
  }
  uint32 Below(uint32 n) { return Next() % n; }
  bool Chance(uint32 percent) { return Below(100) < percent; }
  template <class T>
  const T& Pick(const std::vector<T>& from) {
    return from[Below(static_cast<uint32>(from.size()))];
  }

 private:
  uint32 mState;
};

// What one generated argument stands for: its text, and either its value or
// the error its reading raises (an empty error text: some error of the
// evaluator whose wording the model does not fix).
struct sArg {
  std::string text;
  double value = 0;
  bool bad = false;
  std::string error;
};

// A word of the table, or now and then a word it does not hold: another
// case, a prefix, a longer word, a word of a different table.
sArg WordArg(cRandom& r, const tWords& table) {
  std::string word = r.Pick(table).first;
  switch (r.Below(20)) {
    case 0: word[0] = static_cast<char>(word[0] >= 'a' && word[0] <= 'z' ? word[0] - 32 : word[0] + 32); break;
    case 1:
      if (word.size() > 1) word.pop_back();
      break;
    case 2: word += "s"; break;
    case 3: word = r.Pick(r.Chance(50) ? kStencilOps : kLightTypes).first; break;
    default: break;
  }
  sArg a{word, 0, false, ""};
  if (std::optional<uint32> v = Look(table, word))
    a.value = *v;
  else
    a.bad = true, a.error = "Unknown enum '" + word + "'";
  return a;
}

// Integer expressions, at the ends of the ranges the records store them in.
sArg IntArg(cRandom& r) {
  static const std::vector<std::pair<const char*, double>> kInts = {
      {"0", 0},         {"1", 1},       {"7", 7},         {"127", 127},    {"128", 128},
      {"255", 255},     {"256", 256},   {"300", 300},     {"-1", -1},      {"65535", 65535},
      {"2147483647", 2147483647.0},     {"4294967295", 4294967295.0},      {"(3+4)", 7},
      {"2.25", 2},      {"-2.75", -3},  {"(255+1)", 256}, {"0.75", 1},     {"(2*128)", 256}};
  static const std::vector<std::pair<const char*, const char*>> kBad = {
      {"(1,2)", "not a scalar expression"}, {"(1", ""}, {"1+", ""}, {"*2", ""}};
  if (r.Chance(6)) {
    const auto& [text, error] = r.Pick(kBad);
    return {text, 0, true, error};
  }
  const auto& [text, value] = r.Pick(kInts);
  return {text, value, false, ""};
}

sArg BoolArg(cRandom& r) {
  static const std::vector<std::pair<const char*, double>> kBools = {
      {"0", 0}, {"1", 1}, {"2", 1}, {"-1", 1}, {"0.25", 1}, {"(1-1)", 0}, {"(2*0.5)", 1}, {"0.0", 0}};
  if (r.Chance(4)) return {"(0,1)", 0, true, "not a scalar expression"};
  const auto& [text, value] = r.Pick(kBools);
  return {text, value, false, ""};
}

sArg FloatArg(cRandom& r) {
  static const std::vector<std::pair<const char*, double>> kFloats = {
      {"0", 0}, {"1", 1}, {"0.5", 0.5}, {"-2.5", -2.5}, {"1000000", 1000000}, {"0.125", 0.125}, {"(1/4)", 0.25}};
  if (r.Chance(4)) return {"(1,1)", 0, true, "not a scalar expression"};
  const auto& [text, value] = r.Pick(kFloats);
  return {text, value, false, ""};
}

// The value as the command stores it in an unsigned field of `bits` bits.
uint32 Stored(double value, int bits) {
  const uint64 v = static_cast<uint64>(static_cast<sint64>(value));
  return bits == 32 ? static_cast<uint32>(v) : static_cast<uint32>(v & ((1u << bits) - 1));
}

std::string Fields(uint32 kind, const std::vector<double>& fields) {
  std::string out = std::to_string(kind) + ":";
  char text[32];
  for (double f : fields) {
    std::snprintf(text, sizeof text, "%.9g,", f);
    out += text;
  }
  return out;
}

// One generated command line and what the model makes of it.
struct sLine {
  std::string text;
  std::vector<std::string> records;  // the records it appends, in order
  std::string error;                 // set when the line fails
  bool fails = false;
};

// Builds a line from its arguments; the first bad argument (in reading order)
// is the line's error.
struct cLineBuilder {
  sLine line;
  explicit cLineBuilder(const char* command) { line.text = command; }
  sArg Add(const sArg& a) {
    line.text += " " + a.text;
    if (a.bad && !line.fails) line.fails = true, line.error = a.error;
    // An open parenthesis fails the line as it is split, before any
    // argument is read.
    if (a.text == "(1") line.fails = true, line.error = "";
    return a;
  }
  void Text(const std::string& t) { line.text += " " + t; }
  void Fail(const std::string& error) {
    if (!line.fails) line.fails = true, line.error = error;
  }
};

// A render-state line valid in a defaultState block and in a pass (mode 3 or
// 4); `inDefaultState` adds the commands that stand only in a defaultState
// block here (textureAddressing for all sixteen samplers, ffPerVertexColor).
sLine RenderStateLine(cRandom& r, bool inDefaultState) {
  const uint32 pick = r.Below(inDefaultState ? 17 : 15);
  auto single = [&](const char* command, const tWords& table, uint32 kind) {
    cLineBuilder b(command);
    const sArg& w = b.Add(WordArg(r, table));
    b.line.records = {Fields(kind, {w.value})};
    // The count is checked before the word is looked up.
    if (r.Chance(5)) {
      b.Text(r.Pick(table).first);
      b.line.fails = true, b.line.error = "Expecting at most 1 arguments";
    }
    return b;
  };
  cLineBuilder b("");
  switch (pick) {
    case 0: b = single("cullmode", kCullModes, 4); break;
    case 1: b = single("fillmode", kFillModes, 5); break;
    case 2: b = single("shading", kShadings, 6); break;
    case 3: b = single("alphaTestFunction", kComparisons, 19); break;
    case 4: b = single("depthTestFunction", kComparisons, 21); break;
    case 5: {
      b = cLineBuilder("colorWriteEnable");
      double masks[4] = {15, 15, 15, 15};
      const char* kChannels[] = {"red", "green", "blue", "alpha"};
      for (int c = 0; c < 4; ++c) {
        if (!r.Chance(40)) continue;
        b.Text(std::string("-") + kChannels[c]);
        const uint32 n = 1 + r.Below(4);
        for (uint32 t = 0; t < n; ++t) {
          const sArg& v = b.Add(BoolArg(r));
          if (!v.bad && v.value == 0) masks[t] = static_cast<double>(static_cast<uint32>(masks[t]) & ~(1u << c));
        }
      }
      b.line.records = {Fields(7, {masks[0], masks[1], masks[2], masks[3]})};
      break;
    }
    case 6: {
      b = cLineBuilder("alphaTest");
      const sArg& e = b.Add(BoolArg(r));
      const sArg& ref = b.Add(IntArg(r));
      b.line.records = {Fields(18, {e.value != 0 ? 1.0 : 0.0, static_cast<double>(Stored(ref.value, 8))})};
      break;
    }
    case 7: {
      b = cLineBuilder("depthTest");
      const sArg& e = b.Add(BoolArg(r));
      double write = 1;
      if (r.Chance(50)) {
        b.Text("-enableDepthWrite");
        const sArg& w = b.Add(BoolArg(r));
        write = w.value != 0 ? 1 : 0;
      }
      b.line.records = {Fields(20, {e.value != 0 ? 1.0 : 0.0, write})};
      break;
    }
    case 8: {
      b = cLineBuilder("stencil");
      const sArg& e = b.Add(BoolArg(r));
      double mask = 4294967295.0;
      if (r.Chance(60)) {
        b.Text("-writeMask");
        mask = Stored(b.Add(IntArg(r)).value, 32);
      }
      b.line.records = {Fields(22, {e.value != 0 ? 1.0 : 0.0, mask})};
      break;
    }
    case 9: {
      b = cLineBuilder("stencilFunction");
      const sArg& f = b.Add(WordArg(r, kComparisons));
      double ref = 0, mask = 4294967295.0;
      if (r.Chance(50)) b.Text("-refValue"), ref = Stored(b.Add(IntArg(r)).value, 32);
      if (r.Chance(50)) b.Text("-mask"), mask = Stored(b.Add(IntArg(r)).value, 32);
      b.line.records = {Fields(23, {f.value, ref, mask})};
      break;
    }
    case 10: {
      b = cLineBuilder("fog");
      const sArg& e = b.Add(BoolArg(r));
      const sArg& range = b.Add(BoolArg(r));
      const sArg& pixel = b.Add(BoolArg(r));
      const sArg& mode = b.Add(WordArg(r, kFogModes));
      static const std::vector<std::pair<const char*, std::vector<double>>> kColours = {
          {"(1,0.5,0)", {1, 0.5, 0}}, {"(0,0,0)", {0, 0, 0}}, {"(0.25,1,0.75)", {0.25, 1, 0.75}}};
      std::vector<double> colour = {0, 0, 0};
      if (r.Chance(6)) {
        b.Add({"(1,2)", 0, true, "too few elements in expression"});
      } else if (r.Chance(3)) {
        b.Add({"(1,2,3,4)", 0, true, "too many elements in expression"});
      } else {
        const auto& [text, value] = r.Pick(kColours);
        b.Text(text);
        colour = value;
      }
      const sArg& density = b.Add(FloatArg(r));
      const sArg& start = b.Add(FloatArg(r));
      const sArg& end = b.Add(FloatArg(r));
      b.line.records = {Fields(8, {e.value != 0 ? 1.0 : 0.0, range.value != 0 ? 1.0 : 0.0, pixel.value != 0 ? 1.0 : 0.0,
                                   mode.value, colour[0], colour[1], colour[2], density.value, start.value,
                                   end.value})};
      break;
    }
    case 11: {
      b = cLineBuilder("addSpecular");
      b.line.records = {Fields(27, {b.Add(BoolArg(r)).value != 0 ? 1.0 : 0.0})};
      break;
    }
    case 12: {
      b = cLineBuilder("texCoordInterpolation");
      const sArg& set = b.Add(IntArg(r));
      uint32 flags = 0;
      const uint32 n = r.Below(5);
      for (uint32 i = 0; i < n; ++i) flags |= static_cast<uint32>(b.Add(WordArg(r, kWrapFlags)).value);
      b.line.records = {Fields(29, {static_cast<double>(Stored(set.value, 8)), static_cast<double>(flags)})};
      break;
    }
    case 13: {
      b = cLineBuilder("stencilOperation");
      double ops[3] = {0, 0, 0};
      const char* kSwitches[] = {"onFail", "onDepthTestFail", "onPass"};
      for (int i = 0; i < 3; ++i)
        if (r.Chance(50)) b.Text(std::string("-") + kSwitches[i]), ops[i] = b.Add(WordArg(r, kStencilOps)).value;
      b.line.records = {Fields(24, {ops[0], ops[1], ops[2]})};
      break;
    }
    case 14: {
      b = cLineBuilder("alphaBlend");
      const sArg& side1 = b.Add(WordArg(r, kBlendSides));
      const sArg& factor1 = b.Add(WordArg(r, kBlendFactors));
      const sArg& op = b.Add(WordArg(r, kBlendOps));
      // The second selector is mostly the other one.
      sArg side2 = WordArg(r, kBlendSides);
      if (!side1.bad && !side2.bad && r.Chance(85)) {
        side2.text = side1.value == 0 ? "dstFactor" : "srcFactor";
        side2.value = 1 - side1.value;
      }
      b.Add(side2);
      const sArg& factor2 = b.Add(WordArg(r, kBlendFactors));
      if (!side1.bad && !side2.bad && side1.value == side2.value) {
        // Which of two faults is reported first is the command's own order.
        if (b.line.fails)
          b.line.error = "";
        else
          b.Fail("Syntax error");
      }
      const double source = side1.value == 0 ? factor1.value : factor2.value;
      const double destination = side1.value == 0 ? factor2.value : factor1.value;
      double operation = op.value;
      if (side1.value == 1 && op.value == 1) operation = 2;
      b.line.records = {Fields(17, {1, source, destination, operation})};
      break;
    }
    case 15: {
      // In a defaultState block the addressing applies to all sixteen samplers.
      b = cLineBuilder("textureAddressing");
      double modes[3] = {0, 0, 0};
      const uint32 n = 1 + r.Below(3);
      for (uint32 i = 0; i < n; ++i) modes[i] = b.Add(WordArg(r, kAddressModes)).value;
      for (int s = 0; s < 16; ++s) b.line.records.push_back(Fields(28, {double(s), modes[0], modes[1], modes[2]}));
      break;
    }
    case 16: {
      b = cLineBuilder("ffPerVertexColor");
      double fields[5] = {1, 0, 1, 2, 0};
      if (r.Chance(50)) b.Text("-enable"), fields[0] = b.Add(BoolArg(r)).value != 0 ? 1 : 0;
      const char* kSources[] = {"amb", "diff", "spec", "emit"};
      for (int i = 0; i < 4; ++i)
        if (r.Chance(40)) {
          b.Text(std::string("-") + kSources[i]);
          fields[1 + i] = b.Add(WordArg(r, kColourSources)).value;
        }
      b.line.records = {Fields(13, {fields[0], fields[1], fields[2], fields[3], fields[4]})};
      break;
    }
  }
  // Now and then a switch nobody reads. The render-state commands of the
  // simple pattern check it after reading their arguments; textureAddressing
  // and alphaBlend before; for the others the order is their own.
  if (r.Chance(5)) {
    b.Text("-bogus");
    if (pick == 14 || pick == 15)
      b.line.fails = true, b.line.error = "Unhandled switches";
    else if (b.line.fails && (pick == 13 || pick == 16))
      b.line.error = "";
    else
      b.Fail("Unhandled switches");
  }
  if (b.line.fails) b.line.records.clear();
  return b.line;
}

// The record as the model writes it.
std::string Describe(const cRenderStateValue* v) {
  switch (v->GetKind()) {
    case kRenderStateCullMode: return Fields(4, {double(static_cast<const cCullModeState*>(v)->mode)});
    case kRenderStateFillMode: return Fields(5, {double(static_cast<const cFillModeState*>(v)->solid)});
    case kRenderStateShadeMode: return Fields(6, {double(static_cast<const cShadeModeState*>(v)->smooth)});
    case kRenderStateAlphaTestFunction:
      return Fields(19, {double(static_cast<const cAlphaTestFunction*>(v)->function)});
    case kRenderStateDepthTestFunction:
      return Fields(21, {double(static_cast<const cDepthTestFunction*>(v)->function)});
    case kRenderStateColorWriteEnable: {
      auto* c = static_cast<const cColorWriteEnableState*>(v);
      return Fields(7, {double(c->masks[0]), double(c->masks[1]), double(c->masks[2]), double(c->masks[3])});
    }
    case kRenderStateAlphaTest: {
      auto* a = static_cast<const cAlphaTestState*>(v);
      return Fields(18, {double(a->enable), double(a->reference)});
    }
    case kRenderStateDepthTest: {
      auto* d = static_cast<const cDepthTestState*>(v);
      return Fields(20, {double(d->enable), double(d->writeEnable)});
    }
    case kRenderStateStencil: {
      auto* s = static_cast<const cStencilState*>(v);
      return Fields(22, {double(s->enable), double(s->writeMask)});
    }
    case kRenderStateStencilFunction: {
      auto* s = static_cast<const cStencilFunctionState*>(v);
      return Fields(23, {double(s->function), double(s->reference), double(s->mask)});
    }
    case kRenderStateFog: {
      auto* f = static_cast<const cFogState*>(v);
      return Fields(8, {double(f->enable), double(f->rangeFog), double(f->perPixel), double(f->mode), f->red, f->green,
                        f->blue, f->density, f->start, f->end});
    }
    case kRenderStateSpecularAdd: return Fields(27, {double(static_cast<const cSpecularAddState*>(v)->enable)});
    case kRenderStateTexCoordInterpolation: {
      auto* t = static_cast<const cTexCoordInterpolationState*>(v);
      return Fields(29, {double(t->set), double(t->wrap)});
    }
    case kRenderStateStencilOperation: {
      auto* s = static_cast<const cStencilOperationState*>(v);
      return Fields(24, {double(s->fail), double(s->depthFail), double(s->pass)});
    }
    case kRenderStateAlphaBlend: {
      auto* a = static_cast<const cAlphaBlendState*>(v);
      return Fields(17, {double(a->enable), double(a->source), double(a->destination), double(a->operation)});
    }
    case kRenderStateTextureAddressing: {
      auto* t = static_cast<const cTextureAddressingState*>(v);
      return Fields(28, {double(t->index), double(t->u), double(t->v), double(t->w)});
    }
    case kRenderStateFFTextureCoordsSource: {
      auto* t = static_cast<const cFFTextureCoordsSourceState*>(v);
      return Fields(14, {double(t->index), double(t->source)});
    }
    case kRenderStateFFTextureTransformType: {
      auto* t = static_cast<const cFFTextureTransformTypeState*>(v);
      return Fields(16, {double(t->index), double(t->count), double(t->projected)});
    }
    case kRenderStateTextureBlend: {
      auto* t = static_cast<const cTextureBlendState*>(v);
      return Fields(25, {double(t->index), double(t->colorOp), double(t->colorArg1), double(t->alphaOp),
                         double(t->alphaArg1)});
    }
    case kRenderStateFFPerVertexColor: {
      auto* c = static_cast<const cFFPerVertexColorState*>(v);
      return Fields(13, {double(c->colorVertex), double(c->ambientSource), double(c->diffuseSource),
                         double(c->specularSource), double(c->emissiveSource)});
    }
    default: return "kind " + std::to_string(v->GetKind());
  }
}

std::vector<std::string> Describe(const cRenderStateList& list) {
  std::vector<std::string> out;
  for (uint32 i = 0; i < list.Count(); ++i) out.push_back(Describe(list.Get(i)));
  return out;
}

bool ModelContains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using MaterialLanguageModel = ParserFixture;

// A typo inside a defaultState block: the error is reported, the earlier
// default state of that viewer render type stays in use, and the next
// script's top-level commands run (console lines fail and recover the same
// way).
TEST_F(MaterialLanguageModel, AFailedDefaultStateLeavesTheEarlierOneAndTopLevel) {
  ASSERT_EQ(Run("defaultState 3\ncullmode none\nend"), "");
  cJQRefPtr<cShaderDescription> earlier = parser->mDefaultStates[3];
  ASSERT_NE(earlier.get(), nullptr);
  const std::string error = Run("defaultState 3\ncullmode cullclockwise\nfillmode solid\nend");
  EXPECT_TRUE(ModelContains(error, "test(2): error: Unknown enum 'cullclockwise'")) << error;
  EXPECT_EQ(parser->mDefaultStates[3].get(), earlier.get());
  EXPECT_EQ(parser->mnMode, kMaterialModeTopLevel);
  EXPECT_EQ(parser->mpBuildState.get(), nullptr);
  EXPECT_EQ(Run("defaultMaterial Fallback\ndefaultState 4\nfillmode solid\nend"), "");
  EXPECT_STREQ(parser->mDefaultMaterial.GetString(), "Fallback");
  ASSERT_NE(parser->mDefaultStates[4].get(), nullptr);
  // A block left open at the end of the script is not kept either.
  EXPECT_TRUE(ModelContains(Run("defaultState 5\ncullmode none"), "Unbalanced block command in 'test'"));
  EXPECT_EQ(parser->mDefaultStates[5].get(), nullptr);
  EXPECT_EQ(parser->mnMode, kMaterialModeTopLevel);
  // Console lines, one at a time.
  EXPECT_TRUE(ModelContains(Lines({"defaultState 4", "alphaTest 1"}), "Expecting at least 2 arguments"));
  EXPECT_EQ(parser->mnMode, kMaterialModeTopLevel);
  ASSERT_NE(parser->mDefaultStates[4].get(), nullptr);
  EXPECT_EQ(parser->mDefaultStates[4]->GetData()->shaderRenderStates.Count(), 1u);
  EXPECT_EQ(Lines({"defaultMaterial Other"}), "");
}

// Default-state scripts of generated render-state lines: the records of a
// script that runs, and for a script with a failing line the error with its
// line number, nothing of the failing line, and no half-built default state
// left behind in the parser.
TEST_F(MaterialLanguageModel, DefaultStateScriptsMatchTheModel) {
  cRandom r(20261221);
  int failing = 0, passing = 0;
  for (int script = 0; script < 600; ++script) {
    const sint32 slot = static_cast<sint32>(r.Below(16));
    cJQRefPtr<cShaderDescription> before = parser->mDefaultStates[slot];
    std::string text = "defaultState " + std::to_string(slot) + "\n";
    std::vector<std::string> expected;
    std::string error;
    int errorLine = 0;
    const uint32 count = 1 + r.Below(6);
    for (uint32 i = 0; i < count; ++i) {
      sLine line = RenderStateLine(r, true);
      text += line.text + "\n";
      if (errorLine) continue;
      if (line.fails) {
        error = line.error;
        errorLine = static_cast<int>(i) + 2;
        continue;
      }
      expected.insert(expected.end(), line.records.begin(), line.records.end());
    }
    text += "end";
    SCOPED_TRACE(text);
    const std::string got = Run(text);
    if (errorLine) {
      ++failing;
      ASSERT_NE(got, "");
      EXPECT_TRUE(ModelContains(got, "test(" + std::to_string(errorLine) + "): error: ")) << got;
      EXPECT_TRUE(ModelContains(got, error)) << got;
      // The aborted block leaves the parser at top level with the default
      // state it had before.
      EXPECT_EQ(parser->mnMode, kMaterialModeTopLevel);
      EXPECT_EQ(parser->mpBuildState.get(), nullptr);
      EXPECT_EQ(parser->mnSamplerCount, 0);
      EXPECT_EQ(parser->mDefaultStates[slot].get(), before.get());
    } else {
      ++passing;
      ASSERT_EQ(got, "");
      ASSERT_NE(parser->mDefaultStates[slot].get(), nullptr);
      EXPECT_EQ(Describe(parser->mDefaultStates[slot]->GetData()->shaderRenderStates), expected);
      EXPECT_EQ(parser->mnMode, kMaterialModeTopLevel);
      EXPECT_EQ(parser->mpBuildState.get(), nullptr);
    }
    if (HasFatalFailure() || HasFailure()) break;
  }
  // The seed gives both kinds of script in numbers.
  EXPECT_GT(failing, 100);
  EXPECT_GT(passing, 100);
}

// The top-level blocks as the model sees them: which block a line's command
// is found in, what "end" closes and hands on, and what an aborted script
// leaves behind.
struct sDefinitionModel {
  std::string name, material;
  std::vector<std::pair<std::string, std::string>> params;
};

// Viewer render types at the ends of their range, as integer expressions.
const std::vector<std::string> kViewerTypeTexts = {"15", "16", "-1", "(7+8)", "15.25", "-0.25", "(4*4)", "0"};
sint32 ViewerType(const std::string& text) {
  static const std::map<std::string, sint32> kValues = {{"15", 15},    {"16", 16},    {"-1", -1},   {"(7+8)", 15},
                                                        {"15.25", 15}, {"-0.25", 0}, {"(4*4)", 16}, {"0", 0}};
  auto found = kValues.find(text);
  return found != kValues.end() ? found->second : std::stoi(text);
}

// An error whose wording the model leaves to the command language.
const char* const kAnyError = "\x01";

struct cBlockModel {
  enum eBlock { kDefinition, kDefaultState };
  std::vector<eBlock> stack;
  std::optional<sDefinitionModel> declared;
  std::vector<sDefinitionModel> filed;
  std::map<sint32, sint32> slots;  // viewer render type -> cull records of its default state
  sint32 openSlot = -1;
  std::optional<sint32> replaced;  // the open slot's earlier record count (none: empty)
  std::string defaultMaterial;

  bool Has(eBlock b) const {
    for (eBlock e : stack)
      if (e == b) return true;
    return false;
  }
  bool TopLevelMode() const { return !Has(kDefaultState); }
  // The script's failure: the blocks are gone, an open default state is
  // abandoned, and the definition being declared can no longer be closed.
  void Abort() {
    if (openSlot >= 0) {
      if (replaced)
        slots[openSlot] = *replaced;
      else
        slots.erase(openSlot);
    }
    openSlot = -1;
    stack.clear();
    declared.reset();
  }
  // One line: "" when it runs, else the error the model expects.
  std::string Line(const std::string& command, const std::string& argument) {
    if (command == "materialDefinition") {
      if (!TopLevelMode()) return "Must appear as a top level command";
      stack.push_back(kDefinition);
      declared = sDefinitionModel{argument, "", {}};
      return "";
    }
    if (command == "defaultState") {
      if (!TopLevelMode()) return "Must appear as a top level command";
      const sint32 type = ViewerType(argument);
      if (type < 0 || type > 15) return "Viewer render type out of range";
      stack.push_back(kDefaultState);
      openSlot = type;
      replaced = slots.count(openSlot) ? std::optional<sint32>(slots[openSlot]) : std::nullopt;
      slots[openSlot] = 0;
      return "";
    }
    if (command == "end") {
      if (stack.empty()) return "Not inside a block";
      if (!argument.empty()) return "Wrong number of arguments";
      if (stack.back() == kDefinition) {
        if (declared) filed.push_back(*declared);
        declared.reset();
      } else {
        openSlot = -1;
      }
      stack.pop_back();
      return "";
    }
    if (command == "cullmode") {
      if (!Has(kDefaultState)) return "Unknown command";
      ++slots[openSlot];
      return "";
    }
    if (command == "setDefinition") {
      if (!Has(kDefinition)) return "Unknown command";
      if (declared && !declared->material.empty()) return "Multiple setShaders encountered";
      if (declared) declared->material = argument;
      return "";
    }
    if (command == "create") return "Script nesting too deep";
    if (command == "addParam" && argument.find('"') != std::string::npos) return kAnyError;
    if (command == "addParam") {
      if (!Has(kDefinition)) return "Unknown command";
      if (declared) declared->params.push_back({argument, "v" + argument});
      return "";
    }
    if (command == "defaultMaterial") {
      if (!TopLevelMode()) return "Must appear as a top level command";
      defaultMaterial = argument;
      return "";
    }
    return "Unknown command";
  }
};

std::string Text(const char* s) { return s ? s : ""; }

// Scripts of nested top-level blocks, stray and missing ends, commands used
// outside the blocks that hold them, run one after another on one parser:
// the definitions filed, the default states kept, the default material and
// each script's error follow the model, and a failed script leaves nothing
// open for the next.
TEST_F(MaterialLanguageModel, TopLevelBlockScriptsMatchTheModel) {
  cRandom r(7);
  ASSERT_EQ(Run("define deep()\ncreate deep()\nenddef"), "");
  cBlockModel model;
  int counter = 0;
  for (int script = 0; script < 400; ++script) {
    std::string text;
    std::string expected;
    int errorLine = 0;
    const uint32 lines = r.Below(9);
    for (uint32 i = 0; i < lines; ++i) {
      std::string command, argument;
      const uint32 pick = r.Below(16);
      ++counter;
      if (pick < 2)
        command = "materialDefinition", argument = "def" + std::to_string(counter);
      else if (pick < 4)
        command = "defaultState", argument = r.Chance(80) ? std::to_string(r.Below(16)) : r.Pick(kViewerTypeTexts);
      else if (pick < 8)
        command = "end", argument = r.Chance(8) && !model.stack.empty() ? "now" : "";
      else if (pick < 10)
        command = "cullmode", argument = "none";
      else if (pick < 12)
        command = "setDefinition", argument = "Mat" + std::to_string(counter);
      else if (pick < 14)
        command = "addParam", argument = "p" + std::to_string(counter);
      else if (pick < 15)
        command = "defaultMaterial", argument = "Fallback" + std::to_string(counter);
      else if (r.Chance(50))
        command = "cullMode", argument = "none";  // commands are found with their exact case
      else if (r.Chance(50))
        command = "create", argument = "deep()";  // a macro that instantiates itself
      else
        command = "addParam", argument = "q\"open";  // a string without its end quote
      std::string line = command + (argument.empty() ? "" : " " + argument);
      if (command == "addParam") line += " v" + argument;
      text += line + "\n";
      if (errorLine) continue;
      const std::string error = model.Line(command, argument);
      if (!error.empty()) expected = error, errorLine = static_cast<int>(i) + 1;
    }
    if (!errorLine && !model.stack.empty()) expected = "Unbalanced block command in 'test'";
    if (!expected.empty()) model.Abort();
    SCOPED_TRACE(text);
    const std::string got = Run(text);
    if (expected.empty()) {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_NE(got, "");
      if (expected != kAnyError) {
        EXPECT_TRUE(ModelContains(got, expected)) << got;
      }
      if (errorLine) {
        EXPECT_TRUE(ModelContains(got, "test(" + std::to_string(errorLine) + "): error: ")) << got;
      }
    }
    EXPECT_EQ(parser->mnMode, kMaterialModeTopLevel);
    EXPECT_EQ(parser->mpBuildState.get(), nullptr);
    EXPECT_STREQ(parser->GetNamespacePath(), "");
    ASSERT_EQ(mManager.filed.size(), model.filed.size());
    for (size_t i = 0; i < model.filed.size(); ++i) {
      cMaterialDefinition* d = mManager.filed[i].definition.get();
      EXPECT_EQ(Text(d->GetResourceName()), model.filed[i].name);
      EXPECT_EQ(Text(d->GetDefinitionName()), model.filed[i].material);
      ASSERT_EQ(d->GetParameterCount(), model.filed[i].params.size());
      for (uint32 k = 0; k < d->GetParameterCount(); ++k) {
        EXPECT_EQ(Text(d->GetParameter(k).first), model.filed[i].params[k].first);
        EXPECT_EQ(Text(d->GetParameter(k).second), model.filed[i].params[k].second);
      }
    }
    for (sint32 slot = 0; slot < 16; ++slot) {
      cShaderDescription* state = parser->mDefaultStates[slot].get();
      if (!model.slots.count(slot)) {
        EXPECT_EQ(state, nullptr) << "slot " << slot;
      } else {
        ASSERT_NE(state, nullptr) << "slot " << slot;
        EXPECT_EQ(state->GetData()->shaderRenderStates.Count(), static_cast<uint32>(model.slots[slot])) << slot;
      }
    }
    EXPECT_EQ(Text(parser->mDefaultMaterial.IsValid() ? parser->mDefaultMaterial.GetString() : nullptr),
              model.defaultMaterial);
    if (HasFailure()) break;
  }
}

// Shader blocks over generated default states: the block starts from a copy
// of the default state of the context's viewer render type (or from nothing
// with -ignoreDefaultState), each pass gets only its own records, the default
// state itself is not changed by the passes, and a failing line adds nothing.
TEST_F(MaterialLanguageModel, PassesKeepTheirOwnRecordsOverTheCarriedDefaults) {
  cRandom r(99);
  auto validLine = [&](bool inDefaultState) {
    for (;;) {
      sLine line = RenderStateLine(r, inDefaultState);
      if (!line.fails) return line;
    }
  };
  for (int round = 0; round < 150; ++round) {
    TearDown();
    SetUp();
    const uint32 viewer = r.Below(16);
    std::map<uint32, std::vector<std::string>> defaults;
    for (uint32 type : {viewer, (viewer + 1 + r.Below(15)) % 16}) {
      if (!r.Chance(70)) continue;
      std::string text = "defaultState " + std::to_string(type) + "\n";
      defaults[type].clear();
      const uint32 n = r.Below(4);
      for (uint32 i = 0; i < n; ++i) {
        sLine line = validLine(true);
        text += line.text + "\n";
        defaults[type].insert(defaults[type].end(), line.records.begin(), line.records.end());
      }
      ASSERT_EQ(Run(text + "end"), "") << text;
    }
    const bool ignore = r.Chance(20);
    parser->mContext.w[2] = viewer << 10;
    parser->mnMode = kMaterialModeCreating;
    std::vector<std::string> lines = {"material", ignore ? "shader -ignoreDefaultState" : "shader"};
    std::vector<std::vector<std::string>> passes(1 + r.Below(3));
    std::string error;
    bool fails = false;
    for (size_t pass = 0; pass < passes.size() && !fails; ++pass) {
      lines.push_back("pass -fixedFunction");
      const uint32 n = r.Below(5);
      for (uint32 i = 0; i < n; ++i) {
        sLine line = RenderStateLine(r, false);
        lines.push_back(line.text);
        if (line.fails) {
          error = line.error;
          fails = true;
          break;
        }
        passes[pass].insert(passes[pass].end(), line.records.begin(), line.records.end());
      }
      if (!fails) lines.push_back("end");
    }
    std::string trace;
    for (const std::string& l : lines) trace += l + "\n";
    SCOPED_TRACE(trace);
    const std::string got = Lines(lines);
    if (!fails) {
      ASSERT_EQ(got, "");
    } else {
      ASSERT_NE(got, "");
      EXPECT_TRUE(ModelContains(got, error)) << got;
    }
    cShaderDescription* state = parser->mpBuildState.get();
    ASSERT_NE(state, nullptr);
    std::vector<std::string> carried;
    if (!ignore && defaults.count(viewer)) carried = defaults[viewer];
    EXPECT_EQ(Describe(state->GetData()->shaderRenderStates), carried);
    size_t opened = 0;
    for (const std::string& l : lines) opened += l == "pass -fixedFunction";
    ASSERT_EQ(state->GetPassCount(), opened);
    for (size_t pass = 0; pass < opened; ++pass)
      EXPECT_EQ(Describe(state->GetData()->passes[pass].renderStates), passes[pass]) << "pass " << pass;
    for (const auto& [type, records] : defaults) {
      ASSERT_NE(parser->mDefaultStates[type].get(), nullptr);
      EXPECT_EQ(Describe(parser->mDefaultStates[type]->GetData()->shaderRenderStates), records) << "type " << type;
      EXPECT_EQ(parser->mDefaultStates[type]->GetPassCount(), 0u);
    }
    if (HasFailure()) break;
  }
}

// The context functions over seeded contexts: light counts from the running
// totals, the fields of word 2, and the flags, against the model's reading of
// the same words.
TEST_F(MaterialLanguageModel, ContextFunctionsOverSeededContexts) {
  cRandom r(4242);
  for (int round = 0; round < 300; ++round) {
    // Running totals: each type adds 0 to 2 lights, capped by the 4-bit field.
    uint32 totals[12];
    uint32 running = 0;
    for (uint32 t = 0; t < 12; ++t) {
      running = t == 0 ? 0 : std::min<uint32>(15, running + r.Below(3));
      totals[t] = running;
    }
    uint64 pair = 0;
    for (uint32 t = 0; t < 12; ++t) pair |= static_cast<uint64>(totals[t]) << (4 * t);
    const uint32 viewer = r.Below(16), transforms = r.Below(128), morphs = r.Below(64), flags = r.Below(8);
    parser->mContext.w[0] = static_cast<uint32>(pair);
    parser->mContext.w[1] = static_cast<uint32>(pair >> 32);
    // The vertex-format field names no format here; bits 27 to 31 stay 0.
    parser->mContext.w[2] = flags | (viewer << 10) | (transforms << 14) | (morphs << 21);
    SCOPED_TRACE(round);
    for (uint32 t = 0; t < 12; ++t) {
      const float expected = t == 0 ? static_cast<float>(totals[0]) : static_cast<float>(totals[t] - totals[t - 1]);
      EXPECT_EQ(parser->EvaluateFloat(("numLightsOfType(" + kLightTypes[t].first + ")").c_str()), expected)
          << kLightTypes[t].first;
    }
    EXPECT_EQ(parser->EvaluateFloat("viewerRenderType"), static_cast<float>(viewer));
    EXPECT_EQ(parser->EvaluateFloat("numTransforms"), static_cast<float>(transforms));
    EXPECT_EQ(parser->EvaluateFloat("numPoseTransforms"), static_cast<float>(transforms));
    EXPECT_EQ(parser->EvaluateFloat("numMorphTargets"), static_cast<float>(morphs));
    EXPECT_EQ(parser->EvaluateFloat("isEnabled(skinning)"), (flags & 2) ? 1.0f : 0.0f);
    EXPECT_EQ(parser->EvaluateFloat("isEnabled( morphing )"), (flags & 4) ? 1.0f : 0.0f);
    EXPECT_EQ(parser->EvaluateFloat("numTransforms * 2 + viewerRenderType"),
              static_cast<float>(transforms * 2 + viewer));
    // The identifiers are words of their tables, matched with exact case.
    static const tWords kContextFlags = {{"skinning", 1}, {"morphing", 2}};
    for (int i = 0; i < 4; ++i) {
      const bool lights = i < 2;
      const sArg word = WordArg(r, lights ? kLightTypes : kContextFlags);
      const std::string expression = std::string(lights ? "numLightsOfType" : "isEnabled") + "(" + word.text + ")";
      std::string got;
      float value = -1;
      try {
        value = parser->EvaluateFloat(expression.c_str());
      } catch (const cIJQExceptionBase& e) {
        got = e.GetText();
      }
      if (word.bad) {
        EXPECT_TRUE(ModelContains(got, word.error)) << expression << " -> " << got;
      } else {
        const uint32 t = static_cast<uint32>(word.value);
        const float expected = !lights ? ((flags >> t) & 1 ? 1.0f : 0.0f)
                               : t == 0 ? static_cast<float>(totals[0])
                                        : static_cast<float>(totals[t] - totals[t - 1]);
        EXPECT_EQ(got, "") << expression;
        EXPECT_EQ(value, expected) << expression;
      }
    }
    if (HasFailure()) break;
  }
}

// preCreate lines while attributes are read (mode 1): light-count sets from
// generated type/count pairs (unknown and mis-cased type words, odd counts,
// sums at and past the limits of eight standard and four other lights) and
// viewer render types at the ends of their range.
TEST_F(MaterialLanguageModel, PreCreateHintsMatchTheModel) {
  cRandom r(1234);
  static const std::vector<std::pair<const char*, sint32>> kCounts = {
      {"0", 0}, {"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"5", 5}, {"8", 8}, {"9", 9}, {"(2+2)", 4}};
  static const std::vector<std::pair<const char*, sint32>> kViewerTypes = {
      {"0", 0}, {"15", 15}, {"16", 16}, {"-1", -1}, {"7", 7}, {"(3+4)", 7}, {"14.75", 15}, {"15.25", 15}};
  for (int round = 0; round < 400; ++round) {
    TearDown();
    SetUp();
    std::string line = "preCreate";
    std::vector<sint32> viewerTypes, sets;
    bool fails = false;
    std::string error;
    auto fail = [&](const std::string& e) {
      if (!fails) fails = true, error = e;
    };
    bool ambiguous = false;  // two faults in different switches: either may be reported
    const uint32 viewerSwitches = r.Below(3);
    for (uint32 i = 0; i < viewerSwitches; ++i) {
      const auto& [text, value] = r.Pick(kViewerTypes);
      line += std::string(" -viewerRenderType ") + text;
      if (value < 0 || value > 15)
        fail("Viewer render type out of range");
      else
        viewerTypes.push_back(value);
    }
    const bool viewerFailed = fails;
    const uint32 lightSwitches = r.Below(3);
    for (uint32 s = 0; s < lightSwitches; ++s) {
      line += " -lights";
      std::vector<sint32> set(12, 0);
      sint32 low = 0, high = 0;
      const uint32 pairs = 1 + r.Below(3);
      const bool odd = r.Chance(10);
      bool switchFails = false;
      std::string switchError;
      for (uint32 p = 0; p < pairs; ++p) {
        const sArg type = WordArg(r, kLightTypes);
        line += " " + type.text;
        if (odd && p + 1 == pairs) break;
        const auto& [text, count] = r.Pick(kCounts);
        line += std::string(" ") + text;
        if (type.bad) {
          if (!switchFails) switchFails = true, switchError = type.error;
          continue;
        }
        set[static_cast<size_t>(type.value)] = count;
        (type.value < 4 ? low : high) += count;
      }
      if (odd) {
        // The count of values is checked before the words are looked up.
        switchFails = true, switchError = "Bad -lights switch param count";
      } else if (!switchFails && (low > 8 || high > 4)) {
        switchFails = true, switchError = "Too many lights";
      }
      if (switchFails) {
        if (viewerFailed) ambiguous = true;
        fail(switchError);
      } else {
        sets.insert(sets.end(), set.begin(), set.end());
      }
    }
    const bool deformations = r.Chance(30);
    if (deformations) line += " -deformations";
    SCOPED_TRACE(line);
    parser->mnMode = kMaterialModeAttributes;
    const std::string got = Lines({"material", line});
    if (fails) {
      ASSERT_NE(got, "");
      if (!ambiguous) {
        EXPECT_TRUE(ModelContains(got, error)) << got;
      }
    } else {
      ASSERT_EQ(got, "");
      EXPECT_EQ(parser->mHintViewerRenderTypes, viewerTypes);
      EXPECT_EQ(parser->mHintLightCountSets, sets);
      EXPECT_EQ(parser->mbHintDeformations, deformations);
    }
    if (HasFailure()) break;
  }
}

const tWords kBlendOperations = {
    {"select", 1},           {"multiply", 3},         {"multiplyScale1", 3},        {"multiplyScale2", 4},
    {"multiplyScale4", 5},   {"add", 6},              {"addSigned", 7},             {"addSignedScale1", 7},
    {"addSignedScale2", 8},  {"addSmooth", 9},        {"subtract", 10},             {"lerpOutRegisterAlpha", 11},
    {"lerpDiffuseAlpha", 12}, {"lerpTextureAlpha", 13}, {"lerpColorScalarAlpha", 14}, {"addAlphaMultiplied", 15},
    {"addInvAlphaMultiplied", 16}, {"multiplyAddAlpha", 17}, {"invMultiplyAddAlpha", 18},
    {"bumpEnvironmentMap", 19}, {"bumpEnvironmentMapLuminance", 20}, {"dotProduct3", 21}, {"multiplyAdd", 22},
    {"lerp", 23}};
const tWords kBlendRegisters = {{"outRegister", 0}, {"tempRegister", 1}, {"texture", 2},
                                {"diffuse", 3},     {"specular", 4},     {"colorScalar", 5}};
const tWords kRegisterModifiers = {{"invert", 0x10}, {"alphaReplicate", 0x20}, {"alphaReplicateAndInvert", 0x30}};

// One blend argument: a register word, now and then with a modifier after a colon.
sArg BlendArg(cRandom& r) {
  sArg reg = WordArg(r, kBlendRegisters);
  if (!r.Chance(40)) return reg;
  sArg modifier = WordArg(r, kRegisterModifiers);
  sArg a{reg.text + ":" + modifier.text, reg.value + modifier.value, reg.bad || modifier.bad,
         reg.bad ? reg.error : modifier.error};
  return a;
}

// A list of one to three blend arguments as one word (quoted when it holds
// more than one); now and then none or four.
sArg BlendList(cRandom& r, double values[3]) {
  uint32 n = 1 + r.Below(3);
  const bool wrongCount = r.Chance(5);
  if (wrongCount) n = 4;
  std::string text;
  sArg list{"", 0, false, ""};
  for (uint32 i = 0; i < n; ++i) {
    const sArg a = BlendArg(r);
    text += (i ? " " : "") + a.text;
    if (i < 3) values[i] = a.value;
    if (a.bad && !list.bad) list.bad = true, list.error = a.error;
  }
  // The count is checked before the words are looked up.
  if (wrongCount) list.bad = true, list.error = "Syntax error";
  list.text = n > 1 ? "\"" + text + "\"" : text;
  return list;
}

// textureBlend in the stages of a fixed-function pass: operations with their
// aliases, argument lists with modifiers, the optional output register, and
// the words, counts and registers the command refuses.
TEST_F(MaterialLanguageModel, TextureBlendRecordsMatchTheModel) {
  cRandom r(555);
  for (int round = 0; round < 300; ++round) {
    TearDown();
    SetUp();
    const uint32 stages = 1 + r.Below(3);
    parser->mnMode = kMaterialModeCreating;
    std::vector<std::string> lines = {"material", "shader", "pass -fixedFunction"};
    for (uint32 s = 0; s + 1 < stages; ++s) lines.insert(lines.end(), {"stage", "end"});
    lines.push_back("stage");
    cLineBuilder b("textureBlend");
    double colour[3] = {0, 0, 0}, alpha[3] = {0, 0, 0};
    const sArg colourOp = b.Add(WordArg(r, kBlendOperations));
    b.Add(BlendList(r, colour));
    const sArg alphaOp = b.Add(WordArg(r, kBlendOperations));
    b.Add(BlendList(r, alpha));
    double output = 0;
    if (r.Chance(40)) {
      const sArg out = b.Add(BlendArg(r));
      if (!out.bad && out.value > 1) b.Fail("Bad output register");
      output = out.value;
    }
    lines.push_back(b.line.text);
    SCOPED_TRACE(b.line.text);
    const std::string got = Lines(lines);
    cShaderDescription* state = parser->mpBuildState.get();
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(state->GetPassCount(), 1u);
    const cRenderStateList& records = state->GetData()->passes[0].renderStates;
    if (b.line.fails) {
      ASSERT_NE(got, "");
      EXPECT_TRUE(ModelContains(got, b.line.error)) << got;
      EXPECT_EQ(records.Count(), 0u);
    } else {
      ASSERT_EQ(got, "");
      ASSERT_EQ(records.Count(), 1u);
      ASSERT_EQ(records.Get(0)->GetKind(), kRenderStateTextureBlend);
      auto* t = static_cast<const cTextureBlendState*>(records.Get(0));
      EXPECT_EQ(t->index, stages - 1);
      EXPECT_EQ(t->result, output);
      EXPECT_EQ(t->colorOp, colourOp.value);
      EXPECT_EQ(t->colorArg1, colour[0]);
      EXPECT_EQ(t->colorArg2, colour[1]);
      EXPECT_EQ(t->colorArg0, colour[2]);
      EXPECT_EQ(t->alphaOp, alphaOp.value);
      EXPECT_EQ(t->alphaArg1, alpha[0]);
      EXPECT_EQ(t->alphaArg2, alpha[1]);
      EXPECT_EQ(t->alphaArg0, alpha[2]);
    }
    if (HasFailure()) break;
  }
}

// A parser that ignores the case of command names: the generated default-state
// scripts with their command names in random case give the same records and
// errors, since words are still matched with their exact case.
TEST_F(MaterialLanguageModel, CommandNamesFoldWhenCaseIsIgnoredButWordsDoNot) {
  cJQRefPtr<cMaterialParser> folding(new cMaterialParser());
  ASSERT_TRUE(folding->RegisterBuiltinCommands(false));
  cRandom r(31337);
  auto shuffleCase = [&](std::string name) {
    for (char& c : name)
      if (r.Chance(40)) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : (c >= 'A' && c <= 'Z' ? c + 32 : c));
    return name;
  };
  for (int script = 0; script < 300; ++script) {
    const sint32 slot = static_cast<sint32>(r.Below(16));
    cJQRefPtr<cShaderDescription> before = folding->mDefaultStates[slot];
    std::string text = shuffleCase("defaultState") + " " + std::to_string(slot) + "\n";
    std::vector<std::string> expected;
    std::string error;
    int errorLine = 0;
    const uint32 count = 1 + r.Below(5);
    for (uint32 i = 0; i < count; ++i) {
      sLine line = RenderStateLine(r, true);
      const size_t space = line.text.find(' ');
      const std::string name = line.text.substr(0, space);
      text += shuffleCase(name) + (space == std::string::npos ? "" : line.text.substr(space)) + "\n";
      if (errorLine) continue;
      if (line.fails) {
        error = line.error;
        errorLine = static_cast<int>(i) + 2;
        continue;
      }
      expected.insert(expected.end(), line.records.begin(), line.records.end());
    }
    text += shuffleCase("end");
    SCOPED_TRACE(text);
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    std::string got;
    try {
      folding->ParseText(buffer.data(), static_cast<uint32>(text.size()), "folded");
    } catch (const cIJQExceptionBase& e) {
      got = e.GetText();
    }
    if (errorLine) {
      ASSERT_NE(got, "");
      EXPECT_TRUE(ModelContains(got, "folded(" + std::to_string(errorLine) + "): error: ")) << got;
      EXPECT_TRUE(ModelContains(got, error)) << got;
      EXPECT_EQ(folding->mnMode, kMaterialModeTopLevel);
      EXPECT_EQ(folding->mDefaultStates[slot].get(), before.get());
    } else {
      ASSERT_EQ(got, "");
      ASSERT_NE(folding->mDefaultStates[slot].get(), nullptr);
      EXPECT_EQ(Describe(folding->mDefaultStates[slot]->GetData()->shaderRenderStates), expected);
    }
    if (HasFailure()) break;
  }
  folding->Shutdown();
}

// Stages of several fixed-function passes: every pass numbers its stages from
// 0 again, and each stage command writes the stage it stands in; the words of
// the coordinate-source and transform tables (numeric words included) are
// matched exactly.
TEST_F(MaterialLanguageModel, StagesCountFromZeroInEveryPass) {
  const tWords kSources = {{"0", 0},         {"1", 1},           {"2", 2},
                           {"3", 3},         {"fromNormal", 256}, {"fromPosition", 257},
                           {"fromReflectionVector", 258}};
  const tWords kCounts = {{"disable", 0}, {"scalar", 1}, {"vector2", 2}, {"vector3", 3}, {"vector4", 4}};
  const tWords kProjections = {{"none", 0}, {"homogeneous", 1}};
  cRandom r(8080);
  for (int round = 0; round < 200; ++round) {
    TearDown();
    SetUp();
    parser->mnMode = kMaterialModeCreating;
    std::vector<std::string> lines = {"material", "shader"};
    std::vector<std::vector<std::string>> passes(1 + r.Below(3));
    bool fails = false;
    std::string error;
    for (size_t pass = 0; pass < passes.size() && !fails; ++pass) {
      lines.push_back("pass -fixedFunction");
      const uint32 stages = r.Below(4);
      for (uint32 stage = 0; stage < stages && !fails; ++stage) {
        lines.push_back("stage");
        const uint32 commands = r.Below(4);
        for (uint32 c = 0; c < commands && !fails; ++c) {
          cLineBuilder b("");
          switch (r.Below(4)) {
            case 0: {
              b = cLineBuilder("textureAddressing");
              double modes[3] = {0, 0, 0};
              const uint32 n = 1 + r.Below(3);
              for (uint32 i = 0; i < n; ++i) modes[i] = b.Add(WordArg(r, kAddressModes)).value;
              b.line.records = {Fields(28, {double(stage), modes[0], modes[1], modes[2]})};
              break;
            }
            case 1: {
              b = cLineBuilder("ffTextureCoordsSource");
              sArg source = WordArg(r, kSources);
              if (r.Chance(10)) source = {"0" + source.text, 0, true, "Unknown enum '0" + source.text + "'"};
              b.Add(source);
              b.line.records = {Fields(14, {double(stage), source.value})};
              break;
            }
            case 2: {
              b = cLineBuilder("textureTransformType");
              const sArg count = b.Add(WordArg(r, kCounts));
              double projected = 0;
              if (r.Chance(50)) projected = b.Add(WordArg(r, kProjections)).value;
              b.line.records = {Fields(16, {double(stage), count.value, projected})};
              break;
            }
            default: {
              b = cLineBuilder("textureBlend");
              const sArg op = b.Add(WordArg(r, kBlendOperations));
              const sArg arg = b.Add(WordArg(r, kBlendRegisters));
              b.Text("select diffuse");
              b.line.records = {Fields(25, {double(stage), op.value, arg.value, 1, 3})};
              break;
            }
          }
          lines.push_back(b.line.text);
          if (b.line.fails) {
            fails = true, error = b.line.error;
          } else {
            passes[pass].insert(passes[pass].end(), b.line.records.begin(), b.line.records.end());
          }
        }
        if (!fails) lines.push_back("end");
      }
      if (!fails) lines.push_back("end");
    }
    std::string trace;
    for (const std::string& l : lines) trace += l + "\n";
    SCOPED_TRACE(trace);
    const std::string got = Lines(lines);
    if (fails) {
      ASSERT_NE(got, "");
      EXPECT_TRUE(ModelContains(got, error)) << got;
    } else {
      ASSERT_EQ(got, "");
      EXPECT_EQ(parser->mnStageIndex, -1) << "a pass's end clears its stage";
    }
    cShaderDescription* state = parser->mpBuildState.get();
    ASSERT_NE(state, nullptr);
    size_t opened = 0;
    for (const std::string& l : lines) opened += l == "pass -fixedFunction";
    ASSERT_EQ(state->GetPassCount(), opened);
    for (size_t pass = 0; pass < opened; ++pass)
      EXPECT_EQ(Describe(state->GetData()->passes[pass].renderStates), passes[pass]) << "pass " << pass;
    if (HasFailure()) break;
  }
}

// Attribute blocks read through ParseAttributes: generated attribute lines
// (type words with other cases and digits, defaults with too many elements,
// a name given twice with the same or another type) give the layout the model
// expects; a failing line is logged with the definition's name, what came
// before it stays, and EndAttributes returns the parser to top level.
TEST_F(MaterialLanguageModel, AttributeLayoutsReadThroughParseAttributes) {
  const tWords kTypes = {{"float1", kTypeIdAttributeValueF1},
                         {"float2", kTypeIdAttributeValueF2},
                         {"float3", kTypeIdAttributeValueF3},
                         {"float4", kTypeIdAttributeValueF4}};
  static const std::vector<std::pair<const char*, std::vector<float>>> kDefaults = {
      {"", {}},           {"1", {1}},         {"(1,2)", {1, 2}},         {"(1,2,3)", {1, 2, 3}},
      {"(1,2,3,4)", {1, 2, 3, 4}}, {"(0.5,0.25)", {0.5f, 0.25f}}, {"(-1,0,0.125)", {-1, 0, 0.125f}},
      {"(1,2,3,4,5)", {1, 2, 3, 4, 5}}};
  static const std::vector<std::string> kNames = {"tint", "gloss", "scale", "uv"};
  cRandom r(2718);
  for (int round = 0; round < 250; ++round) {
    TearDown();
    SetUp();
    log.clear();
    struct sEntry {
      std::string name;
      uint32 type;
      std::vector<float> values;
    };
    std::vector<sEntry> entries;
    std::string body, error;
    bool fails = false;
    const uint32 count = 1 + r.Below(6);
    for (uint32 i = 0; i < count; ++i) {
      const std::string name = r.Pick(kNames);
      sArg type = WordArg(r, kTypes);
      if (r.Chance(5)) type = {"float5", 0, true, ""};
      const auto& [text, values] = r.Pick(kDefaults);
      body += "attribute " + name + " " + type.text + (*text ? std::string(" ") + text : "") + "\n";
      if (fails) continue;
      if (type.bad) {
        fails = true, error = "Unknown material attribute type";
        continue;
      }
      const uint32 width = type.value == kTypeIdAttributeValueF1   ? 1
                           : type.value == kTypeIdAttributeValueF2 ? 2
                           : type.value == kTypeIdAttributeValueF3 ? 3
                                                                   : 4;
      if (values.size() > width) {
        // Past four elements the evaluator itself refuses the sequence.
        fails = true;
        error = values.size() > 4 ? "" : width == 1 ? "not a scalar expression" : "too many elements in expression";
        continue;
      }
      bool twice = false;
      for (const sEntry& e : entries) twice |= e.name == name && e.type == type.value;
      if (twice) {
        fails = true, error = "Material attribute already defined";
        continue;
      }
      sEntry e{name, static_cast<uint32>(type.value), std::vector<float>(width, 0.0f)};
      for (size_t k = 0; k < values.size(); ++k) e.values[k] = values[k];
      entries.push_back(e);
    }
    SCOPED_TRACE(body);
    ASSERT_EQ(Run("define AttrMat()\nmaterial\nattributes\n" + body + "end\nshader\nend\nend\nenddef"), "");
    auto definition = Definition("attrDef", "AttrMat");
    cMaterialCreateHints hints;
    parser->ParseAttributes(&hints, definition.get());
    if (fails) {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_TRUE(ModelContains(log[0], "error|MaterialParser|Parse error whilst parsing attributes for material "
                                        "definition 'attrDef':"))
          << log[0];
      EXPECT_TRUE(ModelContains(log[0], error)) << log[0];
    } else {
      EXPECT_TRUE(log.empty());
    }
    cMaterialAttributeBlock* layout = hints.mpAttributeLayout;
    ASSERT_NE(layout, nullptr);
    uint32 total = 0;
    for (uint32 t = 0; t < layout->GetTypeCount(); ++t) total += layout->GetAttributeCount(layout->GetTypeId(t));
    EXPECT_EQ(total, entries.size());
    for (const sEntry& e : entries) {
      cMaterialAttributeRecord record;
      ASSERT_NE(layout->FindAttribute(&record, e.name.c_str(), e.type)->name, nullptr) << e.name;
      cAttributeValueF4 four;
      cAttributeValueF3 three;
      cAttributeValueF2 two;
      cAttributeValueF1 one;
      cAttributeValue* value = e.type == kTypeIdAttributeValueF1   ? static_cast<cAttributeValue*>(&one)
                               : e.type == kTypeIdAttributeValueF2 ? static_cast<cAttributeValue*>(&two)
                               : e.type == kTypeIdAttributeValueF3 ? static_cast<cAttributeValue*>(&three)
                                                                   : static_cast<cAttributeValue*>(&four);
      ASSERT_TRUE(layout->LoadDefault(*value, static_cast<uint32>(record.index))) << e.name;
      const float* got = reinterpret_cast<const float*>(cMaterialAttributeBlock::ValueBytes(*value));
      EXPECT_EQ(std::vector<float>(got, got + e.values.size()), e.values) << e.name;
    }
    parser->EndAttributes();
    EXPECT_EQ(parser->mnMode, kMaterialModeTopLevel);
    EXPECT_EQ(parser->mpAttributeLayout.get(), nullptr);
    if (HasFailure()) break;
  }
}

// The fixed-function flag of one pass is not carried into the next: each pass
// is fixed-function only when its own line says so (the stage numbering is
// followed above).
TEST_F(MaterialLanguageModel, PerPassSettingsStartAfreshInEveryPass) {
  const struct {
    std::vector<std::string> lines;
    const char* error;
  } kCases[] = {
      {{"pass -fixedFunction", "ffPerVertexColor -enable 1", "end", "pass", "ffPerVertexColor -enable 1"},
       "Not in a fixed function pass section"},
      {{"pass -fixedFunction", "ffLighting -enable 1", "end", "pass", "ffLighting -enable 1"},
       "Not in a fixed function pass section"},
      {{"pass -fixedFunction", "ffLighting -enable 1", "end", "pass -fixedFunction", "ffLighting -enable 1", "end"}, ""},
  };
  for (const auto& c : kCases) {
    TearDown();
    SetUp();
    parser->mnMode = kMaterialModeCreating;
    std::vector<std::string> lines = {"material", "shader"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    const std::string got = Lines(lines);
    SCOPED_TRACE(lines.back());
    if (*c.error) {
      EXPECT_TRUE(ModelContains(got, c.error)) << got;
    } else {
      EXPECT_EQ(got, "");
    }
  }
}

}  // namespace nMaterialLanguageModel
