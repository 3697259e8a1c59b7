// Uniform-frame and hair-function channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "anim/tests/channel_test_support.h"

using namespace animtest;

namespace {

// Builds a one-component channel with a frame per value, all sharing one flag. An empty list gives
// a channel that has its type but no frames. Each value is a temporary released at the end of its
// statement, so the channel must keep the frame alive or copy it itself.
cJQRefPtr<cSharedChannelUniformFrames> Frames(std::initializer_list<float32> values, bool flag = true) {
  cJQRefPtr<cSharedChannelUniformFrames> ch(new cSharedChannelUniformFrames());
  ch->SetChannelType(ChannelTypeF1(), 0);
  for (float32 v : values) ch->AddFrame(Value(ChannelTypeF1(), {v}, flag).get());
  return ch;
}

// Reads only component 0 and dereferences each frame without a check, so it must not be given a
// list that holds a null frame.
std::vector<float32> FrameValues(const cSharedChannelUniformFrames* ch) {
  std::vector<float32> v;
  for (uint32 i = 0; i < ch->GetFrameCount(); ++i) v.push_back(ch->GetFrame(i)->GetComponent(0));
  return v;
}

TEST(UniformFrames, EvaluateBetweenFrames) {
  auto ch = Frames({0, 3, 6}, false);
  // Three frames span two intervals of 33.333332 ms, so the duration is 66.67 ms and not 100.
  EXPECT_FLOAT_EQ(ch->GetDuration(), 66.666664f);
  EXPECT_FALSE(ch->IsValid()) << "frame 0's flag";
  // A time becomes a position in the frame list: 16.67 ms is position 0.5, halfway from 0 to 3,
  // and 50 ms is position 1.5, halfway from 3 to 6. Times outside the frames hold the nearest end,
  // even 1e30.
  struct sCase {
    float32 t, value;
  } const cases[] = {{16.666666f, 1.5f}, {100, 6}, {-1, 0}, {0, 0}, {50, 4.5f}, {1e30f, 6}};
  for (const auto& c : cases) {
    // The value starts at -7, which no case expects, so an Evaluate that returned true without
    // writing would be caught.
    auto v = Value(ChannelTypeF1(), {-7}, true);
    ASSERT_TRUE(ch->Evaluate(c.t, nullptr, v.get())) << c.t;
    EXPECT_NEAR(v->GetComponent(0), c.value, 1e-5f) << c.t;
  }
  auto v = Value(ChannelTypeF1(), {-7}, true);
  ch->Evaluate(-1, nullptr, v.get());
  EXPECT_FALSE(v->GetFlag()) << "frame 0 copied with its flag";
  // Refusals leave the value alone.
  auto wide = Value(ChannelTypeF3(), {-7, -7, -7});
  // A three-component value does not fit a one-component channel. The empty channel below is
  // refused too, having no frame to hold at either end.
  EXPECT_FALSE(ch->Evaluate(10, nullptr, wide.get()));
  EXPECT_EQ(wide->GetComponent(0), -7.0f);
  EXPECT_FALSE(Frames({})->Evaluate(10, nullptr, v.get()));
  // A null frame answers false wherever it is needed, no NaN reaches the value.
  auto holes = Frames({1, 2});
  holes->AddFrame(nullptr);
  for (float32 t : {10.0f, 40.0f, 100.0f}) {
    auto out = Value(ChannelTypeF1(), {-7});
    EXPECT_EQ(holes->Evaluate(t, nullptr, out.get()), t < 33.0f) << t;
    EXPECT_EQ(out->GetComponent(0), t < 33.0f ? out->GetComponent(0) : -7.0f);
    EXPECT_FALSE(std::isnan(out->GetComponent(0)));
  }
  // Frame list operations.
  cChannelData* middle = ch->GetFrame(1);
  // The second argument is the index the search starts from: frame 1 is found from 0 but not from
  // 2. The pointer is borrowed from the channel, so it is not used once RemoveFrame has run.
  EXPECT_EQ(ch->FindFrame(middle, 0), 1);
  EXPECT_EQ(ch->FindFrame(middle, 2), -1);
  ch->RemoveFrame(1);
  EXPECT_EQ(FrameValues(ch.get()), (std::vector<float32>{0, 6}));
  // Removing a frame closes the gap instead of changing the rate, so the value 6 now sits one
  // interval from the start. The two rates are reciprocals of each other.
  EXPECT_FLOAT_EQ(ch->GetMillisecondsPerFrame(), 33.333332f);
  EXPECT_FLOAT_EQ(ch->GetFramesPerMillisecond(), 0.03f);
}

TEST(UniformFrames, ClearRangeResetsFramesStrictlyInside) {
  // Frames sit at 0, 33.3 and 66.7 ms, and a reset frame reads 0. The range 10 to 40 holds only
  // the middle one and 10 to 30 holds none. A start of 0 takes frame 0 with it. Empty, reversed
  // and wholly negative ranges must change nothing.
  struct sCase {
    float32 t0, t1;
    bool skip;
    std::vector<float32> after;
  } const cases[] = {
      {0, 100, false, {0, 0, 0}},
      {10, 30, false, {1, 3, 6}},
      {20, 20, true, {1, 3, 6}},
      {10, 40, false, {1, 0, 6}},
      // 2 x 33.333332 lands on frame 1, so the last frame is left.
      {0, 2 * 33.333332f, false, {0, 0, 6}},
      {50, 10, false, {1, 3, 6}},
      {-1000, -10, false, {1, 3, 6}},
  };
  for (const auto& c : cases) {
    auto ch = Frames({1, 3, 6});
    ch->ClearRange(c.t0, c.t1, 0, c.skip);
    EXPECT_EQ(FrameValues(ch.get()), c.after) << c.t0 << ".." << c.t1;
  }
  // Equal frames count as constant and collapse to a single one, while 2 and 3 differ and must not
  // be reported as constant.
  auto ch = Frames({2, 2, 2});
  EXPECT_TRUE(ch->UpdateConstantFlag(false));
  ch->CollapseConstant();
  EXPECT_EQ(ch->GetFrameCount(), 1u);
  EXPECT_FALSE(Frames({2, 3})->UpdateConstantFlag(false));
}

TEST(HairChannel, DefaultsAndFaces) {
  cJQRefPtr<cSharedChannelFunctionHair> hair(new cSharedChannelFunctionHair());
  EXPECT_EQ(hair->GetHairKind(), 1);
  EXPECT_EQ(hair->GetMass(), 1.0f);
  // The default limits are the lowest and highest finite floats, so a new hair is in effect
  // unlimited.
  EXPECT_EQ(hair->GetLowerLimit()->x, -3.4028235e38f);
  EXPECT_EQ(hair->GetUpperLimit()->z, 3.4028235e38f);
  EXPECT_EQ(hair->GetSpringFactors()->y, 35.0f);
  EXPECT_EQ(hair->GetDampingFactors()->x, 10.0f);
  EXPECT_EQ(hair->GetRestTransform()->mqRotation.w, 1.0f);
  EXPECT_EQ(hair->GetControllerClassId(), 0xCC1E854Cu);
  const float32 duration = hair->GetDuration();
  // The duration is compared by its bits because EXPECT_FLOAT_EQ would also accept neighbouring
  // floats.
  uint32 bits;
  std::memcpy(&bits, &duration, 4);
  EXPECT_EQ(bits, 0x4EFFFFFEu);
  EXPECT_TRUE(hair->IsValid());
  EXPECT_FALSE(hair->UpdateConstantFlag(true));
  auto v = Value(ChannelTypeF1(), {0});
  EXPECT_FALSE(hair->Evaluate(0, nullptr, v.get()));
  for (uint32 iid : {kIIDSharedChannelFunctionHair, kIIDSharedChannelFunction, kIIDSharedChannel, kIIDSerializable}) {
    void* p = nullptr;
    ASSERT_TRUE(hair->QueryInterface(iid, &p)) << std::hex << iid;
    // Gives back the reference that a successful QueryInterface adds. The ASSERT above leaves the
    // test on failure, so Release never runs without a matching reference, and the smart pointer
    // still holds its own.
    hair->Release();
  }
}

TEST_F(ChannelTest, UniformFramesRoundTripAndRefusals) {
  auto ch = Frames({1, 2.5f, -4}, false);
  ch->SetName("tail");
  const std::string bytes = Save(ch.get());
  auto loaded = As<cSharedChannelUniformFrames>(Load(bytes));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(FrameValues(loaded.get()), (std::vector<float32>{1, 2.5f, -4}));
  EXPECT_FALSE(loaded->GetFrame(2)->GetFlag());
  EXPECT_EQ(loaded->GetFrame(0)->GetType(), ChannelTypeF1());
  EXPECT_EQ(Save(loaded.get()), bytes);

  // Writes the frame count separately from the floats, so that a test can make the two disagree.
  auto stream = [](uint32 count, std::initializer_list<float32> values) {
    Bytes b;
    b.u32(kClsidSharedChannelUniformFrames).desc("cSharedChannelUniformFrames", kClsidSharedChannelUniformFrames, 5);
    b.desc("cSharedChannel", kClsidSharedChannel, 8).str("x").u32(0).u32(0).u32(kClsidChannelTypeF1);
    b.desc("cChannelTypeF1", kClsidChannelTypeF1, 1).u32(0).str("").u32(0).u32(count);
    if (count) b.u32(1);
    for (float32 f : values) b.f32(f);
    return b.b;
  };
  // The well-formed stream must load first; otherwise the refusals below could come from a mistake
  // in the layout and prove nothing. The count 0x40000000 times 4 bytes is 2^32, which wraps to 0
  // in 32 bits, so a size check done in that width would let it through.
  ASSERT_TRUE(Load(Record(stream(2, {1, 2}))));
  EXPECT_FALSE(Load(Record(stream(0x40000000, {1, 2})))) << "frame count beyond the bytes";
  EXPECT_FALSE(Load(Record(stream(2, {1, NAN})))) << "not a number";
  EXPECT_FALSE(Load(Record(stream(3, {1, 2})))) << "truncated";
}

TEST_F(ChannelTest, HairRoundTripKeepsTheRestRotation) {
  cJQRefPtr<cSharedChannelFunctionHair> hair(new cSharedChannelFunctionHair());
  hair->SetName("hair_01");
  hair->SetHairKind(2);
  hair->SetMass(0.25f);
  // Half the square root of 2, the sine and cosine of 45 degrees, so (0, 0, h, h) is a quarter
  // turn about z. The rotation is compared with a tolerance because it is converted for storage;
  // the other fields must come back exactly.
  const float32 h = 0.70710677f;
  hair->SetRestTransform(cRigidTransform({1, 2, 3}, {0, 0, h, h}));
  hair->SetSpringFactors({1, 2, 3});
  hair->SetWind(1);
  hair->SetFrozen(1);
  const std::string bytes = Save(hair.get());
  auto loaded = As<cSharedChannelFunctionHair>(Load(bytes));
  ASSERT_TRUE(loaded);
  const cRigidTransform* rest = loaded->GetRestTransform();
  EXPECT_EQ(rest->mvTranslation.y, 2.0f);
  EXPECT_NEAR(rest->mqRotation.x, 0, 1e-6f);
  EXPECT_NEAR(rest->mqRotation.z, h, 1e-6f);
  EXPECT_NEAR(rest->mqRotation.w, h, 1e-6f);
  EXPECT_EQ(loaded->GetHairKind(), 2);
  EXPECT_EQ(loaded->GetMass(), 0.25f);
  EXPECT_EQ(loaded->GetSpringFactors()->z, 3.0f);
  EXPECT_EQ(loaded->GetWind(), 1);
  EXPECT_EQ(loaded->IsFrozen(), 1);

  // Stored streams: the rotation is an axis (normalised on reading; a zero
  // axis is no rotation) and an angle; version 1 has no frozen flag.
  auto stream = [](uint32 version, float32 ax, float32 ay, float32 az, float32 angle) {
    Bytes b;
    b.u32(kClsidSharedChannelFunctionHair).desc("cSharedChannelFunctionHair", kClsidSharedChannelFunctionHair, version);
    b.desc("cSharedChannel", kClsidSharedChannel, 8).str("h").u32(0).u32(0).u32(0).u32(0).str("").u32(0);
    b.u32(0).f32(1).f32(0).f32(0).f32(0).f32(ax).f32(ay).f32(az).f32(angle);
    // Fifteen distinct floats fill the vectors after the angle. They must be present for the
    // closing flag bytes to be read from the right place.
    for (int i = 0; i < 15; ++i) b.f32(float32(i));
    b.u8(1);
    if (version > 1) b.u8(1);
    return b.b;
  };
  // A quaternion holds the sine and cosine of half the angle. Axis (0, 0, 2) normalises to z, and
  // a quarter turn gives (0, 0, h, h); half a turn about x gives (1, 0, 0, 0). The version 1 case
  // must read as not frozen.
  struct sCase {
    uint32 version;
    float32 axis[3], angle;
    float32 q[4];
  } const cases[] = {
      {2, {0, 0, 2}, 3.14159265f / 2, {0, 0, h, h}},
      {1, {0, 0, 0}, 1.0f, {0, 0, 0, 1}},
      {2, {3, 0, 0}, 3.14159265f, {1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto read = As<cSharedChannelFunctionHair>(Load(Record(stream(c.version, c.axis[0], c.axis[1], c.axis[2], c.angle))));
    ASSERT_TRUE(read);
    const cQuaternion& q = read->GetRestTransform()->mqRotation;
    EXPECT_NEAR(q.x, c.q[0], 1e-6f);
    EXPECT_NEAR(q.z, c.q[2], 1e-6f);
    EXPECT_NEAR(q.w, c.q[3], 1e-6f);
    EXPECT_EQ(read->IsFrozen(), c.version > 1 ? 1 : 0);
    // The stream holds 0 where a channel type's class id would go, and that must load as a null
    // type.
    EXPECT_EQ(read->GetChannelType(), nullptr);
  }
  EXPECT_FALSE(Load(Record(stream(2, NAN, 0, 0, 1))));
  EXPECT_FALSE(Load(Record(stream(2, 1, 0, 0, 1).substr(0, 70))));
}

// The rest rotation is kept as a quaternion but stored as an axis and angle,
// and turning one into the other is not exact in floats: a record read and
// saved again must still hold the axis and angle it was read with, or the
// rotation drifts a little on every save. An edited rotation is stored anew.
TEST_F(ChannelTest, HairSaveKeepsTheStoredRestRotation) {
  auto stream = [](float32 ax, float32 ay, float32 az, float32 angle) {
    Bytes b;
    b.u32(kClsidSharedChannelFunctionHair).desc("cSharedChannelFunctionHair", kClsidSharedChannelFunctionHair, 2);
    b.desc("cSharedChannel", kClsidSharedChannel, 8).str("h").u32(0).u32(0).u32(0).u32(0).str("").u32(0);
    b.u32(1).f32(1).f32(0).f32(0).f32(0).f32(ax).f32(ay).f32(az).f32(angle);
    for (int i = 0; i < 15; ++i) b.f32(float32(i));
    b.u8(0).u8(0);
    return b.b;
  };
  // Rebuilding these from the quaternion would change the bytes. Axis (0.1, 0, 0.2) has length
  // 0.2236 and would come back as about (0.447, 0, 0.894), and a zero axis reads as no rotation,
  // from which its angle of 1 could not be recovered.
  struct sCase {
    const char* what;
    float32 axis[3], angle;
  } const cases[] = {
      {"unit axis, angle past half a turn", {0.70710677f, 0, 0.70710677f}, 1.0f},
      {"axis to normalise", {0.1f, 0, 0.2f}, 0.5f},
      {"tiny (subnormal) axis parts", {1.6567692e-39f, 1.5134023e-43f, 1}, 4.9663792f},
      {"zero axis with an angle", {0, 0, 0}, 1.0f},
      {"negative angle", {0, -0.6f, 0.8f}, -2.5f},
  };
  for (const auto& c : cases) {
    const std::string object = stream(c.axis[0], c.axis[1], c.axis[2], c.angle);
    auto read = As<cSharedChannelFunctionHair>(Load(Record(object)));
    ASSERT_TRUE(read) << c.what;
    const std::string saved = Save(read.get());
    // The object lies at the end of the saved record, so comparing the tail checks its bytes
    // without the record's own leading ones.
    EXPECT_TRUE(saved.ends_with(object)) << c.what << ": the stored axis and angle as read";
    auto again = As<cSharedChannelFunctionHair>(Load(saved));
    ASSERT_TRUE(again) << c.what;
    EXPECT_EQ(Save(again.get()), saved) << c.what;
  }

  // After an edit the new rotation is what is stored, and it then saves alike.
  auto read = As<cSharedChannelFunctionHair>(Load(Record(stream(0, 0, 1, 1.0f))));
  ASSERT_TRUE(read);
  // The setter must discard the axis and angle kept from loading, or the save would write the old
  // turn about z. Half of 0.5 is 0.25, hence the sine and cosine expected below.
  read->SetRestTransform(cRigidTransform({0, 0, 0}, cQuaternion::FromAxisAngle({1, 0, 0}, 0.5f)));
  auto edited = As<cSharedChannelFunctionHair>(Load(Save(read.get())));
  ASSERT_TRUE(edited);
  const cQuaternion& q = edited->GetRestTransform()->mqRotation;
  EXPECT_NEAR(q.x, std::sin(0.25f), 1e-6f);
  EXPECT_NEAR(q.z, 0, 1e-6f);
  EXPECT_NEAR(q.w, std::cos(0.25f), 1e-6f);
  EXPECT_EQ(Save(As<cSharedChannelFunctionHair>(Load(Save(edited.get()))).get()), Save(edited.get()));
}


// Seeded random frame lists of every type: the floats come back bit for bit
// through the record, and sampling before, on, between and past the frames
// (and at times that are not numbers or infinite) stays within the frames:
// between two frames of a float type each component lies between theirs,
// between two rotations the result keeps unit length.
TEST_F(ChannelTest, UniformFramesSeededRoundTripsAndEdgeTimes) {
  // The fixed seed makes a failing round repeatable. Every draw advances the same generator, so
  // adding or moving one changes all the data after it.
  std::mt19937 rng(4242);
  auto uniform = [&](float32 lo, float32 hi) { return std::uniform_real_distribution<float32>(lo, hi)(rng); };
  cIChannelType* const types[] = {ChannelTypeQ(),  ChannelTypeXYZ(), ChannelTypeF4(),
                                  ChannelTypeF3(), ChannelTypeF2(),  ChannelTypeF1()};
  // Bits are compared because float equality would treat 0 and -0 as the same.
  auto bits = FloatBits;
  for (int round = 0; round < 30; ++round) {
    cIChannelType* type = types[round % 6];
    const bool rotation = type == ChannelTypeQ();
    cJQRefPtr<cSharedChannelUniformFrames> ch(new cSharedChannelUniformFrames());
    ch->SetChannelType(type, 0);
    ch->SetName("hand");
    // One to nine frames, so some rounds have a single frame and no interval to blend across.
    const uint32 n = 1 + uint32(rng() % 9);
    // One flag serves the whole round, so the flag expected from Evaluate is known whichever frame
    // it comes from.
    const bool flag = rng() % 2;
    for (uint32 f = 0; f < n; ++f) {
      auto v = Value(type, {}, flag);
      if (rotation) {
        // Unit rotations, some of them opposite to the frame before.
        const cQuaternion q = cQuaternion::FromAxisAngle(cVector3(uniform(-1, 1), uniform(-1, 1), 1).Normalized(),
                                                         uniform(-3.1f, 3.1f));
        // Negating a quaternion leaves its rotation unchanged, but blending straight from q to -q
        // passes through zero. These sign flips make the unit length check below meaningful.
        const float32 s = rng() % 3 == 0 ? -1.0f : 1.0f;
        for (uint32 c = 0; c < 4; ++c) v->SetComponent(s * (&q.x)[c], c);
      } else {
        for (uint32 c = 0; c < type->GetComponentCount(); ++c) v->SetComponent(uniform(-1.0e4f, 1.0e4f), c);
      }
      ch->AddFrame(v.get());
    }
    const std::string bytes = Save(ch.get());
    auto loaded = As<cSharedChannelUniformFrames>(Load(bytes));
    ASSERT_TRUE(loaded) << round;
    ASSERT_EQ(loaded->GetFrameCount(), n) << round;
    for (uint32 f = 0; f < n; ++f)
      for (uint32 c = 0; c < type->GetComponentCount(); ++c)
        EXPECT_EQ(bits(loaded->GetFrame(f)->GetComponent(c)), bits(ch->GetFrame(f)->GetComponent(c))) << round;
    EXPECT_EQ(Save(loaded.get()), bytes) << round;

    std::vector<float32> times = {0.0f, -0.0f, -5.0f, NAN, INFINITY, -INFINITY, 1.0e30f, ch->GetDuration(),
                                  std::nextafter(ch->GetDuration(), INFINITY),
                                  std::nextafter(ch->GetDuration(), -INFINITY)};
    for (uint32 f = 0; f < n; ++f) {
      const float32 t = float32(f) * kMillisecondsPerFrame;
      // Rounding in the time conversion can put a time next to a frame on either side of it, so
      // the floats just below and above are tried too, plus a random one up to 33 ms later.
      times.insert(times.end(), {t, std::nextafter(t, -INFINITY), std::nextafter(t, INFINITY), t + uniform(0, 33)});
    }
    for (float32 time : times) {
      auto out = Value(type, {});
      ASSERT_TRUE(loaded->Evaluate(time, nullptr, out.get())) << round << " time " << time;
      EXPECT_EQ(out->GetFlag(), flag);
      const float32* d = out->GetData();
      if (rotation) {
        EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + d[3] * d[3], 1.0f, 1e-3f) << round << " time " << time;
        continue;
      }
      // Must come before the clamp below, which would pass a NaN through to an undefined
      // conversion to uint32. The two flags span all components, so a mix of both end frames
      // fails.
      if (std::isnan(time)) {
        // No place among the frames: one end's frame as it is.
        bool first = true, last = true;
        for (uint32 c = 0; c < type->GetComponentCount(); ++c) {
          first = first && d[c] == ch->GetFrame(0)->GetComponent(c);
          last = last && d[c] == ch->GetFrame(n - 1)->GetComponent(c);
        }
        EXPECT_TRUE(first || last) << round;
        continue;
      }
      // The two frames around the time (the first or last outside them).
      const float32 frames = std::clamp(time * kFramesPerMillisecond, 0.0f, float32(n - 1));
      const uint32 a = std::min(uint32(frames), n - 1), b = std::min(a + 1, n - 1);
      for (uint32 c = 0; c < type->GetComponentCount(); ++c) {
        const float32 lo = std::min(ch->GetFrame(a)->GetComponent(c), ch->GetFrame(b)->GetComponent(c));
        const float32 hi = std::max(ch->GetFrame(a)->GetComponent(c), ch->GetFrame(b)->GetComponent(c));
        // The slack grows with the gap between the frames, since a rounding error in the position
        // is multiplied by it: a gap of 20000 allows about 0.2.
        const float32 slack = 1e-3f + 1e-5f * (hi - lo);
        EXPECT_GE(d[c], lo - slack) << round << " time " << time << " component " << c;
        EXPECT_LE(d[c], hi + slack) << round << " time " << time << " component " << c;
      }
    }
  }
}

}  // namespace
