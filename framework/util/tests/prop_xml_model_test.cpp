// Property maps and property sets checked against a small reference model:
// seeded random maps are written in both stored forms and compared byte for
// byte with forms built here independently, read back, cut short at every
// length and damaged at random, and the real readers must end in exactly the
// state the reference reader reaches.
#include <expat.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQMemoryRecord.h"
#include "framework/util/JQPropertySet.h"
#include "framework/util/JQPropsText.h"

namespace {

using Bytes = std::vector<uint8>;

// ---- reference values and maps ----

struct Value {
  // Type id of the AnyValue this stands for. Fields the type does not use keep their defaults,
  // which lets equality compare u and s without looking at the type.
  uint32 type = 0;
  uint32 u = 0;          // AnyUint32, AnySint32 (as bits), AnyBoolean, AnyFloat32 (bits)
  std::string s;         // AnyString
  std::vector<std::string> set;  // AnyStringSet, distinct strings
  bool operator==(const Value& o) const {
    if (type != o.type) return false;
    // String sets compare without regard to order: {a, b} equals {b, a}. Equal sizes and a one-way
    // search are enough only because elements are distinct; {a, a} against {a, b} would wrongly
    // pass.
    if (type == kAnyTypeStringSet) {
      if (set.size() != o.set.size()) return false;
      for (const auto& e : set)
        if (std::find(o.set.begin(), o.set.end(), e) == o.set.end()) return false;
      return true;
    }
    // Floats compare by their bits here, so 0.0f and -0.0f differ and two NaNs match only with the
    // same payload; SameValue loosens the NaN case.
    return u == o.u && s == o.s;
  }
};

// Reads the bits as a float through memcpy, which avoids aliasing trouble: 0x3F800000 gives 1.0f.
// The overload below goes the other way.
float Bits(uint32 u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
uint32 Bits(float f) {
  uint32 u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Keys fold A to Z onto a to z and compare as unsigned bytes, then by length.
int FoldCompare(const std::string& a, const std::string& b) {
  // Only A to Z fold, so bytes of multi-byte UTF-8 letters compare as they are and sort after
  // every ASCII letter. Folding also places '_' (0x5F) before all letters: 'Z' counts as 0x7A, not
  // 0x5A.
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z') ca += 32;
    if (cb >= 'A' && cb <= 'Z') cb += 32;
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // Reached only when the common part matches, so the shorter text sorts first: "a" before "AB".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// An ordered list of {key, value}; string keys keep their first spelling.
template <class Key>
struct Model {
  // Kept sorted by Cmp with no two equal keys. The writers emit entries in this order and Matches
  // compares index by index, so new entries must come in through Set.
  std::vector<std::pair<Key, Value>> entries;
  static int Cmp(const Key& a, const Key& b) {
    if constexpr (std::is_same_v<Key, std::string>)
      return FoldCompare(a, b);
    else
      return a < b ? -1 : (a > b ? 1 : 0);
  }
  // The pointer leads into the vector, so any later insertion or removal can leave it dangling.
  // Null means the key is absent.
  Value* Find(const Key& k) {
    for (auto& e : entries)
      if (Cmp(e.first, k) == 0) return &e.second;
    return nullptr;
  }
  // As the map's SetValue: a new key is stored, an existing one only takes a
  // value of its own type.
  bool Set(const Key& k, const Value& v) {
    // Only the value is replaced, so setting "VOLUME" after "Volume" changes the entry that is
    // still spelled "Volume". With another type nothing changes and the result is false.
    if (Value* old = Find(k)) {
      if (old->type != v.type) return false;
      *old = v;
      return true;
    }
    // Inserting before the first key that is not smaller keeps the order. That key cannot be
    // equal, since Find has just missed.
    auto it = entries.begin();
    while (it != entries.end() && Cmp(it->first, k) < 0) ++it;
    entries.insert(it, {k, v});
    return true;
  }
  // Returns whether the key was there. After a removal the next Set stores the key in its new
  // spelling.
  bool Remove(const Key& k) {
    for (auto it = entries.begin(); it != entries.end(); ++it)
      if (Cmp(it->first, k) == 0) {
        entries.erase(it);
        return true;
      }
    return false;
  }
};

// Builds the real value for a reference value. The caller owns the result and must delete it. Any
// type id outside the five cases becomes a string set, so v.type must be one of the six known
// ones.
AnyValue* MakeAny(const Value& v) {
  switch (v.type) {
    case kAnyTypeUint32: return new AnyUint32(v.u);
    case kAnyTypeSint32: return new AnySint32(static_cast<sint32>(v.u));
    case kAnyTypeFloat32: return new AnyFloat32(Bits(v.u));
    case kAnyTypeBoolean: return new AnyBoolean(v.u != 0);
    case kAnyTypeString: return new AnyString(v.s.data(), static_cast<uint32>(v.s.size()));
    default: {
      auto* set = new AnyStringSet();
      for (const auto& e : v.set) set->Insert(e);
      return set;
    }
  }
}

// The inverse of MakeAny. The casts rely on GetTypeId naming the actual class; fields the type
// does not use stay at their defaults, as Value's equality needs.
Value FromAny(const AnyValue& a) {
  Value v;
  v.type = a.GetTypeId();
  switch (v.type) {
    case kAnyTypeUint32: v.u = static_cast<const AnyUint32&>(a).Get(); break;
    case kAnyTypeSint32: v.u = static_cast<uint32>(static_cast<const AnySint32&>(a).Get()); break;
    case kAnyTypeFloat32: v.u = Bits(static_cast<const AnyFloat32&>(a).Get()); break;
    case kAnyTypeBoolean: v.u = static_cast<const AnyBoolean&>(a).Get() ? 1 : 0; break;
    case kAnyTypeString: {
      const auto& s = static_cast<const AnyString&>(a);
      v.s.assign(s.GetText(), s.GetLength());
      break;
    }
    case kAnyTypeStringSet:
      // Elements arrive in the real set's own iteration order, which Fill later copies into the
      // model.
      for (const auto& e : static_cast<const AnyStringSet&>(a)) v.set.push_back(e);
      break;
  }
  return v;
}

// The real map's entries in walk order.
std::vector<std::pair<std::string, Value>> Walk(cIJQPropertyMapString& m) {
  // GetFirst starts the walk and GetNext continues it until one returns false. Key and value are
  // copied at each step, so the result stays valid when the map changes afterwards.
  std::vector<std::pair<std::string, Value>> out;
  cJQString key;
  AnyValue* v = nullptr;
  for (bool ok = m.GetFirst(&key, &v); ok; ok = m.GetNext(&key, &v))
    out.push_back({std::string(key.Data(), key.Length()), FromAny(*v)});
  return out;
}
std::vector<std::pair<uint32, Value>> Walk(cIJQPropertyMapUint32& m) {
  std::vector<std::pair<uint32, Value>> out;
  uint32 key = 0;
  AnyValue* v = nullptr;
  for (bool ok = m.GetFirst(&key, &v); ok; ok = m.GetNext(&key, &v)) out.push_back({key, FromAny(*v)});
  return out;
}

// Float texts compared as the values they stand for: NaN matches NaN.
bool SameValue(const Value& a, const Value& b) {
  // A NaN matches any other NaN, whatever its bits, because the text form "nan" carries no
  // payload. Everything else stays bit-exact, so -0.0f does not match 0.0f.
  if (a.type == kAnyTypeFloat32 && b.type == kAnyTypeFloat32 && std::isnan(Bits(a.u)))
    return std::isnan(Bits(b.u));
  return a == b;
}

template <class Key>
::testing::AssertionResult Matches(const Model<Key>& model,
                                   const std::vector<std::pair<Key, Value>>& real) {
  // The count is checked first so that the loop can index both lists without running past either.
  if (model.entries.size() != real.size())
    return ::testing::AssertionFailure() << "count " << real.size() << " expected " << model.entries.size();
  for (size_t i = 0; i < real.size(); ++i) {
    // Keys must match exactly here, not folded, so a map that changed the spelling of a stored key
    // is caught.
    if (!(model.entries[i].first == real[i].first))
      return ::testing::AssertionFailure() << "key at " << i << " '" << real[i].first << "' expected '"
                                           << model.entries[i].first << "'";
    if (!SameValue(model.entries[i].second, real[i].second))
      return ::testing::AssertionFailure() << "value at " << i << " type " << std::hex
                                           << real[i].second.type << " u " << real[i].second.u
                                           << " expected u " << model.entries[i].second.u << " s '"
                                           << real[i].second.s << "'";
  }
  return ::testing::AssertionSuccess();
}

// ---- seeded generation ----

struct Gen {
  // One generator feeds every choice in a test run, so adding, removing or reordering a draw
  // changes everything generated after it for the same seed.
  std::mt19937 rng;
  explicit Gen(uint32 seed) : rng(seed) {}
  // A number from 0 to n - 1; n must not be 0, since it is the divisor.
  uint32 U(uint32 n) { return static_cast<uint32>(rng() % n); }
  std::string Text(bool allowEmpty) {
    // Pieces are joined whole, so every text is valid UTF-8 and holds no zero byte; expat would
    // reject the first fault and c_str() would cut the key at the second. Markup characters, a
    // ready-made entity and line breaks put the escaping to work.
    static const char* kPieces[] = {"a", "B", "z", "Q", "_", "<", "&", ">", "\"", "'", " ", "\t",
                                    "\n", "\r", "\xc3\xbc", "\xe6\x97\xa5", "\xf0\x9f\x99\x82",
                                    "0", "x", "]]>", "&amp;", "--", "Element"};
    std::string s;
    // Gives 0 to 6 pieces when an empty text is allowed, otherwise 1 to 7.
    uint32 n = U(7) + (allowEmpty ? 0 : 1);
    for (uint32 i = 0; i < n; ++i) s += kPieces[U(sizeof kPieces / sizeof *kPieces)];
    return s;
  }
  Value Any() {
    static const uint32 kTypes[] = {kAnyTypeUint32, kAnyTypeSint32, kAnyTypeFloat32,
                                    kAnyTypeBoolean, kAnyTypeString, kAnyTypeStringSet};
    Value v;
    v.type = kTypes[U(6)];
    switch (v.type) {
      case kAnyTypeUint32:
      case kAnyTypeSint32: {
        static const uint32 kEdges[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 10, 0xFFFFFFFE};
        // One draw in three takes an edge value, where signed and unsigned readings part:
        // 0x80000000 is the lowest signed but a middling unsigned number.
        v.u = U(3) == 0 ? kEdges[U(7)] : static_cast<uint32>(rng());
        break;
      }
      case kAnyTypeFloat32: {
        // Both zeros, the largest value, the smallest normal and the smallest denormal. 16777217
        // is 2^24 + 1, which a float cannot hold, so it becomes 16777216.
        static const float kEdges[] = {0.0f, -0.0f, 1.5f, 0.1f, -0.5f, 3.14159f, 1e10f,
                                       std::numeric_limits<float>::max(),
                                       std::numeric_limits<float>::min(),
                                       std::numeric_limits<float>::denorm_min(), 16777217.0f,
                                       1e-20f};
        // One third edge values, one third numbers between -1 and 1 scaled by 2^-40 to 2^39, one
        // third any finite pattern. Plain random bits alone would seldom land near everyday
        // magnitudes.
        uint32 pick = U(3);
        if (pick == 0)
          v.u = Bits(kEdges[U(12)]);
        else if (pick == 1)
          v.u = Bits(std::ldexp(static_cast<float>(rng() % 2000000) / 1000000.0f - 1.0f,
                                static_cast<int>(U(80)) - 40));
        else {
          // Any finite bit pattern.
          do v.u = static_cast<uint32>(rng());
          while (!std::isfinite(Bits(v.u)));
        }
        break;
      }
      case kAnyTypeBoolean: v.u = U(2); break;
      case kAnyTypeString: v.s = Text(true); break;
      default: {
        uint32 n = U(4);
        for (uint32 i = 0; i < n; ++i) {
          std::string e = Text(true);
          // Duplicates are dropped because Value's equality counts on distinct elements, so a set
          // ends with 0 to 3 of them.
          if (std::find(v.set.begin(), v.set.end(), e) == v.set.end()) v.set.push_back(e);
        }
      }
    }
    return v;
  }
  // Names are not empty: the XML form has no way to carry an empty name and its write fails, which
  // AnEmptyNameFailsTheXmlWriteOnly tests by itself.
  std::string NameKey() { return Text(false); }
  uint32 IdKey() {
    static const uint32 kEdges[] = {0, 1, 0xFFFFFFFF, 0x80000000, 10};
    return U(4) == 0 ? kEdges[U(5)] : static_cast<uint32>(rng());
  }
};

// ---- independent writers ----

void Put32(Bytes& b, uint32 v) {
  // Lowest byte first on any host: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8>(v >> (8 * i)));
}
void PutText(Bytes& b, const std::string& s) {
  // The length counts bytes, not characters, and no terminator follows the text.
  Put32(b, static_cast<uint32>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}
// Two overloads under one name let BinaryForm write either kind of key: a name with its length, an
// id as four bytes.
void PutKey(Bytes& b, const std::string& k) { PutText(b, k); }
void PutKey(Bytes& b, uint32 k) { Put32(b, k); }

void PutValue(Bytes& b, const Value& v) {
  // A boolean takes one byte, a set its element count and then each text. Both integer types and
  // floats share the default branch, since u already holds their bits.
  switch (v.type) {
    case kAnyTypeString: PutText(b, v.s); break;
    case kAnyTypeBoolean: b.push_back(v.u ? 1 : 0); break;
    case kAnyTypeStringSet:
      Put32(b, static_cast<uint32>(v.set.size()));
      for (const auto& e : v.set) PutText(b, e);
      break;
    default: Put32(b, v.u);
  }
}

template <class Key>
Bytes BinaryForm(const Model<Key>& m) {
  Bytes b;
  // The header is ten bytes: the magic for the key kind, version 2 as two bytes, and the entry
  // count. One boolean under an id key then adds 4 for the type, 4 for the key and 1 for the
  // value, 19 bytes in all.
  Put32(b, std::is_same_v<Key, std::string> ? kPropertySetStringMagic : kPropertySetUint32Magic);
  b.push_back(2);
  b.push_back(0);
  Put32(b, static_cast<uint32>(m.entries.size()));
  for (const auto& [k, v] : m.entries) {
    Put32(b, v.type);
    PutKey(b, k);
    PutValue(b, v);
  }
  return b;
}

// The float text: the exact value in plain decimal, at most ten fraction
// digits counted from the first significant one below 1, cut, not rounded.
std::string FloatText(float f) {
  // The special values leave first, because the digit handling below expects a decimal point in
  // the output.
  if (std::isnan(f)) return "nan";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  // The largest float has 39 integer digits, so with the point and 64 fraction digits 104
  // characters are the most needed. The 64 digits also suffice for the smallest denormal, about
  // 1.4e-45: its ten kept digits end at the 54th place.
  char digits[400];
  auto r = std::to_chars(digits, digits + sizeof digits, std::fabs(static_cast<double>(f)),
                         std::chars_format::fixed, 64);
  std::string all(digits, r.ptr);
  size_t point = all.find('.');
  std::string integer = all.substr(0, point), fraction = all.substr(point + 1);
  std::string out = std::signbit(f) ? "-" : "";
  out += integer;
  size_t first = fraction.find_first_not_of('0');
  // A whole number gets no point at all: 3.0f becomes "3" and -0.0f becomes "-0", which keeps its
  // sign.
  if (first == std::string::npos) return out;
  // Leading zeros stay outside the ten digits only below 1. 0.01f is 0.00999999977648..., so lead
  // is 2 and kept is "9999999776", giving 0.009999999776. For 1.5f lead is 0 and kept shrinks from
  // "5000000000" to "5".
  size_t lead = integer == "0" ? first : 0;
  std::string kept = fraction.substr(lead, 10);
  // Trailing zeros go. A digit other than zero is certain to remain: from 1 upward a fraction is
  // at least 2^-23, about 1.2e-7, which shows within ten places.
  kept.erase(kept.find_last_not_of('0') + 1);
  return out + "." + std::string(lead, '0') + kept;
}

std::string ValueText(const Value& v) {
  char buffer[32];
  // Text for the single-valued types; XmlForm writes string sets element by element and does not
  // call this for them. Signed values print from the same bits, so 0xFFFFFFFF becomes "-1".
  switch (v.type) {
    case kAnyTypeUint32: std::snprintf(buffer, sizeof buffer, "%u", v.u); return buffer;
    case kAnyTypeSint32: std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(v.u)); return buffer;
    case kAnyTypeFloat32: return FloatText(Bits(v.u));
    case kAnyTypeBoolean: return v.u ? "true" : "false";
    default: return v.s;
  }
}

// The five entities; a carriage return, and in attributes also line feeds
// and tabs, as character references so that the reader keeps them.
std::string Escape(const std::string& s, bool attribute) {
  std::string out;
  // Each source character is replaced once and the output is not scanned again, so a text that
  // already looks like an entity has its ampersand escaped and comes back as the same text.
  for (char c : s) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // An XML parser turns a raw carriage return into a line feed, and inside attributes turns
      // tabs and line feeds into spaces. Character references are exempt from both.
      case '\r': out += "&#13;"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      default: out += c;
    }
  }
  return out;
}

// Element names must match for the byte comparison, but the reference reader ignores them for
// entries and takes the type from the attribute.
const char* TypeName(uint32 type) {
  switch (type) {
    case kAnyTypeUint32: return "AnyUint32";
    case kAnyTypeSint32: return "AnySint32";
    case kAnyTypeFloat32: return "AnyFloat32";
    case kAnyTypeBoolean: return "AnyBoolean";
    case kAnyTypeString: return "AnyString";
    default: return "AnyStringSet";
  }
}

std::string KeyText(const std::string& k) { return k; }
std::string KeyText(uint32 k) {
  char buffer[16];
  // Ids are written with exactly eight lower-case digits, so 10 becomes 0x0000000a; with the
  // terminator that fills 11 of the 16 bytes.
  std::snprintf(buffer, sizeof buffer, "0x%08x", k);
  return buffer;
}

// Where a cut document has stored what: after `offset` bytes the entry (or
// the string set element) is complete.
template <class Key>
struct Mark {
  // Counted from the start of the document up to and including the last byte needed, so a cut of
  // exactly this length already holds the entry.
  size_t offset;
  Key key;
  Value value;  // what the map holds for the key once this point is parsed
};

// Builds the document the real writer must match byte for byte. When marks is given, it also
// records, in rising offset order, what a reader holds after each point, so that a cut needs only
// the marks up to it.
template <class Key>
std::string XmlForm(const Model<Key>& m, std::vector<Mark<Key>>* marks = nullptr) {
  const char* root = std::is_same_v<Key, std::string> ? "cJQPropertySetString" : "cJQPropertySetUint32";
  std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + std::string(root) + ">";
  for (const auto& [k, v] : m.entries) {
    char type[16];
    std::snprintf(type, sizeof type, "0x%08x", v.type);
    d += "\n  <" + std::string(TypeName(v.type)) + " key=\"" + Escape(KeyText(k), true) +
         "\" type=\"" + type + "\"";
    if (v.type != kAnyTypeStringSet) {
      d += ">" + Escape(ValueText(v), false) + "</" + TypeName(v.type) + ">";
      Value stored = v;
      if (v.type == kAnyTypeString) {
        // The reader trims spaces and tabs around a string, so the mark holds the trimmed text: "
        // a b " is stored as "a b" and a text of blanks alone as "". Line feeds at the ends stay.
        size_t b = v.s.find_first_not_of(" \t");
        stored.s = b == std::string::npos ? "" : v.s.substr(b, v.s.find_last_not_of(" \t") - b + 1);
      }
      if (marks) marks->push_back({d.size(), k, stored});
      continue;
    }
    // A set reaches the map in steps, so it gets a mark after its start tag, while still empty,
    // and one more after each element.
    Value partial;
    partial.type = kAnyTypeStringSet;
    if (v.set.empty()) {
      d += "/>";
      if (marks) marks->push_back({d.size(), k, partial});
      continue;
    }
    d += ">";
    if (marks) marks->push_back({d.size(), k, partial});
    for (const auto& e : v.set) {
      // Element texts are not trimmed by the reader, unlike plain strings, so the mark takes them
      // unchanged.
      d += "\n    <Element>" + Escape(e, false) + "</Element>";
      partial.set.push_back(e);
      if (marks) marks->push_back({d.size(), k, partial});
    }
    // The end tag of a set stores nothing, so it has no mark.
    d += "\n  </AnyStringSet>";
  }
  // No line break follows the root's end tag. The final bracket is therefore needed, and every
  // shorter prefix is an unfinished document that must fail.
  return d + "\n</" + root + ">";
}

// ---- independent binary reader ----

struct Cursor {
  // The position stays at or below the size, because each step checks the remaining bytes first.
  // That keeps the subtraction b.size() - at from wrapping.
  const Bytes& b;
  size_t at = 0;
  bool U32(uint32& v) {
    if (b.size() - at < 4) return false;
    // The top byte is widened to unsigned before its shift; as a plain int, a byte of 0x80 or more
    // shifted by 24 would run into the sign bit.
    v = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32>(b[at + 3]) << 24;
    at += 4;
    return true;
  }
  bool Text(std::string& s) {
    uint32 n;
    // Comparing the bytes left with n, rather than adding n to the position, keeps a damaged
    // length such as 0xFFFFFFFF from overflowing anything.
    if (!U32(n) || b.size() - at < n) return false;
    s.assign(reinterpret_cast<const char*>(b.data() + at), n);
    at += n;
    return true;
  }
  // Names reach the map as zero-terminated texts, so a stored name ends at
  // its first zero byte.
  bool Key(std::string& k) {
    if (!Text(k)) return false;
    // Only the name is shortened; the cursor has already moved past the full stored length, so the
    // next field is still found.
    k.resize(std::strlen(k.c_str()));
    return true;
  }
  bool Key(uint32& k) { return U32(k); }
};

template <class Key>
bool ModelReadBinary(const Bytes& bytes, Model<Key>& m) {
  // Entries go into the map as they are read, so a failure midway returns false but leaves
  // everything stored so far. The tests compare that partial state too.
  Cursor c{bytes};
  uint32 magic, count;
  if (!c.U32(magic) || magic != (std::is_same_v<Key, std::string> ? kPropertySetStringMagic
                                                                  : kPropertySetUint32Magic))
    return false;
  if (bytes.size() - c.at < 2) return false;
  uint32 version = bytes[c.at] | bytes[c.at + 1] << 8;
  c.at += 2;
  // Versions 0 to 2 are accepted. The count is not checked against the size: one that is too large
  // simply fails at the first entry that is not there.
  if (version > 2 || !c.U32(count)) return false;
  for (uint32 i = 0; i < count; ++i) {
    uint32 type;
    Key key{};
    if (!c.U32(type) || !c.Key(key)) return false;
    Value v;
    v.type = type;
    switch (type) {
      case kAnyTypeString:
        if (!c.Text(v.s)) return false;
        break;
      case kAnyTypeBoolean:
        if (c.at >= bytes.size()) return false;
        // Any byte other than zero reads as true, though the writer emits only 1.
        v.u = bytes[c.at++] != 0;
        break;
      case kAnyTypeUint32:
      case kAnyTypeSint32:
      case kAnyTypeFloat32:
        if (!c.U32(v.u)) return false;
        break;
      case kAnyTypeStringSet: {
        uint32 n;
        if (!c.U32(n)) return false;
        // If the key already holds another type, Set refuses and the old value stays. The elements
        // are still read below, to bring the cursor to the next entry, but are not added.
        m.Set(key, v);  // an empty set first: an existing set is emptied
        Value* stored = m.Find(key);
        for (uint32 j = 0; j < n; ++j) {
          std::string e;
          // Elements are added one at a time, so a cut inside the third leaves the first two in
          // the set.
          if (!c.Text(e)) return false;
          if (stored->type == kAnyTypeStringSet &&
              std::find(stored->set.begin(), stored->set.end(), e) == stored->set.end())
            stored->set.push_back(e);
        }
        // Skips the Set at the end of the loop, which would replace the filled set with the empty
        // v.
        continue;
      }
      // The size of an unknown type's value cannot be told, so there is no way to find the next
      // entry and reading must stop.
      default: return false;
    }
    // The result is ignored on purpose: an entry whose type does not fit the stored one is passed
    // over and reading goes on.
    m.Set(key, v);
  }
  return true;
}

cJQRefPtr<cJQMemoryRecord> Record(uint32 type, const Bytes& bytes = {}) {
  // Read takes no flag for the form, unlike Write, so the resource type put into this key is what
  // announces binary or XML.
  cJQResourceKey key;
  key.mnType = type;
  return cJQRefPtr<cJQMemoryRecord>(new cJQMemoryRecord(bytes.data(), static_cast<uint32>(bytes.size()), key));
}
cJQRefPtr<cJQMemoryRecord> Record(uint32 type, const std::string& text) {
  return Record(type, Bytes(text.begin(), text.end()));
}

template <class Key>
struct Kind;
template <>
struct Kind<std::string> {
  using Set = cJQPropertySetString;
  // Binary and XML forms are told apart by resource type. Together with Set and NewKey this is all
  // the templated tests need to know about a key kind.
  static constexpr uint32 kBinary = kTypePropertySetString, kXml = kTypePropertySetStringXML;
  static std::string NewKey(Gen& g) { return g.NameKey(); }
};
template <>
struct Kind<uint32> {
  using Set = cJQPropertySetUint32;
  static constexpr uint32 kBinary = kTypePropertySetUint32, kXml = kTypePropertySetUint32XML;
  static uint32 NewKey(Gen& g) { return g.IdKey(); }
};

// Names go in as zero-terminated texts; the generated ones hold no zero byte, so none is
// shortened.
bool SetInto(cJQPropertySetString& s, const std::string& k, const AnyValue& v) { return s.SetValue(k.c_str(), v); }
bool SetInto(cJQPropertySetUint32& s, uint32 k, const AnyValue& v) { return s.SetValue(k, v); }

// Fills a real set and the model with the same random entries; the model's
// string sets take the real set's own element order, which both forms follow.
template <class Key>
void Fill(Gen& g, typename Kind<Key>::Set& set, Model<Key>& m, uint32 n) {
  // Asks for n entries but may end with fewer, since a repeated key either replaces the value or
  // is refused for its type.
  for (uint32 i = 0; i < n; ++i) {
    Key k = Kind<Key>::NewKey(g);
    Value v = g.Any();
    AnyValue* a = MakeAny(v);
    // Both sides must also agree on refusals. The value is deleted right after, so the test relies
    // on the set holding a copy of its own.
    EXPECT_EQ(SetInto(set, k, *a), m.Set(k, v));
    delete a;
  }
  // The order is taken over only where the contents already agree; a set that differs is left
  // alone so that Matches still reports it.
  auto real = Walk(*set.Map());
  for (size_t i = 0; i < m.entries.size() && i < real.size(); ++i)
    if (real[i].second.type == kAnyTypeStringSet && m.entries[i].second == real[i].second)
      m.entries[i].second.set = real[i].second.set;
}

template <class Key>
void RoundTripsAndCuts(uint32 seeds) {
  using Set = typename Kind<Key>::Set;
  for (uint32 seed = 1; seed <= seeds; ++seed) {
    // The odd offset gives the two key kinds different seeds, so they do not run through the same
    // draws.
    Gen g(seed * 7919u + (std::is_same_v<Key, std::string> ? 0 : 1));
    cJQRefPtr<Set> set(new Set());
    Model<Key> m;
    Fill(g, *set, m, 1 + g.U(6));
    // Confirms the starting state first, so that a later mismatch points at a form or a reader and
    // not at SetValue.
    ASSERT_TRUE(Matches(m, Walk(*set->Map()))) << seed;

    // Binary: byte-exact, reads back exactly.
    auto rb = Record(Kind<Key>::kBinary);
    ASSERT_TRUE(set->Write(*rb, nullptr, true)) << seed;
    const Bytes binary = BinaryForm(m);
    ASSERT_EQ(rb->Bytes(), binary) << seed;
    {
      cJQRefPtr<Set> back(new Set());
      ASSERT_TRUE(back->Read(*Record(Kind<Key>::kBinary, binary), nullptr)) << seed;
      ASSERT_TRUE(Matches(m, Walk(*back->Map()))) << seed;
    }
    // Every shorter prefix fails and keeps exactly what the reference keeps.
    for (size_t cut = 0; cut < binary.size(); ++cut) {
      // The cuts run from the empty record to one byte short. All must fail, because the count in
      // the header promises entries that are no longer complete.
      Bytes part(binary.begin(), binary.begin() + static_cast<long>(cut));
      Model<Key> expected;
      ASSERT_FALSE(ModelReadBinary(part, expected));
      cJQRefPtr<Set> back(new Set());
      ASSERT_FALSE(back->Read(*Record(Kind<Key>::kBinary, part), nullptr)) << seed << " cut " << cut;
      ASSERT_TRUE(Matches(expected, Walk(*back->Map()))) << seed << " cut " << cut;
    }

    // XML: byte-exact, reads back with texts trimmed and floats as written.
    auto rx = Record(Kind<Key>::kXml);
    std::vector<Mark<Key>> marks;
    const std::string xml = XmlForm(m, &marks);
    ASSERT_TRUE(set->Write(*rx, nullptr, false)) << seed;
    ASSERT_EQ(std::string(rx->Bytes().begin(), rx->Bytes().end()), xml) << seed;
    // Built from the marks and not taken from m, since the trimmed strings can differ from the
    // originals. A set has several marks for one key, and the last one wins.
    Model<Key> afterXml;
    for (const auto& mark : marks) {
      if (Value* v = afterXml.Find(mark.key))
        *v = mark.value;
      else
        afterXml.Set(mark.key, mark.value);
    }
    {
      cJQRefPtr<Set> back(new Set());
      ASSERT_TRUE(back->Read(*Record(Kind<Key>::kXml, xml), nullptr)) << seed;
      ASSERT_TRUE(Matches(afterXml, Walk(*back->Map()))) << seed << "\n" << xml;
    }
    // A cut document fails; the entries complete before the cut are stored.
    for (size_t cut = 0; cut < xml.size(); cut += 1 + g.U(3)) {
      Model<Key> expected;
      for (const auto& mark : marks) {
        // Marks rise by offset, so the first one beyond the cut ends the search.
        if (mark.offset > cut) break;
        if (Value* v = expected.Find(mark.key))
          *v = mark.value;
        else
          expected.Set(mark.key, mark.value);
      }
      cJQRefPtr<Set> back(new Set());
      // The first cut is 0, so an empty document must be refused as well.
      ASSERT_FALSE(back->Read(*Record(Kind<Key>::kXml, xml.substr(0, cut)), nullptr)) << seed << " cut " << cut;
      ASSERT_TRUE(Matches(expected, Walk(*back->Map()))) << seed << " cut " << cut << "\n" << xml.substr(0, cut);
    }
  }
}

template <class Key>
void DamagedBinaryMatchesTheReference(uint32 seeds) {
  using Set = typename Kind<Key>::Set;
  for (uint32 seed = 1; seed <= seeds; ++seed) {
    Gen g(seed * 104729u + (std::is_same_v<Key, std::string> ? 0 : 1));
    cJQRefPtr<Set> source(new Set());
    Model<Key> m;
    Fill(g, *source, m, 1 + g.U(5));
    Bytes bytes = BinaryForm(m);
    // One to three damages: a byte changed, a 32-bit field replaced, bytes
    // inserted or dropped.
    for (uint32 d = 1 + g.U(3); d > 0; --d) {
      // There is at least one byte left here, because the erase below spares the last one; U would
      // otherwise divide by zero.
      size_t at = g.U(static_cast<uint32>(bytes.size()));
      switch (g.U(4)) {
        case 0: bytes[at] = static_cast<uint8>(g.rng()); break;
        case 1: {
          // Small counts, huge lengths, other valid types and both magics reach deeper into the
          // reader than random bytes, which mostly end as an unknown type.
          static const uint32 kFields[] = {0, 1, 2, 3, 0xFFFFFFFF, 0x7FFFFFFF, kAnyTypeString,
                                           kAnyTypeStringSet, kAnyTypeBoolean, kAnyTypeUint32,
                                           kPropertySetStringMagic, kPropertySetUint32Magic};
          uint32 v = kFields[g.U(12)];
          // Written lowest byte first like the real fields, and clipped at the end of the data.
          for (int i = 0; i < 4 && at + i < bytes.size(); ++i) bytes[at + i] = static_cast<uint8>(v >> (8 * i));
          break;
        }
        case 2: bytes.insert(bytes.begin() + static_cast<long>(at), static_cast<uint8>(g.rng())); break;
        default:
          if (bytes.size() > 1) bytes.erase(bytes.begin() + static_cast<long>(at));
      }
    }
    // Read into a map that already holds some of the keys, some with other types.
    cJQRefPtr<Set> target(new Set());
    Model<Key> expected;
    for (const auto& [k, v] : m.entries) {
      // About one entry in three is put in beforehand with a fresh random value, so the read meets
      // refused types, replaced values and existing sets.
      if (g.U(3) != 0) continue;
      Value other = g.Any();
      AnyValue* a = MakeAny(other);
      SetInto(*target, k, *a);
      delete a;
      expected.Set(k, other);
    }
    {
      // The prefilled string sets take the real set's order too.
      auto real = Walk(*target->Map());
      // Both maps hold the same keys in the same order, so the index pairs them. For values that
      // are not sets both lists are empty and the copy changes nothing.
      for (size_t i = 0; i < real.size(); ++i) expected.entries[i].second.set = real[i].second.set;
    }
    bool ok = ModelReadBinary(bytes, expected);
    // The result alone is not enough: the line below also requires equal contents when the read
    // failed partway.
    ASSERT_EQ(target->Read(*Record(Kind<Key>::kBinary, bytes), nullptr), ok) << seed;
    ASSERT_TRUE(Matches(expected, Walk(*target->Map()))) << seed;
  }
}

// ---- independent XML reader: expat itself and the entry rules ----

bool EqualsNoCase(const std::string& a, const char* b) { return FoldCompare(a, b) == 0; }

// Leading white space, an optional 0x, at most eight hexadecimal digits.
uint32 Hex8(const std::string& t) {
  // Parsing stops at the first character that is no hexadecimal digit, so "  0x2" gives 2,
  // "0x123456789" gives 0x12345678 and "zz" gives 0.
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) ++i;
  if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) i += 2;
  uint32 v = 0;
  for (int n = 0; n < 8 && i < t.size(); ++n, ++i) {
    char c = t[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) break;
    v = v << 4 | static_cast<uint32>(d);
  }
  return v;
}

template <class Key>
struct XmlReference {
  // Refers to the caller's map, so entries stored before a parse error remain there.
  Model<Key>& map;
  const char* root;
  // 0 is outside the root, 1 inside it, 2 inside an entry, 3 inside an element of a string set.
  // Depth is not counted: in states 1 to 3 any end tag steps back by one, even that of an
  // unexpected child.
  int state = 0;
  std::string key, text;
  uint32 type = 0;
  // True from the start tag of a set entry the map accepted until that entry ends; while it is
  // false, Element children are ignored.
  bool holdsSet = false;

  static Key KeyOf(const std::string& t) {
    if constexpr (std::is_same_v<Key, std::string>)
      return t;
    else
      return Hex8(t);
  }
  void Start(const std::string& name, const char** atts) {
    switch (state) {
      case 0:
        // Elements that are not the root leave the state at 0, so the root is also found inside an
        // outer element.
        if (EqualsNoCase(name, root)) state = 1;
        return;
      case 1: {
        type = 0;
        key.clear();
        // expat passes names and values in turn, ended by a null. Names match in any letter case,
        // so with both key and KEY present the later one wins.
        for (int i = 0; atts[i]; i += 2) {
          if (EqualsNoCase(atts[i], "key")) key = atts[i + 1];
          else if (EqualsNoCase(atts[i], "type")) type = Hex8(atts[i + 1]);
        }
        // A refused entry leaves the state at 1, so its own end tag moves it to 0 and the entries
        // after it are ignored until another root element starts.
        if (key.empty() || type == 0) return;
        state = 2;
        text.clear();
        if (type != kAnyTypeStringSet) return;
        Value empty;
        empty.type = kAnyTypeStringSet;
        // The set is stored empty at its start tag, which is why a document cut right after that
        // tag already holds it. The result is false if the key has another type.
        holdsSet = map.Set(KeyOf(key), empty);
        return;
      }
      case 2:
        if (holdsSet && EqualsNoCase(name, "Element")) {
          // Drops the white space and stray text collected between elements.
          text.clear();
          state = 3;
        }
        return;
      default: return;
    }
  }
  void End(const std::string& name) {
    switch (state) {
      case 1: state = 0; return;
      case 2: {
        // The state moves first, so each early return below skips only this entry and the next one
        // can still start.
        state = 1;
        size_t b = text.find_first_not_of(" \t");
        std::string t = b == std::string::npos ? "" : text.substr(b, text.find_last_not_of(" \t") - b + 1);
        Value v;
        v.type = type;
        switch (type) {
          // The set and its elements are already in the map, so nothing is left to store.
          case kAnyTypeStringSet: holdsSet = false; return;
          case kAnyTypeString: v.s = t; break;
          case kAnyTypeSint32: {
            int n;
            // Trailing text is tolerated, so "5abc" gives 5; without a leading number, as in "abc"
            // or "", the entry is dropped.
            if (std::sscanf(t.c_str(), "%d", &n) != 1) return;
            v.u = static_cast<uint32>(n);
            break;
          }
          case kAnyTypeFloat32: {
            // The three special spellings must match exactly after trimming. Numbers, here and for
            // AnyUint32 below, go through the program's own conversion functions, so this
            // reference models the entry rules and not the number syntax.
            float f = t == "inf" ? HUGE_VALF : t == "-inf" ? -HUGE_VALF
                    : t == "nan" ? std::numeric_limits<float>::quiet_NaN()
                                 : static_cast<float>(JQPropsStringToDouble(t.c_str()));
            v.u = Bits(f);
            break;
          }
          // Anything but "true", in any letter case, reads as false, including "no" and an empty
          // text.
          case kAnyTypeBoolean: v.u = EqualsNoCase(t, "true"); break;
          case kAnyTypeUint32: v.u = JQPropsParseUint32(t.c_str()); break;
          default: return;
        }
        map.Set(KeyOf(key), v);
        return;
      }
      case 3: {
        state = 2;
        if (holdsSet && EqualsNoCase(name, "Element")) {
          Value* set = map.Find(KeyOf(key));
          // The text is added untrimmed and only once. The lookup succeeds because holdsSet means
          // the map took a set under this key at the start tag.
          if (std::find(set->set.begin(), set->set.end(), text) == set->set.end()) set->set.push_back(text);
        }
        return;
      }
      default: return;
    }
  }
};

template <class Key>
bool ModelReadXml(const std::string& doc, Model<Key>& m) {
  XmlReference<Key> ref{m, std::is_same_v<Key, std::string> ? "cJQPropertySetString" : "cJQPropertySetUint32", 0, {}, {}};
  // With namespace handling on, an undeclared prefix is an error, and a name in a namespace
  // arrives as its URI, '@' and the local name.
  XML_Parser p = XML_ParserCreateNS("UTF-8", '@');
  XML_SetUserData(p, &ref);
  XML_SetElementHandler(
      p, [](void* u, const XML_Char* n, const XML_Char** a) { static_cast<XmlReference<Key>*>(u)->Start(n, a); },
      [](void* u, const XML_Char* n) { static_cast<XmlReference<Key>*>(u)->End(n); });
  XML_SetCharacterDataHandler(p, [](void* u, const XML_Char* t, int n) {
    auto* r = static_cast<XmlReference<Key>*>(u);
    // expat may deliver one run of text in several pieces, split at references or line ends, so
    // the pieces are appended and not assigned.
    if (r->state == 2 || r->state == 3) r->text.append(t, static_cast<size_t>(n));
  });
  // The last argument marks the end of the input, which turns an unfinished document into an
  // error. The handlers run during this call, so entries before the error are already in m.
  bool ok = !doc.empty() && XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(p);
  return ok;
}

// Documents built from well-formed pieces that bend the entry rules: other
// root names and letter cases, unknown elements, missing, repeated and
// misspelt attributes, types that do not fit the element or are unknown,
// repeated keys, children where none belong, CDATA, references, comments.
struct DocGen {
  Gen& g;
  bool names;
  std::string Pick(std::initializer_list<const char*> list) {
    return *(list.begin() + g.U(static_cast<uint32>(list.size())));
  }
  std::string KeyText() {
    // These are source texts, already escaped for an attribute. "a" and "A" meet as one key, and
    // the empty one has its entry refused.
    if (names) return Pick({"a", "A", "b", "Volume", "VOLUME", " sp ", "&amp;&lt;", "x&#9;y", "\xc3\xbc", ""});
    // Different spellings meet on one id: "0x00000001" and "1", or "0X0000000A" and "a" for 10.
    // "zz" is a usable key with id 0, while the empty text is refused.
    return Pick({"0x00000001", "1", "0X0000000A", "a", "0x123456789", "  0x2", "zz", "0xffffffff", ""});
  }
  std::string TypeText() {
    // "zz" and the all-zero text both parse to 0, which refuses the entry. Letter case, leading
    // blanks and digits after the eighth make no difference to the parsed type.
    return Pick({"0xeb61e4f7", "0x0c264712", "0xabc78708", "0xcba908e1", "0x0b8bea18", "0xad9a861e",
                 "0XAD9A861E", " 0x0b8bea18", "0x0b8bea18ff", "0x00000000", "0x12345678", "zz"});
  }
  std::string Content() {
    return Pick({"5", "-7", "0x1F", " 12 ", "abc", "true", "TRUE", "no", "1.5", "-0.25", "1e3", "inf",
                 "nan", "", " \t x \t", "a&amp;b", "<![CDATA[<raw>&]]>", "4294967296", "2147483648",
                 "<!-- c -->9", "&#x20;k&#x20;"});
  }
  std::string Entry(int depth) {
    std::string name = Pick({"AnyUint32", "AnySint32", "AnyFloat32", "AnyBoolean", "AnyString",
                             "AnyStringSet", "Element", "Other", "cJQPropertySetString"});
    std::string e = "<" + name;
    // Half the entries draw 2 or 3 attributes and so carry both key and type; the rest draw 0 to 3
    // and often lack one or both.
    uint32 attrs = g.U(2) ? 2 + g.U(2) : g.U(4);
    bool hasKey = false, hasType = false;
    for (uint32 i = 0; i < attrs; ++i) {
      // Attribute names differ in letter case, so none repeats exactly.
      if (!hasKey && (attrs >= 2 || g.U(2))) {
        e += " " + Pick({"key", "KEY"}) + "=\"" + KeyText() + "\"";
        hasKey = true;
      } else if (!hasType && (attrs >= 2 || g.U(2))) {
        e += " " + Pick({"type", "Type"}) + "=\"" + TypeText() + "\"";
        hasType = true;
      } else {
        e += " x=\"1\"";
        // Ends the attributes, since a second x would make the document malformed.
        break;
      }
    }
    if (g.U(5) == 0) return e + "/>";
    e += ">";
    for (uint32 i = 0, n = g.U(4); i < n; ++i) {
      // Entries nest at most four levels, depths 0 to 3, which bounds the recursion.
      if (depth < 3 && g.U(3) == 0)
        e += Entry(depth + 1);
      else if (g.U(2))
        e += "<Element>" + Content() + "</Element>";
      else
        e += Content();
    }
    return e + "</" + name + ">";
  }
  std::string Doc() {
    std::string root = names ? Pick({"cJQPropertySetString", "CJQPROPERTYSETSTRING", "cJQPropertySetUint32", "Other"})
                             : Pick({"cJQPropertySetUint32", "cjqpropertysetuint32", "cJQPropertySetString", "Other"});
    std::string d = g.U(2) ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" : "";
    std::string inner;
    for (uint32 i = 0, n = g.U(7); i < n; ++i) inner += Entry(0);
    if (g.U(4) == 0) {
      // The root inside an outer element, after a sibling.
      std::string realRoot = names ? "cJQPropertySetString" : "cJQPropertySetUint32";
      // A reader has to pass over the outer element and its first child without changing state
      // before it reaches the root.
      return d + "<outer><skip>1</skip><" + realRoot + ">" + inner + "</" + realRoot + "></outer>";
    }
    return d + "<" + root + ">" + inner + "</" + root + ">";
  }
};

template <class Key>
void DamagedXmlMatchesTheReference(uint32 seeds) {
  using Set = typename Kind<Key>::Set;
  for (uint32 seed = 1; seed <= seeds; ++seed) {
    Gen g(seed * 15485863u + (std::is_same_v<Key, std::string> ? 0 : 1));
    std::string doc;
    if (g.U(3) != 0) {
      doc = DocGen{g, std::is_same_v<Key, std::string>}.Doc();
    } else {
      // A valid document of our own writer with bytes changed, cut or dropped.
      cJQRefPtr<Set> source(new Set());
      Model<Key> m;
      Fill(g, *source, m, 1 + g.U(5));
      doc = XmlForm(m);
      for (uint32 d = 1 + g.U(3); d > 0 && !doc.empty(); --d) {
        size_t at = g.U(static_cast<uint32>(doc.size()));
        switch (g.U(3)) {
          // Eleven characters that can break or reshape markup; 0x80 alone is invalid UTF-8. A
          // change may also leave the document well-formed, so the reference and not the test
          // decides what should happen.
          case 0: doc[at] = "<>&\"'/=x \n\x80"[g.U(11)]; break;
          case 1: doc.erase(at, 1 + g.U(8)); break;
          // Cutting at 0 leaves an empty document, which also ends the loop, as there is no
          // position left to draw.
          default: doc.resize(at);
        }
      }
    }
    Model<Key> expected;
    bool ok = ModelReadXml(doc, expected);
    cJQRefPtr<Set> set(new Set());
    ASSERT_EQ(set->Read(*Record(Kind<Key>::kXml, doc), nullptr), ok) << seed << "\n" << doc;
    ASSERT_TRUE(Matches(expected, Walk(*set->Map()))) << seed << "\n" << doc;
  }
}

}  // namespace

TEST(PropModel, MapOperationsFollowTheReference) {
  for (uint32 seed = 1; seed <= 300; ++seed) {
    Gen g(seed);
    cJQRefPtr<cJQPropertyMapString> map(new cJQPropertyMapString());
    Model<std::string> m;
    // Few distinct letters so that keys meet in other letter cases.
    auto key = [&] {
      // The ten spellings fold to six keys, so the 60 operations keep meeting existing entries.
      static const char* kKeys[] = {"Volume", "VOLUME", "volume", "_x", "a", "A", "ab", "aB", "b", "\xc3\xbc"};
      return std::string(kKeys[g.U(10)]);
    };
    for (int op = 0; op < 60; ++op) {
      std::string k = key();
      Value v = g.Any();
      AnyValue* a = MakeAny(v);
      switch (g.U(5)) {
        case 0:
        case 1: ASSERT_EQ(map->SetValue(k.c_str(), *a), m.Set(k, v)) << seed; break;
        case 2: ASSERT_EQ(map->RemoveValue(k.c_str()), m.Remove(k)) << seed; break;
        case 3: {
          // An existing value is returned as it is, even when its type differs from that of the
          // default; only a missing key stores a. The result is not deleted here, unlike a.
          AnyValue* got = map->GetOrAddValue(k.c_str(), *a);
          if (!m.Find(k)) m.Set(k, v);
          ASSERT_TRUE(got != nullptr && SameValue(FromAny(*got), *m.Find(k))) << seed;
          break;
        }
        default: {
          Value* want = m.Find(k);
          ASSERT_EQ(map->HasValue(k.c_str()), want != nullptr) << seed;
          bool copied = map->CopyValue(k.c_str(), *a);
          // A copy needs both the key and the same type; it fails in either other case.
          ASSERT_EQ(copied, want && want->type == v.type) << seed;
          if (copied) {
            ASSERT_TRUE(SameValue(FromAny(*a), *want)) << seed;
          } else {
            ASSERT_TRUE(SameValue(FromAny(*a), v)) << "a refused copy leaves the destination";
          }
        }
      }
      delete a;
      // String sets compare by content; the walk follows the folded order.
      ASSERT_TRUE(Matches(m, Walk(*map))) << seed << " op " << op;
    }
    cJQRefPtr<cJQPropertyMapString> copy(new cJQPropertyMapString());
    // This key is not among the ten used above, so it shows that CopyFrom replaces the contents
    // instead of merging.
    copy->SetValue("stale", AnyUint32(1));
    copy->CopyFrom(*map);
    ASSERT_TRUE(Matches(m, Walk(*copy))) << seed;
  }
}

TEST(PropModel, SetsRoundTripByteExactAndCutsKeepOnlyWholeEntries) {
  RoundTripsAndCuts<std::string>(400);
  RoundTripsAndCuts<uint32>(400);
}

TEST(PropModel, DamagedBinaryFormsEndAsTheReferenceReaderSays) {
  DamagedBinaryMatchesTheReference<std::string>(3000);
  DamagedBinaryMatchesTheReference<uint32>(3000);
}

// Infinities and NaN are written as inf, -inf and nan; each reads back as the
// value it was, in the XML form as in the binary one.
TEST(PropModel, FloatSpecialsSurviveTheXmlForm) {
  const float kValues[] = {std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
  for (float f : kValues) {
    cJQRefPtr<cJQPropertySetUint32> set(new cJQPropertySetUint32());
    set->SetValue(1, AnyFloat32(f));
    for (bool binary : {true, false}) {
      auto r = Record(binary ? kTypePropertySetUint32 : kTypePropertySetUint32XML);
      ASSERT_TRUE(set->Write(*r, nullptr, binary));
      // The same record that was written is now read, so its position goes back to the start
      // first.
      ASSERT_TRUE(r->SeekTo(0));
      cJQRefPtr<cJQPropertySetUint32> back(new cJQPropertySetUint32());
      ASSERT_TRUE(back->Read(*r, nullptr));
      AnyFloat32 got;
      ASSERT_TRUE(back->CopyValue(1, got));
      // NaN is unequal even to itself, so it needs its own check.
      if (std::isnan(f))
        EXPECT_TRUE(std::isnan(got.Get())) << binary;
      else
        EXPECT_EQ(got.Get(), f) << binary;
    }
  }
}

TEST(PropModel, DamagedAndOddXmlDocumentsEndAsTheReferenceReaderSays) {
  DamagedXmlMatchesTheReference<std::string>(3000);
  DamagedXmlMatchesTheReference<uint32>(3000);
}

// The reader refuses an entry without a key, and its end tag then ends the
// whole set, so a document with an empty name would come back without it and
// without every entry after it. The write fails instead and writes nothing.
TEST(PropModel, AnEmptyNameFailsTheXmlWriteOnly) {
  cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
  ASSERT_TRUE(set->SetValue("", AnyUint32(1)));
  ASSERT_TRUE(set->SetValue("a", AnyUint32(2)));
  // The record starts with other content, so the comparison below shows that the failed write did
  // not clear or touch it.
  auto xml = Record(kTypePropertySetStringXML, std::string("old"));
  EXPECT_FALSE(set->Write(*xml, nullptr, false));
  EXPECT_EQ(std::string(xml->Bytes().begin(), xml->Bytes().end()), "old");

  auto binary = Record(kTypePropertySetString);
  ASSERT_TRUE(set->Write(*binary, nullptr, true));
  ASSERT_TRUE(binary->SeekTo(0));
  cJQRefPtr<cJQPropertySetString> back(new cJQPropertySetString());
  ASSERT_TRUE(back->Read(*binary, nullptr));
  // The binary form stores an empty name as a length of 0, so both entries come back.
  EXPECT_EQ(back->GetCount(), 2u);
  EXPECT_TRUE(back->HasValue(""));
}

// Every finite float's text reads back as the same float: the ten fraction
// digits kept are far finer than half a float step, also for tiny values.
TEST(PropModel, FloatTextsReadBackAsTheSameFloat) {
  std::mt19937 rng(12345);
  for (int i = 0; i < 200000; ++i) {
    // Odd rounds keep the sign and the 23 fraction bits and put in an exponent from 0 to 254; 255,
    // which means infinity or NaN, is left out. Even rounds may still draw it and are skipped.
    uint32 bits = static_cast<uint32>(rng());
    // Every exponent equally often, both signs.
    if (i % 2) bits = (bits & 0x807FFFFF) | (static_cast<uint32>(i / 2 % 255) << 23);
    float f = Bits(bits);
    if (!std::isfinite(f)) continue;
    const std::string text = AnyFormatFloat(f);
    ASSERT_EQ(text, FloatText(f)) << bits;
    std::unique_ptr<AnyValue> back(AnyValueFromText(kAnyTypeFloat32, text.c_str()));
    // Comparing bits and not values also checks that "-0" comes back with its sign.
    ASSERT_EQ(Bits(static_cast<AnyFloat32*>(back.get())->Get()), bits) << text;
  }
}

// Compare and Assign between seeded values of one type against the rules:
// unsigned and signed order, NaN unordered, false before true, texts as
// unsigned bytes then by length, string sets equal (1) or not (0).
TEST(PropModel, CompareAndAssignFollowTheValueRules) {
  Gen g(99);
  auto sign = [](sint32 v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
  for (int i = 0; i < 20000; ++i) {
    Value a = g.Any(), b = g.Any();
    // Random values are seldom equal, so one pair in four is made equal on purpose.
    if (g.U(4) == 0) b = a;
    std::unique_ptr<AnyValue> x(MakeAny(a)), y(MakeAny(b));
    if (a.type != b.type) {
      ASSERT_FALSE(x->Assign(*y));
      ASSERT_TRUE(SameValue(FromAny(*x), a)) << "a refused assignment changes nothing";
      continue;
    }
    int want;
    switch (a.type) {
      case kAnyTypeUint32: want = a.u < b.u ? -1 : a.u > b.u; break;
      case kAnyTypeSint32: {
        // The bits are read as signed again, so 0xFFFFFFFF is -1 and sorts below 0.
        sint32 p = static_cast<sint32>(a.u), q = static_cast<sint32>(b.u);
        want = p < q ? -1 : p > q;
        break;
      }
      case kAnyTypeFloat32: {
        float p = Bits(a.u), q = Bits(b.u);
        // Pairs that are neither less nor greater give 0, which includes 0.0f against -0.0f
        // although their bits differ.
        want = p < q ? -1 : (p > q ? 1 : 0);
        break;
      }
      case kAnyTypeBoolean: want = a.u < b.u ? -1 : a.u > b.u; break;
      case kAnyTypeString: {
        want = 0;
        for (size_t k = 0; k < std::min(a.s.size(), b.s.size()) && !want; ++k)
          want = sign(static_cast<unsigned char>(a.s[k]) - static_cast<unsigned char>(b.s[k]));
        if (!want) want = sign(static_cast<sint32>(a.s.size()) - static_cast<sint32>(b.s.size()));
        break;
      }
      default: want = a == b ? 1 : 0;
    }
    sint32 got = x->Compare(*y);
    // Only the sign of an ordering counts, as Compare may return any magnitude; for string sets
    // the exact 1 or 0 is required.
    ASSERT_EQ(a.type == kAnyTypeStringSet ? got : sign(got), want) << std::hex << a.type;
    ASSERT_TRUE(x->Assign(*y));
    ASSERT_TRUE(SameValue(FromAny(*x), b));
  }
}
