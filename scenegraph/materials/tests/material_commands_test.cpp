// The material language's commands without a device: top-level commands and
// their mode check, the attribute layout and pre-creation hints, the context
// conditions, shader and pass blocks, and the pass commands with the records
// and controllers they add (or the error text) as tables of script lines.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "graphics/resources/JQGraphic4ShaderPrograms.h"
#include "platform/d3dx/JQD3DX.h"
#include "scenegraph/materials/ColourScalarControllers.h"
#include "scenegraph/materials/LightingControllers.h"
#include "scenegraph/materials/MaterialAttributeBlock.h"
#include "scenegraph/materials/ReferenceNodeControllers.h"
#include "scenegraph/materials/ShaderConstantsController.h"
#include "scenegraph/materials/RenderShaderContextValidator.h"
#include "scenegraph/materials/ShaderDescription.h"
#include "scenegraph/materials/TextureAnimationControllers.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/materials/TransformControllers.h"
#include "scenegraph/materials/tests/MaterialParserTestSupport.h"

using namespace nMaterialParserTest;

namespace {

// Plain substring search, so the tables can quote only the telling part of a message. An empty
// part is found in any text, so the loops below handle "" in a branch of their own that demands an
// empty error.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Adds to the parser fixture a way to run lines inside an open shader block and to look at what
// they built. State, Pass and Offset read through the parser each time they are called, so the
// tests call them again after Fresh instead of keeping earlier results.
class MaterialCommands : public ParserFixture {
 protected:
  // Runs the lines inside "material / shader" of a shader being created
  // (mode 2), with an attribute layout a1 (float1), c3 (float3), c4 (float4).
  std::string InShader(std::vector<std::string> lines) {
    // The mode is set directly, so the material block is read as if a shader were being created,
    // with no render context set up first.
    parser->mnMode = kMaterialModeCreating;
    // The only "end" here closes the attribute block. Material and shader stay open, so the
    // caller's lines run inside the shader and a later Lines call can go on in the same block.
    std::vector<std::string> all = {"material", "attributes", "attribute a1 float1", "attribute c3 float3",
                                    "attribute c4 float4 (1,2,3,4)", "end", "shader"};
    // The caller's lines come last, so the returned error is theirs as long as the fixed lines
    // above run without one.
    all.insert(all.end(), lines.begin(), lines.end());
    return Lines(all);
  }
  // Borrowed pointer: the parser's build state keeps ownership.
  cShaderDescription* State() { return parser->mpBuildState.get(); }
  // The index is not checked here, so a caller must know that the pass exists. PassControllers
  // asks GetPassCount first because some of its rows may fail before a pass is added.
  const cShaderDescriptionPass& Pass(uint32 i) { return State()->GetData()->passes[i]; }
  // Looks up by name and type together, so the same name with another type is a miss.
  sint32 Offset(const char* name, uint32 type) {
    cMaterialAttributeRecord r;
    parser->mpAttributeLayout->FindAttribute(&r, name, type);
    // A miss leaves the record's name null. It gives -99 and not -1, because -1 stands for "no
    // offset" in the expected sources below and a failed lookup could then pass as a constant.
    return r.name ? r.offset : -99;
  }
  // Lets one test go through many table rows, each with a newly set up fixture. Since gtest calls
  // SetUp before the test body and TearDown after it, the order here keeps the calls paired.
  void Fresh() {
    TearDown();
    SetUp();
  }
};

// Returns the controller of type T that follows `skip` earlier ones of that type, or null. Only
// matches are counted, so controllers of other types in between do not shift the result. The cast
// also accepts classes derived from T.
template <class T>
T* Find(const std::vector<cJQRefPtr<cIShaderController>>& list, size_t skip = 0) {
  for (const auto& c : list)
    if (auto* t = dynamic_cast<T*>(c.get())) {
      // The test uses the old value and then lowers it. With skip 2 the first two matches see 2
      // and 1 and are passed over, and the third sees 0 and is returned.
      if (skip-- == 0) return t;
    }
  // Too few matches give null, so callers assert on the result before they dereference it.
  return nullptr;
}

}  // namespace

TEST_F(MaterialCommands, TopLevelCommandsCheckTheModeFirst) {
  // The first five rows pair a well-formed command with a mode that is not top level. The rest run
  // at top level, so that their own argument and switch checks are reached.
  const struct {
    sint32 mode;
    const char* line;
    const char* error;  // "" when the line runs
  } kCases[] = {
      {kMaterialModeCreating, "flushMaterials", "Must appear as a top level command"},
      {kMaterialModeShader, "defaultMaterial x", "Must appear as a top level command"},
      {kMaterialModeAttributes, "bindMaterials", "Must appear as a top level command"},
      {kMaterialModeCreating, "materialDefinition d", "Must appear as a top level command"},
      {kMaterialModeDefaultState, "enableSoftwareVertexPrograms", "Must appear as a top level command"},
      {kMaterialModeTopLevel, "flushMaterials 1", "Wrong number of arguments"},
      {kMaterialModeTopLevel, "bindMaterials x", "Wrong number of arguments"},
      {kMaterialModeTopLevel, "enableShaderProgramDebugging", "Must specify one or more switches"},
      {kMaterialModeTopLevel, "enableShaderProgramDebugging 1 -pixel", "Wrong number of arguments"},
      {kMaterialModeTopLevel, "enableShaderProgramDebugging -pixel -geometry", "Unhandled switches"},
      {kMaterialModeTopLevel, "defaultMaterial a b", "Expecting at most 1 arguments"},
      {kMaterialModeTopLevel, "defaultMaterial a -x", "Unhandled switches"},
      {kMaterialModeTopLevel, "defaultMaterial Fallback", ""},
  };
  for (const auto& c : kCases) {
    Fresh();
    // Set after Fresh, because Fresh sets the fixture up anew and the mode has to hold for the
    // line that follows.
    parser->mnMode = c.mode;
    const std::string error = Lines({c.line});
    if (!*c.error)
      EXPECT_EQ(error, "") << c.line;
    else
      EXPECT_TRUE(Contains(error, c.error)) << c.line << " -> " << error;
  }
  // Reads what the last row left in the parser, so "defaultMaterial Fallback" has to stay at the
  // end of the table.
  EXPECT_STREQ(parser->mDefaultMaterial.GetString(), "Fallback") << "the case is kept";
  // flushMaterials empties the default states and forgets the default material.
  ASSERT_EQ(Run("defaultState 2\ncullmode none\nend\nflushMaterials"), "");
  // Slot 2 was filled by the script just above, so its null shows that the flush emptied it; the
  // other slots are checked along with it.
  for (const auto& state : parser->mDefaultStates) EXPECT_EQ(state.get(), nullptr);
  EXPECT_FALSE(parser->mDefaultMaterial.IsValid());
  ASSERT_EQ(Run("enableShaderProgramDebugging -vertex -pixel"), "");
  // Both switches come in one command here, while the table covers the call with no switch and the
  // one with an unknown switch.
  EXPECT_TRUE(parser->mbProgramDebugging);
  SetDeviceOptionFlag(8, false);  // the option word is the process's
}

TEST_F(MaterialCommands, AttributeLayoutAndValueReferences) {
  // The first three rows show what makes an attribute a duplicate: the name without regard to
  // case, together with the type. "N float3" clashes with "n float3", but "n float1" may stand
  // beside it. Type words do depend on case, so "Float3" is unknown.
  const struct {
    const char* line;
    const char* error;
  } kCases[] = {
      {"attribute n float3 (1,1,1)", "Material attribute already defined"},
      {"attribute N float3", "Material attribute already defined"},
      {"attribute n float1", ""},
      {"attribute n Float3", "Unknown material attribute type"},
      {"attribute n float5", "Unknown material attribute type"},
      {"attribute n float", "Unknown material attribute type"},
      {"attribute m float2 (1,2,3)", "too many elements in expression"},
      {"attribute m float1 1 -x", "Unhandled switches"},
  };
  for (const auto& c : kCases) {
    Fresh();
    parser->mnMode = kMaterialModeAttributes;
    // "attribute n float3" goes in ahead of each row's line, which gives the duplicate rows
    // something to clash with and the checks below something that must survive.
    const std::string error = Lines({"material", "attributes", "attribute n float3", c.line});
    if (!*c.error)
      EXPECT_EQ(error, "") << c.line;
    else
      EXPECT_TRUE(Contains(error, c.error)) << c.line << " -> " << error;
    // What was added before the failing line stays.
    ASSERT_NE(parser->mpAttributeLayout.get(), nullptr);
    cMaterialAttributeRecord r;
    // The result is dereferenced even where nothing is found, because a miss is reported as a
    // record with a null name and not as a null pointer.
    EXPECT_NE(parser->mpAttributeLayout->FindAttribute(&r, "n", kTypeIdAttributeValueF3)->name, nullptr) << c.line;
    // For the row "attribute m float1 1 -x" this shows that a line rejected for its switches adds
    // nothing. The lookup is for float1, so it does not tell whether the float2 row left an
    // attribute.
    EXPECT_EQ(parser->mpAttributeLayout->FindAttribute(&r, "m", kTypeIdAttributeValueF1)->name, nullptr) << c.line;
  }
  // A float3 attribute without a value defaults to zero.
  Fresh();
  parser->mnMode = kMaterialModeAttributes;
  // The float4 gets two of its four values. Fewer values than elements are accepted, while the
  // float2 row above shows that more are an error.
  ASSERT_EQ(Lines({"material", "attributes", "attribute n float3", "attribute m float4 (1,2)"}), "");
  // Starts at 5 in each element, so the zero sum below can only come from LoadDefault writing to
  // it.
  cAttributeValueF3 zero(5, 5, 5);
  ASSERT_TRUE(parser->mpAttributeLayout->LoadDefault(zero, 0));
  EXPECT_EQ(zero[0] + zero[1] + zero[2], 0.0f);
  cAttributeValueF4 m;
  // The second argument is 0 here as it was for the float3, yet another default comes back: the
  // type of the value passed in decides which attribute is read.
  ASSERT_TRUE(parser->mpAttributeLayout->LoadDefault(m, 0));
  EXPECT_EQ(m[0], 1.0f);
  EXPECT_EQ(m[1], 2.0f);
  // The last element was not given in (1,2) and is filled with zero.
  EXPECT_EQ(m[3], 0.0f);

  // Value references resolve to the layout's offsets: a float4 colour takes
  // its alpha 12 bytes on, a float3 colour a constant alpha of 1.
  Fresh();
  // Three colorScalar lines give three controllers of one type, in script order. That order is
  // what the skip counts 0, 1 and 2 below rely on.
  ASSERT_EQ(InShader({"pass -fixedFunction", "colorScalar @c4", "colorScalar @c3", "colorScalar (1,0.5,0.25) @a1",
                      "ffScaleModelTransform @a1", "ffMatCoef -diff @c4 -specPow 8"}),
            "");
  // Offsets are taken from the layout that the script built, so the expected controllers do not
  // depend on how the layout orders or packs its attributes.
  const sint32 c4 = Offset("c4", kTypeIdAttributeValueF4), c3 = Offset("c3", kTypeIdAttributeValueF3);
  const sint32 a1 = Offset("a1", kTypeIdAttributeValueF1);
  // Builds the controller a line should have produced, to be compared by key data. A scalar source
  // holds both an offset and a value: a reference sets the offset and leaves the value 0, and a
  // constant has offset -1 and carries the value.
  auto Scalar = [](sColorSource c, sint32 alphaOffset, float alpha) {
    cJQRefPtr<cColorScalarController> s = new cColorScalarController();
    sScalarSource a;
    a.offset = alphaOffset;
    a.value = alpha;
    s->SetColorSource(c, a);
    return s;
  };
  sColorSource fromC4, fromC3, constant;
  fromC4.offset = c4;
  fromC3.offset = c3;
  // Only the colour is set. The offset keeps its default, which is how a literal colour differs
  // from an attribute reference.
  constant.rgb[0] = 1.0f, constant.rgb[1] = 0.5f, constant.rgb[2] = 0.25f;
  const auto& list = Pass(0).passControllers;
  // Finding the third controller implies the first two, so this one check covers the three
  // dereferences below.
  ASSERT_NE(Find<cColorScalarController>(list, 2), nullptr);
  EXPECT_TRUE(Find<cColorScalarController>(list, 0)->KeyDataEquals(*Scalar(fromC4, c4 + 12, 0)));
  EXPECT_TRUE(Find<cColorScalarController>(list, 1)->KeyDataEquals(*Scalar(fromC3, -1, 1.0f)));
  // The reverse mix of the cases above: a literal colour with its alpha read from a float1
  // attribute, whose own offset is used without any addition.
  EXPECT_TRUE(Find<cColorScalarController>(list, 2)->KeyDataEquals(*Scalar(constant, a1, 0)));
  cJQRefPtr<cFFScaleModelTransformController> scale = new cFFScaleModelTransformController();
  scale->SetScaleSource(a1, 0);
  ASSERT_NE(Find<cFFScaleModelTransformController>(list), nullptr);
  EXPECT_TRUE(Find<cFFScaleModelTransformController>(list)->KeyDataEquals(*scale));
  cJQRefPtr<cFFMaterialController> coefficients = new cFFMaterialController();
  sScalarSource alpha4, power;
  // ffMatCoef follows the same rule as colorScalar: the fourth float of c4 lies 3 * 4 = 12 bytes
  // after the first and serves as alpha.
  alpha4.offset = c4 + 12;
  // A literal power goes into the value, and the offset is left at its default.
  power.value = 8;
  coefficients->SetDiffuse(fromC4, alpha4);
  coefficients->SetPower(power);
  ASSERT_NE(Find<cFFMaterialController>(list), nullptr);
  EXPECT_TRUE(Find<cFFMaterialController>(list)->KeyDataEquals(*coefficients));

  // An attribute of the wrong type gives the same message as a name that does not exist: a1 is
  // known but is no colour, and c3 and c4 are known but are no scalars.
  const struct {
    const char* line;
    const char* error;
  } kBadReferences[] = {{"colorScalar @nothing", "unknown attribute name"},
                        {"colorScalar @a1", "unknown attribute name"},
                        {"colorScalar (1,1) ", "not a 3 or 4 element float expression"},
                        {"ffScaleModelTransform @c3", "unknown attribute name"},
                        {"ffMatCoef -specPow @c4", "unknown attribute name"}};
  for (const auto& b : kBadReferences) {
    Fresh();
    EXPECT_TRUE(Contains(InShader({"pass -fixedFunction", b.line}), b.error)) << b.line;
  }
}

TEST_F(MaterialCommands, PreCreateHints) {
  // The light limits show in pairs of rows. Directional 5 plus point 4 is 9 and fails, while
  // directional 8 with environmentCube 4 passes, so cubes do not count towards the total of 8.
  // They have their own limit, since 5 of them fail.
  const struct {
    const char* line;
    const char* error;
    // How many hints the parser should hold afterwards. Rows with an error expect 0 of both, so a
    // rejected line must not leave part of its hints behind.
    size_t viewerTypes, lightSets;
  } kCases[] = {
      {"preCreate -lights directional 5 point 4", "Too many lights", 0, 0},
      {"preCreate -lights directional 3", "", 0, 1},
      {"preCreate -lights environmentCube 5", "Too many lights", 0, 0},
      {"preCreate -lights directional 8 environmentCube 4", "", 0, 1},
      {"preCreate -lights directional 3 point", "Bad -lights switch param count", 0, 0},
      {"preCreate -lights", "Bad -lights switch param count", 0, 0},
      {"preCreate -lights lamp 1", "Unknown enum 'lamp'", 0, 0},
      {"preCreate -viewerRenderType 16", "Viewer render type out of range", 0, 0},
      {"preCreate -viewerRenderType -1", "Viewer render type out of range", 0, 0},
      {"preCreate -viewerRenderType 2 -viewerRenderType 15", "", 2, 0},
      {"preCreate 1", "Wrong number of arguments", 0, 0},
      {"preCreate -bogus", "Unhandled switches", 0, 0},
      {"preCreate -viewerRenderType 2 -lights point 1 -lights spot 2 -deformations", "", 1, 2},
  };
  for (const auto& c : kCases) {
    Fresh();
    parser->mnMode = kMaterialModeAttributes;
    // preCreate stands directly in the material block, with no "attributes" block around it; what
    // it needs is the attribute reading mode set above.
    const std::string error = Lines({"material", c.line});
    if (!*c.error)
      EXPECT_EQ(error, "") << c.line;
    else
      EXPECT_TRUE(Contains(error, c.error)) << c.line << " -> " << error;
    EXPECT_EQ(parser->mHintViewerRenderTypes.size(), c.viewerTypes) << c.line;
    // The sets lie one after another in a flat list with 12 counts each, so type t of set s is at
    // 12 * s + t. Each -lights switch adds a set of its own.
    EXPECT_EQ(parser->mHintLightCountSets.size(), 12 * c.lightSets) << c.line;
  }
  // This check and the next read the parser left by the last row, which therefore has to stay last
  // in the table.
  EXPECT_TRUE(parser->mbHintDeformations);
  // The second set starts at 12, so index 12 + 3 = 15 holds the 2 of "-lights spot 2".
  EXPECT_EQ(parser->mHintLightCountSets[12 + 3], 2) << "spot is light type 3";
  // Outside attribute reading the line does nothing.
  Fresh();
  parser->mnMode = kMaterialModeCreating;
  // Both switches would be errors in attribute mode, one for its range and one for its name. No
  // error here means the command returns before it looks at its arguments.
  EXPECT_EQ(Lines({"material", "preCreate -viewerRenderType 99 -bogus"}), "");
  EXPECT_TRUE(parser->mHintViewerRenderTypes.empty());
}

TEST_F(MaterialCommands, ContextConditions) {
  // The numbers sit just outside the limits: 128 and 64 are refused here, and 127 and 63 are
  // accepted in the script further down. A light range is refused when its minimum is above its
  // maximum, as in (3,2).
  const struct {
    const char* line;
    const char* error;
  } kErrors[] = {
      {"numPoseTransformsPred 128", "Too many transforms"},
      {"numPoseTransformsPred -1", "Too many transforms"},
      {"numMorphTargetsPred 64", "Too many morph targets"},
      {"validateRenderShaderContext -numTransforms 128", "Too many transforms"},
      {"validateRenderShaderContext -numMorphTargets -1", "Too many morph targets"},
      {"validateRenderShaderContext -viewerRenderType 16", "Viewer render type out of range"},
      {"validateRenderShaderContext -vertexFormat position (0,1,2) required", "Too many elements in expression"},
      {"validateRenderShaderContext -flag skin maybe", "Unknown enum 'maybe'"},
      {"validateRenderShaderContext 1", "Wrong number of arguments"},
      {"supportedRenderShaderContexts -lightCounts point (0,2) -allLights", "Conflicting -lightCounts/-allLights switches"},
      {"supportedRenderShaderContexts -lightCounts point (3,2)", "Bad light counts"},
      {"supportedRenderShaderContexts -lightCounts point", "Bad -lightCounts switch param count"},
      {"supportedRenderShaderContexts 1", "Wrong number of arguments"},
  };
  for (const auto& e : kErrors) {
    Fresh();
    EXPECT_TRUE(Contains(InShader({e.line}), e.error)) << e.line;
  }
  Fresh();
  // An element range is written as (first index, count). "(2,0)" therefore names nothing, "normal
  // 1 1" names index 1 alone, and "(1,2)" names indexes 1 and 2, which makes the three elements
  // expected below.
  ASSERT_EQ(InShader({"numPoseTransformsPred 127 -upperBound", "numMorphTargetsPred 63",
                      "vertexFormatPred texcoord (2,0) 1", "vertexFormatPred normal 1 1",
                      "validateRenderShaderContext -vertexFormat texcoord (1,2) unsupported -flag morph required "
                      "-numLights point 2 -viewerRenderType 4",
                      "supportedRenderShaderContexts -lightCounts point (0,2) spot (1,1)"}),
            "");
  // The first validator found has to hold the conditions of all the commands above, so they must
  // share one controller on the shader and not add one each.
  cRenderShaderContextValidator* v = Find<cRenderShaderContextValidator>(State()->GetData()->shaderControllers);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->GetTransformCountRequirement(), 127);
  EXPECT_EQ(v->GetMorphChannelRequirement(), 63);
  const auto& elements = v->GetElementRequirements();
  ASSERT_EQ(elements.size(), 3u) << "a range of count 0 records nothing";
  // Elements keep script order: the normal from vertexFormatPred comes first, then the two
  // texcoords from validateRenderShaderContext.
  EXPECT_EQ(elements[0].usageIndex, 1);
  EXPECT_EQ(elements[0].mode, cRenderShaderContextValidator::kElementRequired);
  EXPECT_EQ(elements[1].usageIndex, 1);
  EXPECT_EQ(elements[2].usageIndex, 2);
  EXPECT_EQ(elements[2].mode, cRenderShaderContextValidator::kElementUnsupported);
  // Flag 2 is the one the script calls "morph".
  EXPECT_EQ(v->GetFlagRequirement(2), cRenderShaderContextValidator::kFlagMustBeSet);
  // Light type 2 is point. This is the exact count that -numLights asks for, kept in the validator
  // apart from the ranges checked below, which belong to the shader's own data.
  EXPECT_EQ(v->GetLightCountRequirement(2), 2);
  EXPECT_EQ(v->GetViewerRenderTypeRequirement(), 4);
  EXPECT_EQ(State()->GetData()->lightCountRanges[2].maximum, 2);
  EXPECT_EQ(State()->GetData()->lightCountRanges[3].minimum, 1);
  // Type 1 was named by no command, and -1 marks a range that was never set.
  EXPECT_EQ(State()->GetData()->lightCountRanges[1].minimum, -1);
  // Runs in the shader block that is still open. The conflict between the two switches holds only
  // within one command, so -allLights may follow an earlier -lightCounts.
  ASSERT_EQ(Lines({"supportedRenderShaderContexts -allLights"}), "");
  // Covers types 1 to 11. The maximum of 2 set for points before must be widened to 255 as well.
  for (int t = 1; t <= 11; ++t) EXPECT_EQ(State()->GetData()->lightCountRanges[t].maximum, 255) << t;
}

// Usage indexes are bytes, so a range of any length names at most 256
// elements: a huge count in a script records each of them once instead of
// growing the condition list without bound.
TEST_F(MaterialCommands, LongElementRangesRecordEachUsageIndexOnce) {
  Fresh();
  // The first range starts near the end of the byte range, so it wraps after six elements. In the
  // second, 2147483000 + 1000000 is above 2147483647, so the end of the range does not fit a
  // signed 32-bit number and must not be relied on.
  ASSERT_EQ(InShader({"vertexFormatPred texcoord (250, 2000000000) 1",
                      "validateRenderShaderContext -vertexFormat normal (2147483000, 1000000) unsupported"}),
            "");
  cRenderShaderContextValidator* v = Find<cRenderShaderContextValidator>(State()->GetData()->shaderControllers);
  ASSERT_NE(v, nullptr);
  const auto& elements = v->GetElementRequirements();
  // Two commands with 256 elements each, the first command's in slots 0 to 255 and the second's in
  // 256 to 511.
  ASSERT_EQ(elements.size(), 512u);
  std::set<uint32> texcoord, normal;
  for (size_t i = 0; i < 256; ++i) texcoord.insert(elements[i].usageIndex);
  for (size_t i = 256; i < 512; ++i) normal.insert(elements[i].usageIndex);
  // A set drops duplicates, so 256 distinct values from 256 inserts mean that each byte value
  // occurs exactly once.
  EXPECT_EQ(texcoord.size(), 256u);
  EXPECT_EQ(normal.size(), 256u);
  EXPECT_EQ(elements[0].usageIndex, 250);
  // Indexes 250 to 255 take slots 0 to 5, so slot 6 is the first after the wrap: (250 + 6) mod 256
  // = 0.
  EXPECT_EQ(elements[6].usageIndex, 0) << "indexes wrap as bytes";
  EXPECT_EQ(elements[0].mode, cRenderShaderContextValidator::kElementRequired);
  EXPECT_EQ(elements[256].mode, cRenderShaderContextValidator::kElementUnsupported);
}

TEST_F(MaterialCommands, ShaderAndPassBlocks) {
  // These lines run inside the shader that InShader has opened, which is why a single "shader"
  // already counts as nested. A missing program is an error only once "end" closes the pass, so
  // those rows need the "end".
  const struct {
    std::vector<std::string> lines;
    const char* error;
  } kCases[] = {
      {{"shader"}, "Nested shader block"},
      {{"pass -fixedFunction", "pass -fixedFunction"}, "Nested pass block"},
      {{"pass", "end"}, "Missing vertex program"},
      {{"pass -fixedFunction", "outVertexFormat vector3f position", "end"}, "Missing preprocess vertex program"},
      {{"pass -fixedFunction -bogus"}, "Unhandled switches"},
      {{"pass 1"}, "Wrong number of arguments"},
      {{"pass -fixedFunction -renderAlways -clipAlways", "end", "pass -fixedFunction -useGeomVertexDataState", "end"},
       ""},
  };
  for (const auto& c : kCases) {
    Fresh();
    const std::string error = InShader(c.lines);
    if (!*c.error)
      EXPECT_EQ(error, "") << c.lines.front();
    else
      EXPECT_TRUE(Contains(error, c.error)) << c.lines.front() << " -> " << error;
  }
  // From here to the mbInPass check the results of the last row are read, so the row with two
  // complete passes has to stay last.
  ASSERT_EQ(State()->GetPassCount(), 2u);
  EXPECT_EQ(Pass(0).renderEachFrame, 1);
  EXPECT_EQ(Pass(0).clipAlways, 1);
  EXPECT_EQ(Pass(1).useGeometryVertexData, 1);
  // The second pass holds no command at all, so a fixed-function pass must bring this controller
  // itself. PassControllers counts it as the pass's own.
  EXPECT_NE(Find<cFFModelTransformController>(Pass(1).passControllers), nullptr);
  EXPECT_FALSE(parser->mbInPass);

  // A shader block starts from the default state of the context's viewer
  // render type unless told to ignore it; its layer is set either way.
  Fresh();
  ASSERT_EQ(Run("defaultState 2\ncullmode none\nend"), "");
  // The viewer render type sits from bit 10 up, so type 2 is 2 << 10 = 0x800. It picks the default
  // state in slot 2, which the script above has filled.
  parser->mContext.w[2] = 2u << 10;
  ASSERT_EQ(InShader({}), "");
  // The one record is the cull mode from the default state, as the shader block itself has no
  // lines.
  EXPECT_EQ(State()->GetData()->shaderRenderStates.Count(), 1u);
  EXPECT_NE(State(), parser->mDefaultStates[2].get()) << "a copy";
  // InShader left the block open. Clearing the flag and restoring the mode by hand lets a new
  // "shader" line start over in the same material, where it would otherwise fail as nested.
  parser->mbInShader = false;
  parser->mnMode = kMaterialModeCreating;
  ASSERT_EQ(Lines({"shader -ignoreDefaultState -layer 3"}), "");
  EXPECT_EQ(State()->GetData()->shaderRenderStates.Count(), 0u);
  EXPECT_EQ(State()->GetData()->layer, 3);
  parser->mbInShader = false;
  parser->mnMode = kMaterialModeCreating;
  // Type 5 is 5 << 10 = 0x1400. Only slot 2 was filled, so the shader starts empty although
  // defaults are not ignored this time.
  parser->mContext.w[2] = 5u << 10;
  ASSERT_EQ(Lines({"shader"}), "");
  EXPECT_EQ(State()->GetData()->shaderRenderStates.Count(), 0u) << "no default state for type 5";
  // The verbose line names the definition.
  Fresh();
  parser->mbVerbose = true;
  parser->mCurrentDefinitionName = cNameHandle("floorwood", false);
  ASSERT_EQ(InShader({}), "");
  // Compares the whole log, so a further line would fail here just as a missing one would.
  EXPECT_EQ(log, std::vector<std::string>{"always|Shader validation|Creating/validating shader for material 'floorwood'\n"});
}

TEST_F(MaterialCommands, PassRecords) {
  // The record's fields after its header, one byte each.
  auto Hex = [](const cRenderStateValue* r) {
    std::vector<uint8> f;
    // The kind decides which struct the record is cast to, so each case must name the type that
    // belongs to its kind. The fields are read one by one, which keeps padding and the header out
    // of the result.
    switch (r->GetKind()) {
      case kRenderStateAlphaBlend: {
        auto* a = static_cast<const cAlphaBlendState*>(r);
        f = {a->enable, a->source, a->destination, a->operation};
        break;
      }
      case kRenderStateStencilOperation: {
        auto* a = static_cast<const cStencilOperationState*>(r);
        f = {a->fail, a->depthFail, a->pass};
        break;
      }
      case kRenderStateFFLighting: {
        auto* a = static_cast<const cFFLightingState*>(r);
        f = {a->lighting, a->localViewer, a->normalizeNormals};
        break;
      }
      case kRenderStateFFPerVertexColor: {
        auto* a = static_cast<const cFFPerVertexColorState*>(r);
        f = {a->colorVertex, a->ambientSource, a->diffuseSource, a->specularSource, a->emissiveSource};
        break;
      }
      // An unlisted kind yields an empty string. The rows that should succeed all expect at least
      // three fields, so such a record cannot pass unnoticed.
      default: break;
    }
    std::string out;
    char h[8];
    for (uint8 v : f) {
      // Two digits for each byte keep the columns fixed, so a field's place in the string tells
      // which field it is.
      snprintf(h, sizeof h, "%02x", v);
      out += h;
    }
    return out;
  };
  const struct {
    const char* line;
    uint8 kind;
    // Two hex digits for each field, in the order Hex lists them. "01040500" is enabled, source 4,
    // destination 5, operation 0. With "sub" the operation depends on which factor is written
    // first: srcFactor first gives 01, dstFactor first gives 02. In "000101" localViewer is 1
    // although the line does not mention it, so defaults show up here too.
    const char* fields;  // the record's fields
    const char* error;
  } kCases[] = {
      {"alphaBlend srcFactor srcAlpha add dstFactor invSrcAlpha", kRenderStateAlphaBlend, "01040500", ""},
      {"alphaBlend dstFactor one sub srcFactor one", kRenderStateAlphaBlend, "01010102", ""},
      {"alphaBlend srcFactor one sub dstFactor one", kRenderStateAlphaBlend, "01010101", ""},
      {"alphaBlend srcFactor one add srcFactor one", 0, "", "Syntax error"},
      {"alphaBlend srcFactor one add dstFactor", 0, "", "Expecting at least 5 arguments"},
      {"stencilOperation", kRenderStateStencilOperation, "000000", ""},
      {"stencilOperation -onPass writeRef -onFail invert", kRenderStateStencilOperation, "050002", ""},
      {"stencilOperation 1", 0, "", "Wrong number of arguments"},
      {"ffLighting -enable 0 -normalizeNormals 1", kRenderStateFFLighting, "000101", ""},
      {"ffPerVertexColor -enable 0 -diff material -emit vertexDiffuse", kRenderStateFFPerVertexColor, "0000000201", ""},
  };
  for (const auto& c : kCases) {
    Fresh();
    const std::string error = InShader({"pass -fixedFunction", c.line});
    if (*c.error) {
      EXPECT_TRUE(Contains(error, c.error)) << c.line << " -> " << error;
      // A rejected line must not leave a record behind in the pass.
      EXPECT_EQ(Pass(0).renderStates.Count(), 0u);
      continue;
    }
    ASSERT_EQ(error, "") << c.line;
    // Asserted and not merely expected, because the next line reads record 0.
    ASSERT_EQ(Pass(0).renderStates.Count(), 1u) << c.line;
    const cRenderStateValue* r = Pass(0).renderStates.Get(0);
    EXPECT_EQ(r->GetKind(), c.kind) << c.line;
    EXPECT_EQ(Hex(r), c.fields) << c.line;
  }
  // The same records in a default state go to the whole shader.
  Fresh();
  // ffPerVertexColor is accepted here with no pass open, although inside a pass it demands a
  // fixed-function one.
  ASSERT_EQ(Run("defaultState 0\nalphaBlend srcFactor one add dstFactor zero\nffPerVertexColor\nend"), "");
  EXPECT_EQ(parser->mDefaultStates[0]->GetData()->shaderRenderStates.Count(), 2u);
}

TEST_F(MaterialCommands, PassControllers) {
  const struct {
    std::vector<std::string> lines;
    const char* error;
    // Failing rows are counted too, which pins down when a controller is added: "colorScalar
    // (1,1,1) -bogus" reports its error but has added one, while the -animAlpha row fails with
    // none. "ffLighting -enable 0" runs and adds none, and -enable 1 adds one.
    size_t controllers;  // on pass 0 after the fixed-function pass's own
  } kCases[] = {
      {{"pass", "ffLighting -enable 1"}, "Not in a fixed function pass section", 0},
      {{"pass -fixedFunction", "ffLighting -enable 1"}, "", 1},
      {{"pass -fixedFunction", "ffLighting -enable 0"}, "", 0},
      {{"pass", "ffMatCoef -specPow 2"}, "Not in a fixed function pass section", 0},
      {{"pass", "ffPerVertexColor"}, "Not in a fixed function pass section", 0},
      {{"pass", "ffIdentityModelTransform"}, "Not in a fixed function pass section", 0},
      {{"pass -fixedFunction", "ffIdentityModelTransform 1"}, "Wrong number of arguments", 0},
      {{"pass -fixedFunction", "colorScalar -lightRadiance environmentCube 0 (1,1,1)"},
       "Requires a standard light type", 0},
      {{"pass -fixedFunction", "colorScalar (1,1,1) -lightRadiance point 0 (1,1,1)"}, "Syntax error", 0},
      {{"pass -fixedFunction", "colorScalar -lightRadiance point 1 (1,1,1)"}, "", 1},
      {{"pass -fixedFunction", "colorScalar (1,1,1) -applyShapeColor 0 -applyTextureLightColor 1 2"}, "", 1},
      {{"pass -fixedFunction", "colorScalar (1,1,1) -bogus"}, "Unhandled switches", 1},
      {{"pass -fixedFunction", "colorScalar (1,1,1) -animAlpha sine 1 0 (0,1) -applyShapeColor 1"},
       "Unhandled switches", 0},
      {{"pass -fixedFunction", "forceDepthTestFailCondition renderableIsNotTargetBounded"},
       "Wrong number of switch arguments", 0},
      {{"pass -fixedFunction", "forceDepthTestFailCondition -else accept"}, "Wrong number of non-switch arguments", 0},
      {{"pass -fixedFunction", "forceDepthTestFailCondition renderableIsNotTargetBounded -else acceptIfLess"}, "", 1},
      {{"pass -fixedFunction", "applyStencilStateForOverlappingReflections -x"}, "Wrong number of switch arguments",
       0},
      {{"pass -fixedFunction", "applyStencilStateForOverlappingReflections"}, "", 1},
      {{"pass -fixedFunction", "textureTileAnimation 4"}, "Must specify -targetType switch", 0},
      {{"pass -fixedFunction", "textureTileAnimation 4 -targetType vsConstants"},
       "Must specify fixed function target in fixed function pass", 0},
      {{"pass -fixedFunction", "textureTileAnimation 4 -targetType fixedFunction"}, "Bad texture stage #", 0},
      {{"pass", "textureTileAnimation 4 -targetType vsConstants"},
       "Must use -targetRegister (reg) switch when destination is a constant register", 0},
      {{"pass", "textureMatrixAnimation 1 -targetType vsConstants -targetRegister 4"}, "Wrong number of arguments", 0},
      {{"pass -fixedFunction", "renderTarget rt"}, "Missing -ratio/-fixed switch", 0},
      {{"pass -fixedFunction", "renderTarget rt -ratio (1,1) -fixed (4,4)"}, "Conflicting -ratio/-fixed switches", 0},
      {{"pass -fixedFunction", "renderTarget backbuffer -undo -setViewport resetViewport -clearColor (1,0,0)"}, "", 1},
      {{"pass -fixedFunction", "renderClipSpaceRect"}, "", 0},
      {{"pass -fixedFunction", "outVertexFormat float texcoord 2"}, "", 0},
  };
  for (const auto& c : kCases) {
    Fresh();
    const std::string error = InShader(c.lines);
    if (*c.error)
      EXPECT_TRUE(Contains(error, c.error)) << c.lines.back() << " -> " << error;
    else
      EXPECT_EQ(error, "") << c.lines.back();
    ASSERT_NE(State(), nullptr);
    // A fixed-function pass already holds one controller before its first command, which has to be
    // added to the row's own count.
    const size_t own = parser->mbFixedFunctionPass || c.lines.front() == "pass -fixedFunction" ? 1 : 0;
    // Guards the index: without a pass there is no Pass(0) to read, and the count is 0.
    const size_t count = State()->GetPassCount() ? Pass(0).passControllers.size() : 0;
    EXPECT_EQ(count, own + c.controllers) << c.lines.back();
  }
  // Reads the output format that the last row declared, so the outVertexFormat row has to stay
  // last.
  EXPECT_EQ(parser->mOutputVertexFormat.size(), 1u);
  EXPECT_EQ(parser->mOutputVertexFormat[0].index, 2u);

  // The animated colour packs alpha into the top byte, then red, green, blue.
  Fresh();
  // The empty stage block is needed: both texture animations aim at the fixed-function stage, and
  // without a stage the table above expects "Bad texture stage #".
  ASSERT_EQ(InShader({"pass -fixedFunction", "colorScalar (1.0,0.5,0.25,0.0) -animAlpha sine 2 0.5 (0,1)",
                      "stage", "end", "textureTileAnimation 8 -targetType fixedFunction -tiles (4.9,2.2)",
                      "textureMatrixAnimation -targetType fixedFunction -ascale triangular 1 0 (2,4) -aorigin (0.5,0.5)",
                      "ffIdentityModelTransform"}),
            "");
  const auto& list = Pass(0).passControllers;
  cJQRefPtr<cAnimatedAlphaColorScalarController> animated = new cAnimatedAlphaColorScalarController();
  // From (1.0, 0.5, 0.25, 0.0): alpha 0 gives 00, red 1.0 gives FF, green 0.5 gives 80 and blue
  // 0.25 gives 40. Scaled by 255 the last two are 127.5 and 63.75, so cutting off the fraction
  // would give 7F and 3F instead.
  animated->SetColor(0x00FF8040u);
  animated->SetAlphaAnimation(2, 0.5f, 0, 1, 2);  // sine
  ASSERT_NE(Find<cAnimatedAlphaColorScalarController>(list), nullptr);
  EXPECT_TRUE(Find<cAnimatedAlphaColorScalarController>(list)->KeyDataEquals(*animated));
  cJQRefPtr<cTextureTileAnimationController> tiles = new cTextureTileAnimationController();
  tiles->SetTarget(0, 0);
  tiles->SetFramesPerSecond(8);
  // Tile counts are whole numbers, and the fractions of (4.9, 2.2) are cut off, not rounded;
  // rounding would give 5 for the first.
  tiles->SetTiles(4, 2);
  ASSERT_NE(Find<cTextureTileAnimationController>(list), nullptr);
  EXPECT_TRUE(Find<cTextureTileAnimationController>(list)->KeyDataEquals(*tiles));
  cJQRefPtr<cTextureMatrixAnimationController> matrix = new cTextureMatrixAnimationController();
  matrix->SetTarget(0, 0);
  // The pair (2,4) holds the two ends of the animation and not an x and a y: both axes run from 2
  // to 4 together.
  const float s0[2] = {2, 2}, s1[2] = {4, 4};
  matrix->SetScaleAnimation(1, 0, s0, s1, 1);  // triangular
  matrix->SetOrigin(0.5f, 0.5f);
  ASSERT_NE(Find<cTextureMatrixAnimationController>(list), nullptr);
  EXPECT_TRUE(Find<cTextureMatrixAnimationController>(list)->KeyDataEquals(*matrix));
  ASSERT_NE(Find<cFFModelTransformController>(list), nullptr);
  // Find returns the first match, so the mode has to be right on the first such controller; one
  // added behind it would not be seen.
  EXPECT_EQ(Find<cFFModelTransformController>(list)->GetMode(), 0) << "identity model transform";
}

TEST_F(MaterialCommands, ShaderProgramBlocksAndConstantBindings) {
  // The rows differ in when the error comes. A missing version is reported by the shaderProgram
  // line itself, while missing text, or source inside a link block, is found only when "end"
  // closes the block.
  const struct {
    std::vector<std::string> lines;
    const char* error;
  } kCases[] = {
      {{"shaderProgram"}, "Outside a pass block"},
      {{"pass -fixedFunction", "shaderProgram"}, "In a fixed function pass section"},
      {{"pass -fixedFunction", "shaderProgram -target pixelProgram"}, "In a fixed function pass section"},
      {{"pass", "shaderProgram -target fragments -method assemble"}, "Illegal compile method for chosen target"},
      {{"pass", "shaderProgram -target fragments", "end"}, ""},
      {{"pass", "shaderProgram -method compile"}, "Missing version for compile"},
      {{"pass", "shaderProgram -bogus"}, "Unhandled switches"},
      {{"pass", "shaderProgram 1"}, "Wrong number of arguments"},
      {{"pass", "shaderProgram -method compile -version 2_0", "shaderFragment f"}, "Not in a link block"},
      {{"pass", "shaderProgram", "bindConstants"}, "Missing base register argument"},
      {{"pass", "shaderProgram", "bindConstants 0 -startChannel 4"},
       "BindConstants: Couldn't parse start channel, must be a number (0-3) or Channel (x, y, z, w)"},
      {{"pass", "shaderProgram", "bindConstants 0 @a1"}, ""},
      {{"pass", "shaderProgram", "bindConstants 0 -bindingID nowhere"}, "Unknown enum 'nowhere'"},
      {{"pass", "shaderProgram", "bindConstants 0 -bindingID geomToClip -constantCount 4 -data @a1"},
       "BindConstants: only immediate data can name a material attribute"},
      {{"pass", "shaderProgram", "bindConstants 0 -bindingID cameraToClipWithDepthOffset -data (8)"}, ""},
      {{"pass", "shaderProgram -method compile -version 2_0", "end"}, "No program text"},
      {{"pass", "shaderProgram -method link", "shaderSource \"mov oPos, v0\"", "end"},
       "Cannot mix fragment linking with shader source"},
  };
  for (const auto& c : kCases) {
    Fresh();
    const std::string error = InShader(c.lines);
    if (*c.error)
      EXPECT_TRUE(Contains(error, c.error)) << c.lines.back() << " -> " << error;
    else
      EXPECT_EQ(error, "") << c.lines.back();
  }
  // At top level only a fragment library may be built; its build fails here
  // (no fragment linker) and leaves the parser at top level.
  Fresh();
  // Run feeds the script at top level, with no material or pass around it, where a vertex program
  // is refused for its target.
  EXPECT_TRUE(Contains(Run("shaderProgram -target vertexProgram\nend"), "Expecting fragments target"));
  // The empty error shows that a failed library build does not stop the script.
  ASSERT_EQ(Run("shaderProgram -target fragments\nshaderSource\nvoid f() {}\nendShaderSource\nend"), "");
  EXPECT_EQ(parser->mnMode, kMaterialModeTopLevel);
  // The text must be cleared even after the failed build, or it would still be there when the next
  // program block starts.
  EXPECT_TRUE(parser->msProgramText.empty());
  ASSERT_EQ(Run("flushMaterials"), "") << "top-level commands still run";

  // Constant bindings: start channels by digit or letter (only the first
  // character counts), data from the start channel on, attribute data.
  Fresh();
  // Five bindings, one for each of the registers 4 to 8, so that each expected record below can be
  // matched to its line by its start register.
  ASSERT_EQ(InShader({"pass", "shaderProgram", "bindConstants 4 (1,2,3) -startChannel Zebra",
                      "bindConstants 5 -data (7,8) -constantType int -constantCount 2",
                      "bindConstants 6 @c4", "bindConstants 7 @C4", "bindConstants 8 -bindingID geomToClip"}),
            "");
  auto* constants = Find<cShaderConstantsController>(Pass(0).passControllers);
  ASSERT_NE(constants, nullptr);
  sShaderConstantBinding z;
  z.startRegister = 4;
  // "Zebra" counts as z, which is channel 2.
  z.startChannel = 2;
  // The data begins at the start channel: 1 goes to z and 2 to w. The register has no fifth
  // channel, so the 3 does not appear in the expected binding.
  z.data[2] = 1, z.data[3] = 2;
  sShaderConstantBinding i;
  i.startRegister = 5;
  // The value that "-constantType int" selects; the float bindings here leave this field at its
  // default.
  i.registerSet = 1;
  i.count = 2;
  i.data[0] = 7, i.data[1] = 8;
  sShaderConstantBinding attr;
  attr.startRegister = 6;
  // The id for data read from a material attribute. The offset and the dimension of 4 say where it
  // lies and how many floats it has.
  attr.bindingId = 21;
  attr.attributeOffset = Offset("c4", kTypeIdAttributeValueF4);
  attr.dimension = 4;
  // "@C4" does not find c4, since this lookup heeds case, and the result is a plain binding
  // without attribute data. It is not an error, unlike the unknown names given to colorScalar
  // above.
  sShaderConstantBinding caseMiss;
  caseMiss.startRegister = 7;
  sShaderConstantBinding matrix;
  matrix.startRegister = 8;
  matrix.bindingId = 9;
  cJQRefPtr<cShaderConstantsController> expected = new cShaderConstantsController();
  // Added in script order, so that the expected controller is built up in the same way as the
  // parsed one.
  for (const auto& b : {z, i, attr, caseMiss, matrix}) expected->AddBinding(b);
  EXPECT_TRUE(constants->KeyDataEquals(*expected));
  // Without an attribute layout an "@" reference is an error.
  Fresh();
  // InShader cannot be used here because it always declares attributes. This material has no
  // attribute block, so there is no layout to search.
  parser->mnMode = kMaterialModeCreating;
  EXPECT_TRUE(Contains(Lines({"material", "shader", "pass", "shaderProgram", "bindConstants 0 @x"}),
                       "No attributes associated with this material, but @ symbol was used"));
}

// A ps_2_0 token stream whose constant table (a "CTAB" comment, laid out by
// hand) declares one 2D sampler `name` over `count` registers from `first`.
std::vector<nJQD3D9::DWORD> ProgramWithSampler(const char* name, uint16 first, uint16 count) {
  // Fixed layout: the header takes bytes 0 to 27, the constant's record 28 to 47 and its type
  // record 48 to 63. The strings follow from byte 64. Fields not written below stay zero.
  std::vector<uint8> body(64, 0);
  // Offsets count from the start of the table, not of the token stream. Both helpers index the
  // vector anew on each call, so they stay valid after the inserts below have moved its storage.
  auto put32 = [&](size_t at, uint32 v) { std::memcpy(&body[at], &v, 4); };
  auto put16 = [&](size_t at, uint16 v) { std::memcpy(&body[at], &v, 2); };
  const size_t nameAt = body.size();
  // The + 1 takes in the terminating zero, which a reader needs to find the end of the name.
  body.insert(body.end(), name, name + strlen(name) + 1);
  const size_t creatorAt = body.size();
  // An empty string, which the creator and target fields of the header both point to. For
  // "detailMap" the name fills bytes 64 to 73, this byte is 74, and padding brings the size to 76,
  // a whole number of tokens.
  body.push_back(0);
  while (body.size() % 4) body.push_back(0);
  put32(0, 28);         // header size
  put32(4, uint32(creatorAt));
  put32(8, 0xFFFF0200);  // ps_2_0
  put32(12, 1);         // one constant
  put32(16, 28);        // its record
  put32(24, uint32(creatorAt));
  put32(28, uint32(nameAt));
  put16(32, nJQD3D9::D3DXRS_SAMPLER);
  put16(34, first);
  put16(36, count);
  put32(40, 48);  // type record
  put16(48, nJQD3D9::D3DXPC_OBJECT);
  put16(50, nJQD3D9::D3DXPT_SAMPLER2D);
  put16(52, 1);
  put16(54, 1);
  put16(56, 1);
  // The second token is only a placeholder, because the comment's length goes there and is filled
  // in once the table has been copied.
  std::vector<nJQD3D9::DWORD> code = {0xFFFF0200, 0, nJQD3D9::D3DMakeFourCC('C', 'T', 'A', 'B')};
  const size_t at = code.size();
  code.resize(at + body.size() / 4);
  std::memcpy(&code[at], body.data(), body.size());
  // A comment token has 0xFFFE in its low word and its length in tokens above. The length counts
  // the CTAB tag too, hence the + 1: for "detailMap" it is 76 / 4 + 1 = 20, giving 0x0014FFFE.
  code[1] = 0xFFFE | (static_cast<nJQD3D9::DWORD>(body.size() / 4 + 1) << 16);
  // The end token, where a reader of the stream stops.
  code.push_back(0x0000FFFF);
  return code;
}

TEST_F(MaterialCommands, StageAndSamplerCommands) {
  // Texture names go through the texture manager; it runs for this test only.
  TextureManagerInstance().Start();
  // Each row expects an error, so the loop needs no branch for "". Lines that should succeed are
  // checked in the scripts after it.
  const struct {
    std::vector<std::string> lines;
    const char* error;
  } kCases[] = {
      {{"pass -fixedFunction", "stage", "texture a", "texture b"}, "A texture was already set for this sampler"},
      {{"pass -fixedFunction", "stage", "textureFilter point point"}, "No texture has been set for the current sampler"},
      {{"pass -fixedFunction", "stage", "stage"}, "Nested stage block"},
      {{"pass -fixedFunction", "sampler 0"}, "No pixel program defined"},
      {{"pass -fixedFunction", "stage", "texture a -noise (4,4) 1 (2,2) -colorBufferIndex 1"}, "Conflicting switches"},
      {{"pass -fixedFunction", "stage", "texture a -bogus"}, "Unhandled switches"},
      {{"pass -fixedFunction", "stage", "textureBlend select texture select texture texture"}, "Bad output register"},
      {{"pass -fixedFunction", "stage", "textureBlend select \"\" select texture"}, "Syntax error"},
      {{"pass -fixedFunction", "stage", "textureBlend select \"a b c d\" select texture"}, "Syntax error"},
      {{"pass -fixedFunction", "stage", "ffTextureMatrix -order \"\""}, "Must specify at least one component"},
      {{"pass -fixedFunction", "stage", "ffTextureMatrix -order wzyxw"}, "Too many reordering components"},
      {{"pass -fixedFunction", "stage", "ffTextureMatrix -order xq"}, "Illegal component 'q'"},
      {{"pass -fixedFunction", "stage", "ffTextureMatrix -cameraToGlobal -cameraToClip"}, "Unhandled switches"},
      {{"pass", "stage", "ffTextureCoordsSource 0"}, "Not in a fixed function pass section"},
      {{"pass -fixedFunction", "textureBlend select texture select texture"}, "Unknown command"},
  };
  for (const auto& c : kCases) {
    Fresh();
    EXPECT_TRUE(Contains(InShader(c.lines), c.error)) << c.lines.back();
  }
  // Records of a stage: the blend with its modifiers, the coordinate source,
  // the transform type (its count only in a fixed-function pass) and the
  // texture matrix with its packed order.
  Fresh();
  // The first stage is opened and closed empty only to move the count on, so the records below
  // must carry stage 1 and not 0.
  ASSERT_EQ(InShader({"pass -fixedFunction", "stage", "end", "stage",
                      "textureBlend lerp \"texture:invert diffuse:alphaReplicate colorScalar\" select texture "
                      "tempRegister",
                      "ffTextureCoordsSource fromNormal", "textureTransformType vector2 homogeneous",
                      "ffTextureMatrix -order yx -cameraToGlobal -scale 2"}),
            "");
  const cRenderStateList& states = Pass(0).renderStates;
  // Four commands but three records: ffTextureMatrix adds a controller instead, which is compared
  // at the end.
  ASSERT_EQ(states.Count(), 3u);
  auto* blend = static_cast<const cTextureBlendState*>(states.Get(0));
  EXPECT_EQ(blend->index, 1u) << "the second stage";
  EXPECT_EQ(blend->result, 1);
  // 18 is 0x12 and the next value, 35, is 0x23: the low digit is the source and the high digit the
  // modifier. The colorScalar argument has no modifier and is a plain 5.
  EXPECT_EQ(blend->colorArg1, 18) << "texture, inverted";
  EXPECT_EQ(blend->colorArg2, 35) << "diffuse, alpha replicated";
  // The third operand of the blend is stored as argument 0, after the first two have gone to
  // arguments 1 and 2.
  EXPECT_EQ(blend->colorArg0, 5);
  EXPECT_EQ(static_cast<const cFFTextureCoordsSourceState*>(states.Get(1))->source, 256u);
  auto* type = static_cast<const cFFTextureTransformTypeState*>(states.Get(2));
  EXPECT_EQ(type->count, 2);
  EXPECT_EQ(type->projected, 1);
  cJQRefPtr<cFFTextureMatrixController> matrix = new cFFTextureMatrixController();
  matrix->SetStage(1);
  matrix->SetBase(1);
  // One hex digit for each output component, with x as 0, y as 1, z as 2 and w as 3. "yx" gives 1
  // and 0, and the two places not named keep their own component, 2 and 3.
  matrix->SetOrder(0x1023);
  sAttributeSource<1> two;
  two.values[0] = 2;
  matrix->SetScale(two);
  ASSERT_NE(Find<cFFTextureMatrixController>(Pass(0).passControllers), nullptr);
  EXPECT_TRUE(Find<cFFTextureMatrixController>(Pass(0).passControllers)->KeyDataEquals(*matrix));

  // textureAddressing in a default state: one record per sampler 0 to 15.
  Fresh();
  ASSERT_EQ(Run("defaultState 0\ntextureAddressing clamp\nend"), "");
  const cRenderStateList& defaults = parser->mDefaultStates[0]->GetData()->shaderRenderStates;
  ASSERT_EQ(defaults.Count(), 16u);
  // The records must also come in sampler order, as record i is expected to carry index i.
  for (uint32 i = 0; i < 16; ++i) {
    auto* a = static_cast<const cTextureAddressingState*>(defaults.Get(i));
    EXPECT_EQ(a->index, i);
    EXPECT_EQ(a->u, 2) << "clamp";
    EXPECT_EQ(a->v, 0);
    EXPECT_EQ(a->w, 0);
  }
  // Sampler numbers out of range in a pixel-program pass.
  for (const char* line : {"sampler 16", "sampler -1"}) {
    Fresh();
    parser->mnMode = kMaterialModeCreating;
    ASSERT_EQ(Lines({"material", "shader", "pass"}), "");
    // Set by hand so that the sampler command passes its check for a pixel program without one
    // being built.
    parser->mbPassHasPixelProgram = true;
    EXPECT_TRUE(Contains(Lines({line}), "Bad sampler #")) << line;
  }
  // A sampler the pixel program declares by name feeds the registers its
  // constant table reports; registers past 15 do not fit the sixteen.
  const struct {
    uint16 first, count;
    // The last register is first + count - 1. With 12 and 4 that is 15 and just fits, with 14 and
    // 4 it is 17, and 16 is outside even for a single register.
    const char* error;
  } kDeclared[] = {{0, 4, ""}, {12, 4, ""}, {14, 4, "Bad sampler #"}, {16, 1, "Bad sampler #"}};
  for (const auto& c : kDeclared) {
    Fresh();
    parser->mnMode = kMaterialModeCreating;
    ASSERT_EQ(Lines({"material", "shader", "pass"}), "");
    parser->mbPassHasPixelProgram = true;
    const std::vector<nJQD3D9::DWORD> code = ProgramWithSampler("detailMap", c.first, c.count);
    cJQRefPtr<cJQGraphic4ShaderConstantTable> table(new cJQGraphic4ShaderConstantTable(code.data()));
    // Stands in for the table a compiled pixel program would supply; the sampler's name is looked
    // up in it.
    parser->mpPixelConstantTable = static_cast<cIJQUnknown*>(table.get());
    const std::string error = Lines({"sampler detailMap"});
    if (*c.error) {
      EXPECT_TRUE(Contains(error, c.error)) << c.first << "+" << c.count << ": " << error;
    } else {
      EXPECT_EQ(error, "") << c.first << "+" << c.count;
      // Asserted before the loop, which takes its bound from the parser's count.
      ASSERT_EQ(parser->mnSamplerCount, c.count);
      // The registers are consecutive: first 12 and count 4 give samplers 12, 13, 14 and 15.
      for (sint32 i = 0; i < parser->mnSamplerCount; ++i) EXPECT_EQ(parser->mSamplers[i], c.first + i);
    }
  }
  // Tears down the last row's parser while the texture manager is still running, so that whatever
  // it holds is let go before the shutdown.
  Fresh();
  TextureManagerInstance().Shutdown();
}
