// The XML writer and the XML reader.
#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQFile.h"
#include "framework/util/JQXmlReader.h"
#include "framework/util/JQXmlWriter.h"

namespace {

// Checks an XML writer and an XML reader by comparing exact strings. Writer tests collect output
// in memory through StringWriter and compare the text, or feed it back through the reader and, as
// a second opinion, through expat directly. Reader tests attach a Recorder, which flattens the
// event stream into a log, so one string comparison covers names, attributes, order and text.
// Handlers built on these then push, pop, reparse or throw from inside an event, to pin down what
// the reader guarantees while it is delivering. Handlers have to be set before the parse whose
// events they should see.
struct StringWriter {
  cJQRefPtr<cIJQXMLWriter> w;
  cJQRefPtr<cIJQXMLStringBuffer> buffer;
  StringWriter() {
    // EXPECT and not ASSERT: a fatal assertion returns from the enclosing function, which does not
    // compile in a constructor.
    EXPECT_TRUE(JQCreateXMLWriter(kClsidJQXMLWriter, kIIDJQXMLWriter, w.AsOutVoid()));
    // The buffer is asked of the writer itself, so the writer has to exist first and both pointers
    // see the same output.
    EXPECT_TRUE(w->QueryInterface(kIIDJQXMLStringBuffer, buffer.AsOutVoid()));
  }
  // Copies by length, so the result does not depend on a terminating zero. It can be taken while
  // elements are still open.
  std::string Text() { return std::string(buffer->GetText(), buffer->GetLength()); }
};

// Records every event as one line of text.
class Recorder : public cJQXMLNullHandler {
 public:
  std::string log;
  // Makes the two element events return false; the other events return true regardless.
  bool refuse = false;
  // The list holds name and value in turn and ends with a null name, hence the step of two. The
  // count n is logged as strings, not pairs, so one attribute shows as #2.
  bool StartElement(const char* name, const char** atts, sint32 n, sint32 specified) override {
    log += "<" + std::string(name);
    for (int i = 0; atts[i]; i += 2) log += " " + std::string(atts[i]) + "=" + atts[i + 1];
    log += " #" + std::to_string(n) + "/" + std::to_string(specified) + ">";
    return !refuse;
  }
  bool EndElement(const char* name) override {
    log += "</" + std::string(name) + ">";
    return !refuse;
  }
  // The text comes with a length and no terminating zero. Pieces are appended without a mark
  // between them, so the log is the same wherever the reader cuts the character data.
  bool CharacterData(const char* b, sint32 n) override {
    log.append(b, n);
    return true;
  }
  bool Comment(const char* text) override {
    log += "{c:" + std::string(text) + "}";
    return true;
  }
  bool ProcessingInstruction(const char* t, const char* d) override {
    log += "{pi:" + std::string(t) + ":" + d + "}";
    return true;
  }
  bool InternalEntityDecl(const char* name, const char* text) override {
    log += "{ent:" + std::string(name) + "=" + text + "}";
    return true;
  }
};

// The reader comes without handlers; a caller has to set at least the content handler before
// parsing.
cJQRefPtr<cIJQXMLReader> NewReader() {
  cJQRefPtr<cIJQXMLReader> r;
  EXPECT_TRUE(JQCreateXMLReaderObject(kClsidJQXMLReader, kIIDJQXMLReader, r.AsOutVoid()));
  return r;
}

// Passes the whole text as the one and last chunk, so an incomplete document fails here instead of
// waiting for more.
bool Parse(cIJQXMLReader& r, const std::string& doc) {
  return r.Parse(doc.data(), static_cast<uint32>(doc.size()), true);
}

}  // namespace

TEST(XmlWriter, LayoutAndEscaping) {
  StringWriter x;
  x.w->StartDocument();
  x.w->StartElement("a");
  x.w->StartElement("b");
  x.w->WriteText("x");
  x.w->EndElement("b");
  x.w->StartElement("c");
  // The five characters with predefined entities must be escaped; the two-byte character and 0x7f
  // are legal in XML and pass through unchanged.
  x.w->WriteAttribute("v", "\"&'<>\xc3\xa9\x7f");
  x.w->EndElement("c");
  x.w->EndElement("a");
  // Each start tag goes on a new line, two spaces deeper per level. An element holding only text
  // closes on the same line, one without content takes the short empty form, and the outer end tag
  // gets its own line because a child element came before it.
  EXPECT_EQ(x.Text(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\n  <b>x</b>\n"
            "  <c v=\"&quot;&amp;&apos;&lt;&gt;\xc3\xa9\x7f\"/>\n</a>");
}

TEST(XmlWriter, WhatIsWrittenReadsBackAsItWas) {
  // A reader turns raw carriage returns into line feeds and the blanks of an
  // attribute value into spaces; written as references they read back as
  // they were.
  StringWriter x;
  // Without StartDocument there is no declaration, but the line feed before the first tag is still
  // written, so the expected text begins with one.
  x.w->StartElement("e");
  EXPECT_TRUE(x.w->WriteAttribute("v", "a\tb\nc\r\nd"));
  EXPECT_TRUE(x.w->WriteText("1\r\n2\r3\n\t4"));
  x.w->EndElement("e");
  // In the attribute, tab, line feed and carriage return all become references. In text only the
  // carriage return does, since a reader leaves raw tabs and line feeds there alone.
  EXPECT_EQ(x.Text(), "\n<e v=\"a&#9;b&#10;c&#13;&#10;d\">1&#13;\n2&#13;3\n\t4</e>");
  cJQRefPtr<Recorder> rec(new Recorder());
  auto r = NewReader();
  ASSERT_TRUE(r->SetContentHandler(rec.get()));
  EXPECT_TRUE(Parse(*r, x.Text()));
  EXPECT_EQ(rec->log, "<e v=a\tb\nc\r\nd #2/2>1\r\n2\r3\n\t4</e>");
}

namespace {

// The character data and the attributes of a document as expat itself
// delivers them, without our reader in between.
struct ExpatText {
  std::string text, attributes;
  // Expat takes plain function pointers, so the callbacks are static and reach their object
  // through the user data pointer.
  static void XMLCALL Start(void* p, const XML_Char*, const XML_Char** atts) {
    // The bar closes each value, so an empty attribute gives "|" and can be told from no attribute
    // at all.
    for (int i = 0; atts[i]; i += 2) static_cast<ExpatText*>(p)->attributes += std::string(atts[i + 1]) + "|";
  }
  static void XMLCALL Chars(void* p, const XML_Char* s, int n) { static_cast<ExpatText*>(p)->text.append(s, n); }
};

}  // namespace

TEST(XmlWriter, EveryValueReadsBackThroughOurReaderAndExpat) {
  // Values that tempt a writer into mistakes: text that looks like a reference has to come back
  // literally, "]]>" may not stand raw in character data, and blanks at the edges, four-byte
  // characters and the empty string must survive.
  const char* const values[] = {
      "<&>\"'",   "]]>",         "a]]]]>b",         "\r\n\r\n\t \n",   "  lead and trail  ",
      "&amp;lt;", "&#x41; &#65;", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\xEF\xBF\xBD\xC2\x80\x7F",
      "\xC2\x85\xE2\x80\xA8 next line and line separator", "",
  };
  for (const char* value : values) {
    StringWriter x;
    x.w->StartDocument();
    x.w->StartElement("e");
    ASSERT_TRUE(x.w->WriteAttribute("v", value)) << value;
    ASSERT_TRUE(x.w->WriteText(value)) << value;
    x.w->EndElement("e");
    const std::string doc = x.Text();

    cJQRefPtr<Recorder> rec(new Recorder());
    auto r = NewReader();
    ASSERT_TRUE(r->SetContentHandler(rec.get()));
    EXPECT_TRUE(Parse(*r, doc)) << doc;
    // The expectation is built from the raw value, used once for the attribute and once for the
    // text, so any escaping left over or missing on either side shows up.
    EXPECT_EQ(rec->log, "<e v=" + std::string(value) + " #2/2>" + value + "</e>") << doc;

    ExpatText seen;
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &seen);
    XML_SetElementHandler(p, &ExpatText::Start, nullptr);
    XML_SetCharacterDataHandler(p, &ExpatText::Chars);
    // The final 1 marks the end of input, so expat also reports a document that is left open.
    EXPECT_EQ(XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1), XML_STATUS_OK) << doc;
    XML_ParserFree(p);
    EXPECT_EQ(seen.text, value) << doc;
    EXPECT_EQ(seen.attributes, std::string(value) + "|") << doc;
  }
  // The same for CDATA sections, also when "]]>" is cut over two calls that
  // go into one section.
  const std::vector<std::vector<std::string>> sections = {
      {"a]]>b"}, {"]]>]]>"}, {"a]]", ">b"}, {"]", "]>"}, {"]]]", ">"}, {"x\r\ny\r"}, {"]]", "\r", ">"}, {"a", "", "b"}};
  for (const auto& parts : sections) {
    StringWriter x;
    x.w->StartElement("e");
    std::string value;
    for (const std::string& part : parts) {
      // Successive calls extend one section, so the writer has to look across the join: with "a]]"
      // and then ">b" neither part holds the terminator, but together they do.
      ASSERT_TRUE(x.w->WriteCData(part.c_str()));
      value += part;
    }
    x.w->EndElement("e");
    ExpatText seen;
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &seen);
    XML_SetCharacterDataHandler(p, &ExpatText::Chars);
    // Each Text() call makes its own copy. The copy that data() points into lives until the whole
    // statement ends, so it is still valid during the parse.
    EXPECT_EQ(XML_Parse(p, x.Text().data(), static_cast<int>(x.Text().size()), 1), XML_STATUS_OK) << x.Text();
    XML_ParserFree(p);
    // A section cannot hold references, and expat turns a raw carriage return into a line feed.
    // For "x\r\ny\r" to come back intact, the carriage returns have to be written outside the
    // section.
    EXPECT_EQ(seen.text, value) << x.Text();
  }
}

TEST(XmlWriter, TextsThatXmlCannotCarryAreRefused) {
  // Control characters, bytes that are no UTF-8 and the code points XML
  // excludes would make the whole document unreadable: the call fails and
  // writes nothing, and the document stays well-formed.
  const char* const refused[] = {
      "a\x01", "\x1f", "caf\xe9", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xef\xbf\xbe", "\xf4\x90\x80\x80", "\xff",
  };
  for (const char* text : refused) {
    StringWriter x;
    x.w->StartElement("e");
    // The attribute is tried first, while the start tag can still take one, so the refusal is due
    // to the text and not to the place of the call.
    EXPECT_FALSE(x.w->WriteAttribute("v", text)) << text;
    EXPECT_FALSE(x.w->WriteText(text)) << text;
    EXPECT_FALSE(x.w->WriteCData(text)) << text;
    EXPECT_FALSE(x.w->WriteComment(text)) << text;
    EXPECT_TRUE(x.w->EndElement("e"));
    // The short empty form shows that the refused calls did not even close the start tag; a
    // half-written comment or section would appear here too.
    EXPECT_EQ(x.Text(), "\n<e/>") << text;
  }
  // The whole range XML allows is written as it is.
  StringWriter ok;
  ok.w->StartElement("e");
  EXPECT_TRUE(ok.w->WriteText("\x7f\xc2\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"));
  ok.w->EndElement("e");
  cJQRefPtr<Recorder> rec(new Recorder());
  auto r = NewReader();
  ASSERT_TRUE(r->SetContentHandler(rec.get()));
  EXPECT_TRUE(Parse(*r, ok.Text()));
}

TEST(XmlWriter, ConstructsAndOutOfPlaceCalls) {
  StringWriter x;
  x.w->StartElement("e");
  EXPECT_TRUE(x.w->WriteCData("a<"));
  EXPECT_TRUE(x.w->WriteCData("b"));
  // Text after a section ends it, which is why the two WriteCData calls before it share one
  // section and the ampersand is escaped outside.
  EXPECT_TRUE(x.w->WriteText("&"));
  // Content has already been written, so the start tag is closed and can take no more attributes.
  EXPECT_FALSE(x.w->WriteAttribute("late", "1"));
  // XML forbids a double hyphen inside a comment. Each run shrinks to a single hyphen, giving
  // "a-b-c-", and the blank added at the end keeps the last hyphen away from the closing mark.
  EXPECT_TRUE(x.w->WriteComment("a--b---c-"));
  EXPECT_TRUE(x.w->EndElement("e"));
  EXPECT_EQ(x.Text(), "\n<e><![CDATA[a<b]]>&amp;<!-- a-b-c- --></e>");

  StringWriter pi;
  EXPECT_FALSE(pi.w->EndProcessingInstruction());
  pi.w->StartProcessingInstruction("t");
  // An instruction is open and no element was started, so there is nothing this call could end.
  EXPECT_FALSE(pi.w->EndElement("x"));
}

TEST(XmlWriter, DeepNestingAndFileOutputWithoutIndent) {
  StringWriter x;
  for (int i = 0; i < 41; ++i) x.w->StartElement("n");
  // The 41st element has 40 ancestors at two spaces each, which makes 80. The line feed in front
  // of the search text makes the match exact, so deeper indentation would not pass.
  EXPECT_NE(x.Text().find("\n" + std::string(80, ' ') + "<n"), std::string::npos);

  // mkdtemp replaces the X characters in place, so the name has to be a writable array.
  char dir[] = "/tmp/jq_xml_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/out.xml";
  cJQRefPtr<cJQFile> file(new cJQFile(path.c_str()));
  ASSERT_TRUE(file->Open(kJQFileWrite, kJQFileCreateAlways, 0));
  cJQRefPtr<cIJQXMLWriter> w;
  ASSERT_TRUE(JQCreateXMLWriter(kClsidJQXMLFileWriter, kIIDJQXMLWriter, w.AsOutVoid()));
  cJQRefPtr<cIJQXMLWriterOutput> output;
  ASSERT_TRUE(w->QueryInterface(kIIDJQXMLWriterOutput, output.AsOutVoid()));
  // The output has to be set before the first write. The false switches off the layout: the
  // expected text has neither line feeds nor indentation, not even after the declaration.
  output->SetOutput(file.get(), false);
  w->StartDocument();
  w->StartElement("a");
  w->StartElement("b");
  w->EndElement("b");
  w->EndElement("a");
  // Closed before the path is opened again, so that the read below sees the finished file.
  file->Close();
  FILE* f = fopen(path.c_str(), "rb");
  char buffer[200] = {};
  // Reading one byte less than the zeroed array holds keeps a terminating zero for the string
  // comparison.
  fread(buffer, 1, sizeof buffer - 1, f);
  fclose(f);
  EXPECT_STREQ(buffer, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><b/></a>");
  // The file goes first, because rmdir removes only an empty directory.
  unlink(path.c_str());
  rmdir(dir);
}

TEST(XmlReader, ForwardsEventsWithNamespaceNames) {
  auto r = NewReader();
  cJQRefPtr<Recorder> h(new Recorder());
  // No entity handler is set here, yet the log below begins with the entity declaration: it
  // arrives through the content handler.
  ASSERT_TRUE(r->SetContentHandler(h.get()));
  r->SetCommentHandler(h.get());
  r->SetProcessingInstructionHandler(h.get());
  h->refuse = true;  // handler results never stop the parse
  ASSERT_TRUE(Parse(*r, "<!DOCTYPE r [<!ENTITY e 'v'><!ATTLIST r d CDATA 'dv'>]>"
                        "<r xmlns:p='urn:x' a='1'><p:i/><!--c--><?t d?>&e;</r>"));
  // A prefixed name becomes the namespace URI, "@" and the local name. The count #4/2 means four
  // strings for two attributes, of which two strings were written in the tag and the other two
  // come from the ATTLIST default. The namespace declaration is not listed as an attribute.
  EXPECT_EQ(h->log,
            "{ent:e=v}<r a=1 d=dv #4/2><urn:x@i #0/0></urn:x@i>{c:c}{pi:t:d}v</r>");

  auto plain = NewReader();
  // Has to come before parsing starts; the next test shows it refused once a buffer has been
  // handed out.
  ASSERT_TRUE(plain->SetPlainNames(true));
  cJQRefPtr<Recorder> h2(new Recorder());
  plain->SetContentHandler(h2.get());
  ASSERT_TRUE(Parse(*plain, "<r xmlns:p='urn:x'><p:i/></r>"));
  EXPECT_NE(h2->log.find("<p:i"), std::string::npos);
}

TEST(XmlReader, FailuresAndErrorInformation) {
  auto r = NewReader();
  EXPECT_FALSE(Parse(*r, "<a/>"));  // no content handler
  cJQRefPtr<Recorder> h(new Recorder());
  r->SetContentHandler(h.get());
  // A length of zero with the end flag is an empty document, which is an error whatever the
  // pointer points at.
  EXPECT_FALSE(r->Parse("<a/>", 0, true));
  EXPECT_EQ(h->log, "");
  char* buffer = r->GetBuffer(16);
  ASSERT_NE(buffer, nullptr);
  // Handing out the buffer has begun a document, so the way names are reported can no longer
  // change.
  EXPECT_FALSE(r->SetPlainNames(true));
  memcpy(buffer, "<a/>", 4);
  // The length given here counts, not the 16 bytes asked for: four bytes were filled and four are
  // parsed.
  EXPECT_TRUE(r->ParseBuffer(4, true));
  EXPECT_EQ(h->log, "<a #0/0></a>");

  EXPECT_FALSE(Parse(*r, "<a>\n<b>\n</a>"));
  // The end tag on the third line meets the still open b, so the line number is that of the
  // mismatch. It stays readable after the failed parse.
  EXPECT_EQ(r->GetLineNumber(), 3);
  EXPECT_GT(r->GetErrorCode(), 0);
  cJQString message;
  EXPECT_TRUE(r->GetErrorString(message, r->GetErrorCode()));
  EXPECT_GT(message.Length(), 0u);
  // Code 0 stands for no error and has no message, so the call reports failure.
  EXPECT_FALSE(r->GetErrorString(message, 0));
  // The same reader parses the next document with a new parser, also in chunks.
  EXPECT_TRUE(Parse(*r, "<ok/>"));
  // Drops the events of the failed document and the one after it; the Recorder never clears its
  // own log.
  h->log.clear();
  EXPECT_TRUE(r->Parse("<c>x", 4, false));
  EXPECT_TRUE(r->Parse("y</c>", 5, true));
  EXPECT_EQ(h->log, "<c #0/0>xy</c>");
}

TEST(XmlReader, TheReadersEncodingOverridesTheDeclaredOne) {
  // The reader reads UTF-8 whatever the document declares (a byte-order mark
  // of UTF-8 is passed over); a name given with SetEncoding overrides both.
  const std::string expected = "<a v=\xC3\xA9 #2/2>\xC3\xA9</a>";
  const struct {
    const char* what;
    std::string doc;
  } cases[] = {
      {"UTF-8", "<?xml version='1.0' encoding='UTF-8'?><a v='\xC3\xA9'>\xC3\xA9</a>"},
      {"UTF-8 with a byte-order mark, no declaration", "\xEF\xBB\xBF<a v='\xC3\xA9'>\xC3\xA9</a>"},
      {"declared ISO-8859-1, written in UTF-8", "<?xml version='1.0' encoding='ISO-8859-1'?><a v='\xC3\xA9'>\xC3\xA9</a>"},
  };
  for (const auto& c : cases) {
    // Sent once whole and once byte by byte, which also splits the byte-order mark and the
    // two-byte characters between calls.
    for (bool pieces : {false, true}) {
      auto r = NewReader();
      cJQRefPtr<Recorder> h(new Recorder());
      r->SetContentHandler(h.get());
      bool ok = true;
      if (!pieces) ok = Parse(*r, c.doc);
      // The test on pieces skips this loop for the whole document. Otherwise the end flag is set
      // for the last byte alone, and a failure stops the feed.
      for (size_t i = 0; pieces && ok && i < c.doc.size(); ++i) ok = r->Parse(&c.doc[i], 1, i + 1 == c.doc.size());
      EXPECT_TRUE(ok) << c.what << pieces;
      EXPECT_EQ(h->log, expected) << c.what << pieces;
    }
  }
  auto forced = NewReader();
  cJQRefPtr<Recorder> h2(new Recorder());
  forced->SetContentHandler(h2.get());
  forced->SetEncoding(cJQString("ISO-8859-1"));
  EXPECT_TRUE(Parse(*forced, "<?xml version='1.0' encoding='UTF-8'?><a v='\xC3\xA9'>x</a>"));
  // Read as ISO-8859-1, the bytes C3 and A9 are two characters, and each is encoded again as
  // UTF-8: C3 becomes C3 83 and A9 becomes C2 A9.
  EXPECT_EQ(h2->log, "<a v=\xC3\x83\xC2\xA9 #2/2>x</a>");
}

TEST(XmlReader, UnusualFormsInPiecesGiveThePlainEvents) {
  const std::string plain = "<r><v j=\"&lt;x\" k=\"1\">12 &lt;\xF0\x9F\x98\x80</v><e/></r>";
  const std::string expected = "<r #0/0><v j=<x k=1 #4/4>12 <\xF0\x9F\x98\x80</v><e #0/0></e></r>";
  // The same content spelled with other quotes, numeric references, CDATA sections, extra blanks,
  // comments and instructions. All forms have to give one log.
  const std::string forms[] = {
      plain,
      "<r><v j='&#60;x' k='&#x31;'><![CDATA[12 <]]>&#x1F600;</v><e></e></r>",
      "<r><v j=\"&lt;x\" k=\"1\">&#49;&#x32;&#32;&#60;&#128512;</v><e\n/></r>",
      "<?xml version='1.0'?><!-- a --><?p d?><r><!--b--><v j='&lt;x' k='1'>1<!--c-->2<?q?> <![CDATA[]]>&lt;"
      "\xF0\x9F\x98\x80</v><?s?><e/><!--d--></r><!-- e -->\n",
      "<r xmlns:p='urn:p'><v\tj = '&lt;x'\r\nk=\"1\" >12 &lt;\xF0\x9F\x98\x80</v ><e /></r >",
  };
  for (const std::string& doc : forms) {
    // Whole, one byte at a time through Parse, and one byte at a time through
    // the reader's buffer: the texts are cut at every edge.
    for (int way = 0; way < 3; ++way) {
      auto r = NewReader();
      cJQRefPtr<Recorder> h(new Recorder());
      // Only the content handler is set, so the comments and instructions in some forms leave no
      // trace in the log.
      r->SetContentHandler(h.get());
      bool ok = true;
      if (way == 0) {
        ok = Parse(*r, doc);
      } else {
        for (size_t i = 0; i < doc.size() && ok; ++i) {
          const bool last = i + 1 == doc.size();
          if (way == 1) {
            ok = r->Parse(doc.data() + i, 1, last);
          } else {
            // A buffer is fetched anew for each byte, since ParseBuffer uses up what the last one
            // held.
            char* b = r->GetBuffer(1);
            ok = b != nullptr;
            if (ok) {
              *b = doc[i];
              ok = r->ParseBuffer(1, last);
            }
          }
        }
      }
      EXPECT_TRUE(ok) << doc << " way " << way;
      EXPECT_EQ(h->log, expected) << doc << " way " << way;
    }
  }
}

TEST(XmlReader, ExternalEntitiesAddNothing) {
  auto r = NewReader();
  cJQRefPtr<Recorder> h(new Recorder());
  r->SetContentHandler(h.get());
  r->SetEntityDeclHandler(h.get());
  ASSERT_TRUE(Parse(*r, "<!DOCTYPE r SYSTEM 'http://example.invalid/r.dtd' "
                        "[<!ENTITY x SYSTEM '/etc/hostname'>]><r>[&x;]</r>"));
  // The parse succeeds without the external DTD, and the external entity expands to nothing
  // between the brackets. Its declaration is not logged either, although an entity handler is set.
  EXPECT_EQ(h->log, "<r #0/0>[]</r>");
}

TEST(XmlReader, PushAndPopRestoreAllHandlers) {
  auto r = NewReader();
  cJQRefPtr<Recorder> first(new Recorder()), second(new Recorder());
  r->SetContentHandler(first.get());
  r->SetCommentHandler(first.get());
  // Saves the current set, so the replacements below can be undone in one step.
  r->PushHandlers();
  r->SetContentHandler(second.get());
  r->SetCommentHandler(nullptr);
  ASSERT_TRUE(Parse(*r, "<a><!--x--></a>"));
  // With the comment handler set to null the comment is dropped and does not fall back to the
  // saved one.
  EXPECT_EQ(second->log, "<a #0/0></a>");
  r->PopHandlers();
  r->PopHandlers();  // empty stack: nothing happens
  ASSERT_TRUE(Parse(*r, "<b><!--y--></b>"));
  // The first recorder holds the second document alone, so it saw nothing while its handlers were
  // on the stack.
  EXPECT_EQ(first->log, "<b #0/0>{c:y}</b>");
}

namespace {

// A handler for one nested element: it hands the parse back to its parent by
// popping the reader's handlers from inside its own EndElement, the usual way
// of descending into a sub-document. Counts its destructions.
int gNestedHandlersDestroyed = 0;
class NestedHandler : public cJQXMLNullHandler {
 public:
  explicit NestedHandler(cIJQXMLReader* reader) : mpReader(reader) {}
  ~NestedHandler() override { ++gNestedHandlersDestroyed; }
  bool CharacterData(const char* b, sint32 n) override {
    text.append(b, n);
    return true;
  }
  bool EndElement(const char*) override {
    // PopHandlers drops the reader's reference to this object. If that destroyed it at once, the
    // counter would change before the next line; the reader has to keep a running handler alive
    // until its call returns.
    const int before = gNestedHandlersDestroyed;
    mpReader->PopHandlers();
    destroyedDuringCall = gNestedHandlersDestroyed != before;
    return true;
  }
  // Static, so that the test can read it after the handler is gone, and so that setting it does
  // not touch the object.
  static bool destroyedDuringCall;
  std::string text;

 private:
  // A plain pointer: the reader owns the handler, so a counted reference back would form a cycle.
  cIJQXMLReader* mpReader;
};
bool NestedHandler::destroyedDuringCall = false;

class ParentHandler : public Recorder {
 public:
  cIJQXMLReader* reader = nullptr;
  bool StartElement(const char* name, const char** atts, sint32 n, sint32 specified) override {
    Recorder::StartElement(name, atts, n, specified);
    if (std::string(name) == "sub") {
      // Pushing has to come first, so that the saved set still contains this parent when the
      // nested handler takes its place.
      reader->PushHandlers();
      reader->SetContentHandler(new NestedHandler(reader));  // the reader holds the only reference
    }
    return true;
  }
};

// Starts a parse of another document on the reader that is delivering to it.
class NestingHandler : public Recorder {
 public:
  cIJQXMLReader* reader = nullptr;
  // Starts as true, so the test also fails if the inner parse was never tried.
  bool nestedResult = true;
  bool StartElement(const char* name, const char** atts, sint32 n, sint32 specified) override {
    Recorder::StartElement(name, atts, n, specified);
    if (std::string(name) == "b") nestedResult = Parse(*reader, "<x>y</x>");
    return true;
  }
};

}  // namespace

TEST(XmlReader, HandlersSwappedFromInsideTheirOwnEvents) {
  auto r = NewReader();
  cJQRefPtr<ParentHandler> parent(new ParentHandler());
  parent->reader = r.get();
  r->SetContentHandler(parent.get());
  // The counter is global and would otherwise carry over when the test runs more than once in a
  // process.
  gNestedHandlersDestroyed = 0;
  ASSERT_TRUE(Parse(*r, "<a><sub>t</sub><c/></a>"));
  // The handler that popped itself away lived until its call returned, and
  // the parent took the events from there on.
  EXPECT_FALSE(NestedHandler::destroyedDuringCall);
  EXPECT_EQ(gNestedHandlersDestroyed, 1);
  // The text and the end tag of sub went to the nested handler, so the parent's log has its start
  // but no end.
  EXPECT_EQ(parent->log, "<a #0/0><sub #0/0><c #0/0></c></a>");
}

TEST(XmlReader, AParseStartedFromInsideAParseIsRefused) {
  auto r = NewReader();
  cJQRefPtr<NestingHandler> h(new NestingHandler());
  h->reader = r.get();
  r->SetContentHandler(h.get());
  // The outer parse has to succeed although the inner one was refused: the text after b and the
  // end of a still arrive, and nothing of the inner document does.
  EXPECT_TRUE(Parse(*r, "<a><b/>z</a>"));
  EXPECT_FALSE(h->nestedResult);
  EXPECT_EQ(h->log, "<a #0/0><b #0/0></b>z</a>");
  // The reader is usable again afterwards.
  h->log.clear();
  EXPECT_TRUE(Parse(*r, "<q/>"));
  EXPECT_EQ(h->log, "<q #0/0></q>");
}

namespace {

// A recorder that throws from its event number `throwAt` (counted from 0
// over every event it is given; -1: never).
class ThrowingRecorder : public Recorder {
 public:
  int throwAt = -1;
  int seen = 0;
  bool StartElement(const char* name, const char** atts, sint32 n, sint32 specified) override {
    // Counting before recording means that the event which throws leaves nothing in the log.
    Count();
    return Recorder::StartElement(name, atts, n, specified);
  }
  bool EndElement(const char* name) override {
    Count();
    return Recorder::EndElement(name);
  }
  bool CharacterData(const char* b, sint32 n) override {
    Count();
    return Recorder::CharacterData(b, n);
  }
  bool Comment(const char* text) override {
    Count();
    return Recorder::Comment(text);
  }
  bool ProcessingInstruction(const char* t, const char* d) override {
    Count();
    return Recorder::ProcessingInstruction(t, d);
  }
  bool InternalEntityDecl(const char* name, const char* text) override {
    Count();
    return Recorder::InternalEntityDecl(name, text);
  }

 private:
  void Count() {
    // Compares the old count and then raises it, even when it throws. With throwAt 3 the fourth
    // event throws and seen ends at 4, which is why the test expects at + 1.
    if (seen++ == throwAt) throw std::runtime_error("handler failed");
  }
};

}  // namespace

// An exception from a handler must not unwind through expat: the document
// ends at that event, the exception reaches the caller of Parse, and the
// reader parses the next document from its start.
TEST(XmlReader, AHandlerThatThrowsEndsTheDocumentAndTheCallerGetsTheException) {
  const std::string doc = "<!DOCTYPE r [<!ENTITY e 'v'>]><r a='1'><i/><!--c--><?t d?>&e;text<j>k</j></r>";
  int events = 0;
  {
    auto r = NewReader();
    cJQRefPtr<ThrowingRecorder> h(new ThrowingRecorder());
    r->SetContentHandler(h.get());
    r->SetCommentHandler(h.get());
    r->SetProcessingInstructionHandler(h.get());
    ASSERT_TRUE(Parse(*r, doc));
    // A run without exceptions gives the number of events, so that the loops below can fail at
    // each position in turn.
    events = h->seen;
  }
  ASSERT_GT(events, 8);
  // The document in one Parse, in pieces of some bytes, and through
  // GetBuffer and ParseBuffer.
  const struct {
    const char* name;
    uint32 piece;
    bool buffer;
  } feeds[] = {{"whole", uint32(doc.size()), false}, {"bytes", 1, false}, {"pieces", 5, false},
               {"buffer", 0, true}};
  for (const auto& feed : feeds) {
    for (int at = 0; at < events; ++at) {
      auto r = NewReader();
      cJQRefPtr<ThrowingRecorder> h(new ThrowingRecorder());
      r->SetContentHandler(h.get());
      r->SetCommentHandler(h.get());
      r->SetProcessingInstructionHandler(h.get());
      h->throwAt = at;
      bool thrown = false;
      try {
        if (feed.buffer) {
          char* buffer = r->GetBuffer(uint32(doc.size()));
          ASSERT_NE(buffer, nullptr);
          std::memcpy(buffer, doc.data(), doc.size());
          r->ParseBuffer(uint32(doc.size()), true);
        }
        // A piece size of 0 marks the buffer feed and skips this loop, which would otherwise never
        // advance.
        for (uint32 i = 0; feed.piece && i < doc.size(); i += feed.piece) {
          // Trims the last piece: with pieces of 5 and 3 bytes left, n is 3, and i + n then equals
          // the size and sets the end flag.
          const uint32 n = std::min<uint32>(feed.piece, uint32(doc.size()) - i);
          r->Parse(doc.data() + i, n, i + n == doc.size());
        }
      } catch (const std::runtime_error&) {
        thrown = true;
      }
      EXPECT_TRUE(thrown) << feed.name << ", event " << at;
      EXPECT_EQ(h->seen, at + 1) << "no event follows the one that threw: " << feed.name << ", event " << at;
      h->throwAt = -1;
      h->log.clear();
      // Uses the same reader without any reset, so a leftover of the broken document would make
      // this parse fail or show in the log.
      EXPECT_TRUE(Parse(*r, "<ok>x</ok>")) << feed.name << ", event " << at;
      EXPECT_EQ(h->log, "<ok #0/0>x</ok>") << feed.name << ", event " << at;
    }
  }
}
