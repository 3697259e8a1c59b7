// The word tables of the material language: every name of every table with
// its value, exact and case-sensitive lookups, aliases, and the words that
// are not found.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "command/JQCommandError.h"
#include "scenegraph/materials/MaterialWords.h"

namespace {

using tPairs = std::vector<std::pair<const char*, uint32>>;
// Checks the word tables of the material language against a separate list of their expected
// content. kTables pairs each table with the names and numbers it should hold; the first test
// walks that list, compares sizes and looks up every name, and the second tries words that must
// miss. A miss in Lookup arrives as an exception, which LookupError turns into text so that both
// tests can compare it as a string. The tests share only constants, so their order does not
// matter. kComparisons serves the alpha, depth and stencil comparisons alike, as all three expect
// the same eight words.
const tPairs kComparisons = {{"reject", 0},          {"acceptIfLess", 1},    {"acceptIfEqual", 2},
                             {"acceptIfLessOrEqual", 3}, {"acceptIfGreater", 4}, {"acceptIfNotEqual", 5},
                             {"acceptIfGreaterOrEqual", 6}, {"accept", 7}};

// One expected table. It is fetched by its enum value, so the order of the rows in kTables does
// not matter to the lookups.
struct sTableCase {
  eMaterialWords table;
  // Aliases stand here as pairs of their own, since the size of this list is compared with
  // GetCount(): boolean, bool, integer, int and float are five entries for three values. A name
  // listed twice would raise the size without adding a word.
  tPairs pairs;
};

// The values are written as numbers, so a renumbered word fails the test. They may have gaps: the
// blend operations go from 1 to 3, the constant bindings from 20 to 22. A word can have another
// value in another table, which is why a lookup needs its table: point is 2 as a light type, 0 as
// a texture filter and 1 as a mip filter. The wrap flags are single bits, and
// alphaReplicateAndInvert, 0x30, is 0x10 and 0x20 together.
const std::vector<sTableCase> kTables = {
    {kWordsVertexUsage,
     {{"position", 0x5B830781},
      {"normal", 0x3B83078B},
      {"tangent", 0x89D92BA0},
      {"binormal", 0x69D92B93},
      {"color", 0xDB830795},
      {"texcoord", 0xBB8307AB},
      {"blendindices", 0xFBD70111},
      {"blendweights", 0x3BD70105},
      {"targetindices", 0xDCF2CFDC},
      {"positiondelta", 0x5CF2CFE1},
      {"normaldelta", 0xCB6F3A6A},
      {"colordelta", 0xEB720693},
      {"texcoorddelta", 0xCB7206A1}}},
    {kWordsVertexElementType,
     {{"float", 0}, {"vector2f", 1}, {"vector3f", 2}, {"vector4f", 3}, {"ubyte4", 4}, {"argb", 5}}},
    {kWordsWaveform, {{"sawtooth", 0}, {"triangular", 1}, {"sine", 2}}},
    {kWordsLightType,
     {{"ambient", 0},
      {"directional", 1},
      {"point", 2},
      {"spot", 3},
      {"environmentCube", 4},
      {"linearFog", 5},
      {"drawState", 6},
      {"user0", 7},
      {"user1", 8},
      {"user2", 9},
      {"user3", 10},
      {"user4", 11}}},
    {kWordsRenderTargetKind, {{"viewerCompositingTarget", 0}, {"backbuffer", 0}, {"viewerRenderTarget", 1}}},
    {kWordsViewportMode,
     {{"viewportFromRenderContext", 0},
      {"viewportFromParentRenderContext", 1},
      {"resetViewport", 2},
      {"fullRenderTargetViewport", 2}}},
    {kWordsAnimationTarget, {{"fixedFunction", 0}, {"vsConstants", 1}, {"psConstants", 2}}},
    {kWordsColorSource, {{"material", 0}, {"vertexDiffuse", 1}, {"vertexSpecular", 2}}},
    {kWordsTexCoordSource,
     {{"0", 0},
      {"1", 1},
      {"2", 2},
      {"3", 3},
      {"fromNormal", 0x100},
      {"fromPosition", 0x101},
      {"fromReflectionVector", 0x102}}},
    {kWordsTextureTransformCount, {{"disable", 0}, {"scalar", 1}, {"vector2", 2}, {"vector3", 3}, {"vector4", 4}}},
    {kWordsTextureProjection, {{"none", 0}, {"homogeneous", 1}}},
    {kWordsCullMode, {{"none", 0}, {"cullClockwise", 1}, {"cullCounterClockwise", 2}}},
    {kWordsFillMode, {{"wireframe", 0}, {"solid", 1}}},
    {kWordsShading, {{"flat", 0}, {"interpolate", 1}}},
    {kWordsBlendSide, {{"srcFactor", 0}, {"dstFactor", 1}}},
    {kWordsBlendFactor,
     {{"zero", 0},
      {"one", 1},
      {"srcColor", 2},
      {"invSrcColor", 3},
      {"srcAlpha", 4},
      {"invSrcAlpha", 5},
      {"destAlpha", 6},
      {"invDestAlpha", 7},
      {"destColor", 8},
      {"invDestColor", 9},
      {"srcAlphaSaturate", 10}}},
    {kWordsBlendOperation, {{"add", 0}, {"sub", 1}, {"min", 3}, {"max", 4}}},
    {kWordsAlphaComparison, kComparisons},
    {kWordsDepthComparison, kComparisons},
    {kWordsDepthFailCondition, {{"renderableIsNotTargetBounded", 1}}},
    {kWordsStencilComparison, kComparisons},
    {kWordsStencilOperation,
     {{"noWrite", 0},
      {"writeZero", 1},
      {"writeRef", 2},
      {"incrementSaturate", 3},
      {"decrementSaturate", 4},
      {"invert", 5},
      {"incrementWrap", 6},
      {"decrementWrap", 7}}},
    {kWordsFogMode, {{"none", 0}, {"exponential", 1}, {"exponential2", 2}, {"linear", 3}}},
    {kWordsAddressMode, {{"tile", 0}, {"mirror", 1}, {"clamp", 2}, {"borderColor", 3}}},
    {kWordsWrapFlag, {{"wrapCoord0", 1}, {"wrapCoord1", 2}, {"wrapCoord2", 4}, {"wrapCoord3", 8}}},
    {kWordsTextureFilter, {{"point", 0}, {"bilinear", 1}, {"anisotropic", 2}}},
    {kWordsMipFilter, {{"disabled", 0}, {"point", 1}, {"linear", 2}}},
    {kWordsBlendRegister,
     {{"outRegister", 0}, {"tempRegister", 1}, {"texture", 2}, {"diffuse", 3}, {"specular", 4}, {"colorScalar", 5}}},
    {kWordsRegisterModifier, {{"invert", 0x10}, {"alphaReplicate", 0x20}, {"alphaReplicateAndInvert", 0x30}}},
    {kWordsTextureBlendOperation,
     {{"select", 1},
      {"multiply", 3},
      {"multiplyScale1", 3},
      {"multiplyScale2", 4},
      {"multiplyScale4", 5},
      {"add", 6},
      {"addSigned", 7},
      {"addSignedScale1", 7},
      {"addSignedScale2", 8},
      {"addSmooth", 9},
      {"subtract", 10},
      {"lerpOutRegisterAlpha", 11},
      {"lerpDiffuseAlpha", 12},
      {"lerpTextureAlpha", 13},
      {"lerpColorScalarAlpha", 14},
      {"addAlphaMultiplied", 15},
      {"addInvAlphaMultiplied", 16},
      {"multiplyAddAlpha", 17},
      {"invMultiplyAddAlpha", 18},
      {"bumpEnvironmentMap", 19},
      {"bumpEnvironmentMapLuminance", 20},
      {"dotProduct3", 21},
      {"multiplyAdd", 22},
      {"lerp", 23}}},
    {kWordsConstantBinding,
     {{"geomToCamera", 0},
      {"cameraToGeom", 1},
      {"globalToCamera", 2},
      {"cameraToGlobal", 3},
      {"geomToGlobal", 4},
      {"globalToGeom", 5},
      {"clipToCamera", 6},
      {"cameraToClip", 7},
      {"clipToViewTarget", 8},
      {"geomToClip", 9},
      {"geomToClipFromParentView", 10},
      {"clipToGeom", 11},
      {"globalToClip", 12},
      {"clipToGlobal", 13},
      {"cameraToClipWithDepthOffset", 14},
      {"posesToCamera", 15},
      {"posesToCameraPacked", 16},
      {"morphWeights", 17},
      {"frameInfo", 18},
      {"frameTimeInfo", 18},
      {"ambientLight", 19},
      {"immediateData", 20},
      {"shapeColorIndex0", 22},
      {"linearFog", 23},
      {"allTextureLights", 24},
      {"allStandardLightData", 25},
      {"allStandardLightData2", 26},
      {"allStandardLightCameraSpaceDirections", 27},
      {"allStandardLightCameraSpacePositions", 28},
      {"allStandardLightColors", 29},
      {"allStandardLightColorsHalf", 30},
      {"allStandardLightSquaredRangesPacked", 31},
      {"allStandardLightFalloffRatesPacked", 32},
      {"allStandardLightSpotHelper1Packed", 33},
      {"allStandardLightSpotHelper2Packed", 34},
      {"allStandardLightExtraData", 35},
      {"allStandardLightLoopDataPerPixel", 36},
      {"allStandardLightLoopDataPerVertex", 37},
      {"perPixelLightColors", 38}}},
    {kWordsConstantType, {{"boolean", 0}, {"bool", 0}, {"integer", 1}, {"int", 1}, {"float", 2}}},
    {kWordsProgramTarget, {{"preprocessVertexProgram", 0}, {"vertexProgram", 1}, {"pixelProgram", 2}, {"fragments", 3}}},
    {kWordsProgramMethod, {{"addFragment", 0}, {"assemble", 1}, {"compile", 2}, {"link", 3}}},
    {kWordsRequirement, {{"unsupported", 0}, {"required", 1}}},
    {kWordsShaderFlag, {{"skin", 1}, {"morph", 2}}},
    {kWordsIntegerDeviceCap,
     {{"numSimultaneousRTs", 1},
      {"maxSimultaneousTextures", 3},
      {"maxVertexProgramVersionMajorHW", 4},
      {"maxVertexProgramVersionMinorHW", 5},
      {"maxPixelProgramVersionMajor", 8},
      {"maxPixelProgramVersionMinor", 9}}},
    {kWordsBooleanDeviceCap,
     {{"hasFixedFunctionVPHW", 0}, {"hasProgrammableVPHW", 2}, {"hasUByte4VertexType", 4}, {"hasCubeMapSupport", 6}}},
    {kWordsContextFlag, {{"skinning", 1}, {"morphing", 2}}},
};

// Returns the text of the error that Lookup throws for an unknown word. Exceptions of other types
// pass through and fail the calling test.
std::string LookupError(eMaterialWords table, const char* word) {
  try {
    // The value is dropped, as it only matters here whether the call throws.
    MaterialWords(table).Lookup(word);
  } catch (const nJQCommandParser::cError& e) {
    return e.GetText();
  }
  // Cannot be mistaken for an expected message, since those begin with "Unknown enum", so a word
  // found by mistake shows up as a mismatch.
  return "found";
}

}  // namespace

// Equal counts together with a hit for every listed name show that a table holds no further words:
// the names within a list are distinct, so an extra entry would make GetCount() larger than the
// list.
TEST(MaterialWords, EveryTableHoldsExactlyItsNamesAndValues) {
  // When kMaterialWordTableCount goes up, kTables needs a row too. ASSERT ends the test before the
  // loop if the numbers differ.
  ASSERT_EQ(kTables.size(), static_cast<size_t>(kMaterialWordTableCount));
  for (const sTableCase& t : kTables) {
    const cMaterialWordTable& table = MaterialWords(t.table);
    // EXPECT lets the walk go on after a mismatch, so one run reports the differences in all
    // tables.
    EXPECT_EQ(table.GetCount(), t.pairs.size()) << "table " << t.table;
    for (const auto& [name, value] : t.pairs) {
      EXPECT_EQ(table.Lookup(name), value) << "table " << t.table << " word " << name;
      // Given the full length, the counted overload must agree with the one that takes a
      // terminated string.
      EXPECT_EQ(table.Lookup(name, static_cast<uint32>(strlen(name))), value) << name;
      // Each name differs from its upper-cased first letter, which is not found.
      std::string other = name;
      // Upper and lower case are 32 apart in ASCII, so position becomes Position. A name that
      // starts with anything else moves on to the next character: the texture coordinate 3 becomes
      // 4, which is not a word.
      other[0] = static_cast<char>(other[0] >= 'a' && other[0] <= 'z' ? other[0] - 32 : other[0] + 1);
      if (other[0] != name[0]) {
        bool aliasHit = false;
        // The changed word can itself be a name of the same table: 0 becomes 1, which is also a
        // texture coordinate word. It would be found, so no error is expected for it.
        for (const auto& p : t.pairs) aliasHit |= other == p.first;
        if (!aliasHit) {
          EXPECT_EQ(LookupError(t.table, other.c_str()), "Unknown enum '" + other + "'");
        }
      }
    }
  }
}

// Near misses of several kinds: a wrong capital, a digit too many or out of range, an empty word,
// a trailing space and words that belong elsewhere. For example, subtract is a texture blend
// operation, while the blend operation table has sub, so a lookup must keep to its own table.
TEST(MaterialWords, MissesRaiseUnknownEnumWithTheWord) {
  const struct {
    eMaterialWords table;
    const char* word;
  } kMisses[] = {
      {kWordsAlphaComparison, "Accept"}, {kWordsDepthComparison, "Accept"}, {kWordsStencilComparison, "Accept"},
      {kWordsTexCoordSource, "00"},      {kWordsTexCoordSource, "4"},        {kWordsContextFlag, "Skinning"},
      {kWordsCullMode, ""},              {kWordsCullMode, "none "},          {kWordsBlendOperation, "subtract"},
      {kWordsVertexUsage, "Position"},   {kWordsTextureBlendOperation, "modulate"},
  };
  for (const auto& m : kMisses)
    EXPECT_EQ(LookupError(m.table, m.word), std::string("Unknown enum '") + m.word + "'") << m.word;
  // A counted word is matched over its length only, and a word with a NUL inside matches nothing.
  EXPECT_EQ(MaterialWords(kWordsCullMode).Lookup("nonexyz", 4), 0u);
  // No cull mode has the value 99, so the last check on it shows that a failed Find leaves the
  // output as it was.
  uint32 value = 99;
  // The explicit length 6 keeps the NUL and the x in the view. Without it the view would end at
  // the NUL and read none, which is in the table. Find reports the miss through its result, not by
  // an exception.
  EXPECT_FALSE(MaterialWords(kWordsCullMode).Find(std::string_view("none\0x", 6), &value));
  EXPECT_EQ(value, 99u);
  // The constants must equal the lengths of these words without the terminator, 15 here and 14 for
  // the next one.
  EXPECT_EQ(kEndShaderSourceLength, strlen("endShaderSource"));
  EXPECT_EQ(kParseCommandLength, strlen("__parseCommand"));
}
