// Binding against a reference model written apart from the code: the name
// hash (a bit-by-bit CRC over the case-folded bytes), the left/right prefix
// swap, the drivers' weights and value adjustments (in doubles, from the
// formulas of the weight steps and the adjustment chain), and which channel
// of a seeded clip binds to which bone of a seeded skeleton, by name and by
// side, through the queue's controllers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "anim/runtime/BoneNameHash.h"
#include "anim/tests/clip_play_support.h"
#include "anim/tests/driver_fakes.h"

namespace bindmodel {

using namespace animtest;

// ---------------------------------------------------------------- names

// CRC-32 most significant bit first, polynomial 0x04C11DB7, start
// 0xFFFFFFFF, no final inversion, one bit at a time; 'A'..'Z' enter as
// 'a'..'z', every other byte as it is. 0 for an empty name.
uint32 ReferenceHash(const std::string& name) {
  if (name.empty()) return 0;
  uint32 crc = 0xFFFFFFFFu;
  for (unsigned char c : name) {
    const uint32 b = c >= 'A' && c <= 'Z' ? uint32(c - 'A' + 'a') : uint32(c);
    crc ^= b << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

std::string ReferenceSwap(const std::string& name) {
  if (name.size() >= 2 && name[1] == '_' && name[0] == 'l') return "r_" + name.substr(2);
  if (name.size() >= 2 && name[1] == '_' && name[0] == 'r') return "l_" + name.substr(2);
  return name;
}

std::string Swapped(const char* name) {
  cJQString out("stale text");
  SwapSidePrefix(name, out);
  return out.ToChar();
}

TEST(ChannelBinderModel, HashMatchesTheBitwiseCrcOfTheFoldedName) {
  // Worked out by hand: a single byte b enters the table at 0xFF ^ b, so
  // "\xff" leaves 0xFFFFFF00 (entry 0 is 0) and "\xfe" 0xFFFFFF00 ^ the
  // polynomial; the catalogue's check text; the names of the head and neck.
  struct sFixed {
    const char* name;
    uint32 hash;
  } const fixed[] = {{"\xff", 0xFFFFFF00u}, {"\xfe", 0xFB3EE2B7u}, {"123456789", 0x0376E6E7u},
                     {"head", 0x42CD1793u}, {"HeAd", 0x42CD1793u}, {"neck", 0x1A9F50FDu}, {"", 0}};
  for (const sFixed& f : fixed) {
    EXPECT_EQ(ReferenceHash(f.name), f.hash) << f.name;
    EXPECT_EQ(HashNameNoCase(f.name), f.hash) << f.name;
  }
  EXPECT_EQ(HashNameNoCase(nullptr), 0u);

  // Seeded names of every length up to 300 (the table code works in
  // blocks), of bytes 1..255: upper-case ASCII folds, bytes at and above
  // 0x80 (Latin-1 capitals among them) do not.
  std::mt19937 rng(24127);
  std::uniform_int_distribution<int> byte(1, 255), pick(0, 3);
  const std::string letters = "ABCXYZabcxyz_019";
  for (int length = 1; length <= 300; ++length) {
    std::string name;
    for (int i = 0; i < length; ++i)
      name += char(pick(rng) == 0 ? byte(rng) : letters[size_t(byte(rng)) % letters.size()]);
    ASSERT_EQ(HashNameNoCase(name.c_str()), ReferenceHash(name)) << "length " << length;
    std::string lower = name, upper = name;
    for (char& c : lower) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    for (char& c : upper) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
    ASSERT_EQ(HashNameNoCase(upper.c_str()), HashNameNoCase(lower.c_str())) << "length " << length;
  }
  EXPECT_NE(HashNameNoCase("\xc0"), HashNameNoCase("\xe0"));
}

TEST(ChannelBinderModel, SwapMatchesTheReferenceOverEveryShortName) {
  // Every name of up to four characters over letters that make and miss
  // the prefixes (lower and upper case, the separator, a Latin-1 byte).
  const std::string alphabet = "lrLR_x\xe9";
  std::vector<std::string> names = {""};
  for (size_t begin = 0, end = 1, length = 1; length <= 4; ++length) {
    for (size_t i = begin; i < end; ++i)
      for (char c : alphabet) names.push_back(names[i] + c);
    begin = end;
    end = names.size();
  }
  for (const std::string& name : names) {
    const std::string got = Swapped(name.c_str());
    ASSERT_EQ(got, ReferenceSwap(name)) << name;
    // A swap swapped back is the name; only the first two bytes change.
    ASSERT_EQ(Swapped(got.c_str()), name) << name;
    ASSERT_EQ(got.size(), name.size()) << name;
    if (name.size() > 2) {
      ASSERT_EQ(got.substr(2), name.substr(2)) << name;
    }
  }
  EXPECT_EQ(Swapped(nullptr), "");
  EXPECT_EQ(Swapped("l_Upper_L_arm"), "r_Upper_L_arm");
  EXPECT_EQ(Swapped("arm_l_"), "arm_l_");
}

// ---------------------------------------------------------------- driver reference

struct Q {
  double x = 0, y = 0, z = 0, w = 1;
};
struct V {
  double x = 0, y = 0, z = 0;
  double& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
};
struct RT {
  V t;
  Q r;
};

Q Mul(const Q& a, const Q& b) {  // Hamilton product a b
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
Q Unit(const Q& q) {
  const double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return {q.x / n, q.y / n, q.z / n, q.w / n};
}
// `first`, then `then`.
Q After(const Q& first, const Q& then) { return Unit(Mul(then, first)); }
V Rotate(const Q& q, const V& v) {
  const Q p = Mul(Mul(q, Q{v.x, v.y, v.z, 0}), Q{-q.x, -q.y, -q.z, q.w});
  return {p.x, p.y, p.z};
}
Q AxisAngle(int axis, double angle) {
  Q q{0, 0, 0, std::cos(angle / 2)};
  (axis == 0 ? q.x : axis == 1 ? q.y : q.z) = std::sin(angle / 2);
  return q;
}
V Apply(const RT& t, const V& p) {
  V v = Rotate(t.r, p);
  return {v.x + t.t.x, v.y + t.t.y, v.z + t.t.z};
}
RT Then(const RT& a, const RT& b) { return {Apply(b, a.t), Unit(Mul(b.r, a.r))}; }
RT Inverse(const RT& a) {
  const Q c{-a.r.x, -a.r.y, -a.r.z, a.r.w};
  const V t = Rotate(c, a.t);
  return {{-t.x, -t.y, -t.z}, c};
}

cQuaternion ToQ(const Q& q) { return cQuaternion(float(q.x), float(q.y), float(q.z), float(q.w)); }
cVector3 ToV(const V& v) { return cVector3(float(v.x), float(v.y), float(v.z)); }
cRigidTransform ToRT(const RT& t) { return cRigidTransform(ToV(t.t), ToQ(t.r)); }
// What the code will see after the floats are stored: the model starts
// from the same rounded numbers.
Q Rounded(const Q& q) { return {float(q.x), float(q.y), float(q.z), float(q.w)}; }
V Rounded(const V& v) { return {float(v.x), float(v.y), float(v.z)}; }

class ModelStretch final : public Counted<cIStretchSource, 0x7E57B001> {
 public:
  explicit ModelStretch(float l) : length(l) {}
  float GetStretchLength() override { return length; }
  float length;
};

double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// One seeded driver set-up: every field the weight steps and the
// adjustment chain read, with the model's answer beside it.
struct sDriverCase {
  bool rotation = false;
  sint32 kind = 4;
  uint8 inputKind = 1;
  double entryWeight = 1, userFloat = 0, preset = 0;
  bool weightChannel = false, split = false, secondWeight = false;
  double weightValue = 0, secondWeightValue = 0;
  Q value;      // stored or sampled rotation
  V vector;     // stored or sampled translation
  Q offset;     // rotation offset
  bool secondChannel = false;
  Q second;
  sint32 rotationAxis = 3;
  bool stretch = false;
  sint32 stretchAxis = 1, secondStretchAxis = 3;
  double length = 1, referenceLength = 1, stretchOffset = -1, stretchBase = 1;
  bool mirror = false;
  sint32 mirrorAxis = 0;
  bool frames = false;
  RT valueFrame, targetFrame, retarget;
  bool path = false;
  sint32 pathMode = 0;
  double startHeading = 0;
  bool anchor = false, useAnchor = false;
  RT anchorT, rootAnchorT;
};

struct sModelResult {
  double weight = 0, secondary = 0;
  Q rotation;
  V translation;
};

// The weight steps and the value with its adjustments, as the formulas
// read. `heading` and `position` are what the path entry reports.
sModelResult Model(const sDriverCase& c, double heading, const V* position) {
  sModelResult r;
  r.secondary = c.preset;
  double w = c.entryWeight;
  const bool channelKind = c.kind >= 4 && c.kind <= 6;
  if (channelKind && c.weightChannel) {
    const double b = Clamp01(c.weightValue);
    if (c.split) {
      r.secondary = (1 - b) * w;
      w = b * w;
    } else {
      w = (1 - b) * w;
    }
  }
  if (c.kind == 6 && c.secondWeight) {
    const double k = Clamp01(c.secondWeightValue);
    r.secondary *= k;
    w *= k;
  }
  r.weight = w;
  if (!(w > 0)) return r;

  const bool sampled = c.kind == 4 || c.kind == 6;
  const double angle = c.userFloat;
  RT d;
  if (c.frames) d = Then(c.retarget, Then(c.valueFrame, Inverse(c.targetFrame)));
  const double extra = c.pathMode == 1 ? c.startHeading : heading;
  if (c.rotation) {
    Q q = c.value;
    if (sampled) {
      if (c.offset.w != 1.0) q = After(q, c.offset);
      if (c.rotationAxis != 3 && angle != 0) q = After(q, AxisAngle(c.rotationAxis, angle));
      if (c.kind == 6 && c.secondChannel) q = After(c.second, q);
    }
    if (c.mirror) {
      if (c.mirrorAxis != 0) q.x = -q.x;
      if (c.mirrorAxis != 1) q.y = -q.y;
      if (c.mirrorAxis != 2) q.z = -q.z;
    }
    if (c.frames) {
      if (c.inputKind == 1) {
        q = After(q, d.r);
      } else {
        const V v = Rotate(d.r, {q.x, q.y, q.z});
        q = {v.x, v.y, v.z, q.w};
      }
    }
    if (c.path && c.rotationAxis != 3 && extra != 0) q = After(q, AxisAngle(c.rotationAxis, extra));
    if (c.anchor) q = After(q, c.useAnchor ? c.anchorT.r : c.rootAnchorT.r);
    r.rotation = q;
  } else {
    V v = c.vector;
    if (sampled && c.rotationAxis != 3 && angle != 0) v = Rotate(AxisAngle(c.rotationAxis, angle), v);
    if (c.stretch && c.stretchAxis != 3) {
      const double k = (c.stretchBase - 1) * c.referenceLength + 1;
      double b = c.length / k - 1;
      if (c.secondWeight) b = (1 - Clamp01(c.secondWeightValue)) * b;
      if (c.stretchOffset * v[c.stretchAxis] <= 0) {
        v[c.stretchAxis] *= 1 + b;
        if (c.secondStretchAxis != 3) v[c.secondStretchAxis] *= 1 + b;
      } else {
        v[c.stretchAxis] += b * c.stretchOffset;
        if (c.secondStretchAxis != 3) v[c.secondStretchAxis] += b * c.stretchOffset;
      }
    }
    if (c.mirror) v[c.mirrorAxis] = -v[c.mirrorAxis];
    if (c.frames) v = c.inputKind == 1 ? Apply(d, v) : Rotate(d.r, v);
    if (c.path && c.rotationAxis != 3) {
      if (extra != 0) v = Rotate(AxisAngle(c.rotationAxis, extra), v);
      if (position) v = {v.x + position->x, v.y + position->y, v.z + position->z};
    }
    if (c.anchor) v = Apply(c.anchorT, v);
    r.translation = v;
  }
  return r;
}

class DriverModel : public ::testing::Test {
 protected:
  std::mt19937 rng{24130};
  double U(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool Coin(int oneIn = 2) { return Pick(oneIn) == 0; }
  Q RandomQ() {
    return Rounded(Unit(Q{U(-1, 1), U(-1, 1), U(-1, 1), U(-1, 1)}));
  }
  V RandomV(double r = 3) { return Rounded(V{U(-r, r), U(-r, r), U(-r, r)}); }
  RT RandomRT() { return {RandomV(), RandomQ()}; }
};

// Seeded drivers of both classes over every kind that gives a value, with
// weight channels (split or not), a second weight channel, a rotation
// offset and a second channel, the extra angle, a stretch, mirroring,
// frame nodes as prioritised and additive input, a path entry and either
// anchor: what Evaluate and EvaluateWithSecondaryWeight return and write
// is the model's.
TEST_F(DriverModel, WeightsAndAdjustedValuesFollowTheFormulas) {
  cJQRefPtr<cIJQUnknown> madePath(NewChoreoPathEntry());
  cJQRefPtr<cIChoreoPathEntry> path;
  path.Attach(JQQuery<cIChoreoPathEntry>(madePath.get(), kIIDChoreoPathEntry));
  ASSERT_TRUE(path);

  for (int round = 0; round < 400; ++round) {
    sDriverCase c;
    c.rotation = Coin();
    const sint32 kinds[] = {1, 4, 5, 6};
    c.kind = kinds[Pick(4)];
    c.inputKind = uint8(Pick(2));
    c.entryWeight = Coin(8) ? 0.0 : double(float(U(-0.1, 1)));
    c.userFloat = Coin(3) ? 0.0 : double(float(U(-3, 3)));
    c.preset = double(float(U(-2, 2)));
    c.weightChannel = Coin();
    c.split = Coin();
    c.weightValue = double(float(U(-0.3, 1.3)));
    c.secondWeight = Coin();
    c.secondWeightValue = double(float(U(-0.3, 1.3)));
    c.value = RandomQ();
    c.vector = RandomV();
    // An identity-w offset with a vector part must be skipped.
    c.offset = Coin(3) ? Q{} : Coin() ? Q{0.25, 0, 0, 1} : RandomQ();
    c.secondChannel = Coin();
    c.second = RandomQ();
    c.rotationAxis = sint32(Pick(4));
    c.stretch = !c.rotation && Coin();
    c.stretchAxis = sint32(Pick(4));
    c.secondStretchAxis = sint32(Pick(4));
    c.length = double(float(U(0.5, 3)));
    c.referenceLength = double(float(U(0.5, 2)));
    c.stretchOffset = Coin() ? -1.0 : double(float(U(-2, 2)));
    c.stretchBase = double(float(U(0.6, 1.8)));
    c.mirror = Coin();
    c.mirrorAxis = sint32(Pick(3));
    c.frames = Coin();
    c.valueFrame = RandomRT();
    c.targetFrame = RandomRT();
    c.retarget = Coin() ? RT{} : RandomRT();
    c.path = Coin();
    c.pathMode = Pick(2);
    c.startHeading = Coin(4) ? 0.0 : double(float(U(-3, 3)));
    c.anchor = Coin();
    c.useAnchor = Coin();
    c.anchorT = RandomRT();
    c.rootAnchorT = RandomRT();
    SCOPED_TRACE(testing::Message() << "round " << round << " kind " << c.kind << (c.rotation ? " rotation" : " translation"));

    cJQRefPtr<StubEntry> entry(new StubEntry("e", nullptr));
    entry->weight = float(c.entryWeight);
    entry->userFloat = float(c.userFloat);
    entry->clipTime = 0.5f;
    entry->anchor = ToRT(c.anchorT);
    entry->rootAnchor = ToRT(c.rootAnchorT);
    FakeOwner owner;
    owner.entry = entry.get();
    path->SetPathMode(c.pathMode);
    path->SetStartHeading(float(c.startHeading));

    const std::vector<float> mainValue =
        c.rotation ? std::vector<float>{float(c.value.x), float(c.value.y), float(c.value.z), float(c.value.w)}
                   : std::vector<float>{float(c.vector.x), float(c.vector.y), float(c.vector.z)};
    cJQRefPtr<FakeChannel> channel(new FakeChannel(mainValue));
    cJQRefPtr<FakeChannel> weight(new FakeChannel({float(c.weightValue)}));
    cJQRefPtr<FakeChannel> secondWeight(new FakeChannel({float(c.secondWeightValue)}));
    cJQRefPtr<FakeChannel> second(
        new FakeChannel({float(c.second.x), float(c.second.y), float(c.second.z), float(c.second.w)}));
    cJQRefPtr<ModelStretch> stretch(new ModelStretch(float(c.length)));
    cJQRefPtr<cTransformNode> valueFrame(new cTransformNode()), targetFrame(new cTransformNode());
    valueFrame->SetTranslationRotation(ToV(c.valueFrame.t), ToQ(c.valueFrame.r));
    targetFrame->SetTranslationRotation(ToV(c.targetFrame.t), ToQ(c.targetFrame.r));

    cJQRefPtr<cRotationChannelDriver> rot(new cRotationChannelDriver());
    cJQRefPtr<cTranslationChannelDriver> tra(new cTranslationChannelDriver());
    cChannelDriver* d = c.rotation ? static_cast<cChannelDriver*>(rot.get()) : tra.get();
    if (c.rotation)
      rot->SetStoredRotation(ToQ(c.value));
    else
      tra->SetStoredTranslation(ToV(c.vector));
    d->SetKind(c.kind);
    d->SetInputKind(c.inputKind);
    d->SetChannel(channel.get());
    if (c.weightChannel) d->SetWeightChannel(weight.get(), c.split);
    if (c.secondWeight) d->SetSecondWeightChannel(secondWeight.get());
    if (c.secondChannel) d->SetSecondChannel(second.get());
    d->SetRotationOffset(ToQ(c.offset));
    d->SetRotationAxis(c.rotationAxis);
    if (c.stretch)
      d->SetStretch(stretch.get(), c.stretchAxis, c.secondStretchAxis, float(c.referenceLength),
                    float(c.stretchOffset), float(c.stretchBase));
    if (c.mirror) d->SetMirror(true, c.mirrorAxis);
    if (c.frames) {
      d->SetFrameNodes(targetFrame.get(), valueFrame.get());
      d->SetRetargetOffset(ToRT(c.retarget));
    }
    if (c.path) d->SetExtraRotationSource(path.get());
    if (c.anchor) d->SetAnchor(true, c.useAnchor);
    d->SetOwnerController(owner.Unknown());

    const cVector3* position = path->GetPositionOutput();
    const V pathPosition = position ? V{position->x, position->y, position->z} : V{};
    const sModelResult want = Model(c, path->GetHeading(), position ? &pathPosition : nullptr);

    sPoseSample s;
    float secondary = float(c.preset);
    const float got = d->EvaluateWithSecondaryWeight(7, &s, &secondary);
    ASSERT_NEAR(got, want.weight, 1e-5);
    ASSERT_NEAR(secondary, want.secondary, 1e-5);
    if (!(want.weight > 0)) continue;
    if (c.rotation) {
      const cQuaternion g(s.rotation[0], s.rotation[1], s.rotation[2], s.rotation[3]);
      // Same components (the chain keeps signs: a mirrored or additive
      // rotation is not renormalised into its negative).
      ASSERT_NEAR(g.x, want.rotation.x, 2e-4) << g.x << " " << g.y << " " << g.z << " " << g.w;
      ASSERT_NEAR(g.y, want.rotation.y, 2e-4);
      ASSERT_NEAR(g.z, want.rotation.z, 2e-4);
      ASSERT_NEAR(g.w, want.rotation.w, 2e-4);
    } else {
      ASSERT_NEAR(s.translation[0], want.translation.x, 2e-4);
      ASSERT_NEAR(s.translation[1], want.translation.y, 2e-4);
      ASSERT_NEAR(s.translation[2], want.translation.z, 2e-4);
    }
    // Evaluate is the same pass without the secondary weight.
    sPoseSample again;
    ASSERT_NEAR(d->Evaluate(7, &again), want.weight, 1e-5);
    if (!c.rotation) {
      ASSERT_NEAR(again.translation[0], want.translation.x, 2e-4);
    }
  }
}

// Attribute drivers of every component count (and counts outside 1..4),
// stored and sampled, mirrored across each axis: the floats written are
// the first `count` of the value, the mirror axis negated when it lies
// inside the count; the rest of the sample stays as it was.
TEST_F(DriverModel, AttributeDriversWriteTheirComponentCount) {
  for (sint32 count = 0; count <= 5; ++count) {
    for (sint32 kind : {1, 4, 5, 6}) {
      for (sint32 mirror = -1; mirror <= 3; ++mirror) {
        SCOPED_TRACE(testing::Message() << "count " << count << " kind " << kind << " mirror " << mirror);
        cJQRefPtr<StubEntry> entry(new StubEntry("e", nullptr));
        FakeOwner owner;
        owner.entry = entry.get();
        const float stored[4] = {1, 2, 3, 4}, sampled[4] = {5, 6, 7, 8};
        cJQRefPtr<FakeChannel> channel(new FakeChannel({5, 6, 7, 8}));
        cJQRefPtr<cAttributeChannelDriver> d(new cAttributeChannelDriver());
        d->SetComponentCount(count);
        d->SetStoredValue(stored, 4);
        d->SetKind(kind);
        d->SetChannel(channel.get());
        if (mirror >= 0) d->SetMirror(true, mirror);
        d->SetOwnerController(owner.Unknown());
        sPoseSample s;
        for (float& v : s.values) v = -99;
        const bool works = count >= 1 && count <= 4 && kind != 6;
        EXPECT_EQ(d->Evaluate(0, &s), works ? 1.0f : 0.0f);
        const float* from = kind == 4 ? sampled : stored;
        for (sint32 i = 0; i < 4; ++i) {
          float want = -99;
          if (works && i < count) want = i == mirror ? -from[i] : from[i];
          EXPECT_EQ(s.values[i], want) << i;
        }
      }
    }
  }
}

// The owner set, replaced and cleared while the driver stays configured:
// the driver always weighs the entry of its current owner, and weighs
// nothing without one (nor after the owner node that held it is gone).
TEST_F(DriverModel, TheOwnerControllerDecidesTheEntryThatIsWeighed) {
  cJQRefPtr<StubEntry> a(new StubEntry("a", nullptr)), b(new StubEntry("b", nullptr));
  a->weight = 0.25f;
  b->weight = 0.75f;
  FakeOwner first, second;
  first.entry = a.get();
  second.entry = b.get();
  second.ik = true;
  cJQRefPtr<cRotationChannelDriver> d(new cRotationChannelDriver());
  d->SetKind(1);
  sPoseSample s;
  EXPECT_EQ(d->Evaluate(0, &s), 0.0f);
  d->SetOwnerController(first.Unknown());
  EXPECT_EQ(d->Evaluate(0, &s), 0.25f);
  EXPECT_EQ(d->GetIKController(), nullptr);
  d->SetOwnerController(second.Unknown());
  EXPECT_EQ(d->Evaluate(0, &s), 0.75f);
  EXPECT_NE(d->GetIKController(), nullptr);
  // The IK owner replaced by a plain one: no solver is left behind.
  d->SetOwnerController(first.Unknown());
  EXPECT_EQ(d->GetIKController(), nullptr);
  d->SetKind(2);
  EXPECT_EQ(d->Evaluate(0, &s), 0.0f);
  d->SetKind(1);
  d->SetOwnerController(nullptr);
  EXPECT_EQ(d->Evaluate(0, &s), 0.0f);
  EXPECT_EQ(d->GetOwnerController(), nullptr);

  // A controller node that holds the driver in its list and then goes.
  cJQRefPtr<cIAnimControllerNode> node(static_cast<cIAnimControllerNode*>(NewBoneChannelBinder()));
  node->SetPlayedEntry(b.get());
  node->AddJoint(d.get());
  EXPECT_EQ(d->GetOwnerController(), static_cast<cIJQUnknown*>(node.get()));
  EXPECT_EQ(d->Evaluate(0, &s), 0.75f);
  node.Clear();
  EXPECT_EQ(d->GetOwnerController(), nullptr);
  EXPECT_EQ(d->Evaluate(0, &s), 0.0f);
}


// ---------------------------------------------------------------- binding reference

// The CRC state after `text` (no empty-name rule): the start of a forged
// name.
uint32 CrcState(const std::string& text) {
  uint32 crc = 0xFFFFFFFFu;
  for (unsigned char c : text) {
    const uint32 b = c >= 'A' && c <= 'Z' ? uint32(c - 'A' + 'a') : uint32(c);
    crc ^= b << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// A name that starts with `prefix` and hashes to `hash`: four bytes fed
// into the CRC act as one word XORed into the state before 32 shifts, and
// the shifts can be undone (the polynomial is odd), so the word is the
// state the hash came from XOR the prefix's state. Prefixes are varied
// until no byte of the word is 0 or an upper-case letter (which would fold).
std::string Collide(const std::string& prefix, uint32 hash) {
  for (char extra = 'a'; extra <= 'z'; ++extra) {
    const std::string head = prefix + extra;
    uint32 before = hash;
    for (int bit = 0; bit < 32; ++bit)
      before = (before & 1u) ? ((before ^ 0x04C11DB7u) >> 1) | 0x80000000u : before >> 1;
    const uint32 word = before ^ CrcState(head);
    std::string name = head;
    bool ok = true;
    for (int shift = 24; shift >= 0; shift -= 8) {
      const unsigned char b = (unsigned char)(word >> shift);
      ok = ok && b != 0 && !(b >= 'A' && b <= 'Z');
      name += char(b);
    }
    if (ok) return name;
  }
  return {};
}

class BinderModel : public ClipPlayTest {
 protected:
  // Every named transform node below the character, parents before their
  // children, children in list order.
  void PreOrder(cCompositionTreeNode* node, std::vector<cTransformNode*>& out) {
    for (cCompositionTreeNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
      if (auto* t = dynamic_cast<cTransformNode*>(c); t && t->GetName() && *t->GetName()) out.push_back(t);
      PreOrder(c, out);
    }
  }
  // The bone a name hash finds: the last node of that hash in walking order
  // (a later node replaces an earlier one of the same hash).
  cTransformNode* BoneFor(uint32 hash) {
    std::vector<cTransformNode*> bones;
    PreOrder(character.get(), bones);
    cTransformNode* found = nullptr;
    for (cTransformNode* b : bones)
      if (ReferenceHash(b->GetName()) == hash) found = b;
    return found;
  }
  cIAnimControllerNode* BoneBinder() {
    cIChoreoController* channels = Controller(kIIDChoreoChannelController);
    for (sint32 i = 0; channels && i < channels->ChildCount(); ++i) {
      void* face = nullptr;
      if (!channels->GetChild(i)->QueryInterface(kIIDBoneChannelBinder, &face)) continue;
      static_cast<cIAnimControllerNode*>(face)->Release();
      return channels->GetChild(i);
    }
    return nullptr;
  }
  static sint32 Inputs(cTransformNode* bone, uint32 iid) {
    cChannelUberOutlet* o = OutletOf(bone, iid);
    return o ? o->InputCount() + o->AdditiveInputCount() : 0;
  }
};

// One planned channel: its name, whether it turns or moves its bone, its
// values at 0 and 1000 ms, and the bone the reference binds it to.
struct sPlanned {
  std::string name;
  bool rotation;
  float a0, a1;
  cVector3 v0, v1;
  cTransformNode* bone;
};

// Seeded skeletons (extra bones with side prefixes, upper-case prefixes,
// names that are only a prefix or contain one further in, a pair of names
// that collide by hash) and seeded clips of channels named after bones, in
// other cases, after absent bones and after the colliding pair, played
// plain or mirrored: every channel binds to the bone its name (mirrored:
// its swapped name) finds by hash, or to none; the binder holds one driver
// per bound channel, each bone's outlet one input per channel bound to it,
// and the bones take the channels' values (mirrored across x) while the
// others keep their pose. After the entry goes, no outlet keeps an input
// and every driver has left its outlet and its owner.
TEST_F(BinderModel, ChannelsBindToTheBonesTheirNamesAndSidesFind) {
  const std::vector<std::string> extraNames = {"l_hand", "r_hand", "l_foot", "r_foot", "tail", "l_", "r_",
                                               "lamp",   "L_ear",  "R_ear",  "l_l_x",  "r_r", "rl_x", "x_l_"};
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::mt19937 rng(uint32(24131 + round));
    auto pick = [&](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };

    // The skeleton: the fixed bones and a seeded set of extra ones, each
    // under a bone made before it.
    std::vector<cJQRefPtr<cTransformNode>> extras;
    std::vector<cTransformNode*> parents = {spine0.get(), spine1.get(), spine2.get(), neck.get(),
                                            head.get(),   lArm.get(),   rArm.get()};
    std::vector<std::string> names = {"spine0", "spine1", "spine2", "neck", "head", "l_arm", "r_arm"};
    for (const std::string& n : extraNames) {
      if (pick(3) == 0) continue;
      extras.push_back(Bone(n.c_str(), parents[pick(parents.size())], {uniform(-1, 1), uniform(-1, 1), 0}));
      parents.push_back(extras.back().get());
      names.push_back(n);
    }
    // Two bones of one hash: the one later in walking order is the bone.
    const std::string forged = Collide("coll_", ReferenceHash("twin"));
    ASSERT_FALSE(forged.empty());
    ASSERT_EQ(HashNameNoCase(forged.c_str()), HashNameNoCase("twin"));
    if (round % 2 == 0) {
      extras.push_back(Bone("twin", spine0.get()));
      extras.push_back(Bone(forged.c_str(), extras.back().get(), {0, 1, 0}));
      names.push_back("twin");
      names.push_back(forged);
    }
    queue->ClearBoneMap();
    queue->RebuildBoneMap(false);
    // What the bones hold when nothing drives them.
    std::map<cTransformNode*, cRigidTransform> rest;
    std::vector<cTransformNode*> all;
    PreOrder(character.get(), all);
    for (cTransformNode* b : all) rest[b] = b->GetLocal();

    // The clip.
    const bool mirrored = pick(2) == 0;
    std::vector<std::string> candidates = names;
    for (const std::string& n : names) {
      std::string upper = n;
      for (char& c : upper) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
      candidates.push_back(upper);
    }
    for (const char* absent : {"ghost", "l_ghost", "r_ghost", "L_HAND", "l_tail", "twin", "spine"})
      candidates.push_back(absent);
    candidates.push_back(forged);
    std::vector<sPlanned> plan;
    std::set<std::pair<bool, cTransformNode*>> used;
    const size_t wanted = 4 + pick(8);
    for (size_t tries = 0; plan.size() < wanted && tries < 200; ++tries) {
      sPlanned p;
      p.name = candidates[pick(candidates.size())];
      p.rotation = pick(2) == 0;
      const std::string boneName = mirrored ? ReferenceSwap(p.name) : p.name;
      p.bone = BoneFor(ReferenceHash(boneName));
      // One channel of a kind per bone (two would blend); any number of
      // unbound ones.
      if (p.bone && !used.insert({p.rotation, p.bone}).second) continue;
      if (p.bone && (p.bone == rootTrans.get() || p.bone == rootRot.get())) continue;
      const bool moving = pick(2) == 0;
      p.a0 = uniform(-1.5f, 1.5f);
      p.a1 = moving ? uniform(-1.5f, 1.5f) : p.a0;
      p.v0 = {uniform(-2, 2), uniform(-2, 2), uniform(-2, 2)};
      p.v1 = moving ? cVector3(uniform(-2, 2), uniform(-2, 2), uniform(-2, 2)) : p.v0;
      plan.push_back(p);
    }
    cClip clip(1000);
    cAnimTarget* body = clip.Target("body");
    for (const sPlanned& p : plan) {
      const bool moving = p.rotation ? p.a0 != p.a1 : !(p.v0.x == p.v1.x && p.v0.y == p.v1.y && p.v0.z == p.v1.z);
      if (p.rotation)
        body->AddSharedChannel(TurnZ(p.name.c_str(), p.a0, p.a1, moving ? 1000 : 0).get());
      else
        body->AddSharedChannel(MoveTo(p.name.c_str(), p.v0, p.v1, moving ? 1000 : 0).get());
    }

    auto entry = Play(clip, 0, 1, 0, mirrored);
    cIAnimControllerNode* binder = BoneBinder();
    ASSERT_NE(binder, nullptr);
    sint32 bound = 0;
    std::map<std::pair<cTransformNode*, bool>, const sPlanned*> byBone;
    for (const sPlanned& p : plan)
      if (p.bone) {
        ++bound;
        byBone[{p.bone, p.rotation}] = &p;
      }
    EXPECT_EQ(binder->GetJointCount(), bound);
    std::vector<cJQRefPtr<cIChannelDriver>> drivers;
    for (sint32 i = 0; i < binder->GetJointCount(); ++i) {
      drivers.emplace_back(binder->GetJoint(i));
      cChannelDriver* d = AsChannelDriver(binder->GetJoint(i));
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->GetOwnerController(), static_cast<cIJQUnknown*>(binder));
    }

    RunAt(500);
    for (cTransformNode* b : all) {
      SCOPED_TRACE(b->GetName());
      auto r = byBone.find({b, true});
      auto t = byBone.find({b, false});
      EXPECT_EQ(Inputs(b, kIIDChannelUberOutletQ), r != byBone.end() ? 1 : 0);
      EXPECT_EQ(Inputs(b, kIIDChannelUberOutletXYZ), t != byBone.end() ? 1 : 0);
      if (b == rootTrans.get() || b == rootRot.get()) continue;
      if (r != byBone.end()) {
        const float a = 0.5f * (r->second->a0 + r->second->a1);
        ExpectRotation(RotationOf(b), Rz(mirrored ? -a : a));
      } else {
        ExpectRotation(RotationOf(b), rest[b].mqRotation);
      }
      if (t != byBone.end()) {
        const sPlanned& p = *t->second;
        cVector3 v((p.v0.x + p.v1.x) / 2, (p.v0.y + p.v1.y) / 2, (p.v0.z + p.v1.z) / 2);
        if (mirrored) v.x = -v.x;
        ExpectVector(TranslationOf(b), v);
      } else {
        ExpectVector(TranslationOf(b), rest[b].mvTranslation);
      }
    }

    // The entry goes: its drivers leave their outlets and their owner.
    queue->RemoveAllEntries();
    EXPECT_EQ(Controller(kIIDChoreoChannelController)->ChildCount(), 0);
    for (cTransformNode* b : all) {
      EXPECT_EQ(Inputs(b, kIIDChannelUberOutletQ), 0) << b->GetName();
      EXPECT_EQ(Inputs(b, kIIDChannelUberOutletXYZ), 0) << b->GetName();
    }
    for (const auto& d : drivers) {
      EXPECT_EQ(AsChannelDriver(d.get())->GetJoinedOutlet(), nullptr);
      EXPECT_EQ(AsChannelDriver(d.get())->GetOwnerController(), nullptr);
    }
    // The outlets come off while the test still holds the extra bones
    // (each outlet holds its bone).
    queue->RemoveAllProcessors(true);
    for (const auto& e : extras)
      if (cCompositionTreeNode* parent = e->GetParent()) parent->RemoveChild(e.get());
    queue->ClearBoneMap();
    queue->RebuildBoneMap(false);
  }
}

// The skeleton changes under a playing entry: a bound bone is taken out
// (the map rebuilt without it) and a new bone of another name comes in. The entry's drivers stay where they were bound; its passes and
// its removal touch nothing of the bone that went; a clip played after the
// change binds to the new skeleton only.
TEST_F(BinderModel, RebindingAfterTheSkeletonChangesUsesOnlyTheNewBones) {
  cJQRefPtr<cTransformNode> hand = Bone("l_hand", lArm.get(), {0.1f, 0, 0});
  queue->ClearBoneMap();
  queue->RebuildBoneMap(false);
  cClip clip(1000);
  cAnimTarget* body = clip.Target("body");
  body->AddSharedChannel(TurnZ("l_hand", 0, 1, 1000).get());
  body->AddSharedChannel(TurnZ("l_foot", 0.5f).get());
  body->AddSharedChannel(MoveTo("spine1", {0, 0, 0.25f}).get());
  auto first = Play(clip);
  ASSERT_NE(BoneBinder(), nullptr);
  EXPECT_EQ(BoneBinder()->GetJointCount(), 2);
  RunAt(500);
  ExpectRotation(RotationOf(hand.get()), Rz(0.5f));

  // l_hand goes (held here: its outlet holds it, and the queue's own
  // clearing does not keep a node alive while it takes the outlet off);
  // l_foot comes.
  lArm->RemoveChild(hand.get());
  cJQRefPtr<cTransformNode> foot = Bone("l_foot", spine0.get());
  queue->ClearBoneMap();
  queue->RebuildBoneMap(false);
  RunAt(600);
  ExpectVector(TranslationOf(spine1.get()), {0, 0, 0.25f});
  ExpectRotation(RotationOf(foot.get()), cQuaternion::Identity());

  auto second = Play(clip, 0, 1, 5);
  cIChoreoController* channels = Controller(kIIDChoreoChannelController);
  ASSERT_EQ(channels->ChildCount(), 2);
  cIAnimControllerNode* newer = channels->GetChild(1);
  ASSERT_EQ(newer->GetPlayedEntry(), second.get());
  EXPECT_EQ(newer->GetJointCount(), 2);
  RunAt(700);
  ExpectRotation(RotationOf(foot.get()), Rz(0.5f));
  EXPECT_EQ(Inputs(foot.get(), kIIDChannelUberOutletQ), 1);
  EXPECT_EQ(Inputs(spine1.get(), kIIDChannelUberOutletXYZ), 2);

  queue->RemoveAllEntries();
  RunAt(800);
  EXPECT_EQ(channels->ChildCount(), 0);
  EXPECT_EQ(Inputs(foot.get(), kIIDChannelUberOutletQ), 0);
  EXPECT_EQ(Inputs(spine1.get(), kIIDChannelUberOutletXYZ), 0);
  EXPECT_EQ(Inputs(hand.get(), kIIDChannelUberOutletQ), 0);
  queue->RemoveAllProcessors(true);
  spine0->RemoveChild(foot.get());
}

// A bone whose memory is overwritten when it goes (blocks of a static
// arena, never handed back), so that anything that still reads it reads
// garbage at once.
constexpr size_t kPoisonBlock = 2048;
unsigned char* PoisonArena() {
  static unsigned char* const arena = new unsigned char[4 * kPoisonBlock];
  return arena;
}
size_t gPoisonNext = 0, gPoisoned = 0;
class PoisonedBone final : public cTransformNode {
 public:
  static void* operator new(size_t) { return PoisonArena() + (gPoisonNext++ % 4) * kPoisonBlock; }
  static void operator delete(void* block) {
    std::memset(block, 0xA5, sizeof(PoisonedBone));
    ++gPoisoned;
  }
};
static_assert(sizeof(PoisonedBone) <= kPoisonBlock);

// A bound bone taken out of the skeleton and let go by everyone but its
// outlet (which holds its owner): unbinding with detach outlets takes the
// outlet off the bone, which lets the bone go; the unbinding must not read
// the bone after that.
TEST_F(BinderModel, DetachingTheLastHoldOfAGoneBoneDoesNotReadIt) {
  const size_t poisoned = gPoisoned;
  cJQRefPtr<cTransformNode> hand(new PoisonedBone());
  hand->SetName("l_hand");
  lArm->AddChild(hand.get());
  queue->ClearBoneMap();
  queue->RebuildBoneMap(false);
  cClip clip(1000);
  clip.Target("body")->AddSharedChannel(TurnZ("l_hand", 0, 1, 1000).get());
  clip.Target("body")->AddSharedChannel(TurnZ("spine1", 0.5f).get());
  auto entry = Play(clip);
  cJQRefPtr<cIAnimControllerNode> binder(BoneBinder());
  ASSERT_TRUE(binder);
  ASSERT_EQ(binder->GetJointCount(), 2);
  RunAt(500);
  ExpectRotation(RotationOf(hand.get()), Rz(0.5f));
  const sint32 processors = queue->ProcessorCount();

  lArm->RemoveChild(hand.get());
  hand.Clear();
  queue->ClearBoneMap();
  queue->RebuildBoneMap(false);
  EXPECT_EQ(gPoisoned, poisoned);  // its outlet still holds it

  binder->Unbind(true);
  EXPECT_EQ(binder->GetJointCount(), 0);
  EXPECT_EQ(gPoisoned, poisoned + 1);  // gone with its outlet
  EXPECT_EQ(queue->ProcessorCount(), processors - 2);
  EXPECT_EQ(OutletOf(spine1.get(), kIIDChannelUberOutletQ), nullptr);
  queue->RemoveAllEntries();
  RunAt(600);
}

// The same last hold let go by the queue: removing every processor with
// detach from nodes takes the gone bone's outlet off it, which lets the bone
// go; the queue must not read the bone after that.
TEST_F(BinderModel, TheQueueDetachingTheLastHoldOfAGoneBoneDoesNotReadIt) {
  const size_t poisoned = gPoisoned;
  cJQRefPtr<cTransformNode> hand(new PoisonedBone());
  hand->SetName("l_hand");
  lArm->AddChild(hand.get());
  queue->ClearBoneMap();
  queue->RebuildBoneMap(false);
  cClip clip(1000);
  clip.Target("body")->AddSharedChannel(TurnZ("l_hand", 0, 1, 1000).get());
  clip.Target("body")->AddSharedChannel(TurnZ("spine1", 0.5f).get());
  auto entry = Play(clip);
  ASSERT_EQ(BoneBinder()->GetJointCount(), 2);
  RunAt(500);
  ASSERT_GE(queue->ProcessorCount(), 2);

  lArm->RemoveChild(hand.get());
  hand.Clear();
  queue->ClearBoneMap();
  queue->RebuildBoneMap(false);
  EXPECT_EQ(gPoisoned, poisoned);  // its outlet still holds it

  queue->RemoveAllEntries();
  queue->RemoveAllProcessors(true);
  EXPECT_EQ(queue->ProcessorCount(), 0);
  EXPECT_EQ(gPoisoned, poisoned + 1);  // gone with its outlet
  EXPECT_EQ(OutletOf(spine1.get(), kIIDChannelUberOutletQ), nullptr);
}

// Which bound drivers lay the entry's anchors on their value: the root
// bones' channels of an absolute clip (after the root-motion driver on the
// skeleton root, which takes none), translations through the anchor
// transform and rotations through the root anchor's rotation (use anchor
// is the IK flag, clear here); a plain bone's channel takes none.
TEST_F(BinderModel, RootChannelsTakeTheEntrysAnchors) {
  cClip clip(1000);
  cAnimTarget* body = clip.Target("body");
  body->AddSharedChannel(MoveTo("root_trans", {0, 0, 1}, {2, 0, 1}, 1000).get());
  body->AddSharedChannel(TurnZ("root_rot", 0, 1, 1000).get());
  body->AddSharedChannel(TurnZ("spine0", 0.3f, 0.9f, 1000).get());
  body->AddSharedChannel(MoveTo("l_arm", {0.5f, 0.25f, 0}, {1.5f, 0.25f, 0}, 1000).get());
  auto entry = Play(clip);
  RunAt(500);
  const RT anchor{{0.5, -1, 2}, Rounded(AxisAngle(2, 0.7))}, rootAnchor{{3, 3, 3}, Rounded(AxisAngle(0, -0.4))};
  entry->SetAnchorTransform(ToRT(anchor));
  entry->SetRootAnchorTransform(ToRT(rootAnchor));
  ASSERT_EQ(BoneBinder()->GetJointCount(), 6);

  auto evaluate = [](cTransformNode* node, uint32 iid, sint32 kind, sPoseSample& s) {
    cChannelUberOutlet* o = OutletOf(node, iid);
    if (!o) return false;
    for (sint32 i = 0; i < o->InputCount(); ++i)
      if (cChannelDriver* d = AsChannelDriver(o->GetInput(i)); d && d->GetKind() == kind)
        return d->Evaluate(500, &s) > 0;
    return false;
  };
  sPoseSample s;
  ASSERT_TRUE(evaluate(rootTrans.get(), kIIDChannelUberOutletXYZ, 4, s));
  const V moved = Apply(anchor, {1, 0, 1});
  EXPECT_NEAR(s.translation[0], moved.x, 1e-4);
  EXPECT_NEAR(s.translation[1], moved.y, 1e-4);
  EXPECT_NEAR(s.translation[2], moved.z, 1e-4);
  ASSERT_TRUE(evaluate(rootRot.get(), kIIDChannelUberOutletQ, 4, s));
  ExpectRotation(cQuaternion(s.rotation[0], s.rotation[1], s.rotation[2], s.rotation[3]),
                 ToQ(After(AxisAngle(2, 0.5), rootAnchor.r)));
  ASSERT_TRUE(evaluate(spine0.get(), kIIDChannelUberOutletQ, 4, s));
  ExpectRotation(cQuaternion(s.rotation[0], s.rotation[1], s.rotation[2], s.rotation[3]), Rz(0.6f));
  ASSERT_TRUE(evaluate(lArm.get(), kIIDChannelUberOutletXYZ, 4, s));
  ExpectVector(cVector3(s.translation[0], s.translation[1], s.translation[2]), {1, 0.25f, 0});
  // The root-motion drivers sit on the skeleton root.
  cChannelUberOutlet* rootMotion = OutletOf(character.get(), kIIDChannelUberOutletXYZ);
  ASSERT_NE(rootMotion, nullptr);
  EXPECT_EQ(InputKind(rootMotion, 0), cChannelDriver::kKindRootMotion);
  ASSERT_NE(OutletOf(character.get(), kIIDChannelUberOutletQ), nullptr);
  EXPECT_EQ(InputKind(OutletOf(character.get(), kIIDChannelUberOutletQ), 0), cChannelDriver::kKindRootMotion);
}

// An IK chain's goal, rotation and pole channels through the bone binder,
// the entry plain or mirrored: the goal and its rotation (their reference
// resolved without a node) are IK-bound (kind 6) with the chain's
// auxiliary channel as split weight and the goal's as second weight, and
// lay the entry's anchor on (the anchor's rotation: use anchor is the IK
// flag); the rotation takes its second channel first. The pole is IK-bound
// in the frame of the chain's start bone, without anchor, weighed by the
// chain's auxiliary channel alone.
class ChainBinderModel : public BinderModel, public ::testing::WithParamInterface<bool> {};

TEST_P(ChainBinderModel, IKBoundChannelsSplitTheirWeightAndTakeTheAnchor) {
  const bool mirrored = GetParam();
  const char* side = mirrored ? "r_" : "l_";
  std::vector<cJQRefPtr<cTransformNode>> goals;
  for (const char* name : {"l_goal", "r_goal", "l_goal_rot", "r_goal_rot", "l_pole", "r_pole"})
    goals.push_back(Bone(name, character.get()));
  rArm->SetTranslationRotation({-0.2f, 0, 0}, Rz(0.4f));
  queue->ClearBoneMap();
  queue->RebuildBoneMap(false);

  cClip clip(1000);
  cAnimTarget* body = clip.Target("body");
  auto chain = Chain("l_reach");
  chain->SetStartBoneName("l_arm");
  chain->SetEndBoneName("l_nowhere");
  chain->SetAuxName("l_reach_aux");
  chain->SetPoleName("l_pole");
  cJQRefPtr<cIKTarget> goal(new cIKTarget());
  goal->SetReferenceKind(0);
  goal->SetControllerName("l_goal");
  goal->SetRotationName("l_goal_rot");
  goal->SetRotationName2("l_goal_twist");
  goal->SetAuxName("l_goal_aux");
  chain->AddTarget(goal.get());
  body->AddIKChain(chain.get());
  const float b = 0.6f, c = 0.5f;
  auto unit = [](const char* name, uint32 kind, float v) {
    auto ch = NamedChannel(name, kind, ChannelTypeF1());
    ch->AppendKey(0, v, 0, 0, 0, false);
    ch->UpdateConstantFlag(false);
    return ch;
  };
  body->AddSharedChannel(MoveTo("l_goal", {1, 0, 0}, {1, 2, 0}, 1000).get());
  body->AddSharedChannel(TurnZ("l_goal_rot", 0, 0.8f, 1000).get());
  body->AddSharedChannel(TurnZ("l_goal_twist", 0.3f).get());
  body->AddSharedChannel(MoveTo("l_pole", {0, 1, 0}).get());
  body->AddSharedChannel(unit("l_reach_aux", kIKChainAuxAttribute, b).get());
  body->AddSharedChannel(unit("l_goal_aux", kIKTargetAuxAttribute, c).get());
  auto entry = Play(clip, 0, 0.8f, 0, mirrored);
  RunAt(500);
  const RT anchor{{0.5, -1, 2}, Rounded(AxisAngle(2, 0.7))};
  entry->SetAnchorTransform(ToRT(anchor));
  entry->SetRootAnchorTransform(cRigidTransform(cVector3(9, 9, 9), Rz(2)));

  cIAnimControllerNode* binder = BoneBinder();
  ASSERT_NE(binder, nullptr);
  ASSERT_EQ(binder->GetJointCount(), 3);
  auto driverOn = [&](const std::string& bone, uint32 iid) -> cChannelDriver* {
    cTransformNode* node = BoneFor(ReferenceHash(bone));
    for (sint32 i = 0; node && i < binder->GetJointCount(); ++i) {
      cChannelDriver* d = AsChannelDriver(binder->GetJoint(i));
      if (d && d->GetJoinedOutlet() && OutletOf(node, iid) &&
          d->GetJoinedOutlet() == static_cast<cIChannelUberOutlet*>(OutletOf(node, iid)))
        return d;
    }
    return nullptr;
  };
  const double w = 0.8;
  cChannelDriver* move = driverOn(std::string(side) + "goal", kIIDChannelUberOutletXYZ);
  cChannelDriver* turn = driverOn(std::string(side) + "goal_rot", kIIDChannelUberOutletQ);
  cChannelDriver* pole = driverOn(std::string(side) + "pole", kIIDChannelUberOutletXYZ);
  ASSERT_TRUE(move && turn && pole);
  for (cChannelDriver* d : {move, turn, pole}) EXPECT_EQ(d->GetKind(), cChannelDriver::kKindChannelB);

  sPoseSample s;
  float secondary = -1;
  ASSERT_NEAR(move->EvaluateWithSecondaryWeight(500, &s, &secondary), w * b * c, 1e-5);
  EXPECT_NEAR(secondary, w * (1 - b) * c, 1e-5);
  V v{1, 1, 0};
  if (mirrored) v.x = -v.x;
  v = Apply(anchor, v);
  EXPECT_NEAR(s.translation[0], v.x, 1e-4);
  EXPECT_NEAR(s.translation[1], v.y, 1e-4);
  EXPECT_NEAR(s.translation[2], v.z, 1e-4);

  secondary = -1;
  ASSERT_NEAR(turn->EvaluateWithSecondaryWeight(500, &s, &secondary), w * b * c, 1e-5);
  EXPECT_NEAR(secondary, w * (1 - b) * c, 1e-5);
  Q q = After(AxisAngle(2, 0.3), AxisAngle(2, 0.4));
  if (mirrored) q = {-q.x, -q.y, -q.z, q.w};  // mirrored across x: y and z negated
  q = After(q, anchor.r);
  ExpectRotation(cQuaternion(s.rotation[0], s.rotation[1], s.rotation[2], s.rotation[3]), ToQ(q));

  // The pole: (0, 1, 0) in the start bone's frame, given in the skeleton
  // root's (the character at the origin).
  secondary = -1;
  ASSERT_NEAR(pole->EvaluateWithSecondaryWeight(500, &s, &secondary), w * b, 1e-5);
  EXPECT_NEAR(secondary, w * (1 - b), 1e-5);
  cTransformNode* start = mirrored ? rArm.get() : lArm.get();
  cRigidTransform world;
  start->GetWorldTransform(world);
  const RT frame{{world.mvTranslation.x, world.mvTranslation.y, world.mvTranslation.z},
                 {world.mqRotation.x, world.mqRotation.y, world.mqRotation.z, world.mqRotation.w}};
  V p{0, 1, 0};
  if (mirrored) p.x = -p.x;
  p = Apply(frame, p);
  EXPECT_NEAR(s.translation[0], p.x, 1e-4);
  EXPECT_NEAR(s.translation[1], p.y, 1e-4);
  EXPECT_NEAR(s.translation[2], p.z, 1e-4);

  queue->RemoveAllEntries();
  queue->RemoveAllProcessors(true);
  for (auto& g : goals) character->RemoveChild(g.get());
}

INSTANTIATE_TEST_SUITE_P(Side, ChainBinderModel, ::testing::Bool());

// ---------------------------------------------------------------- attribute binding

// A node with named instances of attributes (group, name per index) that
// records the floats written to them.
struct sInstance {
  std::string group, name;
};
class InstanceIterator final : public cAttributeBindingIterator {
 public:
  InstanceIterator(const std::vector<sInstance>* list, size_t at) : mpList(list), mnAt(at) {}
  cAttributeBindingIterator* Copy() override {
    auto* c = new InstanceIterator(mpList, mnAt);
    c->AddRef();
    return c;
  }
  bool Equals(cAttributeBindingIterator* other) override {
    auto* o = dynamic_cast<InstanceIterator*>(other);
    return o && o->mpList == mpList && o->mnAt == mnAt;
  }
  void Get(const char** group, const char** attribute) override {
    *group = (*mpList)[mnAt].group.c_str();
    *attribute = (*mpList)[mnAt].name.c_str();
  }
  void Next() override { ++mnAt; }
  void Previous() override { --mnAt; }
  void Advance(sint32 n) override { mnAt = size_t(sint32(mnAt) + n); }

 private:
  const std::vector<sInstance>* mpList;
  size_t mnAt;
};

class InstanceNode final : public cTransformNode {
 public:
  void GetAttributeIndexRange(sAttributeBindingRange& out, uint32 id) override {
    auto it = instances.find(id);
    if (it == instances.end()) return cTransformNode::GetAttributeIndexRange(out, id);
    out.current = new InstanceIterator(&it->second, 0);
    out.begin = new InstanceIterator(&it->second, 0);
    out.end = new InstanceIterator(&it->second, it->second.size());
  }
  bool SetAttribute(uint32 id, uint32 index, const cAttributeValue* value) override {
    if (!instances.count(id)) return cTransformNode::SetAttribute(id, index, value);
    std::vector<float>& w = written[{id, index}];
    if (auto* f = dynamic_cast<const cAttributeValueF1*>(value)) w.assign(f->Data(), f->Data() + 1);
    if (auto* f = dynamic_cast<const cAttributeValueF2*>(value)) w.assign(f->Data(), f->Data() + 2);
    if (auto* f = dynamic_cast<const cAttributeValueF3*>(value)) w.assign(f->Data(), f->Data() + 3);
    if (auto* f = dynamic_cast<const cAttributeValueF4*>(value)) w.assign(f->Data(), f->Data() + 4);
    return true;
  }
  std::map<uint32, std::vector<sInstance>> instances;
  std::map<std::pair<uint32, uint32>, std::vector<float>> written;
};

cIChannelType* FloatType(uint32 count) {
  return count == 1 ? ChannelTypeF1() : count == 2 ? ChannelTypeF2() : count == 3 ? ChannelTypeF3() : ChannelTypeF4();
}

// A channel of `count` floats going from `from` at 0 to `to` at 1000 ms
// (constant when they are equal).
cJQRefPtr<cSharedChannelCubicKeys> Floats(const char* name, uint32 attribute, uint32 count,
                                          const std::vector<float>& from, const std::vector<float>& to) {
  auto c = NamedChannel(name, attribute, FloatType(count));
  const bool moving = from != to;
  for (uint32 k = 0; k < count; ++k) {
    const float slope = moving ? to[k] - from[k] : 0;
    c->AppendKey(0, from[k], 0, slope, k, false);
    if (moving) c->AppendKey(1000, to[k], slope, 0, k, false);
  }
  c->UpdateConstantFlag(false);
  return c;
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Seeded nodes with attribute instances (names repeated across groups,
// names differing only in case) and seeded clips of attribute targets
// (kinds 7, 8, 9, 11) naming nodes in any case, or absent ones, whose
// channels name instances in any case or absent ones, of one to four
// floats, constant or moving, some of the attribute that mirrored entries
// mirror: a channel binds when a node of its target's name has an instance
// of its attribute and name; the binder holds one driver per bound channel,
// constant ones stored (kind 5) and the others sampled (kind 4); every
// instance of that name (in every group) takes the channel's value at the
// pass, its first float negated for the mirrored attribute of a mirrored
// entry. When the entry goes the outlets keep no input.
TEST_F(BinderModel, AttributeChannelsBindByNodeAndInstanceName) {
  constexpr uint32 kIdA = 0x7E57A001, kIdB = 0x7E57A002;
  const uint32 ids[3] = {kIdA, kIdB, kAttributeMirroredChannel};
  const std::vector<std::string> nodeNames = {"Face", "l_eye", "Body", "cape"};
  const std::vector<std::string> instanceNames = {"smile", "Blink", "jaw", "brow_l", "BROW_R"};
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::mt19937 rng(uint32(24126 + round));
    auto pick = [&](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    auto anyCase = [&](std::string s) {
      for (char& c : s)
        if (pick(3) == 0) c = char(c >= 'a' && c <= 'z' ? c - 32 : c >= 'A' && c <= 'Z' ? c + 32 : c);
      return s;
    };

    std::vector<cJQRefPtr<InstanceNode>> nodes;
    cTransformNode* parents[3] = {spine2.get(), head.get(), lArm.get()};
    for (const std::string& n : nodeNames) {
      if (pick(4) == 0) continue;
      cJQRefPtr<InstanceNode> node(new InstanceNode());
      node->SetName(n.c_str());
      for (uint32 id : ids)
        for (size_t k = pick(5); k > 0; --k)
          node->instances[id].push_back({pick(2) ? "groupA" : "groupB", instanceNames[pick(instanceNames.size())]});
      parents[pick(3)]->AddChild(node.get());
      nodes.push_back(node);
    }
    queue->ClearBoneMap();
    queue->RebuildBoneMap(false);

    struct sPlan {
      InstanceNode* node;
      uint32 id, count;
      std::string name;
      std::vector<float> from, to;
      bool binds;
    };
    std::vector<sPlan> plan;
    std::set<std::tuple<InstanceNode*, uint32, std::string>> used;
    const bool mirrored = pick(2) == 0;
    cClip clip(1000);
    clip.Target("body")->AddSharedChannel(TurnZ("spine0", 0.25f).get());
    const uint32 kinds[4] = {7, 8, 9, 11};
    for (size_t t = 0, targets = 1 + pick(4); t < targets; ++t) {
      const bool absentNode = pick(5) == 0;
      const std::string targetName = absentNode ? "nobody" : anyCase(nodeNames[pick(nodeNames.size())]);
      InstanceNode* node = nullptr;
      for (auto& n : nodes)
        if (SameText(n->GetName(), targetName)) node = n.get();
      cAnimTarget* target = clip.Target(targetName.c_str(), kinds[pick(4)]);
      for (size_t c = 0, channels = 1 + pick(4); c < channels; ++c) {
        sPlan p;
        p.node = node;
        p.id = ids[pick(3)];
        p.count = 1 + uint32(pick(4));
        const std::vector<sInstance>* own = node ? &node->instances[p.id] : nullptr;
        p.name = pick(6) == 0                   ? "nothing"
                 : own && !own->empty() && pick(3) ? anyCase((*own)[pick(own->size())].name)
                                                   : anyCase(instanceNames[pick(instanceNames.size())]);
        std::string folded = p.name;
        for (char& ch : folded) ch = char(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
        p.binds = false;
        if (node)
          for (const sInstance& i : node->instances[p.id]) p.binds = p.binds || SameText(i.name, p.name);
        // One channel per instance name of a node (two would blend).
        if (p.binds && !used.insert({node, p.id, folded}).second) continue;
        const bool moving = pick(2) == 0;
        for (uint32 k = 0; k < p.count; ++k) {
          p.from.push_back(uniform(-2, 2));
          p.to.push_back(moving ? uniform(-2, 2) : p.from.back());
        }
        target->AddSharedChannel(Floats(p.name.c_str(), p.id, p.count, p.from, p.to).get());
        plan.push_back(p);
      }
    }

    auto entry = Play(clip, 0, 1, 0, mirrored);
    cIChoreoController* channels = Controller(kIIDChoreoChannelController);
    void* found = nullptr;
    sint32 bound = 0;
    for (const sPlan& p : plan) bound += p.binds;
    const bool hasBinder = channels->FindChild(kIIDAttributeChannelBinder, &found, 0);
    ASSERT_TRUE(hasBinder);
    cJQRefPtr<cIAnimControllerNode> binder;
    binder.Attach(static_cast<cIAnimControllerNode*>(found));
    ASSERT_EQ(binder->GetJointCount(), bound);
    std::vector<cJQRefPtr<cIChannelDriver>> drivers;
    for (sint32 i = 0, j = 0; i < sint32(plan.size()); ++i) {
      if (!plan[size_t(i)].binds) continue;
      const sPlan& p = plan[size_t(i)];
      cChannelDriver* d = AsChannelDriver(binder->GetJoint(j++));
      ASSERT_NE(d, nullptr);
      drivers.emplace_back(d);
      EXPECT_EQ(d->GetKind(), p.from == p.to ? cChannelDriver::kKindStoredB : cChannelDriver::kKindChannel) << p.name;
      ASSERT_NE(d->AsAttributeDriver(), nullptr);
      EXPECT_EQ(d->AsAttributeDriver()->GetComponentCount(), sint32(p.count));
    }

    RunAt(500);
    for (const sPlan& p : plan) {
      if (!p.binds) continue;
      SCOPED_TRACE(p.name);
      const std::vector<sInstance>& list = p.node->instances[p.id];
      for (uint32 index = 0; index < list.size(); ++index) {
        if (!SameText(list[index].name, p.name)) continue;
        auto w = p.node->written.find({p.id, index});
        ASSERT_NE(w, p.node->written.end()) << index;
        ASSERT_EQ(w->second.size(), p.count);
        for (uint32 k = 0; k < p.count; ++k) {
          float want = 0.5f * (p.from[k] + p.to[k]);
          if (k == 0 && mirrored && p.id == kAttributeMirroredChannel) want = -want;
          EXPECT_NEAR(w->second[k], want, 1e-4) << k;
        }
      }
    }
    // Instances no channel names were never written.
    for (auto& n : nodes)
      for (const auto& [key, value] : n->written) {
        bool named = false;
        for (const sPlan& p : plan)
          named = named || (p.binds && p.node == n.get() && p.id == key.first &&
                            SameText(n->instances[key.first][key.second].name, p.name));
        EXPECT_TRUE(named) << n->GetName() << " " << key.second;
      }

    queue->RemoveAllEntries();
    for (const auto& d : drivers) {
      EXPECT_EQ(AsChannelDriver(d.get())->GetJoinedOutlet(), nullptr);
      EXPECT_EQ(AsChannelDriver(d.get())->GetOwnerController(), nullptr);
    }
    queue->RemoveAllProcessors(true);
    for (auto& n : nodes) n->GetParent()->RemoveChild(n.get());
    queue->ClearBoneMap();
    queue->RebuildBoneMap(false);
  }
}

}  // namespace bindmodel
