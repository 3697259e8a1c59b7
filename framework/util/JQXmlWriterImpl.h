#pragma once
// The writer base shared by the string and the file writer.
#include "framework/util/JQXmlWriter.h"

class cJQXMLWriter : public cIJQXMLWriter {
 public:
  cJQXMLWriter();
  virtual ~cJQXMLWriter() = default;
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  bool StartDocument() override;
  bool StartElement(const char* name) override;
  bool EndElement(const char* name) override;
  bool StartProcessingInstruction(const char* target) override;
  bool EndProcessingInstruction() override;
  bool WriteAttribute(const char* name, const char* value) override;
  bool WriteText(const char* text) override;
  bool WriteCData(const char* text) override;
  bool WriteComment(const char* text) override;

 protected:
  virtual bool QuerySecond(uint32 iid, void** out) = 0;
  bool Put(const char* text);
  bool CloseConstruct();
  bool Indent();
  // Writes the text with the markup characters as entity references; in an
  // attribute value also tabs and line feeds as character references, so
  // that they read back as they are. The callers have refused texts that
  // XML cannot carry.
  bool Escaped(const char* text, bool attribute);

  uint32 mnRefCount = 0;
  bool mbIndent = true;
  bool mbInline = false;
  sint32 mnOpen = 0;  // 0 none, 1 start tag, 2 processing instruction, 3 CDATA
  sint32 mnCDataBrackets = 0;  // ']' (up to 2) that the open CDATA section ends with
  sint32 mnDepth = 0;
  sint32 mnIndentStep = 2;
};
