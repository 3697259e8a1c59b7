/*
 * Turns a sequence of calls into XML text, with each byte passing through the virtual Write: the
 * string writer appends it to a buffer, the file writer hands it to its file. Start tags,
 * processing instructions and CDATA sections stay unfinished after the call that begins them;
 * mnOpen records which one is pending, and the next call that writes other content finishes it
 * through CloseConstruct. Attributes must therefore directly follow the start of their tag or
 * instruction, and each StartElement needs its EndElement, because mnDepth and mbInline decide
 * where line breaks go.
 */
#include "framework/util/JQXmlWriter.h"

#include <cstring>

#include "framework/core/JQString.h"
#include "framework/util/JQFile.h"
#include "framework/util/JQXmlWriterImpl.h"

cJQXMLWriter::cJQXMLWriter() = default;

// The derived classes inherit cIJQUnknown twice, so the unknown id is answered with the
// cIJQXMLWriter side to give one fixed identity. Other ids go to QuerySecond.
bool cJQXMLWriter::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQUnknown || iid == kIIDJQXMLWriter) {
    *out = static_cast<cIJQXMLWriter*>(this);
    AddRef();
    return true;
  }
  return QuerySecond(iid, out);
}

uint32 cJQXMLWriter::Release() {
  // A new writer has count 0, so testing for 1 or less also deletes one that was never referenced
  // and keeps the unsigned count from wrapping.
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cJQXMLWriter::Put(const char* text) { return Write(text, static_cast<uint32>(std::strlen(text))); }

// When the write fails, mnOpen keeps its value and the construct still counts as open. With
// nothing open this writes nothing and succeeds.
bool cJQXMLWriter::CloseConstruct() {
  bool ok = true;
  switch (mnOpen) {
    case 1: ok = Put(">"); break;
    case 2: ok = Put("?>"); break;
    case 3: ok = Put("]]>"); break;
    default: break;
  }
  if (ok) mnOpen = 0;
  return ok;
}

bool cJQXMLWriter::Indent() {
  if (!mbIndent) return true;
  if (!Put("\n")) return false;
  static const char kSpaces[] = "                                                                ";
  sint32 n = mnDepth * mnIndentStep;
  while (n > 0) {
    // Deep levels are written in pieces, since one write must not run past kSpaces: depth 40 at
    // step 2 needs 80 blanks, written as 64 and then 16.
    uint32 chunk = n > 64 ? 64 : static_cast<uint32>(n);
    if (!Write(kSpaces, chunk)) return false;
    n -= static_cast<sint32>(chunk);
  }
  return true;
}

namespace {

// True when the text is UTF-8 made only of characters that an XML 1.0
// document can hold: tab, line feed, carriage return, U+0020 to U+D7FF,
// U+E000 to U+FFFD and U+10000 to U+10FFFF. Any other byte (a control
// character, a byte of another encoding, a broken sequence) makes the whole
// document unreadable for a conforming reader, so it must not be written.
bool IsXmlText(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    const unsigned c = *p;
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      ++p;
      continue;
    }
    uint32 code;
    int follow;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte leads start at 0xC2. For
    // example C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
    if (c >= 0xC2 && c <= 0xDF) {
      code = c & 0x1F;
      follow = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      code = c & 0x0F;
      follow = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      code = c & 0x07;
      follow = 3;
    } else {
      return false;
    }
    ++p;
    for (int i = 0; i < follow; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;  // also stops at the NUL
      code = (code << 6) | (*p & 0x3F);
    }
    // Each length has a least value it may encode: E0 80 AF decodes to 0x2F, below 0x800, and is
    // refused.
    const uint32 smallest = follow == 1 ? 0x80 : follow == 2 ? 0x800 : 0x10000;
    if (code < smallest || code > 0x10FFFF) return false;  // overlong or too large
    if ((code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF) return false;
  }
  return true;
}

}  // namespace

// Unchanged characters are gathered from run up to p and written in one go, then the entity
// follows: "a<b" goes out as "a", "&lt;", "b".
bool cJQXMLWriter::Escaped(const char* text, bool attribute) {
  if (!text) return true;
  const char* run = text;
  for (const char* p = text;; ++p) {
    const char* entity = nullptr;
    switch (*p) {
      case '"': entity = "&quot;"; break;
      case '&': entity = "&amp;"; break;
      case '\'': entity = "&apos;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      // A reader turns a raw carriage return into a line feed, and blanks of
      // an attribute value into spaces; as references they stay what they are.
      case '\r': entity = "&#13;"; break;
      case '\n': entity = attribute ? "&#10;" : nullptr; break;
      case '\t': entity = attribute ? "&#9;" : nullptr; break;
      default: break;
    }
    // The terminating NUL gets past this test without an entity, so the last run is flushed before
    // the function returns.
    if (!entity && *p) continue;
    if (p > run && !Write(run, static_cast<uint32>(p - run))) return false;
    if (!entity) return true;
    if (!Put(entity)) return false;
    run = p + 1;
  }
}

// The steps are not short-circuited: even if a write fails, EndProcessingInstruction still runs
// and resets mnOpen.
bool cJQXMLWriter::StartDocument() {
  bool a = StartProcessingInstruction("xml");
  bool b = WriteAttribute("version", "1.0");
  bool c = WriteAttribute("encoding", "UTF-8");
  bool d = EndProcessingInstruction();
  return a && b && c && d;
}

// The tag is left without its ">" so that attributes can follow and an empty element can end in
// "/>". Depth rises only after Indent, which puts the tag at its parent's inner level.
bool cJQXMLWriter::StartElement(const char* name) {
  if (!CloseConstruct()) return false;
  if (!Indent()) return false;
  bool ok = Put("<") && Put(name);
  ++mnDepth;
  mnOpen = 1;
  mbInline = true;
  return ok;
}

bool cJQXMLWriter::EndElement(const char* name) {
  // Lowered before Indent so that the end tag lines up with its start tag.
  --mnDepth;
  switch (mnOpen) {
    case 1:
      mnOpen = 0;
      mbInline = false;
      return Put("/>");
    case 2:
      return false;
    case 3:
      if (!CloseConstruct()) return false;
      [[fallthrough]];
    default: {
      // mbInline is still true if no child element or instruction came since the start tag; the
      // end tag then stays on the text's line, and no blanks are added to the content.
      if (!mbInline && !Indent()) return false;
      mbInline = false;
      return Put("</") && Put(name) && Put(">");
    }
  }
}

bool cJQXMLWriter::StartProcessingInstruction(const char* target) {
  if (!CloseConstruct()) return false;
  bool ok = Put("<?") && Put(target);
  mbInline = false;
  mnOpen = 2;
  return ok;
}

bool cJQXMLWriter::EndProcessingInstruction() {
  mbInline = false;
  switch (mnOpen) {
    case 2:
      mnOpen = 0;
      return Put("?>");
    case 3:
      return false;
    default:
      mnOpen = 0;
      return false;
  }
}

bool cJQXMLWriter::WriteAttribute(const char* name, const char* value) {
  if (mnOpen != 1 && mnOpen != 2) return false;
  // Checked before the first Put, so a refused value leaves no half-written attribute. A null
  // value gives an empty one.
  if (value && !IsXmlText(value)) return false;
  return Put(" ") && Put(name) && Put("=\"") && Escaped(value, true) && Put("\"");
}

bool cJQXMLWriter::WriteText(const char* text) {
  if (text && !IsXmlText(text)) return false;
  // Even null or empty text closes the start tag, so the element then ends as <a></a> and not
  // <a/>.
  return CloseConstruct() && Escaped(text, false);
}

bool cJQXMLWriter::WriteCData(const char* text) {
  if (text && !IsXmlText(text)) return false;
  // The section stays open after the call, so consecutive calls extend the same one.
  if (mnOpen != 3) {
    if (!CloseConstruct()) return false;
    if (!Put("<![CDATA[")) return false;
    mnOpen = 3;
    mnCDataBrackets = 0;
  }
  // A section cannot hold "]]>", and a reader turns a carriage return in it
  // into a line feed: the section is closed and opened again before a '>'
  // that follows "]]" (also one written by the call before), and around a
  // carriage return, which goes between the two as a character reference.
  const char* run = text ? text : "";
  for (const char* p = run; *p; ++p) {
    const char* between = nullptr;
    // For "]]>" the output is "]]", then "]]><![CDATA[", then ">", so no section contains the
    // terminator.
    if (*p == '>' && mnCDataBrackets >= 2)
      between = "]]><![CDATA[";
    else if (*p == '\r')
      between = "]]>&#13;<![CDATA[";
    if (between) {
      if (p > run && !Write(run, static_cast<uint32>(p - run))) return false;
      if (!Put(between)) return false;
      // The '>' still has to be written and starts the next run; the carriage return is already
      // out as a reference and is skipped.
      run = *p == '\r' ? p + 1 : p;
    }
    mnCDataBrackets = *p == ']' ? (mnCDataBrackets < 2 ? mnCDataBrackets + 1 : 2) : 0;
  }
  return !*run || Put(run);
}

// XML forbids "--" inside a comment, so "a---b" is written as "a-b". The blanks inside the
// delimiters keep a hyphen at either end of the text from touching them.
bool cJQXMLWriter::WriteComment(const char* text) {
  if (text && !IsXmlText(text)) return false;
  if (!CloseConstruct()) return false;
  if (!Put("<!-- ")) return false;
  const char* run = text ? text : "";
  for (const char* p = run; *p; ++p) {
    if (*p == '-' && p[1] == '-') {
      // Keep the first hyphen of the run, drop the rest.
      if (!Write(run, static_cast<uint32>(p - run + 1))) return false;
      while (p[1] == '-') ++p;
      run = p + 1;
    }
  }
  if (*run && !Put(run)) return false;
  return Put(" -->");
}

// ---- string writer ----

namespace {
// Both bases declare the reference methods; the overrides lead them to one count, so a reference
// taken through either interface keeps the whole object alive.
class cJQXMLStringWriter final : public cJQXMLWriter, public cIJQXMLStringBuffer {
 public:
  bool QueryInterface(uint32 iid, void** out) override { return cJQXMLWriter::QueryInterface(iid, out); }
  uint32 AddRef() override { return cJQXMLWriter::AddRef(); }
  uint32 Release() override { return cJQXMLWriter::Release(); }
  bool Write(const char* bytes, uint32 length) override {
    mBuffer.AppendChars(bytes, length);
    return true;
  }
  cIJQString* GetString() override { return &mBuffer; }
  const char* GetText() override { return mBuffer.ToChar(); }
  uint32 GetLength() override { return mBuffer.Length(); }

 protected:
  bool QuerySecond(uint32 iid, void** out) override {
    if (iid != kIIDJQXMLStringBuffer) return false;
    *out = static_cast<cIJQXMLStringBuffer*>(this);
    AddRef();
    return true;
  }

 private:
  cJQString mBuffer;
};
}  // namespace

// ---- file writer ----

namespace {
class cJQXMLFileWriter final : public cJQXMLWriter, public cIJQXMLWriterOutput {
 public:
  ~cJQXMLFileWriter() override {
    if (mpFile) mpFile->Release();
  }
  bool QueryInterface(uint32 iid, void** out) override { return cJQXMLWriter::QueryInterface(iid, out); }
  uint32 AddRef() override { return cJQXMLWriter::AddRef(); }
  uint32 Release() override { return cJQXMLWriter::Release(); }
  bool Write(const char* bytes, uint32 length) override {
    // Without a file each write fails, so SetOutput has to come before the first document call.
    return mpFile && mpFile->Write(bytes, length);
  }
  bool SetOutput(cIJQFile* file, bool indent) override {
    // The new file is referenced before the old one is released, so setting the same file again
    // cannot drop its last reference.
    if (file) file->AddRef();
    if (mpFile) mpFile->Release();
    mpFile = file;
    mbIndent = indent;
    return true;
  }

 protected:
  bool QuerySecond(uint32 iid, void** out) override {
    if (iid != kIIDJQXMLWriterOutput) return false;
    *out = static_cast<cIJQXMLWriterOutput*>(this);
    AddRef();
    return true;
  }

 private:
  cIJQFile* mpFile = nullptr;
};
}  // namespace

cIJQXMLWriter* JQNewXMLStringWriter() { return new cJQXMLStringWriter(); }
cIJQXMLWriter* JQNewXMLFileWriter() { return new cJQXMLFileWriter(); }

bool JQCreateXMLWriter(uint32 clsid, uint32 iid, void** out) {
  cIJQXMLWriter* w = nullptr;
  if (clsid == kClsidJQXMLWriter)
    w = JQNewXMLStringWriter();
  else if (clsid == kClsidJQXMLFileWriter)
    w = JQNewXMLFileWriter();
  if (!w) return false;
  // This temporary reference carries the writer through the query: on success the count goes 1, 2,
  // 1 and the caller owns the rest; on failure Release deletes the writer.
  w->AddRef();
  bool ok = w->QueryInterface(iid, out);
  w->Release();
  return ok;
}
