#pragma once
// One font file bound to the font scaler: the file stream that reads it (and
// undoes the "TVFN" byte scrambling), the scaler's memory context, stream,
// font and instance, and the questions the font manager and the font object
// ask of a file (face name, style, glyph indices by name, rendered glyphs).
#include <map>
#include <string>
#include <vector>

#include "fonts/scaler/ScalerInstance.h"
#include "framework/core/JQString.h"
#include "framework/util/JQFile.h"

// A file read for the scaler through a 4096-byte buffer. A file that starts
// with "TVFN" has a 9-byte header: N (32-bit big-endian) and K; the first N
// bytes of the font data after it are XORed with K.
class cJQFontFileStream : public cJQFile {
 public:
  explicit cJQFontFileStream(const char* path);

  // The font data's length (the file less its header).
  uint32 DataLength();
  uint32 HeaderLength() const { return mnHeaderLength; }
  // The scaler's read callback: reads count bytes at a data position and
  // unscrambles them; 1 when all arrived, -1 when the read failed.
  static sint32 ReadCallback(void* user, void* destination, uint32 position, uint32 count);

 private:
  uint32 mnHeaderLength = 0;
  uint32 mnScrambled = 0;
  uint8 mnKey = 0;
};

// File kinds.
enum : uint32 {
  kFontFileNone = 0,
  kFontFileTrueType = 1,
  kFontFileType1 = 2,
  kFontFileCff = 3,
  kFontFileOpenType = 4,
};

class cJQFontFile {
 public:
  cJQFontFile() = default;
  cJQFontFile(const cJQFontFile&) = delete;
  cJQFontFile& operator=(const cJQFontFile&) = delete;
  ~cJQFontFile();

  // Closes, then builds the chain; true when an instance exists at the end.
  bool Open(const char* path);
  bool Close();
  bool IsOpen() const { return mpInstance != nullptr; }

  // Name id 1: the family name without style words; 2: the style name; other
  // ids the plain string. True when the result is not empty.
  bool GetFaceName(cIJQString& out, uint16 nameId);
  // 0x01 bold, 0x02 italic.
  uint32 GetStyle();
  // Glyph index of a character through the glyph-name table or "uniXXXX"; 0 for none.
  uint16 GlyphFromName(uint16 code);

  // Scaler calls with the binding's error rule: an error forgets the chain
  // (the scaler has disposed of it) and answers false / 0.
  bool SetTransform(const sint32* transform, bool strikes);
  uint16 CharToGlyph(uint32 code);
  bool RenderGlyph(uint32 glyphOrCode, sint32 grey, uint16 extraFlags);
  void ReleaseGlyph();

  cScalerInstance* Instance() const { return mpInstance; }
  cScalerFont* Font() const { return mpFont; }
  uint32 RenderFlags() const { return mnRenderFlags; }
  uint32 Kind() const { return mnKind; }

 private:
  // After a reported error: forgets every scaler object (already disposed of).
  bool Forget(sint32 error);
  // The 'name' string in UTF-8 (empty when none) by the lookup order.
  std::string NameString(uint16 nameId);
  bool TryName(uint16 language, uint16 nameId, sint16 encoding, std::string& out);
  uint16 LookUpName(const char* name);

  cScalerMemory* mpMemory = nullptr;
  cScalerFont* mpFont = nullptr;
  cScalerInstance* mpInstance = nullptr;
  cJQFontFileStream* mpFileStream = nullptr;
  cScalerStream* mpStream = nullptr;
  std::vector<uint8> mType1Data;
  uint32 mnRenderFlags = 0x0A;
  uint32 mnKind = kFontFileNone;
  std::map<uint16, uint16> mGlyphNameCache;
};
