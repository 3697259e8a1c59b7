#pragma once
// The Imbrix image library: one table of codecs, each a row of nine
// operations, a front that remembers the current row and forwards calls to it,
// the records that pass between caller and codec, and the host hooks through
// which every codec allocates memory and reads and writes its stream.
//
// Use it under the library lock (ImbrixLibraryLock) and select the codec of
// your handle again before each call: the current row is process-wide.
//
// Pixel buffers: row 0 is the top row; 32-bit pixels are the bytes blue,
// green, red, alpha (the little-endian value 0xAARRGGBB); 8-bit pixels are
// palette indices into the image record's palette.
#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQTypes.h"
#include "image/JQImageStream.h"

// ---------------------------------------------------------------------------
// Codec tags, as 32-bit numbers (most significant byte first as characters).
constexpr uint32 kImbrixTagNull = 0x4E554C4C;   // 'NULL'
constexpr uint32 kImbrixTagShape = 0x53687046;  // 'ShpF'
constexpr uint32 kImbrixTagJPEG = 0x4A504547;   // 'JPEG'
constexpr uint32 kImbrixTagIJPG = 0x494A5047;   // 'IJPG'
constexpr uint32 kImbrixTagPNG = 0x00504E47;    // '\0PNG'
constexpr uint32 kImbrixTagBMP = 0x2E424D50;    // '.BMP'
constexpr uint32 kImbrixTagTGA = 0x2E544741;    // '.TGA'

// Codec rows.
enum : sint32 {
  kImbrixRowNull = 0,
  kImbrixRowShape = 1,
  kImbrixRowJPEG = 2,
  kImbrixRowIntelJPEG = 3,
  kImbrixRowPNG = 4,
  kImbrixRowBMP = 5,
  kImbrixRowTGA = 6,
  kImbrixRowCount = 50,
};

constexpr uint32 kImbrixVersion = 345;
constexpr uint32 kImbrixImageRecordSize = 10864;
constexpr uint32 kImbrixShapeImageRecordSize = 10876;

// Limits on image dimensions accepted by every reader and writer: both
// positive, neither above kImbrixMaxDimension, and the pixel count at most
// kImbrixMaxPixels. Buffer sizes are always computed in 64 bits.
constexpr sint32 kImbrixMaxDimension = 16384;
constexpr uint64 kImbrixMaxPixels = uint64(1) << 26;
bool ImbrixValidDimensions(sint64 width, sint64 height);

// ---------------------------------------------------------------------------
// Records.

// Codec description (256 bytes), made by About with ImbrixAlloc.
struct ImbrixAboutRecord {
  uint32 tag;
  uint32 recordSize;  // 256
  uint32 version;     // 345
  uint32 capabilities;
  uint32 reserved0;
  uint32 shapeFileWord;  // 504 for shape files
  uint32 defaultQuality;
  uint32 fileType;
  uint32 fileType2;
  uint8 reserved1[24];
  char extensions[8][8];
  char credit[32];
  char versionText[8];
  char shortName[8];
  char name[16];
  char longName[68];
};
static_assert(sizeof(ImbrixAboutRecord) == 256);

constexpr uint32 kImbrixCapabilityPreferred = 0x2;

struct ImbrixPaletteEntry {
  uint8 blue, green, red, alpha;
};

// One image: what ReadHeader returns and what Write is given.
struct ImbrixImageRecord {
  uint32 tag;
  uint32 recordSize;  // 10864 (shape-file records 10876)
  uint32 version;
  sint32 imageIndex;
  sint32 width;
  sint32 height;
  sint32 bufferBits;  // 8 or 32
  sint32 fileBits;
  sint32 firstPaletteEntry;
  sint32 paletteCount;
  ImbrixPaletteEntry palette[256];
  uint32 subFormat;
  sint32 compressed;
  sint32 quality;
  uint32 dataSize;
  sint32 alphaBits;
  sint32 redBits;
  sint32 greenBits;
  sint32 blueBits;
  uint32 shapeWords[2];
  sint32 xOrigin;
  sint32 yOrigin;
  sint32 pairCount;
  char name[512];
  char comment[1024];
  uint32 pairs[1024][2];
  float32 resolution;  // dots per inch, 0 unknown
  uint8 reserved[16];
};
static_assert(sizeof(ImbrixImageRecord) == kImbrixImageRecordSize);

// Shape-file records carry three more words.
struct ImbrixShapeImageRecord : ImbrixImageRecord {
  uint32 alignment;  // alignment of the entry's pixel data in bytes, 0 default
  uint32 unused;
  uint32 userDataLength;
};
static_assert(sizeof(ImbrixShapeImageRecord) == kImbrixShapeImageRecordSize);

// Open-file handle, made by OpenRead/OpenWrite and freed by the close.
struct ImbrixHandle {
  uint32 tag;
  uint32 recordSize;  // 24 in the original 32-bit layout; kept as a value
  sint32 imageCount;
  sint32 currentImage;
  cIJQImageStream* stream;
  void* state;
  // While ReadPixels runs: told that rows [first, end) of the caller's buffer
  // hold their final pixels, each range containing the one before (null:
  // nobody is told). Codecs that cannot say so early never call it.
  void (*rowsReady)(void* context, sint32 first, sint32 end);
  void* rowsContext;
};

// ---------------------------------------------------------------------------
// Host hooks.
void* ImbrixAlloc(uint64 count);
bool ImbrixFree(void* block);
sint32 ImbrixRead(cIJQImageStream* stream, void* buffer, sint32 count);
sint32 ImbrixWrite(cIJQImageStream* stream, const void* buffer, sint32 count);
sint32 ImbrixSeek(cIJQImageStream* stream, uint32 position);
uint64 ImbrixSize(cIJQImageStream* stream);

// Allocates a zeroed image record of the given size (10864 or 10876) with tag,
// size and version filled in.
ImbrixImageRecord* ImbrixNewImageRecord(uint32 tag, uint32 size = kImbrixImageRecordSize);
ImbrixHandle* ImbrixNewHandle(uint32 tag, cIJQImageStream* stream, sint32 imageCount);
// Makes a description with the common fields filled.
ImbrixAboutRecord* ImbrixNewAbout(uint32 tag, uint32 capabilities, uint32 quality);

// ---------------------------------------------------------------------------
// A codec row.
struct ImbrixCodec {
  ImbrixAboutRecord* (*About)();
  sint32 (*Recognise)(cIJQImageStream* stream);
  sint32 (*OpenRead)(ImbrixHandle** handle, cIJQImageStream* stream, sint32 reserved1, sint32 reserved2);
  ImbrixImageRecord* (*ReadHeader)(ImbrixHandle* handle, sint32 imageIndex);
  sint32 (*ReadPixels)(ImbrixHandle* handle, ImbrixImageRecord* record, void* buffer, sint32 rowStride);
  sint32 (*CloseRead)(ImbrixHandle* handle);
  sint32 (*OpenWrite)(ImbrixHandle** handle, cIJQImageStream* stream, sint32 reserved, sint32 imageCount);
  sint32 (*Write)(ImbrixHandle* handle, ImbrixImageRecord* record, const void* pixels, sint32 rowStride);
  sint32 (*CloseWrite)(ImbrixHandle* handle);
};

// 50 rows followed by an empty row. The rows are referred to by address, so
// that the table is complete before any code runs (no start-up ordering).
extern const ImbrixCodec* const ImbrixCodecTable[kImbrixRowCount + 1];

// The rows' implementations (one per codec source file).
extern const ImbrixCodec kImbrixNullCodec;
extern const ImbrixCodec kImbrixShapeCodec;
extern const ImbrixCodec kImbrixJPEGCodec;
extern const ImbrixCodec kImbrixIntelJPEGCodec;
extern const ImbrixCodec kImbrixPNGCodec;
extern const ImbrixCodec kImbrixBMPCodec;
extern const ImbrixCodec kImbrixTGACodec;

// ---------------------------------------------------------------------------
// The front. Call under the library lock.
// The process-wide, re-entrant library lock.
cJQCriticalSection& ImbrixLibraryLock();

sint32 ImbrixSelectCodec(sint32 row);
sint32 ImbrixGetCodec();
sint32 ImbrixCodecCount();
ImbrixAboutRecord* ImbrixAbout();
sint32 ImbrixRecognise(cIJQImageStream* stream);
sint32 ImbrixOpenRead(ImbrixHandle** handle, cIJQImageStream* stream, sint32 reserved1, sint32 reserved2);
ImbrixImageRecord* ImbrixReadHeader(ImbrixHandle* handle, sint32 imageIndex);
bool ImbrixReadPixels(ImbrixHandle* handle, ImbrixImageRecord* record, void* buffer, sint32 rowStride);
bool ImbrixCloseRead(ImbrixHandle* handle);
sint32 ImbrixOpenWrite(ImbrixHandle** handle, cIJQImageStream* stream, sint32 reserved, sint32 imageCount);
bool ImbrixWriteImage(ImbrixHandle* handle, ImbrixImageRecord* record, const void* pixels, sint32 rowStride);
bool ImbrixCloseWrite(ImbrixHandle* handle);

// Chooses (and selects) the codec that lists the extension best; 0 when none.
// `matchedSlot` receives the matched extension slot when given.
sint32 ImbrixCodecForExtension(const char* text, sint32* matchedSlot = nullptr);
// Chooses (and selects) the codec that recognises the stream with the highest
// confidence, taking and releasing the lock per row; 0 when none does.
sint32 ImbrixCodecForContent(cIJQImageStream* stream);

// ---------------------------------------------------------------------------
// Shared helpers of the codecs.
namespace nImbrix {
inline uint16 GetLE16(const uint8* p) { return uint16(p[0] | (p[1] << 8)); }
inline uint32 GetLE32(const uint8* p) {
  return uint32(p[0]) | (uint32(p[1]) << 8) | (uint32(p[2]) << 16) | (uint32(p[3]) << 24);
}
inline uint32 GetBE32(const uint8* p) {
  return (uint32(p[0]) << 24) | (uint32(p[1]) << 16) | (uint32(p[2]) << 8) | uint32(p[3]);
}
inline void PutLE16(uint8* p, uint32 v) {
  p[0] = uint8(v);
  p[1] = uint8(v >> 8);
}
inline void PutLE32(uint8* p, uint32 v) {
  p[0] = uint8(v);
  p[1] = uint8(v >> 8);
  p[2] = uint8(v >> 16);
  p[3] = uint8(v >> 24);
}
inline void PutBE32(uint8* p, uint32 v) {
  p[0] = uint8(v >> 24);
  p[1] = uint8(v >> 16);
  p[2] = uint8(v >> 8);
  p[3] = uint8(v);
}
// Reads exactly `count` bytes; false on a short read.
bool ReadExact(cIJQImageStream* stream, void* buffer, uint64 count);
bool WriteExact(cIJQImageStream* stream, const void* data, uint64 count);
// Simple free-on-scope holder for hook allocations.
struct HookBlock {
  void* p = nullptr;
  explicit HookBlock(uint64 n) : p(ImbrixAlloc(n)) {}
  ~HookBlock() {
    if (p) ImbrixFree(p);
  }
  HookBlock(const HookBlock&) = delete;
  HookBlock& operator=(const HookBlock&) = delete;
  uint8* bytes() const { return static_cast<uint8*>(p); }
};
}  // namespace nImbrix
