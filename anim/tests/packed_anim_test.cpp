// The packed animation: key encodings, a hand-written block read and written
// back byte for byte, the read-only views answering as the editable objects,
// refused blocks, and a packed record loaded by key from a package.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "anim/tests/anim_resource_support.h"
#include "anim/tests/packed_block_support.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceKey.h"

using namespace animtest;

namespace {

// A fixed-point code is the value times a scale, saturated at whole units that reach one further
// up than down. Fine stops at 7 and -6, medium at 31 and -30, coarse at 255 and -254, or at 511
// and -510 with a time. So 7.5 in fine becomes 7 * 4096 = 28672, and 9 in fine with a time becomes
// 7 * 8192 = 57344.
TEST(PackedKeys, FixedPointSaturationAndSlopeCodes) {
  struct sValue {
    float32 value;
    uint32 encoding;
    bool withTime;
    sint32 code;
  } const values[] = {
      {7.5f, kPackedFixedFine, false, 28672},     {-9.0f, kPackedFixedFine, false, -24576},
      {300.0f, kPackedFixedCoarse, false, 32640}, {-300.0f, kPackedFixedCoarse, false, -32512},
      {600.0f, kPackedFixedCoarse, true, 65408},  {-600.0f, kPackedFixedCoarse, true, -65280},
      {40.0f, kPackedFixedMedium, false, 31744},  {-40.0f, kPackedFixedMedium, false, -30720},
      {40.0f, kPackedFixedMedium, true, 63488},   {-40.0f, kPackedFixedMedium, true, -61440},
      {9.0f, kPackedFixedFine, true, 57344},      {-9.0f, kPackedFixedFine, true, -49152},
      {-1.5f, kPackedFixedCoarse, true, -192},    {0.00390625f, kPackedFixedCoarse, false, 1},
      {-0.00390625f, kPackedFixedCoarse, false, -1}, {NAN, kPackedFixedFine, false, 0},
  };
  // The small coarse values pin the rounding: 0.00390625 * 128 is exactly half a step and goes
  // away from zero, to 1 or -1. A NaN encodes as 0.
  for (const auto& v : values)
    EXPECT_EQ(EncodePackedValue(v.value, v.encoding, v.withTime), v.code) << v.value << " " << v.encoding;
  // Saturation loses the excess for good: 7.5 went in and 7 comes back.
  EXPECT_EQ(DecodePackedValue(28672, kPackedFixedFine, false), 7.0f);

  // The time-value word of 1000 ms and -1.5.
  const uint32 word = MakeTimeValueWord(1000, EncodePackedValue(-1.5f, kPackedFixedCoarse, true));
  // The time takes the low 15 bits and the signed value the 17 above them. The cast to unsigned
  // makes the shift of -192 wrap in a defined way, and an arithmetic shift right by 15 brings -192
  // back.
  EXPECT_EQ(word, 1000u + (uint32(-192) << 15));
  Bytes key;
  // Two zero bytes of slope complete the six-byte key of code 1, coarse values with one slope for
  // both sides.
  key.u32(word).u8(0).u8(0);
  // The tangents start at 9 so that the zeros below prove they were written. A single key has no
  // neighbour on either side, hence no tangent.
  float32 t = 0, v = 0, in = 9, out = 9;
  ASSERT_TRUE(DecodePackedKey(1, reinterpret_cast<const uint8*>(key.b.data()), 1, 0, &t, &v, &in, &out));
  EXPECT_EQ(t, 1000.0f);
  EXPECT_EQ(v, -1.5f);
  EXPECT_EQ(in, 0.0f);
  EXPECT_EQ(out, 0.0f);

  // A slope code has a sign bit, five exponent bits e and ten mantissa bits m, and stands for m *
  // 2^(e - 31). For 1.0 that is 512 * 2^(22 - 31) = 1, and for -0.5 it is 512 * 2^(21 - 31) with
  // the sign bit set. The largest magnitude is 1023, where 2000 saturates.
  struct sSlope {
    float32 slope;
    uint16 code;
    float32 decoded;
  } const slopes[] = {
      {1.0f, 22 * 1024 + 512, 1.0f}, {2000.0f, 0x7FFF, 1023.0f}, {-2000.0f, 0xFFFF, -1023.0f},
      {0.0f, 0, 0.0f},               {-0.5f, 0x8000 | (21 * 1024 + 512), -0.5f},
  };
  for (const auto& s : slopes) {
    EXPECT_EQ(EncodePackedSlope(s.slope), s.code) << s.slope;
    EXPECT_EQ(DecodePackedSlope(s.code), s.decoded) << s.slope;
  }
  // Baked key times and sizes.
  EXPECT_EQ(PackedBakedKeyTime(1), 33u);
  EXPECT_EQ(PackedBakedKeyTime(3), 100u);
  EXPECT_EQ(PackedBakedKeyTime(4), 133u);
  // A size of 0 marks a code with no layout: 3, 7 and 63 have the tangent kind 3, while 8 and 20
  // have the encodings 2 and 5.
  for (uint32 code : {3u, 7u, 8u, 20u, 63u}) EXPECT_EQ(PackedKeySize(code), 0u) << code;
  // The key data is null here, so the code has to be refused before a byte is read.
  EXPECT_FALSE(DecodePackedKey(3, nullptr, 5, 0, &t, &v, &in, &out));
  EXPECT_EQ(v, -1.5f) << "a code without key data leaves the outputs alone";
}

// The key layouts decoded straight from the format over seeded curves of
// every kind code, at every index (the first, inner ones, the last, a
// single key): times, values and tangents are the same floats, the segment
// decoder agrees with the two keys it joins, and nothing decoded from finite
// stored values is a NaN. All products are single float multiplications of
// the stored numbers, so the comparison is exact.
TEST(PackedKeys, DecodingFollowsTheLayoutOverSeededCurves) {
  // A constant seed repeats the same curves from run to run, so a failing code and key index can
  // be looked at again.
  std::mt19937 rng(20261220);
  // The readers put words together from single bytes, low byte first, because keys of 2, 6 or 10
  // bytes leave their fields unaligned.
  auto u16 = [](const uint8* p) { return uint32(p[0] | p[1] << 8); };
  auto u32 = [&](const uint8* p) { return u16(p) | u16(p + 2) << 16; };
  auto f32 = [&](const uint8* p) {
    const uint32 b = u32(p);
    float32 f;
    std::memcpy(&f, &b, 4);
    return f;
  };
  // The reference form of the slope code. Even the top exponent gives a finite number, 1023 * 2^0,
  // so random bytes can serve as slopes without being filtered.
  auto slope = [](uint32 code) {
    const float32 m = float32(code & 1023) * std::ldexp(1.0f, sint32((code >> 10) & 31) - 31);
    return (code & 0x8000) ? -m : m;
  };
  // Indexed by encoding. The zeros at 2 and 4 do not enter a result: the code list has no encoding
  // 2, and floats, encoding 4, are read unscaled.
  const float32 scaleBaked[5] = {1.0f / 128, 1.0f / 1024, 0, 1.0f / 4096, 0};
  // Timed values have 17 bits instead of 16. Medium and fine spend the extra bit on precision,
  // which halves their step, while coarse keeps its step and doubles its range.
  const float32 scaleTimed[5] = {1.0f / 128, 1.0f / 2048, 0, 1.0f / 8192, 0};
  // A code is the tangent kind in the low two bits with the encoding above it, so 14 is encoding 3
  // with tangent kind 2. The list is ordered by tangent kind: four baked codes, four with one
  // slope and four with two.
  const uint32 codes[] = {0, 4, 12, 16, 1, 5, 13, 17, 2, 6, 14, 18};
  for (int round = 0; round < 400; ++round) {
    const uint32 code = codes[round % 12];
    const uint32 tangent = code & 3, encoding = (code >> 2) & 7;
    const uint32 size = PackedKeySize(code);
    ASSERT_GT(size, 0u);
    // Between 1 and 10 keys, so that curves with a lone key, where both tangents are 0, come up as
    // well.
    const uint32 count = 1 + uint32(std::uniform_int_distribution<int>(0, 9)(rng));
    std::vector<uint8> bytes(size_t(size) * count);
    for (auto& b : bytes) b = uint8(std::uniform_int_distribution<int>(0, 255)(rng));
    // Float values stay finite; times of timed keys rise (with repeats).
    uint32 t = uint32(std::uniform_int_distribution<int>(0, 500)(rng));
    for (uint32 i = 0; i < count; ++i) {
      uint8* k = bytes.data() + size_t(i) * size;
      if (encoding == kPackedFloat) {
        // Random bytes could form a NaN, which compares unequal even to itself, so float values
        // are drawn from a finite range and written over them. They sit at the start of a baked
        // key and behind the 16-bit time of a timed one.
        const float32 v = std::uniform_real_distribution<float32>(-1e4f, 1e4f)(rng);
        std::memcpy(k + (tangent == 0 ? 0 : 2), &v, 4);
      }
      if (tangent != 0) {
        // A float key has a full 16-bit time. In a fixed-point key bit 15 already belongs to the
        // value, so the time is masked to 15 bits. Times reach at most 500 + 9 * 900 = 8600, which
        // fits both.
        k[0] = uint8(t), k[1] = uint8((t >> 8) & (encoding == kPackedFloat ? 0xFF : 0x7F));
        // About one step in four is 0, which puts two keys at the same time and makes a segment of
        // no length, where slope times length must give 0.
        t += uint32(std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? 0 : std::uniform_int_distribution<int>(1, 900)(rng));
      }
    }
    auto timeOf = [&](uint32 i) -> float32 {
      const uint8* k = bytes.data() + size_t(i) * size;
      // Baked keys store no time, it follows from the index at 30 keys a second. The small addend
      // keeps the cut to whole ms from falling short: index 2 gives 66.83 and so 66, index 3 gives
      // 100.17 and so 100.
      if (tangent == 0) return float32(sint32(float32(i) * 33.333332f + 0.16666667f));
      return float32(encoding == kPackedFloat ? u16(k) : (u16(k) & 0x7FFF));
    };
    auto valueOf = [&](uint32 i) -> float32 {
      const uint8* k = bytes.data() + size_t(i) * size;
      if (encoding == kPackedFloat) return f32(k + (tangent == 0 ? 0 : 2));
      if (tangent == 0) return float32(sint16(u16(k))) * scaleBaked[encoding];
      // The word is made signed before the shift, so the 15 time bits drop out and the sign of the
      // value is carried down.
      return float32(sint32(u32(k)) >> 15) * scaleTimed[encoding];
    };
    for (uint32 i = 0; i < count; ++i) {
      SCOPED_TRACE("code " + std::to_string(code) + " key " + std::to_string(i) + " of " + std::to_string(count));
      const uint8* k = bytes.data() + size_t(i) * size;
      float32 wantIn = 0, wantOut = 0;
      if (tangent == 0) {
        // Baked keys store no slope either. A tangent is the plain difference to the neighbouring
        // value, and the outer side of the first and last key stays 0.
        if (i > 0) wantIn = valueOf(i) - valueOf(i - 1);
        if (i + 1 < count) wantOut = valueOf(i + 1) - valueOf(i);
      } else {
        // The slopes follow the value: at byte 6 after a 2-byte time and a 4-byte float, at byte 4
        // after the shared word. Tangent kind 2 has a second slope for the way out, kind 1 uses
        // the one slope on both sides.
        const uint8* sl = k + (encoding == kPackedFloat ? 6 : 4);
        const float32 inSlope = slope(u16(sl)), outSlope = tangent == 2 ? slope(u16(sl + 2)) : inSlope;
        // Slopes are per ms and tangents span a whole segment, so each is scaled by the length of
        // its own side: 0.01 over 100 ms is a tangent of 1.
        if (i > 0) wantIn = inSlope * (timeOf(i) - timeOf(i - 1));
        if (i + 1 < count) wantOut = outSlope * (timeOf(i + 1) - timeOf(i));
      }
      float32 time = -1, value = -1, in = -1, out = -1;
      ASSERT_TRUE(DecodePackedKey(code, bytes.data(), count, i, &time, &value, &in, &out));
      EXPECT_EQ(time, timeOf(i));
      EXPECT_EQ(value, valueOf(i));
      EXPECT_EQ(in, wantIn);
      EXPECT_EQ(out, wantOut);
      EXPECT_EQ(DecodePackedKeyTime(code, bytes.data(), i), timeOf(i));
      // Kept apart from the comparisons above so that a NaN is reported as such and not just as a
      // mismatch.
      EXPECT_FALSE(std::isnan(value) || std::isnan(in) || std::isnan(out));
      if (i + 1 < count) {
        // The segment decoder gives the out-tangent of key i and the
        // in-tangent of key i + 1 as the key decoder does.
        float32 times[2], values[2], segOut = 0, segIn = 0, t1, v1, in1, out1;
        ASSERT_TRUE(DecodePackedSegment(code, bytes.data(), count, i, times, values, &segOut, &segIn));
        ASSERT_TRUE(DecodePackedKey(code, bytes.data(), count, i + 1, &t1, &v1, &in1, &out1));
        EXPECT_EQ(times[0], time);
        EXPECT_EQ(times[1], t1);
        EXPECT_EQ(values[0], value);
        EXPECT_EQ(values[1], v1);
        EXPECT_EQ(segOut, out);
        EXPECT_EQ(segIn, in1);
      }
    }
    float32 time, value, in, out;
    // An index equal to the count is the first one past the end and has to be refused, not read.
    EXPECT_FALSE(DecodePackedKey(code, bytes.data(), count, count, &time, &value, &in, &out));
  }
}

class PackedAnimTest : public AnimResourceTest {
 protected:
  // Gives an empty reference when the record is refused, which is what the damage tests look for.
  // Callers pass temporary strings and go on using the resource afterwards, so the resource must
  // not depend on the record's memory once it is read.
  static cJQRefPtr<cAnimResourceConst> LoadPacked(const std::string& record) {
    cJQRefPtr<cAnimResourceConst> r(new cAnimResourceConst());
    cSGMemoryReader in(reinterpret_cast<const uint8*>(record.data()), record.size());
    if (!SGReadResourceRecord(r.get(), in)) return {};
    return r;
  }
};

TEST_F(PackedAnimTest, AHandWrittenBlockReadsAndWritesBackByteForByte) {
  const sPackedBlock block = MakePackedBlock();
  auto r = LoadPacked(PackedRecord(block.bytes));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetPackedSize(), block.bytes.size());
  EXPECT_EQ(Save(r.get()), PackedRecord(block.bytes));
  // Fillers and padding that differ are written in their proper form.
  std::string odd = block.bytes;
  // Both changed bytes carry no information: the block must still load, and saving it must give
  // the original bytes instead of passing the odd ones through.
  odd[12] = 'x';
  odd[73] = 9;  // the names' padding byte
  auto again = LoadPacked(PackedRecord(odd));
  ASSERT_TRUE(again);
  EXPECT_EQ(Save(again.get()), PackedRecord(block.bytes));
  EXPECT_EQ(r->GetCacheSize(), 1u);
  sPackedStatistics stats;
  r->GetPackedStatistics(stats);
  // The header's 64 bytes, then "run" and "walk" with their zero bytes. The sum, 73, is also the
  // offset of the padding byte changed above.
  EXPECT_EQ(stats.counters[0], 64u + 4 + 5);
  EXPECT_EQ(stats.counters[1], 56u);
  // Three channels, two on the hip and one on the face. The optional one is counted here and once
  // more in its own counter below.
  EXPECT_EQ(stats.counters[3], 180u) << "60 per channel";
  EXPECT_EQ(stats.counters[13], 60u) << "r_eye is an optional morph channel";
  EXPECT_EQ(stats.counters[9], 70u);
  EXPECT_EQ(stats.counters[10], 43u);
  EXPECT_EQ(stats.counters[11], 28u);
}

// Walks the whole tree that the packed resource shows through the ordinary interfaces: targets,
// channels, keys, IK chains and events. Where an editable object can do the same work, it is built
// from the view's own answers and the results are compared exactly.
TEST_F(PackedAnimTest, ViewsAnswerAsTheEditableObjects) {
  auto r = LoadPacked(PackedRecord(MakePackedBlock().bytes));
  ASSERT_TRUE(r);
  cIAnimResource* a = r.get();
  EXPECT_STREQ(a->GetName(), "run");
  EXPECT_STREQ(a->GetSecondName(), "walk");
  EXPECT_EQ(a->GetDuration(), 1000.0f);
  EXPECT_EQ(a->GetMode(), 11u);
  EXPECT_EQ(a->GetWord2(), 7u);
  EXPECT_TRUE(a->GetFlag1());
  EXPECT_FALSE(a->GetFlag2());
  EXPECT_EQ(a->GetPhase(), 0.25f);
  EXPECT_EQ(a->GetDirectionAngle(), 0.7f);
  EXPECT_EQ(a->GetValue10(), 10.0f);
  EXPECT_STREQ(a->GetTypeSuffix(), "_anim");
  a->SetMode(3);
  a->AddTarget(nullptr);
  EXPECT_EQ(a->GetMode(), 11u) << "editing does nothing";

  // Still two, since the AddTarget call above had no effect.
  ASSERT_EQ(a->GetTargetCount(), 2u);
  cIAnimTarget* hip = a->GetTarget(0);
  cIAnimTarget* face = a->GetTarget(1);
  EXPECT_STREQ(hip->GetName(), "hip");
  EXPECT_TRUE(hip->IsBoneTarget());
  EXPECT_EQ(a->FindTargetByKind(7, 0), face);
  EXPECT_EQ(a->FindNextBoneTarget(1), nullptr);
  EXPECT_EQ(a->CountBoneTargets(), 1u);
  EXPECT_EQ(a->FindTarget(face), 1);
  EXPECT_EQ(hip->GetOwnerResource(), r->GetPersistObject());
  // Both calls return 1, so the view keeps no running count. The test has to hold r for as long as
  // it uses a view taken from it.
  EXPECT_EQ(hip->AddRef(), 1u);
  EXPECT_EQ(hip->Release(), 1u);
  void* p = nullptr;
  ASSERT_TRUE(hip->QueryInterface(kIIDAnimTarget, &p));
  EXPECT_EQ(AnimFace<cIAnimTarget>(p), hip);
  EXPECT_EQ(hip->GetClassDescriptor().mnClassId, kClsidAnimTargetConstProxy);

  // Channels.
  ASSERT_EQ(hip->GetSharedChannelCount(), 2u);
  cISharedChannel* hand = hip->GetSharedChannel(0);
  EXPECT_STREQ(hand->GetName(), "l_hand");
  EXPECT_EQ(hand->GetNameHash(), HashNameNoCase("l_hand"));
  EXPECT_EQ(hand->GetMirroredNameHash(), HashNameNoCase("r_hand"));
  cJQString mirrored;
  hand->GetMirroredName(mirrored);
  EXPECT_STREQ(mirrored.ToChar(), "r_hand");
  EXPECT_EQ(hand->GetAttributeId(), kBoneOrientation);
  EXPECT_EQ(hand->GetChannelType(), ChannelTypeF4());
  EXPECT_EQ(hand->GetDuration(), 100.0f);
  EXPECT_TRUE(hand->IsValid());
  EXPECT_FALSE(hand->IsConstant());
  EXPECT_EQ(hand->FindIKChainIndex(), 0);
  EXPECT_EQ(hand->FindIKChain(), hip->GetIKChain(0));
  EXPECT_STREQ(hand->GetIKChainName(), hip->GetIKChain(0)->GetChainName());
  // Channel 1 is the pole. The chain uses it directly, as checked further down, yet the channel
  // does not name that chain as its own.
  EXPECT_EQ(hip->GetSharedChannel(1)->FindIKChainIndex(), -1);
  EXPECT_EQ(hip->FindSharedChannelByName("L_HAND", kBoneOrientation), hand);
  EXPECT_EQ(hip->FindSharedChannelByIds(HashNameNoCase("pole"), kBoneTranslation), hip->GetSharedChannel(1));
  EXPECT_TRUE(face->GetSharedChannel(0)->IsConstant());
  EXPECT_TRUE(r->IsOptionalChannel(face->GetSharedChannel(0)));
  EXPECT_FALSE(r->IsOptionalChannel(hand));
  ASSERT_TRUE(hand->QueryInterface(kIIDSharedChannelCubicKeys, &p));
  auto* keys = AnimFace<cISharedChannelCubicKeys>(p);
  EXPECT_FALSE(keys->IsResamplePending());
  auto* second = static_cast<cISharedChannelCubicKeys*>(hip->GetSharedChannel(1));
  EXPECT_TRUE(second->IsResamplePending());

  // Keys: baked curves of 0, 1, 2, 3 at 0, 33, 66, 100 ms.
  for (uint32 curve = 0; curve < 4; ++curve) {
    ASSERT_EQ(keys->GetKeyCount(curve), 4u);
    EXPECT_EQ(keys->GetKeyTime(2, curve), 66.0f);
    EXPECT_EQ(keys->GetKeyValue(2, curve), 2.0f);
    EXPECT_EQ(keys->GetKeyInTangent(0, curve), 0.0f);
    // The difference between the values 2 and 1, while the first key above has no earlier
    // neighbour and gets 0.
    EXPECT_EQ(keys->GetKeyOutTangent(1, curve), 1.0f);
    float32 v = 0;
    sint32 hint = 0;
    ASSERT_TRUE(keys->EvaluateCurve(50, &hint, curve, &v));
    // 50 ms lies 17 / 33 = 0.515 into the segment from 33 to 66 ms. With both tangents equal to
    // the step of 1 the cubic is a straight line, so the value is 1.515.
    const float32 h = (50.0f - 33.0f) / 33.0f;
    EXPECT_NEAR(v, 1.0f + h, 1e-5f) << curve;
    // The hint may speed up the search but must not change its result, even when it is negative or
    // beyond the last key. A time exactly on key 1 belongs to key 1, not to the segment before it.
    for (sint32 from : {0, 1, 3, 100, -1}) EXPECT_EQ(keys->FindKey(33, from, curve), 1) << from;
  }
  // Continuous and discontinuous keys: -1.5 and 2 at 0 and 100 ms, slopes
  // 0.01 and -0.02 (out-slopes doubled).
  auto* continuous = second;
  auto* discontinuous = static_cast<cISharedChannelCubicKeys*>(face->GetSharedChannel(0));
  for (uint32 curve = 0; curve < 4; ++curve) {
    float32 value = 0, in = 0, out = 0;
    EXPECT_EQ(continuous->GetKey(1, curve, &value, &in, &out), 100.0f);
    EXPECT_EQ(value, 2.0f);
    // The expected value goes through the slope code as well, since ten mantissa bits cannot hold
    // -0.02 exactly. Over 100 ms the tangent is about -2.
    EXPECT_NEAR(in, DecodePackedSlope(EncodePackedSlope(-0.02f)) * 100, 1e-6f);
    EXPECT_EQ(out, 0.0f);
    EXPECT_NEAR(continuous->GetKeyOutTangent(0, curve), DecodePackedSlope(EncodePackedSlope(0.01f)) * 100, 1e-6f);
    // With two slopes stored, the way out has its own: about 0.02 * 100 = 2, where the continuous
    // key above gives about 1.
    EXPECT_NEAR(discontinuous->GetKeyOutTangent(0, curve), DecodePackedSlope(EncodePackedSlope(0.02f)) * 100, 1e-6f);
    EXPECT_NEAR(discontinuous->GetKeyInTangent(1, curve), DecodePackedSlope(EncodePackedSlope(-0.02f)) * 100, 1e-6f);
    EXPECT_EQ(discontinuous->GetKeyValue(0, curve), -1.5f);
  }
  // Evaluated through the value operations, as the editable channel would.
  auto editable = Cubic(ChannelTypeF4());
  // Copying the decoded keys gives both channels identical floats, so whatever differs below comes
  // from the evaluation, and exact comparison is fair.
  for (uint32 curve = 0; curve < 4; ++curve)
    for (uint32 i = 0; i < 2; ++i) {
      float32 value, in, out;
      const float32 time = continuous->GetKey(i, curve, &value, &in, &out);
      editable->AppendKey(time, value, in, out, curve, false);
    }
  // Ranges as the editable channel gives them.
  for (float32 t0 : {-5.0f, 20.0f, 60.0f})
    for (float32 t1 : {30.0f, 100.0f, 140.0f}) {
      // All four outputs start at 7, so a range that writes nothing also has to write nothing on
      // the other side. The pairs include ranges that begin before the first key, end after the
      // last, or run backwards, as from 60 to 30.
      float32 a0 = 7, a1 = 7, b0 = 7, b1 = 7;
      sint32 ha = 0, hb = 0;
      continuous->EvaluateRange(t0, t1, 50.0f, &ha, 2, &a0, &a1);
      editable->EvaluateRange(t0, t1, 50.0f, &hb, 2, &b0, &b1);
      EXPECT_EQ(a0, b0) << t0 << " " << t1;
      EXPECT_EQ(a1, b1) << t0 << " " << t1;
      EXPECT_EQ(ha, hb);
    }
  auto packedValue = Value(ChannelTypeF4(), {0, 0, 0, 0}), editableValue = Value(ChannelTypeF4(), {0, 0, 0, 0});
  // The outer two times lie before the first key and after the last, where the packed channel has
  // to treat the ends as the editable one does.
  for (float32 time : {-5.0f, 0.0f, 37.0f, 99.0f, 150.0f}) {
    sint32 h1[4] = {}, h2[4] = {};
    continuous->Evaluate(time, h1, packedValue.get());
    editable->Evaluate(time, h2, editableValue.get());
    for (uint32 c = 0; c < 4; ++c) EXPECT_EQ(packedValue->GetData()[c], editableValue->GetData()[c]) << time;
  }

  // The IK chain and its target.
  ASSERT_EQ(hip->GetIKChainCount(), 1u);
  cIIKChain* chain = hip->GetIKChain(0);
  EXPECT_EQ(chain->GetHash(kIKChainNameHash), HashNameNoCase("l_arm"));
  EXPECT_EQ(chain->GetHash(kIKSwappedEndBoneHash), HashNameNoCase("r_hand"));
  EXPECT_EQ(chain->GetHash(kIKChainAuxHash), HashNameNoCase("arm_aux"));
  uint32 text = 0;
  // The four bytes are copied out and compared as a number because the name is not readable text,
  // and a hash may contain a zero byte.
  std::memcpy(&text, chain->GetChainName(), 4);
  EXPECT_EQ(text, HashNameNoCase("l_arm")) << "names of IK records are their hashes' bytes";
  EXPECT_EQ(chain->GetOwner(), static_cast<cIJQPersistObject*>(hip));
  EXPECT_EQ(chain->GetStrategy(), nullptr);
  EXPECT_EQ(hip->FindIKChainById(HashNameNoCase("l_arm")), chain);
  ASSERT_EQ(chain->GetTargetCount(), 1u);
  cIIKTarget* ik = chain->GetTarget(0);
  EXPECT_EQ(ik->GetOwner(), static_cast<cIJQPersistObject*>(chain));
  EXPECT_EQ(chain->IndexOfTarget(ik), 0);
  EXPECT_TRUE(chain->MatchesChannel(HashNameNoCase("hand_ctr"), kTransformTranslation));
  EXPECT_TRUE(chain->MatchesChannel(HashNameNoCase("pole"), kTransformTranslation));
  EXPECT_TRUE(ik->MatchesChannel(HashNameNoCase("l_hand"), kTransformRotation));
  EXPECT_FALSE(hip->IsChannelFreeOfChains(0));
  EXPECT_TRUE(hip->IsChannelUsedByChains(1)) << "the pole, used directly";
  EXPECT_FALSE(chain->HasReferenceKind(1));
  EXPECT_TRUE(a->AnyTargetUsedByChains(0));

  // Events.
  cIEventChannel* events = a->GetEventChannel();
  ASSERT_NE(events, nullptr);
  ASSERT_EQ(events->GetEventKeyCount(), 2u);
  EXPECT_EQ(events->GetEventKey(0)->GetTime(), 100.0f);
  EXPECT_EQ(events->GetEventKey(1)->GetEventId(), -2);
  // The search is strict: the key at exactly 100 ms is passed over and the next one is found.
  EXPECT_EQ(events->FindFirstKeyAfter(100, 0), 1);
  // The start index 5 lies beyond the two keys, and the search still has to find key 1.
  EXPECT_EQ(events->FindKeyByEventId(-2, 5, true), 1);
  // The stored text is "foot=l", so parameter name and value are both matched without regard to
  // case.
  EXPECT_EQ(events->FindKeyByTextParameter(3, "FOOT", "L", 0, false), 0);
  cJQString value;
  events->GetEventKey(0)->GetParameter("foot", value);
  EXPECT_STREQ(value.ToChar(), "l");
  // Unlike the view, a clone is a counted object of its own with one reference, which belongs to
  // the caller and is given up by the Release below.
  cIEventKey* clone = events->GetEventKey(0)->Clone();
  EXPECT_EQ(static_cast<cEventKey*>(clone)->GetRefCount(), 1u);
  EXPECT_STREQ(clone->GetParameterText(), "foot=l\n");
  clone->Release();
  EXPECT_EQ(events->GetOwnerResource(), r->GetPersistObject());
  ASSERT_TRUE(events->QueryInterface(kIIDEventKeyList, &p));
  // The event view offers no serialization of its own, although it does answer as a key list.
  EXPECT_FALSE(events->QueryInterface(kIIDSerializableObject, &p));
}

TEST_F(PackedAnimTest, IKViewsWrittenByAnEditableHolderReadBackAsEditableObjects) {
  auto r = LoadPacked(PackedRecord(MakePackedBlock().bytes));
  ASSERT_TRUE(r);
  cIIKChain* view = r->GetTarget(0)->GetIKChain(0);
  const std::string bytes = Inline(view);
  EXPECT_EQ(view->GetOwnerResource(), r->GetPersistObject()) << "the view is handed back to the packed resource";
  EXPECT_EQ(view->GetTarget(0)->GetOwnerResource(), r->GetPersistObject());
  // The object holds the reference, and the chain below is a plain pointer that is good just as
  // long as the object lives.
  auto object = LoadInline(bytes);
  auto* chain = AnimFace<cIIKChain>(object.get());
  ASSERT_NE(chain, nullptr);
  // Reading back must give the editable class. A check through the interface alone would also pass
  // for a read-only view, so the concrete type is asked for.
  ASSERT_NE(dynamic_cast<cIKChain*>(chain), nullptr) << "the editable chain";
  EXPECT_STREQ(chain->GetChainName(), view->GetChainName());
  EXPECT_STREQ(chain->GetPoleName(), view->GetPoleName());
  for (eIKChainHash h : {kIKStartBoneHash, kIKEndBoneHash, kIKPoleNameHash, kIKPoleReferenceHash,
                         kIKSwappedPoleReferenceHash, kIKChainAuxHash})
    EXPECT_EQ(chain->GetHash(h), view->GetHash(h)) << h;
  EXPECT_EQ(chain->GetStrategy(), nullptr);
  ASSERT_EQ(chain->GetTargetCount(), 1u);
  cIIKTarget* target = chain->GetTarget(0);
  cIIKTarget* targetView = view->GetTarget(0);
  ASSERT_NE(dynamic_cast<cIKTarget*>(target), nullptr) << "the editable IK target";
  EXPECT_EQ(target->GetReferenceKind(), targetView->GetReferenceKind());
  EXPECT_STREQ(target->GetControllerName(), targetView->GetControllerName());
  for (uint32 h = 0; h < kIKTargetHashCount; ++h)
    EXPECT_EQ(target->GetHash(eIKTargetHash(h)), targetView->GetHash(eIKTargetHash(h))) << h;
  EXPECT_TRUE(target->MatchesChannel(HashNameNoCase("l_hand"), kTransformRotation));
  // Written again, the editable chain gives the same bytes: the view is
  // stored in the editable form.
  EXPECT_EQ(Inline(chain), bytes);

  // An IK target view alone.
  auto single = LoadInline(Inline(targetView));
  auto* ik = AnimFace<cIIKTarget>(single.get());
  ASSERT_NE(dynamic_cast<cIKTarget*>(ik), nullptr);
  for (uint32 h = 0; h < kIKTargetHashCount; ++h)
    EXPECT_EQ(ik->GetHash(eIKTargetHash(h)), targetView->GetHash(eIKTargetHash(h))) << h;
}

// Each case spoils a valid block in one place, so a refusal can be put down to that field.
TEST_F(PackedAnimTest, DamagedBlocksAreRefused) {
  const sPackedBlock p = MakePackedBlock();
  // Works on a copy of the good block and overwrites bytes from the given offset on. The length
  // stays the same, so the record's size word still fits.
  auto with = [&](uint32 at, std::initializer_list<uint8> bytes) {
    std::string b = p.bytes;
    uint32 i = at;
    for (uint8 v : bytes) b[i++] = char(v);
    return b;
  };
  // Some values are just one past the end, which is where a bound is easily off: target index 2
  // with two targets, chain index 1 with one chain. Target records are 28 bytes long, so targetsAt
  // + 28 is the second target.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"version 2 (no layout)", with(7, {2})},
      {"target count", with(2, {50, 0})},
      {"event count", with(4, {9, 0})},
      {"name length without its zero byte", with(11, {4})},
      {"a target's channel count", with(p.targetsAt + 10, {0xFF, 0xFF})},
      {"a target's chain count", with(p.targetsAt + 28 + 12, {3})},
      {"a target name's length", with(p.targetsAt + 14, {60, 0})},
      {"a component's key count", with(p.componentsAt, {0xFF, 0x7F})},
      {"a chain's target index", with(p.chainsAt + 8, {2, 0})},
      {"a chain's IK target count", with(p.chainsAt + 10, {9, 0})},
      {"a chain name field without its zero byte", with(p.chainsAt + 16, {1})},
      {"an IK target's target index", with(p.ikAt + 8, {7, 0})},
      {"an IK target's chain index", with(p.ikAt + 10, {1, 0})},
      {"an event name's length", with(p.eventsAt + 8, {0xFF, 0})},
      {"channel names without their zero bytes",
       p.bytes.substr(0, p.channelNamesAt) + std::string(p.bytes.size() - p.channelNamesAt, 'a')},
  };
  // The cuts begin with an empty block and go on in steps of 7 bytes, so they end inside many
  // different parts of the layout.
  for (size_t cut = 0; cut < p.bytes.size(); cut += 7) cases.emplace_back("cut at " + std::to_string(cut), p.bytes.substr(0, cut));
  for (const auto& [what, block] : cases) EXPECT_FALSE(LoadPacked(PackedRecord(block))) << what;
  // Size words that do not fit the record.
  std::string record = PackedRecord(p.bytes);
  // The block is the last thing in the record and its four-byte size stands directly in front of
  // it.
  const size_t sizeAt = record.size() - p.bytes.size() - 4;
  // One byte more than there is, the largest number, which would wrap if added to an offset,
  // nothing at all, and too few bytes for a header.
  for (uint32 size : {uint32(p.bytes.size() + 1), 0xFFFFFFFFu, 0u, 10u}) {
    std::string bad = record;
    bad.replace(sizeAt, 4, Bytes().u32(size).b);
    EXPECT_FALSE(LoadPacked(bad)) << size;
  }
  // A version byte of 0 takes the descriptor's; above 6 reads as 6.
  EXPECT_TRUE(LoadPacked(PackedRecord(with(7, {0}), 6)));
  // The version now comes from the descriptor, and 2 is refused just as it is when the block
  // itself says 2.
  EXPECT_FALSE(LoadPacked(PackedRecord(with(7, {0}), 2)));
  EXPECT_TRUE(LoadPacked(PackedRecord(with(7, {9}))));
  // A type code of 6 or 7 gives no type; attribute code 31 gives 0.
  const uint32 word = 100 | 1u << 15 | 31u << 17 | 7u << 22 | 15u << 25 | 4u << 29;
  // The word holds 100 in its low 15 bits, attribute code 31 from bit 17 and type code 7 from bit
  // 22, and is written low byte first. Unknown codes are no damage: the block loads, and the
  // channel has no type, no keys and nothing to evaluate.
  auto r = LoadPacked(PackedRecord(with(p.channelsAt + 16, {uint8(word), uint8(word >> 8), uint8(word >> 16),
                                                            uint8(word >> 24)})));
  ASSERT_TRUE(r);
  cISharedChannel* c = r->GetTarget(0)->GetSharedChannel(0);
  EXPECT_EQ(c->GetChannelType(), nullptr);
  EXPECT_EQ(c->GetAttributeId(), 0u);
  EXPECT_EQ(static_cast<cISharedChannelCubicKeys*>(c)->GetKeyCount(0), 0u);
  auto value = Value(ChannelTypeF4(), {7, 7, 7, 7});
  sint32 hints[4] = {};
  EXPECT_FALSE(c->Evaluate(10, hints, value.get()));
  // The failed evaluation must leave the caller's value as it was.
  EXPECT_EQ(value->GetData()[0], 7.0f);
}

TEST_F(PackedAnimTest, OlderBlockVersionsReadAndEvaluate) {
  struct sCase {
    uint32 version;
    // Tangents expected at the two keys. Versions 3 and 4 give numbers for the outer sides too.
    // Version 5 works from slopes times the 100 ms between the keys, about 1 and 3, and has 0 on
    // the outer sides.
    float32 in0, out0, in1, out1;
  } const cases[] = {
      {3, 0.5f, 0.5f, 0.25f, 0.25f},
      {4, 0.5f, 0.5f, 0.25f, 0.25f},
      {5, 0.0f, DecodePackedSlope(EncodePackedSlope(0.01f)) * 100, DecodePackedSlope(EncodePackedSlope(0.03f)) * 100,
       0.0f},
  };
  for (const auto& c : cases) {
    auto r = LoadPacked(PackedRecord(MakeOldPackedBlock(c.version)));
    ASSERT_TRUE(r) << c.version;
    EXPECT_STREQ(r->GetName(), "a");
    ASSERT_EQ(r->GetTargetCount(), 1u);
    cIAnimTarget* hip = r->GetTarget(0);
    EXPECT_STREQ(hip->GetName(), "hip");
    ASSERT_EQ(hip->GetSharedChannelCount(), 1u);
    auto* ch = static_cast<cISharedChannelCubicKeys*>(hip->GetSharedChannel(0));
    EXPECT_STREQ(ch->GetName(), "l_hand");
    cJQString mirrored;
    ch->GetMirroredName(mirrored);
    EXPECT_STREQ(mirrored.ToChar(), "r_hand");
    EXPECT_EQ(ch->GetMirroredNameHash(), HashNameNoCase("r_hand"));
    EXPECT_EQ(ch->GetChannelType(), ChannelTypeF1());
    EXPECT_EQ(ch->GetAttributeId(), kBoneOrientation);
    EXPECT_EQ(ch->GetDuration(), 100.0f);
    EXPECT_TRUE(ch->IsValid());
    EXPECT_EQ(ch->FindIKChainIndex(), -1);
    // Every older version has a channel view class of its own, told apart by the class id.
    EXPECT_EQ(ch->GetClassDescriptor().mnClassId, c.version == 3 ? 0x5D35D711u : c.version == 4 ? 0x5D35D712u
                                                                                                : 0x5D35D713u);
    ASSERT_EQ(ch->GetKeyCount(0), 2u);
    EXPECT_EQ(ch->GetKeyTime(1, 0), 100.0f);
    EXPECT_EQ(ch->GetKeyValue(1, 0), 3.0f);
    EXPECT_NEAR(ch->GetKeyInTangent(0, 0), c.in0, 1e-6f) << c.version;
    EXPECT_NEAR(ch->GetKeyOutTangent(0, 0), c.out0, 1e-6f) << c.version;
    EXPECT_NEAR(ch->GetKeyInTangent(1, 0), c.in1, 1e-6f) << c.version;
    EXPECT_NEAR(ch->GetKeyOutTangent(1, 0), c.out1, 1e-6f) << c.version;
    for (sint32 hint : {0, 1, 5, -1}) EXPECT_EQ(ch->FindKey(100, hint, 0), 1) << hint;
    // Range evaluation does nothing for these older channels. The odd starting values show that
    // the outputs are left alone, not set to 0.
    float32 y0 = 42, y1 = 43;
    sint32 h = 0;
    ch->EvaluateRange(0, 50, 0.1f, &h, 0, &y0, &y1);
    EXPECT_EQ(y0, 42.0f);
    EXPECT_EQ(y1, 43.0f);
    // Evaluated as an editable channel with the same keys would be.
    auto editable = Cubic(ChannelTypeF1());
    for (uint32 i = 0; i < 2; ++i) {
      float32 v, in, out;
      const float32 t = ch->GetKey(i, 0, &v, &in, &out);
      editable->AppendKey(t, v, in, out, 0, false);
    }
    auto a = Value(ChannelTypeF1(), {0}), b = Value(ChannelTypeF1(), {0});
    sint32 h1 = 0, h2 = 0;
    ASSERT_TRUE(ch->Evaluate(40, &h1, a.get()));
    editable->Evaluate(40, &h2, b.get());
    EXPECT_EQ(a->GetData()[0], b->GetData()[0]);
    // Versions 4 and 5 take only a value of a matching type.
    auto wide = Value(ChannelTypeF4(), {9, 9, 9, 9});
    sint32 hints[4] = {};
    // The channel has one component and the value four. Version 3 evaluates into it all the same,
    // so the expected result depends on the version.
    EXPECT_EQ(ch->Evaluate(40, hints, wide.get()), c.version == 3) << c.version;
    // Read, never written.
    EXPECT_EQ(r->GetPackedSize(), 0u);
    cSGMemoryWriter out;
    EXPECT_FALSE(SGWriteResourceRecord(r.get(), out));
  }
  // Damaged older blocks.
  std::string badTarget = MakeOldPackedBlock(5);
  // The block has one target, number 0, so a channel that claims to be held by target 1 points
  // past the end.
  badTarget[64 + 6 + 28 + 4 + 10] = 1;  // the channel's holding target
  EXPECT_FALSE(LoadPacked(PackedRecord(badTarget)));
  EXPECT_FALSE(LoadPacked(PackedRecord(MakeOldPackedBlock(5, 5)))) << "no encoding 5";
  const std::string old = MakeOldPackedBlock(4);
  for (size_t cut = 0; cut < old.size(); cut += 5) EXPECT_FALSE(LoadPacked(PackedRecord(old.substr(0, cut)))) << cut;
}

// A rotation in an older block samples its angle curves through the key
// getters: a step between two frame starts falls at its own time there too.
TEST_F(PackedAnimTest, AnOlderBlocksRotationKeepsItsStepsInPlace) {
  // Two keys at 80 ms, 0 and then 90 degrees, make a step. 80 lies between the frame starts 66 and
  // 100, so sampling at frame starts alone would smear the step across that frame.
  auto r = LoadPacked(PackedRecord(MakeOldRotationBlock({{0, 0, 0, 0}, {80, 0, 0, 0}, {80, 90, 0, 0}, {300, 90, 0, 0}})));
  ASSERT_TRUE(r);
  auto* ch = static_cast<cISharedChannelCubicKeys*>(r->GetTarget(0)->GetSharedChannel(0));
  ASSERT_EQ(ch->GetChannelType(), ChannelTypeQ());
  ASSERT_EQ(ch->GetKeyCount(0), 4u);
  for (float32 t : {50.0f, 66.0f, 70.0f, 79.5f, 80.0f, 85.0f, 99.0f, 100.0f, 400.0f}) {
    SCOPED_TRACE(t);
    // A quaternion takes half the angle: 90 degrees gives 0.785 radians, with sine and cosine both
    // 0.707. At exactly 80 ms the later key already counts.
    const float32 half = (t >= 80 ? 90.0f : 0.0f) * 0.017453292f * 0.5f;
    auto out = Value(ChannelTypeQ(), {0, 0, 0, 1});
    sint32 hints[3] = {};
    ASSERT_TRUE(ch->Evaluate(t, hints, out.get()));
    EXPECT_NEAR(out->GetData()[0], std::sin(half), 2e-4f);
    EXPECT_NEAR(out->GetData()[3], std::cos(half), 2e-4f);
    // The cache and its hints are new for every time, so each sample is worked out from the keys
    // and not taken over from the one before.
    sEulerCache cache;
    float32 cached[4];
    sint32 cachedHints[3] = {};
    ASSERT_TRUE(ch->EvaluateCached(t, cachedHints, &cache, cached));
    EXPECT_NEAR(cached[0], std::sin(half), 2e-4f);
    EXPECT_NEAR(cached[3], std::cos(half), 2e-4f);
  }
}

// Written into a package as a record, loaded by key through the resource
// manager after the framework's start, and evaluated.
TEST_F(PackedAnimTest, APackedRecordLoadsByKeyAndEvaluates) {
  const std::string dir = TempDir();
  cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
  package->Init();
  package->SetPath(cJQString((dir + "/packed.package").c_str()));
  ASSERT_TRUE(package->Open(true, true));
  const std::string record = PackedRecord(MakePackedBlock().bytes);
  const cJQResourceKey key{kTypeAnimResourceConst, 0x1C0532FA, 0x51, 0};
  const cJQResourceKey badKey{kTypeAnimResourceConst, 0x1C0532FA, 0x52, 0};
  // Five bytes short, so the size word promises more than the record holds. The package stores it
  // without complaint, and the refusal has to come from the loader.
  const std::string bad = record.substr(0, record.size() - 5);
  ASSERT_TRUE(package->WriteRecord(key, record.data(), uint32(record.size())));
  ASSERT_TRUE(package->WriteRecord(badKey, bad.data(), uint32(bad.size())));
  mManager->AddSegment(package.get());
  cIAnimResource* r = nullptr;
  // The resource comes back with a reference that the caller owns, released once the channel has
  // been evaluated.
  ASSERT_TRUE(mManager->GetResource(key, kIIDAnimResource, reinterpret_cast<void**>(&r)));
  ASSERT_EQ(r->GetTargetCount(), 2u);
  cISharedChannel* channel = r->GetTarget(0)->GetSharedChannel(0);
  auto value = Value(ChannelTypeF4(), {0, 0, 0, 0});
  sint32 hints[4] = {};
  ASSERT_TRUE(channel->Evaluate(50, hints, value.get()));
  // The last of the four baked curves at 50 ms, 17 / 33 of the way from 1 to 2.
  EXPECT_NEAR(value->GetData()[3], 1.0f + 17.0f / 33.0f, 1e-5f);
  EXPECT_TRUE(value->GetFlag());
  r->Release();
  r = nullptr;
  EXPECT_FALSE(mManager->GetResource(badKey, kIIDAnimResource, reinterpret_cast<void**>(&r)));
  // A refused record must leave nothing behind in the manager's cache, or a later request could be
  // given a half-read resource.
  EXPECT_FALSE(mManager->IsResourceCached(badKey));
  // The manager lets go of the package before it is closed and its directory deleted.
  mManager->RemoveSegment(package.get());
  package->Close();
  std::filesystem::remove_all(dir);
}

}  // namespace
