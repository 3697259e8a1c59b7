/*
 * Holds the process-wide pixel-format descriptors as global objects and answers searches over
 * them. A descriptor's constructor fixes its layout and builds its name, and IsLess orders it by
 * family and then by layout. The table files the descriptors twice on first use: hashed by format
 * value for direct lookup, and sorted by IsLess for layout searches, which build a temporary probe
 * descriptor and binary-search for its equal. Enumerations copy the wanted descriptors into a
 * fresh ordered set. The list cursors walking that set share it by reference count while keeping
 * positions of their own.
 */
#include "graphics/device/JQGraphic4PixelFormat.h"

#include <algorithm>
#include <string>

#include "framework/core/JQAllocator.h"

namespace {

// The first character lands in the lowest byte, so DXT1 gives 0x31545844. Going through uint8
// first keeps a negative char from spreading its sign bits over the other bytes.
constexpr uint32 FourCC(char a, char b, char c, char d) {
  return uint32(uint8(a)) | (uint32(uint8(b)) << 8) | (uint32(uint8(c)) << 16) | (uint32(uint8(d)) << 24);
}

// Bytes of `pixels` pixels of `bits` bits each, rounded up to whole bytes; summed in 64 bits so
// that a wide row of a deep format does not wrap (the row sizes of every surface the device
// makes fit in 32 bits).
uint32 RowBytes(uint64_t pixels, uint32 bits) { return static_cast<uint32>((pixels * bits + 7) / 8); }

// The order shared by every family when the other descriptor is of another family: kinds as
// unsigned numbers, then (unless ignoreFormat) the format values.
bool CommonLess(cIJQGraphic4PixelFormat* self, cIJQGraphic4PixelFormat* other, bool ignoreFormat) {
  const uint32 a = self->GetKind(), b = other->GetKind();
  if (a != b) return a < b;
  // Equal kinds get this far from the unimplemented descriptors, which have no layout keys. With
  // ignoreFormat they therefore compare equal to one another.
  return !ignoreFormat && self->GetFormat() < other->GetFormat();
}

// Lexicographic comparison of two key lists, then the format rule.
template <size_t N>
bool KeyLess(const uint32 (&a)[N], const uint32 (&b)[N], uint32 formatA, uint32 formatB, bool ignoreFormat) {
  // The first differing key decides, so keys placed earlier in a list weigh more in the sort
  // order.
  for (size_t i = 0; i < N; ++i)
    if (a[i] != b[i]) return a[i] < b[i];
  // With the format as the last key, an order sorted with formats is also sorted when formats are
  // ignored. FindLayout depends on this.
  return !ignoreFormat && formatA < formatB;
}

// The shared part of every descriptor; `Interface` is the family interface.
template <class Interface>
class tDescriptor : public Interface {
 public:
  // The kind doubles as the family interface id, so it must match the Interface argument of the
  // template. The name is left empty for the family's constructor to fill in.
  tDescriptor(uint32 format, uint32 kind) : mnFormat(format), mnKind(kind) {}
  virtual ~tDescriptor() = default;

  bool QueryInterface(uint32 iid, void** out) override {
    if (!out) return false;
    // The channels id is accepted just for families whose interface derives from the channels
    // interface. On refusal *out is left untouched, and no reference is taken because descriptors
    // are not counted.
    if (iid == 1 || iid == kIIDJQGraphic4PixelFormat || iid == mnKind || (iid == kIIDJQGraphic4PixelFormatChannels &&
                                                                           AnswersChannels())) {
      *out = static_cast<Interface*>(this);
      return true;
    }
    return false;
  }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  uint32 GetFormat() override { return mnFormat; }
  const char* GetName() override { return msName.c_str(); }
  uint32 GetKind() override { return mnKind; }

 protected:
  // This list must agree with the class hierarchy in the header: a kind named here whose interface
  // lacks the channel methods would hand callers a pointer of the wrong type.
  bool AnswersChannels() const {
    return mnKind == kIIDJQGraphic4PixelFormatRGB || mnKind == kIIDJQGraphic4PixelFormatLuminance ||
           mnKind == kIIDJQGraphic4PixelFormatFloat || mnKind == kIIDJQGraphic4PixelFormatDXT;
  }
  // The other descriptor's family interface when it is of this family, else null.
  Interface* SameFamily(cIJQGraphic4PixelFormat* other) {
    // The cast back from void* relies on QueryInterface storing an Interface pointer. It works as
    // a family test because a family id is answered by that family alone. The base id is answered
    // by every descriptor, which is why the unimplemented class does not use this method.
    void* p = nullptr;
    return other && other->QueryInterface(mnKind, &p) ? static_cast<Interface*>(p) : nullptr;
  }

  uint32 mnFormat;
  uint32 mnKind;
  std::string msName;
};

class cRGB final : public tDescriptor<cIJQGraphic4PixelFormatRGB> {
 public:
  cRGB(uint32 format, uint32 bits, uint32 a, uint32 r, uint32 g, uint32 b)
      : tDescriptor(format, kIIDJQGraphic4PixelFormatRGB), mBits(bits), mA(a), mR(r), mG(g), mB(b) {
    // Channels of width zero are left out of the name: 32 bits with 8 for each channel gives
    // "BPP32A8R8G8B8", and the same without alpha gives "BPP32R8G8B8".
    msName = "BPP" + std::to_string(bits);
    if (a) msName += "A" + std::to_string(a);
    if (r) msName += "R" + std::to_string(r);
    if (g) msName += "G" + std::to_string(g);
    if (b) msName += "B" + std::to_string(b);
  }
  uint32 GetBitsPerPixel() override { return mBits; }
  uint32 GetBlockHeight() override { return 1; }
  uint32 GetBlockWidth() override { return 1; }
  uint32 GetRowBytes(uint32 w) override { return RowBytes(w, mBits); }
  bool IsLess(cIJQGraphic4PixelFormat* other, bool ignoreFormat) override {
    cIJQGraphic4PixelFormatRGB* o = SameFamily(other);
    if (!o) return CommonLess(this, other, ignoreFormat);
    // Example: R5G6B5 has the keys {16,0,5,6,5,0} and X1R5G5B5 has {16,0,5,5,5,1}. They first
    // differ at green, so X1R5G5B5 sorts first. The unused bits follow from the other five keys.
    const uint32 a[] = {mBits, mA, mR, mG, mB, GetUnusedBits()};
    const uint32 b[] = {o->GetBitsPerPixel(), o->GetAlphaBits(), o->GetRedBits(), o->GetGreenBits(),
                        o->GetBlueBits(), o->GetUnusedBits()};
    return KeyLess(a, b, mnFormat, o->GetFormat(), ignoreFormat);
  }
  uint32 GetAlphaBits() override { return mA; }
  uint32 GetRedBits() override { return mR; }
  uint32 GetGreenBits() override { return mG; }
  uint32 GetBlueBits() override { return mB; }
  // Unsigned subtraction: the widths must not add up to more than the pixel size. For X1R5G5B5
  // this is 16 - 15 = 1.
  uint32 GetUnusedBits() override { return mBits - mA - mR - mG - mB; }
  uint32 PackColor(const uint8* bgra) override {
    // Rounds to the nearest step of an n-bit channel; 127 is half the divisor. With n = 5, 128
    // becomes (128 * 31 + 127) / 255 = 16, and 255 becomes 31, the full value.
    auto scale = [](uint8 v, uint32 n) -> uint32 {
      if (n == 0) return 0;
      const sint32 max = static_cast<sint32>((1u << n) - 1);
      return static_cast<uint32>((v * max + 127) / 255);
    };
    // Each channel is shifted by the widths of those below it, and unused top bits stay zero. In
    // R5G6B5 pure red becomes 31 << 11 = 0xF800, while alpha has width 0 and adds nothing.
    return scale(bgra[0], mB) | (scale(bgra[1], mG) << mB) | (scale(bgra[2], mR) << (mB + mG)) |
           (scale(bgra[3], mA) << (mB + mG + mR));
  }
  uint8* UnpackColor(uint8* bgra, uint32 pixel) override {
    // An absent channel reads as 0, so a format without alpha unpacks with alpha 0 and not opaque.
    // The pixel 0xF800 in R5G6B5 gives red 31, not 255.
    auto field = [pixel](uint32 shift, uint32 n) -> uint8 {
      return n == 0 ? 0 : static_cast<uint8>((pixel >> shift) & ((1u << n) - 1));
    };
    bgra[0] = field(0, mB);
    bgra[1] = field(mB, mG);
    bgra[2] = field(mB + mG, mR);
    bgra[3] = field(mB + mG + mR, mA);
    return bgra;
  }

 private:
  uint32 mBits, mA, mR, mG, mB;
};

class cLuminance final : public tDescriptor<cIJQGraphic4PixelFormatLuminance> {
 public:
  cLuminance(uint32 format, uint32 bits, uint32 a, uint32 l)
      : tDescriptor(format, kIIDJQGraphic4PixelFormatLuminance), mBits(bits), mA(a), mL(l) {
    msName = "BPP" + std::to_string(bits);
    if (a) msName += "A" + std::to_string(a);
    msName += "L" + std::to_string(l);
  }
  uint32 GetBitsPerPixel() override { return mBits; }
  uint32 GetBlockHeight() override { return 1; }
  uint32 GetBlockWidth() override { return 1; }
  uint32 GetRowBytes(uint32 w) override { return RowBytes(w, mBits); }
  bool IsLess(cIJQGraphic4PixelFormat* other, bool ignoreFormat) override {
    cIJQGraphic4PixelFormatLuminance* o = SameFamily(other);
    if (!o) return CommonLess(this, other, ignoreFormat);
    const uint32 a[] = {mBits, mA, mL};
    const uint32 b[] = {o->GetBitsPerPixel(), o->GetAlphaBits(), o->GetLuminanceBits()};
    return KeyLess(a, b, mnFormat, o->GetFormat(), ignoreFormat);
  }
  uint32 GetAlphaBits() override { return mA; }
  // One stored value serves all three colours, so red, green and blue each report its width. Their
  // sum can exceed the pixel size: L8 reports 8 three times for an 8-bit pixel.
  uint32 GetRedBits() override { return mL; }
  uint32 GetGreenBits() override { return mL; }
  uint32 GetBlueBits() override { return mL; }
  uint32 GetLuminanceBits() override { return mL; }

 private:
  uint32 mBits, mA, mL;
};

class cFloat final : public tDescriptor<cIJQGraphic4PixelFormatFloat> {
 public:
  // The widths come in the order alpha, blue, green, red, the order in which the name spells them,
  // as in "A16B16G16R16F". The pixel size is their sum; these formats have no unused bits.
  cFloat(uint32 format, uint32 a, uint32 b, uint32 g, uint32 r)
      : tDescriptor(format, kIIDJQGraphic4PixelFormatFloat), mA(a), mB(b), mG(g), mR(r) {
    if (a) msName += "A" + std::to_string(a);
    if (b) msName += "B" + std::to_string(b);
    if (g) msName += "G" + std::to_string(g);
    if (r) msName += "R" + std::to_string(r);
    msName += "F";
  }
  uint32 GetBitsPerPixel() override { return mA + mB + mG + mR; }
  uint32 GetBlockHeight() override { return 1; }
  uint32 GetBlockWidth() override { return 1; }
  uint32 GetRowBytes(uint32 w) override { return RowBytes(w, GetBitsPerPixel()); }
  bool IsLess(cIJQGraphic4PixelFormat* other, bool ignoreFormat) override {
    cIJQGraphic4PixelFormatFloat* o = SameFamily(other);
    if (!o) return CommonLess(this, other, ignoreFormat);
    const uint32 a[] = {mA, mB, mG, mR};
    const uint32 b[] = {o->GetAlphaBits(), o->GetBlueBits(), o->GetGreenBits(), o->GetRedBits()};
    return KeyLess(a, b, mnFormat, o->GetFormat(), ignoreFormat);
  }
  uint32 GetAlphaBits() override { return mA; }
  uint32 GetRedBits() override { return mR; }
  uint32 GetGreenBits() override { return mG; }
  uint32 GetBlueBits() override { return mB; }
  // Or-ing gives the common width because channels are either absent (0) or equally wide: 0 | 0 |
  // 16 | 16 = 16. It would be meaningless for a format mixing widths.
  uint32 GetChannelBits() override { return mA | mB | mG | mR; }

 private:
  uint32 mA, mB, mG, mR;
};

class cDXT final : public tDescriptor<cIJQGraphic4PixelFormatDXT> {
 public:
  // A version outside 1 to 5 gets format 0 and placeholder sizes. FindDXT can build such a probe,
  // and it matches nothing in the table.
  explicit cDXT(uint32 version)
      : tDescriptor(version >= 1 && version <= 5 ? FourCC('D', 'X', 'T', char('0' + version)) : 0,
                    kIIDJQGraphic4PixelFormatDXT),
        mVersion(version) {
    // Bits per pixel are averaged over a 4 x 4 block: 8 bytes for 16 pixels make 4 bits, 16 bytes
    // make 8.
    switch (version) {
      case 1: mBits = 4, mAlpha = 1; break;
      case 2: case 3: mBits = 8, mAlpha = 4; break;
      case 4: case 5: mBits = 8, mAlpha = 8; break;
      default: mBits = 1, mAlpha = 0; break;
    }
    msName = "DXT" + std::to_string(version);
  }
  uint32 GetBitsPerPixel() override { return mBits; }
  uint32 GetBlockHeight() override { return 4; }
  uint32 GetBlockWidth() override { return 4; }
  // Bytes of one row of blocks, covering four pixel rows. A partly filled block counts whole:
  // width 10 in DXT1 needs 3 blocks of 4 * 2 = 8 bytes, so 24 bytes.
  uint32 GetRowBytes(uint32 w) override { return ((w + 3) / 4) * mBits * 2; }
  bool IsLess(cIJQGraphic4PixelFormat* other, bool ignoreFormat) override {
    cIJQGraphic4PixelFormatDXT* o = SameFamily(other);
    if (!o) return CommonLess(this, other, ignoreFormat);
    // The version alone fixes both layout and format, so ignoreFormat makes no difference here.
    return mVersion < o->GetVersion();
  }
  uint32 GetAlphaBits() override { return mAlpha; }
  uint32 GetRedBits() override { return 8; }
  uint32 GetGreenBits() override { return 8; }
  uint32 GetBlueBits() override { return 8; }
  uint32 GetVersion() override { return mVersion; }
  uint32 GetBlockBytes() override { return mBits * 2; }

 private:
  uint32 mVersion, mBits, mAlpha;
};

class cYUV final : public tDescriptor<cIJQGraphic4PixelFormatYUV> {
 public:
  cYUV(uint32 format, const char chars[4])
      : tDescriptor(format, kIIDJQGraphic4PixelFormatYUV), mFourCC(FourCC(chars[0], chars[1], chars[2], chars[3])) {
    // Takes exactly four characters, so the array needs no terminating zero.
    msName.assign(chars, 4);
    mBits = msName == "UYVY" || msName == "YUY2" ? 16 : 1;
  }
  uint32 GetBitsPerPixel() override { return mBits; }
  uint32 GetBlockHeight() override { return 1; }
  uint32 GetBlockWidth() override { return 2; }
  // Two neighbouring pixels share a storage block, so an odd width is rounded up: 5 pixels count
  // as 6, which at 16 bits makes 12 bytes. Widening to 64 bits first keeps the + 1 from wrapping
  // at the largest width.
  uint32 GetRowBytes(uint32 w) override { return RowBytes((uint64_t(w) + 1) & ~uint64_t(1), mBits); }
  bool IsLess(cIJQGraphic4PixelFormat* other, bool ignoreFormat) override {
    cIJQGraphic4PixelFormatYUV* o = SameFamily(other);
    if (!o) return CommonLess(this, other, ignoreFormat);
    // The four-character code is the whole key, compared as a number with the last character on
    // top. YUY2 therefore sorts before UYVY, as '2' is below 'Y'.
    return mFourCC < o->GetFourCC();
  }
  uint32 GetFourCC() override { return mFourCC; }

 private:
  uint32 mFourCC, mBits;
};

class cDepthStencil final : public tDescriptor<cIJQGraphic4PixelFormatDepthStencil> {
 public:
  cDepthStencil(uint32 format, uint32 bits, uint32 depth, uint32 stencil, bool floatDepth)
      : tDescriptor(format, kIIDJQGraphic4PixelFormatDepthStencil),
        mBits(bits),
        mDepth(depth),
        mStencil(stencil),
        mFloat(floatDepth) {
    msName = "D" + std::to_string(depth);
    if (floatDepth) msName += "F";
    if (stencil) msName += "S" + std::to_string(stencil);
    // Testing before subtracting keeps the unsigned difference from wrapping. The rest is appended
    // last, so 32 bits with depth 24 and stencil 4 are named "D24S4X4".
    if (bits > depth + stencil) msName += "X" + std::to_string(bits - depth - stencil);
  }
  uint32 GetBitsPerPixel() override { return mBits; }
  uint32 GetBlockHeight() override { return 1; }
  uint32 GetBlockWidth() override { return 1; }
  uint32 GetRowBytes(uint32 w) override { return RowBytes(w, mBits); }
  bool IsLess(cIJQGraphic4PixelFormat* other, bool ignoreFormat) override {
    cIJQGraphic4PixelFormatDepthStencil* o = SameFamily(other);
    if (!o) return CommonLess(this, other, ignoreFormat);
    // The float flag leads, so fixed-point depths sort before floating-point ones. It is also all
    // that separates D24S8 from D24FS8, whose other keys are equal.
    const uint32 a[] = {mFloat ? 1u : 0u, mBits, mDepth, mStencil};
    const uint32 b[] = {o->IsFloatDepth() ? 1u : 0u, o->GetBitsPerPixel(), o->GetDepthBits(), o->GetStencilBits()};
    return KeyLess(a, b, mnFormat, o->GetFormat(), ignoreFormat);
  }
  uint32 GetDepthBits() override { return mDepth; }
  bool IsFloatDepth() override { return mFloat; }
  uint32 GetStencilBits() override { return mStencil; }

 private:
  uint32 mBits, mDepth, mStencil;
  bool mFloat;
};

class cUnimplemented final : public tDescriptor<cIJQGraphic4PixelFormat> {
 public:
  explicit cUnimplemented(uint32 format) : tDescriptor(format, kIIDJQGraphic4PixelFormat) {
    msName = "Unimplemented:" + std::to_string(format);
  }
  uint32 GetBitsPerPixel() override { return 1; }
  uint32 GetBlockHeight() override { return 1; }
  uint32 GetBlockWidth() override { return 1; }
  uint32 GetRowBytes(uint32 w) override { return w; }
  bool IsLess(cIJQGraphic4PixelFormat* other, bool ignoreFormat) override {
    // Goes straight to the shared rule: this kind is the base interface id, so a family test
    // through QueryInterface would succeed for descriptors of other families too.
    return CommonLess(this, other, ignoreFormat);
  }
};

// The fallback answer for formats the table does not hold. Its block sizes are 0, so code dividing
// by them must rule out this descriptor first.
class cUnknown final : public tDescriptor<cIJQGraphic4PixelFormatUnknown> {
 public:
  cUnknown() : tDescriptor(0, kIIDJQGraphic4PixelFormatUnknown) { msName = "UNKNOWN"; }
  uint32 GetBitsPerPixel() override { return 0; }
  uint32 GetBlockHeight() override { return 0; }
  uint32 GetBlockWidth() override { return 0; }
  uint32 GetRowBytes(uint32) override { return 0; }
  bool IsLess(cIJQGraphic4PixelFormat* other, bool ignoreFormat) override {
    void* p = nullptr;
    if (other && other->QueryInterface(kIIDJQGraphic4PixelFormatUnknown, &p))
      return !ignoreFormat && mnFormat < other->GetFormat();
    return CommonLess(this, other, ignoreFormat);
  }
};

// ---- The descriptors (constructed before the program's entry, destroyed at exit) ----
cRGB gR8G8B8(20, 24, 0, 8, 8, 8), gA8R8G8B8(21, 32, 8, 8, 8, 8), gX8R8G8B8(22, 32, 0, 8, 8, 8),
    gR5G6B5(23, 16, 0, 5, 6, 5), gX1R5G5B5(24, 16, 0, 5, 5, 5), gA1R5G5B5(25, 16, 1, 5, 5, 5),
    gA4R4G4B4(26, 16, 4, 4, 4, 4), gR3G3B2(27, 8, 0, 3, 3, 2), gA8(28, 8, 8, 0, 0, 0), gA8R3G3B2(29, 16, 8, 3, 3, 2),
    gX4R4G4B4(30, 16, 0, 4, 4, 4), gA2R10G10B10(35, 32, 2, 10, 10, 10);
cLuminance gL8(50, 8, 0, 8), gL16(81, 16, 0, 16), gA8L8(51, 16, 8, 8), gA4L4(52, 8, 4, 4);
// Constructor arguments after the format value run alpha, blue, green, red, the reverse of the RGB
// family's colour order.
cFloat gR16F(111, 0, 0, 0, 16), gG16R16F(112, 0, 0, 16, 16), gA16B16G16R16F(113, 16, 16, 16, 16),
    gR32F(114, 0, 0, 0, 32), gG32R32F(115, 0, 0, 32, 32), gA32B32G32R32F(116, 32, 32, 32, 32);
cYUV gUYVY(FourCC('U', 'Y', 'V', 'Y'), "UYVY"), gYUY2(FourCC('Y', 'U', 'Y', '2'), "YUY2");
cDXT gDXT1(1), gDXT2(2), gDXT3(3), gDXT4(4), gDXT5(5);
cDepthStencil gD32(71, 32, 32, 0, false), gD15S1(73, 16, 15, 1, false), gD24S8(75, 32, 24, 8, false),
    gD24X8(77, 32, 24, 0, false), gD24X4S4(79, 32, 24, 4, false), gD16(80, 16, 16, 0, false),
    gD24FS8(83, 32, 24, 8, true);
// Format values that are recognised but have no layout here. Listing them lets GetByFormat answer
// with a descriptor carrying the number in its name instead of the unknown one.
cUnimplemented gUnimplemented[] = {
    cUnimplemented(31), cUnimplemented(32), cUnimplemented(33), cUnimplemented(34), cUnimplemented(36),
    cUnimplemented(40), cUnimplemented(41), cUnimplemented(60), cUnimplemented(61), cUnimplemented(62),
    cUnimplemented(63), cUnimplemented(64), cUnimplemented(67), cUnimplemented(70), cUnimplemented(82),
    cUnimplemented(110), cUnimplemented(117), cUnimplemented(FourCC('M', 'E', 'T', '1')),
    cUnimplemented(FourCC('R', 'G', 'B', 'G')), cUnimplemented(FourCC('G', 'R', 'G', 'B'))};
cUnknown gUnknown;

constexpr size_t kBucketCount = 53;

// Lists are small objects made and dropped often: one block pool of 2 KB pages.
cJQBlockPool& ListPool() {
  // Never destroyed: a list released during the program's exit still finds its page.
  static auto* pool = new cJQBlockPool(sizeof(cJQGraphic4PixelFormatList), 11);
  return *pool;
}

}  // namespace

// ---- List ----

void* cJQGraphic4PixelFormatList::operator new(std::size_t size) {
  // The pool hands out blocks of one fixed size, the size of a list. The class is final, so no
  // larger derived object can arrive here.
  void* p = size <= ListPool().PageSize() / 4 ? ListPool().Allocate() : nullptr;
  // A throwing operator new must not return null, or the constructor would run on a null pointer.
  if (!p) throw std::bad_alloc();
  return p;
}
void cJQGraphic4PixelFormatList::operator delete(void* p) { ListPool().Free(p); }

// The new set's count of 1 stands for this list. The list's own count starts at 0, so its creator
// must take a reference.
cJQGraphic4PixelFormatList::cJQGraphic4PixelFormatList() : mpSet(new sSharedSet) {}

// The copy's own reference count is not copied and starts at 0; the count raised here is the
// shared set's.
cJQGraphic4PixelFormatList::cJQGraphic4PixelFormatList(const cJQGraphic4PixelFormatList& other)
    : cIJQUnknown(), mnKindFilter(other.mnKindFilter), mpSet(other.mpSet), mpCurrent(other.mpCurrent) {
  ++mpSet->refCount;
}

cJQGraphic4PixelFormatList::~cJQGraphic4PixelFormatList() {
  // The last list using the set deletes it. The descriptors stay, as the set holds plain pointers
  // to them.
  if (--mpSet->refCount == 0) delete mpSet;
}

bool cJQGraphic4PixelFormatList::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != 1 && iid != kIIDJQGraphic4PixelFormatList)) return false;
  *out = static_cast<cIJQUnknown*>(this);
  AddRef();
  return true;
}

uint32 cJQGraphic4PixelFormatList::Release() {
  // A count of 0 is treated like 1, so releasing a list nobody has referenced deletes it instead
  // of wrapping the count.
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cJQGraphic4PixelFormatList::IsEqual(const cJQGraphic4PixelFormatList* other) const {
  // Sets are compared by identity: lists from two separate enumerations differ even on the same
  // descriptor. Two cursors at the end of one set are equal, which is how a walk detects its
  // finish.
  return other && other->mpSet == mpSet && other->mpCurrent == mpCurrent;
}

void cJQGraphic4PixelFormatList::Next() {
  if (!mpCurrent) return;
  // Searches by value for the first element above the current one, so it still works if a copy has
  // erased the current element from the shared set.
  auto it = mpSet->items.upper_bound(mpCurrent);
  mpCurrent = it == mpSet->items.end() ? nullptr : *it;
}

void cJQGraphic4PixelFormatList::Previous() {
  // From the end this steps back to the last element. On the first element, or in an empty set,
  // the position stays unchanged.
  auto it = mpCurrent ? mpSet->items.lower_bound(mpCurrent) : mpSet->items.end();
  if (it == mpSet->items.begin()) return;
  mpCurrent = *--it;
}

cJQGraphic4PixelFormatList* cJQGraphic4PixelFormatList::Copy() { return new cJQGraphic4PixelFormatList(*this); }

void cJQGraphic4PixelFormatList::MoveFirst() {
  mpCurrent = mpSet->items.empty() ? nullptr : *mpSet->items.begin();
}

void cJQGraphic4PixelFormatList::SetKindFilter(uint32 kind) {
  mnKindFilter = kind;
  if (kind != 0) {
    // The set is shared, so copies of this list lose the elements too, though their own filters
    // stay as they were. Setting the filter back to 0 does not restore anything.
    for (auto it = mpSet->items.begin(); it != mpSet->items.end();)
      it = (*it)->GetKind() != kind ? mpSet->items.erase(it) : std::next(it);
  }
  MoveFirst();
}

void cJQGraphic4PixelFormatList::Add(cIJQGraphic4PixelFormat* descriptor) {
  if (!descriptor) return;
  if (mnKindFilter != 0 && descriptor->GetKind() != mnKindFilter) return;
  mpSet->items.insert(descriptor);
  // Adding resets the cursor, so a walk that adds elements starts over from the first one.
  MoveFirst();
}

cIJQUnknown* JQNewPixelFormatList() { return new cJQGraphic4PixelFormatList(); }

// ---- Table ----

cJQGraphic4PixelFormatTable::cJQGraphic4PixelFormatTable() : mBuckets(kBucketCount) {
  // The order here is free, since the vector is sorted below. The unknown descriptor is left out
  // on purpose of lookup: it then appears in no enumeration or layout search.
  cIJQGraphic4PixelFormat* listed[] = {
      &gR8G8B8, &gA8R8G8B8, &gX8R8G8B8, &gR5G6B5, &gX1R5G5B5, &gA1R5G5B5, &gA4R4G4B4, &gR3G3B2, &gA8, &gA8R3G3B2,
      &gX4R4G4B4, &gA2R10G10B10, &gL8, &gL16, &gA8L8, &gA4L4, &gR16F, &gG16R16F, &gA16B16G16R16F, &gR32F,
      &gG32R32F, &gA32B32G32R32F, &gUYVY, &gYUY2, &gDXT1, &gDXT2, &gDXT3, &gDXT4, &gDXT5, &gD32, &gD15S1,
      &gD24S8, &gD24X8, &gD24X4S4, &gD16, &gD24FS8};
  // 36 descriptors with a layout plus 20 unimplemented ones.
  mSorted.reserve(56);
  for (cIJQGraphic4PixelFormat* d : listed) mSorted.push_back(d);
  for (cUnimplemented& d : gUnimplemented) mSorted.push_back(&d);
  for (cIJQGraphic4PixelFormat* d : mSorted) mBuckets[d->GetFormat() % kBucketCount].push_back(d);
  // FindLayout's binary search needs this order. A layout key added to some IsLess takes part in
  // both the sort and the search.
  std::sort(mSorted.begin(), mSorted.end(), sJQPixelFormatLess());
}

cJQGraphic4PixelFormatTable::~cJQGraphic4PixelFormatTable() = default;

bool cJQGraphic4PixelFormatTable::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != 1 && iid != kIIDJQGraphic4PixelFormatTable)) return false;
  *out = static_cast<cIJQUnknown*>(this);
  return true;
}

cJQGraphic4PixelFormatRange cJQGraphic4PixelFormatTable::Enumerate(uint32 kind) {
  cJQGraphic4PixelFormatList* list = new cJQGraphic4PixelFormatList();
  cJQGraphic4PixelFormatRange range;
  range.first = list;
  // Set before filling, so that Add drops the other kinds. Kinds are compared exactly: passing the
  // base interface id yields the unimplemented descriptors, not the whole table.
  list->SetKindFilter(kind);
  for (cIJQGraphic4PixelFormat* d : mSorted) list->Add(d);
  list->MoveFirst();
  range.position = list->Copy();
  // Shares the set with the other two lists, as IsEqual requires. If no descriptor has the kind,
  // position and end are equal at once and a walk does nothing.
  cJQGraphic4PixelFormatList* end = list->Copy();
  end->MoveEnd();
  range.last = end;
  return range;
}

cIJQGraphic4PixelFormat* cJQGraphic4PixelFormatTable::GetByFormat(uint32 format) {
  // Different formats can share a bucket, hence the comparison: 60 and 113 both leave 7 when
  // divided by 53.
  for (cIJQGraphic4PixelFormat* d : mBuckets[format % kBucketCount])
    if (d->GetFormat() == format) return d;
  return &gUnknown;
}

cIJQGraphic4PixelFormat* cJQGraphic4PixelFormatTable::GetUnknown() { return &gUnknown; }

template <class Family>
Family* cJQGraphic4PixelFormatTable::FindLayout(cIJQGraphic4PixelFormat* probe, uint32 iid) {
  // The format is ignored because probes carry a format of 0 or one derived from the request,
  // while the layout alone should match.
  auto range = std::equal_range(
      mSorted.begin(), mSorted.end(), probe,
      [](cIJQGraphic4PixelFormat* a, cIJQGraphic4PixelFormat* b) { return a->IsLess(b, true); });
  if (range.first == range.second) return nullptr;
  void* p = nullptr;
  // Takes the first descriptor of the matching run and lets QueryInterface confirm its family
  // before the cast.
  return (*range.first)->QueryInterface(iid, &p) ? static_cast<Family*>(p) : nullptr;
}

cIJQGraphic4PixelFormatRGB* cJQGraphic4PixelFormatTable::FindRGB(uint32 bits, uint32 alpha, uint32 red, uint32 green,
                                                                 uint32 blue) {
  if (alpha + red + green + blue > bits) return nullptr;  // no such layout (and no negative unused bits)
  // A stack object suffices, as the search just compares against it. Example: 32 bits with widths
  // 0, 8, 8, 8 finds X8R8G8B8, its 8 unused bits being implied.
  cRGB probe(0, bits, alpha, red, green, blue);
  return FindLayout<cIJQGraphic4PixelFormatRGB>(&probe, kIIDJQGraphic4PixelFormatRGB);
}

cIJQGraphic4PixelFormatLuminance* cJQGraphic4PixelFormatTable::FindLuminance(uint32 bits, uint32 alpha,
                                                                             uint32 luminance) {
  // Widths exceeding the pixel size need no check here: nothing is subtracted, and such a probe
  // simply matches no entry.
  cLuminance probe(0, bits, alpha, luminance);
  return FindLayout<cIJQGraphic4PixelFormatLuminance>(&probe, kIIDJQGraphic4PixelFormatLuminance);
}

cIJQGraphic4PixelFormatFloat* cJQGraphic4PixelFormatTable::FindFloat(uint32 alpha, uint32 blue, uint32 green,
                                                                     uint32 red) {
  cFloat probe(0, alpha, blue, green, red);
  return FindLayout<cIJQGraphic4PixelFormatFloat>(&probe, kIIDJQGraphic4PixelFormatFloat);
}

cIJQGraphic4PixelFormatYUV* cJQGraphic4PixelFormatTable::FindYUV(const char fourChars[4]) {
  // Past this check four characters are read, so the caller must supply at least that many.
  if (!fourChars) return nullptr;
  cYUV probe(0, fourChars);
  return FindLayout<cIJQGraphic4PixelFormatYUV>(&probe, kIIDJQGraphic4PixelFormatYUV);
}

cIJQGraphic4PixelFormatDXT* cJQGraphic4PixelFormatTable::FindDXT(uint32 version) {
  cDXT probe(version);
  return FindLayout<cIJQGraphic4PixelFormatDXT>(&probe, kIIDJQGraphic4PixelFormatDXT);
}

cIJQGraphic4PixelFormatDepthStencil* cJQGraphic4PixelFormatTable::FindDepthStencil(uint32 bits, uint32 depth,
                                                                                   uint32 stencil, bool floatDepth) {
  // All four values must match: 32, 24, 8 with floatDepth true finds D24FS8, and with false D24S8.
  cDepthStencil probe(0, bits, depth, stencil, floatDepth);
  return FindLayout<cIJQGraphic4PixelFormatDepthStencil>(&probe, kIIDJQGraphic4PixelFormatDepthStencil);
}

cJQGraphic4PixelFormatTable* JQGetPixelFormatTable() {
  // The first call must come after this file's global descriptors are constructed, since the
  // table's constructor reads and sorts them. Being built later, the table is also destroyed
  // before them at exit.
  static cJQGraphic4PixelFormatTable table;
  return &table;
}
