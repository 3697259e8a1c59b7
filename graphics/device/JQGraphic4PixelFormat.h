#pragma once
// Pixel-format descriptors: one process-wide constant object per Direct3D 9 format that
// answers the format's layout (bits per pixel, storage block, row bytes, channel widths) and,
// for packed RGB formats, packs and unpacks colours. Families (RGB, luminance, floating point,
// YUV, block-compressed, depth-stencil, unimplemented, unknown) each answer an interface of
// their own through QueryInterface; the kind of a descriptor is its family interface id.
//
// The table owns the 56 known descriptors and the unknown one; lists are reference-counted
// cursors over a shared ordered set of descriptors, which enumerations hand out as ranges
// {position, first, last}.
#include <cstddef>
#include <set>
#include <vector>

#include "framework/core/JQUnknown.h"

constexpr uint32 kIIDJQGraphic4PixelFormat = 0xBAC3896F;  // also the kind of the unimplemented ones
constexpr uint32 kIIDJQGraphic4PixelFormatRGB = 0x9AC38991;
constexpr uint32 kIIDJQGraphic4PixelFormatLuminance = 0x2CB4C095;
constexpr uint32 kIIDJQGraphic4PixelFormatFloat = 0x2B3F3457;
constexpr uint32 kIIDJQGraphic4PixelFormatDXT = 0xBAC3F24F;
constexpr uint32 kIIDJQGraphic4PixelFormatYUV = 0x9AC3899E;
constexpr uint32 kIIDJQGraphic4PixelFormatDepthStencil = 0x5AC389B6;
constexpr uint32 kIIDJQGraphic4PixelFormatUnknown = 0x5B672736;
constexpr uint32 kIIDJQGraphic4PixelFormatChannels = 0x4C96818D;
constexpr uint32 kIIDJQGraphic4PixelFormatTable = 0xDAC38A6F;
constexpr uint32 kIIDJQGraphic4PixelFormatList = 0x3B6739F5;
// Other names callers use for the same interfaces.
constexpr uint32 kIIDJQGraphic4ColorFormat = kIIDJQGraphic4PixelFormatRGB;
constexpr uint32 kIIDJQGraphic4DepthFormat = kIIDJQGraphic4PixelFormatDepthStencil;

// The common operations. Descriptors are never counted: AddRef and Release return 1.
class cIJQGraphic4PixelFormat : public cIJQUnknown {
 public:
  virtual uint32 GetFormat() = 0;
  virtual const char* GetName() = 0;
  virtual uint32 GetKind() = 0;
  virtual uint32 GetBitsPerPixel() = 0;
  // Pixel rows per storage row (surface locks divide the height by it).
  virtual uint32 GetBlockHeight() = 0;
  // Pixels per storage block horizontally.
  virtual uint32 GetBlockWidth() = 0;
  virtual uint32 GetRowBytes(uint32 width) = 0;
  // Strict order used for sorting and searching; with ignoreFormat two descriptors of the
  // same layout compare equal.
  virtual bool IsLess(cIJQGraphic4PixelFormat* other, bool ignoreFormat) = 0;

 protected:
  ~cIJQGraphic4PixelFormat() = default;
};

// RGB, luminance, floating point and block-compressed: their channel widths.
class cIJQGraphic4PixelFormatChannels : public cIJQGraphic4PixelFormat {
 public:
  virtual uint32 GetAlphaBits() = 0;
  virtual uint32 GetRedBits() = 0;
  virtual uint32 GetGreenBits() = 0;
  virtual uint32 GetBlueBits() = 0;

 protected:
  ~cIJQGraphic4PixelFormatChannels() = default;
};

class cIJQGraphic4PixelFormatRGB : public cIJQGraphic4PixelFormatChannels {
 public:
  // Bits per pixel minus the four channel widths.
  virtual uint32 GetUnusedBits() = 0;
  // `bgra` points to four bytes blue, green, red, alpha (an A8R8G8B8 colour in memory);
  // each channel is scaled to its width and placed blue lowest.
  virtual uint32 PackColor(const uint8* bgra) = 0;
  // Writes the raw channel fields (not rescaled) as blue, green, red, alpha; returns `bgra`.
  virtual uint8* UnpackColor(uint8* bgra, uint32 pixel) = 0;

 protected:
  ~cIJQGraphic4PixelFormatRGB() = default;
};

class cIJQGraphic4PixelFormatLuminance : public cIJQGraphic4PixelFormatChannels {
 public:
  virtual uint32 GetLuminanceBits() = 0;

 protected:
  ~cIJQGraphic4PixelFormatLuminance() = default;
};

class cIJQGraphic4PixelFormatFloat : public cIJQGraphic4PixelFormatChannels {
 public:
  // The common width of the channels present.
  virtual uint32 GetChannelBits() = 0;

 protected:
  ~cIJQGraphic4PixelFormatFloat() = default;
};

class cIJQGraphic4PixelFormatDXT : public cIJQGraphic4PixelFormatChannels {
 public:
  virtual uint32 GetVersion() = 0;
  // Bytes of one 4 x 4 block.
  virtual uint32 GetBlockBytes() = 0;

 protected:
  ~cIJQGraphic4PixelFormatDXT() = default;
};

class cIJQGraphic4PixelFormatYUV : public cIJQGraphic4PixelFormat {
 public:
  virtual uint32 GetFourCC() = 0;

 protected:
  ~cIJQGraphic4PixelFormatYUV() = default;
};

class cIJQGraphic4PixelFormatDepthStencil : public cIJQGraphic4PixelFormat {
 public:
  virtual uint32 GetDepthBits() = 0;
  virtual bool IsFloatDepth() = 0;
  virtual uint32 GetStencilBits() = 0;

 protected:
  ~cIJQGraphic4PixelFormatDepthStencil() = default;
};

class cIJQGraphic4PixelFormatUnknown : public cIJQGraphic4PixelFormat {
 protected:
  ~cIJQGraphic4PixelFormatUnknown() = default;
};

struct sJQPixelFormatLess {
  bool operator()(cIJQGraphic4PixelFormat* a, cIJQGraphic4PixelFormat* b) const { return a->IsLess(b, false); }
};

// A reference-counted cursor over a shared ordered set of descriptors (class 0xBB782354).
// Copies share the set and keep their own position.
class cJQGraphic4PixelFormatList final : public cIJQUnknown {
 public:
  cJQGraphic4PixelFormatList();
  // Answers 1 and kIIDJQGraphic4PixelFormatList.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  // A new list sharing the set, with the same filter and position (count 0).
  cJQGraphic4PixelFormatList* Clone() { return Copy(); }
  // Both stand at the same position of the same set.
  bool IsEqual(const cJQGraphic4PixelFormatList* other) const;
  // The descriptor at the position; null at the end.
  cIJQGraphic4PixelFormat* GetCurrent() const { return mpCurrent; }
  void Next();
  void Previous();
  cJQGraphic4PixelFormatList* Copy();
  void MoveFirst();
  // One past the last element.
  void MoveEnd() { mpCurrent = nullptr; }
  // Stores the filter and, when it is not 0, removes every element of another kind from
  // the shared set; moves to the first element.
  void SetKindFilter(uint32 kind);
  // Ignored when a filter is set and the kind differs; otherwise inserts the descriptor (once)
  // and moves to the first element.
  void Add(cIJQGraphic4PixelFormat* descriptor);
  uint32 GetKindFilter() const { return mnKindFilter; }
  uint32 Size() const { return static_cast<uint32>(mpSet->items.size()); }

  // Lists come from a block pool of their own.
  static void* operator new(std::size_t size);
  static void operator delete(void* p);

 private:
  struct sSharedSet {
    uint32 refCount = 1;
    std::set<cIJQGraphic4PixelFormat*, sJQPixelFormatLess> items;
  };
  cJQGraphic4PixelFormatList(const cJQGraphic4PixelFormatList& other);
  ~cJQGraphic4PixelFormatList();

  uint32 mnRefCount = 0;
  uint32 mnKindFilter = 0;
  sSharedSet* mpSet;
  // The position is kept as the descriptor it stands on (null: the end), so a copy whose
  // element was filtered out of the shared set by another copy still moves on correctly.
  cIJQGraphic4PixelFormat* mpCurrent = nullptr;
};

// What enumerations return: {a copy at the first element, the list at its first element,
// a copy at the end}. Walk from `position` until IsEqual(`last`).
struct cJQGraphic4PixelFormatRange {
  cJQRefPtr<cJQGraphic4PixelFormatList> position;
  cJQRefPtr<cJQGraphic4PixelFormatList> first;
  cJQRefPtr<cJQGraphic4PixelFormatList> last;
};

// The table of descriptors, a singleton that lives for the whole run.
class cJQGraphic4PixelFormatTable : public cIJQUnknown {
 public:
  // Answers 1 and kIIDJQGraphic4PixelFormatTable.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }

  // Every listed descriptor of that kind (all 56 for 0), in IsLess order.
  cJQGraphic4PixelFormatRange Enumerate(uint32 kind);
  // Never null: the unknown descriptor for a value the table does not know.
  cIJQGraphic4PixelFormat* GetByFormat(uint32 format);
  cIJQGraphic4PixelFormat* GetUnknown();
  // The descriptor of exactly this layout, or null.
  cIJQGraphic4PixelFormatRGB* FindRGB(uint32 bits, uint32 alpha, uint32 red, uint32 green, uint32 blue);
  cIJQGraphic4PixelFormatLuminance* FindLuminance(uint32 bits, uint32 alpha, uint32 luminance);
  cIJQGraphic4PixelFormatFloat* FindFloat(uint32 alpha, uint32 blue, uint32 green, uint32 red);
  cIJQGraphic4PixelFormatYUV* FindYUV(const char fourChars[4]);
  cIJQGraphic4PixelFormatDXT* FindDXT(uint32 version);
  cIJQGraphic4PixelFormatDepthStencil* FindDepthStencil(uint32 bits, uint32 depth, uint32 stencil, bool floatDepth);

  // The 56 listed descriptors in IsLess order.
  const std::vector<cIJQGraphic4PixelFormat*>& Sorted() const { return mSorted; }

  virtual ~cJQGraphic4PixelFormatTable();

 private:
  friend cJQGraphic4PixelFormatTable* JQGetPixelFormatTable();
  cJQGraphic4PixelFormatTable();
  template <class Family>
  Family* FindLayout(cIJQGraphic4PixelFormat* probe, uint32 iid);

  std::vector<cIJQGraphic4PixelFormat*> mSorted;
  std::vector<std::vector<cIJQGraphic4PixelFormat*>> mBuckets;
};

// The table, made on first use.
cJQGraphic4PixelFormatTable* JQGetPixelFormatTable();

// A new list (count 0) with no filter: what the graphics director's factory for class
// 0xBB782354 makes.
cIJQUnknown* JQNewPixelFormatList();
