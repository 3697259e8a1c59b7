#include <gtest/gtest.h>

#include <algorithm>

#include "framework/core/JQSystemService.h"
#include "framework/util/JQFile.h"
#include "framework/util/JQResourceRecord.h"
#include "persist/JQDBSegment.h"
#include "persist/JQResourceDirectors.h"
#include "persist/KVDBPersistLibraryDirector.h"
#include "persist/KVDBProductSegments.h"

namespace {

struct FakeImageDirector final : cJQCOMDirector {
  uint32 GetDirectorId() override { return 0x12344321; }
};

// Every class of the table answers for the base interface; segment classes
// answer for the segment interface and refuse (and destroy) an unknown one;
// the resource module's classes come through the sub-director.
TEST(PersistLibraryDirector, CreatesItsClasses) {
  FakeImageDirector image;
  cKVPersistLibraryDirector::SetImageConverterDirector(&image);
  cKVPersistLibraryDirector director;
  cKVPersistLibraryDirector::SetImageConverterDirector(nullptr);
  EXPECT_EQ(director.GetDirectorId(), 0xA4FBE888u);
  // Module directors handed in by other tests of this program may sit
  // between these two.
  ASSERT_GE(director.SubDirectors().size(), 2u);
  EXPECT_EQ(director.SubDirectors().front(), JQGetResourceModuleDirector());
  EXPECT_EQ(director.SubDirectors().back(), &image);

  struct Case {
    uint32 clsid, iid;
    bool ok;
  };
  const Case cases[] = {
      {0xDB4CB0F9, 1, true},  {0xDB4CB1E8, 1, true},  {0xDB5CB1AB, 1, true},  {0xED45F777, 1, true},
      {0x5B561442, 1, true},  {0xFB7E1E6C, 1, true},  {0x2B70A71B, 1, true},  {0x0B54E37D, 1, true},
      {0xAC506764, 1, true},  {0xABA91D51, 1, true},  {0x8CCF489D, 1, true},  {0xEDBF32A7, 1, true},
      {kClsidKVFolderSegment, kIIDJQDBSegment, true},  {kClsidKVPackageSegment, kIIDJQDBSegment, true},
      {kClsidKVPackageSegment, 0x0BADF00D, false},     {0x086D4A89, kIIDJQDBSegment, true},
      {0x01020304, 1, false},
  };
  for (const auto& c : cases) {
    void* out = nullptr;
    EXPECT_EQ(director.CreateObject(c.clsid, c.iid, &out), c.ok) << std::hex << c.clsid;
    EXPECT_EQ(out != nullptr, c.ok) << std::hex << c.clsid;
    if (out) static_cast<cIJQUnknown*>(out)->Release();
  }
}

// The resource manager module's table: every class id makes an object that
// answers the interface it is used through.
TEST(ResourceModuleDirector, EveryClassAnswersItsInterface) {
  cJQCOMDirector* director = JQGetResourceModuleDirector();
  EXPECT_EQ(director->GetDirectorId(), 0xC3CAEC3Bu);
  struct Case {
    uint32 clsid, iid;
  };
  const Case cases[] = {
      {0x0A32C0DA, 0x8A32C0AC},  // record file view
      {0x0A32C0DA, kIIDJQFile},  // and its file face
      {0x090F8619, kIIDJQDBSegment},
      {0x086D4A89, kIIDJQDBSegment},
      {0xA079CE1B, kIIDJQDBSegment},
      {0x00436EB4, kIIDJQPersistResourceFactory},
      {0x656B8F27, kIIDJQSystemService},
      {0x656B8F27, 0x656B8EFC},  // resource manager
      {0x02AE197F, kIIDJQPersistResourceFactory},
      {0x42E411C2, kIIDJQPersistResourceFactory},
      {0xBB194C78, 0x9B194C66},  // serializer's object table
      {0x5B101E6B, 0xFB0C4344},
      {0xBB100367, 0x1B0AAB0E},
      {0x035990A3, 0x8359908E},
      {0x0A63DF8C, kIIDJQPersistResourceFactory},
      {0xE953DA68, 0xE953DA64},
      {0x4C56F767, kIIDJQPersistResource},
  };
  for (const auto& c : cases) {
    void* out = nullptr;
    EXPECT_TRUE(director->CreateObject(c.clsid, c.iid, &out)) << std::hex << c.clsid << " / " << c.iid;
    ASSERT_NE(out, nullptr) << std::hex << c.clsid;
    static_cast<cIJQUnknown*>(out)->Release();
  }
  void* out = nullptr;
  EXPECT_FALSE(director->CreateObject(0x02AE197F, 0x0BADF00D, &out)) << "unknown interface";
  EXPECT_EQ(out, nullptr);
}

// The token resource factory makes resources by class id through the
// framework and refuses to read resources that cannot store themselves in
// token streams.
TEST(ResourceModuleDirector, TokenResourceFactoryOnlyReadsTokenResources) {
  cIJQPersistResourceFactory* factory = nullptr;
  ASSERT_TRUE(JQGetResourceModuleDirector()->CreateObject(0x02AE197F, kIIDJQPersistResourceFactory,
                                                          reinterpret_cast<void**>(&factory)));
  cJQRefPtr<cJQPersistResource> plain(new cJQPersistResource());
  EXPECT_FALSE(factory->Load(plain.get(), nullptr));
  EXPECT_FALSE(factory->Save(plain.get(), nullptr));
  factory->Release();
}

struct FakeModuleDirector final : cJQCOMDirector {
  explicit FakeModuleDirector(uint32 clsid) { RegisterClass(clsid, [] { return static_cast<cIJQUnknown*>(new cJQPersistResource()); }); }
  uint32 GetDirectorId() override { return 0xA431A334; }
};

// Module directors of later modules sit between the resource module's and the
// image converter's, once each; one handed in after the shared director exists
// joins it at once.
TEST(PersistLibraryDirector, TakesModuleDirectorsOfLaterModules) {
  // The directors stay registered for the rest of the program.
  static FakeModuleDirector early(0x656DDC30), late(0x22B9DA43);
  static FakeImageDirector converter;
  cKVPersistLibraryDirector& shared = *cKVPersistLibraryDirector::Get();
  cKVPersistLibraryDirector::AddModuleDirector(&early);
  cKVPersistLibraryDirector::AddModuleDirector(&early);
  cKVPersistLibraryDirector::SetImageConverterDirector(&converter);
  cKVPersistLibraryDirector local;
  cKVPersistLibraryDirector::SetImageConverterDirector(nullptr);
  const auto& subs = local.SubDirectors();
  ASSERT_GE(subs.size(), 3u);
  EXPECT_EQ(subs.front(), JQGetResourceModuleDirector());
  EXPECT_EQ(subs.back(), &converter);
  EXPECT_EQ(std::count(subs.begin(), subs.end(), &early), 1);

  cKVPersistLibraryDirector::AddModuleDirector(&late);
  EXPECT_EQ(std::count(shared.SubDirectors().begin(), shared.SubDirectors().end(), &late), 1);
  for (uint32 clsid : {0x656DDC30u, 0x22B9DA43u}) {
    void* out = nullptr;
    EXPECT_TRUE(shared.CreateObject(clsid, kIIDJQPersistResource, &out)) << std::hex << clsid;
    if (out) static_cast<cIJQUnknown*>(out)->Release();
  }
}

}  // namespace
