#pragma once
// Test support: Debian's URW Type 1 fonts (fonts-urw-base35) as fixtures, and
// our own rewrites of them: the PFB's segments, a PFA whose eexec section is
// hexadecimal, and a font cut down to a few glyphs (fuzz seeds). Nothing here
// is linked into the program.
#include <string>
#include <vector>

#include "framework/core/JQTypes.h"

inline std::string UrwPfbPath(const std::string& name) { return "/usr/share/fonts/X11/Type1/" + name + ".pfb"; }
inline std::string UrwT1Path(const std::string& name) { return "/usr/share/fonts/type1/urw-base35/" + name + ".t1"; }

struct cPfbSegment {
  int type = 0;  // 1 text, 2 binary
  std::string bytes;
};

// The segments of a well-formed PFB (empty when it is not one).
inline std::vector<cPfbSegment> PfbSegments(const std::vector<uint8>& pfb) {
  std::vector<cPfbSegment> out;
  size_t at = 0;
  while (at + 2 <= pfb.size() && pfb[at] == 0x80 && pfb[at + 1] != 3) {
    if (at + 6 > pfb.size()) return {};
    const size_t n = size_t(pfb[at + 2]) | size_t(pfb[at + 3]) << 8 | size_t(pfb[at + 4]) << 16 |
                     size_t(pfb[at + 5]) << 24;
    if (n > pfb.size() - at - 6) return {};
    out.push_back({pfb[at + 1], std::string(pfb.begin() + long(at + 6), pfb.begin() + long(at + 6 + n))});
    at += 6 + n;
  }
  return out;
}

// A PFA of the PFB: its binary segments written as hexadecimal digits, 64 to a line.
inline std::string HexPfa(const std::vector<cPfbSegment>& segments) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const cPfbSegment& s : segments) {
    if (s.type != 2) {
      out += s.bytes;
      continue;
    }
    for (size_t i = 0; i < s.bytes.size(); ++i) {
      out += digits[uint8(s.bytes[i]) >> 4];
      out += digits[uint8(s.bytes[i]) & 15];
      if (i % 32 == 31) out += '\n';
    }
    out += '\n';
  }
  return out;
}

inline std::string EexecCipher(const std::string& bytes, bool decrypt) {
  std::string out = bytes;
  uint16 r = 55665;
  for (char& ch : out) {
    const uint8 in = uint8(ch);
    const uint8 result = uint8(in ^ (r >> 8));
    const uint8 cipher = decrypt ? in : result;
    r = uint16((cipher + r) * 52845u + 22719u);
    ch = char(result);
  }
  return out;
}

// The parts of a binary-eexec font (a .t1 file): the clear text through the
// line break after "eexec" (type 1), the binary section (type 2) and the
// trailer from its run of '0' digits on (type 1). Empty when not found.
inline std::vector<cPfbSegment> SplitEexec(const std::string& text) {
  size_t start = text.find("currentfile eexec");
  if (start == std::string::npos) return {};
  start += 17;
  while (start < text.size() && (text[start] == '\r' || text[start] == '\n')) ++start;
  const size_t end = text.find("0000000000", start);
  if (end == std::string::npos) return {};
  return {{1, text.substr(0, start)}, {2, text.substr(start, end - start)}, {1, text.substr(end)}};
}

// A PFB file of the segments.
inline std::string PfbBytes(const std::vector<cPfbSegment>& segments) {
  std::string pfb;
  for (const cPfbSegment& s : segments) {
    pfb += char(0x80);
    pfb += char(s.type);
    for (int shift = 0; shift < 32; shift += 8) pfb += char((s.bytes.size() >> shift) & 255);
    pfb += s.bytes;
  }
  pfb += char(0x80);
  pfb += char(3);
  return pfb;
}

// Cuts a binary-eexec Type 1 font (a .t1 file) down to the named glyphs, its
// Subrs and private values kept; answers the new binary-eexec font, or an
// empty string when the font's layout is not the one expected.
inline std::string CutType1Font(const std::vector<uint8>& t1, const std::vector<std::string>& keep) {
  const std::vector<cPfbSegment> parts = SplitEexec(std::string(t1.begin(), t1.end()));
  if (parts.empty()) return {};
  const std::string plain = EexecCipher(parts[1].bytes, true);
  const size_t dict = plain.find("/CharStrings ");
  if (dict == std::string::npos) return {};
  const size_t begin = plain.find("begin", dict);
  if (begin == std::string::npos) return {};
  std::string kept;
  int count = 0;
  size_t at = begin + 5;
  while (true) {
    const size_t slash = plain.find('/', at);
    const size_t rd = plain.find(" RD ", at);
    if (slash == std::string::npos || rd == std::string::npos || slash > rd) break;
    const std::string name = plain.substr(slash + 1, plain.find(' ', slash) - slash - 1);
    const size_t lengthAt = plain.rfind(' ', rd - 1) + 1;
    const size_t length = std::stoul(plain.substr(lengthAt, rd - lengthAt));
    const size_t lineEnd = plain.find('\n', rd + 4 + length);
    if (lineEnd == std::string::npos) break;
    const size_t after = lineEnd + 1;
    for (const std::string& k : keep)
      if (k == name) {
        kept += plain.substr(slash, after - slash);
        ++count;
      }
    at = after;
  }
  const std::string out = plain.substr(0, dict) + "/CharStrings " + std::to_string(count) + " dict dup begin\n" +
                          kept + plain.substr(at);
  return parts[0].bytes + EexecCipher(out, false) + parts[2].bytes;
}
