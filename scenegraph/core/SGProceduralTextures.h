#pragma once
// Textures computed instead of loaded, for the sampler switches of the
// material-definition language ("noise", "rampH", "rampV", "mipTest",
// "normalizationCubeMap", "alphaFalloffCubeMap" and the density view): each
// generator fills a new texture image and hands back a scene-graph texture
// holding it, with one reference, for the caller to register under the
// sampler's texture name. The texture filler paints device textures when
// they are created or restored.
//
// Generator arguments come from material scripts: a refusal (a size of 0 or
// above the image limit, a period of 0, a cube edge below 2) makes nothing
// and sets *out to null.
#include <string>

#include "math/MathTypes.h"
#include "scenegraph/core/SGTexture.h"

// Colour components as floats become bytes by round(x * 256) clamped to
// 0..255 (1.0 gives 255, 0.5 gives 128).
uint8 SGColorComponentToByte(float x);

// One level of 8-bit values, filled bottom-up: texel (j, height - 1 - i) is
// fractal noise (one octave) at (j / horizontalPeriod, i / verticalPeriod)
// times 0.5 plus 0.5.
bool MakeNoiseTexture(uint32 width, uint32 height, uint32 seed, float horizontalPeriod, float verticalPeriod,
                      cSGTexture** out);
// One level of 24-bit colour (blue, green, red): column c (row r) is
// (1 - t) a + t b with t = c / (width - 1) (r / (height - 1)); a ramp one
// column (row) wide is colour a. Colours are red, green, blue.
bool MakeHorizontalRampTexture(uint32 width, uint32 height, const float a[3], const float b[3], cSGTexture** out);
bool MakeVerticalRampTexture(uint32 width, uint32 height, const float a[3], const float b[3], cSGTexture** out);
// 24-bit colour with every level the image can have (up to 32 asked): level
// i of N is the fully saturated colour of hue i * 360 / N degrees.
bool MakeMipTestTexture(uint32 width, uint32 height, cSGTexture** out);
// The same with level i of hue startHue + i * hueStep degrees.
bool MakeHueLevelTexture(uint32 width, uint32 height, float startHue, float hueStep, cSGTexture** out);
// A cube of six faces of one level (32-bit colour), faces 0-5 red, green,
// blue, yellow, cyan and magenta.
bool MakeColouredCubeTexture(uint32 edge, cSGTexture** out);
// A cube of six faces of 8-bit values: for each texel's direction d (unit
// length), p = dot(d, direction) to the integer power |exponent| (its
// reciprocal for a negative exponent), value |p| * (high - low) + low,
// clamped to 0..255 as a float before it becomes a byte.
bool MakeFalloffCubeTexture(uint32 edge, float low, float high, const cVector3& direction, sint32 exponent,
                            cSGTexture** out);

// The density view of a sampler: when the sampler state has all of bits
// 10-13 set, its texture is replaced by "texDensity_<width>_<height>" (the
// size of level 0 of the sampler's 2D texture). Returns true with the name
// when the state asks for the view; when no texture of that name `exists`
// yet and both sizes are above 0, *made gets the hue-level texture (start
// hue 240, step 60) to register under it, else null.
bool SGDensityViewTexture(uint32 samplerState, uint32 width, uint32 height, bool exists, std::string& name,
                          cSGTexture** made);

// The filler of a procedural device texture: asked to fill the texture's
// level 0 each time it is created or restored. The base fill paints every
// byte of every row 0xFF (white, opaque); derived fillers (skin compositing,
// text billboards) replace Fill.
class cTextureFiller : public cSGTextureProvider {
 public:
  void Paint(cIJQGraphic4Surface* surface) final { Fill(surface); }
  virtual void Fill(cIJQGraphic4Surface* level0) { cSGTextureProvider::Paint(level0); }
};
