// URLs, relative references, dot segments and base64, as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http/WKURL.h"

namespace {

// One row: a text, what Parse returns for it, and what the accessors give afterwards. An empty
// string means the part is absent, and port 0 that no number was read. Parameters, query and
// fragment keep their leading ';', '?' and '#'. The parts count even where ok is false: "mailto:"
// is refused but still has its kind and scheme.
struct sUrlCase {
  const char* text;
  bool ok;
  sint32 kind;
  const char *scheme, *user, *password, *host;
  // A port too large is clamped, not wrapped: the first 15 digits of the long row make
  // 123456789012345, more than a sint32 holds, so 0x7FFFFFFF is expected. Reading stops at the
  // first character that is no digit: "0080x/p" gives 80 and leaves "x/p" as the path.
  sint32 port;
  const char *path, *parameters, *query, *fragment;
};

TEST(Url, PartsOfTexts) {
  const sUrlCase cases[] = {
      {"http://Host.example:8080/a/b;p?q=1#f", true, 2, "http", "", "", "Host.example", 8080, "/a/b", ";p", "?q=1", "#f"},
      {"HTTP://Host.example:8080/a/b;p?q=1#f", true, 2, "http", "", "", "Host.example", 8080, "/a/b", ";p", "?q=1", "#f"},
      {"http://h", true, 2, "http", "", "", "h", 0, "/", "", "", ""},
      {"https://u:p@h:443/x", true, 3, "https", "u", "p", "h", 443, "/x", "", "", ""},
      {"http://u@h/", true, 2, "http", "u", "", "h", 0, "/", "", "", ""},
      // An '@' in the path, query or fragment is theirs: the host stays.
      {"http://h/p@q", true, 2, "http", "", "", "h", 0, "/p@q", "", "", ""},
      {"http://h?m=a@b#f@g", true, 2, "http", "", "", "h", 0, "", "", "?m=a@b", "#f@g"},
      {"https://u:p@h/x@y", true, 3, "https", "u", "p", "h", 0, "/x@y", "", "", ""},
      {"http://h?q#f", true, 2, "http", "", "", "h", 0, "", "", "?q", "#f"},
      {"http://h;p", true, 2, "http", "", "", "h", 0, "", ";p", "", ""},
      {"http://h/p#f?x", true, 2, "http", "", "", "h", 0, "/p", "", "", "#f?x"},
      {"http://h/a;p#f?q", true, 2, "http", "", "", "h", 0, "/a", ";p", "", "#f?q"},
      {"http://h:/p", true, 2, "http", "", "", "h", 0, "/p", "", "", ""},
      // At most 15 port digits are read; all of them are removed.
      {"http://h:1234567890123456789/p", true, 2, "http", "", "", "h", 0x7FFFFFFF, "/p", "", "", ""},
      {"http://h:0080x/p", true, 2, "http", "", "", "h", 80, "x/p", "", "", ""},
      {"URL:http://h/p", true, 2, "http", "", "", "h", 0, "/p", "", "", ""},
      {"ftp://u@h/pub/f.txt;type=i", true, 5, "ftp", "u", "", "h", 0, "/pub/f.txt", ";type=i", "", ""},
      {"ftp://h", true, 5, "ftp", "", "", "h", 0, "/", "", "", ""},
      {"file:///c:/dir/f.txt", true, 4, "file", "", "", "", 0, "c:/dir/f.txt", "", "", ""},
      {"file://localhost/x?y", true, 4, "file", "", "", "", 0, "localhost/x?y", "", "", ""},
      {"irc://irc.example:6667/chan?x", true, 8, "irc", "", "", "irc.example", 6667, "/chan", "", "?x", ""},
      {"irc://h?x", true, 8, "irc", "", "", "h?x", 0, "/", "", "", ""},
      {"mailto:someone@example.org", true, 6, "mailto", "", "", "", 0, "someone@example.org", "", "", ""},
      {"mailto:", false, 6, "mailto", "", "", "", 0, "", "", "", ""},
      {"news://group.name", true, 7, "news", "", "", "", 0, "//group.name", "", "", ""},
      {"nntp://", true, 7, "nntp", "", "", "", 0, "//", "", "", ""},  // the "//" stays in the rest
      {"urn:isbn:123", true, 1, "urn", "", "", "", 0, "isbn:123", "", "", ""},
      {"news:comp.lang", true, 1, "news", "", "", "", 0, "comp.lang", "", "", ""},
      {"//other/x", true, 9, "", "", "", "other", 0, "/x", "", "", ""},
      {"../c", true, 9, "", "", "", "", 0, "../c", "", "", ""},
      {"?y", true, 9, "", "", "", "", 0, "", "", "?y", ""},
      {"", true, 9, "", "", "", "", 0, "", "", "", ""},
      {":x", true, 9, "", "", "", "", 0, ":x", "", "", ""},
      {"gopher://h:70/x", true, 9, "gopher", "", "", "h", 70, "/x", "", "", ""},
  };
  for (const sUrlCase& c : cases) {
    SCOPED_TRACE(c.text);
    cWKURL url(c.text);
    // An EXPECT, so that a row with the wrong result still has its parts compared below.
    EXPECT_EQ(url.Parse(c.text), c.ok);
    EXPECT_EQ(url.GetKind(), c.kind);
    EXPECT_STREQ(url.GetScheme().ToChar(), c.scheme);
    EXPECT_STREQ(url.GetUser().ToChar(), c.user);
    EXPECT_STREQ(url.GetPassword().ToChar(), c.password);
    EXPECT_STREQ(url.GetHost().ToChar(), c.host);
    EXPECT_EQ(url.GetPort(), c.port);
    EXPECT_STREQ(url.GetPath().ToChar(), c.path);
    EXPECT_STREQ(url.GetParameters().ToChar(), c.parameters);
    EXPECT_STREQ(url.GetQuery().ToChar(), c.query);
    EXPECT_STREQ(url.GetFragment().ToChar(), c.fragment);
    // The accessors of an unparsed URL parse its full text.
    cWKURL lazy(c.text);
    EXPECT_STREQ(lazy.GetHost().ToChar(), c.host);
    EXPECT_STREQ(lazy.GetFullText().ToChar(), c.text);
  }
  // A host alone does not make a reference absolute: without a scheme, "//other/x" still needs a
  // base.
  EXPECT_TRUE(IsRelativeUrl("//other/x"));
  EXPECT_TRUE(IsRelativeUrl("/next"));
  EXPECT_FALSE(IsRelativeUrl("http://h/"));
}

TEST(Url, Compose) {
  const struct {
    const char *text, *composed;
  } cases[] = {
      {"http://u:p@h:81/a;b?c#d", "http://u:p@h:81/a;b?c#d"},
      {"HTTP://h", "http://h/"},
      {"http://:p@h/", "http://:p@h/"},
      {"mailto:a@b", "mailto:a@b"},
      {"ftp://h:0/x", "ftp://h/x"},
      {"file:///c:/x", "file://c:/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    cWKURL url(c.text);
    EXPECT_STREQ(url.Compose().ToChar(), c.composed);
    cWKURL again;
    ASSERT_TRUE(again.Parse(c.composed));
    EXPECT_STREQ(again.Compose().ToChar(), c.composed);
  }
}

TEST(Url, ResolveReferences) {
  const struct {
    const char *reference, *base, *result;
    bool ok;
  } cases[] = {
      {"../c", "http://h/a/b/x", "http://h/a/c", true},
      {"/next", "http://h:81/a", "http://h:81/next", true},
      {"?y", "http://h/p?x", "http://h/p?y", true},
      {"//other/x", "http://h/p", "http://other/x", true},
      // A reference with a host of its own keeps none of the base's user,
      // port, path, parameters, query or fragment.
      {"//other", "http://u:pw@h:81/p;q?x#f", "http://other", true},
      {"//other:82?y", "http://h:81/p?x", "http://other:82?y", true},
      {"//", "http://h:81/p?x", "http://h:81/p?x", true},
      {"//.", "http://h:81/p?x", "http://.", true},
      {"///y", "http://h:81/p?x", "http://h:81/y", true},
      {"#frag", "http://h/p;q?x", "http://h/p;q?x#frag", true},
      {";n", "http://h/p;q?x#f", "http://h/p;n", true},
      {"c/./d", "http://u:pw@h/a/b", "http://u:pw@h/a/c/d", true},
      {"x", "http://h", "http://h/x", true},
      {"https://e/z", "http://h/p", "https://e/z", true},
      {"", "http://h/p", "http://h/p", true},
      {"http://h/q", nullptr, "http://h/q", true},
      {"mailto:", "", "mailto:", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    cWKURL url;
    // The base may be null or empty, in which case the reference stands alone. The return value
    // and the text are separate results: "mailto:" with an empty base gives false, yet the text is
    // kept.
    EXPECT_EQ(url.Resolve(c.reference, c.base), c.ok);
    EXPECT_STREQ(url.GetFullText().ToChar(), c.result);
  }
  cWKURL other;
  // The reference has no scheme of its own, so "https" can come only from the base, while the host
  // comes from the reference.
  other.Resolve("//other/x", "https://h/p");
  EXPECT_STREQ(other.GetScheme().ToChar(), "https");
  EXPECT_STREQ(other.GetHost().ToChar(), "other");
  // Its parts are those its text parses into (an http URL's empty path is "/").
  cWKURL bare;
  bare.Resolve("//other", "http://h/p");
  EXPECT_STREQ(bare.GetPath().ToChar(), "/");
  EXPECT_EQ(bare.GetKind(), kWKURLHttp);
}

TEST(Url, RemoveDotSegments) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"/a/b/../c", "/a/c"},
      {"/a/./b", "/a/b"},
      {"./a", "a"},
      {"a./b", "a./b"},  // "./" only as a whole segment
      {"a/b./c", "a/b./c"},
      {"../a", "../a"},  // 4 characters and no "/../"
      {"/../a", "/a"},
      {"a/../b", "b"},
      {"/a/b/..", "/a/"},
      {"/a/..", "/"},
      {"/..", "/"},  // nothing above the root
      {"/b/././../g", "/g"},  // every "./" goes before the ".." is taken
      {".", ""},
      {"/a/.", "/a/"},
      {"/a/b/c/../../d", "/a/d"},
      {"", ""},
  };
  for (const auto& c : cases) {
    cJQString path(c.in);
    // The path is changed in place, so each row starts from a fresh string.
    RemoveDotSegments(path);
    EXPECT_STREQ(path.ToChar(), c.out) << c.in;
  }
}

// Encodes through a buffer one byte larger than the announced length and filled with '#', which is
// no base64 character. The spare byte shows a write past the end, a terminating NUL included, and
// keeps out[0] valid for empty input.
std::string Encode(const std::string& bytes) {
  std::vector<char> out(Base64EncodedLength(static_cast<uint32>(bytes.size())) + 1, '#');
  uint32 length = 0;
  Base64Encode(bytes.data(), static_cast<uint32>(bytes.size()), out.data(), &length);
  EXPECT_EQ(length, Base64EncodedLength(static_cast<uint32>(bytes.size())));
  EXPECT_EQ(out[length], '#');  // nothing written past the length
  return std::string(out.data(), length);
}

TEST(Base64, Table) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(c.in), c.out) << c.in;
  // 57 bytes: one 76-character line and a line feed; 58: then 4 characters ending in "==".
  std::string bytes57(57, 'a');
  // 57 bytes are 19 groups of three, or 76 characters, and the line feed makes 77. One byte more
  // adds "Yg==" for 81 with no second line feed, since the feed follows full lines only.
  std::string line = Encode(bytes57);
  ASSERT_EQ(line.size(), 77u);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.substr(0, 4), "YWFh");
  std::string two = Encode(bytes57 + "b");
  ASSERT_EQ(two.size(), 81u);
  EXPECT_EQ(two.substr(0, 77), line);
  EXPECT_EQ(two.substr(77), "Yg==");
  EXPECT_EQ(Encode(std::string(114, 'a')).size(), 154u);  // two lines, two line feeds
}

}  // namespace
