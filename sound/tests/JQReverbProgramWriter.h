/*
 * Builds the bytes of a software reverb program for tests from a map of channel counts to
 * variants. WriteReverbProgram reserves the 56-byte header and enters the counts, then appends
 * each variant's node records followed by its link records, in rising channel order.
 * ReverbRecordBytes decides whether a node is written in its short or long form.
 */
#pragma once
// Test support: writes software reverb programs from a small description (big-endian
// header of 14 words, the variants' node records and link records).
#include <cstdint>
#include <map>
#include <vector>

namespace nJQSoundLibTest {

struct ReverbNodeSpec {
  uint8_t kind;
  uint8_t code;  // output code, 0 = none
  int16_t p2 = 0, p4 = 0, p6 = 0;
};
struct ReverbLinkSpec {
  uint32_t src, dst;
  uint8_t srcPort = 1, dstPort = 1;
};
struct ReverbVariantSpec {
  std::vector<ReverbNodeSpec> nodes;
  std::vector<ReverbLinkSpec> links;
};

// Kinds outside the table count as 4 bytes, the short form without p4 and p6.
inline uint32_t ReverbRecordBytes(uint8_t kind) {
  static const uint32_t k[10] = {4, 8, 4, 4, 8, 8, 4, 8, 4, 4};
  return kind < 10 ? k[kind] : 4;
}

// variants: output channel count (1..6) -> variant.
inline std::vector<uint8_t> WriteReverbProgram(const std::map<int, ReverbVariantSpec>& variants, uint8_t version = 1) {
  std::vector<uint8_t> p(56, 0);
  auto put32 = [](uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  auto put16 = [](std::vector<uint8_t>& v, int16_t x) {
    v.push_back(static_cast<uint8_t>(static_cast<uint16_t>(x) >> 8));
    v.push_back(static_cast<uint8_t>(x));
  };
  p[2] = version;
  for (const auto& [n, v] : variants) {
    // Node counts fill words 2 to 7, link counts words 8 to 13: for n = 2 they go to bytes 12 and
    // 36. Keys must lie in 1 to 6, or the counts land elsewhere.
    put32(p.data() + 4 * (1 + n), static_cast<uint32_t>(v.nodes.size()));
    put32(p.data() + 4 * (7 + n), static_cast<uint32_t>(v.links.size()));
  }
  for (int n = 1; n <= 6; ++n) {
    auto it = variants.find(n);
    if (it == variants.end()) continue;
    for (const ReverbNodeSpec& node : it->second.nodes) {
      p.push_back(node.kind);
      p.push_back(node.code);
      put16(p, node.p2);
      if (ReverbRecordBytes(node.kind) == 8) {
        put16(p, node.p4);
        put16(p, node.p6);
      }
    }
    for (const ReverbLinkSpec& l : it->second.links) {
      uint8_t r[12] = {};
      put32(r, l.src);
      put32(r + 4, l.dst);
      r[8] = l.srcPort;
      r[9] = l.dstPort;
      p.insert(p.end(), r, r + 12);
    }
  }
  return p;
}

}  // namespace nJQSoundLibTest
