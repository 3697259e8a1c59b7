#pragma once
// The streaming XML writer: elements, attributes, text, CDATA sections,
// comments and processing instructions in document order, escaped and laid
// out one element per line, indented two spaces per level.
#include "framework/core/JQUnknown.h"

class cIJQString;
class cIJQFile;
class cJQString;

constexpr uint32 kIIDJQXMLWriter = 0x8C0F3D0D;
constexpr uint32 kClsidJQXMLFileWriter = 0x0C7E8D17;
constexpr uint32 kIIDJQXMLWriterOutput = 0x2c7ea02c;
constexpr uint32 kClsidJQXMLWriter = 0xED50B6AC;
constexpr uint32 kIIDJQXMLStringBuffer = 0xED50B6AC;
constexpr uint32 kJQXMLWriterModuleDirectorID = 0xCC7E8CD1;

class cIJQXMLWriter : public cIJQUnknown {
 public:
  virtual bool StartDocument() = 0;
  virtual bool StartElement(const char* name) = 0;
  virtual bool EndElement(const char* name) = 0;
  virtual bool StartProcessingInstruction(const char* target) = 0;
  virtual bool EndProcessingInstruction() = 0;
  virtual bool WriteAttribute(const char* name, const char* value) = 0;
  virtual bool WriteText(const char* text) = 0;
  virtual bool WriteCData(const char* text) = 0;
  virtual bool WriteComment(const char* text) = 0;
  virtual bool Write(const char* bytes, uint32 length) = 0;

 protected:
  ~cIJQXMLWriter() = default;
};

// Output of the file writer: holds the file and sets the indent flag.
class cIJQXMLWriterOutput : public cIJQUnknown {
 public:
  virtual bool SetOutput(cIJQFile* file, bool indent) = 0;

 protected:
  ~cIJQXMLWriterOutput() = default;
};

// Buffer of the string writer, valid while the writer lives.
class cIJQXMLStringBuffer : public cIJQUnknown {
 public:
  virtual cIJQString* GetString() = 0;
  virtual const char* GetText() = 0;
  virtual uint32 GetLength() = 0;

 protected:
  ~cIJQXMLStringBuffer() = default;
};

// New writers with count 0 (the caller's AddRef governs them); each answers
// kIIDJQXMLWriter and its class's second interface.
cIJQXMLWriter* JQNewXMLStringWriter();
cIJQXMLWriter* JQNewXMLFileWriter();
// Creates a writer by class id (kClsidJQXMLWriter or kClsidJQXMLFileWriter)
// and queries it for iid; false for any other class.
bool JQCreateXMLWriter(uint32 clsid, uint32 iid, void** out);
