#include <gtest/gtest.h>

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
  ASSERT_EQ(director.SubDirectors().size(), 2u);
  EXPECT_EQ(director.SubDirectors()[0], JQGetResourceModuleDirector());
  EXPECT_EQ(director.SubDirectors()[1], &image);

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

}  // namespace
