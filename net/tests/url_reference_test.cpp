// URLs against a reference written from the public standards: RFC 3986's
// generic syntax (the split of its appendix B, the resolution of section
// 5.2 with its dot-segment removal, the examples of section 5.4) and RFC
// 4648's base64. The parser splits parameters off the path (";p", as the
// older URL standard did) and leaves an absolute reference path as it is;
// everything else a request is made from (host, port, target, fragment)
// must be what the standard names. Then the same through HTTP jobs: what
// reaches the connection and the request head.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "framework/core/JQFrameWork.h"
#include "net/http/WKHTTPClient.h"
#include "net/http/WKNetManager.h"
#include "net/http/WKURL.h"
#include "net/tests/support/HTTPTestServer.h"

namespace nUrlReferenceTest {

using std::string;

// ---------------------------------------------------------------- the reference

struct sUri {
  bool hasScheme = false, hasAuthority = false, hasQuery = false, hasFragment = false;
  string scheme, authority, path, query, fragment;
};

// ^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?
sUri Split(const string& s) {
  sUri u;
  size_t i = 0;
  const size_t stop = s.find_first_of(":/?#");
  if (stop != string::npos && stop > 0 && s[stop] == ':') {
    u.hasScheme = true;
    u.scheme = s.substr(0, stop);
    i = stop + 1;
  }
  if (s.compare(i, 2, "//") == 0) {
    u.hasAuthority = true;
    size_t end = s.find_first_of("/?#", i + 2);
    if (end == string::npos) end = s.size();
    u.authority = s.substr(i + 2, end - i - 2);
    i = end;
  }
  size_t end = s.find_first_of("?#", i);
  if (end == string::npos) end = s.size();
  u.path = s.substr(i, end - i);
  i = end;
  if (i < s.size() && s[i] == '?') {
    u.hasQuery = true;
    end = s.find('#', i);
    if (end == string::npos) end = s.size();
    u.query = s.substr(i + 1, end - i - 1);
    i = end;
  }
  if (i < s.size() && s[i] == '#') {
    u.hasFragment = true;
    u.fragment = s.substr(i + 1);
  }
  return u;
}

// Section 5.2.4, step by step (A to E).
string RemoveDots(string in) {
  string out;
  auto dropLastSegment = [&] {
    const size_t cut = out.rfind('/');
    out.erase(cut == string::npos ? 0 : cut);
  };
  while (!in.empty()) {
    if (in.compare(0, 3, "../") == 0) {
      in.erase(0, 3);
    } else if (in.compare(0, 2, "./") == 0) {
      in.erase(0, 2);
    } else if (in.compare(0, 3, "/./") == 0) {
      in.replace(0, 3, "/");
    } else if (in == "/.") {
      in = "/";
    } else if (in.compare(0, 4, "/../") == 0) {
      in.replace(0, 4, "/");
      dropLastSegment();
    } else if (in == "/..") {
      in = "/";
      dropLastSegment();
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      size_t next = in.find('/', 1);
      if (next == string::npos) next = in.size();
      out += in.substr(0, next);
      in.erase(0, next);
    }
  }
  return out;
}

// Section 5.2.3.
string Merge(const sUri& base, const string& path) {
  if (base.hasAuthority && base.path.empty()) return "/" + path;
  const size_t slash = base.path.rfind('/');
  return slash == string::npos ? path : base.path.substr(0, slash + 1) + path;
}

// Section 5.2.2 (strict).
sUri Resolve(const sUri& r, const sUri& b) {
  sUri t;
  if (r.hasScheme) {
    t = r;
    t.path = RemoveDots(r.path);
    return t;
  }
  if (r.hasAuthority) {
    t.hasAuthority = true;
    t.authority = r.authority;
    t.path = RemoveDots(r.path);
    t.hasQuery = r.hasQuery;
    t.query = r.query;
  } else {
    if (r.path.empty()) {
      t.path = b.path;
      t.hasQuery = r.hasQuery || b.hasQuery;
      t.query = r.hasQuery ? r.query : b.query;
    } else {
      t.path = RemoveDots(r.path[0] == '/' ? r.path : Merge(b, r.path));
      t.hasQuery = r.hasQuery;
      t.query = r.query;
    }
    t.hasAuthority = b.hasAuthority;
    t.authority = b.authority;
  }
  t.hasScheme = b.hasScheme;
  t.scheme = b.scheme;
  t.hasFragment = r.hasFragment;
  t.fragment = r.fragment;
  return t;
}

// Section 5.3.
string Recompose(const sUri& u) {
  string s;
  if (u.hasScheme) s += u.scheme + ":";
  if (u.hasAuthority) s += "//" + u.authority;
  s += u.path;
  if (u.hasQuery) s += "?" + u.query;
  if (u.hasFragment) s += "#" + u.fragment;
  return s;
}

string Lower(string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// What a request is made from: the scheme, the user info, the host, the port
// (0 = the scheme's own), the request target (path, or "/", and query) and
// the fragment, which stays with the client.
struct sAsk {
  string scheme, user, password, host;
  long long port = 0;
  string target, fragment;
};
std::ostream& operator<<(std::ostream& out, const sAsk& a) {
  return out << a.scheme << " user=" << a.user << " pw=" << a.password << " host=" << a.host << " port=" << a.port
             << " target=" << a.target << " fragment=" << a.fragment;
}
bool operator==(const sAsk& a, const sAsk& b) {
  return a.scheme == b.scheme && a.user == b.user && a.password == b.password && a.host == b.host &&
         a.port == b.port && a.target == b.target && a.fragment == b.fragment;
}

// The user info ends at the last '@' of the authority, the port starts after
// its last ':'.
sAsk AskOfStandard(const sUri& u) {
  sAsk a;
  a.scheme = Lower(u.scheme);
  string authority = u.authority;
  const size_t at = authority.rfind('@');
  if (at != string::npos) {
    const string info = authority.substr(0, at);
    authority.erase(0, at + 1);
    const size_t colon = info.find(':');
    a.user = info.substr(0, colon);
    if (colon != string::npos) a.password = info.substr(colon + 1);
  }
  const size_t colon = authority.rfind(':');
  if (colon != string::npos) {
    for (char c : authority.substr(colon + 1)) {
      if (c < '0' || c > '9') break;  // no port of the standard's: not generated here
      a.port = std::min(a.port * 10 + (c - '0'), 0x7FFFFFFFll);
    }
    authority.erase(colon);
  }
  a.host = authority;
  a.target = (u.path.empty() ? "/" : u.path) + (u.hasQuery ? "?" + u.query : "");
  a.fragment = u.hasFragment ? "#" + u.fragment : "";
  return a;
}
sAsk AskOfStandard(const string& text) { return AskOfStandard(Split(text)); }

sAsk AskOfParser(cWKURL& url) {
  sAsk a;
  a.scheme = url.GetScheme().StdString();
  a.user = url.GetUser().StdString();
  a.password = url.GetPassword().StdString();
  a.host = url.GetHost().StdString();
  a.port = url.GetPort();
  a.target = (url.GetPath().IsEmpty() ? string("/") : url.GetPath().StdString()) + url.GetParameters().StdString() +
             url.GetQuery().StdString();
  a.fragment = url.GetFragment().StdString();
  return a;
}
sAsk AskOfParser(const string& text) {
  cWKURL url;
  url.Parse(cJQString(text.data(), static_cast<uint32>(text.size())));
  return AskOfParser(url);
}
sAsk AskOfResolved(const string& reference, const string& base) {
  cWKURL url;
  EXPECT_TRUE(url.Resolve(reference.c_str(), base.c_str()));
  // What the job is made from is the resolved text, parsed again.
  cWKURL again(url.GetFullText().ToChar());
  return AskOfParser(again);
}

// ---------------------------------------------------------------- resolution

TEST(UrlReference, TheStandardsExamplesResolveAsItSays) {
  const string base = "http://a/b/c/d;p?q";
  const struct {
    const char *reference, *standard;
  } examples[] = {
      // 5.4.1 normal examples
      {"g:h", "g:h"}, {"g", "http://a/b/c/g"}, {"./g", "http://a/b/c/g"}, {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"}, {"//g", "http://g"}, {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"}, {"g#s", "http://a/b/c/g#s"}, {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"}, {"g;x", "http://a/b/c/g;x"}, {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"}, {"./", "http://a/b/c/"}, {"..", "http://a/b/"},
      {"../", "http://a/b/"}, {"../g", "http://a/b/g"}, {"../..", "http://a/"}, {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // 5.4.2 abnormal examples
      {"../../../g", "http://a/g"}, {"../../../../g", "http://a/g"}, {"/./g", "http://a/g"},
      {"/../g", "http://a/g"}, {"g.", "http://a/b/c/g."}, {".g", "http://a/b/c/.g"}, {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"}, {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"}, {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"}, {"g#s/../x", "http://a/b/c/g#s/../x"}, {"http:g", "http:g"},
  };
  // Where the parser keeps to its own rules: parameters are split off the
  // path, so a reference of parameters alone keeps the base's last segment
  // and dot segments after a ';' stay; a reference path that starts with
  // '/' is taken as it stands.
  const struct {
    const char *reference, *parser;
  } ownRules[] = {
      {";x", "http://a/b/c/d;x"},
      {"/./g", "http://a/./g"},
      {"/../g", "http://a/../g"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/./y"},
      {"g;x=1/../y", "http://a/b/c/g;x=1/../y"},
  };
  for (const auto& e : examples) {
    SCOPED_TRACE(e.reference);
    // The reference model first gives the standard's own answers.
    ASSERT_EQ(Recompose(Resolve(Split(e.reference), Split(base))), e.standard);
    cWKURL url;
    EXPECT_TRUE(url.Resolve(e.reference, base.c_str()));
    string expected = e.standard;
    for (const auto& own : ownRules)
      if (std::strcmp(own.reference, e.reference) == 0) expected = own.parser;
    EXPECT_EQ(url.GetFullText().StdString(), expected);
  }
}

TEST(UrlReference, ABaseWithoutPathKeepsItsHost) {
  // A base with a host but no path: the reference's path goes after its
  // root. Joined straight to the host it named another host
  // ("http://a?q" and "g" gave "http://ag").
  const struct {
    const char *reference, *base;
  } cases[] = {
      {"g", "http://a?q"},          {"g", "http://a#f"},          {"g?y", "https://a?x/z"},
      {"../g", "http://a?q"},       {"./g?y", "https://a:81#f"},   {"g", "http://u:p@a:82?q"},
      {"..", "http://a?q"},         {"g/", "http://a"},           {"g", "http://a:81?q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(string(c.reference) + " against " + c.base);
    EXPECT_EQ(AskOfResolved(c.reference, c.base), AskOfStandard(Recompose(Resolve(Split(c.reference), Split(c.base)))));
  }
}

TEST(UrlReference, DotSegmentsNeverClimbAboveTheRoot) {
  const char* bases[] = {"http://a/b", "http://a/b/", "http://a/b/c/d", "http://a/"};
  const char* references[] = {"..", "../..", "../../..", "../../../..", "./..", "../.", "g/../../..",
                              "../../../g", "./../../g/..", "././../g", "g/./././../..", "./././.."};
  for (const char* base : bases)
    for (const char* reference : references) {
      SCOPED_TRACE(string(reference) + " against " + base);
      const sAsk resolved = AskOfResolved(reference, base);
      EXPECT_EQ(resolved, AskOfStandard(Recompose(Resolve(Split(reference), Split(base)))));
      EXPECT_EQ(resolved.target.find(".."), string::npos) << resolved;
    }
  cJQString root("/..");
  RemoveDotSegments(root);
  EXPECT_STREQ(root.ToChar(), "/");
}

// Seeded references against seeded bases, from parts the parser reads as
// the standard does: relative paths of plain, dot and escaped segments,
// queries and fragments with '/', '?', ':' and '@' inside, network-path
// references, absolute paths without dot segments.
TEST(UrlReference, SeededReferencesResolveAsTheStandard) {
  const std::vector<string> bases = {
      "http://a/b/c/d;p?q", "http://a", "http://a/", "http://a?q=/x", "http://a#f", "https://u:pw@a:8443/x/y/",
      "http://A.Example:81/b/c?k=v#frag", "http://a/b%2Fc/d", "https://a?x=1#y/z",
  };
  const std::vector<string> segments = {"g", ".", "..", "g.", ".g", "..g", "%2e", "%2E%2E", "g%20h", "%zz", "g@h:1"};
  const std::vector<string> queries = {"", "?", "?y", "?a=/b?c", "?u@v:1/w", "?../x", "?%41"};
  const std::vector<string> fragments = {"", "#", "#s", "#s/../x", "#f?x/y", "#a@b:1/c"};
  const std::vector<string> authorities = {"//g", "//g:82", "//u@g", "//G.Example", "//g?q"};
  std::mt19937 rng(20261221);
  auto pick = [&](const std::vector<string>& from) { return from[rng() % from.size()]; };
  for (int i = 0; i < 3000; ++i) {
    string reference;
    switch (rng() % 4) {
      case 0:
      case 1: {
        const int count = 1 + static_cast<int>(rng() % 4);
        // A first segment with a ':' would read as a scheme: the standard
        // wants "./" before it, so it is not generated first.
        for (int s = 0; s < count; ++s) {
          string segment = pick(segments);
          while (s == 0 && segment.find(':') != string::npos) segment = pick(segments);
          reference += (s ? "/" : "") + segment;
        }
        if (rng() % 3 == 0) reference += "/";
        break;
      }
      case 2: reference = pick(authorities) + (rng() % 2 ? "/x/y" : ""); break;
      default: reference = rng() % 2 ? "/abs/g" : ""; break;
    }
    reference += pick(queries) + pick(fragments);
    if (reference.empty()) continue;
    const string base = pick(bases);
    SCOPED_TRACE(reference + " against " + base);
    const sAsk standard = AskOfStandard(Recompose(Resolve(Split(reference), Split(base))));
    ASSERT_EQ(AskOfResolved(reference, base), standard);
  }
}

// ---------------------------------------------------------------- parsing

// Seeded absolute URLs: schemes in mixed case, user info, hosts in every
// address form, ports at and past their ends, paths with dot segments and
// escapes, queries and fragments holding '?', '#', '/', ':', '@' and ';'.
TEST(UrlReference, SeededUrlsNameWhatTheStandardNames) {
  const std::vector<string> schemes = {"http", "HTTP", "hTtPs", "Https"};
  const std::vector<string> users = {"", "u@", "u:p@", ":p@", "u:@", "%40:%3A@"};
  const std::vector<string> hosts = {"h.example", "H.Ex",   "127.0.0.1", "0x7f.0.0.1", "0177.0.0.1", "127.1",
                                     "2130706433", "0.0.0.0", "",          "h\x01x",     "h%2Fx"};
  const std::vector<string> ports = {"", ":", ":0", ":80", ":65535", ":65536", ":4294967376",
                                     ":0000000000000008080", ":99999999999999999999"};
  const std::vector<string> paths = {"", "/", "/a/b", "/a/./b", "/a/../b", "/../a", "/a/..", "/.", "/%41%2F%25",
                                     "/%zz%4", "/a;p", "/a;p/b", "/a@b:c", "/\x7f\x1f"};
  const std::vector<string> queries = {"", "?", "?q=1", "?a=/b?c", "?x;y", "?u@v:1/w", "?%3F%23"};
  const std::vector<string> fragments = {"", "#", "#f", "#f?x/y", "#a@b:1/c", "#/;z", "#x#y"};
  std::mt19937 rng(4648);
  auto pick = [&](const std::vector<string>& from) { return from[rng() % from.size()]; };
  for (int i = 0; i < 5000; ++i) {
    const string text =
        pick(schemes) + "://" + pick(users) + pick(hosts) + pick(ports) + pick(paths) + pick(queries) + pick(fragments);
    SCOPED_TRACE(text);
    const sAsk standard = AskOfStandard(text);
    ASSERT_EQ(AskOfParser(text), standard);
  }
  // A long URL and bytes the standard does not allow are carried, not cut:
  // nothing is decoded, nothing is dropped.
  const string longPath = "/" + string(100000, 'p');
  using namespace std::string_literals;
  for (const string& text :
       {"http://h" + longPath + "?" + string(70000, 'q') + "#f", "http://h/a\0b?c\0d#e\0f"s, "http://h\0x/p"s}) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_EQ(AskOfParser(text), AskOfStandard(text));
  }
}

TEST(UrlReference, PortsReadAsTheirDigitsSay) {
  // All digits count, leading zeros too; a value past the 32-bit range stays
  // above every port (the job refuses it) and never wraps onto one.
  const struct {
    const char* text;
    sint32 port;
    const char* path;
  } cases[] = {
      {"http://h:0000000000000008080/p", 8080, "/p"},
      {"http://h:000000000000000000000000000443/p", 443, "/p"},
      {"http://h:65535/p", 65535, "/p"},
      {"http://h:65536/p", 65536, "/p"},
      {"http://h:4294967376/p", 0x7FFFFFFF, "/p"},  // 2^32 + 80
      {"http://h:99999999999999999999999/p", 0x7FFFFFFF, "/p"},
      {"http://h:1000000000000000080/p", 0x7FFFFFFF, "/p"},
      {"http://h:0/p", 0, "/p"},
      {"http://h:/p", 0, "/p"},
      {"http://h:80?q:81", 80, ""},
      {"http://h?q:81/p", 0, ""},
      {"http://h#f:81/p", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    cWKURL url(c.text);
    EXPECT_STREQ(url.GetHost().ToChar(), "h");
    EXPECT_EQ(url.GetPort(), c.port);
    EXPECT_STREQ(url.GetPath().ToChar(), c.path);
  }
}

TEST(UrlReference, TheHostEndsWhereTheQueryOrFragmentBegins) {
  const struct {
    const char *text, *host, *path, *parameters, *query, *fragment;
  } cases[] = {
      {"http://h?x=/y", "h", "", "", "?x=/y", ""},
      {"http://h?x;y", "h", "", "", "?x;y", ""},
      {"http://h#f?q", "h", "", "", "", "#f?q"},
      {"http://h#f;g/x", "h", "", "", "", "#f;g/x"},
      {"https://h?a@b:1/c", "h", "", "", "?a@b:1/c", ""},
      {"http://h;p?q/r", "h", "", ";p", "?q/r", ""},
      {"http://h;p/x", "h;p", "/x", "", "", ""},  // a ';' before the path is the host's
      {"http://h:81;p?q/r", "h", "", ";p", "?q/r", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    cWKURL url(c.text);
    EXPECT_STREQ(url.GetHost().ToChar(), c.host);
    EXPECT_STREQ(url.GetPath().ToChar(), c.path);
    EXPECT_STREQ(url.GetParameters().ToChar(), c.parameters);
    EXPECT_STREQ(url.GetQuery().ToChar(), c.query);
    EXPECT_STREQ(url.GetFragment().ToChar(), c.fragment);
    // What the text names survives composing it again.
    cWKURL copy(c.text);
    cWKURL again(copy.Compose().ToChar());
    EXPECT_EQ(AskOfParser(again), AskOfParser(url));
  }
}

// ---------------------------------------------------------------- base64

// RFC 4648 section 4, one group at a time, and a line feed after each 76
// characters of output.
string Base64Reference(const string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  string plain;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    unsigned bits = 0;
    for (size_t k = 0; k < 3; ++k) bits = bits << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) plain += k <= n ? kAlphabet[(bits >> (18 - 6 * k)) & 63] : '=';
  }
  string out;
  for (size_t i = 0; i < plain.size(); i += 76) {
    out += plain.substr(i, 76);
    if (i + 76 <= plain.size()) out += '\n';
  }
  return out;
}
string Base64Decoded(const string& text) {
  string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const char* at = std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", c);
    if (c == '\n' || c == '=' || !at || c == '\0') continue;
    bits = bits << 6 | static_cast<unsigned>(at - "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    if ((count += 6) >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

TEST(UrlReference, Base64AsTheStandardOverEveryLengthAndLinePosition) {
  const struct {
    const char *in, *out;
  } vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) ASSERT_EQ(Base64Reference(v.in), v.out);
  std::mt19937 rng(57);
  for (uint32 length = 0; length <= 240; ++length) {
    string bytes(length, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    SCOPED_TRACE(length);
    std::vector<char> out(Base64EncodedLength(length) + 1, '#');
    uint32 written = 0;
    Base64Encode(bytes.data(), length, out.data(), &written);
    ASSERT_EQ(written, Base64EncodedLength(length));
    EXPECT_EQ(out[written], '#');
    const string text(out.data(), written);
    EXPECT_EQ(text, Base64Reference(bytes));
    EXPECT_EQ(Base64Decoded(text), bytes);  // every byte comes back
  }
}

// ---------------------------------------------------------------- through jobs

// Connects are sent to the test server: those aimed at port 80 and at the
// server's own port. Every attempt is recorded; any other port is refused
// without touching the network.
std::atomic<uint16> gServerPort{0};
std::mutex gAttemptLock;
std::vector<std::pair<uint32, uint16>> gAttempts;  // address (host order), port
int ToTheServer(int fd, const void* address, unsigned length) {
  sockaddr_in in;
  std::memcpy(&in, address, sizeof(in));
  {
    std::lock_guard<std::mutex> hold(gAttemptLock);
    gAttempts.emplace_back(ntohl(in.sin_addr.s_addr), ntohs(in.sin_port));
  }
  if (ntohs(in.sin_port) != 80 && ntohs(in.sin_port) != gServerPort.load()) {
    errno = ECONNREFUSED;
    return -1;
  }
  in.sin_port = htons(gServerPort.load());
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&in), length);
}
// Every name is found, on this machine; the names asked for are recorded.
std::set<string> gLookedUp;
int EveryNameHere(const char* name, std::uint32_t* address) {
  {
    std::lock_guard<std::mutex> hold(gAttemptLock);
    gLookedUp.insert(name);
  }
  *address = nJQWin::JQLoopbackAddress();
  return 0;
}

class cDoneRecorder : public cIJQMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool DoMessage(cIJQMessage* message) override {
    if (message->GetType() != kMsgHttpJobDone) return true;
    auto* job = reinterpret_cast<cWKHTTPJob*>(message->GetData2());
    std::lock_guard<std::mutex> hold(mLock);
    mStatus.push_back(job->mnStatus);
    mBodies.push_back(job->mpResponse && !job->mpResponse->mbBodyInFile ? job->mpResponse->mBody : string());
    mChanged.notify_all();
    return true;
  }
  bool Wait(size_t n) {
    std::unique_lock<std::mutex> hold(mLock);
    return mChanged.wait_for(hold, std::chrono::seconds(10), [&] { return mStatus.size() >= n; });
  }
  std::vector<sint32> Status() {
    std::lock_guard<std::mutex> hold(mLock);
    return mStatus;
  }
  std::vector<string> Bodies() {
    std::lock_guard<std::mutex> hold(mLock);
    return mBodies;
  }

 private:
  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<sint32> mStatus;
  std::vector<string> mBodies;
};

string TargetOf(const string& head) {
  const size_t a = head.find(' '), b = head.find(' ', a + 1);
  return head.substr(a + 1, b - a - 1);
}
string HostOf(const string& head) {
  const size_t at = head.find("\r\nHost: ");
  return at == string::npos ? string() : head.substr(at + 8, head.find("\r\n", at + 8) - at - 8);
}

class UrlJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(nJQWin::WSAStartup(0x0202, &mData), 0);
    JQSetFrameWork(&mFramework);
    mNet = new cWKNetManager;
    mNet->AddRef();
    ASSERT_TRUE(mNet->Startup());
    ASSERT_TRUE(mFramework.RegisterService(mNet));
    char pattern[] = "/tmp/jq_urlref_XXXXXX";
    mCache = mkdtemp(pattern);
    mClient = new cWKHTTPClient;
    mClient->AddRef();
    mClient->Start();
    mClient->SetMessageTarget(&mRecorder);
    mClient->SetCacheFolder((mCache + "/").c_str());
    std::lock_guard<std::mutex> hold(gAttemptLock);
    gAttempts.clear();
    gLookedUp.clear();
  }
  void TearDown() override {
    mClient->Shutdown();
    mClient->Release();
    nJQWin::JQSetSocketCallsForTest(nullptr);
    mFramework.UnregisterService(mNet);
    mNet->Cleanup();
    mNet->Release();
    JQSetFrameWork(nullptr);
    nJQWin::WSACleanup();
    std::error_code ignored;
    std::filesystem::remove_all(mCache, ignored);
  }
  void Get(const string& url) { mClient->Request(kHttpGet, url.c_str(), nullptr, false, nullptr, 0, nullptr); }
  static std::vector<std::pair<uint32, uint16>> Attempts() {
    std::lock_guard<std::mutex> hold(gAttemptLock);
    return gAttempts;
  }
  static std::set<string> LookedUp() {
    std::lock_guard<std::mutex> hold(gAttemptLock);
    return gLookedUp;
  }

  sJQWSAData mData{};
  cJQFrameWork mFramework;
  cWKNetManager* mNet = nullptr;
  std::string mCache;
  cDoneRecorder mRecorder;
  cWKHTTPClient* mClient = nullptr;
};

TEST_F(UrlJobs, AddressZeroReachesNothingOnThisMachine) {
  // 0.0.0.0 (and its short forms) names no host: a connect to it reaches
  // this machine's own servers. The forms in hexadecimal read as no address.
  // None of them is connected to; a plain dotted address still is.
  nHTTPTest::cHTTPTestServer server([](nHTTPTest::cConnection& c) {
    while (c.ReadRequest()) c.Send(nHTTPTest::Answer("200 OK", "local"));
  });
  const string port = ":" + std::to_string(server.Port());
  for (const char* host : {"0.0.0.0", "0", "0.0", "000.000.000.000"}) Get(string("http://") + host + port + "/");
  ASSERT_TRUE(mRecorder.Wait(4));
  EXPECT_EQ(server.Accepted(), 0);
  for (sint32 status : mRecorder.Status()) EXPECT_EQ(status, kJobConnectFailed);

  gServerPort = server.Port();
  const nJQWin::sJQSocketCalls calls{ToTheServer, nullptr, EveryNameHere};
  nJQWin::JQSetSocketCallsForTest(&calls);
  for (const char* host : {"0x7f.0.0.1", "0x7f000001", "127.0.0.0x1", "0x0"})
    Get(string("http://") + host + port + "/");
  // The decimal, octal and short forms name this machine's loopback address
  // as the C library reads them.
  const char* loopback[] = {"127.0.0.1", "127.1", "0177.0.0.1", "2130706433"};
  for (const char* host : loopback) Get(string("http://") + host + port + "/");
  ASSERT_TRUE(mRecorder.Wait(8 + std::size(loopback)));
  const auto status = mRecorder.Status();
  for (size_t i = 4; i < 8; ++i) EXPECT_EQ(status[i], kJobConnectFailed) << i;
  for (size_t i = 8; i < status.size(); ++i) EXPECT_EQ(status[i], kJobSucceeded) << loopback[i - 8];
  const auto attempts = Attempts();
  ASSERT_EQ(attempts.size(), std::size(loopback));
  for (const auto& attempt : attempts) EXPECT_EQ(attempt.first, 0x7F000001u);
  EXPECT_EQ(server.Accepted(), static_cast<int>(std::size(loopback)));
}

TEST_F(UrlJobs, RequestsGoToTheHostPortAndTargetTheUrlNames) {
  // Every name is found here, so whatever host text the parser makes would
  // be asked for and reach the server: only the names the URLs hold may.
  nHTTPTest::cHTTPTestServer server([](nHTTPTest::cConnection& c) {
    std::string head;
    while (c.ReadRequest(&head)) {
      const string target = TargetOf(head);
      if (target.find("x=go") != string::npos) c.Send(nHTTPTest::Answer("302 Found", "", "Location: next?z\r\n"));
      else if (target == "/b/up") c.Send(nHTTPTest::Answer("302 Found", "", "Location: ../..\r\n"));
      else c.Send(nHTTPTest::Answer("200 OK", "ok"));
    }
  });
  gServerPort = server.Port();
  const nJQWin::sJQSocketCalls calls{ToTheServer, nullptr, EveryNameHere};
  nJQWin::JQSetSocketCallsForTest(&calls);
  // Sixteen digits: the port after leading zeros.
  const string digits = std::to_string(server.Port());
  const string zeroPadded = ":" + string(16 - digits.size(), '0') + digits;
  const struct {
    string url, host, target;
  } cases[] = {
      {"http://urlref-a.test?x=/y", "urlref-a.test", "/?x=/y"},
      {"http://urlref-a.test?x;y/z", "urlref-a.test", "/?x;y/z"},
      {"http://urlref-a.test#f:1/y", "urlref-a.test", "/"},
      {"http://urlref-a.test" + zeroPadded + "/p?q", "urlref-a.test:" + std::to_string(server.Port()), "/p?q"},
      // Redirects: against a base without a path, and above the root.
      {"http://urlref-a.test?x=go", "urlref-a.test", "/next?z"},
      {"http://urlref-a.test/b/up", "urlref-a.test", "/"},
  };
  for (const auto& c : cases) Get(c.url);
  ASSERT_TRUE(mRecorder.Wait(std::size(cases)));
  const auto status = mRecorder.Status();
  const auto heads = server.Heads();
  const string withPort = "urlref-a.test:" + std::to_string(server.Port());
  for (const string& head : heads) EXPECT_TRUE(HostOf(head) == "urlref-a.test" || HostOf(head) == withPort) << head;
  // The last request of each job is the one its answer came from.
  std::vector<string> last;
  for (const string& head : heads)
    if (TargetOf(head).find("x=go") == string::npos && TargetOf(head) != "/b/up") last.push_back(head);
  ASSERT_EQ(last.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].url);
    EXPECT_EQ(status[i], kJobSucceeded);
    EXPECT_EQ(HostOf(last[i]), cases[i].host);
    EXPECT_EQ(TargetOf(last[i]), cases[i].target);
  }
  for (const string& name : LookedUp()) EXPECT_EQ(name, "urlref-a.test");
  for (const auto& attempt : Attempts()) EXPECT_TRUE(attempt.second == 80 || attempt.second == server.Port());
}

}  // namespace nUrlReferenceTest
