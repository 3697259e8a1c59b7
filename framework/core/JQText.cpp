#include "framework/core/JQText.h"

#include <errno.h>
#include <iconv.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/JQNumber.h"

namespace {

constexpr sint32 kCodePageUTF8 = 65001;

std::atomic<sint32> gAnsiCodePage{0};

bool IsLittleEndian() {
  const uint16 probe = 1;
  return *reinterpret_cast<const uint8*>(&probe) == 1;
}

// Resolves -1 and -2, and the UTF-8 code page id, to the encodings the
// conversion works with.
sint32 Resolve(sint32 encoding) {
  if (encoding == kJQEncodingString) return kJQEncodingUTF8;
  if (encoding == kJQEncodingANSI) encoding = JQGetANSICodePage();
  if (encoding == kCodePageUTF8) return kJQEncodingUTF8;
  return encoding;
}

bool IsDoubleByteCodePage(sint32 cp) { return cp == 932 || cp == 936 || cp == 949 || cp == 950; }

// A "code page" in the sense of the conversion: anything but 0, 8 and 16.
bool IsCodePage(sint32 encoding) {
  return encoding != kJQEncodingASCII && encoding != kJQEncodingUTF8 && encoding != kJQEncodingUTF16;
}

sint32 SourceLength(const void* source, sint32 length, sint32 encoding) {
  if (length >= 0 || !source) return length < 0 ? 0 : length;
  if (encoding == kJQEncodingUTF16)
    return static_cast<sint32>(std::char_traits<char16_t>::length(static_cast<const char16_t*>(source)));
  return static_cast<sint32>(std::strlen(static_cast<const char*>(source)));
}

// True when every byte is below 0x80; eight bytes at a time.
bool IsAllASCII(const uint8* s, sint32 n) {
  sint32 i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64 word;
    std::memcpy(&word, s + i, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < n; ++i)
    if (s[i] >= 0x80) return false;
  return true;
}

// ---- UTF-8 decoding shared by the converter and the validity test ----

// Decodes one sequence at s (n bytes available). Returns the bytes used, or 0
// for a bad, overlong or truncated sequence.
sint32 DecodeUTF8(const uint8* s, sint32 n, uint32* codePoint) {
  uint8 lead = s[0];
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  if (lead < 0xC2 || lead > 0xFD) return 0;
  sint32 len;
  uint32 cp;
  uint8 minSecond = 0x80;
  if (lead < 0xE0) {
    len = 2;
    cp = lead & 0x1F;
  } else if (lead < 0xF0) {
    len = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) minSecond = 0xA0;
  } else if (lead < 0xF8) {
    len = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) minSecond = 0x90;
  } else if (lead < 0xFC) {
    len = 5;
    cp = lead & 0x03;
    if (lead == 0xF8) minSecond = 0x88;
  } else {
    len = 6;
    cp = lead & 0x01;
    if (lead == 0xFC) minSecond = 0x84;
  }
  if (n < len) return 0;
  if (s[1] < minSecond || s[1] > 0xBF) return 0;
  for (sint32 i = 1; i < len; ++i) {
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  *codePoint = cp;
  return len;
}

// ---- code pages through iconv ----

std::string IconvName(sint32 cp) {
  switch (cp) {
    case 20127: return "ASCII";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 12000: return "UTF-32LE";
    case 12001: return "UTF-32BE";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 28605: return "ISO-8859-15";
    case 20932:
    case 51932: return "EUC-JP";
    case 51936: return "EUC-CN";
    case 51949: return "EUC-KR";
    case 54936: return "GB18030";
    case 50220: return "ISO-2022-JP";
    case 65000: return "UTF-7";
    default: break;
  }
  if (cp >= 28591 && cp <= 28599) return "ISO-8859-" + std::to_string(cp - 28590);
  return "CP" + std::to_string(cp);
}

// Per-thread cache of conversion descriptors (a descriptor is not safe for
// use from two threads at once).
class cIconvCache {
 public:
  ~cIconvCache() {
    for (auto& [key, cd] : mMap)
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  // toWide: code page -> UTF-16; else UTF-16 -> code page. (iconv_t)-1 when
  // the code page is unknown.
  iconv_t Get(sint32 cp, bool toWide) {
    auto key = std::make_pair(cp, toWide);
    auto it = mMap.find(key);
    if (it != mMap.end()) {
      if (it->second != reinterpret_cast<iconv_t>(-1)) iconv(it->second, nullptr, nullptr, nullptr, nullptr);
      return it->second;
    }
    const char* wide = IsLittleEndian() ? "UTF-16LE" : "UTF-16BE";
    std::string name = IconvName(cp);
    iconv_t cd = toWide ? iconv_open(wide, name.c_str()) : iconv_open(name.c_str(), wide);
    mMap.emplace(key, cd);
    return cd;
  }

 private:
  std::map<std::pair<sint32, bool>, iconv_t> mMap;
};

thread_local cIconvCache tIconv;

// Windows' table for code page 1252 gives the five bytes the code page leaves
// unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) the C1 controls of the same
// value, both ways, so that every byte reads and writes back as it was;
// iconv knows no such bytes.
bool IsUnassignedIn1252(uint32 c) { return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D; }

// What a code page's own table gives for input iconv refuses at `in`: the
// bytes written at `out` (room for `outLeft`), 0 when it gives nothing.
using tFallback = size_t (*)(const char* in, size_t inLeft, char* out, size_t outLeft);

size_t From1252Fallback(const char* in, size_t, char* out, size_t outLeft) {
  const uint8 b = static_cast<uint8>(in[0]);
  if (!IsUnassignedIn1252(b) || outLeft < 2) return 0;
  const char16_t unit = b;
  std::memcpy(out, &unit, 2);
  return 2;
}

size_t To1252Fallback(const char* in, size_t inLeft, char* out, size_t outLeft) {
  if (inLeft < 2 || outLeft < 1) return 0;
  char16_t unit;
  std::memcpy(&unit, in, 2);
  if (!IsUnassignedIn1252(unit)) return 0;
  out[0] = static_cast<char>(unit);
  return 1;
}

// Runs one iconv conversion the way the Windows calls behave without flags:
// input the target cannot hold becomes the replacement, bad input is skipped
// with a replacement (or what `fallback` makes of it). Returns the amount
// produced (bytes or units), or 0 when the output does not fit or the code
// page is unknown.
sint32 RunIconv(iconv_t cd, const char* in, size_t inBytes, char* out, size_t outBytes, size_t inStep,
                const char* replacement, size_t replacementBytes, tFallback fallback) {
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  char* inPtr = const_cast<char*>(in);
  char* outPtr = out;
  size_t outLeft = outBytes;
  while (inBytes > 0) {
    size_t r = iconv(cd, &inPtr, &inBytes, &outPtr, &outLeft);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) return 0;
    if (errno == EILSEQ || errno == EINVAL) {
      size_t skip = std::min(inStep, inBytes);
      size_t made = fallback ? fallback(inPtr, inBytes, outPtr, outLeft) : 0;
      inPtr += skip;
      inBytes -= skip;
      if (made == 0) {
        if (outLeft < replacementBytes) return 0;
        std::memcpy(outPtr, replacement, replacementBytes);
        made = replacementBytes;
      }
      outPtr += made;
      outLeft -= made;
      continue;
    }
    return 0;
  }
  // Flush any shift state.
  if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) return 0;
  return static_cast<sint32>(outBytes - outLeft);
}

// MultiByteToWideChar stand-in; result in units, 0 on failure.
sint32 CodePageToWide(sint32 cp, const uint8* src, sint32 n, char16_t* dst, sint32 capacity) {
  if (n <= 0 || capacity <= 0) return 0;
  static const char16_t kReplacement = 0xFFFD;
  sint32 bytes = RunIconv(tIconv.Get(cp, true), reinterpret_cast<const char*>(src), static_cast<size_t>(n),
                          reinterpret_cast<char*>(dst), static_cast<size_t>(capacity) * 2, 1,
                          reinterpret_cast<const char*>(&kReplacement), 2, cp == 1252 ? From1252Fallback : nullptr);
  return bytes / 2;
}

// WideCharToMultiByte stand-in with the default character ' '; result in
// bytes, 0 on failure.
sint32 WideToCodePage(sint32 cp, const char16_t* src, sint32 n, uint8* dst, sint32 capacity) {
  if (n <= 0 || capacity <= 0) return 0;
  return RunIconv(tIconv.Get(cp, false), reinterpret_cast<const char*>(src), static_cast<size_t>(n) * 2,
                  reinterpret_cast<char*>(dst), static_cast<size_t>(capacity), 2, " ", 1,
                  cp == 1252 ? To1252Fallback : nullptr);
}

// A small-buffer scratch area: on the stack up to N bytes, else on the heap.
template <size_t N>
class cScratch {
 public:
  explicit cScratch(size_t bytes) {
    if (bytes > N) {
      mHeap.reset(new uint8[bytes]);
      mp = mHeap.get();
    } else {
      mp = mStack;
    }
  }
  uint8* get() { return mp; }

 private:
  alignas(8) uint8 mStack[N];
  std::unique_ptr<uint8[]> mHeap;
  uint8* mp;
};

}  // namespace

sint32 JQGetANSICodePage() {
  sint32 cp = gAnsiCodePage.load(std::memory_order_relaxed);
  if (cp == 0) {
    // Text crosses the system boundary as UTF-8 on this platform.
    cp = kCodePageUTF8;
    gAnsiCodePage.store(cp, std::memory_order_relaxed);
  }
  return cp;
}

sint32 JQGetStringEncoding() { return kJQEncodingUTF8; }

const char* JQSetLocale(int category, const char* locale) {
  const char* result;
  if (category == LC_NUMERIC) {
    // Number text is always written and read with '.': the numeric category
    // is never changed.
    result = std::setlocale(LC_NUMERIC, nullptr);
  } else {
    const char* current = std::setlocale(LC_NUMERIC, nullptr);
    const std::string numeric = current ? current : "C";
    result = std::setlocale(category, locale);
    if (category == LC_ALL) std::setlocale(LC_NUMERIC, numeric.c_str());
  }
  gAnsiCodePage.store(0, std::memory_order_relaxed);
  return result;
}

sint32 JQConvertText(const void* source, sint32 sourceLength, sint32 fromEncoding, void* destination,
                     sint32* destinationLength, sint32 toEncoding) {
  sint32 capacity = destinationLength ? std::max<sint32>(*destinationLength, 0) : 0;
  auto produced = [&](sint32 n) {
    if (destinationLength) *destinationLength = n;
  };
  sint32 n = SourceLength(source, sourceLength, fromEncoding);
  if (n == 0 || !source) {
    produced(0);
    return 0;
  }
  sint32 from = Resolve(fromEncoding);
  sint32 to = Resolve(toEncoding);
  const uint8* src8 = static_cast<const uint8*>(source);
  const char16_t* src16 = static_cast<const char16_t*>(source);
  uint8* dst8 = static_cast<uint8*>(destination);
  char16_t* dst16 = static_cast<char16_t*>(destination);
  const bool sameBuffer = source == destination;

  if (from != kJQEncodingUTF16 && IsAllASCII(src8, n)) from = kJQEncodingASCII;

  // Plain copy.
  if (from == to || (from == kJQEncodingASCII && to != kJQEncodingUTF16) ||
      (to == kJQEncodingASCII && from != kJQEncodingUTF16)) {
    sint32 count = std::min(n, capacity);
    if (sameBuffer) {
      count = n;
    } else if (count > 0 && destination) {
      std::memmove(destination, source, static_cast<size_t>(count) * (to == kJQEncodingUTF16 ? 2 : 1));
    }
    produced(count);
    return count;
  }
  if (from == kJQEncodingUTF16 && to == kJQEncodingASCII) {
    sint32 count = std::min(n, capacity);
    if (sameBuffer) count = n;
    if (destination) {
      for (sint32 k = 0; k < count; ++k) dst8[k] = static_cast<uint8>(src16[k] & 0xFF);
    }
    produced(count);
    return count;
  }
  if (sameBuffer || !destination) {
    produced(0);
    return 0;
  }
  if (from == kJQEncodingASCII && to == kJQEncodingUTF16) {
    sint32 count = std::min(n, capacity);
    for (sint32 k = 0; k < count; ++k) dst16[k] = src8[k];
    produced(count);
    return count;
  }
  if (from == kJQEncodingUTF8 && to == kJQEncodingUTF16) {
    sint32 in = 0, out = 0;
    while (in < n && out < capacity) {
      if (src8[in] < 0x80) {
        dst16[out++] = src8[in++];
        continue;
      }
      uint32 cp;
      sint32 used = DecodeUTF8(src8 + in, n - in, &cp);
      if (used == 0) break;
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        // A character beyond the first plane becomes a surrogate pair (its
        // low 16 bits alone would be another character: U+1F600 read as
        // U+F600, U+20000 as a zero that ends the text). It goes whole or not
        // at all.
        if (out + 2 > capacity) break;
        dst16[out++] = static_cast<char16_t>(0xD800 | ((cp - 0x10000) >> 10));
        dst16[out++] = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
      } else if (cp > 0x10FFFF) {
        // The five- and six-byte forms and four-byte ones past U+10FFFF name
        // no character UTF-16 can hold; their low 16 bits would be another
        // one (F4 90 80 AF read as '/', F4 90 80 80 as a zero that ends the
        // text), so they read as the replacement character.
        dst16[out++] = 0xFFFD;
      } else {
        dst16[out++] = static_cast<char16_t>(cp & 0xFFFF);
      }
      in += used;
    }
    produced(out);
    return in;
  }
  if (from == kJQEncodingUTF16 && to == kJQEncodingUTF8) {
    sint32 in = 0, out = 0;
    while (in < n) {
      uint32 u = src16[in];
      // A surrogate pair is one character of four bytes; a lone surrogate is
      // encoded by itself.
      if (u >= 0xD800 && u <= 0xDBFF && in + 1 < n && src16[in + 1] >= 0xDC00 && src16[in + 1] <= 0xDFFF) {
        if (out + 4 > capacity) break;
        const uint32 cp = 0x10000 + ((u - 0xD800) << 10) + (uint32(src16[in + 1]) - 0xDC00);
        dst8[out] = static_cast<uint8>(0xF0 | (cp >> 18));
        dst8[out + 1] = static_cast<uint8>(0x80 | ((cp >> 12) & 0x3F));
        dst8[out + 2] = static_cast<uint8>(0x80 | ((cp >> 6) & 0x3F));
        dst8[out + 3] = static_cast<uint8>(0x80 | (cp & 0x3F));
        out += 4;
        in += 2;
        continue;
      }
      sint32 need = u < 0x80 ? 1 : (u < 0x800 ? 2 : 3);
      if (out + need > capacity) break;
      if (need == 1) {
        dst8[out] = static_cast<uint8>(u);
      } else if (need == 2) {
        dst8[out] = static_cast<uint8>(0xC0 | (u >> 6));
        dst8[out + 1] = static_cast<uint8>(0x80 | (u & 0x3F));
      } else {
        dst8[out] = static_cast<uint8>(0xE0 | (u >> 12));
        dst8[out + 1] = static_cast<uint8>(0x80 | ((u >> 6) & 0x3F));
        dst8[out + 2] = static_cast<uint8>(0x80 | (u & 0x3F));
      }
      out += need;
      ++in;
    }
    produced(out);
    return in;
  }
  if (from == kJQEncodingUTF16 && IsCodePage(to)) {
    sint32 r = WideToCodePage(to, src16, n, dst8, capacity);
    produced(r);
    return r == 0 ? 0 : n;
  }
  if (IsCodePage(from) && to == kJQEncodingUTF16) {
    sint32 r = CodePageToWide(from, src8, n, dst16, capacity);
    produced(r);
    return r == 0 ? 0 : n;
  }
  if ((IsCodePage(from) && to == kJQEncodingUTF8) || (from == kJQEncodingUTF8 && IsCodePage(to))) {
    return JQConvertViaUTF16(source, n, from, destination, destinationLength, to);
  }
  produced(0);
  return 0;
}

sint32 JQConvertViaUTF16(const void* source, sint32 sourceLength, sint32 fromEncoding, void* destination,
                         sint32* destinationLength, sint32 toEncoding) {
  sint32 n = SourceLength(source, sourceLength, fromEncoding);
  size_t bytes = static_cast<size_t>(n) * 2 + 4;
  cScratch<1024> scratch(bytes);
  char16_t* wide = reinterpret_cast<char16_t*>(scratch.get());
  sint32 units = static_cast<sint32>(bytes / 2);
  sint32 consumed = JQConvertText(source, n, fromEncoding, wide, &units, kJQEncodingUTF16);
  if (n > 0 && consumed == n) {
    sint32 used = JQConvertText(wide, units, kJQEncodingUTF16, destination, destinationLength, toEncoding);
    if (used == units) return n;
  }
  if (destinationLength) *destinationLength = 0;
  return 0;
}

sint32 JQConvertTextToUTF8(const void* text, sint32 length, sint32 fromEncoding, cIJQString& out) {
  sint32 n = SourceLength(text, length, fromEncoding);
  if (Resolve(fromEncoding) == kJQEncodingUTF8) {
    out.AssignChars(static_cast<const char*>(text), text ? static_cast<uint32>(n) : 0);
    return n;
  }
  size_t bytes = static_cast<size_t>(n) * 6 + 1;
  cScratch<512> scratch(bytes);
  sint32 produced = static_cast<sint32>(bytes);
  sint32 consumed = JQConvertText(text, n, fromEncoding, scratch.get(), &produced, kJQEncodingUTF8);
  out.AssignChars(reinterpret_cast<const char*>(scratch.get()), static_cast<uint32>(produced));
  return consumed;
}

sint32 JQConvertToBuffer(const cIJQString& utf8, void* destination, sint32* destinationLength,
                         sint32 toEncoding) {
  if (Resolve(toEncoding) == kJQEncodingUTF8) {
    sint32 capacity = destinationLength ? std::max<sint32>(*destinationLength, 0) : 0;
    sint32 count = std::min(static_cast<sint32>(utf8.Length()), capacity);
    if (count > 0 && destination) std::memmove(destination, utf8.Data(), static_cast<size_t>(count));
    if (destinationLength) *destinationLength = count;
    return count;
  }
  return JQConvertText(utf8.Data(), static_cast<sint32>(utf8.Length()), kJQEncodingUTF8, destination,
                       destinationLength, toEncoding);
}

bool JQConvertToUTF8(const cIJQString& text, sint32 encoding, cIJQString& out) {
  sint32 from = Resolve(encoding);
  if (from == kJQEncodingUTF16) return false;
  if (from == kJQEncodingUTF8) {
    if (&text != &out) out.AssignChars(text.Data(), text.Length());
    return true;
  }
  sint32 n = static_cast<sint32>(text.Length());
  std::vector<uint8> buffer(static_cast<size_t>(n) * 6 + 1);
  sint32 produced = static_cast<sint32>(buffer.size());
  sint32 consumed = JQConvertText(text.Data(), n, from, buffer.data(), &produced, kJQEncodingUTF8);
  out.AssignChars(reinterpret_cast<const char*>(buffer.data()), static_cast<uint32>(produced));
  return consumed == n;
}

bool JQConvertFromUTF8(const cIJQString& utf8, cIJQString& out, sint32 toEncoding) {
  sint32 to = Resolve(toEncoding);
  sint32 n = static_cast<sint32>(utf8.Length());
  if (to == kJQEncodingUTF8) {
    if (&utf8 != &out) out.AssignChars(utf8.Data(), utf8.Length());
    return true;
  }
  if (to == kJQEncodingUTF16) {
    std::vector<char16_t> units(static_cast<size_t>(n) + 1);
    sint32 produced = n;
    sint32 consumed = JQConvertToBuffer(utf8, units.data(), &produced, to);
    out.AssignChars(reinterpret_cast<const char*>(units.data()), static_cast<uint32>(produced) * 2);
    return consumed == n;
  }
  // Some code pages (GB18030) need up to four bytes for a two-byte UTF-8 character.
  std::vector<uint8> buffer(static_cast<size_t>(n) * 2 + 4);
  sint32 produced = static_cast<sint32>(buffer.size());
  sint32 consumed = JQConvertText(utf8.Data(), n, kJQEncodingUTF8, buffer.data(), &produced, to);
  out.AssignChars(reinterpret_cast<const char*>(buffer.data()), static_cast<uint32>(produced));
  return consumed == n;
}

uint16 JQDecodeChar(const void* text, sint32* length, sint32 encoding) {
  if (!text || !length || *length <= 0) return 0;
  sint32 enc = Resolve(encoding);
  if (enc != kJQEncodingUTF16) {
    uint8 b = *static_cast<const uint8*>(text);
    if (b < 127) return b;
  }
  sint32 charLength = enc == kJQEncodingUTF16 ? 1 : JQCharByteLength(text, *length, enc);
  // Room for a surrogate pair: a character beyond the first plane reads as
  // the first unit of its pair, as in the converted text, with its whole
  // sequence consumed. With room for one unit it would convert to nothing and
  // consume nothing, as if it were a bad sequence.
  char16_t units[2] = {0, 0};
  sint32 produced = 2;
  sint32 consumed = JQConvertText(text, charLength, enc, units, &produced, kJQEncodingUTF16);
  *length = consumed;
  return produced > 0 ? static_cast<uint16>(units[0]) : 0;
}

uint16 JQDecodePrevChar(const void* textEnd, sint32* length, sint32 encoding) {
  if (!textEnd || !length || *length <= 0) return 0;
  sint32 enc = Resolve(encoding);
  if (enc == kJQEncodingUTF16) {
    *length = 1;
    return static_cast<uint16>(static_cast<const char16_t*>(textEnd)[-1]);
  }
  const uint8* end = static_cast<const uint8*>(textEnd);
  if (end[-1] < 127) return end[-1];
  sint32 back = JQPrevCharByteLength(textEnd, *length, enc);
  sint32 charLength = back;
  uint16 unit = JQDecodeChar(end - back, &charLength, enc);
  *length = charLength;
  return unit;
}

sint32 JQCharByteLength(const void* text, sint32 length, sint32 encoding) {
  if (length <= 0 || !text) return 0;
  sint32 enc = Resolve(encoding);
  if (enc == kJQEncodingASCII || enc == kJQEncodingUTF16) return 1;
  const uint8* s = static_cast<const uint8*>(text);
  if (enc != kJQEncodingUTF8) return (length > 1 && JQIsDBCSLeadByte(s[0], enc)) ? 2 : 1;
  uint8 lead = s[0];
  if (lead < 0xC0 || lead > 0xFD || length == 1 || s[1] < 0x80 || s[1] > 0xBF) return 1;
  sint32 n = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead <= 0xF7 ? 4 : lead < 0xFC ? 5 : 6;
  return std::min(n, length);
}

sint32 JQPrevCharByteLength(const void* textEnd, sint32 length, sint32 encoding) {
  if (length <= 0 || !textEnd) return 0;
  sint32 enc = Resolve(encoding);
  if (enc == kJQEncodingASCII || enc == kJQEncodingUTF16) return 1;
  const uint8* end = static_cast<const uint8*>(textEnd);
  if (enc == kJQEncodingUTF8) {
    sint32 n = 1;
    while (n < length && end[-n] >= 0x80 && end[-n] <= 0xBF) ++n;
    return n;
  }
  if (!IsDoubleByteCodePage(enc)) return 1;
  const uint8* start = end - length;
  bool lastIsTrail = false;
  for (sint32 i = 0; i < length; ++i) {
    if (JQIsDBCSLeadByte(start[i], enc) && i + 1 < length) {
      lastIsTrail = (i + 1 == length - 1);
      ++i;
    } else {
      lastIsTrail = false;
    }
  }
  return lastIsTrail ? 2 : 1;
}

sint32 JQCountChars(const void* text, sint32 length, sint32 encoding) {
  if (length <= 0 || !text) return 0;
  sint32 enc = Resolve(encoding);
  if (enc == kJQEncodingASCII || enc == kJQEncodingUTF16) return length;
  const uint8* s = static_cast<const uint8*>(text);
  sint32 count = 0;
  if (enc == kJQEncodingUTF8) {
    for (sint32 i = 0; i < length; ++i)
      if (s[i] < 0x80 || s[i] >= 0xC0) ++count;
    return count;
  }
  for (sint32 i = 0; i < length; ++count) i += JQIsDBCSLeadByte(s[i], enc) ? 2 : 1;
  return count;
}

sint32 JQCharsToBytes(const void* text, sint32 characterCount, sint32 encoding) {
  if (!text || characterCount <= 0) return 0;
  sint32 enc = Resolve(encoding);
  if (enc == kJQEncodingASCII || enc == kJQEncodingUTF16) return characterCount;
  // The text's end is not given: it ends at its NUL.
  const uint8* s = static_cast<const uint8*>(text);
  sint32 total = 0;
  for (sint32 i = 0; i < characterCount && s[total] != 0; ++i) {
    sint32 available = 1;
    while (available < 6 && s[total + available] != 0) ++available;
    total += JQCharByteLength(s + total, available, enc);
  }
  return total;
}

bool JQIsDBCSLeadByte(uint8 b, sint32 codePage) {
  switch (codePage) {
    case 932: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936: return b >= 0xA1 && b <= 0xFC;
    case 949: return b >= 0xB0 && b <= 0xC8;
    case 950: return b >= 0x81 && b <= 0xFE;
    default: return false;
  }
}

bool JQIsUTF8LeadByte(uint8 b) { return b >= 0xC0 && b <= 0xFD; }
bool JQIsUTF8TrailByte(uint8 b) { return b >= 0x80 && b <= 0xBF; }

sint32 JQUTF8TrailCount(uint8 b) {
  if (b <= 0xC1 || b >= 0xFE) return 0;
  if (b <= 0xDF) return 1;
  if (b <= 0xEF) return 2;
  if (b <= 0xF7) return 3;
  if (b <= 0xFB) return 4;
  return 5;
}

bool JQIsLeadByte(uint8 b, sint32 encoding) {
  sint32 enc = Resolve(encoding);
  if (enc == kJQEncodingUTF8) return JQIsUTF8LeadByte(b);
  if (enc < 100) return false;
  return JQIsDBCSLeadByte(b, enc);
}

sint32 JQTrailByteCount(uint8 b, sint32 encoding) {
  sint32 enc = Resolve(encoding);
  if (enc == kJQEncodingUTF8) return JQUTF8TrailCount(b);
  if (enc < 100) return 0;
  return JQIsDBCSLeadByte(b, enc) ? 1 : 0;
}

bool JQIsValidUTF8(const void* text, sint32 length) {
  if (length <= 0) return true;
  if (!text) return false;
  const uint8* s = static_cast<const uint8*>(text);
  sint32 i = 0;
  while (i < length) {
    uint32 cp;
    sint32 used = DecodeUTF8(s + i, length - i, &cp);
    if (used == 0) return false;
    i += used;
  }
  return true;
}

bool JQIsIdeographic(uint16 u) {
  return (u >= 0x2E80 && u <= 0xE000) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) ||
         (u >= 0xFF10 && u <= 0xFFEE);
}

bool JQIsHangul(uint16 u) { return (u >= 0x3130 && u <= 0x318F) || (u >= 0xAC00 && u <= 0xD7A3); }

bool JQIsThai(uint16 u) { return u >= 0x0E00 && u <= 0x0E7F; }

bool JQIsAsciiLetter(uint8 b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

cJQWString JQToUTF16(const cIJQString& utf8) {
  cJQWString out;
  out.resize(utf8.Length());
  sint32 produced = static_cast<sint32>(out.size());
  JQConvertText(utf8.Data(), static_cast<sint32>(utf8.Length()), kJQEncodingUTF8, out.data(), &produced,
                kJQEncodingUTF16);
  out.resize(static_cast<size_t>(produced));
  return out;
}

cJQString JQFromUTF16(const char16_t* units, sint32 length) {
  cJQString out;
  if (!units) return out;
  if (length < 0) length = static_cast<sint32>(std::char_traits<char16_t>::length(units));
  out.Resize(static_cast<uint32>(length) * 3);
  sint32 produced = length * 3;
  JQConvertText(units, length, kJQEncodingUTF16, out.MutableData(), &produced, kJQEncodingUTF8);
  out.Resize(static_cast<uint32>(produced));
  return out;
}

bool JQSplitText(const char* text, sint32 length, char separator, cJQString* strings, sint32* count) {
  uint32 n = count && *count > 0 ? uint32(*count) : 0;
  const bool whole = JQSplitFields(text, length < 0 ? kJQNpos : uint32(length), separator, strings, &n);
  if (count) *count = sint32(n);
  return whole;
}
