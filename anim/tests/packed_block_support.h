#pragma once
// A hand-written packed block of format 6 (our own bytes): two targets, three
// four-curve channels covering every key kind code, one IK chain with one IK
// target, two event keys. Offsets of the parts the tests mutate are kept.
// No test framework here: the fuzz seed maker writes the same block.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "anim/data/AnimResourceConst.h"
#include "anim/runtime/BoneNameHash.h"

namespace animtest {

// Little-endian bytes, built by hand.
struct PB {
  std::string b;
  PB& u8(uint8 v) {
    b.push_back(char(v));
    return *this;
  }
  PB& u32(uint32 v) {
    for (int i = 0; i < 4; ++i) b.push_back(char(uint8(v >> (8 * i))));
    return *this;
  }
  PB& f32(float32 v) {
    uint32 bits;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
  }
  PB& str(const std::string& s) {  // lengths below 128 only
    b.push_back(char(s.size()));
    b += s;
    return *this;
  }
  PB& raw(const std::string& s) {
    b += s;
    return *this;
  }
};

struct sPackedBlock {
  std::string bytes;
  uint32 targetsAt = 0, channelsAt = 0, componentsAt = 0, keysAt = 0, chainsAt = 0, ikAt = 0, eventsAt = 0;
  uint32 channelNamesAt = 0;
};

inline PB& U16(PB& b, uint32 v) { return b.u8(uint8(v)).u8(uint8(v >> 8)); }

// The kind codes of the three channels' components.
constexpr uint32 kBlockCodes[3][4] = {{0, 4, 12, 16}, {1, 5, 13, 17}, {2, 6, 14, 18}};

inline sPackedBlock MakePackedBlock() {
  sPackedBlock p;
  PB b;
  // Header.
  U16(b, 1000);
  U16(b, 2);
  U16(b, 2);
  b.u8(4).u8(6).u8(0x05).u8(7).u8(11).u8(3);
  b.u32(kPackedFiller).u32(kPackedFiller).u32(kPackedFiller).u32(kPackedFiller);
  for (float32 f : {0.5f, 3.0f, 0.25f, 5.0f, 6.0f, 8.0f, 0.7f, 9.0f, 10.0f}) b.f32(f);
  // Names "run" and "walk": (3 + 4 - 2) AND 3 = 1 padding byte.
  b.raw(std::string("run\0walk\0", 9)).u8(0);
  // Targets: "hip" (kind 1, two channels, one chain), "face" (kind 7).
  p.targetsAt = uint32(b.b.size());
  b.u32(kPackedFiller).u32(kPackedFiller);
  U16(b, 1);
  U16(b, 2);
  b.u8(1).u8(1);
  U16(b, 3);
  b.u32(kPackedFiller).u32(kPackedFiller).u32(kPackedFiller);
  b.u32(kPackedFiller).u32(kPackedFiller);
  U16(b, 7);
  U16(b, 1);
  b.u8(0).u8(1);
  U16(b, 4);
  b.u32(kPackedFiller).u32(kPackedFiller).u32(kPackedFiller);
  b.raw(std::string("hip\0face\0", 9)).u8(0);  // 9 bytes: 1 padding byte
  // Channels: attribute codes 0, 1, 2; type F4 (code 2), four components;
  // the first serves chain 0.
  p.channelsAt = uint32(b.b.size());
  const char* names[3] = {"l_hand", "pole", "r_eye"};
  for (uint32 c = 0; c < 3; ++c) {
    const uint32 word = 100 | 1u << 15 | (c == 2 ? 1u << 16 : 0) | c << 17 | 2u << 22 | (c == 0 ? 0u : 15u) << 25 |
                        4u << 29;
    b.u32(kPackedFiller).u32(kPackedFiller).u32(HashNameNoCase(names[c])).u32(kPackedFiller).u32(word);
    b.u32(kPackedFiller);
  }
  p.channelNamesAt = uint32(b.b.size());
  b.raw(std::string("l_hand\0pole\0r_eye\0", 18)).u8(0).u8(1);  // 18 bytes: 2 padding bytes
  // Components: baked curves of four keys, the others of two.
  p.componentsAt = uint32(b.b.size());
  for (uint32 c = 0; c < 3; ++c)
    for (uint32 code : kBlockCodes[c]) {
      U16(b, (code & 3) == 0 ? 4 : 2);
      b.u8(uint8(code | (c == 1 && code == 1 ? 0x20 : 0))).u8(0).u32(kPackedFiller);
    }
  p.keysAt = uint32(b.b.size());
  for (uint32 c = 0; c < 3; ++c)
    for (uint32 code : kBlockCodes[c]) {
      const uint32 encoding = (code >> 2) & 7, tangent = code & 3;
      if (tangent == 0) {
        for (uint32 i = 0; i < 4; ++i) {
          if (encoding == kPackedFloat)
            b.f32(float32(i));
          else
            U16(b, uint16(EncodePackedValue(float32(i), encoding, false)));
        }
        continue;
      }
      // Keys at 0 and 100 ms with values -1.5 and 2, slopes 0.01 and -0.02
      // (and out-slopes twice those).
      const float32 values[2] = {-1.5f, 2.0f}, slopes[2] = {0.01f, -0.02f};
      for (uint32 i = 0; i < 2; ++i) {
        const uint32 time = i * 100;
        if (encoding == kPackedFloat) {
          U16(b, time);
          b.f32(values[i]);
        } else {
          b.u32(MakeTimeValueWord(time, EncodePackedValue(values[i], encoding, true)));
        }
        U16(b, EncodePackedSlope(slopes[i]));
        if (tangent == 2) U16(b, EncodePackedSlope(2 * slopes[i]));
      }
    }
  // The chain "l_arm" of target 0 with one IK target; strategy id 0.
  p.chainsAt = uint32(b.b.size());
  b.u32(kPackedFiller).u32(kPackedFiller);
  U16(b, 0);
  U16(b, 1);
  b.u32(HashNameNoCase("l_arm")).u8(0).u32(HashNameNoCase("r_arm")).u8(0).u32(0);
  for (const char* n : {"l_shoulder", "r_shoulder", "l_hand", "r_hand", "pole", "", "", "arm_aux"})
    b.u32(HashNameNoCase(n)).u8(0);
  b.u32(kPackedFiller);
  p.ikAt = uint32(b.b.size());
  b.u32(kPackedFiller).u32(kPackedFiller);
  U16(b, 0);
  U16(b, 0);
  b.u8(0);
  for (const char* n : {"", "", "l_hand", "", "hand_ctr", ""}) b.u32(HashNameNoCase(n)).u8(0);
  // Events: 100 ms id 3 "foot=l\n", 250 ms id -2 "".
  p.eventsAt = uint32(b.b.size());
  b.u32(kPackedFiller);
  U16(b, 100);
  U16(b, 3);
  U16(b, 7);
  b.u32(kPackedFiller);
  b.u32(kPackedFiller);
  U16(b, 250);
  U16(b, 0xFFFE);
  U16(b, 0);
  b.u32(kPackedFiller);
  b.raw(std::string("foot=l\n\0\0", 9));
  p.bytes = b.b;
  return p;
}

// A hand-written block of version 3, 4 or 5: one target "hip" with one
// float channel "l_hand" (mirrored "r_hand") of two keys at 0 and 100 ms
// with values 1 and 3. Version 3 stores the keys as floats with tangents
// 0.5 and 0.25; versions 4 and 5 as continuous "9.7" words with stored
// tangents 16 and 8 (x 0.03125) or slope codes of 0.01 and 0.03.
inline std::string MakeOldPackedBlock(uint32 version, uint32 encoding = 0) {
  PB b;
  U16(b, 500);
  U16(b, 1);
  U16(b, 0);
  b.u8(0).u8(uint8(version)).u8(0).u8(0).u8(0).u8(1);
  for (int i = 0; i < 4; ++i) b.u32(kPackedFiller);
  for (int i = 0; i < 9; ++i) b.f32(0.0f);
  b.raw(std::string("a\0\0", 3)).u8(0).u8(1).u8(2);
  b.u32(kPackedFiller).u32(kPackedFiller);
  U16(b, 1);
  U16(b, 1);
  b.u8(0).u8(0);
  U16(b, 3);
  b.u32(kPackedFiller).u32(kPackedFiller).u32(kPackedFiller);
  b.raw(std::string("hip\0", 4));
  // The 60-byte channel record.
  b.u32(kPackedFiller).u32(kPackedFiller).u8(0).u8(0);
  U16(b, 0);
  U16(b, 6);
  U16(b, 6);
  U16(b, 0);
  b.u8(0).u8(0);
  b.u32(HashNameNoCase("l_hand")).u32(HashNameNoCase("r_hand")).u32(0).u32(0x9B5B3506).u32(0x3C163443);
  b.u32(kPackedFiller).u32(kPackedFiller).u32(kPackedFiller);
  U16(b, 100);
  b.u8(1).u8(1).u32(kPackedFiller);
  b.raw(std::string("l_hand\0r_hand\0\0", 15)).u8(0).u8(1).u8(2);
  // The component and its keys.
  if (version == 3) {
    b.u32(2).u32(kPackedFiller);
    for (float32 f : {0.0f, 1.0f, 0.5f, 0.5f, 100.0f, 3.0f, 0.25f, 0.25f}) b.f32(f);
  } else {
    b.u32(2 | 1u << 16 | encoding << 18).u32(kPackedFiller);
    const float32 scale = encoding == 0 ? 128.0f : encoding == 1 ? 2048.0f : 256.0f;
    b.u32(MakeTimeValueWord(0, sint32(1.0f * scale)));
    U16(b, version == 4 ? 16 : EncodePackedSlope(0.01f));
    b.u32(MakeTimeValueWord(100, sint32(3.0f * scale)));
    U16(b, version == 4 ? 8 : EncodePackedSlope(0.03f));
  }
  return b.b;
}

// A version-3 block like MakeOldPackedBlock's whose one channel is a rotation
// (three angle curves): curve 0 holds `keys` (time, value, in, out), the
// other two one key of 0 each.
inline std::string MakeOldRotationBlock(const std::vector<std::array<float32, 4>>& keys) {
  std::string b = MakeOldPackedBlock(3);
  // Cut at the component records: header, names, target and channel record
  // and texts stay; the type and component count change in place.
  const size_t channel = 64 + 6 + 28 + 4;
  std::string head = b.substr(0, channel + 60 + 15 + 3);
  auto put32 = [&](size_t at, uint32 v) { std::memcpy(&head[at], &v, 4); };
  put32(channel + 36, 0x1B115B24);  // the rotation channel type
  head[channel + 55] = 3;
  PB tail;
  tail.u32(uint32(keys.size())).u32(kPackedFiller);
  for (int c = 1; c < 3; ++c) tail.u32(1).u32(kPackedFiller);
  for (const auto& k : keys)
    for (float32 f : k) tail.f32(f);
  for (int c = 1; c < 3; ++c)
    for (int i = 0; i < 4; ++i) tail.f32(0.0f);
  return head + tail.b;
}

// The resource record of a block: framing, descriptor, resource block, the
// size word and the block.
inline std::string PackedRecord(const std::string& block, uint32 version = 6, const char* name = "run_anim") {
  PB b;
  b.u32(0xFFFF0001).u32(0).u32(1).u32(kTypeAnimResourceConst);
  b.str("cAnimResourceConst").u32(kTypeAnimResourceConst).u32(version);
  b.str("cSGResource").u32(0).u32(2).str(name).u32(uint32(block.size()));
  return b.b + block;
}

}  // namespace animtest
