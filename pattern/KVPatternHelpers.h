#pragma once
// Helpers of the pattern screens and builders: the 128-bit identifier that
// names a pattern's resource group, reading the user's working image into a
// texture image, file-name cleanup and shortening a path text to a width.
#include <string>

#include "framework/core/JQString.h"
#include "framework/core/JQTypes.h"

class cImageData;

struct cKVGuid {
  uint32 d0 = 0, d1 = 0, d2 = 0, d3 = 0;
  // A new identifier from the system's GUID generator; false (out untouched)
  // when it fails.
  static bool Create(cKVGuid& out);
  // 36 characters: "%08x-%04x-%04x-%04x-%04x%08x" of d0, d1 high and low,
  // d2 high and low, d3. Reentrant (no shared buffer).
  static void ToString(const cKVGuid& guid, cIJQString& out);
  bool operator==(const cKVGuid&) const = default;
};

// The words of an identifier text: '-', '{' and '}' are skipped, the other
// characters are taken eight at a time and each group is read as
// hexadecimal into the next word (at most four). A word that no full group
// of eight filled is 0; characters after the 32nd taken are ignored.
cKVGuid KVParseGuidString(const char* text);

constexpr uint32 kPatternImageMaxSide = 2048;

// Reads a BMP file into a new texture image (one reference in *out): at most
// 2048 pixels a side and at least 1, alpha forced to 255, format 1 (32-bit
// ARGB), converted to format 5 when `compress` is set. False and *out null on
// any failure.
bool LoadPatternImage(const char* path, cImageData** out, bool compress);

// Tells a caller of LoadPatternImage which rows of the 32-bit texture image
// are final while the picture is read, so that it can work on them while
// they are still in the cache: rows [first, end) of `level` (width x height
// pixels, `pitch` bytes apart) hold their final pixels, alpha included. Each
// range holds the one before; a successful read ends with the whole image.
// Reports of a read that fails mean nothing. Not called when compressing.
struct sKVPatternRowsWatch {
  void (*rowsReady)(void* context, const uint8* level, sint32 pitch, sint32 width, sint32 height, sint32 first,
                    sint32 end) = nullptr;
  void* context = nullptr;
};
bool LoadPatternImage(const char* path, cImageData** out, bool compress, const sKVPatternRowsWatch* watch);

// File-name cleanup: leading dots removed, runs of dots made single, and a
// name that is still not valid (reserved device name, bad characters, too
// long, nothing but dots and blanks) gets "a" appended to its name part.
void SanitizeFileName(cIJQString& text);
void SanitizeFileName(std::string& text);
// Reduces a stored name to one safe file-name component: the last path
// component, cleaned up as above; never ".." or empty.
std::string KVSafeFileComponent(const char* text);
// True when `text` is one non-empty path component that names no parent or
// current folder and holds no separator, drive colon or control character.
bool KVIsSafeFolderName(const char* text);
// The folder the picture import copies into and the pattern editors read
// their working image from, below the user's data folder: "Projects/" +
// `patterns` + "/" + `oldPatterns` without a final ':' + "/" (a final '/' of
// a text is its own). The texts are text resources, which any package can
// supply: one that is empty or no safe folder name adds no level.
std::string KVWorkingImageFolder(const std::string& userData, std::string patterns, std::string oldPatterns);
// The working image's path under the projects folder: the name reduced to one
// safe file-name component, followed by ".bmp" unless it already ends so, and
// cut at a whole UTF-8 character so that the file name holds no more than
// 255 bytes with its ending. The picture import copies the user's picture to
// this path and the pattern editors read it from there.
std::string KVWorkingImagePath(const std::string& projectsFolder, const char* imageName);

// What ElideTextToWidth measures with.
class cIKVTextMeasure {
 public:
  virtual ~cIKVTextMeasure() = default;
  // The drawn width of the first `length` bytes of the text.
  virtual sint32 TextWidth(const char* text, uint32 length) = 0;
};

// Shortens a path text with the ellipsis so that it fits count x unitWidth:
// middle components go first, the left side before the right side. Without a
// measure or with count 0 or less the text is unchanged.
void ElideTextToWidth(std::string& text, cIKVTextMeasure* measure, sint32 count, sint32 unitWidth,
                      const char* ellipsis = "...");
