// The descriptor types: the entries they write and read, the precedence
// between explicit key entries and key-list positions, overrides, images and
// CopyFrom across classes.
#include <gtest/gtest.h>

#include <string>

#include "character/skins/KVFaceDescriptors.h"
#include "framework/core/JQNumber.h"
#include "framework/core/JQString.h"
#include "framework/util/JQAny.h"

namespace {

using Set = cJQPropertyMapString;

template <class T>
cJQRefPtr<T> Make() {
  return cJQRefPtr<T>(new T());
}

uint32 U(Set& set, const char* name) {
  AnyUint32 v(0xDEAD);
  EXPECT_TRUE(set.CopyValue(name, v)) << name;
  return v.Get();
}

std::string S(Set& set, const char* name) {
  std::string out;
  EXPECT_TRUE(kvdescriptor::GetText(set, name, out)) << name;
  return out;
}

float F(Set& set, const char* name) {
  AnyFloat32 v(-99.0f);
  EXPECT_TRUE(set.CopyValue(name, v)) << name;
  return v.Get();
}

void PutU(Set& set, const char* name, uint32 v) { set.SetValue(name, AnyUint32(v)); }
void PutS(Set& set, const char* name, const char* v) { set.SetValue(name, AnyString(v)); }

// Explicit key entries on a prefix; a null word is left out.
void PutKey(Set& set, const std::string& prefix, const uint32* type, const uint32* group, const uint32* id) {
  if (type) PutU(set, (prefix + "restypeid").c_str(), *type);
  if (group) PutU(set, (prefix + "groupid").c_str(), *group);
  if (id) PutU(set, (prefix + "id").c_str(), *id);
}

const cJQResourceKey kA{1, 2, 3, 4}, kB{5, 6, 7, 8}, kC{9, 10, 11, 12};
const char* const kZeroGuid = "00000000-0000-0000-0000-000000000000";

cJQResourceKey Key(cJQResourceKey& (cIKVMeshOverlayDescriptor::*get)(cJQResourceKey&), cIKVMeshOverlayDescriptor* d) {
  cJQResourceKey k{0xEE, 0xEE, 0xEE, 0xEE};
  return (d->*get)(k);
}

TEST(CharacterDescriptor, BaseEntriesAndWidths) {
  cJQRefPtr<cKVCharacterDescriptor> base(new cKVCharacterDescriptor());
  Set set;
  base->WriteProperties(set, nullptr);
  EXPECT_EQ(S(set, "type"), "none");
  EXPECT_EQ(S(set, "creator"), kZeroGuid);
  EXPECT_EQ(set.GetCount(), 8u);

  // Any other kind: the base writes no "type".
  Set other;
  base->SetKind(kDescriptorKindSkin);
  base->WriteProperties(other, nullptr);
  EXPECT_FALSE(other.HasValue("type"));

  base->SetName("kept");
  base->SetFlags(7);
  Set in;
  PutU(in, "age", 300);
  PutU(in, "gender", 0x102);
  PutS(in, "species", "3");  // another value type: ignored
  PutS(in, "flags", "9");
  PutS(in, "creator", "{01234567-89ab-cdef-0123-456789ABCDEF}");
  in.SetValue("genetic", AnyFloat32(0.25f));
  base->ReadProperties(in, nullptr);
  EXPECT_EQ(base->GetAge(), 44);
  EXPECT_EQ(base->GetGender(), 2);
  EXPECT_EQ(base->GetSpecies(), 0);
  EXPECT_EQ(base->GetFlags(), 7u);
  EXPECT_STREQ(base->GetName(), "kept");
  EXPECT_EQ(base->GetGenetic(), 0.25f);
  EXPECT_EQ(base->GetCreator(), (cKVGuid{0x01234567, 0x89abcdef, 0x01234567, 0x89abcdef}));
  base->SetName(nullptr);
  EXPECT_STREQ(base->GetName(), "");

  auto* lone = new cKVSkinToneDescriptor();
  lone->AddRef();
  EXPECT_EQ(lone->Release(), 0u);
}

TEST(CharacterDescriptor, GuidTextsParseLikeTheProductServices) {
  const cKVGuid start{0xA, 0xB, 0xC, 0xD};
  struct Case {
    const char* text;
    cKVGuid expected;
  } cases[] = {
      {"12345678-9abc-def0-1234-56789abcdef0", {0x12345678, 0x9abcdef0, 0x12345678, 0x9abcdef0}},
      {"{12345678-9ABC-DEF0-1234-56789ABCDEF0}", {0x12345678, 0x9abcdef0, 0x12345678, 0x9abcdef0}},
      // Words the text does not reach keep their values.
      {"12345678-9abc", {0x12345678, 0xB, 0xC, 0xD}},
      {"", start},
      {"not a guid", {0, 0xB, 0xC, 0xD}},
      {"1234zzzz-0000-0000-0000-000000000001", {0x1234, 0, 0, 1}},
      // A run that is not all hex digits is read as hex text: leading blanks
      // and a "0x" are skipped.
      {"0x12345678abcdef01", {0x123456, 0x78abcdef, 0xC, 0xD}},
      {" 1234567-89abcdef", {0x1234567, 0x89abcdef, 0xC, 0xD}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    cKVGuid g = start;
    kvproduct::KVParseGuidString(c.text, g);
    EXPECT_EQ(g, c.expected);
  }
  // The writer's text reads back to the same guid.
  cKVGuid g{0xFEDCBA98, 0x76543210, 0x0F1E2D3C, 0x4B5A6978};
  cJQString text;
  cKVGuid::ToString(g, text);
  cKVGuid back;
  kvproduct::KVParseGuidString(text.ToChar(), back);
  EXPECT_EQ(back, g);
}

// The reader against the rule written out plainly (skip '-', '{', '}'; each
// run of eight further characters read with the hex reader), over texts near
// the stored form: every word the same, whatever the digits, dashes, braces,
// blanks, other characters and lengths.
TEST(CharacterDescriptor, GuidTextsReadAsTheRuleSays) {
  auto byRule = [](const char* text, cKVGuid& io) {
    uint32* words[4] = {&io.d0, &io.d1, &io.d2, &io.d3};
    std::string run;
    int word = 0;
    for (const char* c = text; *c && word < 4; ++c) {
      if (*c == '-' || *c == '{' || *c == '}') continue;
      run += *c;
      if (run.size() == 8) {
        *words[word++] = JQHexToUint32(run.c_str());
        run.clear();
      }
    }
  };
  const char alphabet[] = "0123456789abcdefABCDEF-{} xXg";
  uint32 seed = 7;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int round = 0; round < 20000; ++round) {
    cKVGuid g{next(), next(), next(), next()};
    cJQString canonical;
    cKVGuid::ToString(g, canonical);
    std::string text = round % 3 == 0 ? std::string() : canonical.StdString();
    if (round % 5 == 1) text = "{" + text + "}";
    // A few changes: a character replaced, one cut off, one added.
    for (uint32 n = next() % 3; n > 0 && !text.empty(); --n) text[next() % text.size()] = alphabet[next() % 29];
    if (next() % 4 == 0 && !text.empty()) text.resize(next() % text.size());
    if (round % 3 == 0)
      for (uint32 n = next() % 40; n > 0; --n) text += alphabet[next() % 29];
    const cKVGuid start{0xA, 0xB, 0xC, 0xD};
    cKVGuid expected = start, got = start;
    byRule(text.c_str(), expected);
    kvproduct::KVParseGuidString(text.c_str(), got);
    ASSERT_EQ(got, expected) << '"' << text << '"';
  }
}

TEST(TextureOverlayDescriptor, FreshOneWritesZerosAndTheZeroKey) {
  auto d = Make<cKVTextureOverlayDescriptor>();
  Set set;
  cJQResourceKeyList keys;
  d->WriteProperties(set, &keys);
  EXPECT_EQ(S(set, "type"), "textureoverlay");
  for (const char* n : {"subtype", "outfit", "category", "layer", "bin", "materialkeyidx", "age", "flags"})
    EXPECT_EQ(U(set, n), 0u) << n;
  for (const char* n : {"family", "skintone", "hairtone"}) EXPECT_EQ(S(set, n), kZeroGuid) << n;
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], cJQResourceKey());

  // Another overlay with the same key stores the same position.
  auto e = Make<cKVTextureOverlayDescriptor>();
  Set second;
  e->WriteProperties(second, &keys);
  EXPECT_EQ(U(second, "materialkeyidx"), 0u);
  EXPECT_EQ(keys.size(), 1u);
}

TEST(SkinDescriptor, NumbersAreCutToTheirWidths) {
  struct Case {
    const char* entry;
    uint32 stored;
    uint32 outfit, category;
  } cases[] = {
      {"outfit", 0x1FF, 0xFF, 0},
      {"category", 0x12345, 0, 0x2345},
      {"category", 0xFFFF, 0, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    auto d = Make<cKVSkinDescriptor>();
    Set in;
    PutU(in, c.entry, c.stored);
    d->ReadProperties(in, nullptr);
    EXPECT_EQ(d->GetOutfit(), c.outfit);
    EXPECT_EQ(d->GetCategory(), c.category);
    Set out;
    d->WriteProperties(out, nullptr);
    EXPECT_EQ(U(out, "category"), c.category);
  }
}

// Which form wins when a set holds both the explicit entries and a valid
// position, and what each form gives alone, with and without a list.
TEST(DescriptorKeys, PrecedenceBetweenExplicitEntriesAndPositions) {
  cJQResourceKeyList list{kA, kB};
  const uint32 t = 0x70, g = 0x71, i = 0x72;
  struct Case {
    const char* what;
    bool explicitEntries, position, withList;
    // Expected key word for each class: texture overlay, mesh overlay, skin, face region.
    uint32 texture, mesh, skin, region;
  } cases[] = {
      {"both forms", true, true, true, 1, 0x70, 0x70, 0x70},
      {"position only", false, true, true, 1, 1, 1, 1},
      {"position without a list", false, true, false, 0xEE, 0xEE, 0xEE, 0xEE},
      {"explicit only", true, false, true, 0x70, 0x70, 0x70, 0x70},
      {"explicit without a list", true, false, false, 0x70, 0x70, 0x70, 0x70},
      {"position past the end", false, false, true, 0xEE, 0xEE, 0xEE, 0xEE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Set in;
    for (const char* prefix : {"material", "resource", "shape"})
      if (c.explicitEntries) PutKey(in, prefix, &t, &g, &i);
    for (const char* idx : {"materialkeyidx", "resourcekeyidx", "shapekeyidx"})
      PutU(in, idx, c.position ? 0 : 2);
    cJQResourceKeyList copy = list;
    cJQResourceKeyList* keys = c.withList ? &copy : nullptr;
    const cJQResourceKey preset{0xEE, 0xEE, 0xEE, 0xEE};

    auto texture = Make<cKVTextureOverlayDescriptor>();
    texture->SetMaterialKey(preset);
    texture->ReadProperties(in, keys);
    cJQResourceKey k;
    EXPECT_EQ(texture->GetMaterialKey(k).mnType, c.texture);

    auto mesh = Make<cKVMeshOverlayDescriptor>();
    mesh->SetResourceKey(preset);
    mesh->ReadProperties(in, keys);
    EXPECT_EQ(mesh->GetResourceKey(k).mnType, c.mesh);

    auto skin = Make<cKVSkinDescriptor>();
    skin->SetShapeKey(preset);
    skin->ReadProperties(in, keys);
    EXPECT_EQ(skin->GetShapeKey(k).mnType, c.skin);

    auto region = Make<cKVFaceRegionDescriptor>();
    region->SetShapeKey(preset);
    region->ReadProperties(in, keys);
    EXPECT_EQ(region->GetShapeKey().mnType, c.region);
    // The explicit form never touches the instance-high word.
    if (c.explicitEntries) {
      EXPECT_EQ(region->GetShapeKey().mnInstanceHigh, 0u);
      EXPECT_EQ(region->GetShapeKey().mnInstance, 0x72u);
    }
    EXPECT_EQ(copy.size(), 2u);  // reading never grows the list
  }
}

TEST(MeshOverlayDescriptor, FourKeysShareOneZeroedKeyAndOneListElement) {
  // Writing four equal keys adds one element and the same position four times.
  auto d = Make<cKVMeshOverlayDescriptor>();
  for (auto set : {&cKVMeshOverlayDescriptor::SetResourceKey, &cKVMeshOverlayDescriptor::SetShapeKey,
                   &cKVMeshOverlayDescriptor::SetMaskResourceKey, &cKVMeshOverlayDescriptor::SetMaskShapeKey})
    ((*d).*set)(kC);
  cJQResourceKeyList keys{kA};
  Set out;
  d->WriteProperties(out, &keys);
  EXPECT_EQ(keys.size(), 2u);
  for (const char* n : {"resourcekeyidx", "shapekeyidx", "maskresourcekeyidx", "maskshapekeyidx"})
    EXPECT_EQ(U(out, n), 1u) << n;
  EXPECT_EQ(S(out, "type"), "meshoverlay");

  // The explicit form fills one key in turn: a missing word keeps the one
  // read for the prefix before it.
  Set in;
  const uint32 t = 0x10, g = 0x20, i = 0x30, sg = 0x21, mi = 0x31;
  PutKey(in, "resource", &t, &g, &i);
  PutKey(in, "shape", nullptr, nullptr, nullptr);
  PutKey(in, "maskresource", nullptr, &sg, nullptr);
  PutKey(in, "maskshape", nullptr, nullptr, &mi);
  auto r = Make<cKVMeshOverlayDescriptor>();
  r->ReadProperties(in, &keys);
  auto* face = static_cast<cIKVMeshOverlayDescriptor*>(r.get());
  EXPECT_EQ(Key(&cIKVMeshOverlayDescriptor::GetResourceKey, face), (cJQResourceKey{0x10, 0x20, 0x30, 0}));
  EXPECT_EQ(Key(&cIKVMeshOverlayDescriptor::GetShapeKey, face), (cJQResourceKey{0x10, 0x20, 0x30, 0}));
  EXPECT_EQ(Key(&cIKVMeshOverlayDescriptor::GetMaskResourceKey, face), (cJQResourceKey{0x10, 0x21, 0x30, 0}));
  EXPECT_EQ(Key(&cIKVMeshOverlayDescriptor::GetMaskShapeKey, face), (cJQResourceKey{0x10, 0x21, 0x31, 0}));

  // The skin's shape key follows its resource key in the same way.
  Set skinSet;
  PutKey(skinSet, "resource", &t, &g, &i);
  PutKey(skinSet, "shape", nullptr, nullptr, &mi);
  auto skin = Make<cKVSkinDescriptor>();
  skin->ReadProperties(skinSet, nullptr);
  cJQResourceKey k;
  EXPECT_EQ(skin->GetShapeKey(k), (cJQResourceKey{0x10, 0x20, 0x31, 0}));
}

TEST(DescriptorOverrides, PositionFirstThenExplicitEntries) {
  cJQResourceKeyList keys{kA, kB};
  Set in;
  PutU(in, "numoverrides", 4);
  PutU(in, "override0shape", 5);
  PutS(in, "override0subset", "top");
  PutU(in, "override0resourcekeyidx", 1);  // valid: the list element
  const uint32 t = 0x40, g = 0x41, i = 0x42;
  PutKey(in, "override0resource", &t, &g, &i);
  PutU(in, "override1resourcekeyidx", 9);  // past the end: explicit entries
  PutKey(in, "override1resource", &t, &g, &i);
  PutKey(in, "override2resource", &t, nullptr, nullptr);  // no position at all
  // override 3: nothing at all: the zero key.
  auto d = Make<cKVMeshOverlayDescriptor>();
  d->ReadProperties(in, &keys);
  tKVOverrideList list{nullptr};
  d->GetOverrides(list);
  ASSERT_EQ(list.size(), 4u);
  cJQResourceKey k;
  EXPECT_EQ(list[0]->GetShape(), 5u);
  EXPECT_STREQ(list[0]->GetSubset(), "top");
  EXPECT_EQ(list[0]->GetResourceKey(k), kB);
  EXPECT_EQ(list[1]->GetResourceKey(k), (cJQResourceKey{0x40, 0x41, 0x42, 0}));
  EXPECT_EQ(list[2]->GetResourceKey(k), (cJQResourceKey{0x40, 0, 0, 0}));
  EXPECT_EQ(list[3]->GetResourceKey(k), cJQResourceKey());
  EXPECT_STREQ(list[3]->GetSubset(), "");

  // Without a list the explicit entries serve the first override too.
  auto noList = Make<cKVSkinDescriptor>();
  noList->ReadProperties(in, nullptr);
  noList->GetOverrides(list);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]->GetResourceKey(k), (cJQResourceKey{0x40, 0x41, 0x42, 0}));
}

TEST(DescriptorOverrides, CountsAddAndAreBoundedByTheSet) {
  Set two;
  PutU(two, "numoverrides", 2);
  PutU(two, "override0shape", 1);
  PutU(two, "override1shape", 2);
  Set zero;
  PutU(zero, "numoverrides", 0);
  Set none;
  Set huge;  // a stored 2^32-1: cut to the number of entries
  PutU(huge, "numoverrides", 0xFFFFFFFFu);
  PutU(huge, "override0shape", 1);
  struct Case {
    const char* what;
    Set* set;
    int reads;
    size_t expected;
  } cases[] = {
      {"read twice doubles", &two, 2, 4},
      {"zero adds nothing", &zero, 1, 0},
      {"missing count keeps the list", &none, 1, 1},
      {"huge count", &huge, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = Make<cKVSkinDescriptor>();
    if (c.set == &none) {
      cKVDescriptorOverride o;
      o.AddRef();
      d->AddOverride(o);
    }
    for (int r = 0; r < c.reads; ++r) d->ReadProperties(*c.set, nullptr);
    tKVOverrideList list;
    d->GetOverrides(list);
    EXPECT_EQ(list.size(), c.expected);
  }
}

TEST(DescriptorCopies, OwnClassDeepAndOtherClassBaseOnly) {
  auto source = Make<cKVMeshOverlayDescriptor>();
  source->SetName("src");
  source->SetBin(3);
  source->SetKey({kTypeMeshOverlay, 1, 2, 3});
  cKVDescriptorOverride o;
  o.AddRef();
  o.SetSubset("a");
  source->AddOverride(o);

  auto same = Make<cKVMeshOverlayDescriptor>();
  same->CopyFrom(*source);
  tKVOverrideList mine, theirs;
  same->GetOverrides(mine);
  source->GetOverrides(theirs);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_NE(mine[0], theirs[0]);  // fresh overrides, not shared ones
  theirs[0]->SetSubset("changed");
  EXPECT_STREQ(mine[0]->GetSubset(), "a");
  EXPECT_EQ(same->GetBin(), 3u);
  EXPECT_EQ(same->GetType(), kTypeMeshOverlay);

  // From another class: the base part and the kind only; no "type" written.
  auto tone = Make<cKVHairToneDescriptor>();
  tone->SetPreview("keep");
  tone->CopyFrom(*source);
  EXPECT_EQ(tone->GetKind(), uint32(kDescriptorKindMeshOverlay));
  EXPECT_STREQ(tone->GetName(), "src");
  EXPECT_STREQ(tone->GetPreview(), "keep");
  Set out;
  tone->WriteProperties(out, nullptr);
  EXPECT_FALSE(out.HasValue("type"));
  EXPECT_EQ(S(out, "preview"), "keep");
}

TEST(HairToneDescriptor, ProxyFallsBackToTheFamily) {
  const char* family = "11111111-2222-3333-4444-555555555555";
  const char* proxy = "99999999-8888-7777-6666-555555555555";
  const cKVGuid old{7, 7, 7, 7};
  const cKVGuid fam{0x11111111, 0x22223333, 0x44445555, 0x55555555};
  const cKVGuid prx{0x99999999, 0x88887777, 0x66665555, 0x55555555};
  struct Case {
    const char *family, *proxy;
    cKVGuid expectedFamily, expectedProxy;
  } cases[] = {
      {family, proxy, fam, prx},
      {family, nullptr, fam, fam},
      {nullptr, nullptr, old, old},
  };
  for (const Case& c : cases) {
    auto d = Make<cKVHairToneDescriptor>();
    d->SetFamily(old);
    d->SetProxy({1, 1, 1, 1});
    Set in;
    if (c.family) PutS(in, "family", c.family);
    if (c.proxy) PutS(in, "proxy", c.proxy);
    d->ReadProperties(in, nullptr);
    EXPECT_EQ(d->GetFamily(), c.expectedFamily);
    EXPECT_EQ(d->GetProxy(), c.expectedProxy);
  }
}

TEST(FaceModifierDescriptor, DefaultsImagesAndBounds) {
  auto fresh = Make<cKVFaceModifierDescriptor>();
  Set out;
  fresh->WriteProperties(out, nullptr);
  EXPECT_EQ(S(out, "type"), "facemodifier");
  EXPECT_EQ(U(out, "numimages"), 0u);
  EXPECT_FALSE(out.HasValue("image0id"));
  EXPECT_EQ(F(out, "positivescale"), 1.0f);
  EXPECT_EQ(F(out, "negativescale"), 1.0f);
  EXPECT_EQ(F(out, "positivelimit"), 1.5f);
  EXPECT_EQ(F(out, "negativelimit"), -1.5f);

  struct Case {
    const char* what;
    bool count;
    uint32 numimages;
    std::vector<int> present;
    std::vector<uint32> expected;
  } cases[] = {
      {"gap before the last", true, 3, {2}, {0, 0, 102}},
      {"only the first", true, 3, {0}, {100}},
      {"no count empties", false, 0, {0}, {}},
      {"huge count", true, 0xFFFFFFFFu, {1}, {0, 101}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Set in;
    fresh->WriteProperties(in, nullptr);  // the usual entries around the images
    in.RemoveValue("numimages");
    if (c.count) PutU(in, "numimages", c.numimages);
    for (int i : c.present) PutU(in, ("image" + std::to_string(i) + "id").c_str(), 100 + i);
    auto d = Make<cKVFaceModifierDescriptor>();
    d->SetImage(4, 9);
    d->ReadProperties(in, nullptr);
    ASSERT_EQ(d->GetImageCount(), c.expected.size());
    for (uint32 i = 0; i < c.expected.size(); ++i) EXPECT_EQ(d->GetImage(i), c.expected[i]);
    EXPECT_EQ(d->GetImage(d->GetImageCount()), 0u);
  }

  // A "compareage" of another value type leaves the field.
  auto d = Make<cKVFaceModifierDescriptor>();
  d->SetCompareAge(12);
  Set in;
  PutS(in, "compareage", "5");
  PutU(in, "comparegender", 0x10002);
  d->ReadProperties(in, nullptr);
  EXPECT_EQ(d->GetCompareAge(), 12);
  EXPECT_EQ(d->GetCompareGender(), 2);

  // CopyFrom takes every field and the images index by index.
  auto copy = Make<cKVFaceModifierDescriptor>();
  d->SetImage(1, 77);
  d->SetNegativeLimit(-3.0f);
  copy->CopyFrom(*d);
  EXPECT_EQ(copy->GetImageCount(), 2u);
  EXPECT_EQ(copy->GetImage(1), 77u);
  EXPECT_EQ(copy->GetNegativeLimit(), -3.0f);
  EXPECT_EQ(copy->GetCompareAge(), 12);
}

// Every class writes its own type text and answers its own interface id.
TEST(DescriptorTypes, TypeTextsAndInterfaces) {
  struct Case {
    cKVCharacterDescriptor* d;
    const char* text;
    uint32 iid;
  } cases[] = {
      {new cKVSkinDescriptor(), "skin", kIIDSkinDescriptor},
      {new cKVSkinToneDescriptor(), "skintone", kIIDSkinToneDescriptor},
      {new cKVHairToneDescriptor(), "hairtone", kIIDHairToneDescriptor},
      {new cKVTextureOverlayDescriptor(), "textureoverlay", kIIDTextureOverlayDescriptor},
      {new cKVMeshOverlayDescriptor(), "meshoverlay", kIIDMeshOverlayDescriptor},
      {new cKVFaceNeutralDescriptor(), "faceneutral", kIIDFaceNeutralDescriptor},
      {new cKVFaceRegionDescriptor(), "faceregion", kIIDFaceRegionDescriptor},
      {new cKVFaceArchetypeDescriptor(), "facearchetype", kIIDFaceArchetypeDescriptor},
      {new cKVFaceModifierDescriptor(), "facemodifier", kIIDFaceModifierDescriptor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    cJQRefPtr<cKVCharacterDescriptor> held(c.d);
    Set out;
    c.d->WriteProperties(out, nullptr);
    EXPECT_EQ(S(out, "type"), c.text);
    void* p = nullptr;
    ASSERT_TRUE(c.d->QueryInterface(c.iid, &p));
    auto* typed = static_cast<cIKVDescriptorTypeInterface*>(p);
    EXPECT_EQ(typed->GetDescriptor(), c.d);
    void* base = nullptr;
    ASSERT_TRUE(typed->QueryInterface(kIIDCharacterDescriptor, &base));
    EXPECT_EQ(base, static_cast<void*>(c.d));
    EXPECT_EQ(c.d->GetRefCount(), 3u);
    c.d->Release();
    typed->Release();
    EXPECT_FALSE(c.d->QueryInterface(kIIDDescriptorOverride, &p));
  }
}

}  // namespace

namespace {

// The read view answers every name as the map does: case folded, names that
// share their length and first and last letters, prefixes, absent and empty
// names; a map too large for its table, and a change made through the view,
// leave the answers to the map.
TEST(DescriptorReadView, AnswersAsTheMapDoes) {
  const std::vector<std::string> stored = {"age",  "Gender", "skintone", "shoe",  "sale", "side", "a",
                                           "ab",   "abc",    "",         "fitness", "flags", "x\x01y",
                                           "SHAPEKEYIDX", "override0shape"};
  const std::vector<std::string> asked = {"age",   "AGE",      "gender", "GENDER", "skintone", "SkinTone", "shoe",
                                          "sale",  "side",     "sure",   "a",      "A",        "ab",       "abc",
                                          "abcd",  "",         "fitness", "fitnesS", "flag",    "flagss",   "x\x01y",
                                          "shapekeyidx", "override0shape", "override1shape", "missing"};
  struct sCase {
    const char* what;
    size_t filler;  // further entries "filler<n>"
  } cases[] = {{"a descriptor's size", 0}, {"up to the table's size", 33}, {"above the table's size", 40}};
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.what);
    Set set;
    for (size_t i = 0; i < stored.size(); ++i) PutU(set, stored[i].c_str(), uint32(i));
    for (size_t i = 0; i < c.filler; ++i) PutU(set, ("filler" + std::to_string(i)).c_str(), uint32(100 + i));
    kvdescriptor::cReadView view(set);
    std::vector<std::string> names = asked;
    for (size_t i = 0; i < c.filler + 2; ++i) names.push_back("FILLER" + std::to_string(i));
    for (const std::string& name : names) {
      EXPECT_EQ(view.GetValue(name.c_str()), set.GetValue(name.c_str())) << name;
      EXPECT_EQ(view.HasValue(name.c_str()), set.HasValue(name.c_str())) << name;
    }
    EXPECT_EQ(view.GetValue(nullptr), nullptr);
    EXPECT_EQ(view.GetCount(), set.GetCount());

    // Changes go to the map, which answers from then on.
    EXPECT_TRUE(view.SetValue("added", AnyUint32(7)));
    EXPECT_EQ(U(set, "added"), 7u);
    EXPECT_NE(view.GetValue("ADDED"), nullptr);
    EXPECT_TRUE(view.RemoveValue("age"));
    EXPECT_EQ(view.GetValue("age"), nullptr);
  }
}

// A descriptor read through the view reads what it reads from the set.
TEST(DescriptorReadView, ADescriptorReadsTheSameThroughIt) {
  auto written = Make<cKVSkinDescriptor>();
  written->SetName("skin");
  written->SetAge(0x0C);
  written->SetOutfit(3);
  written->SetCategory(0x40);
  written->SetSkinTone({1, 2, 3, 4});
  written->SetResourceKey(kB);
  written->SetShoe(5);
  Set set;
  cJQResourceKeyList keys;
  written->WriteProperties(set, &keys);
  auto plain = Make<cKVSkinDescriptor>(), viewed = Make<cKVSkinDescriptor>();
  plain->ReadProperties(set, &keys);
  kvdescriptor::cReadView view(set);
  viewed->ReadProperties(view, &keys);
  for (cKVSkinDescriptor* d : {plain.get(), viewed.get()}) {
    SCOPED_TRACE(d == plain.get() ? "from the set" : "through the view");
    EXPECT_EQ(d->GetName(), std::string("skin"));
    EXPECT_EQ(d->GetAge(), 0x0C);
    EXPECT_EQ(d->GetOutfit(), 3);
    EXPECT_EQ(d->GetCategory(), 0x40);
    EXPECT_EQ(d->GetShoe(), 5u);
    EXPECT_TRUE(d->GetSkinTone() == (cKVGuid{1, 2, 3, 4}));
    cJQResourceKey k;
    EXPECT_EQ(d->GetResourceKey(k), kB);
  }
}

}  // namespace

namespace {

// The identifier entries read as the product parse reads their texts, the
// zero identifier's text (taken without the parse) among them.
TEST(CharacterDescriptor, GuidEntriesReadAsTheirTexts) {
  const char* const texts[] = {
      "00000000-0000-0000-0000-000000000000",
      "00000000-0000-0000-0000-000000000000 and more",
      "00000000-0000-0000-0000-00000000000",  // one digit short
      "00000000-0000-0000-0000-000000000001",
      "00000000-0000-0000-0000_000000000000",
      "{00000000-0000-0000-0000-000000000000}",
      "0000000000000000000000000000000000000",
      "12345678-9abc-def0-1234-56789abcdef0",
      "",
  };
  for (const char* text : texts) {
    Set set;
    PutS(set, "tone", text);
    cKVGuid expected{0xA, 0xB, 0xC, 0xD}, got = expected;
    kvproduct::KVParseGuidString(text, expected);
    EXPECT_TRUE(kvdescriptor::GetGuid(set, "tone", got)) << text;
    EXPECT_EQ(got, expected) << '"' << text << '"';
  }
}

}  // namespace
