#include "net/http/WKURL.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using std::string;
constexpr size_t npos = string::npos;

// The port's digits are all read (and removed); a value beyond the 32-bit
// range stays at the largest port number the field holds. (Reading only the
// first digits would take a port written with leading zeros, such as
// 0000000000000008080, for another one.)
constexpr unsigned long long kPortCeiling = 0x7FFFFFFFull;

bool StartsWith(const string& text, const char* prefix) { return text.compare(0, std::strlen(prefix), prefix) == 0; }

string Lower(string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

cJQString ToJQ(const string& text) { return cJQString(text.data(), static_cast<uint32>(text.size())); }

struct sParts {
  sint32 kind = kWKURLUnknown;
  string scheme, user, password, host, path, parameters, query, fragment;
  sint32 port = 0;
};

void ParseScheme(string& rest, sParts& p, bool generic) {
  if (StartsWith(rest, "URL:") || StartsWith(rest, "url:")) rest.erase(0, 4);
  if (StartsWith(rest, "mailto:")) {
    p.scheme = "mailto";
    p.kind = kWKURLMailto;
    rest.erase(0, 7);
    return;
  }
  size_t marker = rest.find("://");
  if (marker != npos) {
    p.scheme = Lower(rest.substr(0, marker));
    rest.erase(0, marker + 1);  // the "//" stays
    static const struct {
      const char* scheme;
      sint32 kind;
    } kSchemes[] = {{"http", kWKURLHttp},     {"https", kWKURLHttps}, {"file", kWKURLFile},
                    {"ftp", kWKURLFtp},       {"mailto", kWKURLMailto}, {"news", kWKURLNews},
                    {"nntp", kWKURLNews},     {"irc", kWKURLIrc}};
    for (const auto& s : kSchemes)
      if (p.scheme == s.scheme) p.kind = s.kind;
  }
  if (p.kind != kWKURLUnknown) return;
  p.kind = kWKURLRelative;
  if (!generic) return;
  size_t colon = rest.find(':');
  if (colon == npos || colon < 1) return;
  for (size_t i = 0; i < colon; ++i)
    if (!IsSchemeChar(rest[i])) return;
  p.kind = kWKURLGeneric;
  p.scheme = rest.substr(0, colon);
  rest.erase(0, colon + 1);
}

void ParseUserInfo(string& rest, sParts& p) {
  if (!StartsWith(rest, "//")) return;
  // Only an '@' before the path, query or fragment ends a user part: one
  // after them belongs to those parts and names no host.
  size_t at = rest.find('@');
  if (at == npos || rest.find_first_of("/?#", 2) < at) return;
  p.user = rest.substr(2, at - 2);
  rest.erase(2, at - 1);  // the user and the '@'
  size_t colon = p.user.find(':');
  if (colon != npos) {
    p.password = p.user.substr(colon + 1);
    p.user.erase(colon);
  }
}

void ParseHostPort(string& rest, sParts& p) {
  if (!StartsWith(rest, "//")) return;
  rest.erase(0, 2);
  if (p.kind == kWKURLFile) return;
  size_t colon = rest.find(':'), slash = rest.find('/');
  const bool web = p.kind == kWKURLHttp || p.kind == kWKURLHttps;
  if (web) {
    // A '?' or '#' ends the host part: a ':' or '/' after it belongs to the
    // query or the fragment and names no port and no path.
    const size_t end = rest.find_first_of("?#");
    if (colon != npos && colon > end) colon = npos;
    if (slash != npos && slash > end) slash = npos;
  }
  if (colon != npos && (slash == npos || colon < slash)) {
    p.host = rest.substr(0, colon);
    size_t end = colon + 1;
    unsigned long long value = 0;
    while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') {
      value = std::min(value * 10 + static_cast<unsigned>(rest[end] - '0'), kPortCeiling + 1);
      ++end;
    }
    p.port = static_cast<sint32>(std::min(value, kPortCeiling));
    rest.erase(0, end);
    return;
  }
  if (slash != npos) {
    p.host = rest.substr(0, slash);
    rest.erase(0, slash);
    return;
  }
  // Without either, an http host ends at whichever of ';', '?' and '#'
  // comes first.
  const size_t end = web ? rest.find_first_of(";?#") : npos;
  p.host = rest.substr(0, end);
  rest.erase(0, end == npos ? rest.size() : end);
}

void ParsePathParts(const string& rest, sParts& p) {
  if (rest.empty()) {
    if (p.kind != kWKURLRelative) p.path = "/";
    return;
  }
  const size_t semi = rest.find(';'), query = rest.find('?'), hash = rest.find('#');
  bool split = false;
  if (semi != npos && (query == npos || semi < query) && (hash == npos || semi < hash)) {
    // The parameters end where the query or the fragment begins.
    size_t end = std::min(query, hash);
    p.parameters = rest.substr(semi, end == npos ? npos : end - semi);
    p.path = rest.substr(0, semi);
    split = true;
  }
  if (query != npos && (hash == npos || query < hash)) {
    p.query = rest.substr(query, hash == npos ? npos : hash - query);
    if (!split) p.path = rest.substr(0, query);
    split = true;
  }
  if (hash != npos) {
    p.fragment = rest.substr(hash);
    if (!split) p.path = rest.substr(0, hash);
    split = true;
  }
  if (!split) p.path = rest;
}

void ParseFilePath(const string& rest, sParts& p) {
  if (p.host == "localhost") p.host.clear();
  string path = rest;
  if (path.size() >= 3 && path[0] == '/' &&
      ((path[1] >= 'a' && path[1] <= 'z') || (path[1] >= 'A' && path[1] <= 'Z')) && path[2] == ':')
    path.erase(0, 1);
  p.path = path;
  p.parameters.clear();
  p.query.clear();
  p.fragment.clear();
}

void ParseFtpPath(const string& rest, sParts& p) {
  if (rest.empty()) {
    p.path = "/";
    return;
  }
  size_t semi = rest.find(';');
  p.path = rest.substr(0, semi);
  if (semi != npos) p.parameters = rest.substr(semi);
}

bool ParseAll(const string& text, sParts& p, bool generic) {
  p = sParts{};
  string rest = text;
  ParseScheme(rest, p, generic);
  switch (p.kind) {
    case kWKURLHttp:
    case kWKURLHttps:
    case kWKURLIrc:
      ParseUserInfo(rest, p);
      ParseHostPort(rest, p);
      ParsePathParts(rest, p);
      return true;
    case kWKURLRelative:
      ParseHostPort(rest, p);
      ParsePathParts(rest, p);
      return true;
    case kWKURLFile:
      ParseHostPort(rest, p);
      ParseFilePath(rest, p);
      return true;
    case kWKURLFtp:
      ParseUserInfo(rest, p);
      ParseHostPort(rest, p);
      ParseFtpPath(rest, p);
      return true;
    case kWKURLMailto:
    case kWKURLNews:
      p.path = rest;
      return !p.path.empty();
    case kWKURLGeneric: p.path = rest; return true;
    default: return false;
  }
}

}  // namespace

void cWKURL::Clear() {
  mnKind = kWKURLUnknown;
  msScheme.Clear();
  msUser.Clear();
  msPassword.Clear();
  msHost.Clear();
  msPath.Clear();
  msParameters.Clear();
  msQuery.Clear();
  msFragment.Clear();
  mnPort = 0;
}

bool cWKURL::Parse(const char* text) { return text ? ParseChars(text, static_cast<uint32>(std::strlen(text))) : ParseChars("", 0); }

bool cWKURL::ParseChars(const char* text, uint32 length) {
  Clear();
  sParts p;
  bool ok = ParseAll(string(text ? text : "", text ? length : 0), p, mbGenericScheme);
  mnKind = p.kind;
  msScheme = ToJQ(p.scheme);
  msUser = ToJQ(p.user);
  msPassword = ToJQ(p.password);
  msHost = ToJQ(p.host);
  msPath = ToJQ(p.path);
  msParameters = ToJQ(p.parameters);
  msQuery = ToJQ(p.query);
  msFragment = ToJQ(p.fragment);
  mnPort = p.port;
  mbParsed = ok;
  return ok;
}

void cWKURL::EnsureParsed() {
  if (!mbParsed) Parse(msFull);
}

sint32 cWKURL::GetKind() {
  EnsureParsed();
  return mnKind;
}
const cJQString& cWKURL::GetScheme() {
  EnsureParsed();
  return msScheme;
}
const cJQString& cWKURL::GetUser() {
  EnsureParsed();
  return msUser;
}
const cJQString& cWKURL::GetPassword() {
  EnsureParsed();
  return msPassword;
}
const cJQString& cWKURL::GetHost() {
  EnsureParsed();
  return msHost;
}
const cJQString& cWKURL::GetPath() {
  EnsureParsed();
  return msPath;
}
const cJQString& cWKURL::GetParameters() {
  EnsureParsed();
  return msParameters;
}
const cJQString& cWKURL::GetQuery() {
  EnsureParsed();
  return msQuery;
}
const cJQString& cWKURL::GetFragment() {
  EnsureParsed();
  return msFragment;
}
sint32 cWKURL::GetPort() {
  EnsureParsed();
  return mnPort;
}

void cWKURL::SetFullText(const char* text) {
  msFull = text ? text : "";
  mbParsed = false;
}

const cJQString& cWKURL::Compose() {
  EnsureParsed();
  string text(msScheme.View());
  text += ':';
  if (mnKind != kWKURLMailto) text += "//";
  if (!msUser.IsEmpty() || !msPassword.IsEmpty()) {
    text += msUser.View();
    if (!msPassword.IsEmpty()) {
      text += ':';
      text += msPassword.View();
    }
    text += '@';
  }
  text += msHost.View();
  if (mnPort != 0) text += ":" + std::to_string(static_cast<uint32>(mnPort));
  text += msPath.View();
  text += msParameters.View();
  text += msQuery.View();
  text += msFragment.View();
  msFull = ToJQ(text);
  return msFull;
}

bool cWKURL::Resolve(const char* reference, const char* base) {
  const char* ref = reference ? reference : "";
  if (!base || !*base) {
    msFull = ref;
    return Parse(ref);
  }
  if (!*ref) {
    SetFullText(base);
    return true;
  }
  cWKURL r, b;
  r.Parse(ref);
  b.Parse(base);
  if (!r.msScheme.IsEmpty()) {
    SetFullText(ref);
    return true;
  }
  r.msScheme = b.msScheme;
  if (!r.msHost.IsEmpty()) {
    // A reference that names its own host ("//host...") takes only the
    // scheme: the base's user, password, port, path and query belong to
    // the base's host and never go to another one. (One with an empty host,
    // "//" or "///x", names no other host: it stays on the base's.) The
    // parts are those of the text, as for a reference with its own scheme.
    const std::string text = r.Compose().StdString();
    SetFullText(text.c_str());
    return true;
  }
  r.msHost = b.msHost;
  if (r.msUser.IsEmpty()) r.msUser = b.msUser;
  if (r.msPassword.IsEmpty()) r.msPassword = b.msPassword;
  if (r.mnPort == 0) r.mnPort = b.mnPort;
  if (r.msPath.IsEmpty()) {
    r.msPath = b.msPath;
    if (r.msParameters.IsEmpty()) {
      r.msParameters = b.msParameters;
      if (r.msQuery.IsEmpty()) {
        r.msQuery = b.msQuery;
        if (r.msFragment.IsEmpty()) r.msFragment = b.msFragment;
      }
    }
  } else if (r.msPath[0] != '/') {
    // A base with a host part and no path ("http://h?q") stands for its
    // root: the reference goes after a '/', or it would be read as part of
    // the host.
    const bool root = b.msPath.IsEmpty() && (b.mnKind != kWKURLRelative || !b.msHost.IsEmpty());
    string merged(root ? std::string_view("/") : b.msPath.View());
    size_t slash = merged.rfind('/');
    if (slash != npos) merged.erase(slash + 1);
    merged += r.msPath.View();
    cJQString path = ToJQ(merged);
    RemoveDotSegments(path);
    r.msPath = path;
  }
  r.Compose();
  *this = r;
  return true;
}

bool IsRelativeUrl(const char* text) {
  cWKURL url;
  url.Parse(text);
  return url.GetKind() == kWKURLRelative;
}

void RemoveDotSegments(cJQString& pathText) {
  string path(pathText.View());
  // "./" as a whole segment (at the start or after '/'). The scan looks at
  // the removal point again: in "././" the second "./" moves there, and one
  // left behind would count as a segment for a ".." after it to remove.
  for (size_t i = 0; i + 1 < path.size();) {
    if (path[i] == '.' && path[i + 1] == '/' && (i == 0 || path[i - 1] == '/')) {
      path.erase(i, 2);
    } else {
      ++i;
    }
  }
  if (path == ".") {
    path.clear();
  } else if (path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0) {
    path.pop_back();
  }
  while (path.size() > 3) {
    size_t p = path.find("/../");
    if (p == npos) break;
    if (p == 0) {
      path.replace(0, 4, "/");
      continue;
    }
    size_t segment = path.rfind('/', p - 1);
    if (segment == npos) {
      path.erase(0, p + 4);
    } else {
      path.erase(segment + 1, p + 4 - (segment + 1));
    }
  }
  // The root has no segment above it: "/.." is the root itself.
  if (path == "/..") path = "/";
  if (path.size() > 3 && path.compare(path.size() - 3, 3, "/..") == 0) {
    size_t p = path.size() - 3;
    size_t segment = p == 0 ? npos : path.rfind('/', p - 1);
    if (segment == npos) {
      path.clear();
    } else {
      path.erase(segment + 1);
    }
  }
  pathText = ToJQ(path);
}

uint32 Base64EncodedLength(uint32 count) {
  uint32 characters = (count + 2) / 3 * 4;
  return characters + characters / 76;
}

void Base64Encode(const void* bytes, uint32 count, char* out, uint32* outLength) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* in = static_cast<const unsigned char*>(bytes);
  uint32 written = 0, groups = 0;
  for (uint32 i = 0; i < count; i += 3) {
    uint32 left = count - i;
    uint32 word = uint32(in[i]) << 16;
    if (left > 1) word |= uint32(in[i + 1]) << 8;
    if (left > 2) word |= in[i + 2];
    out[written++] = kAlphabet[(word >> 18) & 63];
    out[written++] = kAlphabet[(word >> 12) & 63];
    out[written++] = left > 1 ? kAlphabet[(word >> 6) & 63] : '=';
    out[written++] = left > 2 ? kAlphabet[word & 63] : '=';
    if (++groups % 19 == 0) out[written++] = '\n';
  }
  if (outLength) *outLength = written;
}
