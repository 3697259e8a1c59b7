// The catalogue service over the stand-in installation: filing new entries,
// lists, Clear and Load, and the exports and package checks of entries.
#include "pattern/tests/pattern_test_support.h"

#include "pattern/KVPatternExport.h"

#include <cstring>
#include <iterator>

#include "image/ImbrixLibrary.h"
#include "image/JQImageSurface.h"
#include "image/resources/JQImageResources.h"

namespace {

using namespace pattest;

// All three entries are filed into one open segment, so they share the package extra.package, and
// deleting one entry's package at the end removes the file for all of them.
TEST_F(PatternWorld, FileNewEntryCompletesTheKeyAndLaterLoadsReplaceByInstance) {
  cJQDBSegment* segment = nullptr;
  ASSERT_TRUE(mPersist->CreateSegment(kIIDJQDBSegment, reinterpret_cast<void**>(&segment), 1,
                                      (Downloads() + "/").c_str(), "extra", kSegmentKindPackage, true));
  // CreateSegment hands out a counted pointer. Attach takes over that count without adding
  // another, so the segment is released once when the test ends.
  cJQRefPtr<cJQDBSegment> held;
  held.Attach(segment);

  // Group 0 becomes the catalogue's default group; the type follows the kind.
  cJQRefPtr<cKVFloorWallCatalogEntry> a(new cKVFloorWallCatalogEntry());
  a->SetKind(kEntryKindFloor);
  a->SetName("A");
  a->SetKey({0, 0, 0x77, 0});
  ASSERT_TRUE(mCatalog->FileNewEntry(a.get(), segment));
  // Only the zero fields are completed: type and group are filled in, while the instance 0x77 the
  // test chose stays as it was.
  EXPECT_EQ(a->GetKey(), (cJQResourceKey{kTypeFloorWallEntry, kPatternCatalogDefaultGroup, 0x77, 0}));

  // Same instance, another group: the one loaded later wins in the list.
  cJQRefPtr<cKVFloorWallCatalogEntry> b(new cKVFloorWallCatalogEntry());
  b->SetKind(kEntryKindFloor);
  b->SetName("B");
  b->SetKey({0, 0x7F0000AB, 0x77, 0});
  ASSERT_TRUE(mCatalog->FileNewEntry(b.get(), segment));
  // A kind-0 entry is counted but listed nowhere; instance 0 takes a fresh
  // unique id.
  cJQRefPtr<cKVFloorWallCatalogEntry> none(new cKVFloorWallCatalogEntry());
  none->SetKey({0, 0, 0, 0});
  ASSERT_TRUE(mCatalog->FileNewEntry(none.get(), segment));
  // The type is filled in even though the entry has no kind, so a record written from it can still
  // be recognised by its key.
  EXPECT_EQ(none->GetType(), kTypeFloorWallEntry);
  EXPECT_EQ(none->GetGroup(), kPatternCatalogDefaultGroup);
  EXPECT_NE(none->GetInstance(), 0u);

  // This first Load() fills the lists, so the empty list below is the work of Clear() and not of
  // entries that were never loaded.
  mCatalog->Load();
  mCatalog->Clear();
  tKVEntryList floors;
  mCatalog->GetFloorWallEntries(floors, 0);
  EXPECT_TRUE(floors.empty()) << "after Clear the lists stay empty until Load";
  EXPECT_EQ(mCatalog->Load(), 3 + 3) << "three stand-in entries and three new ones";
  mCatalog->GetFloorWallEntries(floors, 0);
  ASSERT_EQ(floors.size(), 2u);
  EXPECT_EQ(floors[0]->GetInstance(), 0x77u) << "ascending instance order";
  // The test does not fix which of the two is loaded later, so either name passes. What matters is
  // that only one of them is left.
  EXPECT_TRUE(floors[0]->GetName() == "A" || floors[0]->GetName() == "B");
  tKVEntryList other;
  // Floors are asked for with 0 and walls with 1. A number that is neither gives an empty list,
  // not all entries.
  mCatalog->GetFloorWallEntries(other, 2);
  EXPECT_TRUE(other.empty());

  // A package outside Downloads/ is never deleted; one inside is.
  EXPECT_TRUE(mCatalog->DeleteEntryPackage(a.get()));
  EXPECT_FALSE(std::filesystem::exists(Downloads() + "/extra.package"));
}

// One call writes two files: the colours to the given path, and the alpha to a second file whose
// name has "_alpha" before the extension, so out.bmp is joined by out_alpha.bmp.
TEST_F(PatternWorld, ExportWritesColourAndGreyAlphaFiles) {
  tKVEntryList walls;
  mCatalog->GetFloorWallEntries(walls, 1);
  ASSERT_EQ(walls.size(), 1u);
  const std::string texture = static_cast<cKVFloorWallCatalogEntry*>(walls[0])->msMaterial;
  const std::string path = mTree.Path("out.bmp");
  // Starts as false so that the true checked below can only have come from the call.
  bool hasAlpha = false;
  ASSERT_TRUE(ExportTextureToBMP(path.c_str(), texture.c_str(), true, &hasAlpha));
  EXPECT_TRUE(hasAlpha) << "block-compressed textures carry alpha";
  std::vector<uint8> px;
  sint32 w = 0, h = 0;
  ASSERT_TRUE(JQImageReadPixels32(mTree.Path("out_alpha.bmp").c_str(), px, w, h));
  EXPECT_EQ(w, 8);
  // Pixels are four bytes each. Equal colour bytes make the pixel grey; the fourth byte is not
  // compared.
  for (size_t i = 0; i < px.size(); i += 4) {
    EXPECT_EQ(px[i], px[i + 1]);
    EXPECT_EQ(px[i], px[i + 2]);
  }
  ASSERT_TRUE(JQImageReadPixels32(path.c_str(), px, w, h));
  EXPECT_FALSE(ExportTextureToBMP(path.c_str(), "##0x7f000001!missing", false, &hasAlpha));

  cIJQImageSurface* thumb = nullptr;
  // The size asked for need not keep the proportions: a texture 8 pixels wide is drawn here as 16
  // x 4.
  ASSERT_TRUE(MakeSurfaceFromTexture(texture.c_str(), &thumb, 16, 4));
  EXPECT_EQ(thumb->GetWidth(), 16);
  EXPECT_EQ(thumb->GetHeight(), 4);
  thumb->Release();
  EXPECT_FALSE(MakeSurfaceFromTexture("##0x7f000001!missing", &thumb, 16, 4));
  // The pointer still held the address of the released surface before the failing call, so null
  // here shows that the call clears its result on failure.
  EXPECT_EQ(thumb, nullptr);
}

TEST_F(PatternWorld, ThumbnailsAndMaterialFactsOfTheStandInEntries) {
  tKVEntryList floors, walls, terrains;
  mCatalog->GetFloorWallEntries(floors, 0);
  mCatalog->GetFloorWallEntries(walls, 1);
  mCatalog->GetTerrainPaintEntries(terrains);
  auto* floor = static_cast<cKVFloorWallCatalogEntry*>(floors.at(0));
  std::string texture;
  ASSERT_TRUE(GetMaterialTextureName(floor, texture));
  EXPECT_EQ(texture, floor->msMaterial);
  EXPECT_EQ(GetFloorMaterialScale(floor), 1);
  cJQRefPtr<cKVFloorWallCatalogEntry> orphan(new cKVFloorWallCatalogEntry());
  orphan->msMaterial = "##0x7f000001!nothing";
  // A missing material is treated differently by the two lookups: the scale falls back to 1, so
  // callers can multiply by it, while the texture name lookup reports failure.
  EXPECT_EQ(GetFloorMaterialScale(orphan.get()), 1) << "no material gives 1";
  EXPECT_FALSE(GetMaterialTextureName(orphan.get(), texture));

  for (cKVPatternCatalogEntry* e : {floors.at(0), walls.at(0), terrains.at(0)}) {
    cJQRefPtr<cIJQImageSurface> thumb;
    cIJQImageSurface* p = nullptr;
    ASSERT_TRUE(MakeCatalogThumbnail(e, &p, 24, 12)) << e->GetName();
    thumb.Attach(p);
    EXPECT_EQ(thumb->GetWidth(), 24);
    EXPECT_EQ(thumb->GetHeight(), 12);
  }
  cJQRefPtr<cIJQImageSurface> source, tile;
  {
    cIJQImageSurface* p = nullptr;
    ASSERT_TRUE(MakeCatalogThumbnail(floor, &p, 8, 8));
    source.Attach(p);
    // At scale 1 the result is the source surface again, not a copy. Both smart pointers release
    // it on their own, so it has to come back with a reference of its own.
    ASSERT_TRUE(GetFloorPreviewSurface(floor, source.get(), 4, 4, &p));
    tile.Attach(p);
  }
  EXPECT_EQ(tile.get(), source.get()) << "scale 1 hands out the source itself";
  cIJQImageSurface* none = nullptr;
  EXPECT_FALSE(MakeCatalogThumbnail(orphan.get(), &none, 8, 8));
  EXPECT_EQ(none, nullptr);

  // Surface to texture image and back keeps every pixel.
  cImageData* image = nullptr;
  ASSERT_TRUE(MakeImageDataFromSurface(source.get(), &image));
  cJQRefPtr<cImageData> held;
  held.Attach(image);
  cJQRefPtr<cIJQImageSurface> back;
  {
    cIJQImageSurface* p = nullptr;
    // The last argument chooses the wall form, which would draw squeezed copies. It must be false
    // for the pixels to come back unchanged.
    ASSERT_TRUE(MakeSurfaceFromImageData(image, &p, false));
    back.Attach(p);
  }
  // The bits may be read only between Lock and Unlock. Rows are then found by each surface's own
  // pitch, since the two may differ, and 32 bytes are the 8 pixels of a row at 4 bytes each.
  ASSERT_TRUE(source->Lock(kJQSurfaceLockRead));
  ASSERT_TRUE(back->Lock(kJQSurfaceLockRead));
  for (sint32 y = 0; y < 8; ++y)
    EXPECT_EQ(std::memcmp(source->GetBits() + y * source->GetPitch(), back->GetBits() + y * back->GetPitch(), 32), 0)
        << "row " << y;
  back->Unlock(kJQSurfaceLockRead);
  source->Unlock(kJQSurfaceLockRead);
}

// A 2 x 1 texture image, black then white, written as "<name>_txtr" into a
// new package that the persistence system knows.
void WriteRampTexture(cKVPersistSystem* persist, const std::string& folder, const std::string& name) {
  cJQDBSegment* segment = nullptr;
  // A failed ASSERT leaves only this helper, not the test that called it, and works here because
  // the function returns void.
  ASSERT_TRUE(persist->CreateSegment(kIIDJQDBSegment, reinterpret_cast<void**>(&segment), 1, folder.c_str(), "ramp",
                                     kSegmentKindPackage, true));
  cJQRefPtr<cJQDBSegment> held;
  held.Attach(segment);
  cJQRefPtr<cImageData> image;
  image.Attach(static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData)));
  image->Init(2, 1, 1, kImageFormatA8R8G8B8, 1.0f, 1);
  const uint32 px[2] = {0xFF000000, 0xFFFFFFFF};
  std::memcpy(image->GetLevelData(0), px, sizeof px);
  // The name has to be set before the key is read below, so that the key noted with the
  // persistence system is the one that belongs to this name.
  ASSERT_TRUE(image->SetResourceName((name + "_txtr").c_str(), segment));
  cJQResourceKey key;
  image->GetKey(&key);
  image->SetModified(true);
  ASSERT_TRUE(image->SaveToSegment());
  // The image was saved straight into the segment, so the persistence system is told of the key
  // here. Later lookups by name depend on it.
  persist->NoteKeyInSegment(segment, key, 1);
  ASSERT_TRUE(segment->Flush());
}

// The red bytes of a locked 32-bit surface's first row.
std::vector<uint32> RedRow(cIJQImageSurface* s) {
  std::vector<uint32> out;
  // ASSERT cannot be used in a function that returns a value, so a failed lock is only reported.
  // Byte 2 of each pixel is red because the 32-bit value is stored lowest byte first: blue, green,
  // red, alpha.
  EXPECT_TRUE(s->Lock(kJQSurfaceLockRead));
  for (sint32 x = 0; x < s->GetWidth(); ++x) out.push_back(s->GetBits()[x * 4 + 2]);
  s->Unlock(kJQSurfaceLockRead);
  return out;
}

TEST_F(PatternWorld, TexturesAreStretchedIntoSurfacesWithFiltering) {
  const std::string name = "##0x7f0000aa!ramp";
  WriteRampTexture(mPersist, Downloads() + "/", name);
  cJQRefPtr<cIJQImageSurface> wide;
  {
    cIJQImageSurface* p = nullptr;
    // Four columns over two pixels put the column centres at -0.25, 0.25, 0.75 and 1.25 in source
    // pixels. Held to the range 0 to 1 and multiplied by 255, they give 0, 64, 191 and 255.
    ASSERT_TRUE(MakeSurfaceFromTexture(name.c_str(), &p, 4, 2));
    wide.Attach(p);
  }
  // Interpolated between the two pixel centres, not repeated pixels.
  EXPECT_EQ(RedRow(wide.get()), (std::vector<uint32>{0, 64, 191, 255}));

  // The wall form of a 7-pixel-wide image: three squeezed copies, the last
  // one stretched to reach the right edge.
  cJQRefPtr<cImageData> image;
  image.Attach(static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData)));
  image->Init(7, 1, 1, kImageFormatA8R8G8B8, 1.0f, 1);
  std::vector<uint32> px(7);
  // The red of pixel i is i * 40, so it rises from 0 to 240 and a column's red tells roughly where
  // in the source it came from.
  for (uint32 i = 0; i < 7; ++i) px[i] = 0xFF000000u | (i * 40) << 16;
  std::memcpy(image->GetLevelData(0), px.data(), 28);
  cJQRefPtr<cIJQImageSurface> walls;
  {
    cIJQImageSurface* p = nullptr;
    // Seven columns divided by three give copies two columns wide, starting at columns 0, 2 and 4.
    // The last one would end at column 5, so it is widened to cover 4 to 6.
    ASSERT_TRUE(MakeSurfaceFromImageData(image.get(), &p, true));
    walls.Attach(p);
  }
  const std::vector<uint32> row = RedRow(walls.get());
  ASSERT_EQ(row.size(), 7u);
  // The first two copies have the same width, so they must agree column by column: 0 with 2 and 1
  // with 3.
  EXPECT_EQ(row[0], row[2]);
  EXPECT_EQ(row[1], row[3]);
  EXPECT_EQ(row[4], row[0]) << "the third copy starts with the squeezed left edge";
  EXPECT_GT(row[6], row[4]) << "and is stretched over the last three columns";
  EXPECT_LT(row[1], 240u) << "the squeezed copy replaced the original drawing";
}

TEST_F(PatternWorld, FloorThumbnailsFollowTheMaterialsScaleAndRoofsShowTheirTopStrip) {
  // A floor built with tiling 2: its thumbnail is drawn at twice the size and
  // a preview tile is the top-left quarter.
  sKVPatternResult built;
  ASSERT_TRUE(KVBuildPattern(Inputs(kEntryKindFloor, WriteImage(16, 16)), mServices, &built));
  cJQRefPtr<cKVPatternCatalogEntry> mine = FindEntry(built.group);
  ASSERT_TRUE(mine);
  EXPECT_EQ(GetFloorMaterialScale(static_cast<cKVFloorWallCatalogEntry*>(mine.get())), 2);
  cJQRefPtr<cIJQImageSurface> thumb, tile;
  {
    cIJQImageSurface* p = nullptr;
    ASSERT_TRUE(MakeCatalogThumbnail(mine.get(), &p, 8, 6));
    thumb.Attach(p);
    // With scale 2 the thumbnail asked for as 8 x 6 is 16 x 12. The preview gets the unscaled 8 x
    // 6 and cuts out one tile of that size.
    ASSERT_TRUE(GetFloorPreviewSurface(mine.get(), thumb.get(), 8, 6, &p));
    tile.Attach(p);
  }
  EXPECT_EQ(thumb->GetWidth(), 16);
  EXPECT_EQ(thumb->GetHeight(), 12);
  ASSERT_NE(tile.get(), thumb.get());
  EXPECT_EQ(tile->GetWidth(), 8);
  EXPECT_EQ(tile->GetHeight(), 6);
  ASSERT_TRUE(thumb->Lock(kJQSurfaceLockRead));
  ASSERT_TRUE(tile->Lock(kJQSurfaceLockRead));
  // Row y of the tile is compared with the start of row y of the thumbnail, so the tile has to be
  // a plain cut from the top left and not a shrunken picture.
  for (sint32 y = 0; y < 6; ++y)
    EXPECT_EQ(std::memcmp(thumb->GetBits() + y * thumb->GetPitch(), tile->GetBits() + y * tile->GetPitch(), 8 * 4), 0)
        << "row " << y;
  tile->Unlock(kJQSurfaceLockRead);
  thumb->Unlock(kJQSurfaceLockRead);

  // A damaged scale far beyond any surface: no thumbnail, and no arithmetic
  // overflow on the way.
  sKVPatternInputs huge = Inputs(kEntryKindFloor, WriteImage(8, 8));
  // This is the largest signed 32-bit number, so multiplying it by a width of 8 no longer fits in
  // 32 bits.
  huge.tiling = 0x7FFFFFFF;
  // Building accepts such a tiling and stores it. The scale is refused only later, when a
  // thumbnail is to be drawn.
  ASSERT_TRUE(KVBuildPattern(huge, mServices, &built));
  mine = FindEntry(built.group);
  ASSERT_TRUE(mine);
  ASSERT_EQ(mine->GetGroup(), built.group);
  {
    cIJQImageSurface* p = nullptr;
    EXPECT_FALSE(MakeCatalogThumbnail(mine.get(), &p, 8, 6));
    EXPECT_EQ(p, nullptr);
  }
  // A scale from a package that asks for a drawing beyond what the image
  // code's surfaces can be (1000 x 64 pixels a side here: 16 GB at 32 bits)
  // is refused before any surface is asked for; the program's drawing
  // surfaces would try to allocate it. The surfaces asked for are recorded.
  {
    // Static because the member functions of a local class cannot use the automatic variables of
    // the function around it. It keeps its contents between runs, hence the clear below.
    static std::vector<std::pair<sint32, sint32>> asked;
    struct cRecordingSurface final : cJQImageMemorySurface {
      bool Create(sint32 width, sint32 height, sint32 code, sint32 bits) override {
        asked.emplace_back(width, height);
        return cJQImageMemorySurface::Create(width, height, code, bits);
      }
    };
    asked.clear();
    JQImageSetSurfaceMaker([]() -> cIJQImageSurface* {
      auto* s = new cRecordingSurface();
      // A new surface starts without a reference, so one is added for the caller, who will release
      // it.
      s->AddRef();
      return s;
    });
    huge.tiling = 1000;
    ASSERT_TRUE(KVBuildPattern(huge, mServices, &built));
    mine = FindEntry(built.group);
    ASSERT_TRUE(mine);
    // Building the pattern may have asked for surfaces as well. Clearing again leaves only those
    // asked for by the thumbnail.
    asked.clear();
    cIJQImageSurface* p = nullptr;
    EXPECT_FALSE(MakeCatalogThumbnail(mine.get(), &p, 64, 64));
    EXPECT_EQ(p, nullptr);
    // The surface maker stays in force beyond this block, so it is reset before the roof below is
    // drawn.
    JQImageSetSurfaceMaker(nullptr);
    // An empty list passes too, which is the case when the drawing is refused before any surface
    // is asked for.
    for (auto [w, h] : asked) EXPECT_TRUE(ImbrixValidDimensions(w, h)) << w << " x " << h;
  }

  // A roof whose top texture is a black-to-white ramp: the strip between 40 %
  // and 60 % of the width fills the whole thumbnail with middle greys.
  const std::string ramp = "##0x7f0000aa!ramp";
  WriteRampTexture(mPersist, Downloads() + "/", ramp);
  // The roof is never filed in the catalogue: its thumbnail is made from the texture name alone.
  cJQRefPtr<cKVRoofCatalogEntry> roof(new cKVRoofCatalogEntry());
  roof->msTextureTop = ramp;
  cJQRefPtr<cIJQImageSurface> roofThumb;
  {
    cIJQImageSurface* p = nullptr;
    ASSERT_TRUE(MakeCatalogThumbnail(roof.get(), &p, 10, 4));
    roofThumb.Attach(p);
  }
  EXPECT_EQ(roofThumb->GetWidth(), 10);
  // On a ramp of two pixels, 40 % and 60 % of the width lie at 0.3 and 0.7 between the pixel
  // centres, which is a red of about 77 to 179. The bounds of 70 and 185 leave a little room for
  // rounding.
  for (uint32 red : RedRow(roofThumb.get())) {
    EXPECT_GT(red, 70u);
    EXPECT_LT(red, 185u);
  }
}

TEST_F(PatternWorld, UIImagesByInstance) {
  // A UI image record (BMP bytes) in a package of the UI image group.
  auto* service = new cJQImageBufferService();
  service->AddRef();
  ASSERT_TRUE(mPersist->RegisterResourceFactory(kClsidJQImageBufferService, kResTypeImageBuffer, service));
  // The test gives up its own reference here, so the registration has to hold one for the service
  // to be there when the image is loaded below.
  service->Release();
  std::vector<uint8> px(5 * 3 * 4, 0x80);
  const std::string bmp = mTree.Path("ui.bmp");
  ASSERT_TRUE(JQImageWritePixels32(bmp.c_str(), px.data(), 5, 3, false));
  std::ifstream in(bmp, std::ios::binary);
  // The extra parentheses around the first argument keep the line from being read as the
  // declaration of a function.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  cJQDBSegment* segment = nullptr;
  ASSERT_TRUE(mPersist->CreateSegment(kIIDJQDBSegment, reinterpret_cast<void**>(&segment), 1,
                                      (Downloads() + "/").c_str(), "ui", kSegmentKindPackage, true));
  cJQRefPtr<cJQDBSegment> held;
  held.Attach(segment);
  const cJQResourceKey key{kResTypeImageBuffer, kUIImageGroup, 0x1234, 0};
  ASSERT_TRUE(segment->WriteRecord(key, bytes.data(), uint32(bytes.size())));
  mPersist->NoteKeyInSegment(segment, key, 1);

  void* p = nullptr;
  ASSERT_TRUE(LoadUIImageResource(0x1234, kIIDJQDrawSurface, &p));
  // A void pointer must be cast to the type that belongs to the interface asked for: a surface
  // here, the image buffer itself below.
  auto* surface = static_cast<cIJQImageSurface*>(p);
  EXPECT_EQ(surface->GetWidth(), 5);
  EXPECT_EQ(surface->GetHeight(), 3);
  surface->Release();
  p = nullptr;
  ASSERT_TRUE(LoadUIImageResource(0x1234, kIIDJQUIImage, &p)) << "the image answers its own interface";
  static_cast<cUB3Buffer*>(p)->Release();
  // Any value but null will do. It shows that a failed load overwrites the pointer and does not
  // leave it as it was.
  p = reinterpret_cast<void*>(1);
  EXPECT_FALSE(LoadUIImageResource(0x1235, kIIDJQDrawSurface, &p)) << "a missing image";
  EXPECT_EQ(p, nullptr);
}

// Refuses every path and records what it was asked, so the test can check both the outcome of a
// refusal and which package was looked up.
struct RefusingRegistry final : RegistryFake {
  std::vector<std::string> asked;
  bool IsUserContent(const char* path) override {
    asked.push_back(path);
    return false;
  }
};

TEST_F(PatternWorld, CheckEntryPackagesAsksTheRegistryAboutTheEntrysPackage) {
  sKVPatternResult built;
  ASSERT_TRUE(KVBuildPattern(Inputs(kEntryKindFloor, WriteImage(8, 8)), mServices, &built));
  cJQRefPtr<cKVPatternCatalogEntry> entry = FindEntry(built.group);
  ASSERT_TRUE(entry);
  cKVPatternCatalogEntry* mine = entry.get();
  RefusingRegistry refusing;
  EXPECT_FALSE(CheckEntryPackages(mine, mPersist, &refusing));
  ASSERT_EQ(refusing.asked.size(), 1u);
  // Only the package name is looked for, because the registry is given a path that contains it.
  EXPECT_NE(refusing.asked[0].find(built.packageName), std::string::npos);
  // The same entry passes with the fixture's registry, so the failure above came from the
  // registry's answer and not from the entry.
  EXPECT_TRUE(CheckEntryPackages(mine, mPersist, &mRegistry));
  EXPECT_FALSE(CheckEntryPackages(nullptr, mPersist, &mRegistry));
}

}  // namespace
