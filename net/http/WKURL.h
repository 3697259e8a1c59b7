#pragma once
// URLs: cWKURL splits a URL text into scheme, user, password, host, port,
// path, parameters, query and fragment, rebuilds the text from the parts and
// resolves a reference against a base URL. RemoveDotSegments and the
// framework's base64 encoder live here too.
#include "framework/core/JQString.h"
#include "framework/core/JQTypes.h"

// Kinds of URL.
enum eWKURLKind : sint32 {
  kWKURLUnknown = 0,   // not recognised: parsing fails
  kWKURLGeneric = 1,   // any other "name:" scheme; the rest is the path
  kWKURLHttp = 2,
  kWKURLHttps = 3,
  kWKURLFile = 4,
  kWKURLFtp = 5,
  kWKURLMailto = 6,    // opaque
  kWKURLNews = 7,      // "news" or "nntp", opaque
  kWKURLIrc = 8,
  kWKURLRelative = 9,  // no scheme: a relative reference
};

class cWKURL {
 public:
  cWKURL() = default;
  // Not yet parsed: the accessors parse it on first use.
  explicit cWKURL(const char* text) : msFull(text ? text : "") {}
  cWKURL(const cWKURL&) = default;
  cWKURL& operator=(const cWKURL&) = default;

  // Fills the parts from the text (the full text is not changed); the parsed
  // flag becomes the result. False for an opaque URL with nothing after the
  // scheme.
  bool Parse(const char* text);
  bool Parse(const cJQString& text) { return ParseChars(text.Data(), text.Length()); }
  bool ParseChars(const char* text, uint32 length);

  sint32 GetKind();
  const cJQString& GetScheme();
  const cJQString& GetUser();
  const cJQString& GetPassword();
  const cJQString& GetHost();
  const cJQString& GetPath();
  // With their leading ';', '?' and '#'.
  const cJQString& GetParameters();
  const cJQString& GetQuery();
  const cJQString& GetFragment();
  // 0 = none.
  sint32 GetPort();
  const cJQString& GetFullText() const { return msFull; }
  void SetFullText(const char* text);

  // Rebuilds the full text from the parts: scheme ':', "//" (not for
  // mailto), user info with '@', host, ":port", path, parameters, query and
  // fragment.
  const cJQString& Compose();
  // Resolves `reference` against `base` and becomes the result; true unless
  // the reference alone (no base) does not parse.
  bool Resolve(const char* reference, const char* base);

 private:
  void EnsureParsed();
  void Clear();

  bool mbGenericScheme = true;
  bool mbParsed = false;
  sint32 mnKind = kWKURLUnknown;
  cJQString msFull, msScheme, msUser, msPassword, msHost, msPath, msParameters, msQuery, msFragment;
  sint32 mnPort = 0;
};

// True when the text parses as a relative reference (kind 9).
bool IsRelativeUrl(const char* text);

// Removes "." and ".." segments from a path in place: "./" as a whole segment,
// a final "/." or a lone ".", and "/../" or a final "/.." with the segment
// before it.
void RemoveDotSegments(cJQString& path);

// Standard base64 (RFC 4648 alphabet) with a line feed after every 76
// characters; the output is not terminated. The buffer must hold
// Base64EncodedLength(count) bytes.
void Base64Encode(const void* bytes, uint32 count, char* out, uint32* outLength);
uint32 Base64EncodedLength(uint32 count);
