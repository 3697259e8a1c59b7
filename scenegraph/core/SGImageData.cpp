/*
 * Reads and writes texture images and their mip levels as versioned records, and holds the format
 * arithmetic that gives each level its pitch and byte size. Reading an image first works out how
 * many of the largest levels to leave out, then builds an empty chain of levels for each element
 * and fills those buffers from the record or from levels fetched by name. Buffer sizes come from
 * the chain and not from the record, so the chain has to exist before pixels are read. A failed
 * read puts the former state back, while a level that can't be fetched turns the image into a
 * painted placeholder.
 */
#include "scenegraph/core/SGImageData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/core/JQSystemService.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyMap.h"
#include "framework/util/JQPropertyService.h"
#include "persist/JQResourceKey.h"
#include "persist/JQResourceManager.h"

namespace {

// The first character lands in the lowest byte, so 'D','X','T','1' gives 0x31545844, which a
// little-endian machine stores as the text in reading order.
constexpr uint32 FourCC(char a, char b, char c, char d) {
  return uint32(uint8(a)) | uint32(uint8(b)) << 8 | uint32(uint8(c)) << 16 | uint32(uint8(d)) << 24;
}

// Indexed directly by the kImageFormat codes, so the order of the rows must follow the enum. Row 0
// also serves codes outside the table.
const sSGPixelFormat kFormats[10] = {
    {0, 0, 1, 0, 0, 0, 0, 0},                         // none
    {21, 32, 1, 8, 8, 8, 8, 0},                       // A8R8G8B8
    {20, 24, 1, 0, 8, 8, 8, 0},                       // R8G8B8
    {28, 8, 1, 8, 0, 0, 0, 0},                        // A8
    {FourCC('D', 'X', 'T', '1'), 4, 4, 1, 5, 6, 5, 0},  // DXT1
    {FourCC('D', 'X', 'T', '3'), 8, 4, 4, 5, 6, 5, 0},  // DXT3
    {50, 8, 1, 0, 0, 0, 0, 8},                        // L8
    {81, 16, 1, 0, 0, 0, 0, 16},                      // L16
    {FourCC('D', 'X', 'T', '5'), 8, 4, 8, 5, 6, 5, 0},  // DXT5
    {20, 24, 1, 0, 8, 8, 8, 0},                       // normal map, as R8G8B8
};

// Shared by all images; a negative value means that no override is set.
sint32 gnReductionOverride = -1;

// How many of the largest levels a read should leave out. An override of 0 or more wins without
// asking the property service, and without that service nothing is left out.
uint32 SizeReduction() {
  if (gnReductionOverride >= 0) return uint32(gnReductionOverride);
  cIJQPropertyMapString* props = nullptr;
  if (!JQLookupService(kPropertyService, kIIDJQPropertyMapString, reinterpret_cast<void**>(&props)) || !props)
    return 0;
  AnyUint32 reduction(0);
  AnyBoolean ignore(false);
  props->CopyValue("imageDataSizeReductionOnLoad", reduction);
  props->CopyValue("ignoreImageDataSizeReductionOnLoad", ignore);
  props->Release();
  // The ignore property beats the reduction: a reduction of 2 with ignore set still gives 0.
  return ignore.Get() ? 0 : reduction.Get();
}

// Also true for 0 and 1, so a side that has shrunk to 1 doesn't end a chain while the other side
// is still larger.
inline bool PowerOfTwo(uint32 v) { return (v & (v - 1)) == 0; }

// Bytes of the chain BuildLevelChain would make.
uint64 ChainBytes(uint32 width, uint32 height, uint32 count, uint32 format) {
  // The loop must stop exactly where BuildLevelChain stops, because ReadRecord checks this sum
  // before it allocates. An 8 x 2 A8 image with count 4 gives 16 + 4 + 2 + 1 = 23 bytes. The
  // 64-bit sum leaves room for a multiplication by the element count.
  uint64 sum = 0;
  for (uint32 made = 0;;) {
    sum += SGLevelByteSize(format, width, height);
    ++made;
    // Tested after a level has been counted, so even a count of 0 yields one level, and a 6 x 4
    // image has only its first.
    if (made >= count || !PowerOfTwo(width) || !PowerOfTwo(height) || (width <= 1 && height <= 1)) break;
    width = std::max(width >> 1, 1u);
    height = std::max(height >> 1, 1u);
  }
  return sum;
}

// Pixel memory a damaged record may make the reader set aside beyond the
// bytes the record still holds. Levels stored by name bring their own bytes,
// so the allowance covers whole chains of that kind: a 2048 x 2048 32-bit
// cube map with its mip levels, or a 4096 x 4096 32-bit chain.
constexpr uint64 kUnbackedPixelAllowance = 160u << 20;

uint64 PixelBudget(cISGResourceReader& in) {
  const uint64 left = in.BytesLeft();
  // The addition saturates: if it would wrap past 64 bits, the budget is the largest value instead
  // of a tiny one.
  return left > ~uint64(0) - kUnbackedPixelAllowance ? ~uint64(0) : left + kUnbackedPixelAllowance;
}

// Takes alpha, red, green, blue and puts alpha in the top byte: {1, 1, 0, 0} becomes 0xFFFF0000.
// UnpackColor must keep the same order.
uint32 PackColor(const float32 c[4]) {
  return uint32(SGChannelToByte(c[0])) << 24 | uint32(SGChannelToByte(c[1])) << 16 |
         uint32(SGChannelToByte(c[2])) << 8 | SGChannelToByte(c[3]);
}

void UnpackColor(uint32 v, float32 c[4]) {
  c[0] = SGByteToChannel(uint8(v >> 24));
  c[1] = SGByteToChannel(uint8(v >> 16));
  c[2] = SGByteToChannel(uint8(v >> 8));
  c[3] = SGByteToChannel(uint8(v));
}

// The text after the last '!' unless the name starts with "##".
std::string NameAfterGroup(const std::string& name) {
  // For example "group!name" gives "name", while "##group!name" comes back whole.
  if (name.compare(0, 2, "##") == 0) return name;
  size_t bang = name.rfind('!');
  return bang == std::string::npos ? name : name.substr(bang + 1);
}

}  // namespace

// The result is never null: a code above 9 gets the entry for no format.
const sSGPixelFormat* SGPixelFormatOf(uint32 format) { return &kFormats[format <= 9 ? format : 0]; }

bool SGIsBlockFormat(uint32 f) { return f == kImageFormatDXT1 || f == kImageFormatDXT3 || f == kImageFormatDXT5; }

// Rows are packed with no padding, so an R8G8B8 row of 5 pixels takes 15 bytes. Block formats
// round up to whole blocks: 5 pixels in DXT1 need 2 blocks, 16 bytes.
uint32 SGLevelPitch(uint32 format, uint32 width) {
  switch (format) {
    case kImageFormatA8R8G8B8: return 4 * width;
    case kImageFormatR8G8B8:
    case kImageFormatNormalMap: return 3 * width;
    case kImageFormatA8:
    case kImageFormatL8: return width;
    case kImageFormatL16: return 2 * width;
    case kImageFormatDXT1: return 8 * (((width - 1) >> 2) + 1);
    case kImageFormatDXT3:
    case kImageFormatDXT5: return 16 * (((width - 1) >> 2) + 1);
    default: return 0;
  }
}

uint32 SGLevelByteSize(uint32 format, uint32 width, uint32 height) {
  const uint32 pitch = SGLevelPitch(format, width);
  // The pitch of a block format covers four pixel rows, so it is multiplied by rows of blocks: 5 x
  // 5 in DXT1 is 16 * 2 = 32 bytes.
  return SGIsBlockFormat(format) ? pitch * (((height - 1) >> 2) + 1) : pitch * height;
}

uint8 SGChannelToByte(float32 v) {
  float32 r = std::nearbyint(v * 255.0f);
  // Written as a negated comparison because every comparison with NaN is false; r <= 0 would let
  // NaN through to the cast.
  if (!(r > 0.0f)) return 0;  // also NaN
  return r >= 255.0f ? 255 : uint8(r);
}

// The factor is 1/255 rounded to a float, close enough that SGChannelToByte brings each byte back
// unchanged.
float32 SGByteToChannel(uint8 b) { return float32(b) * 0.003921569f; }

// Affects later reads only; levels already loaded stay as they are. A negative value returns to
// the properties.
void cImageData::SetSizeReductionOverride(sint32 levels) { gnReductionOverride = levels; }

// ---------------------------------------------------------------- levels

cLevelInfo* cLevelInfo::Make(uint32 width, uint32 height, uint32 format, bool cleared) {
  // No reference is taken here, so the caller has to hold the level at once, as BuildLevelChain
  // does with a cJQRefPtr.
  auto* level = new cLevelInfo();
  level->mnWidth = width;
  level->mnHeight = height;
  level->mnPitch = SGLevelPitch(format, width);
  level->mnByteSize = SGLevelByteSize(format, width, height);
  // assign writes zeros, whereas resize goes through the allocator that leaves new bytes unset.
  if (cleared)
    level->mBytes.assign(level->mnByteSize, 0);
  else
    level->mBytes.resize(level->mnByteSize);
  return level;
}

bool cLevelInfo::QueryInterface(uint32 iid, void** out) {
  // A null out or a different id is left to the base class. On a match the caller receives a
  // reference it must release.
  if (out && iid == kIIDLevelInfo) {
    *out = this;
    AddRef();
    return true;
  }
  return cSGResource::QueryInterface(iid, out);
}

void cLevelInfo::AssignFrom(const cLevelInfo& o) {
  mnWidth = o.mnWidth;
  mnHeight = o.mnHeight;
  mnPitch = o.mnPitch;
  mnByteSize = o.mnByteSize;
  // Copies the pixels themselves, so later writes to one level don't show in the other, unlike the
  // levels shared through cImageData::Clone.
  mBytes = o.mBytes;
  mbStoredByName = o.mbStoredByName;
}

bool cLevelInfo::Write(cISGResourceWriter& out) {
  out.WriteClassDescriptor(GetClassDescriptor());
  WriteResourceBlock(out);
  out.WriteUint32(mnWidth);
  out.WriteUint32(mnHeight);
  out.WriteUint32(mnPitch);
  // The count comes from the buffer and not from mnByteSize, so it always matches the bytes that
  // follow. The field order must stay the one Read expects.
  out.WriteUint32(uint32(mBytes.size()));
  if (!mBytes.empty()) out.WriteBytes(mBytes.data(), uint32(mBytes.size()));
  return !out.Failed();
}

bool cLevelInfo::Read(cISGResourceReader& in) {
  // A record that does not read leaves the level as it was, its name too.
  const cNameHandle name(mName);
  const bool named = mbNamed;
  const cJQRefPtr<cJQDBSegment> segment(mpSegment);
  // ReadResourceBlock runs before the sizes are checked, so a later failure has to undo what it
  // may have changed in the name and segment.
  auto refuse = [&] {
    mName = name;
    mbNamed = named;
    SetSegment(segment.get());
    return false;
  };
  cSGClassDescriptor d;
  uint32 w = 0, h = 0, pitch = 0, size = 0;
  if (!in.ReadClassDescriptor(d) || !ReadResourceBlock(in) || !in.ReadUint32(w) || !in.ReadUint32(h) ||
      !in.ReadUint32(pitch) || !in.ReadUint32(size))
    return refuse();
  // The size is compared with what the record still holds before the buffer is allocated, so a
  // damaged count can't ask for gigabytes.
  if (w > kImageMaxSide || h > kImageMaxSide || size > in.BytesLeft()) {
    in.Fail();
    return refuse();
  }
  tSGLevelBytes bytes(size, 0);
  if (size && !in.ReadBytes(bytes.data(), size)) return refuse();
  // Members change only once all bytes have arrived, which is why refuse need not restore the size
  // or the pixels.
  mnWidth = w;
  mnHeight = h;
  mnPitch = pitch;
  mnByteSize = size;
  mBytes.swap(bytes);
  return true;
}

// ---------------------------------------------------------------- image

bool cImageData::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDImageData) {
    *out = this;
    AddRef();
    return true;
  }
  return cSGResource::QueryInterface(iid, out);
}

void cImageData::BuildLevelChain(cImageElement& element, uint32 width, uint32 height, uint32 count,
                                 uint32 format, bool cleared) {
  // Lets go of the old levels; any level that a clone or a local copy still holds lives on with
  // its pixels.
  element.mLevels.clear();
  for (uint32 made = 0;;) {
    cJQRefPtr<cLevelInfo> level(cLevelInfo::Make(width, height, format, cleared));
    element.mLevels.push_back(level);
    ++made;
    if (made >= count || !PowerOfTwo(width) || !PowerOfTwo(height) || (width <= 1 && height <= 1)) break;
    width = std::max(width >> 1, 1u);
    height = std::max(height >> 1, 1u);
  }
}

// Adds up the first n levels and moves width and height on to the level after them. For n = 2 and
// a 256 x 256 A8R8G8B8 image it returns 262144 + 65536 = 327680 and leaves 64 x 64.
uint32 cImageData::SumLevelBytes(uint32 n, uint32 format, uint32& width, uint32& height) {
  uint32 sum = 0;
  for (uint32 i = 0; i < n; ++i) {
    // An image with a side that isn't a power of two has no smaller levels, so the sum stays 0 and
    // the size is unchanged.
    if (!PowerOfTwo(width) || !PowerOfTwo(height)) break;
    sum += SGLevelByteSize(format, width, height);
    if (width < 2 && height < 2) break;
    width = std::max(width >> 1, 1u);
    height = std::max(height >> 1, 1u);
  }
  return sum;
}

void cImageData::InitLevels(uint32 width, uint32 height, uint32 levelCount, uint32 format, float32 aux,
                            uint32 elementCount, bool clear) {
  mnFormat = format;
  mfAux = aux;
  mnCurrent = 0;
  // Elements that survive the resize keep their colour and amplitude; only their levels are
  // replaced.
  mElements.resize(elementCount);
  for (cImageElement& e : mElements) BuildLevelChain(e, width, height, levelCount, format, clear);
}

void cImageData::Init(uint32 width, uint32 height, uint32 levelCount, uint32 format, float32 aux,
                      uint32 elementCount) {
  InitLevels(width, height, levelCount, format, aux, elementCount, true);
}

void cImageData::InitUnset(uint32 width, uint32 height, uint32 levelCount, uint32 format, float32 aux,
                           uint32 elementCount) {
  InitLevels(width, height, levelCount, format, aux, elementCount, false);
}

cImageData* cImageData::Clone() const {
  auto* c = new cImageData();
  c->AddRef();
  c->mnFormat = mnFormat;
  c->mfAux = mfAux;
  c->mnCurrent = mnCurrent;
  c->msText = msText;
  // Copies the elements but only references their levels. Painting a pixel in one image shows in
  // the other, while dropping or rebuilding levels affects just the image it is called on.
  c->mElements = mElements;  // the same level objects
  return c;
}

// Like the other accessors that go through Element(), this needs an initialised image and a
// current index below the element count, as neither is checked.
void cImageData::SetColor(const float32 argb[4]) { std::copy(argb, argb + 4, Element().mColor); }

void cImageData::GetColor(float32 argb[4]) const { std::copy(Element().mColor, Element().mColor + 4, argb); }

void cImageData::DropLargestLevels(uint32 count) {
  if (mElements.empty()) return;
  auto& levels = Element().mLevels;
  if (count == 0 || levels.size() <= 1) return;
  // At least the smallest level stays: asking for 10 of 4 levels drops 3. Only the current element
  // is shortened.
  count = std::min<uint32>(count, uint32(levels.size()) - 1);
  levels.erase(levels.begin(), levels.begin() + count);
}

bool cImageData::HasPixels() const {
  return !mElements.empty() && !Element().mLevels.empty() && !Element().mLevels[0]->mBytes.empty();
}

// Counts the current element only, so for a cube map it is the size of one face.
uint32 cImageData::GetTotalByteCount() const {
  if (mElements.empty()) return 0;
  uint32 sum = 0;
  for (const auto& l : Element().mLevels) sum += uint32(l->mBytes.size());
  return sum;
}

uint32 cImageData::GetLevelByteCount(uint32 level) const {
  if (mElements.empty() || level >= Element().mLevels.size()) return 0;
  return uint32(Level(level).mBytes.size());
}

uint32 cImageData::GetLevelCount() const { return mElements.empty() ? 0 : uint32(Element().mLevels.size()); }

// ---------------------------------------------------------------- record

bool cImageData::Write(cISGResourceWriter& out) {
  // An image without elements has no level 0 to take its size from.
  if (mElements.empty() || mnCurrent >= mElements.size() || Element().mLevels.empty()) return false;
  out.WriteClassDescriptor(GetClassDescriptor());
  WriteResourceBlock(out);
  out.WriteUint32(Level(0).mnWidth);
  out.WriteUint32(Level(0).mnHeight);
  out.WriteUint32(mnFormat);
  out.WriteUint32(GetLevelCount());
  out.WriteFloat(mfAux);
  out.WriteUint32(uint32(mElements.size()));
  out.WriteUint32(mnCurrent);
  out.WriteString(msText.data(), uint32(msText.size()));
  bool ok = true;
  for (cImageElement& e : mElements) {
    out.WriteUint32(uint32(e.mLevels.size()));
    // Levels go out smallest first, the order ReadElementLevels expects from version 9 on. It lets
    // a reader fill the small levels and step over the large ones at the end.
    for (size_t i = e.mLevels.size(); i-- > 0;) {
      cLevelInfo& level = *e.mLevels[i];
      out.WriteUint8(level.mbStoredByName ? 1 : 0);
      if (level.mbStoredByName) {
        const char* name = level.GetResourceName();
        out.WriteCString(name);
        cJQResourceKey key;
        ParseResourceName(key, name, kClsidLevelInfo, nullptr);
        // Only the name goes into this record; the level is saved as a resource of its own. If
        // that fails, the rest of the record is still written, but the result is false.
        cIJQResourceManager* manager = SGResourceManager();
        if (!manager || !manager->SaveResourceToSegment(&level, key, level.GetSegment())) ok = false;
      } else {
        out.WriteUint32(uint32(level.mBytes.size()));
        if (!level.mBytes.empty()) out.WriteBytes(level.mBytes.data(), uint32(level.mBytes.size()));
      }
    }
    out.WriteUint32(PackColor(e.mColor));
    out.WriteFloat(e.mfAmplitude);
  }
  return ok && !out.Failed();
}

// Older records lack these fields and get fixed values: white below version 6, and an amplitude of
// 10 below version 8.
bool cImageData::ReadElementTail(cISGResourceReader& in, cImageElement& e, uint32 v) {
  if (v >= 6) {
    uint32 c = 0;
    if (!in.ReadUint32(c)) return false;
    UnpackColor(c, e.mColor);
  } else {
    std::fill(e.mColor, e.mColor + 4, 1.0f);
  }
  if (v >= 8) return in.ReadFloat(e.mfAmplitude);
  e.mfAmplitude = 10.0f;
  return true;
}

int cImageData::ReadElementLevels(cISGResourceReader& in, cImageElement& e, uint32 v, uint32 skip) {
  const uint32 n = uint32(e.mLevels.size());
  uint32 ignored = 0;
  if (v <= 8) {
    // Up to version 8 this word is read only to get past it. The levels follow largest first, so
    // the bytes of the left-out ones are skipped before the chain is filled in order.
    if (!in.ReadUint32(ignored)) return -1;
    if (skip && !in.Skip(skip)) return -1;
    for (auto& level : e.mLevels)
      if (!level->mBytes.empty() && !in.ReadBytes(level->mBytes.data(), uint32(level->mBytes.size()))) return -1;
    return 1;
  }
  uint32 c = 0;
  if (!in.ReadUint32(c)) return -1;
  if (c > kImageMaxLevels) {
    in.Fail();
    return -1;
  }
  // Stored level i belongs at n - 1 - i. With 5 stored levels and a chain of 3, levels 0 to 2 land
  // on places 2, 1 and 0, and the two largest are passed over.
  for (uint32 i = 0; i < c; ++i) {
    uint8 byName = 0;
    if (!in.ReadUint8(byName)) return -1;
    if (byName) {
      std::string name;
      if (!in.ReadString(name)) return -1;
      // The name had to be read to move forward in the record, but a level left out by the
      // reduction is never fetched.
      if (i >= n) continue;
      cJQResourceKey key;
      ParseResourceName(key, NameAfterGroup(name).c_str(), 0, nullptr);
      cLevelInfo* level = nullptr;
      cIJQResourceManager* manager = SGResourceManager();
      if (!manager || !manager->GetResource(key, kIIDLevelInfo, reinterpret_cast<void**>(&level)) || !level) {
        msMissing = name;
        return 0;
      }
      // A level of another size than its place in the chain would let pixel
      // access run outside its bytes: it counts as missing.
      const cLevelInfo& expected = *e.mLevels[n - 1 - i];
      if (level->mnWidth != expected.mnWidth || level->mnHeight != expected.mnHeight ||
          level->mnPitch != expected.mnPitch || level->mBytes.size() != expected.mBytes.size()) {
        // The fetched level came with a reference, which must be given back when the level isn't
        // used.
        level->Release();
        msMissing = name;
        return 0;
      }
      // Attach takes over the reference from GetResource, and the empty level built for this place
      // is let go.
      e.mLevels[n - 1 - i].Attach(level);
    } else {
      uint32 d = 0;
      if (!in.ReadUint32(d)) return -1;
      if (i < n) {
        cLevelInfo& level = *e.mLevels[n - 1 - i];
        // The stored count must be the size the level's own chain gives.
        if (d != level.mBytes.size()) {
          in.Fail();
          return -1;
        }
        if (d && !in.ReadBytes(level.mBytes.data(), d)) return -1;
      } else if (!in.Skip(d)) {
        return -1;
      }
    }
  }
  return 1;
}

void cImageData::MakePlaceholder(uint32 width, uint32 height) {
  // Clearing first gives the new element the default colour and amplitude, since Init would keep
  // those of an existing one. msMissing must already hold the name to paint.
  mElements.clear();
  Init(width, height, 1, kImageFormatA8R8G8B8, 1.0f, 1);
  SGPaintMissingTexture(*mElements[0].mLevels[0], msMissing.c_str());
}

bool cImageData::Read(cISGResourceReader& in) {
  // A record that does not read leaves the image as it was: its name,
  // elements and levels (level objects are never written into by a read that
  // rebuilds the chains, so holding them keeps their pixels).
  const cNameHandle name(mName);
  const bool named = mbNamed;
  const cJQRefPtr<cJQDBSegment> segment(mpSegment);
  const uint32 format = mnFormat, current = mnCurrent;
  const float32 aux = mfAux;
  // Copying the elements takes a reference on each level, so the old pixels outlive the rebuilding
  // inside ReadRecord.
  const std::vector<cImageElement> elements = mElements;
  const std::string text = msText, missing = msMissing;
  if (ReadRecord(in)) return true;
  mName = name;
  mbNamed = named;
  SetSegment(segment.get());
  mnFormat = format;
  mnCurrent = current;
  mfAux = aux;
  mElements = elements;
  msText = text;
  msMissing = missing;
  return false;
}

bool cImageData::ReadRecord(cISGResourceReader& in) {
  cSGClassDescriptor d;
  if (!in.ReadClassDescriptor(d) || !ReadResourceBlock(in)) return false;
  const uint32 v = d.mnVersion;
  uint32 W = 0, H = 0, F = 0, N = 0, E = 0, current = 0;
  float32 A = 1.0f;
  if (!in.ReadUint32(W) || !in.ReadUint32(H) || !in.ReadUint32(F) || !in.ReadUint32(N) || !in.ReadFloat(A) ||
      !in.ReadUint32(E) || !in.ReadUint32(current))
    return false;
  // These limits come before any size is computed. With sides up to 8192, the largest level is
  // 8192 * 8192 * 4 = 268435456 bytes, which still fits in 32 bits.
  if (W == 0 || H == 0 || W > kImageMaxSide || H > kImageMaxSide || N > kImageMaxLevels || E == 0 ||
      E > kImageMaxElements || F == kImageFormatNone || F > kImageFormatNormalMap) {
    in.Fail();
    return false;
  }
  msMissing.clear();
  msText.clear();
  uint32 R = SizeReduction();
  uint32 w = W, h = H;
  int status = 1;
  if (N > R) {
    // Images of up to 1024 pixels, such as 32 x 32, are loaded whole.
    if (uint64(W) * H <= 1024) R = 0;
    // Moves w and h to the first level that is kept: 256 x 256 with 9 levels and R = 2 becomes 64
    // x 64 with 7. S is used only for records up to version 8.
    const uint32 S = SumLevelBytes(R, F, w, h);
    if (ChainBytes(w, h, N - R, F) * E > PixelBudget(in)) {
      in.Fail();
      return false;
    }
    Init(w, h, N - R, F, A, E);
    if (v >= 7) {
      std::string text;
      if (!in.ReadString(text)) return false;
      msText = text;
    }
    for (cImageElement& e : mElements) {
      status = ReadElementLevels(in, e, v, S);
      if (status < 0) return false;
      if (!ReadElementTail(in, e, v)) return false;
      if (status == 0) break;
    }
  } else {
    // Here the reduction would remove every stored level, so the smallest one is read into a
    // temporary element and resampled to the target size.
    uint32 K = N - 1;
    // A small image keeps its largest level. Its whole stored chain is read
    // into the temporary element so that the stored levels land on the
    // levels of their own size (stored smallest first from version 9 on, or
    // back to back before) and the record is read to its end.
    const bool small = uint64(W) * H <= 1024;
    if (small) K = 0;
    const uint32 S = SumLevelBytes(K, F, w, h);
    const uint32 tempLevels = small ? N : 1;
    if (ChainBytes(w, h, tempLevels, F) * E > PixelBudget(in)) {
      in.Fail();
      return false;
    }
    std::vector<cImageElement> temp(E);
    for (cImageElement& t : temp) BuildLevelChain(t, w, h, tempLevels, F);
    // The shift is capped at 31 because shifting a 32-bit value by 32 or more is undefined, and a
    // side never drops below 1. A single 256 x 256 level with R = 2 ends up as 64 x 64 in version
    // 9.
    uint32 fw = std::max(w >> std::min(R, 31u), 1u), fh = std::max(h >> std::min(R, 31u), 1u);
    // In older records with nothing skipped, the level keeps the size it was stored in.
    if (v < 9 && S == 0) {
      fw = w;
      fh = h;
    }
    Init(fw, fh, 1, F, A, E);
    if (v >= 7) {
      std::string text;
      if (!in.ReadString(text)) return false;
      msText = text;
    }
    for (uint32 i = 0; i < E; ++i) {
      status = ReadElementLevels(in, temp[i], v, S);
      if (status < 0) return false;
      if (status > 0) SGCopyLevel(*temp[i].mLevels[0], F, *mElements[i].mLevels[0], F);
      if (!ReadElementTail(in, mElements[i], v)) return false;
      if (status == 0) break;
    }
  }
  // A missing level still counts as a successful read; callers can tell by GetMissingLevelName.
  // The placeholder has the size left after the reduction.
  if (status == 0) MakePlaceholder(w, h);
  return !in.Failed();
}
