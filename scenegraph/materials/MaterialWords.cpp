/*
 * Turns the words of material scripts into the numbers the rest of the code works with. Each word
 * list is a constant array of name and value pairs ended by a null name, and kLists puts the
 * arrays in the order of eMaterialWords. The first call of MaterialWords builds a searchable table
 * from every list, and later calls hand out references to those same tables. A caller picks its
 * table by enum value and then asks Lookup, which throws on an unknown word, or Find, which
 * reports it with false.
 */
#include "scenegraph/materials/MaterialWords.h"

#include <string>
#include <vector>

#include "command/JQCommandError.h"

namespace {

// Entries hold signed values, so a number with the top bit set is stored as a negative one:
// 0x89D92BA0 becomes -1982256224. Find and Lookup cast back to uint32, which restores the same 32
// bits.
constexpr sJQCommandEnumEntry W(const char* name, uint32 value) { return {name, static_cast<sint32>(value)}; }
// A list has no stored length, so its null name is the only mark of where it stops. A new list
// must end with this entry too, or a reader runs past the array.
constexpr sJQCommandEnumEntry kEnd{nullptr, 0};

// Eight of these values, such as 0xDB830795 for "color", have the top bit set. Code that walks
// GetList must cast them to uint32 before it compares them with unsigned numbers.
const sJQCommandEnumEntry kVertexUsage[] = {
    W("position", 0x5B830781),      W("normal", 0x3B83078B),       W("tangent", 0x89D92BA0),
    W("binormal", 0x69D92B93),      W("color", 0xDB830795),        W("texcoord", 0xBB8307AB),
    W("blendindices", 0xFBD70111),  W("blendweights", 0x3BD70105), W("targetindices", 0xDCF2CFDC),
    W("positiondelta", 0x5CF2CFE1), W("normaldelta", 0xCB6F3A6A), W("colordelta", 0xEB720693),
    W("texcoorddelta", 0xCB7206A1), kEnd};
const sJQCommandEnumEntry kVertexElementType[] = {W("float", 0),    W("vector2f", 1), W("vector3f", 2),
                                                  W("vector4f", 3), W("ubyte4", 4),   W("argb", 5),
                                                  kEnd};
const sJQCommandEnumEntry kWaveform[] = {W("sawtooth", 0), W("triangular", 1), W("sine", 2), kEnd};
const sJQCommandEnumEntry kLightType[] = {
    W("ambient", 0),   W("directional", 1), W("point", 2), W("spot", 3),   W("environmentCube", 4),
    W("linearFog", 5), W("drawState", 6),   W("user0", 7), W("user1", 8),  W("user2", 9),
    W("user3", 10),    W("user4", 11),      kEnd};
// Two words share the value 0, so a number from this table cannot be turned back into one certain
// word.
const sJQCommandEnumEntry kRenderTargetKind[] = {W("viewerCompositingTarget", 0), W("backbuffer", 0),
                                                 W("viewerRenderTarget", 1), kEnd};
// "resetViewport" and "fullRenderTargetViewport" are two spellings of value 2, and code that
// receives the value cannot tell which was written.
const sJQCommandEnumEntry kViewportMode[] = {W("viewportFromRenderContext", 0),
                                             W("viewportFromParentRenderContext", 1), W("resetViewport", 2),
                                             W("fullRenderTargetViewport", 2), kEnd};
const sJQCommandEnumEntry kAnimationTarget[] = {W("fixedFunction", 0), W("vsConstants", 1), W("psConstants", 2),
                                                kEnd};
const sJQCommandEnumEntry kColorSource[] = {W("material", 0), W("vertexDiffuse", 1), W("vertexSpecular", 2), kEnd};
// The digits are words here, matched as text: "3" gives 3, while "4" and "03" are unknown. The
// named sources start at 0x100, which keeps them clear of the plain numbers.
const sJQCommandEnumEntry kTexCoordSource[] = {W("0", 0),
                                               W("1", 1),
                                               W("2", 2),
                                               W("3", 3),
                                               W("fromNormal", 0x100),
                                               W("fromPosition", 0x101),
                                               W("fromReflectionVector", 0x102),
                                               kEnd};
// The value is also the number of components: "disable" gives 0 and "vector3" gives 3.
const sJQCommandEnumEntry kTextureTransformCount[] = {W("disable", 0), W("scalar", 1),  W("vector2", 2),
                                                      W("vector3", 3), W("vector4", 4), kEnd};
const sJQCommandEnumEntry kTextureProjection[] = {W("none", 0), W("homogeneous", 1), kEnd};
const sJQCommandEnumEntry kCullMode[] = {W("none", 0), W("cullClockwise", 1), W("cullCounterClockwise", 2), kEnd};
const sJQCommandEnumEntry kFillMode[] = {W("wireframe", 0), W("solid", 1), kEnd};
const sJQCommandEnumEntry kShading[] = {W("flat", 0), W("interpolate", 1), kEnd};
const sJQCommandEnumEntry kBlendSide[] = {W("srcFactor", 0), W("dstFactor", 1), kEnd};
const sJQCommandEnumEntry kBlendFactor[] = {
    W("zero", 0),         W("one", 1),          W("srcColor", 2),     W("invSrcColor", 3),
    W("srcAlpha", 4),     W("invSrcAlpha", 5),  W("destAlpha", 6),    W("invDestAlpha", 7),
    W("destColor", 8),    W("invDestColor", 9), W("srcAlphaSaturate", 10), kEnd};
// No word has the value 2, so a value is not a position in the list: "min" stands at index 2 but
// gives 3.
const sJQCommandEnumEntry kBlendOperation[] = {W("add", 0), W("sub", 1), W("min", 3), W("max", 4), kEnd};
// Alpha, depth and stencil comparisons are three tables with the same pairs.
const sJQCommandEnumEntry kComparison[] = {
    W("reject", 0),           W("acceptIfLess", 1),     W("acceptIfEqual", 2),
    W("acceptIfLessOrEqual", 3), W("acceptIfGreater", 4), W("acceptIfNotEqual", 5),
    W("acceptIfGreaterOrEqual", 6), W("accept", 7),     kEnd};
// The only word gives 1, so a successful lookup here never yields 0.
const sJQCommandEnumEntry kDepthFailCondition[] = {W("renderableIsNotTargetBounded", 1), kEnd};
const sJQCommandEnumEntry kStencilOperation[] = {
    W("noWrite", 0),           W("writeZero", 1), W("writeRef", 2),      W("incrementSaturate", 3),
    W("decrementSaturate", 4), W("invert", 5),    W("incrementWrap", 6), W("decrementWrap", 7),
    kEnd};
const sJQCommandEnumEntry kFogMode[] = {W("none", 0), W("exponential", 1), W("exponential2", 2), W("linear", 3),
                                        kEnd};
const sJQCommandEnumEntry kAddressMode[] = {W("tile", 0), W("mirror", 1), W("clamp", 2), W("borderColor", 3), kEnd};
// Each word is a bit of its own, so values can be combined with OR without loss: wrapCoord0 and
// wrapCoord2 together make 5.
const sJQCommandEnumEntry kWrapFlag[] = {W("wrapCoord0", 1), W("wrapCoord1", 2), W("wrapCoord2", 4),
                                         W("wrapCoord3", 8), kEnd};
const sJQCommandEnumEntry kTextureFilter[] = {W("point", 0), W("bilinear", 1), W("anisotropic", 2), kEnd};
// "point" is 1 in this table but 0 in kTextureFilter. The same word can differ between tables, so
// the right table matters as much as the word.
const sJQCommandEnumEntry kMipFilter[] = {W("disabled", 0), W("point", 1), W("linear", 2), kEnd};
// The values stay below 0x10, which leaves the bits used by kRegisterModifier free.
const sJQCommandEnumEntry kBlendRegister[] = {W("outRegister", 0), W("tempRegister", 1), W("texture", 2),
                                              W("diffuse", 3),     W("specular", 4),     W("colorScalar", 5),
                                              kEnd};
// Modifiers use bits 4 and 5 and can be joined to a kBlendRegister value: "diffuse" (3) with
// "alphaReplicateAndInvert" (0x30) makes 0x33. That last word is the OR of the other two.
const sJQCommandEnumEntry kRegisterModifier[] = {W("invert", 0x10), W("alphaReplicate", 0x20),
                                                 W("alphaReplicateAndInvert", 0x30), kEnd};
// "multiply" and "multiplyScale1" are both 3, and "addSigned" and "addSignedScale1" are both 7. No
// word gives 0 or 2, so the values must not be derived from the order of the list.
const sJQCommandEnumEntry kTextureBlendOperation[] = {
    W("select", 1),
    W("multiply", 3),
    W("multiplyScale1", 3),
    W("multiplyScale2", 4),
    W("multiplyScale4", 5),
    W("add", 6),
    W("addSigned", 7),
    W("addSignedScale1", 7),
    W("addSignedScale2", 8),
    W("addSmooth", 9),
    W("subtract", 10),
    W("lerpOutRegisterAlpha", 11),
    W("lerpDiffuseAlpha", 12),
    W("lerpTextureAlpha", 13),
    W("lerpColorScalarAlpha", 14),
    W("addAlphaMultiplied", 15),
    W("addInvAlphaMultiplied", 16),
    W("multiplyAddAlpha", 17),
    W("invMultiplyAddAlpha", 18),
    W("bumpEnvironmentMap", 19),
    W("bumpEnvironmentMapLuminance", 20),
    W("dotProduct3", 21),
    W("multiplyAdd", 22),
    W("lerp", 23),
    kEnd};
// "frameInfo" and "frameTimeInfo" both give 18, and the numbers go from 20 to 22 with no word for
// 21. Because of both, a word's value differs from its index in parts of the list.
const sJQCommandEnumEntry kConstantBinding[] = {
    W("geomToCamera", 0),
    W("cameraToGeom", 1),
    W("globalToCamera", 2),
    W("cameraToGlobal", 3),
    W("geomToGlobal", 4),
    W("globalToGeom", 5),
    W("clipToCamera", 6),
    W("cameraToClip", 7),
    W("clipToViewTarget", 8),
    W("geomToClip", 9),
    W("geomToClipFromParentView", 10),
    W("clipToGeom", 11),
    W("globalToClip", 12),
    W("clipToGlobal", 13),
    W("cameraToClipWithDepthOffset", 14),
    W("posesToCamera", 15),
    W("posesToCameraPacked", 16),
    W("morphWeights", 17),
    W("frameInfo", 18),
    W("frameTimeInfo", 18),
    W("ambientLight", 19),
    W("immediateData", 20),
    W("shapeColorIndex0", 22),
    W("linearFog", 23),
    W("allTextureLights", 24),
    W("allStandardLightData", 25),
    W("allStandardLightData2", 26),
    W("allStandardLightCameraSpaceDirections", 27),
    W("allStandardLightCameraSpacePositions", 28),
    W("allStandardLightColors", 29),
    W("allStandardLightColorsHalf", 30),
    W("allStandardLightSquaredRangesPacked", 31),
    W("allStandardLightFalloffRatesPacked", 32),
    W("allStandardLightSpotHelper1Packed", 33),
    W("allStandardLightSpotHelper2Packed", 34),
    W("allStandardLightExtraData", 35),
    W("allStandardLightLoopDataPerPixel", 36),
    W("allStandardLightLoopDataPerVertex", 37),
    W("perPixelLightColors", 38),
    kEnd};
// The long and short spellings of a type give the same value: "boolean" and "bool" are 0,
// "integer" and "int" are 1.
const sJQCommandEnumEntry kConstantType[] = {W("boolean", 0), W("bool", 0), W("integer", 1), W("int", 1),
                                             W("float", 2),   kEnd};
const sJQCommandEnumEntry kProgramTarget[] = {W("preprocessVertexProgram", 0), W("vertexProgram", 1),
                                              W("pixelProgram", 2), W("fragments", 3), kEnd};
const sJQCommandEnumEntry kProgramMethod[] = {W("addFragment", 0), W("assemble", 1), W("compile", 2), W("link", 3),
                                              kEnd};
const sJQCommandEnumEntry kRequirement[] = {W("unsupported", 0), W("required", 1), kEnd};
// These are single bits that can be joined, so "skin" with "morph" makes 3. kContextFlag has the
// same numbers under other words, and "skinning" is unknown here.
const sJQCommandEnumEntry kShaderFlag[] = {W("skin", 1), W("morph", 2), kEnd};
const sJQCommandEnumEntry kIntegerDeviceCap[] = {W("numSimultaneousRTs", 1),
                                                 W("maxSimultaneousTextures", 3),
                                                 W("maxVertexProgramVersionMajorHW", 4),
                                                 W("maxVertexProgramVersionMinorHW", 5),
                                                 W("maxPixelProgramVersionMajor", 8),
                                                 W("maxPixelProgramVersionMinor", 9),
                                                 kEnd};
// The values overlap those of kIntegerDeviceCap: 4 is "hasUByte4VertexType" here and
// "maxVertexProgramVersionMajorHW" there. A capability number therefore means something only
// together with the table it came from.
const sJQCommandEnumEntry kBooleanDeviceCap[] = {W("hasFixedFunctionVPHW", 0), W("hasProgrammableVPHW", 2),
                                                 W("hasUByte4VertexType", 4), W("hasCubeMapSupport", 6), kEnd};
const sJQCommandEnumEntry kContextFlag[] = {W("skinning", 1), W("morphing", 2), kEnd};

// The position in this array is the eMaterialWords value, so both orders must change together. Too
// many entries fail to compile, but with one too few the last pointer is silently null.
// kComparison appears three times, at 17, 18 and 20, for the alpha, depth and stencil tests.
const sJQCommandEnumEntry* const kLists[kMaterialWordTableCount] = {
    kVertexUsage,      kVertexElementType,     kWaveform,           kLightType,         kRenderTargetKind,
    kViewportMode,     kAnimationTarget,       kColorSource,        kTexCoordSource,    kTextureTransformCount,
    kTextureProjection, kCullMode,             kFillMode,           kShading,           kBlendSide,
    kBlendFactor,      kBlendOperation,        kComparison,         kComparison,        kDepthFailCondition,
    kComparison,       kStencilOperation,      kFogMode,            kAddressMode,       kWrapFlag,
    kTextureFilter,    kMipFilter,             kBlendRegister,      kRegisterModifier,  kTextureBlendOperation,
    kConstantBinding,  kConstantType,          kProgramTarget,      kProgramMethod,     kRequirement,
    kShaderFlag,       kIntegerDeviceCap,      kBooleanDeviceCap,   kContextFlag};

struct Tables {
  std::vector<cMaterialWordTable> tables;
  Tables() {
    tables.reserve(kMaterialWordTableCount);
    // Every table is built in place from its list pointer, and the reserve above means that none
    // has to be moved while the vector fills.
    for (const sJQCommandEnumEntry* list : kLists) tables.emplace_back(list);
  }
};

// Built on first use and never changed afterwards.
const Tables& AllTables() {
  // A function-local static is initialised once, even when several threads make the first call
  // together. The vector does not change after that, so references into it stay good until the
  // program ends.
  static const Tables tables;
  return tables;
}

}  // namespace

// Takes a word that need not end in a NUL, such as a slice of script text, and copies exactly
// length bytes. The copy also supplies the terminated text for the error message.
uint32 cMaterialWordTable::Lookup(const char* word, uint32 length) const {
  std::string text(word, length);
  uint32 value = 0;
  if (!Find(text, &value)) throw nJQCommandParser::cError("Unknown enum '%s'", text.c_str());
  return value;
}

bool cMaterialWordTable::Find(std::string_view word, uint32* value) const {
  // The result goes to a local first, so *value stays as it was when the word is unknown.
  sint32 v = 0;
  // A word with a NUL byte inside matches no name.
  if (word.find('\0') != std::string_view::npos) return false;
  // A string_view may lack a terminator and the table wants a C string, hence the temporary copy.
  if (!mTable.Find(std::string(word).c_str(), &v)) return false;
  // A null value pointer is allowed, for callers that only want to know whether the word exists.
  if (value) *value = static_cast<uint32>(v);
  return true;
}

// at() checks the index, so kMaterialWordTableCount or anything above it throws std::out_of_range
// instead of reading past the tables.
const cMaterialWordTable& MaterialWords(eMaterialWords table) { return AllTables().tables.at(table); }
