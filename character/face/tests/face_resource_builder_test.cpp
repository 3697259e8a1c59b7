// The face resource with its codes, its factory, and the face geometry
// builder's records, limits and pass-through build.
#include <gtest/gtest.h>

#include "character/face/KVFaceGeometryBuilder.h"
#include "character/face/KVFaceResource.h"
#include "scenegraph/geometry/GeometryDataContainer.h"

namespace {

// Checks the face classes one object at a time, with no package or running service behind them.
// Each test creates its own objects, so no state passes between tests and they can run in any
// order. The resource tests compare two views that must agree after every edit: the ordered code
// list and the look-up by code. The interface tests balance reference counts by hand, since a
// successful query or create hands its caller a counted reference. The builder tests write through
// setters and read back through getters, then run the builder in a node's chain.
cKVFaceResource::tPositions Points(float32 first, size_t n) {
  cKVFaceResource::tPositions p;
  for (size_t i = 0; i < n; ++i) p.push_back({first + float32(i), 0, 0});
  return p;
}

TEST(FaceResource, CodesStayInStoreOrderAndMatchTheTable) {
  cJQRefPtr<cKVFaceResource> face(new cKVFaceResource());
  // The lists differ in length and values, (1,0,0),(2,0,0) against (5,0,0), so a look-up that
  // returns the wrong one is noticed.
  const auto a = Points(1, 2), b = Points(5, 1);
  face->SetPositions(1, &a);
  face->SetPositions(2, &b);
  face->SetPositions(3, &a);
  // Storing a code again keeps one entry and moves it to the end.
  face->SetPositions(1, &b);
  EXPECT_EQ(face->GetCodes(), (std::vector<uint32>{2, 3, 1}));
  ASSERT_NE(face->FindPositions(1), nullptr);
  EXPECT_EQ(*face->FindPositions(1), b);
  // A null list only removes.
  face->SetPositions(3, nullptr);
  EXPECT_EQ(face->GetCodes(), (std::vector<uint32>{2, 1}));
  EXPECT_EQ(face->FindPositions(3), nullptr);
  // Removing a code that was not stored leaves the list as it was.
  face->RemoveCode(99);
  EXPECT_EQ(face->GetCodes(), (std::vector<uint32>{2, 1}));

  cJQRefPtr<cKVFaceResource> copy(new cKVFaceResource());
  // Code 7 is stored first to show that copying replaces the old contents: only 2 and 1 remain, in
  // the source's order.
  copy->SetPositions(7, &a);
  copy->CopyFrom(*face);
  EXPECT_EQ(copy->GetCodes(), face->GetCodes());
  EXPECT_EQ(*copy->FindPositions(2), b);
  face->ClearCodes();
  EXPECT_TRUE(face->GetCodes().empty());
  EXPECT_EQ(face->FindPositions(2), nullptr);
}

TEST(FaceResource, CodesPackAgeGenderAndLevel) {
  // Age fills bits 0 to 7, gender bits 8 to 15 and level the high half. Each field is cut to its
  // width, so 0x1FF becomes 0xFF and does not spill into its neighbour.
  EXPECT_EQ(cKVFaceResource::MakeCode(0x1FF, 0x1FF, 0), 0xFFFFu);
  EXPECT_EQ(cKVFaceResource::MakeCode(3, 1, 2), 0x00020103u);
  EXPECT_EQ(cKVFaceResource::MakeCode(0, 0, 0x12345), 0x23450000u);
  uint32 age = 9, gender = 9, level = 9;
  // The level is both the return value and the last output.
  EXPECT_EQ(cKVFaceResource::SplitCode(0xABCD0102, &age, &gender, &level), 0xABCDu);
  EXPECT_EQ(age, 2u);
  EXPECT_EQ(gender, 1u);
  EXPECT_EQ(level, 0xABCDu);
}

TEST(FaceResource, InterfacesAndCounting) {
  // Held by a raw pointer so that the count starts at 0. The three successful queries raise it to
  // 3, the refused one adds nothing, and the third release deletes the object.
  cKVFaceResource* face = new cKVFaceResource();
  EXPECT_EQ(face->GetRefCount(), 0u);
  cJQResourceKey key{};
  face->GetKey(&key);
  EXPECT_EQ(key, cJQResourceKey{});
  void* p = nullptr;
  for (uint32 iid : {kIIDJQUnknown, kIIDJQPersistResource, kIIDFaceResource}) {
    ASSERT_TRUE(face->QueryInterface(iid, &p));
    EXPECT_EQ(p, static_cast<cJQPersistResource*>(face));
  }
  EXPECT_FALSE(face->QueryInterface(kIIDJQPersistResourceFactory, &p));
  EXPECT_EQ(face->GetRefCount(), 3u);
  EXPECT_EQ(face->Release(), 2u);
  EXPECT_EQ(face->Release(), 1u);
  EXPECT_EQ(face->Release(), 0u);  // deleted
}

TEST(FaceResourceFactory, CreatesOnlyFaceResourcesAndRefusesNullRecords) {
  cJQRefPtr<cKVFaceResourceFactory> factory(new cKVFaceResourceFactory());
  void* p = nullptr;
  EXPECT_FALSE(factory->Create(0x12345678, kIIDFaceResource, &p));
  EXPECT_EQ(p, nullptr);
  ASSERT_TRUE(factory->Create(kTypeFaceResource, kIIDFaceResource, &p));
  cJQRefPtr<cKVFaceResource> face;
  // The void pointer holds a cJQPersistResource address, so it is cast to that type before the
  // downcast. Attach takes over the reference Create made, which keeps the count at 1.
  face.Attach(static_cast<cKVFaceResource*>(static_cast<cJQPersistResource*>(p)));
  EXPECT_EQ(face->GetType(), kTypeFaceResource);
  EXPECT_EQ(face->GetRefCount(), 1u);
  EXPECT_FALSE(factory->Create(kTypeFaceResource, 0xDEADBEEF, &p));
  EXPECT_FALSE(factory->Load(face.get(), nullptr));
  EXPECT_FALSE(factory->Save(face.get(), nullptr));
  EXPECT_FALSE(factory->CreateAndLoad(nullptr, kIIDFaceResource, &p));
  ASSERT_TRUE(factory->QueryInterface(kIIDJQPersistResourceFactory, &p));
  // Gives back the reference the query added; the smart pointer still holds its own.
  factory->Release();
}

TEST(FaceGeometryBuilder, LevelsStayWithinTheirRanges) {
  cJQRefPtr<cKVFaceGeometryBuilder> builder(new cKVFaceGeometryBuilder());
  EXPECT_EQ(builder->GetLevel1(), 1);
  EXPECT_EQ(builder->GetLevel2(), 0);
  EXPECT_EQ(builder->GetLevel3(), 0);
  // Out-of-range input is clamped to the nearest limit: level 1 to 1..5, level 2 to 0..6, level 3
  // to 0..3. So 9 is stored as 5 for level 1.
  struct Case {
    int level;
    uint8 in, stored;
  };
  const Case cases[] = {{1, 0, 1}, {1, 3, 3}, {1, 9, 5},   {1, 255, 5}, {2, 0, 0},
                        {2, 6, 6}, {2, 7, 6}, {3, 0, 0},   {3, 3, 3},   {3, 200, 3}};
  for (const Case& c : cases) {
    // The setters return the value stored after clamping, not the one passed in.
    const uint8 answer = c.level == 1 ? builder->SetLevel1(c.in) : c.level == 2 ? builder->SetLevel2(c.in) : builder->SetLevel3(c.in);
    const uint8 got = c.level == 1 ? builder->GetLevel1() : c.level == 2 ? builder->GetLevel2() : builder->GetLevel3();
    // The cast prints the input as a number; a uint8 would be streamed as a character.
    EXPECT_EQ(answer, c.stored) << c.level << " " << int(c.in);
    EXPECT_EQ(got, c.stored);
  }
  builder->SetValueA(-7);
  builder->SetValueB(9);
  EXPECT_EQ(builder->GetValueA(), -7);
  EXPECT_EQ(builder->GetValueB(), 9);
}

TEST(FaceGeometryBuilder, PointListsByGenderThenAgeReplaceAndRefuseOutsidePairs) {
  cJQRefPtr<cKVFaceGeometryBuilder> builder(new cKVFaceGeometryBuilder());
  const tKVFacePointLists two = {{{1, 2, 3}}, {{4, 5, 6}, {7, 8, 9}}};
  // Gender comes before age here, the reverse of MakeCode's order.
  builder->SetPointLists(two, 1, 5);
  ASSERT_NE(builder->GetPointLists(1, 5), nullptr);
  EXPECT_EQ(*builder->GetPointLists(1, 5), two);
  // A valid pair with nothing stored answers an empty list; null is kept for pairs outside genders
  // 0 to 1 and ages 0 to 5.
  EXPECT_TRUE(builder->GetPointLists(0, 5)->empty());
  const tKVFacePointLists one = {{{0, 0, 1}}};
  builder->SetPointLists(one, 1, 5);
  EXPECT_EQ(*builder->GetPointLists(1, 5), one);
  builder->SetPointLists({}, 1, 5);
  EXPECT_TRUE(builder->GetPointLists(1, 5)->empty());
  for (auto [gender, age] : {std::pair{2, 0}, {-1, 0}, {0, 6}, {0, -1}}) {
    builder->SetPointLists(two, gender, age);
    EXPECT_EQ(builder->GetPointLists(gender, age), nullptr);
  }
}

TEST(FaceGeometryBuilder, AnswersItsInterfaceAndBuildsNothing) {
  cJQRefPtr<cKVFaceGeometryBuilder> builder(new cKVFaceGeometryBuilder());
  void* p = nullptr;
  ASSERT_TRUE(builder->QueryInterface(kIIDFaceGeometryBuilder, &p));
  EXPECT_EQ(p, static_cast<cIKVFaceGeometryBuilder*>(builder.get()));
  builder->Release();
  ASSERT_TRUE(builder->QueryInterface(kIIDGeometryBuilder, &p));
  builder->Release();
  EXPECT_STREQ(builder->GetName(), "FaceGeometryBuilder");
  EXPECT_EQ(cKVFaceGeometryBuilder::ClassDescriptor().mnClassId, kClsidFaceGeometryBuilder);
  EXPECT_STREQ(cKVFaceGeometryBuilder::GetNameSuffix(), "_fcbd");

  // In a node's chain the container comes out as the builders before it left it.
  cJQRefPtr<cGeometryNode> node(new cGeometryNode());
  node->AddGeometryBuilder(builder.get());
  cJQRefPtr<cGeometryDataContainer> container(new cGeometryDataContainer());
  // The returned indexes tie the parts together, so the element and linkage must exist before the
  // group that refers to them.
  const uint32 element = container->AddElement(0, 0, 2, 0);
  const uint32 linkage = container->AddLinkage();
  container->AddLinkageElement(linkage, element);
  container->AddGroup(2, "face", linkage, 0);
  container->AddStringPair("a", "b");
  node->RunBuilders(container.get());
  EXPECT_EQ(container->GetElementCount(), 1u);
  EXPECT_EQ(container->GetLinkageCount(), 1u);
  EXPECT_EQ(container->GetGroupCount(), 1u);
  EXPECT_EQ(container->GetStringPairCount(), 1u);
}

}  // namespace
