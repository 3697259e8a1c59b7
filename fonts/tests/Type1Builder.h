#pragma once
// Test-only Type 1 font writer: charstring programs in the published number
// encoding, encrypted with the charstring and eexec ciphers into a font text
// (binary or hexadecimal eexec section). Used by the tests and the fuzz seeds.
#include <string>
#include <utility>
#include <vector>

#include "framework/core/JQTypes.h"

// Charstring program builder: numbers in the published encoding, then operators.
struct cType1Program {
  std::string bytes;
  cType1Program& N(sint32 v) {
    if (v >= -107 && v <= 107) {
      bytes += char(v + 139);
    } else if (v >= 108 && v <= 1131) {
      bytes += char(247 + ((v - 108) >> 8));
      bytes += char((v - 108) & 255);
    } else if (v <= -108 && v >= -1131) {
      bytes += char(251 + ((-v - 108) >> 8));
      bytes += char((-v - 108) & 255);
    } else {
      bytes += char(255);
      for (int s = 24; s >= 0; s -= 8) bytes += char((uint32(v) >> s) & 255);
    }
    return *this;
  }
  cType1Program& Op(int op) {
    bytes += char(op);
    return *this;
  }
  cType1Program& Esc(int op) {
    bytes += char(12);
    bytes += char(op);
    return *this;
  }
};

inline std::string Encrypt(const std::string& plain, uint16 r) {
  std::string out = plain;
  for (char& ch : out) {
    const uint8 c = uint8(uint8(ch) ^ (r >> 8));
    r = uint16((c + r) * 52845u + 22719u);
    ch = char(c);
  }
  return out;
}

// "n RD <charstring-encrypted bytes with four leading bytes>", or the plain
// program bytes for a font whose lenIV is -1.
inline std::string Program(const cType1Program& cs, bool plain = false) {
  const std::string body = plain ? cs.bytes : Encrypt(std::string(4, '\0') + cs.bytes, 4330);
  return std::to_string(body.size()) + " RD " + body;
}

struct cType1Fixture {
  std::vector<std::pair<std::string, cType1Program>> glyphs;
  std::vector<cType1Program> subrs;
  std::string encoding = "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
                         "dup 65 /A put\ndup 102 /f put\nreadonly def\n";
  std::string privateExtra;
  bool hex = false;
  bool plainCharstrings = false;  // lenIV -1: programs not encrypted

  std::string Private() const {
    std::string p = std::string(4, 'x') + "dup /Private 8 dict dup begin\n/lenIV " +
                    (plainCharstrings ? "-1" : "4") + " def\n" + privateExtra;
    if (!subrs.empty()) {
      p += "/Subrs " + std::to_string(subrs.size()) + " array\n";
      for (size_t i = 0; i < subrs.size(); ++i) p += "dup " + std::to_string(i) + " " + Program(subrs[i], plainCharstrings) + " NP\n";
      p += "ND\n";
    }
    p += "2 index /CharStrings " + std::to_string(glyphs.size()) + " dict dup begin\n";
    for (const auto& [name, cs] : glyphs) p += "/" + name + " " + Program(cs, plainCharstrings) + " ND\n";
    p += "end\nend\nmark currentfile closefile\n";
    return p;
  }
  std::string Text() const {
    std::string t = "%!PS-AdobeFont-1.0: Test 001\n/FontName /Test def\n/FullName (Test Regular) readonly def\n"
                    "/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n" +
                    encoding + "currentdict end\ncurrentfile eexec\n";
    const std::string cipher = Encrypt(Private(), 55665);
    if (!hex) return t + cipher + std::string(64, '0') + "\ncleartomark\n";
    static const char* digits = "0123456789abcdef";
    for (size_t i = 0; i < cipher.size(); ++i) {
      t += digits[uint8(cipher[i]) >> 4];
      t += digits[uint8(cipher[i]) & 15];
      if (i % 32 == 31) t += '\n';
    }
    return t + "\ncleartomark\n";
  }
};

inline cType1Fixture Type1BasicFont() {
  cType1Fixture f;
  f.glyphs.push_back({".notdef", cType1Program().N(0).N(500).Op(13).Op(14)});
  // A: a 400 x 500 box at x 50.
  f.glyphs.push_back(
      {"A", cType1Program().N(50).N(600).Op(13).N(0).Op(22).N(500).Op(7).N(400).Op(6).N(-500).Op(7).Op(9).Op(14)});
  // f: fourteen nested subroutines, each drawing one (10, 20) step.
  f.glyphs.push_back({"f", cType1Program().N(0).N(300).Op(13).N(0).Op(10).Op(9).Op(14)});
  // Not in any encoding: a code of 256 or above.
  f.glyphs.push_back({"widget", cType1Program().N(0).N(700).Op(13).N(100).Op(22).N(100).N(0).N(0).N(100).N(100).N(0).Op(8)
                                     .Op(9).Op(14)});
  for (int k = 0; k < 14; ++k) {
    cType1Program s;
    s.N(10).N(20).Op(5);
    if (k < 13) s.N(k + 1).Op(10);
    s.Op(11);
    f.subrs.push_back(s);
  }
  return f;
}
