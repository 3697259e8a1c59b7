#pragma once
// The event-driven XML reader: runs expat over a byte buffer and forwards
// every parse event to the handler objects registered with it. Handlers are
// listeners: their results never stop a parse.
#include <vector>

#include "framework/core/JQUnknown.h"

class cIJQString;

constexpr uint32 kClsidJQXMLReader = 0x6B6B01D1;
constexpr uint32 kIIDJQXMLReader = 0x6B6B01CD;
constexpr uint32 kClsidJQXMLNullHandler = 0x8B6B99CA;
constexpr uint32 kIIDJQXMLContentHandler = 0x4B6B9C9B;
constexpr uint32 kIIDJQXMLCommentHandler = 0x6B6B9CA9;
constexpr uint32 kIIDJQXMLDefaultHandler = 0x6B6B9CA6;
constexpr uint32 kIIDJQXMLProcessingInstructionHandler = 0x6B6B9CAD;
constexpr uint32 kIIDJQXMLDeclarationHandlerA = 0x4B6B9CA3;
constexpr uint32 kIIDJQXMLDeclarationHandlerB = 0x4B6B9C9F;
constexpr uint32 kJQXMLModuleDirectorID = 0xCB6B39F6;

class cIJQXMLContentHandler : public cIJQUnknown {
 public:
  // attributes: name, value, name, value, ..., null. entryCount counts the
  // non-null entries; specifiedCount those that stood in the start tag.
  virtual bool StartElement(const char* name, const char** attributes, sint32 entryCount,
                            sint32 specifiedCount) = 0;
  virtual bool EndElement(const char* name) = 0;
  // Not zero-terminated.
  virtual bool CharacterData(const char* bytes, sint32 length) = 0;
  virtual bool StartCData() = 0;
  virtual bool EndCData() = 0;
  // Never called by the reader.
  virtual bool Reserved1(const char*, const char*) { return false; }
  virtual bool Reserved2(const char*) { return false; }
  virtual bool InternalEntityDecl(const char* name, const char* replacement) = 0;
  virtual bool NotationDecl(const char* name, const char* base, const char* systemId,
                            const char* publicId) = 0;

 protected:
  ~cIJQXMLContentHandler() = default;
};

class cIJQXMLCommentHandler : public cIJQUnknown {
 public:
  virtual bool Comment(const char* text) = 0;

 protected:
  ~cIJQXMLCommentHandler() = default;
};

class cIJQXMLDefaultHandler : public cIJQUnknown {
 public:
  virtual bool Default(const char* bytes, sint32 length) = 0;

 protected:
  ~cIJQXMLDefaultHandler() = default;
};

class cIJQXMLProcessingInstructionHandler : public cIJQUnknown {
 public:
  virtual bool ProcessingInstruction(const char* target, const char* data) = 0;

 protected:
  ~cIJQXMLProcessingInstructionHandler() = default;
};

// Unparsed entity declarations: entity name, base, system id, public id,
// notation name.
class cIJQXMLDeclarationHandler : public cIJQUnknown {
 public:
  virtual bool Declaration(const char* name, const char* base, const char* systemId,
                           const char* publicId, const char* notation) = 0;

 protected:
  ~cIJQXMLDeclarationHandler() = default;
};

class cIJQXMLReader : public cIJQUnknown {
 public:
  virtual bool Parse(const char* bytes, uint32 length, bool final) = 0;
  virtual char* GetBuffer(uint32 length) = 0;
  virtual bool ParseBuffer(uint32 length, bool final) = 0;
  virtual bool SetEncoding(const cIJQString& encoding) = 0;
  // Only before a parser exists.
  virtual bool SetPlainNames(bool plain) = 0;
  virtual bool SetContentHandler(cIJQXMLContentHandler* handler) = 0;
  virtual bool SetDeclarationHandlerB(cIJQXMLDeclarationHandler* handler) = 0;
  virtual bool SetEntityDeclHandler(cIJQXMLDeclarationHandler* handler) = 0;
  virtual bool SetCommentHandler(cIJQXMLCommentHandler* handler) = 0;
  virtual bool SetDefaultHandler(cIJQXMLDefaultHandler* handler) = 0;
  virtual bool SetProcessingInstructionHandler(cIJQXMLProcessingInstructionHandler* handler) = 0;
  virtual void PushHandlers() = 0;
  virtual void PopHandlers() = 0;
  virtual sint32 GetErrorCode() = 0;
  virtual bool GetErrorString(cIJQString& out, sint32 code) = 0;
  virtual sint32 GetLineNumber() = 0;
  virtual sint32 GetColumnNumber() = 0;
  virtual sint32 GetByteIndex() = 0;
  virtual sint32 GetByteCount() = 0;
  virtual bool SetBase(const cIJQString& base) = 0;
  virtual bool GetBase(cIJQString& out) = 0;

 protected:
  ~cIJQXMLReader() = default;
};

// A handler that accepts every event and does nothing; answers all six
// handler interfaces with one count. A base for handlers.
class cJQXMLNullHandler : public cIJQXMLContentHandler,
                          public cIJQXMLCommentHandler,
                          public cIJQXMLDefaultHandler,
                          public cIJQXMLProcessingInstructionHandler,
                          public cIJQXMLDeclarationHandler {
 public:
  virtual ~cJQXMLNullHandler() = default;
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  bool StartElement(const char*, const char**, sint32, sint32) override { return true; }
  bool EndElement(const char*) override { return true; }
  bool CharacterData(const char*, sint32) override { return true; }
  bool StartCData() override { return true; }
  bool EndCData() override { return true; }
  bool InternalEntityDecl(const char*, const char*) override { return true; }
  bool NotationDecl(const char*, const char*, const char*, const char*) override { return true; }
  bool Comment(const char*) override { return true; }
  bool Default(const char*, sint32) override { return true; }
  bool ProcessingInstruction(const char*, const char*) override { return true; }
  bool Declaration(const char*, const char*, const char*, const char*, const char*) override {
    return true;
  }

 protected:
  uint32 mnRefCount = 0;
};

// A new reader with count 0.
cIJQXMLReader* JQNewXMLReader();
// Creates kClsidJQXMLReader or kClsidJQXMLNullHandler and queries it for iid.
bool JQCreateXMLReaderObject(uint32 clsid, uint32 iid, void** out);
