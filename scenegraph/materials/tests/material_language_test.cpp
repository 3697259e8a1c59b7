// The material language without a device: the command tree and its lookup
// order, arity and switch errors, the records of the render-state commands
// byte by byte, predicates, pass controllers and block ends, material
// definitions, the expression functions over given contexts, and the
// parser's answers without a device.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "graphics/device/JQGraphic4RenderStates.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/MaterialCommands.h"
#include "scenegraph/materials/LightingControllers.h"
#include "scenegraph/materials/MaterialFunctions.h"
#include "scenegraph/materials/ReferenceNodeControllers.h"
#include "scenegraph/materials/RenderShaderContextValidator.h"
#include "scenegraph/materials/Shader.h"
#include "scenegraph/materials/ShaderDescription.h"
#include "scenegraph/materials/TransformControllers.h"
#include "scenegraph/materials/tests/MaterialParserTestSupport.h"

using namespace nMaterialParserTest;

namespace {

using MaterialLanguage = ParserFixture;

// An empty part is found at position 0 of any text, so Contains(x, "") is true. Callers that
// expect no error must therefore compare for equality instead.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The record as bytes: kind, size (low byte first), then its fields in order.
std::string Bytes(const cRenderStateValue* r) {
  // The fields are gathered one by one rather than by copying the whole record, so padding bytes,
  // whose content is not defined, cannot reach the comparison. Padding still counts in the size
  // that the header prints.
  std::vector<uint8> b;
  // Copies n bytes as they lie in memory, so numbers wider than a byte come out in the byte order
  // of the host. The expected strings in the tests are little-endian: a reference of 1 reads 01 00
  // 00 00.
  auto put = [&](const void* p, size_t n) {
    const auto* c = static_cast<const uint8*>(p);
    b.insert(b.end(), c, c + n);
  };
  // The static_casts are unchecked and rest on the kind alone. A case that names the wrong record
  // type would read foreign memory without any failure to point at it.
  switch (r->GetKind()) {
    case kRenderStateCullMode: put(&static_cast<const cCullModeState*>(r)->mode, 1); break;
    case kRenderStateFillMode: put(&static_cast<const cFillModeState*>(r)->solid, 1); break;
    case kRenderStateShadeMode: put(&static_cast<const cShadeModeState*>(r)->smooth, 1); break;
    // The masks are an array of four single bytes, one per render target, so the array itself is
    // the address and no & is taken.
    case kRenderStateColorWriteEnable: put(static_cast<const cColorWriteEnableState*>(r)->masks, 4); break;
    case kRenderStateFog: {
      auto* f = static_cast<const cFogState*>(r);
      put(&f->enable, 1), put(&f->rangeFog, 1), put(&f->perPixel, 1), put(&f->mode, 1);
      // The six floats follow the four flag bytes in exactly this order. The fog case of the byte
      // test depends on it: colour first, then density, start and end.
      for (const float* v : {&f->red, &f->green, &f->blue, &f->density, &f->start, &f->end}) put(v, 4);
      break;
    }
    case kRenderStateAlphaTest: {
      auto* a = static_cast<const cAlphaTestState*>(r);
      put(&a->enable, 1), put(&a->reference, 1);
      break;
    }
    case kRenderStateAlphaTestFunction: put(&static_cast<const cAlphaTestFunction*>(r)->function, 1); break;
    case kRenderStateDepthTest: {
      auto* d = static_cast<const cDepthTestState*>(r);
      put(&d->enable, 1), put(&d->writeEnable, 1);
      break;
    }
    case kRenderStateDepthTestFunction: put(&static_cast<const cDepthTestFunction*>(r)->function, 1); break;
    case kRenderStateStencil: {
      auto* s = static_cast<const cStencilState*>(r);
      put(&s->enable, 1), put(&s->writeMask, 4);
      break;
    }
    case kRenderStateStencilFunction: {
      auto* s = static_cast<const cStencilFunctionState*>(r);
      put(&s->function, 1), put(&s->reference, 4), put(&s->mask, 4);
      break;
    }
    case kRenderStateSpecularAdd: put(&static_cast<const cSpecularAddState*>(r)->enable, 1); break;
    case kRenderStateTexCoordInterpolation: {
      auto* t = static_cast<const cTexCoordInterpolationState*>(r);
      put(&t->set, 1), put(&t->wrap, 1);
      break;
    }
    // A kind without a case yields only the three header bytes, so a comparison for it would check
    // kind and size but none of the fields.
    default: break;
  }
  std::string out;
  char hex[16];
  // The size is split by hand into low and high byte, which keeps the header independent of the
  // host's byte order. A size of 260 prints as 04 01.
  snprintf(hex, sizeof hex, "%02x %02x %02x", r->GetKind(), r->GetSize() & 255, r->GetSize() >> 8);
  out = hex;
  for (uint8 v : b) {
    snprintf(hex, sizeof hex, " %02x", v);
    out += hex;
  }
  return out;
}

// Builds the expected first three bytes in the format of Bytes. Callers pass sizeof of the record
// type, so the expected strings do not have to be edited when a compiler pads a record
// differently.
std::string Header(uint8 kind, size_t size) {
  char hex[16];
  snprintf(hex, sizeof hex, "%02x %02x %02x", kind, static_cast<unsigned>(size & 255), static_cast<unsigned>(size >> 8));
  return hex;
}

// Searches the shader controllers of a description for the validator that predicates write to.
// With several present the last one is returned, with none null. The pointer carries no reference
// of its own and lives only as long as the description keeps the controller.
cRenderShaderContextValidator* ValidatorOf(cShaderDescription* d, size_t* count = nullptr) {
  cRenderShaderContextValidator* found = nullptr;
  size_t n = 0;
  for (auto& c : d->GetData()->shaderControllers)
    if (auto* v = dynamic_cast<cRenderShaderContextValidator*>(c.get())) {
      found = v;
      ++n;
    }
  // Written on every call that passes a count, also when nothing was found, so a caller can reuse
  // a variable that still holds an older number.
  if (count) *count = n;
  return found;
}

}  // namespace

// Each row is a whole script and a part of the error it must give. The rows with cullmode inside
// stage or sampler show the outward search: the inner block lacks the command and the enclosing
// pass supplies it, while set comes from the top level. A pass inside a default state is unknown,
// because neither that block nor the top level holds it.
TEST_F(MaterialLanguage, CommandsAreFoundInTheInnermostOpenBlockFirstThenOutwardThenAtTopLevel) {
  const struct {
    const char* script;
    const char* error;  // "" when the script runs
  } kCases[] = {
      {"material\nshader\ncullmode none\nend\nend", "Unknown command"},
      {"material\nshader\npass -fixedFunction\ncullmode none\nend\nend\nend", ""},
      {"material\nshader\npass -fixedFunction\nstage\ncullmode none\nset x 1\nend\nend\nend\nend", ""},
      {"material\nshader\npass -fixedFunction\nsampler 0\ntexture a\ncullmode none\nend\nend\nend\nend", ""},
      {"material\npreCreate\nshader\nend\nend", ""},
      {"material\npreCreate\nend\nshader", "Unknown command"},
      {"material\nshader\npass\nshaderSource\nend\nend\nend", "Unknown command"},
      {"shaderProgram -target fragments\nshaderSource\nthis line is program text\nendShaderSource\nend", ""},
      {"textureFilter point point", "Unknown command"},
      {"material\nattributes\nshader\nend\nend\nend", ""},
      {"material\nattributes\nattributes\nend\nend\nend", ""},
      {"material\nshader\npass\nattribute a float1\nend\nend\nend", "Unknown command"},
      {"defaultState 0\npass\nend", "Unknown command"},
      {"end", "Not inside a block"},
      {"material\nend x", "Wrong number of arguments"},
      {"material\nend\nend", "Not inside a block"},
      {"material", "Unbalanced block command in 'test': too many or two few 'end's.\n"},
      {"flushMaterials 1", "Wrong number of arguments"},
      {"material 1\nend", "Wrong number of arguments"},
      {"material\nattributes\nattribute a\nend\nend", "Expecting at least 2 arguments"},
      {"material\nattributes\nattribute a float1 1 2\nend\nend", "Expecting at most 3 arguments"},
      {"material\nshader -layer\nend\nend", "Expecting at least 1 arguments for switch 'layer'"},
      {"material\nshader -ignoreDefaultState 1\nend\nend", "Not expecting any arguments for switch 'ignoreDefaultState'"},
      {"material\nshader -bogus\nend\nend", "Unhandled switches:"},
      {"defaultState 0\ncullmode\nend", "Expecting at least 1 arguments"},
      {"defaultState 0\ncullmode none extra\nend", "Expecting at most 1 arguments"},
      {"defaultState 0\ncullmode clockwise\nend", "Unknown enum 'clockwise'"},
      {"defaultState 0\ncolorWriteEnable -red 1 1 1 1 0\nend", "Expecting at most 4 arguments for switch 'red'"},
      {"defaultState 0\ncolorWriteEnable 1\nend", "Wrong number of arguments"},
      {"defaultState 0\nstencil 1 -bogus 2\nend", "Unhandled switches:"},
      {"defaultState 0\nfog 1 0 0 linear (1,1) 0 0 1\nend", "too few elements in expression"},
      {"defaultState 0\nalphaTest 1 (1,2)\nend", "not a scalar expression"},
      {"defaultState 0\nalphaTest 1 (1+\nend", "missing ')'"},
      {"defaultState 0\nvalidateRenderShaderContext -flag skin\nend", "Expecting at least 2 arguments for switch 'flag'"},
      {"defaultState 0\ntextureAddressing tile tile tile tile\nend", "Expecting at most 3 arguments"},
      {"defaultState 0\nvalidateRenderShaderContext -flag skin required -flag morph unsupported\nend", ""},
      {"defaultState 0\nvalidateRenderShaderContext -flag skin required -flags morph 0\nend", "Unhandled switches:  flags"},
      {"defaultState 20\nend", "Viewer render type out of range"},
      {"material\nshader\npass\nstage\ntextureBlend a b c\nend\nend\nend\nend", "Expecting at least 4 arguments"},
  };
  // gtest calls SetUp and TearDown once per test, not per row, so the loop does it by hand.
  // Without this, a script that fails halfway could leave its mode or open blocks to the next row.
  for (const auto& c : kCases) {
    TearDown();
    SetUp();
    // A material block is run by the parser only (attribute reading or shader creation).
    // (A sampler block acts only in a pass with a pixel program: while
    // attributes are read it only opens.)
    if (strncmp(c.script, "material", 8) == 0)
      parser->mnMode = strstr(c.script, "sampler") ? kMaterialModeAttributes : kMaterialModeCreating;
    // The mode has to be set on the parser that SetUp has just made, before this call. Run also
    // reports blocks left open at the end, which is what the row with a lone material expects.
    std::string error = Run(c.script);
    // The empty expectation needs an exact comparison, because a search for an empty part would
    // accept any error text.
    if (!*c.error)
      EXPECT_EQ(error, "") << c.script;
    else
      EXPECT_TRUE(Contains(error, c.error)) << c.script << "\n -> " << error;
  }
}

// Checks the shape of the command tree rather than its effects: the order of registration, the
// names under each block, and that lookups hand out separate objects per block.
TEST_F(MaterialLanguage, RegistrationOrderHelpAndSeparateInstances) {
  const char* const kTop[] = {"flushMaterials", "bindMaterials", "enableSoftwareVertexPrograms",
                              "enableShaderProgramDebugging", "materialDefinition", "defaultState",
                              "defaultMaterial", "shaderProgram", "material"};
  // The material commands are registered after the built-in ones, so they are counted from the
  // end. With 40 commands in total the nine would sit at 31 to 39. The assertion before the loop
  // keeps the index from going negative.
  const sint32 n = parser->GetCommandCount();
  ASSERT_GE(n, 9);
  for (sint32 i = 0; i < 9; ++i) {
    cIJQCommandParserCommand* c = parser->GetCommand(n - 9 + i);
    EXPECT_STREQ(c->GetName(), kTop[i]);
    EXPECT_EQ(c->GetHelp(0), nullptr);
  }
  const char* const kFunctions[] = {"queryIntegerGraphicsDeviceCap", "queryBooleanGraphicsDeviceCap",
                                    "numLightsOfType", "hasVertexFormat", "maxBonesPerVertex", "vertexFormatRange",
                                    "hasDeformations", "numTransforms", "numPoseTransforms", "numMorphTargets",
                                    "viewerRenderType", "isEnabled"};
  // The functions are also taken from the end of the list, behind those the parser had before. The
  // size is unsigned, so the check for at least 12 must come before f - 12 is formed.
  const size_t f = parser->mFunctions.size();
  ASSERT_GE(f, 12u);
  for (size_t i = 0; i < 12; ++i) {
    cIJQCommandParserFunction* fn = parser->mFunctions[f - 12 + i].get();
    EXPECT_STREQ(fn->GetName(), kFunctions[i]);
    EXPECT_EQ(fn->GetHelp(0), nullptr);
    // The description belongs to the material function type and not to the general function
    // interface, so the cast must succeed before it can be asked for.
    auto* mf = dynamic_cast<cMaterialFunction*>(fn);
    ASSERT_NE(mf, nullptr);
    EXPECT_NE(mf->GetDescription(), nullptr);
  }
  // Counted from the end, f - 4 is numPoseTransforms and f - 5 is numTransforms. The two share one
  // description text, just as they give the same number in the test of the functions.
  EXPECT_STREQ(dynamic_cast<cMaterialFunction*>(parser->mFunctions[f - 4].get())->GetDescription(),
               dynamic_cast<cMaterialFunction*>(parser->mFunctions[f - 5].get())->GetDescription());
  EXPECT_STREQ(dynamic_cast<cMaterialFunction*>(parser->mFunctions[f - 1].get())->GetDescription(),
               "Returns the state of the given render shader context flag");

  // Every block holds its sub-commands under their names, without help; a
  // command under two blocks is two objects.
  auto Find = [&](cIJQCommandParserCommand* block, const char* name) -> cIJQCommandParserCommand* {
    // A dynamic_cast of null gives null, and a command that is no block also ends here with null.
    // Calls of Find can therefore be nested: a missing outer block shows up as null at the end of
    // the chain instead of a crash.
    auto* nested = dynamic_cast<cIJQCommandParserNestedCommand*>(block);
    return nested ? nested->FindSubCommand(name, static_cast<uint32>(strlen(name))) : nullptr;
  };
  cIJQCommandParserCommand* material = parser->FindCommand("material", 8);
  cIJQCommandParserCommand* shader = Find(material, "shader");
  cIJQCommandParserCommand* pass = Find(shader, "pass");
  cIJQCommandParserCommand* defaultState = parser->FindCommand("defaultState", 12);
  // Pairs the key that MaterialSubCommands expects with the block found in the tree. Nested blocks
  // such as stage are reached through pass, since they are not top-level commands.
  const struct {
    const char* block;
    cIJQCommandParserCommand* command;
  } kBlocks[] = {{"material", material},
                 {"shader", shader},
                 {"pass", pass},
                 {"defaultState", defaultState},
                 {"materialDefinition", parser->FindCommand("materialDefinition", 18)},
                 {"shaderProgram", parser->FindCommand("shaderProgram", 13)},
                 {"attributes", Find(material, "attributes")},
                 {"stage", Find(pass, "stage")},
                 {"sampler", Find(pass, "sampler")}};
  size_t total = 0;
  for (const auto& b : kBlocks) {
    ASSERT_NE(b.command, nullptr) << b.block;
    // The list of names ends with a null pointer, which is the loop's only stop. The total is
    // advanced together with the name, so it counts the names checked over all blocks.
    for (const char* const* child = MaterialSubCommands(b.block); *child; ++child, ++total) {
      cIJQCommandParserCommand* c = Find(b.command, *child);
      ASSERT_NE(c, nullptr) << b.block << " " << *child;
      EXPECT_STREQ(c->GetName(), *child);
      EXPECT_EQ(c->GetHelp(0), nullptr);
    }
  }
  // The sum is 86. The loop alone would pass if the name lists were empty or cut short, so the
  // total pins how many names were really compared. A new sub-command must be added both to its
  // list and to this sum.
  EXPECT_EQ(total, 2u + 19u + 3u + 3u + 1u + 10u + 32u + 6u + 10u);
  // Both lookups must also have found something, or two nulls would compare equal and fail here.
  // Separate objects mean that a change to one block's command does not reach the other block.
  EXPECT_NE(Find(pass, "cullmode"), Find(defaultState, "cullmode"));
  EXPECT_NE(Find(Find(pass, "stage"), "texture"), Find(Find(pass, "sampler"), "texture"));
  // preCreate takes no end of its own, as the script table shows: in material, preCreate, end,
  // shader the end already closes the material, and shader is then unknown at the top level.
  EXPECT_EQ(Find(Find(material, "preCreate"), "shader"), nullptr);
  // Names of no sub-command of the block are not found, whatever their length
  // or first letter; a parser that ignores case finds sub-commands in any case.
  for (const char* other : {"end", "create", "if", "stages", "Stage", "s", "", "textureBlendX"})
    EXPECT_EQ(Find(pass, other), nullptr) << other;
  // A second parser is needed because case handling is chosen when the commands are registered.
  // The false passed to RegisterBuiltinCommands selects lookups that ignore case.
  cJQRefPtr<cMaterialParser> folding(new cMaterialParser());
  ASSERT_TRUE(folding->RegisterBuiltinCommands(false));
  cIJQCommandParserCommand* foldedPass = Find(Find(folding->FindCommand("MATERIAL", 8), "Shader"), "PASS");
  ASSERT_NE(foldedPass, nullptr);
  // The lookup folds case, but GetName still returns the spelling used at registration, so the
  // expected text is lower case although STAGE was asked for.
  EXPECT_STREQ(Find(foldedPass, "STAGE")->GetName(), "stage");
  EXPECT_STREQ(Find(foldedPass, "cullMode")->GetName(), "cullmode");
  EXPECT_EQ(Find(foldedPass, "END"), nullptr);
  folding->Shutdown();
  void* meta = nullptr;
  cIJQCommandParserCommand* source = Find(parser->FindCommand("shaderProgram", 13), "shaderSource");
  // shaderSource must answer to the meta-command interface. The script table shows the effect: the
  // lines up to endShaderSource are taken as program text and not looked up as commands.
  ASSERT_TRUE(source->QueryInterface(kIIDJQCommandParserMetaCommand, &meta));
  // A successful QueryInterface hands out a reference, which is given back at once because only
  // the answer matters here.
  static_cast<cIJQCommandParserMetaCommand*>(meta)->Release();
}

// Runs one command per row inside a default state and compares the single record it leaves. The
// rows cover default values, omitted switches and values that do not fit their field.
TEST_F(MaterialLanguage, RenderStateRecordsByteForByte) {
  // Colour masks hold red in bit 0, green in bit 1, blue in bit 2 and alpha in bit 3, and start at
  // 0f. A switch takes one value per target, and targets without a value stay on. With -green 0 0
  // 0 0 -blue 1 0 each target loses 2 and the second also loses 4, which gives 0d 09 0d 0d.
  const struct {
    const char* line;
    // Header followed by the fields. The alpha reference is one byte, so 300 is stored as 300 -
    // 256 = 44, or 2c. Wrap words set one bit each: wrapCoord0 and wrapCoord2 give 1 + 4 = 05, and
    // naming wrapCoord3 twice still gives 08, because the bits are combined and not added.
    std::string bytes;
  } kCases[] = {
      {"cullmode cullClockwise", Header(4, sizeof(cCullModeState)) + " 01"},
      {"cullmode none", Header(4, sizeof(cCullModeState)) + " 00"},
      {"fillmode wireframe", Header(5, sizeof(cFillModeState)) + " 00"},
      {"shading flat", Header(6, sizeof(cShadeModeState)) + " 00"},
      {"colorWriteEnable", Header(7, sizeof(cColorWriteEnableState)) + " 0f 0f 0f 0f"},
      {"colorWriteEnable -alpha 0", Header(7, sizeof(cColorWriteEnableState)) + " 07 0f 0f 0f"},
      {"colorWriteEnable -red 1 0", Header(7, sizeof(cColorWriteEnableState)) + " 0f 0e 0f 0f"},
      {"colorWriteEnable -green 0 0 0 0 -blue 1 0", Header(7, sizeof(cColorWriteEnableState)) + " 0d 09 0d 0d"},
      {"alphaTest 1 128", Header(18, sizeof(cAlphaTestState)) + " 01 80"},
      {"alphaTest 0 300", Header(18, sizeof(cAlphaTestState)) + " 00 2c"},
      {"alphaTestFunction acceptIfGreater", Header(19, sizeof(cAlphaTestFunction)) + " 04"},
      {"depthTest 1", Header(20, sizeof(cDepthTestState)) + " 01 01"},
      {"depthTest 0 -enableDepthWrite 0", Header(20, sizeof(cDepthTestState)) + " 00 00"},
      {"depthTestFunction accept", Header(21, sizeof(cDepthTestFunction)) + " 07"},
      {"stencil 1", Header(22, sizeof(cStencilState)) + " 01 ff ff ff ff"},
      {"stencil 0 -writeMask 255", Header(22, sizeof(cStencilState)) + " 00 ff 00 00 00"},
      {"stencilFunction acceptIfEqual -refValue 1", Header(23, sizeof(cStencilFunctionState)) + " 02 01 00 00 00 ff ff ff ff"},
      {"stencilFunction reject -mask 15", Header(23, sizeof(cStencilFunctionState)) + " 00 00 00 00 00 0f 00 00 00"},
      {"fog 1 0 1 linear (1,0.5,0) 0.25 10 100",
       Header(8, sizeof(cFogState)) +
           " 01 00 01 03 00 00 80 3f 00 00 00 3f 00 00 00 00 00 00 80 3e 00 00 20 41 00 00 c8 42"},
      {"addSpecular 1", Header(27, sizeof(cSpecularAddState)) + " 01"},
      {"texCoordInterpolation 0", Header(29, sizeof(cTexCoordInterpolationState)) + " 00 00"},
      {"texCoordInterpolation 1 wrapCoord0 wrapCoord2", Header(29, sizeof(cTexCoordInterpolationState)) + " 01 05"},
      {"texCoordInterpolation 2 wrapCoord3 wrapCoord3", Header(29, sizeof(cTexCoordInterpolationState)) + " 02 08"},
  };
  // Each row gets a fresh parser, so the count of one record below cannot be met or spoiled by
  // what an earlier row left in the same slot.
  for (const auto& c : kCases) {
    TearDown();
    SetUp();
    // The number after defaultState is the index under which the finished state is kept, hence the
    // lookup at 5 below. Outside a pass the record goes to the list of the shader and not to a
    // pass.
    ASSERT_EQ(Run(std::string("defaultState 5\n") + c.line + "\nend"), "") << c.line;
    cShaderDescription* state = parser->mDefaultStates[5].get();
    ASSERT_NE(state, nullptr);
    const cRenderStateList& list = state->GetData()->shaderRenderStates;
    // Exactly one record is expected. This also guards the access to element 0 that follows.
    ASSERT_EQ(list.Count(), 1u) << c.line;
    EXPECT_EQ(Bytes(list.Get(0)), c.bytes) << c.line;
    // The block's end must return the parser to its resting mode and let go of the state under
    // construction. Otherwise the next script would go on writing into a state that is already
    // filed.
    EXPECT_EQ(parser->mnMode, kMaterialModeTopLevel);
    EXPECT_EQ(parser->mpBuildState.get(), nullptr);
  }
}

TEST_F(MaterialLanguage, PassStatesPredicatesAndShaderEndInsideAShaderBlock) {
  // A shader being created (mode 2): the block opens mode 4 with a build state.
  parser->mnMode = kMaterialModeCreating;
  // Lines leaves the blocks open after the last line, unlike Run, which complains about missing
  // ends. This lets the test look at the half-built state and then go on feeding lines.
  ASSERT_EQ(Lines({"material", "shader", "sendNotifyString before", "pass -fixedFunction", "cullmode cullCounterClockwise",
                   "flagPred skin 1", "numLightsPred spot 2", "viewerRenderTypePred 3 0"}),
            "");
  ASSERT_EQ(parser->mnMode, kMaterialModeShader);
  cShaderDescription* state = parser->mpBuildState.get();
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(state->GetPassCount(), 1u);
  ASSERT_EQ(state->GetData()->passes[0].renderStates.Count(), 1u);
  // Counter-clockwise culling is stored as 02, next to 00 for none and 01 for clockwise in the
  // byte test.
  EXPECT_EQ(Bytes(state->GetData()->passes[0].renderStates.Get(0)), Header(4, sizeof(cCullModeState)) + " 02");
  // Pass controllers go to the current pass; the one before the first pass is dropped.
  ASSERT_EQ(Lines({"sendNotifyString hello", "ffDepthOffset (1+2)", "nonStandardLight linearFog 1"}), "");
  const auto& controllers = state->GetData()->passes[0].passControllers;
  // Four entries: the model transform that the fixed-function pass brings along, then the three
  // lines just run, in script order. The string "before" is missing because no pass was open to
  // receive it.
  ASSERT_EQ(controllers.size(), 4u);
  EXPECT_NE(dynamic_cast<cFFModelTransformController*>(controllers[0].get()), nullptr)
      << "a fixed-function pass starts with its model transform";
  auto* notify = dynamic_cast<cNotifyStringController*>(controllers[1].get());
  ASSERT_NE(notify, nullptr);
  ASSERT_NE(notify->GetText(), nullptr);
  EXPECT_STREQ(notify->GetText()->ToChar(), "hello");
  // The expected controller is built by hand and compared through its key data. The script wrote
  // (1+2), so equality with 3 shows that the argument was evaluated as an expression.
  cJQRefPtr<cFFDepthOffsetController> offset3 = new cFFDepthOffsetController();
  offset3->SetDepthOffset(3);
  auto* offset = dynamic_cast<cFFDepthOffsetController*>(controllers[2].get());
  ASSERT_NE(offset, nullptr);
  EXPECT_TRUE(offset->KeyDataEquals(*offset3));
  cJQRefPtr<cNonStandardLightController> fog1 = new cNonStandardLightController();
  // The word linearFog in the script stands for light type 5. The second argument is the light's
  // index, here 1.
  fog1->SetLight(5, 1);
  auto* light = dynamic_cast<cNonStandardLightController*>(controllers[3].get());
  ASSERT_NE(light, nullptr);
  EXPECT_TRUE(light->KeyDataEquals(*fog1));
  size_t validators = 0;
  cRenderShaderContextValidator* v = ValidatorOf(state, &validators);
  ASSERT_NE(v, nullptr);
  // Requirements are indexed by number: flag 1 is skin and 2 is morph, while light type 1 is
  // directional, 2 is point and 3 is spot.
  EXPECT_EQ(v->GetFlagRequirement(1), cRenderShaderContextValidator::kFlagMustBeSet);
  EXPECT_EQ(v->GetLightCountRequirement(3), 2);
  // The second argument 0 turns the predicate off, and -1 is the value of a requirement that was
  // not set.
  EXPECT_EQ(v->GetViewerRenderTypeRequirement(), -1) << "a false condition adds nothing";
  // viewerRenderTypePred without a second argument counts as true, so this time the 3 is stored.
  // The end closes the first pass, and the next pass command moves the index from 0 to 1.
  ASSERT_EQ(Lines({"viewerRenderTypePred 3", "flagPred morph 0", "end", "pass -fixedFunction", "fillmode solid"}), "");
  // Called again for the count alone. The pointer v from the first search is still used below,
  // since later predicates change that validator in place.
  ValidatorOf(state, &validators);
  EXPECT_EQ(validators, 1u) << "every predicate adds to the one validator";
  EXPECT_EQ(v->GetViewerRenderTypeRequirement(), 3);
  EXPECT_EQ(v->GetFlagRequirement(2), cRenderShaderContextValidator::kFlagMustBeClear);
  EXPECT_EQ(parser->mnPassIndex, 1);
  EXPECT_EQ(state->GetData()->passes[1].renderStates.Count(), 1u);
  // Errors add nothing: the render-state command checks before it hands on.
  // (An error closes the open blocks without their ends; the state stays, so
  // the lines reopen them once the block flags are cleared as a run's end
  // clears them.)
  auto Reopen = [&](std::vector<std::string> lines) {
    parser->mbInShader = parser->mbInPass = false;
    // The material block opens in the parser's own runs only.
    const sint32 mode = parser->mnMode;
    // Only the material line runs in creating mode. The old mode is put back before shader is
    // read, so that the shader block continues the existing build state and does not start a new
    // one.
    parser->mnMode = kMaterialModeCreating;
    std::string error = Lines({lines.front()});
    parser->mnMode = mode;
    lines.erase(lines.begin());
    // An error from the opening line wins. The remaining lines are then not run, since they would
    // fail only for want of an open block.
    return error.empty() ? Lines(lines) : error;
  };
  // The pass opened above is still open here, so no reopening is needed. After this error the
  // blocks are closed, and the lines that follow go through Reopen.
  EXPECT_TRUE(Contains(Lines({"cullmode Sideways"}), "Unknown enum 'Sideways'"));
  EXPECT_EQ(state->GetData()->passes[1].renderStates.Count(), 1u);
  EXPECT_TRUE(Contains(Reopen({"material", "shader", "flagPred skinned 1"}), "Unknown enum 'skinned'"));
  // The requirement for skin set earlier must survive. The unknown word skinned is refused before
  // anything is written to the validator.
  EXPECT_EQ(v->GetFlagRequirement(1), cRenderShaderContextValidator::kFlagMustBeSet);
  // numLightsPred adds its condition before it finds the unread switch.
  EXPECT_TRUE(Contains(Reopen({"material", "shader", "numLightsPred point 4 -extra"}), "Unhandled switches"));
  // The 4 is stored although the line failed. This differs from flagPred, so a reordering of the
  // checks in numLightsPred would show up here.
  EXPECT_EQ(v->GetLightCountRequirement(2), 4);
  // So do the notification and depth-offset commands; nonStandardLight checks first.
  const size_t before = state->GetData()->passes[1].passControllers.size();
  const struct {
    const char* line;
    const char* error;
  } kPassErrors[] = {{"ffDepthOffset 1 -x", "Unhandled switches"},
                     {"nonStandardLight drawState 0 -x", "Unhandled switches"},
                     {"nonStandardLight lamp 0", "Unknown enum 'lamp'"}};
  for (const auto& e : kPassErrors) {
    // The pass command advances the index by one. Starting from 0 it lands on pass 1, so each row
    // works on the pass whose controllers were counted in before.
    parser->mnPassIndex = 0;  // the reopened pass is pass 1 again
    EXPECT_TRUE(Contains(Reopen({"material", "shader", "pass", e.line}), e.error)) << e.line;
  }
  // Of the three failing lines only ffDepthOffset adds its controller before the error, hence one
  // more than before. Both nonStandardLight lines add none.
  EXPECT_EQ(state->GetData()->passes[1].passControllers.size(), before + 1);
  EXPECT_EQ(parser->mpBuildState.get(), state);

  // The shader block's end without a device: an empty shader, mode 5, per-shader state reset.
  cJQRefPtr<cShaderDescription> keep = state;
  // Back in creating mode, which Reopen then saves and restores, so the shader line starts a new
  // build instead of resuming the old one.
  parser->mnMode = kMaterialModeCreating;
  ASSERT_EQ(Reopen({"material", "shader -layer 4", "pass -fixedFunction", "end", "end"}), "");
  EXPECT_EQ(parser->mnMode, kMaterialModeShaderBuilt);
  ASSERT_NE(parser->mpShader.get(), nullptr);
  EXPECT_EQ(parser->mpBuildState.get(), nullptr);
  // -1 means that no pass has been opened yet. The next shader's first pass command then arrives
  // at index 0.
  EXPECT_EQ(parser->mnPassIndex, -1);
  EXPECT_FALSE(parser->mbInShader);
  // A later shader block in mode 5 builds nothing.
  cShader* first = parser->mpShader.get();
  // Only pass and shader were ended above, so the material block is still open and shader can
  // follow directly.
  ASSERT_EQ(Lines({"shader", "pass", "cullmode none", "end", "end"}), "");
  EXPECT_EQ(parser->mpShader.get(), first);
  EXPECT_EQ(parser->mnMode, kMaterialModeShaderBuilt);
}

TEST_F(MaterialLanguage, CommandsOutsideTheirModesReadNothing) {
  // A material block outside the parser's own runs is refused; while reading
  // attributes (mode 1) the pass commands read nothing.
  EXPECT_TRUE(Contains(Lines({"material"}), "Syntax error -- unexpected command"));
  // In attribute mode the material block may open, but nothing is built from its shader part.
  parser->mnMode = kMaterialModeAttributes;
  // Many of these lines would be errors if they were read: arguments are missing, words are
  // unknown, switches are bogus. An empty result shows that the commands return before looking at
  // them. Blocks still open and close in this mode, so the three ends are needed.
  EXPECT_EQ(Lines({"material", "shader", "pass", "cullmode", "fog", "flagPred", "numLightsPred x y",
                   "viewerRenderTypePred", "sendNotifyString", "ffDepthOffset", "nonStandardLight", "alphaBlend",
                   "colorScalar", "ffMatCoef -bogus", "renderTarget", "vertexFormatPred", "numPoseTransformsPred 999",
                   "supportedRenderShaderContexts -x", "end", "end", "end"}),
            "");
  EXPECT_EQ(parser->mpBuildState.get(), nullptr);
  // The conditions of a default state.
  parser->mnMode = kMaterialModeTopLevel;
  // The state is kept under index 1 when the block ends, and its validator is read from there.
  // Only the conditions named on the line are set, so the viewer render type stays at -1.
  ASSERT_EQ(Run("defaultState 1\nvalidateRenderShaderContext -flag morph required -numLights directional 1\nend"), "");
  cRenderShaderContextValidator* v = ValidatorOf(parser->mDefaultStates[1].get());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->GetViewerRenderTypeRequirement(), -1);
  EXPECT_EQ(v->GetFlagRequirement(2), cRenderShaderContextValidator::kFlagMustBeSet);
  EXPECT_EQ(v->GetLightCountRequirement(1), 1);
  // Pass controllers check their words in a shader block.
  parser->mnMode = kMaterialModeCreating;
  EXPECT_TRUE(Contains(Lines({"material", "shader", "pass", "nonStandardLight lamp 0"}), "Unknown enum 'lamp'"));
}

TEST_F(MaterialLanguage, DefaultStateEndFencesOffOnlyAFailedState) {
  // The block is left open so that the mode and the sampler list can be read before the end resets
  // them.
  ASSERT_EQ(Lines({"defaultState 2", "cullmode none"}), "");
  EXPECT_EQ(parser->mnMode, kMaterialModeDefaultState);
  EXPECT_EQ(parser->mnSamplerCount, 16) << "texture commands of the block apply to every sampler";
  // The list maps each entry to the sampler of the same number, and 15 is the last of the 16.
  EXPECT_EQ(parser->mSamplers[15], 15);
  EXPECT_TRUE(log.empty());
  parser->mnMode = kMaterialModeValidationFailed;  // as a failed device check leaves it
  ASSERT_EQ(Lines({"end"}), "");
  EXPECT_EQ(parser->mnMode, kMaterialModeTopLevel);
  EXPECT_EQ(parser->mpBuildState.get(), nullptr);
  EXPECT_EQ(parser->mnSamplerCount, 0);
  // The failed state is still filed under its index, but with a condition added that keeps it from
  // applying.
  cRenderShaderContextValidator* fenced = ValidatorOf(parser->mDefaultStates[2].get());
  ASSERT_NE(fenced, nullptr);
  // The context word used further down has room for at most four bits of viewer render type, 0 to
  // 15. A required 16 can therefore not be met by any context, which shuts the failed state out.
  EXPECT_EQ(fenced->GetViewerRenderTypeRequirement(), 16);
  ASSERT_EQ(Run("defaultState 3\ncullmode none\nend"), "");
  // A state that ended normally gets no validator, so it is not restricted to certain contexts.
  EXPECT_EQ(ValidatorOf(parser->mDefaultStates[3].get()), nullptr);
  parser->mbVerbose = true;
  ASSERT_EQ(Run("defaultState 4\nend"), "");
  // Each log entry joins severity, channel and text with bars. Without the verbose flag the same
  // kind of block logged nothing earlier in this test.
  EXPECT_EQ(log, std::vector<std::string>{"always|Shader validation|Creating/validating default state setup\n"});
  EXPECT_TRUE(Contains(Run("defaultState -1\nend"), "Viewer render type out of range"));
}

// Follows one definition from its block to the manager, then checks that blocks with errors file
// nothing.
TEST_F(MaterialLanguage, MaterialDefinitionBlocksFileTheirDefinitions) {
  ASSERT_EQ(Run("materialDefinition floorWood\nsetDefinition StandardMaterial\naddParam stdMatSpecPower 0.5\n"
                "addParam baseTexture floor_wood_a\nset inside 1\nend"),
            "");
  ASSERT_EQ(mManager.filed.size(), 1u);
  cMaterialDefinition* d = mManager.filed[0].definition.get();
  EXPECT_EQ(mManager.filed[0].flag, 1u);
  // The resource name keeps the spelling of the script, while the material name beside it is in
  // lower case. Code that looks a definition up must know which of the two it compares.
  EXPECT_STREQ(d->GetResourceName(), "floorWood");
  EXPECT_STREQ(d->GetMaterialName(), "floorwood") << "filed under the block's name";
  EXPECT_STREQ(d->GetDefinitionName(), "StandardMaterial");
  EXPECT_STREQ(d->GetParameterValue("stdMatSpecPower"), "0.5");
  EXPECT_STREQ(d->GetParameterValue("baseTexture"), "floor_wood_a");
  EXPECT_STREQ(parser->GetNamespacePath(), "") << "the block's end leaves its namespace";
  // The block runs in a namespace named after the definition, so its set landed in
  // floorWood:inside. The variable can still be read by its full path after the block has closed.
  EXPECT_STREQ(parser->LookupVariable("floorWood:inside"), "1");
  EXPECT_EQ(parser->mpDeclaredDefinition.get(), nullptr);
  // The second setDefinition stops the script, so the end that would file the definition is not
  // reached.
  EXPECT_TRUE(Contains(Run("materialDefinition b\nsetDefinition x\nsetDefinition y\nend"),
                       "Multiple setShaders encountered"));
  EXPECT_TRUE(Contains(Run("materialDefinition c\naddParam onlyName\nend"), "Expecting at least 2 arguments"));
  parser->mnMode = kMaterialModeCreating;  // while a material runs
  EXPECT_TRUE(Contains(Lines({"materialDefinition d"}), "Must appear as a top level command"));
  // Still the single entry from the first script: the definitions b, c and d failed and none of
  // them was filed.
  EXPECT_EQ(mManager.filed.size(), 1u);
}

// Sets the three context words by hand and evaluates expressions against them, so no render
// context or device has to exist.
TEST_F(MaterialLanguage, FunctionsReadTheParsersRenderShaderContext) {
  cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
  // A format is built between Begin and End, and End hands back a reference that the test releases
  // at the bottom. This one has three blend weights, blend indices and texture coordinates 0 and
  // 1. The functions report 4 bones for it, and for the second format, with one weight and no
  // indices, 1.
  m->Begin();
  m->AddElement(0, kVertexElementFloat3, kVertexUsagePos, 0);
  m->AddElement(0, kVertexElementFloat3, kVertexUsageWeights, 0);
  m->AddElement(0, kVertexElementUByte4, kVertexUsageBlendIdx, 0);
  m->AddElement(0, kVertexElementFloat2, kVertexUsageTc, 0);
  m->AddElement(0, kVertexElementFloat2, kVertexUsageTc, 1);
  cJQGraphic4VertexFormat* skinned = nullptr;
  m->End(&skinned);
  ASSERT_NE(skinned, nullptr);
  m->Begin();
  m->AddElement(0, kVertexElementFloat3, kVertexUsagePos, 0);
  m->AddElement(0, kVertexElementFloat1, kVertexUsageWeights, 0);
  cJQGraphic4VertexFormat* single = nullptr;
  m->End(&single);
  ASSERT_NE(single, nullptr);
  // Looks downwards for an id that no format uses. 127 is the largest number that fits the seven
  // bits between bit 3 and bit 10 of the context word. The functions must answer for such an id
  // with -1 or 0 and not fail.
  uint32 noFormat = 127;
  while (noFormat > 0 && m->GetFormat(noFormat)) --noFormat;

  // Packs the third context word: flags in the lowest three bits, format id from bit 3, viewer
  // render type from bit 10, transform count from bit 14, morph target count from bit 21. The
  // final 2 is the skinning flag; 4 would be morphing. An 8 already falls on the lowest bit of the
  // id, so the row that uses it has neither flag.
  const uint32 word2 = (skinned->GetId() << 3) | (5u << 10) | (20u << 14) | (4u << 21) | 2u;
  const struct {
    // The light words hold running totals in steps of four bits, lowest first, and a count is the
    // difference of two neighbours. 0x22222210 reads 0, 1, 2, 2 and so on: directional is 1 - 0 =
    // 1, point 2 - 1 = 1, spot 2 - 2 = 0. The second word goes on with 2, 3, 4, 5, which gives
    // user2 one light.
    uint32 w0, w1, w2;
    const char* expression;
    // vertexFormatRange gives the highest index in use, so coordinates 0 and 1 yield 1, and an
    // absent usage yields -1. The index (256 + 1) finds coordinate 1, since only its low eight
    // bits count: 257 - 256 = 1. Capability queries give 0 without a device.
    float expected;
  } kCases[] = {
      {0, 0, word2, "viewerRenderType", 5},
      {0, 0, word2, "numTransforms", 20},
      {0, 0, word2, "numPoseTransforms", 20},
      {0, 0, word2, "numMorphTargets", 4},
      {0, 0, word2, "isEnabled(skinning)", 1},
      {0, 0, word2, "isEnabled( morphing )", 0},
      {0, 0, 4u | (7u << 3), "isEnabled(morphing)", 1},
      {0, 0, 8u | (7u << 3), "isEnabled(skinning) + isEnabled(morphing)", 0},
      {0x22222210, 0x5432, 0, "numLightsOfType(directional)", 1},
      {0x22222210, 0x5432, 0, "numLightsOfType(point)", 1},
      {0x22222210, 0x5432, 0, "numLightsOfType(spot)", 0},
      {0x22222210, 0x5432, 0, "numLightsOfType(ambient)", 0},
      {0x22222210, 0x5432, 0, "numLightsOfType(user1)", 0},
      {0x22222210, 0x5432, 0, "numLightsOfType(user2)", 1},
      {0x22222210, 0x5432, 0, "numLightsOfType(user4)", 1},
      {0, 0, word2, "hasVertexFormat(texcoord, 1)", 1},
      {0, 0, word2, "hasVertexFormat(texcoord, 2)", 0},
      {0, 0, word2, "hasVertexFormat(texcoord, (256 + 1))", 1},
      {0, 0, word2, "hasVertexFormat(normal, 0)", 0},
      {0, 0, word2, "vertexFormatRange(texcoord)", 1},
      {0, 0, word2, "vertexFormatRange(normal)", -1},
      {0, 0, word2, "maxBonesPerVertex", 4},
      {0, 0, single->GetId() << 3, "maxBonesPerVertex", 1},
      {0, 0, word2, "hasDeformations", 1},
      {0, 0, single->GetId() << 3, "hasDeformations", 0},
      {0, 0, noFormat << 3, "vertexFormatRange(texcoord)", -1},
      {0, 0, noFormat << 3, "hasVertexFormat(texcoord, 0)", 0},
      {0, 0, noFormat << 3, "maxBonesPerVertex", 0},
      {0, 0, 0, "queryIntegerGraphicsDeviceCap(numSimultaneousRTs)", 0},
      {0, 0, 0, "queryBooleanGraphicsDeviceCap(hasCubeMapSupport)", 0},
  };
  for (const auto& c : kCases) {
    // The words are written straight into the parser's context, which the functions read at the
    // moment of evaluation.
    parser->mContext.w[0] = c.w0, parser->mContext.w[1] = c.w1, parser->mContext.w[2] = c.w2;
    EXPECT_FLOAT_EQ(parser->EvaluateFloat(c.expression), c.expected) << c.expression;
  }
  const struct {
    const char* expression;
    // An empty string asks only that the expression throws, whatever the text says.
    const char* error;
  } kErrors[] = {
      {"isEnabled(Skinning)", "Unknown enum 'Skinning'"},
      {"numLightsOfType spot", "expected '('"},
      {"numLightsOfType(spot", "expected ')'"},
      {"hasVertexFormat(texcoord 1)", "expected ','"},
      {"hasVertexFormat(texcoord, )", ""},
      {"queryIntegerGraphicsDeviceCap(hasCubeMapSupport)", "Unknown enum 'hasCubeMapSupport'"},
  };
  for (const auto& e : kErrors) {
    // Stays "none" if nothing is thrown. Without this marker the row with the empty expectation
    // would pass even if its expression were accepted.
    std::string text = "none";
    try {
      parser->EvaluateFloat(e.expression);
    } catch (const cIJQExceptionBase& x) {
      text = x.GetText();
    }
    EXPECT_NE(text, "none") << e.expression;
    EXPECT_TRUE(Contains(text, e.error)) << e.expression << " -> " << text;
  }
  skinned->Release();
  single->Release();
}

TEST_F(MaterialLanguage, WithoutADeviceShadersAreEmptyAndNoScriptRuns) {
  // The script only defines the material. Its pass matters for the checks below: if the script
  // were run, the shader could not have zero passes.
  ASSERT_EQ(Run("define GoodMat()\nmaterial\nshader\npass\nend\nend\nend\nenddef"), "");
  auto d = Definition("d", "GoodMat");
  cShader* shader = nullptr;
  // Having no device is not an error for the caller: the result code is good and a real, though
  // empty, shader comes back, which has to be released.
  EXPECT_EQ(parser->CreateShader(&shader, d.get(), nullptr, cRenderShaderContext{}), kShaderErrorNone);
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(shader->GetLayerInfo()->mnPassCount, 0u);
  shader->Release();
  auto unnamed = Definition("u", nullptr);
  // A deliberately bad non-null pointer. It shows that a failing CreateShader overwrites the
  // output with null and does not leave the caller's old value. It must not be dereferenced.
  shader = reinterpret_cast<cShader*>(1);
  EXPECT_EQ(parser->CreateShader(&shader, unnamed.get(), nullptr, cRenderShaderContext{}), kShaderErrorUnknownMaterial);
  EXPECT_EQ(shader, nullptr);
  // Each code must produce a shader. The pointer is overwritten every time round, so each one is
  // released before the next call.
  for (uint32 code : {0u, 1u, 2u, 3u, 4u, 5u}) {
    parser->CreateErrorShader(&shader, d.get(), nullptr, cRenderShaderContext{}, code);
    ASSERT_NE(shader, nullptr) << code;
    EXPECT_EQ(shader->GetLayerInfo()->mnPassCount, 0u);
    shader->Release();
  }
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(parser->mnMode, kMaterialModeTopLevel);

  // The material-parser face and the command-parser face are one object.
  cIMaterialParser* face = nullptr;
  ASSERT_TRUE(parser->QueryInterface(kIIDMaterialParser, reinterpret_cast<void**>(&face)));
  // The cast moves the pointer to the command-parser base of the same object, so the comparison
  // holds only if both faces belong to this parser.
  EXPECT_EQ(face->GetCommandParser(), static_cast<cIJQCommandParser*>(parser));
  EXPECT_FLOAT_EQ(face->EvaluateFloat("1 + 2"), 3.0f);
  face->Release();
  cIMaterialParser* made = SGCreateMaterialParser();
  ASSERT_NE(made, nullptr);
  // Release returns the remaining count. Zero shows that the factory hands over exactly one
  // reference and that nothing else keeps the parser alive.
  EXPECT_EQ(made->Release(), 0u);
}

// Walks through the three stores in turn: global variables, variables per material and material
// overrides. A null material name selects the global list.
TEST_F(MaterialLanguage, VariablesAndOverridesKeepTheirLists) {
  parser->SetVariable(nullptr, "a", "1");
  parser->SetVariable(nullptr, "b", "2");
  parser->SetVariable(nullptr, "a", "3");
  parser->SetVariable("Mat", "a", "4");
  // Mat and mat reach the same list, so that list now holds a and c.
  parser->SetVariable("mat", "c", "5");
  ASSERT_EQ(parser->mGlobalVariables.size(), 2u);
  EXPECT_STREQ(parser->mGlobalVariables[0].second.GetString(), "3") << "a replaced value keeps its place";
  ASSERT_EQ(parser->mMaterialVariables.size(), 1u) << "material names are lower-cased";
  EXPECT_EQ(parser->mMaterialVariables.begin()->second.variables.size(), 2u);
  parser->SetVariable(nullptr, "A", "6");
  EXPECT_EQ(parser->mGlobalVariables.size(), 3u) << "variable names keep their case";
  // A null variable name empties the whole list. The entry for the material stays in the map,
  // which is why begin() can still be used on the next line.
  parser->RemoveVariable("MAT", nullptr);
  EXPECT_TRUE(parser->mMaterialVariables.begin()->second.variables.empty());
  EXPECT_EQ(parser->mGlobalVariables.size(), 3u) << "only the chosen list is emptied";
  parser->RemoveVariable(nullptr, "b");
  // Of a, b and A only b is gone, so two are left.
  EXPECT_EQ(parser->mGlobalVariables.size(), 2u);
  parser->RemoveVariable("other", "a");
  EXPECT_EQ(parser->mMaterialVariables.size(), 1u) << "removing from a missing list creates none";
  parser->SetMaterialOverride("Def", "One");
  parser->SetMaterialOverride("def", "Two");
  ASSERT_EQ(parser->mOverrides.size(), 1u);
  // The second call replaced the first, because Def and def are one key. The value is stored in
  // lower case as well.
  EXPECT_STREQ(parser->mOverrides.begin()->second.second.GetString(), "two");
  parser->RemoveMaterialOverride("DEF");
  EXPECT_TRUE(parser->mOverrides.empty());
}

TEST_F(MaterialLanguage, ResetClearsTheMaterialStateButKeepsVariablesAndDefaults) {
  ASSERT_EQ(Run("defaultState 0\nend"), "");
  parser->SetVariable(nullptr, "a", "1");
  parser->SetMaterialOverride("d", "m");
  // These fields are moved away from their resting values first. Otherwise the checks after Reset
  // would also pass if it did nothing.
  parser->mnPassIndex = 3;
  parser->mnProgramTarget = 1;
  parser->mbOptimizePrograms = false;
  parser->mHintViewerRenderTypes.push_back(2);
  parser->Reset();
  EXPECT_EQ(parser->mnPassIndex, -1);
  // 4 is the resting value of the program target, and the 1 set above must not survive.
  EXPECT_EQ(parser->mnProgramTarget, 4);
  EXPECT_TRUE(parser->mbOptimizePrograms);
  EXPECT_TRUE(parser->mHintViewerRenderTypes.empty());
  EXPECT_NE(parser->mDefaultStates[0].get(), nullptr);
  EXPECT_EQ(parser->mGlobalVariables.size(), 1u);
  EXPECT_EQ(parser->mOverrides.size(), 1u);
}

TEST_F(MaterialLanguage, TheSceneGraphServiceMakesItsParserThroughTheInstalledFactory) {
  EXPECT_EQ(SGProvidedMaterialParserFactory(), &SGCreateMaterialParser);
  auto* service = new cSceneGraphSystem();
  // The service is reference counted and starts without a holder, so the test takes a reference
  // here and gives it back with Release at the end, after Stop.
  service->AddRef();
  ASSERT_TRUE(service->Start());
  // This pointer is not released by the test: the service keeps the parser. Only the reference
  // from QueryInterface below is given back.
  cIMaterialParser* made = service->GetMaterialParser();
  ASSERT_NE(made, nullptr);
  void* full = nullptr;
  ASSERT_TRUE(made->QueryInterface(kIIDMaterialParser, &full));
  EXPECT_FALSE(static_cast<cIMaterialShaderParser*>(full)->IsParsingAttributes());
  static_cast<cIMaterialShaderParser*>(full)->Release();
  ASSERT_NE(made->GetCommandParser(), nullptr);
  service->Stop();
  service->Release();
}

TEST_F(MaterialLanguage, AMaterialRunInsideAScriptLeavesTheScriptsBlocksAndConditionals) {
  // Makes the manager read the attributes of each filed definition with this same parser. A
  // material thus runs in the middle of the outer script, while its namespace and its if are still
  // open.
  mManager.readAttributesWith = parser;
  ASSERT_EQ(Run("define goodMat()\nmaterial\nend\nenddef\n"
                "namespace outer\n"
                "if (1)\n"
                "materialDefinition broken\nsetDefinition missingMat\nend\n"
                "materialDefinition fine\nsetDefinition goodMat\naddParam x 1\nend\n"
                "set after 1\n"
                "endif\n"
                "end\n"),
            "");
  // The definition whose material is missing is filed too. Its failure is reported in the log and
  // does not stop the outer script.
  ASSERT_EQ(mManager.filed.size(), 2u);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(Contains(log[0], "Parse error whilst parsing attributes for material definition 'broken':"));
  EXPECT_TRUE(Contains(log[0], "Unknown definition: 'missingMat'"));
  // This variable is set after the failed run and after the good one. Finding it under outer shows
  // that neither the namespace nor the open conditional was lost.
  EXPECT_STREQ(parser->LookupVariable("outer:after"), "1");
  EXPECT_EQ(parser->LookupVariable("fine:x"), nullptr) << "the run's namespace is purged";
  EXPECT_STREQ(parser->GetNamespacePath(), "");
  EXPECT_EQ(parser->mnMode, kMaterialModeTopLevel);
}

// The material parser reads literal numbers itself: every value and every
// refusal is the expression evaluator's, literal or not.
TEST_F(MaterialLanguage, LiteralNumbersReadAsTheEvaluatorReadsThem) {
  // The plain command parser serves as the reference. It runs beside the material parser on the
  // same texts, so no expected values have to be written down.
  cJQRefPtr<cJQCommandParser> plain(new cJQCommandParser());
  ASSERT_TRUE(plain->RegisterBuiltinCommands(true));
  // Turns an evaluation into text, either its values or its error message, so that refusals can be
  // compared in the same way as results.
  auto outcome = [](auto&& evaluate) {
    // The preset -7 makes components that were not written visible: if one parser fills in three
    // values and the other four, the texts differ.
    float32 v[4] = {-7, -7, -7, -7};
    try {
      evaluate(v);
    } catch (const cIJQExceptionBase& e) {
      return std::string("error: ") + e.GetText();
    }
    char text[128];
    // %a prints the exact binary value in hexadecimal. Rounded decimal output could hide a
    // difference in the last bit.
    std::snprintf(text, sizeof text, "%a %a %a %a", v[0], v[1], v[2], v[3]);
    return std::string(text);
  };
  // Beside malformed texts, the list holds numbers at the limits of precision: 16777217 is 2^24 +
  // 1, the first whole number a float cannot hold, and 9007199254740993 is 2^53 + 1, the same for
  // a double. They show whether both parsers round in the same way.
  for (const char* text : {"1", "-0.5", " 2.25 ", "0.1", ".5", "1.", "16777217", "123456789.123456789", "1,0,1",
                           "(1, 0.5, -2)", "(0.3,0.6,0.9,0.12)", "(1,2)", "1,2,3,4,5", "(1,2", "1e3", "-", ".",
                           "1 + 2", "(1,1,1) * 2", "true", "- 1", "--1", "", "(,1)", "1,", "123456789012345",
                           "1234567890123456", "9007199254740993", "0.30000000000000004",
                           "0.0000000000000000000001", "0.00000000000000000000001", "(0.1,0.2,0.7,0.9)"}) {
    SCOPED_TRACE(text);
    // The minimum is the number of elements the text must supply. The value 3 is also tried on the
    // two-element call, where both parsers must still agree.
    for (uint32 min : {1u, 2u, 3u}) {
      EXPECT_EQ(outcome([&](float32* v) { parser->EvaluateVector2(text, min, v); }),
                outcome([&](float32* v) { plain->EvaluateVector2(text, min, v); }));
      EXPECT_EQ(outcome([&](float32* v) { parser->EvaluateVector3(text, min, v); }),
                outcome([&](float32* v) { plain->EvaluateVector3(text, min, v); }));
      EXPECT_EQ(outcome([&](float32* v) { parser->EvaluateVector4(text, min, v); }),
                outcome([&](float32* v) { plain->EvaluateVector4(text, min, v); }));
    }
    EXPECT_EQ(outcome([&](float32* v) { parser->EvaluateColorRGBA(text, v); }),
              outcome([&](float32* v) { plain->EvaluateColorRGBA(text, v); }));
    // Only the first slot receives the result. The others keep their preset and are equal on both
    // sides.
    EXPECT_EQ(outcome([&](float32* v) { v[0] = parser->EvaluateFloat(text); }),
              outcome([&](float32* v) { v[0] = plain->EvaluateFloat(text); }));
    EXPECT_EQ(outcome([&](float32* v) { v[0] = parser->EvaluateBool(text) ? 1.0f : 0.0f; }),
              outcome([&](float32* v) { v[0] = plain->EvaluateBool(text) ? 1.0f : 0.0f; }));
  }
  // Decimals of 1 to 18 digits with the point anywhere (or none), as scripts write colours,
  // factors and repeats.
  uint32 seed = 12345;
  // The arithmetic wraps at 32 bits, which is well defined for unsigned numbers and is part of how
  // the sequence is formed.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    const uint32 digits = 1 + next() % 18;
    // The shift drops the lowest bits, which repeat after a short cycle in a generator of this
    // kind and would make the digits regular.
    for (uint32 d = 0; d < digits; ++d) text += char('0' + (next() >> 8) % 10);
    // Runs from 0 to digits + 1, where the last value means no point. With three digits, 0 puts
    // the point in front, 3 puts it at the end and 4 leaves a whole number.
    const uint32 point = next() % (digits + 2);
    if (point <= digits) text.insert(point, ".");
    if (text == ".") continue;
    SCOPED_TRACE(text);
    EXPECT_EQ(outcome([&](float32* v) { v[0] = parser->EvaluateFloat(text.c_str()); }),
              outcome([&](float32* v) { v[0] = plain->EvaluateFloat(text.c_str()); }));
  }
  plain->Shutdown();
}
