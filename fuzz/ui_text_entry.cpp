// The text entry controls under arbitrary typing: byte, key, click and paste
// sequences against a text edit (random flags, width and limits) and a
// single-line input (random limit). Afterwards the texts are valid UTF-8, the
// edit's line table equals a fresh layout, caret and selection lie on
// character starts, and undoing every recorded edit restores the first text.
// Valid means well-formed: no overlong, surrogate or five-byte forms.
//
// Input: byte 0 edit flags, byte 1 limits (bits 0-1 kind, bits 2-7 the
// amount), byte 2 the width / 2, byte 3 the line input's limit (255: none),
// byte 4 the length of the first text, the first text, then operations of one
// byte each with their operands.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fonts/JQFont.h"
#include "framework/core/JQText.h"
#include "ui/controls/JQWinLineInput.h"
#include "ui/controls/JQWinTextEdit.h"
#include "ui/controls/JQWinTextEntryUtil.h"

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

// Names the broken invariant before stopping.
void CheckAt(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "text entry invariant broken: %s\n", what);
  std::abort();
}
#define Check(x) CheckAt((x), #x)

bool OnStarts(const std::string& text, uint32 p) {
  return p <= text.size() && nJQTextEntry::CharStart(text.data(), uint32(text.size()), p) == p;
}

constexpr uint32 kKeys[] = {8, 13, 27, 33, 34, 35, 36, 37, 38, 39, 40, 45, 46, 67, 86, 88, 89, 90};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || !Font()->IsOpen()) return 0;
  // Editable and recording always; the rest from the input.
  const uint32 flags = kTextEditEditable | kTextEditAllowUndo | kTextEditClipboard | kTextEditAllowInsert |
                       (data[0] & 0x2) | (data[0] & 0x8) | (data[0] & 0x40 ? kTextEditSingleLine : 0) |
                       (data[0] & 0x80 ? kTextEditPassword : 0) | (data[0] & 0x4 ? kTextEditHScroll : 0);
  size_t at = 5;
  const size_t firstLength = std::min<size_t>(data[4], size - at);
  const std::string first(reinterpret_cast<const char*>(data + at), firstLength);
  at += firstLength;

  cJQRefPtr<cJQWinTextEdit> edit(new cJQWinTextEdit(flags));
  edit->SetFont(Font());
  edit->SetArea(0, 0, 20 + 2 * sint32(data[2]), 120);
  edit->Create();
  const uint32 amount = data[1] >> 2;
  if ((data[1] & 3) == 1) edit->SetMaxGlyphs(sint32(amount));
  if ((data[1] & 3) == 2) edit->SetMaxText(sint32(amount * 4));
  edit->SetText(first.data(), uint32(first.size()), false);
  const std::string start(edit->GetTextData(), edit->GetTextLength());

  cJQRefPtr<cJQWinLineInput> input(new cJQWinLineInput(true));
  input->SetFont(Font());
  input->SetArea(0, 0, 60, 20);
  input->Create();
  if (data[3] != 255) input->SetCharLimit(data[3]);

  // With TE_DEBUG set, the step that makes the text ill-formed and the line
  // tables at the end are printed.
  static const bool debug = std::getenv("TE_DEBUG") != nullptr;
  size_t edits = 0;
  while (at < size && edits < 4000) {
    const std::string prior = debug ? std::string(edit->GetTextData(), edit->GetTextLength()) : std::string();
    const uint32 priorCaret = edit->GetCaretPos();
    const uint8_t op = data[at++];
    const uint8_t a = at < size ? data[at] : 0;
    switch (op % 8) {
      case 0:  // a typed byte
        edit->OnCharacter(a);
        ++at;
        break;
      case 1: {  // a key with modifiers
        edit->OnKeyDown(kKeys[a % std::size(kKeys)], (a >> 5) & 7);
        ++at;
        break;
      }
      case 2: {  // a paste of up to 32 bytes
        const size_t n = std::min<size_t>(a % 33, size - std::min(size, at + 1));
        if (at + 1 <= size) edit->InsertTyped(reinterpret_cast<const char*>(data + at + 1), uint32(n));
        at += 1 + n;
        break;
      }
      case 3:
        edit->SetCaretPos(uint32(a) * 3);
        ++at;
        break;
      case 4:
        edit->SetSelection(uint32(a & 0xF) * 5, uint32(a >> 4) * 5);
        ++at;
        break;
      case 5:  // a click, or a double click
        edit->OnMouseDownL(a & 0x7F, (a >> 3) & 0x3F, a >> 7);
        edit->OnMouseUpL(a & 0x7F, 0, 0);
        ++at;
        break;
      case 6:
        input->OnCharacter(a);
        ++at;
        break;
      default:
        input->OnKeyDown(kKeys[a % std::size(kKeys)], (a >> 5) & 1);
        if (a & 0x80) input->SetSelection(a & 0x1F, sint32(a & 0x60) - 0x30);
        ++at;
        break;
    }
    ++edits;
    if (debug && !nJQTextEntry::IsValid(edit->GetTextData(), edit->GetTextLength())) {
      fprintf(stderr, "op %u (a=%02x) made the text invalid; caret %u in:", op % 8, a, priorCaret);
      for (char c : prior) fprintf(stderr, " %02x", uint8_t(c));
      fprintf(stderr, "\n");
      break;
    }
  }

  const std::string text(edit->GetTextData(), edit->GetTextLength());
  if (debug) {
    fprintf(stderr, "text=[");
    for (char c : text) fprintf(stderr, "%02x ", uint8_t(c));
    fprintf(stderr, "] width=%d table:", edit->GetTextWidth());
    for (uint32 v : edit->GetLineStarts()) fprintf(stderr, " %u", v);
    fprintf(stderr, " fresh:");
    for (uint32 v : edit->FreshLayout()) fprintf(stderr, " %u", v);
    fprintf(stderr, "\n");
  }
  Check(nJQTextEntry::IsValid(text.data(), uint32(text.size())));
  Check(edit->GetLineStarts() == edit->FreshLayout());
  uint32 anchor = 0, end = 0;
  edit->GetSelection(&anchor, &end);
  Check(OnStarts(text, edit->GetCaretPos()) && OnStarts(text, anchor) && OnStarts(text, end));
  uint32 line = 0, column = 0;
  edit->GetCaretLineCol(&line, &column);
  Check(text.empty() || line < edit->GetLineCount());

  const std::string field(input->GetTextRef().Data(), input->GetTextRef().Length());
  Check(nJQTextEntry::IsValid(field.data(), uint32(field.size())));
  uint32 caret = 0;
  input->GetCaretPos(&caret);
  Check(OnStarts(field, caret) && OnStarts(field, input->GetSelectionEnd()) && input->GetFirstVisible() <= field.size());
  if (data[3] != 255) Check(field.size() <= data[3]);

  // Every recorded edit undone: the first text again.
  while (edit->Undo()) {
  }
  Check(std::string(edit->GetTextData(), edit->GetTextLength()) == start);
  Check(edit->GetLineStarts() == edit->FreshLayout());
  edit->Destroy();
  input->Destroy();
  return 0;
}
