// Name, texture and material handles keep their manager's counts right.
#include "scenegraph/core/tests/sg_test_support.h"

namespace {

using namespace sgtest;

// Logs each add and release in call order, so a test can check the sequence and not just the net
// count. Handle 4 answers with "Wood" in mixed case, which lets the lower-casing of names show.
struct CountingTextures final : cISGTextureManager {
  void Start() override {}
  void Shutdown() override {}
  sint32 GetTextureHandle(const char* name) override { return std::string(name) == "wood" ? 4 : -1; }
  void AddRefHandle(sint32 h) override { calls.push_back("+" + std::to_string(h)); }
  void ReleaseHandle(sint32 h) override { calls.push_back("-" + std::to_string(h)); }
  cIJQUnknown* GetTexture(sint32) override { return nullptr; }
  const char* GetTextureName(sint32 h) override { return h == 4 ? "Wood" : ""; }
  std::vector<std::string> calls;
};

TEST_F(SceneGraphTest, NameHandlesCountReferences) {
  cNameTable& t = NameTableInstance();
  {
    cNameHandle mixed("Floor_Wood");
    cNameHandle exact("Floor_Wood", true);
    EXPECT_STREQ(mixed.GetString(), "floor_wood");
    EXPECT_STREQ(exact.GetString(), "Floor_Wood");
    EXPECT_EQ(t.GetRefCount(mixed.Get()), 1u);
    cNameHandle copy(mixed);
    EXPECT_EQ(t.GetRefCount(mixed.Get()), 2u);
    // Both assignments end on the name already held, so the count of 2 must come through
    // unchanged.
    copy = copy;
    copy = mixed;
    EXPECT_EQ(t.GetRefCount(mixed.Get()), 2u);
    // Moves one reference across: the lower-cased name falls from 2 to 1 and the exact one rises
    // from 1 to 2.
    copy = exact;
    EXPECT_EQ(t.GetRefCount(mixed.Get()), 1u);
    EXPECT_EQ(t.GetRefCount(exact.Get()), 2u);
    cNameHandle empty(nullptr), emptyCopy(empty);
    EXPECT_EQ(emptyCopy.Get(), -1);
    EXPECT_STREQ(empty.GetString(), "");
  }
  cJQIteratorRange live;
  t.Enumerate(live);
  EXPECT_TRUE(live.AtEnd()) << "the last release frees the text";
}

TEST_F(SceneGraphTest, TextureHandlesAddBeforeTheyRelease) {
  CountingTextures textures;
  SGProvideTextureManager(&textures);
  SGResetAccessorCaches();
  {
    cTextureHandle none;
    cTextureHandle copyOfNone(none);
    EXPECT_TRUE(textures.calls.empty()) << "the empty handle calls no manager";
    cTextureHandle wood("wood");
    cTextureHandle other = cTextureHandle::FromHandle(9);
    other = wood;
    // The last two entries are the assignment: 4 gains its reference before 9 loses its own.
    // Creating the handle from 9 also took a reference.
    EXPECT_EQ(textures.calls, (std::vector<std::string>{"+4", "+9", "+4", "-9"}));
    cJQRefPtr<cMaterialDefinition> m;
    m.Attach(static_cast<cMaterialDefinition*>(SGCreateCoreObject(kClsidMaterialDefinition)));
    m->AddTextureHandle(wood);
    EXPECT_STREQ(m->GetTextureName(0), "wood") << "the texture's name, lower-cased";
    EXPECT_EQ(m->GetTexture(0).Get(), 4);
    // Matches the existing entry despite the capitals, so index 0 is changed in place.
    m->AddTexture("WOOD");
    EXPECT_EQ(m->GetTexture(0).Get(), -1) << "adding the name again drops the texture";
  }
  // The inner block has ended, so its local handles have made their releases while the manager was
  // still provided.
  SGProvideTextureManager(nullptr);
  SGResetAccessorCaches();
}

}  // namespace
