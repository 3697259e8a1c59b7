#pragma once
// Texture images ("_txtr", cImageData) and their mip levels ("_lifo",
// cLevelInfo): pixel formats 1-9, elements (one, or six for a cube map) each
// with a chain of levels from the largest down, the stored record forms of
// every version, size reduction on load, levels stored by name, pixel access,
// fills, mip generation and format conversion.
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/core/JQUnknown.h"
#include "scenegraph/core/SGResource.h"

enum : uint32 {
  kImageFormatNone = 0,
  kImageFormatA8R8G8B8 = 1,
  kImageFormatR8G8B8 = 2,
  kImageFormatA8 = 3,
  kImageFormatDXT1 = 4,
  kImageFormatDXT3 = 5,
  kImageFormatL8 = 6,
  kImageFormatL16 = 7,
  kImageFormatDXT5 = 8,
  kImageFormatNormalMap = 9,
};

// Limits a stored image must keep to be read.
constexpr uint32 kImageMaxSide = 8192;
constexpr uint32 kImageMaxLevels = 16;
constexpr uint32 kImageMaxElements = 6;

// What the pixel-format table describes of a format code.
struct sSGPixelFormat {
  uint32 mnD3DFormat;  // the Direct3D format number, 0 for none
  uint32 mnBitsPerPixel;
  uint32 mnBlockSize;  // 4 for block-compressed formats, else 1
  uint8 mnAlphaBits, mnRedBits, mnGreenBits, mnBlueBits, mnLuminanceBits;
};
const sSGPixelFormat* SGPixelFormatOf(uint32 format);

bool SGIsBlockFormat(uint32 format);
// Bytes per row (per row of 4 x 4 blocks for block formats); 0 for an unknown code.
uint32 SGLevelPitch(uint32 format, uint32 width);
// Bytes of a level; 0 for an unknown code.
uint32 SGLevelByteSize(uint32 format, uint32 width, uint32 height);
// Float channel to byte: round(v x 255), clamped, so that byte / 255 written
// back gives the same byte. Byte to float: byte / 255.
uint8 SGChannelToByte(float32 v);
float32 SGByteToChannel(uint8 b);

// The bytes of a level: a vector whose `resize` leaves new bytes unset (for
// levels whose every byte is written at once, such as a decoded picture);
// construction or `assign` with a value fills as usual.
template <class T>
struct sSGUnsetAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = sSGUnsetAllocator<U>;
  };
  sSGUnsetAllocator() = default;
  template <class U>
  sSGUnsetAllocator(const sSGUnsetAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
using tSGLevelBytes = std::vector<uint8, sSGUnsetAllocator<uint8>>;

class cLevelInfo final : public cSGResource {
 public:
  cLevelInfo() = default;
  // A level of the size with a buffer of its byte size, zero-filled unless
  // `cleared` is false (then every byte must be written before use).
  static cLevelInfo* Make(uint32 width, uint32 height, uint32 format, bool cleared = true);

  bool QueryInterface(uint32 iid, void** out) override;
  cSGClassDescriptor GetClassDescriptor() const override { return {"cLevelInfo", kClsidLevelInfo, 9}; }
  bool Read(cISGResourceReader& in) override;
  bool Write(cISGResourceWriter& out) override;
  const char* GetNameSuffix() const override { return "_lifo"; }
  const char* GetTypeCode() const override { return "6li"; }

  // Size, pitch, byte size, bytes and the stored-by-name flag; not the name.
  void AssignFrom(const cLevelInfo& other);
  void SetStoredByName(bool on) { mbStoredByName = on; }
  bool IsStoredByName() const { return mbStoredByName; }

  uint32 mnWidth = 0, mnHeight = 0, mnPitch = 0, mnByteSize = 0;
  bool mbStoredByName = false;
  tSGLevelBytes mBytes;
};

struct cImageElement {
  std::deque<cJQRefPtr<cLevelInfo>> mLevels;
  float32 mColor[4] = {1, 1, 1, 1};  // alpha, red, green, blue
  float32 mfAmplitude = 10.0f;
};

class cImageData final : public cSGResource {
 public:
  cImageData() = default;

  bool QueryInterface(uint32 iid, void** out) override;
  cSGClassDescriptor GetClassDescriptor() const override { return {"cImageData", kClsidImageData, 9}; }
  bool Read(cISGResourceReader& in) override;
  bool Write(cISGResourceWriter& out) override;
  const char* GetNameSuffix() const override { return "_txtr"; }
  const char* GetTypeCode() const override { return "6tx"; }

  // A new image (one reference) sharing this image's level objects; no name.
  cImageData* Clone() const;
  void Init(uint32 width, uint32 height, uint32 levelCount, uint32 format, float32 aux, uint32 elementCount);
  // Init leaving the levels' bytes unset, for a caller that writes every
  // byte of every level straight after (a decoded picture): no pass clearing
  // them first.
  void InitUnset(uint32 width, uint32 height, uint32 levelCount, uint32 format, float32 aux, uint32 elementCount);
  void SetCurrentElement(uint32 index) { mnCurrent = index; }
  uint8* GetLevelData(uint32 level) { return Level(level).mBytes.data(); }
  void SetAuxValue(float32 v) { mfAux = v; }
  void SetColor(const float32 argb[4]);
  void SetNormalMapAmplitude(float32 v) { Element().mfAmplitude = v; }
  void SetText(const char* text) { msText = text ? text : ""; }
  void GenerateMipmaps();
  void DropLargestLevels(uint32 count);
  bool ConvertFormat(uint32 format);
  void FillRGB(const float32 rgb[3], sint32 level);
  void FillARGB(const float32 argb[4], sint32 level);
  void SetPixelRGB(uint32 x, uint32 y, const float32 rgb[3], uint32 level);
  void SetPixelARGB(uint32 x, uint32 y, const float32 argb[4], uint32 level);
  void SetPixelAlpha(uint32 x, uint32 y, float32 a, uint32 level);
  cLevelInfo* GetLevelResource(uint32 level) { return &Level(level); }
  void SetLevelStoredByName(uint32 level, bool on) { Level(level).SetStoredByName(on); }
  bool HasPixels() const;
  uint32 GetElementCount() const { return uint32(mElements.size()); }
  uint32 GetWidth(uint32 level) const { return Level(level).mnWidth; }
  uint32 GetHeight(uint32 level) const { return Level(level).mnHeight; }
  uint32 GetPitch(uint32 level) const { return Level(level).mnPitch; }
  uint32 GetTotalByteCount() const;
  uint32 GetLevelByteCount(uint32 level) const;
  uint32 GetLevelCount() const;
  uint32 GetFormat() const { return mnFormat; }
  const sSGPixelFormat* GetPixelFormatDescriptor() const { return SGPixelFormatOf(mnFormat); }
  float32 GetAuxValue() const { return mfAux; }
  void GetColor(float32 argb[4]) const;
  float32 GetNormalMapAmplitude() const { return Element().mfAmplitude; }
  const char* GetText() const { return msText.empty() ? nullptr : msText.c_str(); }
  void GetPixelRGB(uint32 x, uint32 y, uint32 level, float32 rgb[3]) const;
  void GetPixelARGB(uint32 x, uint32 y, uint32 level, float32 argb[4]) const;
  float32 GetPixelAlpha(uint32 x, uint32 y, uint32 level) const;

  // The stored-data reduction (levels skipped on load) used while no
  // property service answers; -1 (the default) reads the properties.
  static void SetSizeReductionOverride(sint32 levels);

  // Chain helpers, public for the loaders and tests.
  static void BuildLevelChain(cImageElement& element, uint32 width, uint32 height, uint32 count, uint32 format,
                              bool cleared = true);
  static uint32 SumLevelBytes(uint32 n, uint32 format, uint32& width, uint32& height);

 private:
  void InitLevels(uint32 width, uint32 height, uint32 levelCount, uint32 format, float32 aux, uint32 elementCount,
                  bool clear);

 public:

  // The name of the level that could not be fetched by the last Read that
  // fell back to the placeholder (empty otherwise).
  const std::string& GetMissingLevelName() const { return msMissing; }

 private:
  ~cImageData() override = default;
  cImageElement& Element() { return mElements[mnCurrent]; }
  const cImageElement& Element() const { return mElements[mnCurrent]; }
  cLevelInfo& Level(uint32 i) { return *mElements[mnCurrent].mLevels[i]; }
  const cLevelInfo& Level(uint32 i) const { return *mElements[mnCurrent].mLevels[i]; }
  // 1 read, 0 a level by name missing (name in msMissing), -1 damaged data.
  int ReadElementLevels(cISGResourceReader& in, cImageElement& element, uint32 version, uint32 skip);
  bool ReadElementTail(cISGResourceReader& in, cImageElement& element, uint32 version);
  // Read without restoring anything when the record fails.
  bool ReadRecord(cISGResourceReader& in);
  void MakePlaceholder(uint32 width, uint32 height);

  uint32 mnFormat = 0;
  float32 mfAux = 1.0f;
  std::vector<cImageElement> mElements;
  uint32 mnCurrent = 0;
  std::string msText;
  std::string msMissing;
};

// Pixel work shared by conversion, mip generation and loading: decode a level
// of any format into 32-bit B, G, R, A rows (w x 4 bytes each), and encode
// such rows into a level of any format.
void SGDecodeToBGRA(uint32 format, const uint8* bytes, uint32 width, uint32 height, uint32 pitch,
                    std::vector<uint8>& out);
void SGEncodeFromBGRA(uint32 format, const uint8* bgra, uint32 width, uint32 height, uint8* bytes, uint32 pitch);
// Resamples 32-bit rows (area average when shrinking, nearest when growing).
void SGResampleBGRA(const uint8* src, uint32 sw, uint32 sh, uint8* dst, uint32 dw, uint32 dh);
// Copies one level into another of any format and size.
void SGCopyLevel(const cLevelInfo& from, uint32 fromFormat, cLevelInfo& to, uint32 toFormat);
// A normal map (24-bit B, G, R) of a luminance level.
void SGComputeNormalMap(const cLevelInfo& from, uint32 fromFormat, cLevelInfo& to, float32 amplitude);
// The missing-texture placeholder on a 32-bit level: white, a red cross of
// both diagonals from the top corners, and the text (the missing level's
// name) written across it in the font the font module provides (no text
// without one).
void SGPaintMissingTexture(cLevelInfo& level, const char* text);
