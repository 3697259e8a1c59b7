/*
 * Computes textures texel by texel instead of loading them. Each generator clears *out, refuses
 * unusable arguments, lets NewImage make the image, writes its bytes and leaves through Hand,
 * which wraps the image in a texture carrying one reference for the caller. Float colours pass
 * through ColorBytes, which also turns them into the byte order of the image. The two cube
 * generators select one face after another as the image's current element and go back to face 0 at
 * the end.
 */
#include "scenegraph/core/SGProceduralTextures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "graphics/device/JQGraphic4Utility.h"
#include "math/GradientNoise.h"
#include "scenegraph/core/SGImageData.h"

namespace {

// A size the image can hold.
bool SizeFits(uint32 width, uint32 height) {
  // Zero is refused as well as too large a side, so the fill loops run on at least one texel.
  return width > 0 && height > 0 && width <= kImageMaxSide && height <= kImageMaxSide;
}

cJQRefPtr<cImageData> NewImage(uint32 width, uint32 height, uint32 levels, uint32 format, uint32 faces) {
  cJQRefPtr<cImageData> image(new cImageData());
  image->Init(width, height, levels, format, 1.0f, faces);
  return image;
}

// A texture of the kind holding the image, handed out with one reference.
bool Hand(cImageData* image, uint32 kind, cSGTexture** out) {
  // The caller owns the reference added here and has to release it.
  auto* texture = new cSGTexture(kind);
  texture->AddRef();
  texture->SetImage(image, 0);
  *out = texture;
  return true;
}

// Red, green, blue floats go in and blue, green, red bytes come out: {1, 0, 0} becomes 0, 0, 255.
void ColorBytes(const float rgb[3], uint8 bgr[3]) {
  bgr[0] = SGColorComponentToByte(rgb[2]);
  bgr[1] = SGColorComponentToByte(rgb[1]);
  bgr[2] = SGColorComponentToByte(rgb[0]);
}

// Weighting both ends, rather than adding t * (b - a) to a, gives exactly a at t = 0 and exactly b
// at t = 1 for finite colours.
void Lerp(const float a[3], const float b[3], float t, float out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = (1.0f - t) * a[k] + t * b[k];
}

// Every level i of a 24-bit image filled with the colour of hue(i, count).
template <class tHue>
bool HueLevels(uint32 width, uint32 height, cSGTexture** out, tHue hue) {
  if (!out) return false;
  *out = nullptr;
  if (!SizeFits(width, height)) return false;
  cJQRefPtr<cImageData> image = NewImage(width, height, 32, kImageFormatR8G8B8, 1);
  // The image may hold fewer levels than the 32 asked for, so the hue is computed from the count
  // it reports.
  const uint32 levels = image->GetLevelCount();
  for (uint32 i = 0; i < levels; ++i) {
    float rgb[3];
    HueSaturationValueToRGB(rgb, hue(i, levels), 1.0f, 1.0f);
    uint8 bgr[3];
    ColorBytes(rgb, bgr);
    uint8* bytes = image->GetLevelData(i);
    const uint32 size = image->GetLevelByteCount(i);
    // The bound b + 3 <= size keeps the last copy inside the level when its size is no multiple of
    // 3.
    for (uint32 b = 0; b + 3 <= size; b += 3) std::memcpy(bytes + b, bgr, 3);
  }
  return Hand(image.get(), kSGTextureKind2D, out);
}

}  // namespace

uint8 SGColorComponentToByte(float x) {
  // With the default rounding mode halves go to the even neighbour: 0.5 becomes 0 and 1.5 becomes
  // 2. A value that is not a number fails the first test below and gives 0.
  const float v = x * 256.0f;
  // Clamped as a float first, so that no value is converted out of range.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return uint8(std::nearbyint(v));
}

bool MakeNoiseTexture(uint32 width, uint32 height, uint32 seed, float horizontalPeriod, float verticalPeriod,
                      cSGTexture** out) {
  if (!out) return false;
  *out = nullptr;
  // A period of 0 would put every texel at an infinite coordinate, one that
  // is not a number at an undefined one.
  auto usable = [](float period) { return period != 0.0f && !std::isnan(period); };
  if (!SizeFits(width, height) || !usable(horizontalPeriod) || !usable(verticalPeriod)) return false;
  cJQRefPtr<cImageData> image = NewImage(width, height, 1, kImageFormatA8, 1);
  cJQRefPtr<cGradientNoise> noise(new cGradientNoise());
  noise->Init(2, seed);
  // A negative period is accepted and walks the noise in the opposite direction.
  const float sx = 1.0f / horizontalPeriod, sy = 1.0f / verticalPeriod;
  for (uint32 i = 0; i < height; ++i)
    for (uint32 j = 0; j < width; ++j) {
      const float value = noise->Fractal2(float(j) * sx, float(i) * sy, 1.0f, 0.5f, 1);
      // Row i = 0 lands in the last image row. The scaling maps noise of -1, 0 and 1 to 0, 0.5 and
      // 1.
      image->SetPixelAlpha(j, height - 1 - i, value * 0.5f + 0.5f, 0);
    }
  return Hand(image.get(), kSGTextureKind2D, out);
}

bool MakeHorizontalRampTexture(uint32 width, uint32 height, const float a[3], const float b[3], cSGTexture** out) {
  if (!out) return false;
  *out = nullptr;
  if (!SizeFits(width, height) || !a || !b) return false;
  cJQRefPtr<cImageData> image = NewImage(width, height, 1, kImageFormatR8G8B8, 1);
  uint8* bytes = image->GetLevelData(0);
  const uint32 pitch = image->GetPitch(0);
  for (uint32 c = 0; c < width; ++c) {
    float rgb[3];
    // Dividing by width - 1 makes the last column exactly b: five columns get t = 0, 0.25, 0.5,
    // 0.75 and 1. The test keeps a single column from dividing by 0.
    Lerp(a, b, width > 1 ? float(c) / float(width - 1) : 0.0f, rgb);
    ColorBytes(rgb, bytes + size_t(c) * 3);
  }
  // Every row of a horizontal ramp is alike, so row 0 is copied down. Rows start pitch bytes
  // apart, but only the width * 3 bytes of texels are copied.
  for (uint32 r = 1; r < height; ++r) std::memcpy(bytes + size_t(r) * pitch, bytes, size_t(width) * 3);
  return Hand(image.get(), kSGTextureKind2D, out);
}

bool MakeVerticalRampTexture(uint32 width, uint32 height, const float a[3], const float b[3], cSGTexture** out) {
  if (!out) return false;
  *out = nullptr;
  if (!SizeFits(width, height) || !a || !b) return false;
  cJQRefPtr<cImageData> image = NewImage(width, height, 1, kImageFormatR8G8B8, 1);
  uint8* bytes = image->GetLevelData(0);
  const uint32 pitch = image->GetPitch(0);
  for (uint32 r = 0; r < height; ++r) {
    float rgb[3];
    // As in the horizontal ramp, a single row takes t = 0 and so colour a.
    Lerp(a, b, height > 1 ? float(r) / float(height - 1) : 0.0f, rgb);
    uint8 bgr[3];
    ColorBytes(rgb, bgr);
    for (uint32 c = 0; c < width; ++c) std::memcpy(bytes + size_t(r) * pitch + size_t(c) * 3, bgr, 3);
  }
  return Hand(image.get(), kSGTextureKind2D, out);
}

bool MakeMipTestTexture(uint32 width, uint32 height, cSGTexture** out) {
  // The division is an integer one, so hues are whole degrees: 4 levels give 0, 90, 180 and 270,
  // while 7 levels start 0, 51, 102.
  return HueLevels(width, height, out, [](uint32 i, uint32 n) { return float(i * 360 / n); });
}

bool MakeHueLevelTexture(uint32 width, uint32 height, float startHue, float hueStep, cSGTexture** out) {
  // The level count plays no part here, so level i has the same hue in textures of different
  // sizes. That lets the density view show which level is sampled.
  return HueLevels(width, height, out, [=](uint32 i, uint32) { return startHue + float(i) * hueStep; });
}

bool MakeColouredCubeTexture(uint32 edge, cSGTexture** out) {
  if (!out) return false;
  *out = nullptr;
  if (!SizeFits(edge, edge)) return false;
  static const float kFaces[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
  cJQRefPtr<cImageData> image = NewImage(edge, edge, 1, kImageFormatA8R8G8B8, 6);
  for (uint32 f = 0; f < 6; ++f) {
    // GetLevelData answers for the current element, so the face has to be selected before its
    // bytes are fetched.
    image->SetCurrentElement(f);
    uint8 pixel[4];
    ColorBytes(kFaces[f], pixel);
    pixel[3] = 255;
    uint8* bytes = image->GetLevelData(0);
    const uint32 size = image->GetLevelByteCount(0);
    for (uint32 b = 0; b + 4 <= size; b += 4) std::memcpy(bytes + b, pixel, 4);
  }
  image->SetCurrentElement(0);
  return Hand(image.get(), kSGTextureKindCube, out);
}

bool MakeFalloffCubeTexture(uint32 edge, float low, float high, const cVector3& direction, sint32 exponent,
                            cSGTexture** out) {
  if (!out) return false;
  *out = nullptr;
  // The texel direction divides by half the edge: a cube needs two texels
  // a side.
  if (edge < 2 || !SizeFits(edge, edge)) return false;
  cJQRefPtr<cImageData> image = NewImage(edge, edge, 1, kImageFormatA8, 6);
  // Negating in 64 bits keeps the lowest sint32 in range: -2147483648 gives the power 2147483648.
  const uint32 power = exponent < 0 ? uint32(-(sint64(exponent))) : uint32(exponent);
  for (uint32 f = 0; f < 6; ++f) {
    image->SetCurrentElement(f);
    uint8* bytes = image->GetLevelData(0);
    const uint32 pitch = image->GetPitch(0);
    for (uint32 r = 0; r < edge; ++r)
      for (uint32 c = 0; c < edge; ++c) {
        float dir[3];
        CubeMapTexelDirection(dir, f, sint32(c), sint32(r), sint32(edge));
        // Only the texel direction is normalized. The caller's direction is used as given, so its
        // length scales the dot product.
        const cVector3 d = cVector3(dir[0], dir[1], dir[2]).Normalized();
        // The power by repeated squaring.
        float base = cVector3::Dot(d, direction), p = 1.0f;
        // For power 5 (binary 101) p takes base, skips base^2 and takes base^4. Power 0 leaves p
        // at 1, which makes the whole cube `high`.
        for (uint32 e = power; e; e >>= 1, base *= base)
          if (e & 1) p *= base;
        if (exponent < 0) p = 1.0f / p;
        float value = std::fabs(p) * (high - low) + low;
        // Clamped as a float: an infinite or undefined value never reaches
        // the conversion.
        value = value > 0.0f ? std::min(value, 255.0f) : 0.0f;
        // The conversion truncates, unlike SGColorComponentToByte: a dot product of 0.5 squared
        // with low 0 and high 255 gives 63.75, stored as 63.
        bytes[size_t(r) * pitch + c] = uint8(value);
      }
  }
  image->SetCurrentElement(0);
  return Hand(image.get(), kSGTextureKindCube, out);
}

bool SGDensityViewTexture(uint32 samplerState, uint32 width, uint32 height, bool exists, std::string& name,
                          cSGTexture** made) {
  if (made) *made = nullptr;
  // All four bits are needed: 0x3C00 passes, 0x1C00 does not. On a refusal `name` keeps its old
  // content.
  if ((samplerState & 0x3C00) != 0x3C00) return false;
  char text[48];
  std::snprintf(text, sizeof text, "texDensity_%d_%d", int(width), int(height));
  name = text;
  // The generator's answer is not passed on: for a size it refuses, the name is still returned
  // with true and *made stays null.
  if (!exists && made && width > 0 && height > 0) MakeHueLevelTexture(width, height, 240.0f, 60.0f, made);
  return true;
}
