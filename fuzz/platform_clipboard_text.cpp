// Text another program put on the desktop clipboard (any bytes) read back through
// the clipboard in both text formats: the text blocks must end in their terminating zero inside the block, the UTF-8
// one must be valid UTF-8 (bad sequences repaired), and the UTF-16 one must hold
// the same characters.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win/JQWinClipboard.h"
#include "platform/win/display/JQDisplayBackend.h"
#include "platform/win/display/headless/JQHeadlessInput.h"

using namespace nJQWin;

namespace {

// The number of code points of valid UTF-8; -1 for invalid text.
long CountUtf8(const unsigned char* p, size_t n) {
  long count = 0;
  for (size_t i = 0; i < n; ++count) {
    const unsigned char b = p[i];
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (!len || i + len > n) return -1;
    uint32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return -1;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 2 && c < 0x80) || (len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF))
      return -1;
    i += len;
  }
  return count;
}

long CountUtf16(const uint16_t* p, size_t n) {
  long count = 0;
  for (size_t i = 0; i < n; ++count) {
    if (p[i] >= 0xD800 && p[i] <= 0xDBFF) {
      if (i + 1 >= n || p[i + 1] < 0xDC00 || p[i + 1] > 0xDFFF) return -1;
      i += 2;
    } else if (p[i] >= 0xDC00 && p[i] <= 0xDFFF) {
      return -1;
    } else {
      ++i;
    }
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool opened = [] {
    setenv("JQ_DISPLAY", "headless", 1);
    std::string problem;
    if (!JQOpenDisplayBackend(problem)) std::abort();
    return true;
  }();
  (void)opened;
  // The desktop hands text over as a zero-terminated string.
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!JQHeadlessCopyFromOtherProgram(text.c_str())) std::abort();
  if (!OpenClipboard(nullptr)) std::abort();
  long utf8Count = -2, utf16Count = -2;
  if (HANDLE block = GetClipboardData(CF_TEXT)) {
    const SIZE_T bytes = GlobalSize(block);
    const auto* p = static_cast<const unsigned char*>(GlobalLock(block));
    if (!p || bytes == 0) std::abort();
    const size_t n = strnlen(reinterpret_cast<const char*>(p), bytes);
    if (n == bytes) std::abort();  // no terminating zero inside the block
    utf8Count = CountUtf8(p, n);
    if (utf8Count < 0) std::abort();  // invalid UTF-8 handed on
    GlobalUnlock(block);
  }
  if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
    const SIZE_T bytes = GlobalSize(block);
    const auto* p = static_cast<const uint16_t*>(GlobalLock(block));
    if (!p || bytes < 2) std::abort();
    size_t n = 0;
    while (n < bytes / 2 && p[n]) ++n;
    if (n == bytes / 2) std::abort();
    utf16Count = CountUtf16(p, n);
    if (utf16Count < 0) std::abort();
    GlobalUnlock(block);
  }
  CloseClipboard();
  if (utf8Count >= 0 && utf16Count >= 0 && utf8Count != utf16Count) std::abort();  // the formats disagree
  return 0;
}
