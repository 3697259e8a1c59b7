// The module director's classes, pooled surfaces as the image module's
// surfaces, and UI images kept in pooled drawing surfaces.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "draw2d/JQDraw2DDirector.h"
#include "draw2d/JQImageSurfaceAdapter.h"
#include "draw2d_test_support.h"
#include "image/resources/JQImageResources.h"

using namespace d2test;

namespace {

// A bottom-up BMP of the given depth (24 or 8) whose pixel (x, y) has blue
// x * 40, green y * 60 and red 200.
std::vector<uint8> MakeBmp(sint32 w, sint32 h, uint16 bits) {
  // Rows are padded to a multiple of four bytes: five 24-bit pixels take 15 bytes and are stored
  // in 16.
  const uint32 row = (uint32(w) * bits / 8 + 3) & ~3u;
  // An 8-bit file carries 256 palette entries of four bytes, left zero here. The 54 below is the
  // 14-byte file header plus the 40-byte info header.
  const uint32 palette = bits == 8 ? 1024 : 0;
  const uint32 offset = 54 + palette, size = offset + row * uint32(h);
  std::vector<uint8> d(size, 0);
  const auto le32 = [&](size_t at, uint32 v) { for (int i = 0; i < 4; ++i) d[at + i] = uint8(v >> (8 * i)); };
  d[0] = 'B';
  d[1] = 'M';
  le32(2, size);
  le32(10, offset);
  le32(14, 40);
  le32(18, uint32(w));
  le32(22, uint32(h));
  d[26] = 1;
  d[28] = uint8(bits);
  // The depth test sits in the inner loop's condition, so an 8-bit picture keeps all its pixels at
  // index 0.
  for (sint32 y = 0; y < h; ++y)
    for (sint32 x = 0; x < w && bits == 24; ++x) {
      // The last picture row is stored first. In a 3 by 2 image, pixel (2, 1) has row offset 0 and
      // lands at byte 54 + 6 = 60.
      uint8* p = &d[offset + row * uint32(h - 1 - y) + uint32(x) * 3];
      p[0] = uint8(x * 40);
      p[1] = uint8(y * 60);
      p[2] = 200;
    }
  return d;
}

// Each test starts the director first, because the teardown of the one before handed the image
// module null for its surface maker, query and bitmap folder. These settings outlive a single
// test.
class ImageSurfaces : public testing::Test {
 protected:
  void SetUp() override { GetDraw2DDirector()->OnStart(nullptr); }
  void TearDown() override {
    JQImageSetSurfaceMaker(nullptr);
    JQImageSetSurfaceQuery(nullptr, nullptr);
    JQImageSetBitmapResourceFolder(nullptr);
  }
};

}  // namespace

TEST(Draw2DDirector, RegistersTheTwoSurfaceClasses) {
  cJQDraw2DDirector* director = GetDraw2DDirector();
  EXPECT_EQ(director->GetDirectorId(), kDraw2DDirectorID);
  cJQRefPtr<cIJQDrawSurface> surface;
  ASSERT_TRUE(director->CreateObject(kCLSIDJQDrawSurface, kIIDJQDrawSurface, surface.AsOutVoid()));
  // Equal pages show that the director draws from the same pool as NewSurface. The temporary
  // surface lives until the whole comparison is done.
  EXPECT_EQ(cJQDrawSurface::Pool().PageOf(static_cast<cJQDrawSurface*>(surface.get())),
            cJQDrawSurface::Pool().PageOf(static_cast<cJQDrawSurface*>(NewSurface().get())));
  cJQRefPtr<cIJQSurfaceBacking> backing;
  ASSERT_TRUE(director->CreateObject(kCLSIDJQBackedDrawSurface, kIIDJQSurfaceBacking, backing.AsOutVoid()));
  cJQRefPtr<cIJQSurfaceColorKey> key;
  EXPECT_TRUE(backing->QueryInterface(kIIDJQSurfaceColorKey, key.AsOutVoid()));
  // The class is known but the interface is not, and that alone must make creation fail.
  EXPECT_FALSE(director->CreateObject(kCLSIDJQDrawSurface, 0x12345678, surface.AsOutVoid()));
}

TEST_F(ImageSurfaces, ImageCodeGetsPooledSurfacesThatAnswerAsDrawingSurfaces) {
  cJQRefPtr<cIJQImageSurface> image;
  image.Attach(JQImageMakeSurface());
  cIJQDrawSurface* surface = JQDrawSurfaceOfImage(image);
  ASSERT_NE(surface, nullptr);
  ASSERT_TRUE(image->Create(4, 2, 9, 32));
  image->SetPixel(1, 1, 0x80FF0000);
  // Written through the image view and read through the drawing view: both reach the same pixels,
  // and the alpha of 0x80 survives.
  EXPECT_EQ(surface->GetPixel(1, 1), 0x80FF0000u);
  uint8 r, g, b;
  image->GetColour(image->MakeColour(1, 2, 3), r, g, b);
  EXPECT_EQ((std::array{r, g, b}), (std::array<uint8, 3>{1, 2, 3}));
  void* out = nullptr;
  ASSERT_TRUE(JQImageQuerySurface(image, kIIDJQDrawSurface, &out));
  EXPECT_EQ(out, surface);
  // The successful query handed out a counted reference in a raw pointer. It is the same object as
  // surface, so releasing it here balances the count.
  surface->Release();

  // Copies between views convert through the surfaces.
  cJQRefPtr<cIJQImageSurface> copy;
  copy.Attach(JQImageMakeSurface());
  ASSERT_TRUE(copy->Create(4, 2, 5, 16));
  ASSERT_TRUE(copy->Blit(image));
  // Full red becomes 31 in the top five bits, 31 << 11 = 0xF800, and the source's alpha is
  // dropped.
  EXPECT_EQ(JQDrawSurfaceOfImage(copy)->GetPixel(1, 1), 0xF800u);
  // From a plain memory surface as well.
  cJQRefPtr<cIJQImageSurface> plain(new cJQImageMemorySurface());
  ASSERT_TRUE(plain->Create(4, 2, 9, 32));
  plain->SetPixel(3, 0, 0xFF00FF00);
  ASSERT_TRUE(copy->Blit(plain));
  EXPECT_EQ(JQDrawSurfaceOfImage(copy)->GetPixel(3, 0), 0x07E0u);
}

// A pooled image made with a depth its format does not have (16 bits for
// code 9) has rows half as wide as a code-9 copy writes: a copy from a plain
// memory surface into it is refused and writes nothing.
TEST_F(ImageSurfaces, CopyIntoAnImageOfAnotherDepthIsRefused) {
  cJQRefPtr<cIJQImageSurface> odd;
  odd.Attach(JQImageMakeSurface());
  ASSERT_TRUE(odd->Create(4, 3, 9, 16));
  cIJQDrawSurface* surface = JQDrawSurfaceOfImage(odd);
  ASSERT_NE(surface, nullptr);
  // The pattern covers the whole pitch of all three rows, so a stray write into row padding shows
  // up too.
  std::vector<uint8> before(size_t(surface->GetPitch()) * 3, 0x5A);
  std::memcpy(surface->GetBits(), before.data(), before.size());
  cJQRefPtr<cIJQImageSurface> plain(new cJQImageMemorySurface());
  ASSERT_TRUE(plain->Create(4, 3, 9, 32));
  // Both images have format code 9, so a check of the codes alone would let this copy through.
  EXPECT_FALSE(odd->Blit(plain));
  EXPECT_EQ(std::memcmp(surface->GetBits(), before.data(), before.size()), 0);
}

TEST_F(ImageSurfaces, UIImageLivesInAPooledSurfaceAndAnswersItsInterfaces) {
  cJQRefPtr<cUB3Buffer> buffer(new cUB3Buffer(9));
  const std::vector<uint8> bmp = MakeBmp(3, 2, 24);
  ASSERT_TRUE(buffer->LoadBMP(bmp.data(), bmp.size()));
  cJQRefPtr<cIJQDrawSurface> surface;
  ASSERT_TRUE(buffer->QueryInterface(kIIDJQDrawSurface, surface.AsOutVoid()));
  EXPECT_EQ(surface->GetWidth(), 3);
  // Row 1 is stored first in the file, so this also checks the flip. The file has no alpha, and
  // the pixel reads as opaque.
  EXPECT_EQ(surface->GetPixel(2, 1), 0xFFC83C50u);  // red 200, green 60, blue 80
  cJQRefPtr<cIJQSurfaceColorKey> key;
  EXPECT_TRUE(buffer->QuerySurface(kIIDJQSurfaceColorKey, key.AsOutVoid()));
  void* none = nullptr;
  EXPECT_FALSE(buffer->QueryInterface(0x12345678, &none));
  EXPECT_EQ(none, nullptr);
}

TEST_F(ImageSurfaces, BitmapResourcesComeFromTheDataFolder) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("draw2d_bitmaps_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto write = [&](const char* name, const std::vector<uint8>& d) {
    FILE* f = std::fopen((folder / name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(d.data(), 1, d.size(), f);
    std::fclose(f);
  };
  write("301.bmp", MakeBmp(5, 3, 24));
  write("302.bmp", MakeBmp(5, 3, 8));
  std::vector<uint8> truncated = MakeBmp(5, 3, 24);
  // Sixty bytes keep the headers and two pixels of the 48 bytes of pixel data.
  truncated.resize(60);
  write("303.bmp", truncated);
  JQImageSetBitmapResourceFolder((folder.string() + "/").c_str());

  cJQRefPtr<cJQImageBufferService> service(new cJQImageBufferService());
  cJQRefPtr<cIJQImageSurface> holder;
  ASSERT_TRUE(service->LoadBitmapResource(301, holder, 5, 16));
  cIJQDrawSurface* surface = JQDrawSurfaceOfImage(holder);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->GetWidth(), 5);
  EXPECT_EQ(surface->GetHeight(), 3);
  EXPECT_EQ(surface->GetPixel(2, 1), surface->ColorToPixel(200, 60, 80));
  // Pixel (2, 1) is the exact centre of a 5 by 3 picture and would survive a flip. This corner
  // would not: upside down it would have green 0 instead of 120.
  EXPECT_EQ(surface->GetPixel(0, 2), surface->ColorToPixel(200, 120, 0));

  struct Case {
    uint32 id;
    // In turn: an 8-bit file, a good file asked for in another format, a file cut short, and an id
    // with no file.
    sint32 code, bits;
  } refused[] = {{302, 5, 16}, {301, 9, 32}, {303, 5, 16}, {399, 5, 16}};
  for (const Case& c : refused) {
    // A fresh holder for each case, so that one filled despite the refusal is noticed.
    cJQRefPtr<cIJQImageSurface> h;
    EXPECT_FALSE(service->LoadBitmapResource(c.id, h, c.code, c.bits)) << c.id;
    EXPECT_FALSE(h);
  }
  std::filesystem::remove_all(folder);
}
