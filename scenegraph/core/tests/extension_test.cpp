// Node extensions: the base's chain and copy rules, the four extensions'
// interfaces, dumps and stored forms (hand-written bytes, the class registry,
// a package written by our own writer), clones and damaged records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "framework/core/JQCOM.h"
#include "framework/util/JQHash.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceKey.h"
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGNodeVisitor.h"
#include "scenegraph/core/SGTextStreams.h"
#include "scenegraph/core/tests/sg_test_support.h"
#include "scenegraph/core/tests/support/NodeTreeResource.h"

namespace {

using sgtest::Bytes;

// New objects start at count 0, so the pointer returned here holds the only reference and the
// count is 1.
template <class T>
cJQRefPtr<T> Make() {
  return cJQRefPtr<T>(new T());
}

// The complete record, descriptors included. Many tests use it as a snapshot of the extension's
// state, to show that a failed read or a change to a clone left it alone.
std::string Stored(cExtension& e) {
  cSGMemoryWriter out;
  EXPECT_TRUE(e.Write(out));
  return out.mBytes;
}

// Returns the result of Read as it is, because the damaged-record tests expect false.
bool LoadExt(cExtension& e, const std::string& bytes) {
  cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
  return e.Read(in);
}

std::string Dump(cExtension& e) {
  cJQRefPtr<cSGTextOStream> out(new cSGTextOStream());
  e.Dump(*out);
  return out->GetText();
}

// Appends the base class part that follows an extension's own descriptor and precedes its data. It
// returns the same builder, so that calls can be chained.
Bytes& Base(Bytes& b) { return b.desc("cExtension", 0, 3); }

// The tree resource made by class id, so that trees load from packages.
class cTreeDirector final : public cJQCOMDirector {
 public:
  // The factory hands out a new object that nobody has referenced yet. The cast goes through
  // cJQPersistResource, which decides whose cIJQUnknown the caller receives.
  cTreeDirector() {
    RegisterClass(sgtest::kClsidNodeTreeResource,
                  [] { return static_cast<cIJQUnknown*>(static_cast<cJQPersistResource*>(new sgtest::cNodeTreeResource())); });
  }
  uint32 GetDirectorId() override { return 0x7E57AA70; }
};

struct ExtensionTest : sgtest::SceneGraphTest {
  cJQCOM com;
  cTreeDirector trees;
  // COM has to be running before the directors are added. They hang below the module's director,
  // so that objects named by class id in records and packages can be made.
  void SetUp() override {
    sgtest::SceneGraphTest::SetUp();
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(&trees);
  }
  // Undoes SetUp in reverse: COM stops first, then the base fixture goes down.
  void TearDown() override {
    com.Stop();
    sgtest::SceneGraphTest::TearDown();
  }
};

TEST_F(ExtensionTest, BaseChainCopyAndKinds) {
  auto tag = Make<cTagExtension>();
  EXPECT_EQ(tag->GetOwner(), nullptr);
  EXPECT_EQ(tag->GetNext(), nullptr);
  EXPECT_EQ(GetReferenceCount(static_cast<cINodeExtension*>(tag.get())), 1u);

  auto skin = Make<cSkinExtension>();
  tag->SetNext(skin.get());
  // The count is measured after the first SetNext instead of being assumed, so the check sees only
  // what setting the same next again does.
  const uint32 held = GetReferenceCount(static_cast<cINodeExtension*>(skin.get()));
  tag->SetNext(skin.get());
  EXPECT_EQ(GetReferenceCount(static_cast<cINodeExtension*>(skin.get())), held) << "the same next keeps its count";

  cJQRefPtr<cTransformNode> node(new cTransformNode());
  auto bone = Make<cBoneDataExtension>();
  ASSERT_TRUE(node->AddExtension(bone.get()));
  auto data = Make<cDataListExtension>();
  ASSERT_TRUE(node->AddExtension(data.get()));  // data is head, bone next
  EXPECT_EQ(data->GetOwner(), node.get());
  EXPECT_EQ(data->GetNext(), static_cast<cINodeExtension*>(bone.get()));
  // Clone returns a bare pointer with count 0 and no owner or next, although the source has both.
  // The AddRef below is therefore the first reference, and the Release after it frees the clone.
  cINodeExtension* copy = data->Clone();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetOwner(), nullptr);
  EXPECT_EQ(copy->GetNext(), nullptr);
  EXPECT_EQ(copy->AddRef(), 1u) << "a clone starts at count 0";
  copy->Release();

  // The base ids for every extension; each own id only for its class.
  cExtension* all[] = {tag.get(), skin.get(), bone.get(), data.get()};
  // Same order as the array above, so an extension must answer to exactly the id at its own index:
  // of the sixteen pairs, the four with i == j match.
  const uint32 own[] = {kIIDTagExtension, kIIDSkinExtension, kIIDBoneDataExtension, kIIDDataListExtension};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(all[i]->IsKindOf(kIIDSerializable)) << i;
    EXPECT_TRUE(all[i]->IsKindOf(kIIDExtension)) << i;
    for (int j = 0; j < 4; ++j) EXPECT_EQ(all[i]->IsKindOf(own[j]), i == j) << i << " " << j;
    void* p = nullptr;
    // A successful query adds a reference, which the Release at the end of the loop gives back.
    ASSERT_TRUE(all[i]->QueryInterface(kIIDSerializable2, &p));
    EXPECT_EQ(p, all[i]->GetSerializationInterface());
    EXPECT_EQ(all[i]->GetSerializationInterface()->GetOwnerResource(), nullptr) << "no owner, no resource";
    all[i]->Release();
  }
  EXPECT_STREQ(tag->GetKeyName(), "tag");
  EXPECT_STREQ(skin->GetKeyName(), "skin");
  EXPECT_STREQ(bone->GetKeyName(), "bone_data");
  EXPECT_STREQ(data->GetKeyName(), "data_list");
  // A skin has no dump text, unlike bone data and data lists.
  EXPECT_EQ(Dump(*skin), "");
}

TEST_F(ExtensionTest, StoredBytesOfEveryExtension) {
  auto tag = Make<cTagExtension>();
  tag->SetTag("Bip01 Head");
  auto skin = Make<cSkinExtension>();
  skin->SetName("abc");
  skin->SetValue(7);
  auto bone = Make<cBoneDataExtension>();
  bone->SetAxisH(0);
  bone->SetFactor(0.5f);
  const float32 q[4] = {0, 1, 0, 0};
  bone->SetRotation(q);
  auto data = Make<cDataListExtension>();
  data->SetListName("anim");
  data->SetSint32("frames", 12);

  // The expected records are written out by hand, so a change of the stored format shows up even
  // if reader and writer change together.
  Bytes b;
  EXPECT_EQ(Stored(*tag), Base(b.desc("cTagExtension", kClsidTagExtension, 2)).str("Bip01 Head").b);
  b = Bytes();
  EXPECT_EQ(Stored(*skin), Base(b.desc("cSkinExtension", kClsidSkinExtension, 1)).str("abc").u32(7).b);
  b = Bytes();
  // Only H and the factor were set. M and S keep their defaults 0 and 1, which the dump of a new
  // extension shows as MX and SY, so the three axes are stored as 0, 0, 1.
  Base(b.desc("cBoneDataExtension", kClsidBoneDataExtension, 4)).u32(0).u32(0).u32(1).f32(0.5f);
  b.f32(0).f32(1).f32(0).f32(0);
  EXPECT_EQ(Stored(*bone), b.b);
  // Takes off the own descriptor, which is a length byte, 18 characters and 8 bytes of id and
  // version, and then the 19 bytes of the base. What is left is three axes (12), the factor (4)
  // and the rotation (16).
  EXPECT_EQ(b.b.size() - 1 - 18 - 8 - 19, 32u) << "32 data bytes after the two descriptors";
  b = Bytes();
  // The data is the root value in its ordinary list form: code 7, the list name as the value's
  // name, the child count, then the children.
  Base(b.desc("cDataListExtension", kClsidDataListExtension, 1)).u8(7).str("anim").u32(1);
  b.u8(2).str("frames").u32(12);
  EXPECT_EQ(Stored(*data), b.b);
  // One length byte, the 10 characters of cExtension and 8 bytes of id and version.
  EXPECT_EQ(Base(b = Bytes()).b.size(), 19u);

  // Each reads back into a new extension.
  auto tag2 = Make<cTagExtension>();
  ASSERT_TRUE(LoadExt(*tag2, Stored(*tag)));
  EXPECT_STREQ(tag2->GetTag(), "Bip01 Head");
  EXPECT_EQ(tag2->GetTagHash(), tag->GetTagHash());
  auto skin2 = Make<cSkinExtension>();
  ASSERT_TRUE(LoadExt(*skin2, Stored(*skin)));
  EXPECT_STREQ(skin2->GetName(), "abc");
  EXPECT_EQ(skin2->GetValue(), 7u);
  auto bone2 = Make<cBoneDataExtension>();
  ASSERT_TRUE(LoadExt(*bone2, Stored(*bone)));
  // Comparing the rewritten records covers every stored field at once, those without a check of
  // their own included.
  EXPECT_EQ(Stored(*bone2), Stored(*bone));
  auto data2 = Make<cDataListExtension>();
  ASSERT_TRUE(LoadExt(*data2, Stored(*data)));
  EXPECT_EQ(Stored(*data2), Stored(*data));
}

TEST_F(ExtensionTest, BoneDataVersionThreeKeepsTheRotationAndDumps) {
  auto bone = Make<cBoneDataExtension>();
  // Axis values 0, 1 and 2 print as X, Y and Z, others as N. The factor of a new extension is not
  // shown.
  EXPECT_EQ(Dump(*bone), "(HN MX SY)");
  Bytes v3;
  // A version 3 record ends after the factor. The reader must go by the version in the descriptor,
  // because waiting for the 16 rotation bytes of version 4 would make it refuse the record.
  Base(v3.desc("cBoneDataExtension", kClsidBoneDataExtension, 3)).u32(0).u32(1).u32(2).f32(0.5f);
  ASSERT_TRUE(LoadExt(*bone, v3.b));
  // Axes 0, 1 and 2 give HX, MY and SZ, and the factor 0.5 follows with two decimals.
  EXPECT_EQ(Dump(*bone), "(HX MY SZ:0.50)");
  EXPECT_EQ(bone->GetRotation()[3], 1.0f);
  EXPECT_EQ(bone->GetRotation()[0], 0.0f);
  // A value outside 0 to 2 is accepted and prints as N.
  bone->SetAxisM(7);
  EXPECT_EQ(Dump(*bone), "(HX MN SZ:0.50)");
}

TEST_F(ExtensionTest, TagsSkinsAndTheirClones) {
  auto tag = Make<cTagExtension>();
  tag->SetTag("Head");
  const uint32 hash = tag->GetTagHash();
  EXPECT_STREQ(tag->GetTag(), "Head");
  // The hash ignores case, so "Head" and "head" count as the same tag even though the text itself
  // is kept as given.
  EXPECT_EQ(hash, HashStringCRC32("head", false));
  tag->SetTag("head");
  EXPECT_EQ(tag->GetTagHash(), hash);
  // An empty tag has hash 0.
  tag->SetTag("");
  EXPECT_EQ(tag->GetTagHash(), 0u);
  // A clone keeps the hash as it stands, even one no text would give.
  Bytes old;
  Base(old.desc("cTagExtension", kClsidTagExtension, 2)).str("Spine");
  ASSERT_TRUE(LoadExt(*tag, old.b));
  // The smart pointer takes the first reference to the clone, so it needs no Release by hand.
  cJQRefPtr<cTagExtension> clone(static_cast<cTagExtension*>(tag->Clone()));
  EXPECT_STREQ(clone->GetTag(), "Spine");
  EXPECT_EQ(clone->GetTagHash(), tag->GetTagHash());

  auto skin = Make<cSkinExtension>();
  // The value comes first and the key second. Both are stored in lower case, so "SKIN" finds the
  // "skin" entry and replaces its value instead of adding a second one.
  skin->SetText("Body", "Skin");
  skin->SetText("Arms", "SKIN");
  ASSERT_EQ(skin->GetTextCount(), 1u);
  EXPECT_STREQ(skin->GetValueText(0), "arms");
  EXPECT_STREQ(skin->GetKeyText(0), "skin");
  skin->SetText("a", "k1");
  skin->SetText("b", "k2");
  // A null key drops every text so far, here those of skin, k1 and k2, and leaves one entry with
  // an empty key.
  skin->SetText("x", nullptr);
  ASSERT_EQ(skin->GetTextCount(), 1u);
  EXPECT_STREQ(skin->GetValueText(0), "x");
  EXPECT_STREQ(skin->GetKeyText(0), "");
  EXPECT_EQ(skin->GetValueText(1), nullptr);

  auto a = Make<cTagExtension>(), b = Make<cTagExtension>();
  cIJQUnknown* ua = static_cast<cINodeExtension*>(a.get());
  cIJQUnknown* ub = static_cast<cINodeExtension*>(b.get());
  // Pairs and objects hold references. The first object is then held by its own pointer and by two
  // pairs, which makes 3.
  skin->AddPair(ua, nullptr);
  skin->AddPair(ua, ub);
  skin->AddObject(ub);
  EXPECT_EQ(GetReferenceCount(ua), 3u);
  // The second object stands at 3 before this call: its own pointer, the second pair and the
  // object list. Setting it again in the same place must not change that.
  skin->SetPairSecond(1, ub);
  EXPECT_EQ(GetReferenceCount(ub), 3u) << "the same object keeps its count";
  // Fills the empty second half of the first pair, which adds one more reference.
  skin->SetPairSecond(0, ub);
  EXPECT_EQ(GetReferenceCount(ub), 4u);
  EXPECT_EQ(skin->GetPairSecond(7), nullptr);
  skin->SetName("body");
  skin->SetValue(3);
  cJQRefPtr<cSkinExtension> copy(static_cast<cSkinExtension*>(skin->Clone()));
  EXPECT_STREQ(copy->GetName(), "body");
  EXPECT_EQ(copy->GetValue(), 3u);
  // A clone takes over the name and the value only; pairs, texts and objects stay with the source.
  EXPECT_EQ(copy->GetPairCount() + copy->GetTextCount() + copy->GetObjectCount(), 0u);
  // Removing the first pair moves the other one down to index 0.
  skin->RemovePair(0);
  EXPECT_EQ(skin->GetPairFirst(0), ua);
  skin->RemoveObject(0);
  // This was the only reference to the skin, so it is destroyed here and must give back what its
  // remaining entries held. Each object is left with its own pointer's reference.
  skin.Clear();
  EXPECT_EQ(GetReferenceCount(ua), 1u);
  EXPECT_EQ(GetReferenceCount(ub), 1u);
}

TEST_F(ExtensionTest, DataListAccessCloneAndDump) {
  auto data = Make<cDataListExtension>();
  EXPECT_EQ(Dump(*data), "( n0)");
  data->SetFloat32("a", 1.5f);
  // Setting a name that exists replaces its value, so the count stays 1.
  data->SetFloat32("a", 2.5f);
  EXPECT_EQ(data->GetCount(), 1u);
  // A getter of the wrong type returns false and leaves the output alone. The 99 would be
  // overwritten otherwise.
  sint32 i = 99;
  EXPECT_FALSE(data->GetSint32("a", i));
  EXPECT_EQ(i, 99);
  float32 f = 0;
  EXPECT_TRUE(data->GetFloat32("a", f));
  EXPECT_EQ(f, 2.5f);
  EXPECT_EQ(data->GetType("missing"), 0u);
  // A null string counts as present: the getter returns true and empties the output, replacing the
  // stale text.
  data->SetString("s", nullptr);
  cJQString text("stale");
  EXPECT_TRUE(data->GetString("s", text));
  EXPECT_STREQ(text.ToChar(), "");
  const uint8 blob[2] = {4, 5};
  data->SetByteArray("raw", 2, blob);
  const uint8* bytes = nullptr;
  uint32 size = 0;
  ASSERT_TRUE(data->GetByteArray("raw", bytes, size));
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(bytes[1], 5);
  data->AddList("inner");
  cDataListValue* inner = nullptr;
  // GetList hands out a reference, which the Release below gives back. The inner list lives on in
  // its parent, so the child added to it stays.
  ASSERT_TRUE(data->GetList("inner", &inner));
  cJQRefPtr<cDataListValue> child(new cDataListValue());
  child->SetName("deep");
  child->SetSint32(1);
  inner->AddChild(child.get());
  inner->Release();
  data->SetListName("anim");
  EXPECT_STREQ(data->GetName(), "anim");
  // Counts direct children only: a, s, raw and inner. The value "deep" sits inside inner and is
  // left out.
  EXPECT_EQ(Dump(*data), "(anim n4)");
  // Past the end the name is null, the type 0 and GetChild returns false.
  EXPECT_EQ(data->GetChildName(9), nullptr);
  EXPECT_EQ(data->GetChildType(9), 0u);
  cDataListValue* none = nullptr;
  EXPECT_FALSE(data->GetChild(data->GetCount(), &none));

  // The clone owns its own tree: changing its inner list leaves the source.
  const std::string before = Stored(*data);
  cJQRefPtr<cDataListExtension> clone(static_cast<cDataListExtension*>(data->Clone()));
  EXPECT_EQ(Stored(*clone), before);
  cDataListValue* copied = nullptr;
  ASSERT_TRUE(clone->GetList("inner", &copied));
  copied->GetChild(0)->SetSint32(42);
  copied->Release();
  EXPECT_EQ(Stored(*data), before);
  // Shows that the change did reach the clone, without which the check before it would prove
  // nothing.
  EXPECT_NE(Stored(*clone), before);

  data->Remove("a");
  EXPECT_EQ(data->GetType("a"), 0u);
  data->Clear();
  EXPECT_EQ(data->GetCount(), 0u);
  // Clearing an empty list is allowed.
  data->Clear();
}

TEST_F(ExtensionTest, DamagedRecordsLeaveTheExtensionUntouched) {
  auto tag = Make<cTagExtension>();
  tag->SetTag("keep");
  auto skin = Make<cSkinExtension>();
  skin->SetName("keep");
  auto bone = Make<cBoneDataExtension>();
  bone->SetFactor(2);
  auto data = Make<cDataListExtension>();
  data->SetSint32("keep", 1);
  // Each extension has been given a value that differs from a new one, so a read that resets it
  // before failing would be noticed.
  cExtension* all[] = {tag.get(), skin.get(), bone.get(), data.get()};
  for (cExtension* e : all) {
    const std::string good = Stored(*e);
    // Tries every proper prefix. The tag's record has 46 bytes, 22 for its own descriptor, 19 for
    // the base and 5 for "keep", so it is cut at 0 to 45. Comparing after each cut means a reader
    // has to finish reading before it stores anything.
    for (size_t cut = 0; cut < good.size(); ++cut) {
      EXPECT_FALSE(LoadExt(*e, good.substr(0, cut))) << e->GetKeyName() << " cut at " << cut;
      EXPECT_EQ(Stored(*e), good);
    }
  }
  Bytes huge;
  // The list announces 2^32-1 children and the record ends there, so the count cannot be believed
  // before children are actually read.
  Base(huge.desc("cDataListExtension", kClsidDataListExtension, 1)).u8(7).str("").u32(0xFFFFFFFF);
  const std::string before = Stored(*data);
  EXPECT_FALSE(LoadExt(*data, huge.b));
  EXPECT_EQ(Stored(*data), before);
  // A root that is not a list (an Undefined one would not be written again).
  for (uint8 type : {0, 2}) {
    Bytes scalar;
    Base(scalar.desc("cDataListExtension", kClsidDataListExtension, 1)).u8(type).str("x").u32(5);
    EXPECT_FALSE(LoadExt(*data, scalar.b)) << int(type);
    EXPECT_EQ(Stored(*data), before);
  }
}

// A node carrying every extension, stored in a tree resource.
cJQRefPtr<sgtest::cNodeTreeResource> TreeWithExtensions() {
  cJQRefPtr<sgtest::cNodeTreeResource> resource(new sgtest::cNodeTreeResource());
  cJQRefPtr<cCompositionTreeNode> root(new sgtest::cOwnedRoot(resource.get()));
  resource->mRoot = root;
  root->SetName("root");
  auto tag = Make<cTagExtension>();
  tag->SetTag("Bip01");
  auto skin = Make<cSkinExtension>();
  skin->SetName("body");
  skin->SetValue(9);
  auto bone = Make<cBoneDataExtension>();
  bone->SetAxisS(2);
  auto data = Make<cDataListExtension>();
  data->SetListName("anim");
  data->AddList("events");
  // The list needs one common element type, hence the casts. AddExtension puts each one at the
  // head, so they end up in reverse, which does not matter to lookups by interface id. The node's
  // references keep them alive once the local pointers are gone.
  for (cExtension* e : {static_cast<cExtension*>(tag.get()), static_cast<cExtension*>(skin.get()),
                        static_cast<cExtension*>(bone.get()), static_cast<cExtension*>(data.get())})
    root->AddExtension(e);
  return resource;
}

// Fatal assertions need a function that returns void, and they leave only this function; the
// calling test goes on.
void ExpectExtensions(cCompositionTreeNode* root) {
  ASSERT_NE(root, nullptr);
  cITagExtension* tag = nullptr;
  // A successful FindExtension adds a reference, so every lookup here is paired with a Release.
  ASSERT_TRUE(root->FindExtension(kIIDTagExtension, reinterpret_cast<void**>(&tag), nullptr));
  EXPECT_STREQ(tag->GetTag(), "Bip01");
  tag->Release();
  cISkin* skin = nullptr;
  ASSERT_TRUE(root->FindExtension(kIIDSkinExtension, reinterpret_cast<void**>(&skin), nullptr));
  EXPECT_STREQ(skin->GetName(), "body");
  EXPECT_EQ(skin->GetValue(), 9u);
  skin->Release();
  cIBoneData* bone = nullptr;
  ASSERT_TRUE(root->FindExtension(kIIDBoneDataExtension, reinterpret_cast<void**>(&bone), nullptr));
  EXPECT_EQ(bone->GetAxisS(), 2);
  bone->Release();
  cIDataListAccess* data = nullptr;
  ASSERT_TRUE(root->FindExtension(kIIDDataListExtension, reinterpret_cast<void**>(&data), nullptr));
  EXPECT_STREQ(data->GetListName(), "anim");
  EXPECT_EQ(data->GetType("events"), uint32(kDataListList));
  data->Release();
  // The stored name is "anim"; the lookup by name ignores case.
  EXPECT_NE(FindDataListExtension(root, "ANIM", nullptr), nullptr);
}

TEST_F(ExtensionTest, ExtensionsLoadThroughTheClassRegistry) {
  auto resource = TreeWithExtensions();
  cSGMemoryWriter out;
  ASSERT_TRUE(SGWriteResourceRecord(resource.get(), out));
  // The record in the buffer stands on its own, so the source tree can go before loading starts.
  resource->mRoot.Clear();
  cJQRefPtr<sgtest::cNodeTreeResource> loaded(new sgtest::cNodeTreeResource());
  cSGMemoryReader in(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
  ASSERT_TRUE(SGReadResourceRecord(loaded.get(), in));
  ExpectExtensions(loaded->mRoot.get());
  EXPECT_STREQ(loaded->mRoot->GetName(), "root") << "a named node keeps its tag extension";

  // A truncated record fails to load.
  for (size_t cut : {out.mBytes.size() - 1, out.mBytes.size() / 2}) {
    cJQRefPtr<sgtest::cNodeTreeResource> damaged(new sgtest::cNodeTreeResource());
    cSGMemoryReader part(reinterpret_cast<const uint8*>(out.mBytes.data()), cut);
    EXPECT_FALSE(SGReadResourceRecord(damaged.get(), part)) << cut;
  }
}

TEST_F(ExtensionTest, ExtensionsRoundTripThroughAPackage) {
  ASSERT_TRUE(cSGClassRegistry::Instance()->RegisterClass(sgtest::kClsidNodeTreeResource));
  const std::string dir = sgtest::TempDir();
  const std::string path = dir + "/tree.package";
  cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
  package->Init();
  package->SetPath(cJQString(path.c_str()));
  ASSERT_TRUE(package->Open(true, true));
  auto resource = TreeWithExtensions();
  ASSERT_TRUE(resource->SetResourceName("rig_tree", package.get()));
  resource->SetModified(true);
  ASSERT_TRUE(resource->SaveToSegment());
  ASSERT_TRUE(package->Flush());
  ASSERT_TRUE(package->Close());
  // From here on the resource is known by its key alone. The key's type is the class id, which
  // lets the tree director make the object again.
  cJQResourceKey key;
  resource->GetKey(&key);
  EXPECT_EQ(key.mnType, sgtest::kClsidNodeTreeResource);
  // Without emptying the caches the manager could answer with the object still in memory, and the
  // package would not be read at all.
  mManager->PurgeCaches();
  mManager->UncacheResource(key);
  resource->mRoot.Clear();
  resource.Clear();

  cJQRefPtr<cJQDBSegmentPackedFile> reopened(new cJQDBSegmentPackedFile());
  reopened->Init();
  reopened->SetPath(cJQString(path.c_str()));
  ASSERT_TRUE(reopened->Open(true, false));
  // The manager finds the key only in segments it knows, so the reopened package is added before
  // the lookup.
  mManager->AddSegment(reopened.get());
  cIJQPersistObject* object = nullptr;
  // The reference received here is given back by the Release after the checks.
  ASSERT_TRUE(mManager->GetResource(key, kIIDSGResource, reinterpret_cast<void**>(&object)));
  auto* tree = dynamic_cast<sgtest::cNodeTreeResource*>(object->GetPersistPart());
  ASSERT_NE(tree, nullptr);
  ExpectExtensions(tree->mRoot.get());
  tree->mRoot.Clear();
  object->Release();
  // Order matters: the tree is released, the segment leaves the manager and the package is closed
  // before its directory is deleted.
  mManager->RemoveSegment(reopened.get());
  reopened->Close();
  std::filesystem::remove_all(dir);
}

// ---- randomized round trips ----

// Random trees of plain and transform nodes with random names, transforms,
// bone ids and extensions (data lists nested a few levels, with every value
// type), written and read back, then compared field by field. Fixed seeds.
struct sRandomTree {
  // Everything is drawn from this one generator, so adding, dropping or moving a draw changes
  // whatever follows it for a given seed.
  explicit sRandomTree(uint32 seed) : rng(seed) {}
  std::mt19937 rng;
  // Gives 0 to n - 1. n must be at least 1, because 0 would wrap around to the full 32-bit range.
  // Standard libraries may map the same draws differently, so a seed names the same tree only
  // within one toolchain.
  uint32 Pick(uint32 n) { return std::uniform_int_distribution<uint32>(0, n - 1)(rng); }
  // Any bits (NaN and infinities included) or an ordinary number.
  float32 Float() {
    // One number in four is made from raw bits, which are copied over so that unusual patterns
    // arrive unchanged. Comparisons therefore have to go by bits too.
    if (Pick(4) == 0) {
      const uint32 bits = uint32(rng());
      float32 f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    return std::uniform_real_distribution<float32>(-1e4f, 1e4f)(rng);
  }
  // Lengths past 127 take a two-byte length; bytes 1-255.
  std::string Text(uint32 longest) {
    // Lengths run from 0 to longest, both included. Zero bytes are left out because most texts are
    // passed on as C strings and would end there.
    std::string t(Pick(longest + 1), ' ');
    for (char& c : t) c = char(1 + Pick(255));
    return t;
  }
  cJQRefPtr<cDataListValue> Value(uint32 depth) {
    cJQRefPtr<cDataListValue> v(new cDataListValue());
    v->SetName(Text(Pick(8) == 0 ? 200 : 12).c_str());
    // Drawn whatever the type turns out to be; the vector and float cases take as many of them as
    // they need.
    float32 f[4] = {Float(), Float(), Float(), Float()};
    // Case 9, the list, can only come up at depths 0 to 2. At depth 3 the choice ends at 8, which
    // stops the recursion.
    switch (Pick(depth < 3 ? 10 : 9)) {
      case 0: break;  // undefined
      case 1: v->SetBool(Pick(2) != 0); break;
      case 2: v->SetSint32(sint32(rng())); break;
      case 3: v->SetFloat32(f[0]); break;
      case 4: v->SetVector2f(f); break;
      case 5: v->SetVector3f(f); break;
      case 6: v->SetString(Text(Pick(8) == 0 ? 300 : 20).c_str()); break;
      case 7: v->SetQuaternionf(f); break;
      case 8: {
        const std::string bytes = Text(Pick(8) == 0 ? 300 : 16);
        v->SetByteArray(bytes.data(), uint32(bytes.size()));
        break;
      }
      default: {
        v->SetList();
        // Up to four children; the number is drawn once, when the loop starts.
        for (uint32 i = Pick(5); i > 0; --i) v->AddChild(Value(depth + 1).get());
      }
    }
    return v;
  }
  void Extensions(cCompositionTreeNode* node) {
    if (Pick(3) == 0) {
      auto data = Make<cDataListExtension>();
      data->SetListName(Text(10).c_str());
      // The extension's root list stands for depth 0, so its children start at depth 1 and nest no
      // deeper than those of a lone value.
      for (uint32 i = Pick(5); i > 0; --i) data->GetRoot()->AddChild(Value(1).get());
      node->AddExtension(data.get());
    }
    if (Pick(4) == 0) {
      auto bone = Make<cBoneDataExtension>();
      // Axes take arbitrary numbers, since storing must keep even those that the dump would show
      // as N.
      bone->SetAxisH(sint32(rng()));
      bone->SetAxisM(sint32(rng()));
      bone->SetAxisS(sint32(rng()));
      bone->SetFactor(Float());
      const float32 q[4] = {Float(), Float(), Float(), Float()};
      bone->SetRotation(q);
      node->AddExtension(bone.get());
    }
    if (Pick(4) == 0) {
      auto skin = Make<cSkinExtension>();
      skin->SetName(Text(30).c_str());
      skin->SetValue(uint32(rng()));
      node->AddExtension(skin.get());
    }
  }
  void Fill(cCompositionTreeNode* node, uint32 depth) {
    // About one node in five stays without a name, which has to survive the round trip as well.
    if (Pick(5) != 0) node->SetName(Text(Pick(10) == 0 ? 160 : 16).c_str());
    Extensions(node);
    // Nodes at depth 5 get extensions but no children, so a tree has at most six levels.
    if (depth >= 5) return;
    // The root gets 2 to 5 children, so that there is a tree to compare; nodes below it get 0 to
    // 3.
    for (uint32 i = depth == 0 ? 2 + Pick(4) : Pick(4); i > 0; --i) {
      cJQRefPtr<cCompositionTreeNode> child;
      if (Pick(3) == 0) {
        child = new cCompositionTreeNode();
      } else {
        cJQRefPtr<cTransformNode> t(new cTransformNode());
        t->SetTransform(cRigidTransform({Float(), Float(), Float()}, cQuaternion(Float(), Float(), Float(), Float())));
        // Covers the marker for no bone, small ids and -1, plus an arbitrary number.
        const sint32 bones[] = {kNoBoneId, 0, 1, -1, sint32(rng())};
        t->SetBoneId(bones[Pick(5)]);
        child = t.get();
      }
      node->AddChild(child.get());
      Fill(child.get(), depth + 1);
    }
  }
};

// Floats are compared by their bits because a NaN does not equal itself, while 0 and -0 compare
// equal although their stored bytes differ.
uint32 Bits(float32 f) {
  uint32 b;
  std::memcpy(&b, &f, 4);
  return b;
}

void ExpectSameValue(const cDataListValue* a, const cDataListValue* b) {
  ASSERT_NE(b, nullptr);
  // The traces nest with the recursion, so a failure lists the names on the path down to the
  // value.
  SCOPED_TRACE(a->GetName());
  EXPECT_STREQ(a->GetName(), b->GetName());
  // Fatal, because the getters below are chosen by the type of a and would not suit another type
  // in b.
  ASSERT_EQ(a->GetType(), b->GetType());
  switch (a->GetType()) {
    case kDataListBool: EXPECT_EQ(a->GetBool(), b->GetBool()); break;
    case kDataListSint32: EXPECT_EQ(a->GetSint32(), b->GetSint32()); break;
    case kDataListFloat32:
    case kDataListVector2f:
    case kDataListVector3f:
    case kDataListQuaternionf: {
      float32 x[4] = {}, y[4] = {};
      a->GetQuaternionf(x);
      b->GetQuaternionf(y);
      // The number of components to compare. For 1 to 3 the type's own getter refills the arrays,
      // so what the quaternion getter put there does not count.
      const uint32 n = a->GetType() == kDataListFloat32 ? 1 : a->GetType() == kDataListVector2f ? 2
                       : a->GetType() == kDataListVector3f ? 3 : 4;
      if (n == 1) x[0] = a->GetFloat32(), y[0] = b->GetFloat32();
      if (n == 2) a->GetVector2f(x), b->GetVector2f(y);
      if (n == 3) a->GetVector3f(x), b->GetVector3f(y);
      for (uint32 i = 0; i < n; ++i) EXPECT_EQ(Bits(x[i]), Bits(y[i])) << i;
      break;
    }
    case kDataListString: EXPECT_STREQ(a->GetString(), b->GetString()); break;
    case kDataListByteArray: {
      uint32 na = 0, nb = 0;
      const uint8* pa = a->GetByteArray(na);
      const uint8* pb = b->GetByteArray(nb);
      ASSERT_EQ(na, nb);
      // Empty arrays give a null pointer, which memcmp must not receive even for a length of 0.
      if (na) {
        EXPECT_EQ(std::memcmp(pa, pb, na), 0);
      }
      break;
    }
    case kDataListList:
      // Fatal, so that the loop does not ask b for children it lacks.
      ASSERT_EQ(a->GetChildCount(), b->GetChildCount());
      for (uint32 i = 0; i < a->GetChildCount(); ++i) ExpectSameValue(a->GetChild(i), b->GetChild(i));
      break;
    // Undefined values have only a type and a name, and both are compared above.
    default: break;
  }
}

// Lists from the head on. The pointers are borrowed and last only as long as the node keeps its
// extensions.
std::vector<cINodeExtension*> ExtensionList(cCompositionTreeNode* n) {
  std::vector<cINodeExtension*> out;
  for (cINodeExtension* e = n->GetFirstExtension(); e; e = e->GetNext()) out.push_back(e);
  return out;
}

// Loading relinks children and extensions (each added first), so b lists
// a's children and extensions in reverse.
void ExpectSameTree(cCompositionTreeNode* a, cCompositionTreeNode* b) {
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->GetPersistClassId(), b->GetPersistClassId());
  EXPECT_STREQ(a->GetName(), b->GetName());
  auto* ta = dynamic_cast<cTransformNode*>(a);
  auto* tb = dynamic_cast<cTransformNode*>(b);
  // Both nodes must be transform nodes or neither, so tb can be used without a check of its own
  // below.
  ASSERT_EQ(ta == nullptr, tb == nullptr);
  if (ta) {
    const cRigidTransform &la = ta->GetLocal(), &lb = tb->GetLocal();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Bits(la.mvTranslation[i]), Bits(lb.mvTranslation[i])) << i;
    EXPECT_EQ(Bits(la.mqRotation.x), Bits(lb.mqRotation.x));
    EXPECT_EQ(Bits(la.mqRotation.y), Bits(lb.mqRotation.y));
    EXPECT_EQ(Bits(la.mqRotation.z), Bits(lb.mqRotation.z));
    EXPECT_EQ(Bits(la.mqRotation.w), Bits(lb.mqRotation.w));
    EXPECT_EQ(ta->GetBoneId(), tb->GetBoneId());
  }
  const auto ea = ExtensionList(a);
  auto eb = ExtensionList(b);
  // Extensions A, B, C are written in that order and each is added at the head on loading, which
  // gives C, B, A. Reversing puts equal ones at equal indexes.
  std::reverse(eb.begin(), eb.end());
  ASSERT_EQ(ea.size(), eb.size());
  for (size_t i = 0; i < ea.size(); ++i) {
    auto* xa = dynamic_cast<cExtension*>(ea[i]);
    auto* xb = dynamic_cast<cExtension*>(eb[i]);
    ASSERT_NE(xb, nullptr);
    // Fatal, because the cast of xb below depends on both being the same class.
    ASSERT_STREQ(xa->GetKeyName(), xb->GetKeyName());
    if (auto* da = dynamic_cast<cDataListExtension*>(xa))
      ExpectSameValue(da->GetRoot(), static_cast<cDataListExtension*>(xb)->GetRoot());
    // Covers bone data and skins, which have no comparison by field here, and checks data lists a
    // second time in stored form.
    EXPECT_EQ(Stored(*xa), Stored(*xb)) << xa->GetKeyName();
  }
  std::vector<cCompositionTreeNode*> ka, kb;
  for (cCompositionTreeNode* c = a->GetFirstChild(); c; c = c->GetNextSibling()) ka.push_back(c);
  // Inserting at the front undoes the reversal for children, just as the reverse call does for
  // extensions.
  for (cCompositionTreeNode* c = b->GetFirstChild(); c; c = c->GetNextSibling()) kb.insert(kb.begin(), c);
  ASSERT_EQ(ka.size(), kb.size());
  for (size_t i = 0; i < ka.size(); ++i) ExpectSameTree(ka[i], kb[i]);
}

TEST_F(ExtensionTest, RandomTreesAndDataListsReadBackFieldByField) {
  for (uint32 seed : {1u, 7u, 42u, 1234u, 99991u, 0xC0FFEEu}) {
    // Names the seed in each failure, which is enough to build the same tree again.
    SCOPED_TRACE(seed);
    sRandomTree gen(seed);
    cJQRefPtr<sgtest::cNodeTreeResource> resource(new sgtest::cNodeTreeResource());
    cJQRefPtr<cCompositionTreeNode> root(new sgtest::cOwnedRoot(resource.get()));
    resource->mRoot = root;
    gen.Fill(root.get(), 0);
    cSGMemoryWriter out;
    ASSERT_TRUE(SGWriteResourceRecord(resource.get(), out));
    cJQRefPtr<sgtest::cNodeTreeResource> loaded(new sgtest::cNodeTreeResource());
    cSGMemoryReader in(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
    ASSERT_TRUE(SGReadResourceRecord(loaded.get(), in));
    // The source tree is still alive here, so the loaded one is compared with the original objects
    // and not with a second generated tree.
    ExpectSameTree(root.get(), loaded->mRoot.get());

    // A lone data list through both binary forms.
    cJQRefPtr<cDataListValue> value = gen.Value(0);
    cSGMemoryWriter vout;
    ASSERT_TRUE(value->Write(vout));
    cJQRefPtr<cDataListValue> back(new cDataListValue());
    cSGMemoryReader vin(reinterpret_cast<const uint8*>(vout.mBytes.data()), vout.mBytes.size());
    // An Undefined value on its own writes no bytes, so there would be nothing to read back.
    if (value->GetType() != kDataListUndefined) {
      ASSERT_TRUE(back->Read(vin));
      ExpectSameValue(value.get(), back.get());
    }
  }
}

}  // namespace
