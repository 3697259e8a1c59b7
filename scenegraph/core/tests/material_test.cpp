// Material definitions: every stored "_txmt" version, the group of
// "textureName" values, old vector syntax, ordering and the editing operations.
#include "scenegraph/core/tests/sg_test_support.h"

namespace {

using namespace sgtest;

// Builds the bytes of a stored definition by hand, so the reader is checked against a layout
// spelled out here and not against what the writer happens to produce. The layout follows v in two
// places, below 8 and from 9 on; v itself goes into the description ahead of the block.
std::string Record(uint32 v, const std::vector<std::pair<std::string, std::string>>& params,
                   const std::vector<std::string>& textures) {
  Bytes b;
  b.frame(kClsidMaterialDefinition).desc("cMaterialDefinition", kClsidMaterialDefinition, v).block("floor_txmt");
  b.str("Floor_Wood");
  // Records below version 8 hold one more string here. The reader has to consume it, or "dropped"
  // would come out as the definition name.
  if (v < 8) b.str("dropped");
  b.str("StandardMaterial").u32(uint32(params.size()));
  for (auto& p : params) b.str(p.first).str(p.second);
  // Below version 9 neither a texture count nor names are written, so the textures argument has no
  // effect there. That is why the cases for 7 and 8 expect an empty list.
  if (v >= 9) {
    b.u32(uint32(textures.size()));
    for (auto& t : textures) b.str(t);
  }
  return b.b;
}

using Params = std::vector<std::pair<std::string, std::string>>;

// Copies the pairs in index order, so comparing the result checks the ordering as well as the
// contents.
Params ParamsOf(const cMaterialDefinition& m) {
  Params out;
  for (uint32 i = 0; i < m.GetParameterCount(); ++i) out.emplace_back(m.GetParameter(i).first, m.GetParameter(i).second);
  return out;
}

std::vector<std::string> TexturesOf(const cMaterialDefinition& m) {
  std::vector<std::string> out;
  for (uint32 i = 0; i < m.GetTextureCount(); ++i) out.emplace_back(m.GetTextureName(i));
  return out;
}

TEST_F(SceneGraphTest, EveryStoredVersionOfTheMaterialDefinitionReads) {
  // Both lists are stored out of order. In byte order "Zeta" would come before "alpha" (Z is 0x5A,
  // a is 0x61), so the expected {"alpha", "zeta"} also shows that the order is that of the
  // lower-case names.
  const Params stored = {{"b", "(1 2 3)"}, {"a", "x"}};
  const std::vector<std::string> textures = {"Zeta", "alpha"};
  // Up to version 10 the value "(1 2 3)" is read as "1,2,3"; at version 11 it is kept as stored.
  struct Case {
    uint32 v;
    Params params;
    std::vector<std::string> textures;
  } cases[] = {
      {7, {{"a", "x"}, {"b", "1,2,3"}}, {}},
      {8, {{"a", "x"}, {"b", "1,2,3"}}, {}},
      {9, {{"a", "x"}, {"b", "1,2,3"}}, {"alpha", "zeta"}},
      {10, {{"a", "x"}, {"b", "1,2,3"}}, {"alpha", "zeta"}},  // unordered arrays are put in order
      {11, {{"a", "x"}, {"b", "(1 2 3)"}}, {"alpha", "zeta"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    // The version doubles as the instance number, which gives each case its own resource key
    // within the one manager.
    auto m = Load<cMaterialDefinition>(Record(c.v, stored, textures), kClsidMaterialDefinition, kIIDMaterialDefinition, c.v);
    ASSERT_TRUE(m);
    EXPECT_STREQ(m->GetMaterialName(), "floor_wood");
    EXPECT_STREQ(m->GetDefinitionName(), "StandardMaterial");
    EXPECT_EQ(ParamsOf(*m), c.params);
    EXPECT_EQ(TexturesOf(*m), c.textures);
    EXPECT_STREQ(m->GetParameterValue("a"), "x");
  }
}

TEST(MaterialVectors, OldVectorSyntax) {
  // Spaces between numbers become commas and the brackets go: "(0.5 0.5 0.5)" gives "0.5,0.5,0.5".
  // Of two spaces in a row just the first turns into a comma, and the spaces next to the brackets
  // in "( 1 2 )" stay. Text with no space to convert, such as "(12)" or "(1,2)", keeps its
  // brackets.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"(0.5 0.5 0.5)", "0.5,0.5,0.5"}, {"[0.5  1]", "0.5, 1"}, {"(1,2)", "(1,2)"},
      {"(12)", "(12)"},                 {"plain text", "plain text"}, {"( 1 2 )", " 1,2 "},
  };
  for (const Case& c : cases) EXPECT_EQ(SGConvertOldVectorSyntax(c.in), c.out) << c.in;
}

TEST_F(SceneGraphTest, TextureNamesTakeThePackageGroupAndAreStoredWithoutIt) {
  // A group other than 0 and 0x1C0532FA is put before the name as "#0x7f123456!", in lower-case
  // hex. A name that already starts with "##0x00000001!" carries its own group and is left alone.
  struct Case {
    uint32 group;
    const char* stored;
    const char* read;
  } cases[] = {
      {0x7F123456, "wood_txtr", "#0x7f123456!wood_txtr"},
      {0x1C0532FA, "wood_txtr", "wood_txtr"},
      {0, "wood_txtr", "wood_txtr"},
      {0x7F123456, "##0x00000001!wood_txtr", "##0x00000001!wood_txtr"},
  };
  uint32 instance = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    // The group has to be set before the load, because the name is completed with it while the
    // record is read.
    mSegment->mnGroup = c.group;
    auto m = Load<cMaterialDefinition>(Record(11, {{"TextureName", c.stored}, {"other", c.stored}}, {}),
                                       kClsidMaterialDefinition, kIIDMaterialDefinition, ++instance);
    ASSERT_TRUE(m);
    EXPECT_STREQ(m->GetParameterValue("TextureName"), c.read);
    EXPECT_STREQ(m->GetParameterValue("other"), c.stored) << "only textureName values are rewritten";
  }
  // Back to no group, so the saving half below does not run under the last case's 0x7F123456.
  mSegment->mnGroup = 0;

  cJQRefPtr<cMaterialDefinition> m;
  m.Attach(static_cast<cMaterialDefinition*>(SGCreateCoreObject(kClsidMaterialDefinition)));
  m->SetMaterialName("Floor_Wood");
  m->SetDefinitionName("StandardMaterial");
  // Neither "a" nor "b" is a texture name parameter, yet "a" is saved as plain "wood_txtr": on
  // saving, the "#0x7f123456!" prefix is dropped by the look of the value, while the "##" form is
  // kept.
  m->SetParameter("b", "##0x00000001!wood_txtr");
  m->SetParameter("a", "#0x7f123456!wood_txtr");
  m->AddTexture("Wood_txtr");
  m->SetResourceName("floor_txmt", nullptr);
  // The parameters were set as b, then a, and are stored as a, then b. The material name and the
  // texture name are stored in lower case.
  const std::string expected = Bytes()
                                   .frame(kClsidMaterialDefinition)
                                   .desc("cMaterialDefinition", kClsidMaterialDefinition, 11)
                                   .block("floor_txmt")
                                   .str("floor_wood")
                                   .str("StandardMaterial")
                                   .u32(2)
                                   .str("a").str("wood_txtr")
                                   .str("b").str("##0x00000001!wood_txtr")
                                   .u32(1)
                                   .str("wood_txtr")
                                   .b;
  EXPECT_EQ(Save(m), expected);
}

TEST_F(SceneGraphTest, DamagedMaterialRecordsFail) {
  Bytes hugeCount;
  hugeCount.frame(kClsidMaterialDefinition).desc("cMaterialDefinition", kClsidMaterialDefinition, 11).block("m");
  // Claims 0x40000000 parameters but supplies a single pair, so reading must fail when the data
  // runs out.
  hugeCount.str("m").str("d").u32(0x40000000).str("a").str("b");
  std::string truncated = Record(11, {{"a", "x"}}, {"t"});
  // Cutting one byte damages the end of the texture list, after everything before it has been read
  // well.
  truncated.resize(truncated.size() - 1);
  Bytes hugeTextures;
  hugeTextures.frame(kClsidMaterialDefinition).desc("cMaterialDefinition", kClsidMaterialDefinition, 11).block("m");
  hugeTextures.str("m").str("d").u32(0).u32(1000);
  uint32 instance = 70;
  for (const std::string& bytes : {hugeCount.b, truncated, hugeTextures.b}) {
    EXPECT_FALSE(Load<cMaterialDefinition>(bytes, kClsidMaterialDefinition, kIIDMaterialDefinition, ++instance));
    // A failed load must leave nothing under its key, or a later request would be handed the
    // half-read definition.
    EXPECT_FALSE(mManager->IsResourceCached({kClsidMaterialDefinition, 0x1C0532FA, instance, 0}));
  }
}

TEST_F(SceneGraphTest, ParametersStayOrderedAndMergeIntoVectors) {
  cJQRefPtr<cMaterialDefinition> m;
  m.Attach(static_cast<cMaterialDefinition*>(SGCreateCoreObject(kClsidMaterialDefinition)));
  m->SetParameter("b", "1");
  m->SetParameter("a", "2");
  // Setting a name that exists replaces its value and adds no second entry.
  m->SetParameter("a", "3");
  EXPECT_EQ(ParamsOf(*m), (Params{{"a", "3"}, {"b", "1"}}));
  m->SetParameter("B", "4");
  EXPECT_EQ(ParamsOf(*m).front().first, "B") << "byte order: capitals first";
  // GetParameterValue matches case exactly and answers null for an unknown name;
  // FindParameterValue below ignores case.
  EXPECT_EQ(m->GetParameterValue("A"), nullptr);
  m->SetParameter("Zed", "z");
  EXPECT_STREQ(m->FindParameterValue("zED"), "z");

  // X, Y and Z parts join under their common stem: posX, posY, posZ become pos "1,2,3". A pair
  // joins when another parameter follows it, as offX, offY do before q, but stays apart at the end
  // of the list. If the stem exists with the same value nothing changes and the result is true;
  // with a different value nothing changes and the result is false.
  struct Case {
    Params in;
    Params out;
    bool result;
  } cases[] = {
      {{{"posX", "1"}, {"posY", "2"}, {"posZ", "3"}, {"zz", "0"}}, {{"pos", "1,2,3"}, {"zz", "0"}}, true},
      {{{"a", "0"}, {"posX", "1"}, {"posY", "2"}}, {{"a", "0"}, {"posX", "1"}, {"posY", "2"}}, true},
      {{{"pos", "1,2,3"}, {"posX", "1"}, {"posY", "2"}, {"posZ", "3"}},
       {{"pos", "1,2,3"}, {"posX", "1"}, {"posY", "2"}, {"posZ", "3"}}, true},
      {{{"pos", "9"}, {"posX", "1"}, {"posY", "2"}, {"posZ", "3"}},
       {{"pos", "9"}, {"posX", "1"}, {"posY", "2"}, {"posZ", "3"}}, false},
      {{{"offX", "1"}, {"offY", "2"}, {"q", "5"}}, {{"off", "1,2"}, {"q", "5"}}, true},
  };
  for (const Case& c : cases) {
    cJQRefPtr<cMaterialDefinition> d;
    d.Attach(static_cast<cMaterialDefinition*>(SGCreateCoreObject(kClsidMaterialDefinition)));
    for (auto& p : c.in) d->SetParameter(p.first.c_str(), p.second.c_str());
    EXPECT_EQ(d->MergeVectorParameters(), c.result);
    EXPECT_EQ(ParamsOf(*d), c.out);
  }
}

TEST_F(SceneGraphTest, ClonesAreEqualAndIndependent) {
  // Taken first, so the later checks count the two definitions made here whatever the pool already
  // held.
  const size_t pooled = cMaterialDefinition::PooledCount();
  cJQRefPtr<cMaterialDefinition> m;
  m.Attach(static_cast<cMaterialDefinition*>(SGCreateCoreObject(kClsidMaterialDefinition)));
  m->SetMaterialName("Floor_Wood");
  EXPECT_STREQ(m->GetMaterialName(), "floor_wood");
  m->SetDefinitionName("StandardMaterial");
  m->SetParameter("stdMatBaseTextureName", "wood_txtr");
  m->AddTexture("Wood");
  m->SetResourceName("mat_txmt", nullptr);
  cJQRefPtr<cMaterialDefinition> c;
  c.Attach(m->Clone());
  EXPECT_TRUE(c->Equals(*m));
  EXPECT_EQ(c->GetResourceName()[0], '\0') << "a clone has no resource name";
  c->SetParameter("floorMaterialScaleU", "2");
  EXPECT_FALSE(c->EqualsIgnoringTextures(*m));
  EXPECT_EQ(m->GetParameterCount(), 1u);
  // Drops the definition name, which then reads as null, and the parameters; the texture list
  // stays.
  c->ClearDefinition();
  EXPECT_EQ(c->GetDefinitionName(), nullptr);
  EXPECT_EQ(c->GetParameterCount(), 0u);
  EXPECT_EQ(c->GetTextureCount(), 1u);
  EXPECT_EQ(cMaterialDefinition::PooledCount(), pooled + 2) << "definitions come from their pool";
  c.Clear();
  m.Clear();
  EXPECT_EQ(cMaterialDefinition::PooledCount(), pooled) << "and go back to it";
}

}  // namespace
