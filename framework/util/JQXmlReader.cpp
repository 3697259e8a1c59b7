/*
 * Wraps an expat parser in a counted object that turns its C callbacks into calls on handler
 * interfaces. A content handler must be set first; the first Parse or GetBuffer then creates the
 * parser, and each event passes through a static callback and Deliver to the handler registered at
 * that moment. Finish runs after every chunk, saves the error state, passes on a handler's
 * exception and frees the parser after a final chunk. Handlers, encoding and base belong to the
 * reader, so they carry over to the next document.
 */
#include "framework/util/JQXmlReader.h"

#include <expat.h>

#include <climits>
#include <exception>
#include <string>

#include "framework/core/JQString.h"

// Each interface is a separate base at its own address inside the object, so every case casts to
// the exact base before the pointer becomes a void pointer. An unknown id leaves out untouched.
bool cJQXMLNullHandler::QueryInterface(uint32 iid, void** out) {
  switch (iid) {
    case kIIDJQUnknown:
    case kIIDJQXMLContentHandler:
      *out = static_cast<cIJQXMLContentHandler*>(this);
      break;
    case kIIDJQXMLCommentHandler:
      *out = static_cast<cIJQXMLCommentHandler*>(this);
      break;
    case kIIDJQXMLDefaultHandler:
      *out = static_cast<cIJQXMLDefaultHandler*>(this);
      break;
    case kIIDJQXMLProcessingInstructionHandler:
      *out = static_cast<cIJQXMLProcessingInstructionHandler*>(this);
      break;
    case kIIDJQXMLDeclarationHandlerA:
    case kIIDJQXMLDeclarationHandlerB:
      *out = static_cast<cIJQXMLDeclarationHandler*>(this);
      break;
    default:
      return false;
  }
  AddRef();
  return true;
}

// Objects start with count 0, so a Release at 0 or 1 deletes. Testing before decrementing keeps a
// count of 0 from wrapping round.
uint32 cJQXMLNullHandler::Release() {
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

namespace {

template <class T>
void Hold(T*& field, T* handler) {
  // The new handler is counted before the old one is released: if both are the same object with
  // count 1, releasing first would destroy it.
  if (handler) handler->AddRef();
  if (field) field->Release();
  field = handler;
}

// Holds bare pointers, so copying a set changes no counts and destroying one releases nothing.
// Whoever copies it must either call AddRefAll or take over the references of the source.
struct HandlerSet {
  cIJQXMLContentHandler* content = nullptr;
  cIJQXMLDeclarationHandler* declB = nullptr;
  cIJQXMLDeclarationHandler* entityDecl = nullptr;
  cIJQXMLDefaultHandler* def = nullptr;
  cIJQXMLCommentHandler* comment = nullptr;
  cIJQXMLProcessingInstructionHandler* pi = nullptr;

  void AddRefAll() {
    if (content) content->AddRef();
    if (declB) declB->AddRef();
    if (entityDecl) entityDecl->AddRef();
    if (def) def->AddRef();
    if (comment) comment->AddRef();
    if (pi) pi->AddRef();
  }
  // Going through Hold leaves each field null, so a second call does nothing.
  void ReleaseAll() {
    Hold(content, static_cast<cIJQXMLContentHandler*>(nullptr));
    Hold(declB, static_cast<cIJQXMLDeclarationHandler*>(nullptr));
    Hold(entityDecl, static_cast<cIJQXMLDeclarationHandler*>(nullptr));
    Hold(def, static_cast<cIJQXMLDefaultHandler*>(nullptr));
    Hold(comment, static_cast<cIJQXMLCommentHandler*>(nullptr));
    Hold(pi, static_cast<cIJQXMLProcessingInstructionHandler*>(nullptr));
  }
};

class cJQXMLReader final : public cIJQXMLReader {
 public:
  ~cJQXMLReader() {
    FreeParser();
    mHandlers.ReleaseAll();
    for (HandlerSet& h : mStack) h.ReleaseAll();
  }

  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown && iid != kIIDJQXMLReader) return false;
    *out = static_cast<cIJQXMLReader*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    if (mnRefCount <= 1) {
      delete this;
      return 0;
    }
    return --mnRefCount;
  }

  // A handler may not feed the reader that is delivering to it: expat's
  // parser is not re-entrant, and a nested final parse would free the parser
  // under the running one. Such calls are refused.
  bool Parse(const char* bytes, uint32 length, bool final) override {
    // Expat takes the length as an int, hence the INT_MAX limit. An empty chunk is refused here
    // even when final; ParseBuffer does accept a length of 0.
    if (mbParsing || !bytes || length == 0 || length > INT_MAX) return false;
    if (!mpParser && !CreateParser()) return false;
    mbParsing = true;
    XML_Status status = XML_Parse(mpParser, bytes, static_cast<int>(length), final);
    // Reached even when a handler throws, because Deliver catches the exception before it can
    // leave XML_Parse.
    mbParsing = false;
    return Finish(status, final);
  }

  // The buffer belongs to expat. The caller fills it and then passes the number of bytes used to
  // ParseBuffer. This may create the parser, which fixes the choice made by SetPlainNames.
  char* GetBuffer(uint32 length) override {
    if (mbParsing || length > INT_MAX) return nullptr;
    if (!mpParser && !CreateParser()) return nullptr;
    return static_cast<char*>(XML_GetBuffer(mpParser, static_cast<int>(length)));
  }

  bool ParseBuffer(uint32 length, bool final) override {
    // No parser is created here, since the bytes must already lie in a buffer that GetBuffer took
    // from the current one.
    if (mbParsing || !mpParser || length > INT_MAX) return false;
    mbParsing = true;
    XML_Status status = XML_ParseBuffer(mpParser, static_cast<int>(length), final);
    mbParsing = false;
    return Finish(status, final);
  }

  bool SetEncoding(const cIJQString& encoding) override {
    msEncoding.assign(encoding.Data(), encoding.Length());
    if (mpParser) XML_SetEncoding(mpParser, msEncoding.c_str());
    return true;
  }

  bool SetPlainNames(bool plain) override {
    // Expat chooses namespace handling when a parser is created, so the setting can change again
    // only once the current parser has been freed.
    if (mpParser) return false;
    mbPlainNames = plain;
    return true;
  }

  // The result tells whether a handler is now set, so clearing with null returns false. A change
  // during a parse applies from the next event, as the callbacks read mHandlers each time.
  bool SetContentHandler(cIJQXMLContentHandler* h) override {
    Hold(mHandlers.content, h);
    return mHandlers.content != nullptr;
  }
  bool SetDeclarationHandlerB(cIJQXMLDeclarationHandler* h) override {
    Hold(mHandlers.declB, h);
    return mHandlers.declB != nullptr;
  }
  // Set this before the parser is created if parameter entities are to be parsed: CreateParser
  // looks at it only once.
  bool SetEntityDeclHandler(cIJQXMLDeclarationHandler* h) override {
    Hold(mHandlers.entityDecl, h);
    return mHandlers.entityDecl != nullptr;
  }
  bool SetCommentHandler(cIJQXMLCommentHandler* h) override {
    Hold(mHandlers.comment, h);
    return mHandlers.comment != nullptr;
  }
  bool SetDefaultHandler(cIJQXMLDefaultHandler* h) override {
    Hold(mHandlers.def, h);
    return mHandlers.def != nullptr;
  }
  bool SetProcessingInstructionHandler(cIJQXMLProcessingInstructionHandler* h) override {
    Hold(mHandlers.pi, h);
    return mHandlers.pi != nullptr;
  }

  // The current set stays active; the saved copy takes its own references so that replacing a
  // handler cannot destroy it.
  void PushHandlers() override {
    mStack.push_back(mHandlers);
    mStack.back().AddRefAll();
  }

  void PopHandlers() override {
    if (mStack.empty()) return;
    // This copy takes over the stack's references. A handler held only by the stack has count 1;
    // its setter raises that to 2, and ReleaseAll brings it back to 1, now held by mHandlers.
    HandlerSet top = mStack.back();
    mStack.pop_back();
    SetContentHandler(top.content);
    SetDeclarationHandlerB(top.declB);
    SetEntityDeclHandler(top.entityDecl);
    SetDefaultHandler(top.def);
    SetCommentHandler(top.comment);
    SetProcessingInstructionHandler(top.pi);
    top.ReleaseAll();
  }

  // A live parser is asked directly; after it is freed, the code saved by Finish answers. Codes
  // outside 1 to 22 are reported as 0, so 0 alone does not prove success; the result of Parse
  // does.
  sint32 GetErrorCode() override {
    if (mpParser) mnError = static_cast<sint32>(XML_GetErrorCode(mpParser));
    return (mnError >= 1 && mnError <= 22) ? mnError : 0;
  }

  bool GetErrorString(cIJQString& out, sint32 code) override {
    if (code < 1 || code > 22) return false;
    const XML_LChar* text = XML_ErrorString(static_cast<XML_Error>(code));
    if (!text) return false;
    out.AssignCString(text);
    return true;
  }

  // Without a parser this returns the last value stored, by an earlier query or by Finish, which
  // records positions only on an error. The three getters below work the same way.
  sint32 GetLineNumber() override {
    if (mpParser) mnLine = static_cast<sint32>(XML_GetCurrentLineNumber(mpParser));
    return mnLine;
  }
  sint32 GetColumnNumber() override {
    if (mpParser) mnColumn = static_cast<sint32>(XML_GetCurrentColumnNumber(mpParser));
    return mnColumn;
  }
  sint32 GetByteIndex() override {
    if (mpParser) mnByteIndex = static_cast<sint32>(XML_GetCurrentByteIndex(mpParser));
    return mnByteIndex;
  }
  sint32 GetByteCount() override {
    if (mpParser) mnByteCount = XML_GetCurrentByteCount(mpParser);
    return mnByteCount;
  }

  // The base is kept as well as passed on, so CreateParser can apply it to later parsers.
  bool SetBase(const cIJQString& base) override {
    msBase.assign(base.Data(), base.Length());
    if (mpParser) return XML_SetBase(mpParser, msBase.c_str()) == XML_STATUS_OK;
    return true;
  }

  // Out is assigned in either case; false means the base is empty.
  bool GetBase(cIJQString& out) override {
    if (mpParser) {
      const XML_Char* b = XML_GetBase(mpParser);
      msBase = b ? b : "";
    }
    out.AssignChars(msBase.data(), static_cast<uint32>(msBase.size()));
    return !msBase.empty();
  }

 private:
  // Only the content handler is required. All callbacks are installed whether or not their
  // handlers exist, so the others can be set or swapped while a document is being parsed.
  bool CreateParser() {
    if (!mHandlers.content) return false;
    // With namespaces on, expat joins URI and local name with '@': an element "book" in namespace
    // "urn:x" arrives as "urn:x@book". Plain names arrive as written, prefix included.
    mpParser = mbPlainNames ? XML_ParserCreate(msEncoding.c_str())
                            : XML_ParserCreateNS(msEncoding.c_str(), '@');
    if (!mpParser) return false;
    XML_SetUserData(mpParser, this);
    XML_SetElementHandler(mpParser, &OnStart, &OnEnd);
    XML_SetCharacterDataHandler(mpParser, &OnChars);
    XML_SetCommentHandler(mpParser, &OnComment);
    XML_SetCdataSectionHandler(mpParser, &OnStartCData, &OnEndCData);
    // The Expand variant keeps internal entity references being expanded; the ordinary default
    // handler would switch that off.
    XML_SetDefaultHandlerExpand(mpParser, &OnDefault);
    XML_SetNotationDeclHandler(mpParser, &OnNotation);
    // Current expat reports internal and unparsed entity declarations through
    // one handler; the two kinds go to their separate targets from there.
    XML_SetEntityDeclHandler(mpParser, &OnEntityDecl);
    XML_SetExternalEntityRefHandler(mpParser, &OnExternalEntity);
    XML_SetProcessingInstructionHandler(mpParser, &OnPI);
    if (!msBase.empty()) XML_SetBase(mpParser, msBase.c_str());
    if (mHandlers.entityDecl &&
        !XML_SetParamEntityParsing(mpParser, XML_PARAM_ENTITY_PARSING_ALWAYS)) {
      FreeParser();
      return false;
    }
    return true;
  }

  // A null mpParser is how the other methods know that no document is in progress, so it must be
  // reset with the free.
  void FreeParser() {
    if (mpParser) XML_ParserFree(mpParser);
    mpParser = nullptr;
  }

  // Call this only after expat has returned and mbParsing is cleared, since it may free the parser
  // or throw.
  bool Finish(XML_Status status, bool final) {
    if (mHandlerFailure) {
      // A handler threw: expat was stopped at that event, so the document
      // ends there, and the exception goes on to the caller.
      std::exception_ptr failure = std::move(mHandlerFailure);
      // Deliver drops events while this field is set, so leaving it set would silence the next
      // document.
      mHandlerFailure = nullptr;
      mnError = static_cast<sint32>(XML_GetErrorCode(mpParser));
      FreeParser();
      std::rethrow_exception(failure);
    }
    XML_Error code = XML_GetErrorCode(mpParser);
    // Ensures that a failed status without a code still yields false below.
    if (status != XML_STATUS_OK && code == XML_ERROR_NONE) code = XML_ERROR_NO_MEMORY;
    // Saved now because the parser may be freed next. After an error in a chunk that is not final
    // the parser stays, and a final call is needed before a new document can start.
    if (code != XML_ERROR_NONE) {
      mnError = static_cast<sint32>(code);
      mnLine = static_cast<sint32>(XML_GetCurrentLineNumber(mpParser));
      mnColumn = static_cast<sint32>(XML_GetCurrentColumnNumber(mpParser));
      mnByteIndex = static_cast<sint32>(XML_GetCurrentByteIndex(mpParser));
      mnByteCount = XML_GetCurrentByteCount(mpParser);
    }
    // A final chunk ends the document; the next Parse starts a new parser.
    if (final) FreeParser();
    return code == XML_ERROR_NONE;
  }

  static cJQXMLReader* Self(void* p) { return static_cast<cJQXMLReader*>(p); }

  // Each handler is held for the length of its call: a handler may replace
  // itself (SetContentHandler, PopHandlers) from inside its own event, and
  // the reader's reference may have been its last one. An exception must not
  // unwind through expat's frames: it is kept, the parser is stopped, and
  // Finish throws it on once expat has returned; expat may still report an
  // event or two while it stops, and those are not delivered.
  template <class tHandler, class tCall>
  static void Deliver(cJQXMLReader* r, tHandler* handler, tCall&& call) {
    // The second test keeps the first exception from being overwritten by a later event.
    if (!handler || r->mHandlerFailure) return;
    try {
      cJQRefPtr<tHandler> hold(handler);
      call(handler);
    } catch (...) {
      r->mHandlerFailure = std::current_exception();
      // XML_FALSE makes the stop permanent rather than a pause that could be resumed.
      XML_StopParser(r->mpParser, XML_FALSE);
    }
  }

  static void XMLCALL OnStart(void* p, const XML_Char* name, const XML_Char** atts) {
    cJQXMLReader* r = Self(p);
    // Counts names and values separately: x="1" in the tag plus y="2" defaulted by the DTD gives
    // x, 1, y, 2, null, so n is 4 while specified is 2.
    sint32 n = 0;
    while (atts[n]) ++n;
    const sint32 specified = XML_GetSpecifiedAttributeCount(r->mpParser);
    Deliver(r, r->mHandlers.content, [&](auto* h) { h->StartElement(name, atts, n, specified); });
  }
  static void XMLCALL OnEnd(void* p, const XML_Char* name) {
    Deliver(Self(p), Self(p)->mHandlers.content, [&](auto* h) { h->EndElement(name); });
  }
  // Expat may split one run of text over several calls, so a handler that needs the whole text
  // must join the pieces.
  static void XMLCALL OnChars(void* p, const XML_Char* s, int len) {
    Deliver(Self(p), Self(p)->mHandlers.content, [&](auto* h) { h->CharacterData(s, len); });
  }
  static void XMLCALL OnStartCData(void* p) {
    Deliver(Self(p), Self(p)->mHandlers.content, [](auto* h) { h->StartCData(); });
  }
  static void XMLCALL OnEndCData(void* p) {
    Deliver(Self(p), Self(p)->mHandlers.content, [](auto* h) { h->EndCData(); });
  }
  static void XMLCALL OnComment(void* p, const XML_Char* text) {
    Deliver(Self(p), Self(p)->mHandlers.comment, [&](auto* h) { h->Comment(text); });
  }
  // Receives markup that has no callback of its own. Comments and processing instructions do have
  // one, so without a handler they are dropped rather than sent here.
  static void XMLCALL OnDefault(void* p, const XML_Char* s, int len) {
    Deliver(Self(p), Self(p)->mHandlers.def, [&](auto* h) { h->Default(s, len); });
  }
  static void XMLCALL OnNotation(void* p, const XML_Char* name, const XML_Char* base,
                                 const XML_Char* systemId, const XML_Char* publicId) {
    Deliver(Self(p), Self(p)->mHandlers.content,
            [&](auto* h) { h->NotationDecl(name, base, systemId, publicId); });
  }
  static void XMLCALL OnEntityDecl(void* p, const XML_Char* name, int /*isParameter*/,
                                   const XML_Char* value, int valueLength, const XML_Char* base,
                                   const XML_Char* systemId, const XML_Char* publicId,
                                   const XML_Char* notation) {
    cJQXMLReader* r = Self(p);
    // A value marks an internal entity and a notation an unparsed one. An external parsed entity
    // has neither and is not reported.
    if (value) {
      // The replacement text is copied inside the delivery, where a failed
      // allocation is caught like a handler's exception.
      Deliver(r, r->mHandlers.content, [&](auto* h) {
        // Expat gives the value by length, without a terminating zero; the copy supplies one for
        // the handler.
        std::string text(value, static_cast<size_t>(valueLength));
        h->InternalEntityDecl(name, text.c_str());
      });
    } else if (notation) {
      Deliver(r, r->mHandlers.entityDecl,
              [&](auto* h) { h->Declaration(name, base, systemId, publicId, notation); });
    }
  }
  // External entities are never fetched: a sub-parser is made to answer the
  // reference and freed unread, so the entity contributes nothing.
  static int XMLCALL OnExternalEntity(XML_Parser parser, const XML_Char* context,
                                      const XML_Char*, const XML_Char*, const XML_Char*) {
    XML_Parser sub = XML_ExternalEntityParserCreate(parser, context, "UTF-8");
    // A zero result makes expat end the parse with an external entity error; the nonzero one below
    // lets it continue.
    if (!sub) return XML_STATUS_ERROR;
    XML_ParserFree(sub);
    return XML_STATUS_OK;
  }
  static void XMLCALL OnPI(void* p, const XML_Char* target, const XML_Char* data) {
    Deliver(Self(p), Self(p)->mHandlers.pi, [&](auto* h) { h->ProcessingInstruction(target, data); });
  }

  uint32 mnRefCount = 0;
  std::vector<HandlerSet> mStack;
  HandlerSet mHandlers;
  XML_Parser mpParser = nullptr;
  std::string msBase;
  std::string msEncoding = "UTF-8";
  bool mbPlainNames = false;
  bool mbParsing = false;  // inside XML_Parse or XML_ParseBuffer
  std::exception_ptr mHandlerFailure;  // what a handler threw during the running parse
  sint32 mnError = 0, mnLine = 0, mnColumn = 0, mnByteIndex = 0, mnByteCount = 0;
};

}  // namespace

cIJQXMLReader* JQNewXMLReader() { return new cJQXMLReader(); }

bool JQCreateXMLReaderObject(uint32 clsid, uint32 iid, void** out) {
  cIJQUnknown* object = nullptr;
  if (clsid == kClsidJQXMLReader)
    object = JQNewXMLReader();
  else if (clsid == kClsidJQXMLNullHandler)
    object = static_cast<cIJQXMLContentHandler*>(new cJQXMLNullHandler());
  if (!object) return false;
  // This temporary reference guards the query. On success the count goes 1, 2, then back to 1 for
  // the caller; on failure the Release deletes the object.
  object->AddRef();
  bool ok = object->QueryInterface(iid, out);
  object->Release();
  return ok;
}
