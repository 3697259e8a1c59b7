// Bytes as a URL and as a reference resolved against a fixed base: parsing the
// composed text gives the same parts again (for the kinds whose text form
// holds every part); the bytes also go through RemoveDotSegments and base64
// into a buffer of exactly the size asked for.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "net/http/WKURL.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The kinds whose composed text parses back into the same parts: the generic
// and opaque news forms and relative references have no text form of their own.
bool RoundTrips(sint32 kind) {
  return kind == kWKURLHttp || kind == kWKURLHttps || kind == kWKURLFile || kind == kWKURLFtp ||
         kind == kWKURLMailto || kind == kWKURLIrc;
}

// A port's ':' without digits is dropped (port 0 writes no ':'), and what
// follows it joins the path or the host of the composed text: such text has
// no form of its own, nor has a path that does not start with '/' after a
// host, nor an empty user info before a later '@'.
bool ComposesBack(cWKURL& url, const std::string& text) {
  const sint32 kind = url.GetKind();
  if (kind == kWKURLFile || kind == kWKURLMailto) return true;
  if (url.GetPort() == 0 && text.find(url.GetHost().StdString() + ":") != std::string::npos) return false;
  // Without user info none is written, and the first '@' anywhere later
  // would be read as its end.
  if (url.GetUser().IsEmpty() && url.GetPassword().IsEmpty() && text.find('@') != std::string::npos) return false;
  const cJQString& path = url.GetPath();
  return path.IsEmpty() || path[0] == '/';
}

void SameParts(cWKURL& a, cWKURL& b, bool sameKind) {
  if (sameKind) Check(a.GetKind() == b.GetKind());
  Check(a.GetScheme().StdString() == b.GetScheme().StdString());
  Check(a.GetUser().StdString() == b.GetUser().StdString());
  Check(a.GetPassword().StdString() == b.GetPassword().StdString());
  Check(a.GetHost().StdString() == b.GetHost().StdString());
  Check(a.GetPort() == b.GetPort());
  Check(a.GetPath().StdString() == b.GetPath().StdString());
  Check(a.GetParameters().StdString() == b.GetParameters().StdString());
  Check(a.GetQuery().StdString() == b.GetQuery().StdString());
  Check(a.GetFragment().StdString() == b.GetFragment().StdString());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const cJQString jqText(text.data(), static_cast<uint32>(text.size()));

  cWKURL url;
  if (url.Parse(jqText) && RoundTrips(url.GetKind()) && ComposesBack(url, text)) {
    cWKURL copy(url);
    const std::string composed = copy.Compose().StdString();
    cWKURL again;
    Check(again.Parse(cJQString(composed.data(), static_cast<uint32>(composed.size()))));
    SameParts(url, again, true);
  }

  // As a reference against a fixed base (NUL bytes end the C text).
  const std::string reference(text.c_str());
  cWKURL resolved;
  cWKURL parsedReference(reference.c_str());
  const bool takesBase = !reference.empty() && parsedReference.GetKind() == kWKURLRelative &&
                         parsedReference.GetScheme().IsEmpty();
  if (resolved.Resolve(reference.c_str(), "http://u:p@base.example:8080/a/b/c;p?q#f") && takesBase) {
    // A reference without a scheme becomes an http URL with the resolved parts
    // (an unknown "name://" scheme is kept, and so is the reference).
    cWKURL again;
    Check(again.Parse(resolved.GetFullText()));
    Check(again.GetKind() == kWKURLHttp);
    SameParts(resolved, again, false);
  }

  cJQString path(jqText);
  RemoveDotSegments(path);
  Check(path.Length() <= jqText.Length());

  std::vector<char> encoded(Base64EncodedLength(static_cast<uint32>(size)));
  uint32 length = 0;
  Base64Encode(data, static_cast<uint32>(size), encoded.data(), &length);
  Check(length == encoded.size());
  return 0;
}
