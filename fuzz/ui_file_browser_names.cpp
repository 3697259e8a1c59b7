// The file browser's listing on arbitrary name bytes: names handed in by a
// fake folder reader go through the listing (type patterns, the parent entry),
// the sort, the extension column and the shortening on DejaVu Sans, without
// reading outside any text, and every text the browser would show is valid
// UTF-8.
//
// Input: byte 0 flags (bits 0-1 the primary sort, 2-3 the secondary, 4-5 the
// directory sort, bit 6 a type pattern given, bit 7 the style without the
// parent entry); byte 1 the shortening width / 2; then, when bit 6 is set, a
// pattern up to the first 0 byte; then names separated by 0 bytes, a name
// whose first byte is odd being a folder (that byte is not part of the name).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fonts/JQFont.h"
#include "framework/core/JQText.h"
#include "ui/controls/JQWinFileBrowser.h"

namespace {

class cFakeListingBrowser : public cJQWinFileBrowser {
 public:
  bool ReadFolder(std::vector<sListed>& out) override {
    out = names;
    return true;
  }
  std::vector<sListed> names;
};

cJQFont* Font() {
  static cJQFont* font = [] {
    auto* f = static_cast<cJQFont*>(static_cast<cIJQFont*>(JQNewFont()));
    f->AddRef();
    f->SetFilePath(cJQString("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    f->SetSize(12);
    f->Open();
    return f;
  }();
  return font->IsOpen() ? font : nullptr;
}

void Check(const cJQString& shown) {
  if (!JQIsValidUTF8(shown.Data(), sint32(shown.Length()))) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 8192) return 0;
  const uint8_t flags = data[0];
  const sint32 width = sint32(data[1]) * 2;
  size_t at = 2;
  cJQRefPtr<cFakeListingBrowser> browser(new cFakeListingBrowser());
  browser->SetDefaultPath(cJQString("/"));
  if (flags & 0x40) {
    size_t end = at;
    while (end < size && data[end] != 0) ++end;
    const std::string pattern(reinterpret_cast<const char*>(data + at), end - at);
    browser->AddFilterPattern(cJQString(pattern.c_str(), uint32(pattern.size())), nullptr, 0, 0);
    at = end + 1;
  }
  while (at < size) {
    size_t end = at;
    while (end < size && data[end] != 0) ++end;
    if (end > at) {
      const bool folder = data[at] & 1;
      const std::string name(reinterpret_cast<const char*>(data + at + 1), end - at - 1);
      browser->names.push_back({cJQString(name.data(), uint32(name.size())), folder});
    }
    at = end + 1;
  }
  browser->SetFileSort(flags & 3, (flags >> 2) & 3);
  browser->SetDirectorySort((flags >> 4) & 3);
  browser->SetStyle((flags & 0x80) ? 0xC : 0xD);
  browser->ScanFolder();
  cJQFont* font = Font();
  for (const auto* entry : browser->GetEntries()) {
    Check(cJQWinFileBrowser::FitText(entry->name, width, font));
    Check(cJQWinFileBrowser::FitText(cJQWinFileBrowser::ExtensionText(entry->name), width, font));
    Check(cJQWinFileBrowser::RepairUTF8(entry->name.Data(), entry->name.Length()));
  }
  for (sint32 row = 0; row < sint32(browser->GetEntries().size()); ++row) browser->ChooseEntry(row);
  return 0;
}
