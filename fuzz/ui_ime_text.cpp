// Arbitrary UTF-16 units, attribute bytes and candidate lists into the
// input-method composition and candidate windows. Afterwards the shown texts
// are valid UTF-8, every unit maps to a character start of the text (or its
// end, for a character the single line drops), in order, the
// kept attributes are 0 to 3, and the candidate grid holds exactly the
// candidates; nothing is read outside the given units (AddressSanitizer).
//
// Input: byte 0 the number of composition units (at most 64), byte 1 the
// cursor, then the units (2 bytes each, little-endian) and one attribute
// byte per unit; then byte n the number of candidates (at most 32), byte
// n + 1 the selected one, then per candidate a length byte (at most 16) and
// its units.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fonts/JQFont.h"
#include "ui/controls/JQWinGrid.h"
#include "ui/controls/JQWinTextEntryUtil.h"
#include "ui/manager/JQWinIMESupport.h"

namespace {

cJQFont* Font() {
  static cJQFont* font = [] {
    auto* f = static_cast<cJQFont*>(static_cast<cIJQFont*>(JQNewFont()));
    f->AddRef();
    f->SetFilePath(cJQString("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    f->SetSize(12);
    f->Open();
    return f;
  }();
  return font;
}

void CheckAt(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "input-method text invariant broken: %s\n", what);
  std::abort();
}
#define Check(x) CheckAt((x), #x)

// Reads `count` units; fewer when the input ends.
std::u16string Units(const uint8_t* data, size_t size, size_t* at, size_t count) {
  std::u16string units;
  for (size_t i = 0; i < count && *at + 1 < size; ++i, *at += 2)
    units.push_back(char16_t(data[*at] | data[*at + 1] << 8));
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || !Font()->IsOpen()) return 0;
  size_t at = 2;
  const size_t wanted = std::min<size_t>(data[0], 64);
  sJQIMEComposition state;
  state.text = Units(data, size, &at, wanted);
  for (size_t i = 0; i < state.text.size(); ++i) state.attributeBytes.push_back(at < size ? data[at++] : 0);
  state.cursor = data[1];
  state.Refresh();

  cJQRefPtr<cJQWinIMEComposition> composition(new cJQWinIMEComposition());
  composition->SetFont(Font());
  composition->GetWindow()->Create();
  composition->SetComposition(&state);
  composition->SetCompositionCursor(&state);
  composition->GetWindow()->Draw();
  const std::string shown(composition->GetTextData(), composition->GetTextLength());
  Check(nJQTextEntry::IsValid(shown.data(), uint32(shown.size())));
  Check(composition->GetAttributes().size() == state.text.size());
  uint32 previous = 0;
  for (uint32 i = 0; i < state.text.size(); ++i) {
    const uint32 start = composition->UnitStart(i);
    Check(start >= previous && start <= shown.size());
    Check(nJQTextEntry::CharStart(shown.data(), uint32(shown.size()), start) == start);
    Check(composition->GetAttributes()[i] <= 3);
    previous = start;
  }
  Check(composition->GetCaretPos() <= shown.size());

  sJQIMECandidates candidates;
  if (at < size) {
    const size_t count = std::min<size_t>(data[at++], 32);
    candidates.selected = at < size ? data[at++] : 0;
    for (size_t i = 0; i < count && at < size; ++i) {
      const size_t length = std::min<size_t>(data[at++], 16);
      candidates.texts.push_back(Units(data, size, &at, length));
    }
  }
  candidates.Refresh();
  cJQRefPtr<cJQWinIMECandidates> window(new cJQWinIMECandidates());
  window->SetFont(Font());
  window->GetWindow()->Create();
  window->SetCandidates(&candidates);
  window->GetWindow()->Draw();
  if (cJQWinGrid* grid = window->GetGrid()) {
    cJQRect used;
    const bool any = grid->GetUsedRange(&used);
    Check(any == (candidates.count > 0));
    if (any) Check(used.bottom == sint32(candidates.count) - 1);
    for (uint32 i = 0; i < candidates.count; ++i) {
      cJQString text;
      grid->GetCellText(1, sint32(i), &text);
      Check(nJQTextEntry::IsValid(text.Data(), text.Length()));
    }
  }
  window->GetWindow()->Destroy();
  composition->GetWindow()->Destroy();
  return 0;
}
