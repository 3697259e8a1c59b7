#include "pattern/KVPatternHelpers.h"

#include "pattern/KVPackageRegistry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/core/JQNumber.h"
#include "framework/util/JQFile.h"
#include "image/ImbrixLibrary.h"
#include "image/converter/JQImageConverter.h"
#include "platform/win/JQWinPath.h"
#include "platform/win/JQWinSystem.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGSystem.h"

bool cKVGuid::Create(cKVGuid& out) {
  nJQWin::GUID g{};
  if (nJQWin::CoCreateGuid(&g) < 0) return false;
  out.d0 = g.Data1;
  out.d1 = (uint32(g.Data3) << 16) | g.Data2;
  out.d2 = uint32(g.Data4[0]) | uint32(g.Data4[1]) << 8 | uint32(g.Data4[2]) << 16 | uint32(g.Data4[3]) << 24;
  out.d3 = uint32(g.Data4[4]) | uint32(g.Data4[5]) << 8 | uint32(g.Data4[6]) << 16 | uint32(g.Data4[7]) << 24;
  return true;
}

void cKVGuid::ToString(const cKVGuid& g, cIJQString& out) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%08x-%04x-%04x-%04x-%04x%08x", g.d0, g.d1 >> 16, g.d1 & 0xFFFF, g.d2 >> 16,
                g.d2 & 0xFFFF, g.d3);
  out.AssignCString(buffer);
}

cKVGuid KVParseGuidString(const char* text) {
  uint32 words[4] = {0, 0, 0, 0};
  if (!text) return {};
  char group[9];
  uint32 filled = 0, collected = 0;
  for (const char* p = text; *p && filled < 4; ++p) {
    if (*p == '-' || *p == '{' || *p == '}') continue;
    group[collected++] = *p;
    if (collected == 8) {
      group[8] = 0;
      words[filled++] = JQHexToUint32(group);
      collected = 0;
    }
  }
  // A trailing group of fewer than eight characters fills nothing: its word
  // and every later one stay 0.
  return {words[0], words[1], words[2], words[3]};
}

namespace {

// Every pixel's alpha byte set to 255 in 32-bit rows.
void MakeOpaque(uint8* bits, sint32 width, sint32 height, size_t pitch) {
  for (sint32 y = 0; y < height; ++y) {
    uint8* row = bits + size_t(y) * pitch;
    sint32 x = 0;
#if defined(__SSE2__)
    const __m128i alpha = _mm_set1_epi32(sint32(0xFF000000u));
    for (; x + 4 <= width; x += 4) {
      __m128i* p = reinterpret_cast<__m128i*>(row + 4 * size_t(x));
      _mm_storeu_si128(p, _mm_or_si128(_mm_loadu_si128(p), alpha));
    }
#endif
    for (; x < width; ++x) row[4 * size_t(x) + 3] = 255;
  }
}

// Passes the reader's final rows on to a watch, made opaque first when the
// picture needs it (then the pass over the whole image is not needed after).
struct sRowsForward {
  const sKVPatternRowsWatch* watch = nullptr;
  uint8* level = nullptr;
  size_t pitch = 0;
  sint32 width = 0, height = 0;
  bool makeOpaque = false;
  sint32 first = 0, end = 0;  // the rows passed on so far

  static void Ready(void* context, sint32 first, sint32 end) {
    auto& f = *static_cast<sRowsForward*>(context);
    first = std::max(first, 0);
    end = std::min(end, f.height);
    if (first >= end) return;
    if (f.makeOpaque) {
      auto opaque = [&f](sint32 a, sint32 b) {
        if (a < b) MakeOpaque(f.level + size_t(a) * f.pitch, f.width, b - a, f.pitch);
      };
      if (f.first >= f.end) {
        opaque(first, end);
      } else {
        opaque(first, std::min(f.first, end));
        opaque(std::max(f.end, first), end);
      }
    }
    f.first = f.first >= f.end ? first : std::min(f.first, first);
    f.end = std::max(f.end, end);
    if (f.watch && f.watch->rowsReady)
      f.watch->rowsReady(f.watch->context, f.level, sint32(f.pitch), f.width, f.height, f.first, f.end);
  }
};

}  // namespace

bool LoadPatternImage(const char* path, cImageData** out, bool compress) {
  return LoadPatternImage(path, out, compress, nullptr);
}

bool LoadPatternImage(const char* path, cImageData** out, bool compress, const sKVPatternRowsWatch* watch) {
  if (!out) return false;
  *out = nullptr;
  if (!path) return false;
  // Only a plain file is a picture: opening a FIFO (or a device) under a
  // picture's name would wait for a writer that never comes.
  std::string real;
  struct stat st;
  if (nJQWin::JQResolvePath(path, real) != nJQWin::kJQResolveFound || ::stat(real.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return false;
  cJQRefPtr<cJQFile> file(new cJQFile(path));
  if (!file->Open(kJQFileRead, kJQFileOpenExisting, kJQFileShareRead)) return false;
  cJQRefPtr<cJQImageReader> reader(new cJQImageReader());
  std::unique_ptr<uint8[]> pixels;  // 32-bit rows, 4 x width bytes each
  cImageData* image = nullptr;      // made early when the rows are decoded straight into it
  sint32 width = 0, height = 0;
  bool ok = false;
  // Plain 24-bit rows come out of the reader with alpha 255 already.
  bool opaque = false;
  sRowsForward forward;  // rows made opaque (when needed) and passed on while reading
  sint32 openResult = 0;
  if (reader->SetStream(file.get()) && reader->ChooseCodec(kImbrixRowBMP, &openResult) && openResult) {
    if (ImbrixImageRecord* r = reader->ReadHeader(0)) {
      width = r->width;
      height = r->height;
      const sint32 bytes = r->bufferBits / 8;
      // Sizes below 1 are refused like sizes above the limit.
      if (width >= 1 && height >= 1 && uint32(width) <= kPatternImageMaxSide &&
          uint32(height) <= kPatternImageMaxSide && (bytes == 1 || bytes == 4)) {
        // A successful read writes every byte of the rows (the reader clears
        // run-length rows itself), so neither buffer is cleared first.
        const size_t count = size_t(width) * height;
        if (bytes == 4 && !compress) {
          // 32-bit rows are decoded straight into the texture image's level.
          image = static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData));
          if (image) {
            image->InitUnset(uint32(width), uint32(height), 1, kImageFormatA8R8G8B8, 1.0f, 1);
            opaque = r->fileBits == 24 && !r->compressed;
            forward = {watch, image->GetLevelData(0), image->GetPitch(0), width, height, !opaque};
            ok = reader->ReadPixels(r, forward.level, sint32(forward.pitch), &sRowsForward::Ready, &forward);
            if (!ok) {
              image->Release();
              image = nullptr;
            }
          }
        } else {
          auto raw = std::make_unique_for_overwrite<uint8[]>(count * bytes);
          if (reader->ReadPixels(r, raw.get(), width * bytes)) {
            if (bytes == 4) {
              pixels = std::move(raw);
            } else {
              pixels = std::make_unique_for_overwrite<uint8[]>(count * 4);  // alpha is set below
              for (size_t i = 0; i < count; ++i) {
                const ImbrixPaletteEntry& p = r->palette[raw[i]];
                pixels[i * 4] = p.blue;
                pixels[i * 4 + 1] = p.green;
                pixels[i * 4 + 2] = p.red;
              }
            }
            ok = true;
          }
        }
      }
      reader->FreeRecord(r);
    }
    reader->Close();
  }
  reader->SetImageStream(nullptr);
  if (file->IsOpen()) file->Close();
  if (!ok) return false;
  // A pattern is always opaque.
  if (image) {
    // Rows the reader did not report early (run-length pictures) are made
    // opaque and passed on here.
    sRowsForward::Ready(&forward, 0, height);
    *out = image;
    return true;
  }
  MakeOpaque(pixels.get(), width, height, size_t(width) * 4);

  image = static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData));
  if (!image) return false;
  // A compressed image is encoded straight from the pixels, as converting the
  // 32-bit image would, without a 32-bit level to copy them through first.
  // The 32-bit level's rows are copied whole below; the compressed level is
  // cleared first.
  if (compress)
    image->Init(uint32(width), uint32(height), 1, kImageFormatDXT3, 1.0f, 1);
  else
    image->InitUnset(uint32(width), uint32(height), 1, kImageFormatA8R8G8B8, 1.0f, 1);
  const uint32 pitch = image->GetPitch(0), row = uint32(width) * 4;
  uint8* level = image->GetLevelData(0);
  if (compress) {
    SGEncodeFromBGRA(kImageFormatDXT3, pixels.get(), uint32(width), uint32(height), level, pitch);
  } else {
    for (sint32 y = 0; y < height; ++y) std::memcpy(level + size_t(y) * pitch, pixels.get() + size_t(y) * row, row);
    if (watch && watch->rowsReady) watch->rowsReady(watch->context, level, sint32(pitch), width, height, 0, height);
  }
  *out = image;
  return true;
}

namespace {

bool IsReservedDeviceName(std::string stem) {
  for (char& c : stem) c = char(std::tolower(static_cast<unsigned char>(c)));
  static const char* const kNames[] = {"con", "prn", "aux", "nul", "clock$"};
  for (const char* n : kNames)
    if (stem == n) return true;
  if (stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) && stem[3] >= '1' &&
      stem[3] <= '9')
    return true;
  return false;
}

bool IsValidFileName(const std::string& name) {
  if (name.size() > 256) return false;
  if (name.find_first_not_of(". ") == std::string::npos) return false;  // nothing but dots and blanks (or empty)
  for (unsigned char c : name)
    if (c < 32 || std::strchr("<>:\"/\\|?*", c)) return false;
  return !IsReservedDeviceName(name.substr(0, name.find('.')));
}

}  // namespace

void SanitizeFileName(std::string& text) {
  size_t first = text.find_first_not_of('.');
  text.erase(0, first == std::string::npos ? text.size() : first);
  std::string collapsed;
  for (char c : text)
    if (!(c == '.' && !collapsed.empty() && collapsed.back() == '.')) collapsed.push_back(c);
  text = collapsed;
  if (IsValidFileName(text)) return;
  // Split as a path: the name part after the last separator, the extension
  // from its last dot.
  const size_t slash = text.find_last_of("/\\:");
  std::string file = slash == std::string::npos ? text : text.substr(slash + 1);
  const size_t dot = file.rfind('.');
  std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
  std::string extension = dot == std::string::npos ? "" : file.substr(dot);
  text = stem + "a" + extension;
}

void SanitizeFileName(cIJQString& text) {
  std::string s = text.ToChar();
  SanitizeFileName(s);
  text.AssignCString(s.c_str());
}

std::string KVSafeFileComponent(const char* text) {
  std::string s = text ? text : "";
  const size_t slash = s.find_last_of("/\\");
  if (slash != std::string::npos) s.erase(0, slash + 1);
  std::string clean;
  for (unsigned char c : s)
    if (c >= 32 && !std::strchr("<>:\"|?*", c)) clean.push_back(char(c));
  SanitizeFileName(clean);
  if (clean.empty() || clean.find_first_not_of('.') == std::string::npos) clean = "a";
  return clean;
}

bool KVIsSafeFolderName(const char* text) {
  if (!text || !*text) return false;
  if (!std::strcmp(text, ".") || !std::strcmp(text, "..")) return false;
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == 0x7F) return false;
  }
  return true;
}

std::string KVWorkingImageFolder(const std::string& userData, std::string patterns, std::string oldPatterns) {
  std::string folder = userData;
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  folder += "Projects/";
  if (!patterns.empty() && patterns.back() == '/') patterns.pop_back();
  if (!oldPatterns.empty() && oldPatterns.back() == ':') oldPatterns.pop_back();
  if (!oldPatterns.empty() && oldPatterns.back() == '/') oldPatterns.pop_back();
  for (const std::string* level : {&patterns, &oldPatterns})
    if (KVIsSafeFolderName(level->c_str())) folder += *level + "/";
  return folder;
}

namespace {

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string KVWorkingImagePath(const std::string& projectsFolder, const char* imageName) {
  std::string folder = projectsFolder;
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  std::string name = KVSafeFileComponent(imageName);
  // The ending is compared as written: a name ending in ".BMP" gets its own
  // ".bmp" after it.
  static constexpr char kEnding[] = ".bmp";
  const size_t n = sizeof kEnding - 1;
  const bool ends = name.size() >= n && name.compare(name.size() - n, n, kEnding) == 0;
  if (ends) name.resize(name.size() - n);
  // A file name holds at most 255 bytes: a longer one (a picture's name
  // near that length with the ending added) could never be written, so the
  // name is cut, at a whole UTF-8 character, to leave room for the ending.
  static constexpr size_t kNameBytes = 255;
  if (name.size() > kNameBytes - n) {
    size_t cut = kNameBytes - n;
    while (cut > 0 && IsUtf8Continuation(name[cut])) --cut;
    name.resize(cut);
  }
  return folder + name + kEnding;
}

void ElideTextToWidth(std::string& text, cIKVTextMeasure* measure, sint32 count, sint32 unitWidth,
                      const char* ellipsis) {
  if (!measure || count <= 0) return;
  const sint32 limit = count * unitWidth;
  const uint32 n = uint32(text.size());
  if (measure->TextWidth(text.c_str(), n) <= limit) return;
  const std::string dots = ellipsis ? ellipsis : "...";
  const sint32 e = measure->TextWidth(dots.c_str(), uint32(dots.size()));
  std::vector<uint32> seps;
  for (uint32 i = 0; i < n; ++i)
    if (text[i] == '/' || text[i] == '\\') seps.push_back(i);
  uint32 left, right;
  auto widthLeft = [&] { return measure->TextWidth(text.c_str(), left); };
  auto widthRight = [&] { return measure->TextWidth(text.c_str() + right, n - right); };
  if (seps.size() >= 2) {
    sint32 kl = sint32(seps.size() - 1) / 2, kr = kl + 1;
    left = seps[kl] + 1;
    right = seps[kr];
    sint32 l = widthLeft(), r = widthRight();
    bool moveLeft = true;
    while (l + e + r > limit && kl > 0 && kr < sint32(seps.size()) - 1) {
      if (moveLeft) {
        left = seps[--kl] + 1;
        l = widthLeft();
      } else {
        right = seps[++kr];
        r = widthRight();
      }
      moveLeft = !moveLeft;
    }
  } else {
    left = right = n / 2;
    while (left > 0 && IsUtf8Continuation(text[left])) left = right = left - 1;
  }
  // The cuts move a character at a time: a whole UTF-8 sequence.
  sint32 l = widthLeft(), r = widthRight();
  while (l + e + r > limit && left > 0) {
    do {
      --left;
    } while (left > 0 && IsUtf8Continuation(text[left]));
    l = widthLeft();
  }
  while (l + e + r > limit && right < n) {
    do {
      ++right;
    } while (right < n && IsUtf8Continuation(text[right]));
    r = widthRight();
  }
  text = text.substr(0, left) + dots + text.substr(right);
}

cIKVPackageRegistry* KVRegisteredPackageRegistry() {
  static sJQServiceCache<cIKVPackageRegistry> cache;
  return JQCachedService(cache, kServiceIdPackageRegistry, kIIDPackageRegistry);
}
