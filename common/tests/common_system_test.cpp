// The common system service: the room colliders and the floor modifier, the
// running numbers, the registry operations over the platform registry, the
// installed-version list, the effects steps of its start (against a recording
// effects system) and the owned objects' life cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "common/services/KVCommonSystem.h"
#include "common/services/KVLibraryAccessors.h"
#include "common/tests/common_test_support.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyService.h"
#include "pattern/tests/registry_fake.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceManager.h"

namespace {

using namespace commontest;

// Plain aggregate, so a table row can write a position or a normal as a braced triple.
struct Point {
  float x, y, z;
};

// The factory returns the object without a counted reference, so one is added here. Callers pass
// the result to Attach, which takes that reference over without adding another; holding it in a
// raw pointer would leave the reference to be released by hand.
cKVCommonSystem* NewSystem() {
  auto* system = static_cast<cKVCommonSystem*>(static_cast<cIJQSystemService*>(KVNewCommonSystem()));
  system->AddRef();
  return system;
}

// The two switches are reached through free functions and outlive a single test. Setting them on
// in the constructor gives a known start, and setting them in the destructor restores them even
// when a failed ASSERT leaves the test early.
struct SwitchesOn {
  SwitchesOn() { KVFloorCollisionSwitch().Set(true), KVWallCollisionSwitch().Set(true); }
  ~SwitchesOn() { KVFloorCollisionSwitch().Set(true), KVWallCollisionSwitch().Set(true); }
};

// Runs Clamp on single points with radius 0.5, which puts the floor contact below 0.5, the ceiling
// contact above 2.5 and the wall contacts below 0.5 on x and y. For example height 2.7 is moved to
// 3 - 0.5 = 2.5 with the normal pointing down.
TEST(RoomColliders, ClampTable) {
  SwitchesOn restore;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // In rows without a hit, out repeats in and the normal is 9, 9, 9, the value the loop fills in
  // beforehand. Such a row therefore checks that Clamp leaves both arrays alone when it answers
  // false.
  const struct {
    eKVRoomColliderKind kind;
    bool floorOn, wallOn;
    Point in;
    bool hit;
    Point out, normal;
  } cases[] = {
      {eKVRoomColliderKind::kFloors, true, true, {1, 1, 0.2f}, true, {1, 1, 0.5f}, {0, 0, 1}},
      {eKVRoomColliderKind::kFloors, true, true, {1, 1, 2.7f}, true, {1, 1, 2.5f}, {0, 0, -1}},
      {eKVRoomColliderKind::kFloors, true, true, {1, 1, 1.0f}, false, {1, 1, 1.0f}, {9, 9, 9}},
      {eKVRoomColliderKind::kFloors, true, true, {-5, -5, 1.0f}, false, {-5, -5, 1.0f}, {9, 9, 9}},
      {eKVRoomColliderKind::kFloors, false, true, {1, 1, 0.2f}, false, {1, 1, 0.2f}, {9, 9, 9}},
      {eKVRoomColliderKind::kFloors, true, true, {1, 1, nan}, false, {1, 1, nan}, {9, 9, 9}},
      // The second wall is tested before the first; one contact per call.
      {eKVRoomColliderKind::kWalls, true, true, {1, 0.2f, 1}, true, {1, 0.5f, 1}, {0, 1, 0}},
      {eKVRoomColliderKind::kWalls, true, true, {0.1f, 2, 1}, true, {0.5f, 2, 1}, {1, 0, 0}},
      {eKVRoomColliderKind::kWalls, true, true, {0.1f, 0.1f, 1}, true, {0.1f, 0.5f, 1}, {0, 1, 0}},
      {eKVRoomColliderKind::kWalls, true, true, {1, 1, -4}, false, {1, 1, -4}, {9, 9, 9}},
      {eKVRoomColliderKind::kWalls, true, false, {0.1f, 0.1f, 1}, false, {0.1f, 0.1f, 1}, {9, 9, 9}},
      {eKVRoomColliderKind::kWalls, true, true, {nan, nan, 1}, false, {nan, nan, 1}, {9, 9, 9}},
      // The floor before the walls; the walls when the floor is off or clear.
      {eKVRoomColliderKind::kWallsAndFloors, true, true, {0.1f, 0.1f, 0.2f}, true, {0.1f, 0.1f, 0.5f}, {0, 0, 1}},
      {eKVRoomColliderKind::kWallsAndFloors, false, true, {0.1f, 0.1f, 0.2f}, true, {0.1f, 0.5f, 0.2f}, {0, 1, 0}},
      {eKVRoomColliderKind::kWallsAndFloors, true, true, {0.1f, 1, 1}, true, {0.5f, 1, 1}, {1, 0, 0}},
      {eKVRoomColliderKind::kWallsAndFloors, false, false, {0.1f, 0.1f, 0.2f}, false, {0.1f, 0.1f, 0.2f}, {9, 9, 9}},
  };
  int row = 0;
  for (const auto& c : cases) {
    // Both switches are set for every row, because the values from the row before would otherwise
    // carry over.
    KVFloorCollisionSwitch().Set(c.floorOn);
    KVWallCollisionSwitch().Set(c.wallOn);
    cJQRefPtr<cKVRoomCollider> collider(new cKVRoomCollider(c.kind));
    float point[3] = {c.in.x, c.in.y, c.in.z};
    // The previous position is the same in all rows, so the expected results depend on the current
    // point, the kind and the switches alone.
    const float previous[3] = {7, 7, 7};
    // No contact normal has a component of 9, so a normal that was not written can be told from
    // one that was.
    float normal[3] = {9, 9, 9};
    EXPECT_EQ(collider->Clamp(previous, point, 0.5f, normal), c.hit) << "row " << row;
    const float want[3] = {c.out.x, c.out.y, c.out.z}, wantNormal[3] = {c.normal.x, c.normal.y, c.normal.z};
    for (int i = 0; i < 3; ++i) {
      // NaN compares unequal to itself, so a coordinate expected to stay NaN has to be checked
      // with isnan instead of a float comparison.
      if (std::isnan(want[i]))
        EXPECT_TRUE(std::isnan(point[i])) << "row " << row;
      else
        EXPECT_FLOAT_EQ(point[i], want[i]) << "row " << row << " coordinate " << i;
      EXPECT_FLOAT_EQ(normal[i], wantNormal[i]) << "row " << row << " normal " << i;
    }
    ++row;
  }
}

// A quarter turn about the height axis (by rows), scale 2, moved by (1, 1, 0.5).
sKVEffectPlacement Turned() {
  // Local (x, y, z) becomes world (1 - 2y, 1 + 2x, 0.5 + 2z): the rotation gives (-y, x, z), which
  // is then doubled and moved. The expected numbers in the tests below follow from this formula.
  sKVEffectPlacement p;
  // The rotation matrix takes effect only when this flag is set; without it the placement would
  // scale and move but not turn.
  p.flags = kKVPlacementHasRotation;
  const float r[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) p.rotation[i][j] = r[i][j];
  p.scale = 2.0f;
  p.translation[0] = 1, p.translation[1] = 1, p.translation[2] = 0.5f;
  return p;
}

// Collide takes a local point and answers in local coordinates, but the room's faces are fixed in
// world space. The checks therefore convert points with KVPlacementToWorld to see the contact
// where the room is defined.
TEST(RoomColliders, CollideWorksInWorldSpaceAndAnswersInLocalSpace) {
  SwitchesOn restore;
  const sKVEffectPlacement placement = Turned();
  sKVEffectEmitter emitter;
  emitter.radiusFactor = 2.0f;  // radius 0.25 x 2 = 0.5 in world space
  cJQRefPtr<cKVRoomCollider> floors(new cKVRoomCollider(eKVRoomColliderKind::kFloors));
  // Local height -0.15 is world height 0.2.
  float point[3] = {0.5f, -0.5f, -0.15f};
  const float previous[3] = {0, 0, 0};
  float normal[3] = {9, 9, 9};
  // The point starts at world (2, 2, 0.2). The height is below the world radius 0.5, so it is
  // raised to 0.5, which is local height (0.5 - 0.5) / 2 = 0, while the other two local
  // coordinates keep their values.
  ASSERT_TRUE(floors->Collide(emitter, placement, 0.25f, previous, point, normal));
  float world[3];
  KVPlacementToWorld(placement, point, world);
  EXPECT_NEAR(world[2], 0.5f, 1e-6f);
  EXPECT_NEAR(point[0], 0.5f, 1e-6f);
  EXPECT_NEAR(point[1], -0.5f, 1e-6f);
  // The turn is about the height axis, so the floor's normal is the same in world and local space.
  EXPECT_FLOAT_EQ(normal[2], 1.0f);

  // The second wall's normal (0, 1, 0) turned back is local (1, 0, 0).
  cJQRefPtr<cKVRoomCollider> walls(new cKVRoomCollider(eKVRoomColliderKind::kWalls));
  float wallPoint[3] = {-0.4f, -1.0f, 0.5f};  // world (1.0 + 0.8... ): y = 1 - 0.8 = 0.2
  // Checks the starting position first, so that a mistake in the placement is not taken for one in
  // the collider.
  KVPlacementToWorld(placement, wallPoint, world);
  ASSERT_NEAR(world[1], 0.2f, 1e-6f);
  float wallNormal[3] = {9, 9, 9};
  // World y goes from 0.2 to 0.5, which is local x = (0.5 - 1) / 2 = -0.25. Because of the quarter
  // turn, a push along world y shows up as a change of local x.
  ASSERT_TRUE(walls->Collide(emitter, placement, 0.25f, previous, wallPoint, wallNormal));
  EXPECT_NEAR(wallNormal[0], 1.0f, 1e-6f);
  EXPECT_NEAR(wallNormal[1], 0.0f, 1e-6f);
  EXPECT_NEAR(wallNormal[2], 0.0f, 1e-6f);
  KVPlacementToWorld(placement, wallPoint, world);
  EXPECT_NEAR(world[1], 0.5f, 1e-6f);

  // No contact: outputs untouched.
  float inside[3] = {1, 1, 0.5f};
  float untouched[3] = {9, 9, 9};
  // The point is at world (-1, 3, 1.5). Its height lies between 0.5 and 2.5, and although x is
  // beyond the first wall, a collider of the floors kind does not test walls.
  EXPECT_FALSE(floors->Collide(emitter, placement, 0.25f, previous, inside, untouched));
  EXPECT_EQ(inside[2], 0.5f);
  EXPECT_EQ(untouched[0], 9.0f);

  // The state is 56 bytes and copied whole.
  EXPECT_EQ(floors->GetStateSize(), 56u);
  uint8 from[56], to[56] = {};
  // The source bytes run from 1 to 56 and the target starts as zeros, so a byte that was skipped
  // or copied to the wrong place makes the comparison fail.
  for (int i = 0; i < 56; ++i) from[i] = uint8(i + 1);
  floors->CopyState(0, 0, from, to);
  EXPECT_EQ(0, std::memcmp(from, to, 56));
}

// Apply changes a local point so that its world height becomes 0 and its world x and y stay. With
// the turned placement the start is at world (2.4, 1.6, 3.0), and the result has local height (0 -
// 0.5) / 2 = -0.25.
TEST(PinToFloorModifier, PutsThePointOnTheWorldFloorUnderRotationAndScale) {
  for (sKVEffectPlacement placement : {sKVEffectPlacement{}, Turned()}) {
    cJQRefPtr<cKVPinToFloorModifier> modifier(new cKVPinToFloorModifier());
    const float start[3] = {0.3f, -0.7f, 1.25f};
    float before[3], point[3] = {start[0], start[1], start[2]};
    KVPlacementToWorld(placement, start, before);
    modifier->Apply(0, placement, point);
    float after[3];
    KVPlacementToWorld(placement, point, after);
    EXPECT_NEAR(after[0], before[0], 1e-5f);
    EXPECT_NEAR(after[1], before[1], 1e-5f);
    EXPECT_NEAR(after[2], 0.0f, 1e-5f);
  }
}

// The counter starts at 1 and is raised before it is returned, so the first id is 2. Once it has
// wrapped to 0 it stays there: NewId keeps giving 0, and no id counts as issued any more.
TEST(CommonSystem, NewIdAndIsIdIssuedAgreeAndTheWrapGivesZero) {
  cJQRefPtr<cKVCommonSystem> system;
  system.Attach(NewSystem());
  EXPECT_FALSE(system->IsIdIssued(2));
  EXPECT_EQ(system->NewId(), 2u);
  EXPECT_EQ(system->NewId(), 3u);
  EXPECT_TRUE(system->IsIdIssued(2));
  EXPECT_TRUE(system->IsIdIssued(3));  // the newest id counts as issued
  EXPECT_FALSE(system->IsIdIssued(4));
  EXPECT_FALSE(system->IsIdIssued(0));
  // Sets the counter two steps before the wrap, so the next calls give the highest id and then 0.
  system->SetIdCounter(0xFFFFFFFE);
  EXPECT_EQ(system->NewId(), 0xFFFFFFFFu);
  EXPECT_TRUE(system->IsIdIssued(0xFFFFFFFF));
  EXPECT_EQ(system->NewId(), 0u);
  EXPECT_EQ(system->NewId(), 0u);
  EXPECT_FALSE(system->IsIdIssued(5));
  EXPECT_FALSE(system->IsIdIssued(0));
}

TEST(CommonSystem, AnswersItsInterfaceAndServiceIds) {
  cJQRefPtr<cKVCommonSystem> system;
  system.Attach(NewSystem());
  EXPECT_EQ(system->GetServiceId(), 0x8AF76DC8u);
  EXPECT_EQ(system->GetPriority(), -999999);
  void* p = nullptr;
  ASSERT_TRUE(system->QueryInterface(kIIDCommonSystem, &p));
  // The object has several base classes, whose addresses inside it may differ, so the expected
  // pointer is cast to the requested interface before comparing.
  EXPECT_EQ(p, static_cast<cIKVCommonSystem*>(system.get()));
  // A successful QueryInterface adds a reference for the caller, which is given back here.
  static_cast<cIKVCommonSystem*>(p)->Release();
  // Nothing that is no scene node gives texture keys.
  std::vector<cJQResourceKey> keys;
  // A null object and an object that is not a scene node are both answered with false, and the
  // list stays empty.
  EXPECT_FALSE(system->CollectTextureKeys(nullptr, keys));
  EXPECT_FALSE(system->CollectTextureKeys(static_cast<cIJQSystemService*>(system.get()), keys));
  EXPECT_TRUE(keys.empty());
}

// ---------------------------------------------------------------- registry

class CommonRegistry : public World {
 protected:
  // Replaces the whole registry text. The temporary stream is closed at the end of the statement,
  // so the text is in the file before the next registry call; binary mode keeps line ends as
  // written.
  void WriteRegistry(const std::string& text) {
    std::ofstream(mTree.Path("registry.txt"), std::ios::binary) << text;
  }
  std::string RegistryText() {
    std::ifstream in(mTree.Path("registry.txt"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The entry through which the service finds the game's own key: its "Game Registry" value holds
  // the path below the root. Backslashes are doubled once more inside the value, since the
  // registry text escapes them there.
  static std::string AppPaths() {
    return "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Qels2.exe]\n"
           "\"Game Registry\"=sz:\"Software\\\\HV Games\\\\The Qels 2\"\n";
  }
};

// The machine side checks the value's type, while the user side accepts other types too. Reads on
// both sides refuse a value of 260 bytes or more, counting the terminator, and leave the caller's
// variable as it was.
TEST_F(CommonRegistry, ValuesOfTheGameKeysByTypeAndSize) {
  const std::string fits(258, 'a');        // 259 bytes with the terminator: the most a value may take
  const std::string tooLong(259, 'b');     // 260 bytes
  WriteRegistry(AppPaths() +
                "[HKEY_LOCAL_MACHINE\\Software\\HV Games\\The Qels 2]\n"
                "\"Region\"=sz:\"UK-DVD\"\n"
                "\"Count\"=dword:0000002a\n"
                "\"Blob\"=hex:01,02\n"
                "\"Fits\"=sz:\"" + fits + "\"\n"
                "\"TooLong\"=sz:\"" + tooLong + "\"\n"
                "[HKEY_LOCAL_MACHINE\\Software\\HV Games\\The Qels 2\\Sub]\n"
                "\"Inner\"=sz:\"inside\"\n"
                "[HKEY_CURRENT_USER\\Software\\HV Games\\The Qels 2]\n"
                "\"Blob\"=hex:41,42,43,00\n");
  cJQRefPtr<cKVCommonSystem> system;
  system.Attach(NewSystem());

  // The 7 shows whether a read wrote to the variable: 0x2a gives 42, while a text value or a
  // missing one answers false and leaves 7 in place.
  uint32 value = 7;
  EXPECT_TRUE(system->GetMachineDword("Count", value));
  EXPECT_EQ(value, 42u);
  value = 7;
  EXPECT_FALSE(system->GetMachineDword("Region", value));
  EXPECT_FALSE(system->GetMachineDword("Missing", value));
  EXPECT_EQ(value, 7u);

  cJQString text("kept");
  EXPECT_TRUE(system->GetMachineString("Region", text));
  EXPECT_STREQ(text.ToChar(), "UK-DVD");
  text.AssignCString("kept");
  // Four reasons for a refusal: a number, binary data, a text of 260 bytes with its terminator,
  // and no value at all. The earlier text has to survive each of them.
  for (const char* refused : {"Count", "Blob", "TooLong", "Missing"}) {
    EXPECT_FALSE(system->GetMachineString(refused, text)) << refused;
    EXPECT_STREQ(text.ToChar(), "kept") << refused;
  }
  EXPECT_TRUE(system->GetMachineString("Fits", text));
  EXPECT_EQ(text.Length(), 258u);
  // A subkey is appended as it is.
  EXPECT_TRUE(system->GetMachineString("Inner", text, "\\Sub"));
  EXPECT_STREQ(text.ToChar(), "inside");

  // The user side takes any type, less the last byte.
  EXPECT_TRUE(system->GetUserString("Blob", text));
  EXPECT_STREQ(text.ToChar(), "ABC");
  // The subkey is joined to the game's key without a separator, so it has to bring its own leading
  // backslash. The write creates the key if it is not there, as the search in the registry text
  // below confirms.
  EXPECT_TRUE(system->SetUserString("Name", "written", "\\Deeper"));
  EXPECT_TRUE(system->GetUserString("Name", text, "\\Deeper"));
  EXPECT_STREQ(text.ToChar(), "written");
  EXPECT_NE(RegistryText().find("[HKEY_CURRENT_USER\\Software\\HV Games\\The Qels 2\\Deeper]"), std::string::npos);
  // The longest text a value may hold reads back whole; one more is refused.
  EXPECT_TRUE(system->SetUserString("Long", fits.c_str()));
  EXPECT_TRUE(system->GetUserString("Long", text));
  EXPECT_EQ(std::string(text.ToChar()), fits);
  // The size limit applies when reading: this write of 260 bytes succeeds, and the read after it
  // is refused.
  EXPECT_TRUE(system->SetUserString("Longer", tooLong.c_str()));
  text.AssignCString("kept");
  EXPECT_FALSE(system->GetUserString("Longer", text));
  EXPECT_STREQ(text.ToChar(), "kept");

  // A value of no bytes is an empty text.
  nJQWin::HKEY key = nullptr;
  ASSERT_EQ(nJQWin::RegCreateKeyExA(nJQWin::HKEY_CURRENT_USER, "Software\\HV Games\\The Qels 2", 0, nullptr, 0,
                                    nJQWin::KEY_ALL_ACCESS, nullptr, &key, nullptr),
            nJQWin::ERROR_SUCCESS);
  // Written through the platform call to get a value of zero bytes. It has no last byte to drop,
  // so reading it has to give an empty text and not a length below zero.
  ASSERT_EQ(nJQWin::RegSetValueExA(key, "Empty", 0, nJQWin::REG_BINARY, nullptr, 0), nJQWin::ERROR_SUCCESS);
  nJQWin::RegCloseKey(key);
  text.AssignCString("kept");
  EXPECT_TRUE(system->GetUserString("Empty", text));
  EXPECT_STREQ(text.ToChar(), "");
}

TEST_F(CommonRegistry, KeyPathsReachingTheLimitAreRefusedWithoutTouchingTheRegistry) {
  WriteRegistry(AppPaths() + "[HKEY_LOCAL_MACHINE\\Software\\HV Games\\The Qels 2]\n\"Count\"=dword:00000001\n");
  cJQRefPtr<cKVCommonSystem> system;
  system.Attach(NewSystem());
  // The limit counts the joined path with its terminator: 29 bytes for the base plus 229 for the
  // longest subkey make 258, which is accepted, and one more byte makes 259, which is refused.
  const std::string base = "Software\\HV Games\\The Qels 2";  // 28 bytes, 29 with the terminator
  const std::string fits = "\\" + std::string(259 - 29 - 2, 'k');  // 258 in all
  const std::string reaches = fits + "k";                           // 259 in all
  // Kept to compare with the text after the refused calls; a key created by the refused write
  // would show up as a difference.
  const std::string before = RegistryText();
  uint32 value = 0;
  cJQString text("kept");
  EXPECT_FALSE(system->GetMachineDword("Count", value, reaches.c_str()));
  EXPECT_FALSE(system->GetMachineString("Count", text, reaches.c_str()));
  EXPECT_FALSE(system->GetUserString("Count", text, reaches.c_str()));
  EXPECT_FALSE(system->SetUserString("Count", "x", reaches.c_str()));
  EXPECT_STREQ(text.ToChar(), "kept");
  EXPECT_EQ(RegistryText(), before);
  // One byte less is a key path like any other.
  EXPECT_TRUE(system->SetUserString("Count", "x", fits.c_str()));
  EXPECT_NE(RegistryText(), before);
}

// With an empty registry there is no "Game Registry" value to give the path, so writing and
// reading both use the built-in product key under the current user.
TEST_F(CommonRegistry, UserValuesFallBackToTheProductKeyWithoutTheGamesEntry) {
  WriteRegistry("");
  cJQRefPtr<cKVCommonSystem> system;
  system.Attach(NewSystem());
  EXPECT_TRUE(system->SetUserString("Last", "value"));
  EXPECT_NE(RegistryText().find("[HKEY_CURRENT_USER\\Software\\HV Games\\The Qels 2]"), std::string::npos);
  cJQString text;
  EXPECT_TRUE(system->GetUserString("Last", text));
  EXPECT_STREQ(text.ToChar(), "value");
}

TEST_F(CommonRegistry, RegionAndEditionIndex) {
  cJQRefPtr<cKVCommonSystem> system;
  system.Attach(NewSystem());
  const std::string key = AppPaths() + "[HKEY_LOCAL_MACHINE\\Software\\HV Games\\The Qels 2]\n";
  for (sint32 i = 0; i < 6; ++i) {
    // The CD and DVD codes of an edition share one index. Indexes start at 1, which leaves 0 to
    // mean that no code matched.
    for (const char* code : {kKVEditionCodes[i].cd, kKVEditionCodes[i].dvd}) {
      // The registry is rewritten while the same service object stays in use, so this also
      // requires GetRegion and GetEditionIndex to read the value anew on each call.
      WriteRegistry(key + "\"Region\"=sz:\"" + code + "\"\n");
      cJQString region;
      EXPECT_TRUE(system->GetRegion(region));
      EXPECT_STREQ(region.ToChar(), code);
      EXPECT_EQ(system->GetEditionIndex(), i + 1) << code;
    }
  }
  // Compared byte for byte.
  WriteRegistry(key + "\"Region\"=sz:\"uk-dvd\"\n");
  EXPECT_EQ(system->GetEditionIndex(), 0);
  // Missing or empty: the default code and false.
  for (const std::string& text : {key, key + "\"Region\"=sz:\"\"\n"}) {
    WriteRegistry(text);
    cJQString region("x");
    EXPECT_FALSE(system->GetRegion(region));
    EXPECT_STREQ(region.ToChar(), kKVDefaultRegion);
    EXPECT_EQ(system->GetEditionIndex(), 0);
  }
}

// A registry service answering the entry count and versions it is given.
class VersionRegistry final : public cJQSystemService, public pattest::RegistryFake {
 public:
  // Registers under the package registry's service id, which lets GetPackageRegistry find this
  // fake through the framework.
  VersionRegistry() : cJQSystemService(kServiceIdPackageRegistry, -1000000) {}
  // The pointer is cast to the interface before it is stored as void, because the caller turns it
  // back into that interface type; storing plain this could give the wrong address. Other ids go
  // to the base class.
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDPackageRegistry) {
      *out = static_cast<cIKVPackageRegistry*>(this);
      AddRef();
      return true;
    }
    return cJQSystemService::QueryInterface(iid, out);
  }
  JQ_SERVICE_REFCOUNT()
  uint32 GetEntryCount() override { return uint32(versions.size()); }
  // Fails for an index past the end and for the one marked unreadable, leaving out unchanged in
  // both cases.
  bool GetEntryVersion(uint16 index, sKVVersionTriple& out) override {
    if (index >= versions.size() || unreadable == index) return false;
    out = versions[index];
    return true;
  }
  std::vector<sKVVersionTriple> versions;
  // The index is unsigned and widened to int for the comparison, so -1 matches no entry and makes
  // all of them readable.
  sint32 unreadable = -1;
};

// Entry 0 is left out of the list whatever its version, so a registry with no entry or a single
// one answers false and keeps the text. The others are joined by commas: {0,0,0}, {1,2,3}, {4,5,6}
// gives "1.2.3,4.5.6". An unreadable last entry still leaves its comma, as in "1.2.3,".
TEST_F(World, InstalledVersionsListTheShippedEntries) {
  cJQRefPtr<cKVCommonSystem> system;
  system.Attach(NewSystem());
  cJQString text("kept");
  EXPECT_FALSE(system->GetInstalledVersions(text));  // no registry
  EXPECT_EQ(GetPackageRegistry(), nullptr);
  cJQRefPtr<VersionRegistry> registry(new VersionRegistry());
  ASSERT_TRUE(mFrameWork.RegisterService(registry.get()));
  EXPECT_EQ(GetPackageRegistry(), static_cast<cIKVPackageRegistry*>(registry.get()));
  const struct {
    std::vector<sKVVersionTriple> versions;
    sint32 unreadable;
    bool ok;
    const char* text;
  } cases[] = {
      {{}, -1, false, "kept"},
      {{{0, 0, 0}}, -1, false, "kept"},
      {{{0, 0, 0}, {1, 2, 3}, {4, 5, 6}}, -1, true, "1.2.3,4.5.6"},
      {{{9, 9, 9}, {-1, -2, 32767}}, -1, true, "-1.-2.32767"},
      {{{0, 0, 0}, {1, 2, 3}, {4, 5, 6}}, 2, true, "1.2.3,"},
  };
  for (const auto& c : cases) {
    registry->versions = c.versions;
    registry->unreadable = c.unreadable;
    // Reset for each row, so that "kept" after a refusal cannot be left over from an earlier row.
    text.AssignCString("kept");
    EXPECT_EQ(system->GetInstalledVersions(text), c.ok) << c.text;
    EXPECT_STREQ(text.ToChar(), c.text);
  }
  mFrameWork.UnregisterService(registry.get());
  EXPECT_EQ(GetPackageRegistry(), nullptr);
}

// ---------------------------------------------------------------- start and stop

class CommonStart : public World {
 protected:
  // An "effects.package" in the folder: a real package, or bytes that are none.
  void PlaceEffects(const std::string& folder, bool valid) {
    // The folder has to exist first, since an output file stream does not create missing folders.
    mTree.MakeDir(folder);
    const std::string path = mTree.Path(folder + "/effects.package");
    if (valid)
      jqrestest::WritePackage(path, {{{0x12345678, 0x1, 0x2, 0}, "effect bytes"}});
    else
      std::ofstream(path, std::ios::binary) << "these bytes are no package";
  }
  std::string EffectsPath(const std::string& folder) { return mTree.Path(folder + "/effects.package"); }
};

TEST_F(CommonStart, NoBinaryEffectsLogsNothingAndStillTellsTheSystem) {
  cJQRefPtr<cKVCommonSystem> system;
  system.Attach(NewSystem());
  ASSERT_TRUE(system->Start());
  ASSERT_NE(system->GetEffectsSystem(), nullptr);
  ASSERT_NE(system->GetCameraManager(), nullptr);
  ASSERT_NE(system->GetRenderTargetTextureManager(), nullptr);
  const std::vector<std::string> want = {"camera manager Init",
                                         "effects Start",
                                         "SetBinaryEffectsLoaded 0 false",
                                         "RegisterModifier pinToFloor",
                                         "RegisterCollider wallsAndFloors",
                                         "RegisterCollider walls",
                                         "RegisterCollider floors",
                                         "GetCommandParser",
                                         "texture manager Init"};
  // The whole list is compared, so the order counts as well: the effects system is started and
  // told about the binary effects before the modifier and the colliders are registered with it.
  EXPECT_EQ(Calls(), want);
  EXPECT_TRUE(LogLines().empty());
  // Cleared so that the next comparison sees the calls made by Stop alone.
  Calls().clear();
  ASSERT_TRUE(system->Stop());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"camera manager Shutdown", "effects Shutdown",
                                               "texture manager Shutdown"}));
  EXPECT_EQ(system->GetEffectsSystem(), nullptr);
}

TEST_F(CommonStart, OnlyTheFirstEffectsPackageIsTriedAndAFailureIsLogged) {
  // Two "Effects/" folders, the newer name first; the config file in both.
  mFolders.DefineFolder(kDataFolderEffects, kDataFolderRes, "EffectsB/", false);
  // The folder searched first gets the unreadable package and the later one a good package. If
  // Start went on after the failure, the good one would load and the checks for false and for zero
  // segment keys would fail.
  PlaceEffects("Game/Res/EffectsB", false);
  PlaceEffects("Game/Res/Effects", true);
  // The config file is written to the older folder only, so finding it shows that its search goes
  // past the newer folder, unlike the one for the package.
  std::ofstream(mTree.Path("Game/Res/Effects/config.pfx")) << "config";
  auto* manager = new cJQResourceManager();
  ASSERT_TRUE(mFrameWork.RegisterService(manager));
  cJQRefPtr<cKVCommonSystem> system;
  system.Attach(NewSystem());
  ASSERT_TRUE(system->Start());
  ASSERT_EQ(LogLines().size(), 1u);
  EXPECT_EQ(LogLines()[0], "KVCommon|2|.\\source\\KVCommonSystem|324|Could not read binary effects from '" +
                               EffectsPath("Game/Res/EffectsB") + "'!\n");
  EXPECT_NE(std::find(Calls().begin(), Calls().end(), "SetBinaryEffectsLoaded 0 false"), Calls().end());
  EXPECT_NE(std::find(Calls().begin(), Calls().end(),
                      "LoadSource " + mTree.Path("Game/Res/Effects/config.pfx") + " null"),
            Calls().end());
  // The second package was not opened.
  cJQResourceKeyList keys;
  // Zero keys in the resource manager means that neither package was added to it.
  EXPECT_EQ(manager->GetSegmentKeys(&keys, nullptr), 0u);
  system->Stop();

  // The first one readable: opened, added to the resource manager, no line.
  LogLines().clear();
  // The first start left "SetBinaryEffectsLoaded 0 false" in the calls and a line in the log; both
  // are emptied so that the checks below see the second start alone.
  Calls().clear();
  std::filesystem::remove(EffectsPath("Game/Res/EffectsB"));
  PlaceEffects("Game/Res/EffectsB", true);
  ASSERT_TRUE(system->Start());
  EXPECT_TRUE(LogLines().empty());
  EXPECT_NE(std::find(Calls().begin(), Calls().end(), "SetBinaryEffectsLoaded 0 true"), Calls().end());
  // The package written by PlaceEffects holds one resource, so one key shows that it was added to
  // the manager.
  EXPECT_EQ(manager->GetSegmentKeys(&keys, nullptr), 1u);
  system->Stop();
  manager->Stop();
  mFrameWork.UnregisterService(manager);
}

// Start again, stop twice, start after a stop: each start makes the three
// objects anew (the earlier ones dropped), each stop shuts down only what the
// last start made, and a stopped service hands out nothing.
TEST_F(CommonStart, RestartsMakeFreshObjectsAndStopsShutDownOnlyWhatIsHeld) {
  cJQRefPtr<cKVCommonSystem> system;
  system.Attach(NewSystem());
  ASSERT_TRUE(system->Start());
  cIKVEffectsSystem* firstEffects = system->GetEffectsSystem();
  // Holds the first effects object alive across the second start. Without it the object could be
  // freed and the new one placed at the same address, and the pointer comparison below would fail
  // by chance.
  cJQRefPtr<cIKVEffectsSystem> keep(firstEffects);
  Calls().clear();
  ASSERT_TRUE(system->Start());
  EXPECT_NE(system->GetEffectsSystem(), firstEffects);
  // Starting again replaces the earlier effects object without a call to its Shutdown.
  EXPECT_EQ(std::count(Calls().begin(), Calls().end(), "effects Shutdown"), 0);
  EXPECT_EQ(std::count(Calls().begin(), Calls().end(), "effects Start"), 1);
  Calls().clear();
  ASSERT_TRUE(system->Stop());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"camera manager Shutdown", "effects Shutdown",
                                               "texture manager Shutdown"}));
  EXPECT_EQ(system->GetCameraManager(), nullptr);
  EXPECT_EQ(system->GetEffectsSystem(), nullptr);
  EXPECT_EQ(system->GetRenderTargetTextureManager(), nullptr);
  Calls().clear();
  ASSERT_TRUE(system->Stop());
  // The first Stop has dropped the three objects, so the second finds nothing to shut down and
  // still answers true.
  EXPECT_TRUE(Calls().empty());
  ASSERT_TRUE(system->Start());
  EXPECT_NE(system->GetEffectsSystem(), nullptr);
  EXPECT_NE(system->GetCameraManager(), nullptr);
  EXPECT_NE(system->GetRenderTargetTextureManager(), nullptr);
  ASSERT_TRUE(system->Stop());
}

TEST_F(CommonStart, MissingObjectsAreSkippedAndStartStillSucceeds) {
  // Makes the class factory supply no objects, so Start has to go on without a camera manager, an
  // effects system or a texture manager.
  FakeClasses::Supply() = false;
  cJQRefPtr<cKVCommonSystem> system;
  system.Attach(NewSystem());
  EXPECT_TRUE(system->Start());
  EXPECT_EQ(system->GetCameraManager(), nullptr);
  EXPECT_EQ(system->GetEffectsSystem(), nullptr);
  EXPECT_EQ(system->GetRenderTargetTextureManager(), nullptr);
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(system->Stop());
}

TEST_F(World, TickReadsTheCollisionSwitchesFromTheProperties) {
  // Tick changes the shared switches, so they have to be put back on for the tests that follow.
  SwitchesOn restore;
  cJQRefPtr<cJQPropertyService> properties(new cJQPropertyService());
  ASSERT_TRUE(mFrameWork.RegisterService(properties.get()));
  // The wall property is left unset on purpose, to show that Tick keeps the current value of a
  // switch whose property is absent.
  properties->SetValue("floorCollisions", AnyBoolean(false));
  cJQRefPtr<cKVCommonSystem> system;
  system.Attach(NewSystem());
  EXPECT_TRUE(system->Tick(1));
  EXPECT_FALSE(KVFloorCollisionSwitch().Get());
  EXPECT_TRUE(KVWallCollisionSwitch().Get());  // absent: kept
  cJQRefPtr<cKVRoomCollider> floors(new cKVRoomCollider(eKVRoomColliderKind::kFloors));
  // Height 0.2 is below the radius 0.5 and would touch the floor with the switch on, so the false
  // below shows that the value read by Tick reaches the collider. The normal needs no start value,
  // as a miss does not write it.
  float point[3] = {1, 1, 0.2f}, normal[3];
  const float previous[3] = {0, 0, 0};
  EXPECT_FALSE(floors->Clamp(previous, point, 0.5f, normal));
  system->Stop();
  mFrameWork.UnregisterService(properties.get());
}

}  // namespace
