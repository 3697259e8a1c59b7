#pragma once
// The image converter: the program's way of turning image files, streams and
// package records into drawing surfaces and surfaces back into image files.
//
// Entry points for other modules:
//   - cJQImageConverter::ReadFile / ReadStream: any supported file into a
//     surface of a chosen pixel format (mode 52: by extension, then content).
//   - cJQImageConverter::WriteFile / WriteFileRect: a surface (or a part of
//     it) into a file whose codec follows the path's extension.
//   - cJQImageReader / cJQImageWriter: one codec of the image library each,
//     for callers that want the image record and the raw 8- or 32-bit pixels
//     (for instance a pattern's working image as 32-bit pixels, or an alpha
//     mask written as a BMP). JQImageReadPixels32 and JQImageWritePixels32
//     wrap the common cases.
//
// Modes: 50 by content, 51 by the stream's file extension, 52 by extension
// and then by content; any other value is a codec row (ImbrixLibrary.h).
#include <string>
#include <vector>

#include "framework/core/JQUnknown.h"
#include "image/ImbrixLibrary.h"
#include "image/JQImageSurface.h"

class cIJQFile;
class cJQDBRecord;
class cJQDBRecordStream;
class cJQDBSegment;
struct cJQResourceKey;

// Opens a package record by key through the UI-script manager (mode 0 read,
// 1 write). That manager belongs to the window layer, which registers its
// opener here; without one, reads and writes by key without a segment fail.
using tJQUIRecordOpener = bool (*)(const cJQResourceKey& key, cJQDBRecord** out, uint32 mode);
void JQImageSetUIRecordOpener(tJQUIRecordOpener opener);

constexpr uint32 kIIDJQImageConverter = 0x02FFBB60;
constexpr uint32 kClsidJQImageConverter = 0xA2FFB5D3;
constexpr uint32 kIIDJQImageReader = 0xCA316BEB;
constexpr uint32 kClsidJQImageReader = 0x2A316C02;
constexpr uint32 kIIDJQImageWriter = 0x2A316C43;
constexpr uint32 kClsidJQImageWriter = 0xCA316C55;
constexpr uint32 kJQImageConverterDirectorId = 0x43CAC0B9;
constexpr uint32 kResTypeUIImage = 0x856DDBAC;

enum : sint32 { kJQImageModeContent = 50, kJQImageModeExtension = 51, kJQImageModeExtensionThenContent = 52 };

// Reads one image with one codec row.
class cJQImageReader : public cIJQUnknown {
 public:
  cJQImageReader() = default;
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  // Reads a package record through a stream view over it.
  bool OpenRecordStream(cJQDBRecordStream* record);
  // Takes the file when it is open for reading (closes what was open first).
  bool SetStream(cIJQFile* file);
  bool SetImageStream(cIJQImageStream* stream);
  bool ChooseCodecByName(const char* extension, sint32* openResult);
  bool ChooseCodec(sint32 mode, sint32* openResult);
  ImbrixImageRecord* ReadHeader(sint32 imageIndex);
  bool ReadPixels(ImbrixImageRecord* record, void* buffer, sint32 rowStride);
  // The same, calling `rowsReady` (context, first, end) whenever the codec
  // knows that rows [first, end) of the buffer are final; each range holds
  // the one before. It runs under the library's lock and must not call it.
  // Codecs that cannot tell early (run-length pictures included) call it
  // never: the caller takes the whole buffer once the read succeeds.
  bool ReadPixels(ImbrixImageRecord* record, void* buffer, sint32 rowStride,
                  void (*rowsReady)(void* context, sint32 first, sint32 end), void* context);
  bool FreeRecord(ImbrixImageRecord* record);
  bool Close();
  void Destroy();
  sint32 GetCodecRow() const { return mnRow; }
  bool IsOpened() const { return mbOpened; }

 protected:
  virtual ~cJQImageReader();

 private:
  bool OpenRow(sint32 row, sint32* openResult);
  cIJQImageStream* mpStream = nullptr;
  bool mbOpened = false;
  sint32 mnRow = 0;
  ImbrixHandle* mpHandle = nullptr;
  uint32 mnRefCount = 0;
};

// Writes one image (or, for shape files, the announced count) with one row.
class cJQImageWriter : public cIJQUnknown {
 public:
  cJQImageWriter() = default;
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  bool OpenRecordStream(cJQDBRecordStream* record);
  // Takes the file when it is open for writing.
  bool SetStream(cIJQFile* file);
  bool SetImageStream(cIJQImageStream* stream);
  bool ChooseCodecByName(const char* extension, sint32 imageCount);
  bool ChooseCodec(sint32 mode, sint32 imageCount);
  bool Write(ImbrixImageRecord* record, const void* pixels, sint32 rowStride);
  bool Close();
  void Destroy();
  sint32 GetCodecRow() const { return mnRow; }

 protected:
  virtual ~cJQImageWriter();

 private:
  bool OpenRow(sint32 row, sint32 imageCount);
  cIJQImageStream* mpStream = nullptr;
  bool mbOpened = false;
  sint32 mnRow = 0;
  ImbrixHandle* mpHandle = nullptr;
  uint32 mnRefCount = 0;
};

// A reference holder for a drawing surface.
using tJQSurfaceHolder = cJQRefPtr<cIJQImageSurface>;

class cJQImageConverter : public cIJQUnknown {
 public:
  cJQImageConverter() = default;
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  bool ReadStream(cIJQFile* stream, sint32 mode, cIJQImageSurface* surface, sint32 format);
  bool ReadStream(cIJQImageStream* stream, sint32 mode, cIJQImageSurface* surface, sint32 format);
  bool ReadFileToHolder(const char* path, tJQSurfaceHolder& holder, sint32 format);
  bool ReadFile(const char* path, cIJQImageSurface* surface, sint32 format);
  bool WriteStream(cIJQFile* stream, sint32 mode, cIJQImageSurface* surface, sint32 value);
  bool WriteStreamRect(cIJQFile* stream, sint32 mode, cIJQImageSurface* surface, const JQImageRect& rect,
                       sint32 value);
  bool WriteStreamRect(cIJQImageStream* stream, sint32 mode, cIJQImageSurface* surface, const JQImageRect& rect,
                       sint32 value);
  bool WriteFile(const char* path, cIJQImageSurface* surface, sint32 value);
  bool WriteFileRect(const char* path, cIJQImageSurface* surface, const JQImageRect& rect, sint32 value);
  bool ReadStreamToHolder(cIJQFile* stream, sint32 mode, tJQSurfaceHolder& holder, sint32 format);
  bool ReadRecord(const cJQResourceKey& key, sint32 mode, cIJQImageSurface* surface, sint32 format);
  bool ReadRecordToHolder(const cJQResourceKey& key, sint32 mode, tJQSurfaceHolder& holder, sint32 format);
  bool ReadRecordStream(cJQDBRecordStream* record, sint32 mode, cIJQImageSurface* surface, sint32 format);
  bool ReadRecordStreamToHolder(cJQDBRecordStream* record, sint32 mode, tJQSurfaceHolder& holder, sint32 format);
  // In the given segment (opened for writing), or through the UI-script
  // manager when there is none.
  bool WriteRecord(const cJQResourceKey& key, cJQDBSegment* segment, sint32 mode, cIJQImageSurface* surface,
                   sint32 value);
  bool WriteRecordRect(const cJQResourceKey& key, cJQDBSegment* segment, sint32 mode, cIJQImageSurface* surface,
                       const JQImageRect& rect, sint32 value);
  bool WriteRecordStream(cJQDBRecordStream* record, sint32 mode, cIJQImageSurface* surface, sint32 value);
  bool WriteRecordStreamRect(cJQDBRecordStream* record, sint32 mode, cIJQImageSurface* surface,
                             const JQImageRect& rect, sint32 value);

  // The UI-image resource side: read a record by content into a surface of
  // the given format; write a surface as a PNG record (row 4, value 100).
  bool ReadUIImage(cIJQImageSurface* surface, sint32 format, cIJQImageStream* record);
  bool WriteUIImage(cIJQImageSurface* surface, cIJQImageStream* record);

  void SetDithering(bool on) { mbDither = on; }

 protected:
  virtual ~cJQImageConverter() = default;

 private:
  bool Read(cJQImageReader* reader, sint32 mode, cIJQImageSurface* surface, sint32 format);
  bool Write(cJQImageWriter* writer, sint32 mode, cIJQImageSurface* surface, const JQImageRect& rect, sint32 value);
  bool Convert32(const ImbrixImageRecord* record, cIJQImageSurface* surface);
  bool Convert8(const ImbrixImageRecord* record, cIJQImageSurface* surface);
  static bool MakeHolderSurface(tJQSurfaceHolder& holder);

  uint32 mnRefCount = 0;
  sint32 mnUIFormat = 1;
  bool mbDither = true;
  sint32 mnDitherKind = 1;
  std::vector<uint8> mPixels;
  std::vector<uint32> mErrors;
};

// Error diffusion of 32-bit pixels {blue, green, red, alpha} into 4-4-4-4
// words, in serpentine order (the converter's variant). `errors` is scratch.
void JQDither4444(const uint8* pixels, sint32 width, sint32 height, sint32 srcStride, uint8* out, sint32 outPitch,
                  std::vector<uint32>& errors);

// Reads the file at `path` (codec by extension, then content) into 32-bit
// pixels {blue, green, red, alpha}, row 0 at the top. 8-bit images are
// expanded through their palette. False when nothing could be read.
bool JQImageReadPixels32(const char* path, std::vector<uint8>& pixels, sint32& width, sint32& height);
// Writes 32-bit pixels to `path` with the codec its extension names (e.g. a
// ".bmp" alpha mask); `withAlpha` keeps the alpha channel.
bool JQImageWritePixels32(const char* path, const uint8* pixels, sint32 width, sint32 height, bool withAlpha,
                          sint32 quality = 100);
