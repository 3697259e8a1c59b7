// The image cache of the 2D drawing context: tiles on 256 x 256 pages, uploads with colour
// key and edge bleeding, the four image modes, releases, repacking and surface links.
#include "canvas_test_support.h"
#include "graphics/canvas/JQGraphic4Draw2DHolder.h"
#include "graphics/resources/JQGraphic4Textures.h"

#include <random>

using namespace nCanvasTest;

namespace {

const cJQRectPacker::sNode* NodeOf(cJQGraphic4Draw2D* context, const cJQGraphic4Draw2D::sImage& image, size_t k) {
  return context->PageList(uint32(image.pageList)).packers[image.tiles[k].page].GetNode(image.tiles[k].node);
}

}  // namespace

TEST_F(Draw2DTest, ImagesAreCutIntoBorderedTiles) {
  struct sCase {
    sint32 w, h;
    bool borderX, borderY;
    std::vector<std::pair<sint32, sint32>> nodes;  // node sizes, row by row
  } const cases[] = {
      {256, 256, false, false, {{256, 256}}},
      {256, 100, false, true, {{256, 102}}},
      {600, 100, true, true, {{256, 102}, {256, 102}, {94, 102}}},
      {100, 300, true, true, {{102, 256}, {102, 48}}},
  };
  for (const auto& c : cases) {
    const sint32 image = context->CreateImage(c.w, c.h, 32, 8);
    ASSERT_GE(image, 0) << c.w << "x" << c.h;
    const auto* record = context->FindImage(image);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->pageList, 2);
    EXPECT_EQ(record->borderX, c.borderX);
    EXPECT_EQ(record->borderY, c.borderY);
    ASSERT_EQ(record->tiles.size(), c.nodes.size()) << c.w << "x" << c.h;
    for (size_t k = 0; k < c.nodes.size(); ++k) {
      const auto* node = NodeOf(context, *record, k);
      EXPECT_EQ(node->right - node->left, c.nodes[k].first) << c.w << "x" << c.h << " tile " << k;
      EXPECT_EQ(node->bottom - node->top, c.nodes[k].second) << c.w << "x" << c.h << " tile " << k;
    }
    context->AddRefImage(image);
    context->ReleaseImage(image);
  }
  // 16-bit images go to the A4R4G4B4 pages; nothing can be made without a device.
  const sint32 small = context->CreateImage(8, 8, 16, 4);
  ASSERT_GE(small, 0);
  EXPECT_EQ(context->FindImage(small)->pageList, 1);
  EXPECT_EQ(context->CreateImage(0, 8, 32, 8), -1);
  EXPECT_EQ(context->CreateImage(-3, 8, 32, 8), -1);
  auto* bare = new cJQGraphic4Draw2D();
  bare->AddRef();
  EXPECT_EQ(bare->CreateImage(8, 8, 32, 8), -1);
  EXPECT_EQ(bare->FreeImages().size(), 1u);
  bare->Release();
}

TEST_F(Draw2DTest, UploadBleedsEdgesAndCopiesNeighboursIntoInnerBorders) {
  // Each pixel names its place: x in bits 8-17, y in bits 0-7.
  const sint32 image = MakeImage(600, 100, [](sint32 x, sint32 y) { return 0xFF000000u | uint32(x) << 8 | uint32(y); });
  ASSERT_GE(image, 0);
  const auto* record = context->FindImage(image);
  ASSERT_EQ(record->tiles.size(), 3u);
  const auto& pages = context->PageList(2);
  auto texel = [&](size_t k, sint32 dx, sint32 dy) {
    const auto* node = NodeOf(context, *record, k);
    return PageTexel(pages.textures[record->tiles[k].page], node->left + dx, node->top + dy) & 0xFFFFFF;
  };
  auto place = [](sint32 x, sint32 y) { return uint32(x) << 8 | uint32(y); };
  // Tile 0: its left border and top border repeat the image's edge.
  EXPECT_EQ(texel(0, 0, 1), place(0, 0));
  EXPECT_EQ(texel(0, 1, 1), place(0, 0));
  EXPECT_EQ(texel(0, 1, 0), place(0, 0));
  EXPECT_EQ(texel(0, 5, 101), place(4, 99));  // bottom border repeats the last row
  // Its right border holds the next tile's first column (image column 254).
  EXPECT_EQ(texel(0, 255, 10), place(254, 9));
  // Tile 1 starts at image column 254 with column 253 in its left border.
  EXPECT_EQ(texel(1, 0, 10), place(253, 9));
  EXPECT_EQ(texel(1, 1, 10), place(254, 9));
  // Tile 2: columns 508..599 and the right edge repeated.
  EXPECT_EQ(texel(2, 1, 1), place(508, 0));
  EXPECT_EQ(texel(2, 92, 1), place(599, 0));
  EXPECT_EQ(texel(2, 93, 1), place(599, 0));
}

TEST_F(Draw2DTest, ColourKeyedPixelsBecomeTransparentBlack) {
  // The key's alpha does not matter; only colour bits are compared.
  const uint32 key = 0x00FF00FF;
  const sint32 image = MakeImage(
      8, 8, [](sint32 x, sint32) { return x < 4 ? 0xFFFF00FFu : 0xFF20C040u; }, &key);
  ASSERT_GE(image, 0);
  const auto* record = context->FindImage(image);
  const auto* node = NodeOf(context, *record, 0);
  cJQGraphic4Texture* page = context->PageList(2).textures[record->tiles[0].page];
  EXPECT_EQ(PageTexel(page, node->left + 1 + 1, node->top + 1 + 3), 0u);
  EXPECT_EQ(PageTexel(page, node->left + 1 + 6, node->top + 1 + 3), 0xFF20C040u);
  // Drawn blended on white: the keyed half shows the background.
  device.Clear(0xFFFFFFFF);
  context->SetImageMode(2, 1.0f);
  context->DrawImageAt(10, 10, image);
  EXPECT_EQ(Pixel(11, 12), 0xFFFFFFu);
  EXPECT_EQ(Pixel(16, 12), 0x20C040u);
}

TEST_F(Draw2DTest, TheFourImageModesWithHalfOpacity) {
  // Texels of colour 0x4080C0 with alpha 0x80; opacity 0.5 makes the texture factor 0x80808080.
  const sint32 image = MakeImage(4, 4, [](sint32, sint32) { return 0x804080C0u; });
  ASSERT_GE(image, 0);
  struct sCase {
    sint32 mode;
    uint32 expected;  // on black
  } const cases[] = {
      {0, 0x4080C0},  // opaque: the texture as it is
      {1, 0x4080C0},  // cut-out: alpha 128 passes the test
      {2, 0x102030},  // blended: colour x alpha x opacity
      {3, 0x204060},  // premultiplied: colour x opacity
  };
  for (const auto& c : cases) {
    device.Clear(0xFF000000);
    context->SetImageMode(c.mode, 0.5f);
    context->DrawImageAt(4, 4, image);
    EXPECT_LE(ColourDistance(Pixel(5, 5), c.expected), 2) << "mode " << c.mode << std::hex << " " << Pixel(5, 5);
    EXPECT_EQ(Pixel(3, 5), 0u);
  }
  // Cut-out drops texels below 128.
  const sint32 faint = MakeImage(4, 4, [](sint32, sint32) { return 0x7FFFFFFFu; });
  device.Clear(0xFF000000);
  context->SetImageMode(1, 1.0f);
  context->DrawImageAt(4, 4, faint);
  EXPECT_EQ(Pixel(5, 5), 0u);
}

TEST_F(Draw2DTest, ImagePartsAndStretchesMapTheirRectangles) {
  const sint32 image = MakeImage(4, 4, [](sint32 x, sint32 y) { return 0xFF000000u | uint32(x * 60) << 16 | uint32(y * 60) << 8; });
  context->SetImageMode(0, 1.0f);
  // Part (2, 1)-(4, 3) at (20, 20); a source reaching outside is cut with its destination.
  context->DrawImageRegionAt(20, 20, image, {2, 1, 4, 3});
  context->DrawImagePart({30, 30, 36, 34}, image, {2, 2, 8, 6});
  context->DrawImageStretched({40, 40, 48, 48}, image);
  const std::vector<uint32> px = device.Pixels();
  auto at = [&](int x, int y) { return px[size_t(y) * 64 + x] & 0xFFFFFF; };
  EXPECT_EQ(at(20, 20), 0x783C00u);
  EXPECT_EQ(at(21, 21), 0xB47800u);
  EXPECT_EQ(at(22, 20), 0u);
  EXPECT_EQ(at(30, 30), 0x787800u);
  EXPECT_EQ(at(31, 31), 0xB4B400u);
  EXPECT_EQ(at(32, 30), 0u);  // outside the image: nothing
  EXPECT_EQ(at(40, 40), 0x000000u);
  EXPECT_EQ(at(47, 47), 0xB4B400u);
  // Stretched texels are filtered: pixel (43, 41) samples a quarter of the next column and row.
  EXPECT_LE(ColourDistance(at(43, 41), 0x4B0F00u), 2);
}

TEST_F(Draw2DTest, ReleasesAreCountedAndASecondReleaseChangesNothing) {
  const sint32 a = context->CreateImage(16, 16, 32, 8);
  ASSERT_GE(a, 0);
  context->AddRefImage(a);
  context->ReleaseImage(a);
  EXPECT_EQ(context->FindImage(a), nullptr);
  context->ReleaseImage(a);
  EXPECT_EQ(std::count(context->FreeImages().begin(), context->FreeImages().end(), a), 1);
  // Indexes that are not live records act as -1.
  for (sint32 bad : {-1, -7, 12345}) {
    context->ReleaseImage(bad);
    context->AddRefImage(bad);
    context->DrawImageAt(0, 0, bad);
    sint32 w = 9, h = 9;
    cIJQGraphic4PixelFormat* f = reinterpret_cast<cIJQGraphic4PixelFormat*>(1);
    context->GetImageInfo(bad, &w, &h, &f);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(f, nullptr);
  }
  // The index is handed out once more, to one image only.
  const sint32 b = context->CreateImage(16, 16, 32, 8);
  const sint32 c = context->CreateImage(16, 16, 32, 8);
  EXPECT_EQ(b, a);
  EXPECT_NE(c, b);
  sint32 w, h;
  cIJQGraphic4PixelFormat* f;
  context->GetImageInfo(b, &w, &h, &f);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(f, JQGetPixelFormatTable()->GetByFormat(D3DFMT_A8R8G8B8));
}

TEST_F(Draw2DTest, AReleaseThatEmptiesAPageIsRepackedAtTheNextHolderTick) {
  cJQGraphic4Draw2DHolder holder;
  holder.AddRef();
  holder.Start();
  cJQGraphic4Draw2D* held = holder.GetDrawContext();
  ASSERT_NE(held, nullptr);
  held->SetDeviceSource(device.dx());
  held->CreateDeviceResources();
  const sint32 big = held->CreateImage(256, 256, 32, 8);  // fills page 0
  const sint32 small = held->CreateImage(100, 100, 32, 8);  // page 1
  ASSERT_GE(big, 0);
  ASSERT_GE(small, 0);
  held->AddRefImage(big);
  held->AddRefImage(small);
  EXPECT_EQ(held->PageList(2).packers.size(), 2u);
  EXPECT_EQ(held->FindImage(small)->tiles[0].page, 1);
  held->ReleaseImage(big);
  EXPECT_TRUE(held->IsRepackNeeded());
  EXPECT_EQ(held->PageList(2).textures[0], nullptr);
  holder.Tick(0);
  EXPECT_FALSE(held->IsRepackNeeded());
  EXPECT_EQ(held->PageList(2).packers.size(), 1u);
  EXPECT_EQ(held->FindImage(small)->tiles[0].page, 0);
  EXPECT_EQ(holder.GetDraw2D(), static_cast<cIJQGraphic4Draw2DImages*>(held));
  holder.Stop();
  EXPECT_EQ(holder.GetDrawContext(), nullptr);
}

TEST_F(Draw2DTest, BlitSourcesBecomeLinkedImages) {
  cIJQUnknown* object = JQNewDrawSurface();
  object->AddRef();
  cIJQDrawSurface* surface = nullptr;
  ASSERT_TRUE(object->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&surface)));
  object->Release();
  ASSERT_TRUE(surface->Create(8, 8, kPixelFormatA8R8G8B8, 32));
  surface->Fill(0xFF10E070, nullptr);
  AttachTarget();
  cIJQDrawContext* base = context;
  const uint32 white = 0xFFFFFFFF;
  base->SetColors(0, 1, &white);  // the source's alpha is modulated by the colour
  base->BeginDraw();
  cJQDrawRect covered;
  base->SetSource(surface, 20, 20, 1, 1, &covered);
  EXPECT_GE(context->GetCurrentImage(), 0);
  ASSERT_NE(surface->GetOwner(), nullptr);
  const float rect[4] = {20, 20, 28, 28};
  base->DrawPrimitives(kPrimitiveRects, rect, 2);
  base->Flush();
  EXPECT_EQ(Pixel(21, 21), 0x10E070u);
  EXPECT_EQ(Pixel(27, 27), 0x10E070u);
  EXPECT_EQ(Pixel(28, 27), 0u);
  // A change of the surface is uploaded at the next selection.
  surface->Lock(kDrawSurfaceLockWrite);
  surface->Fill(0xFFE01010, nullptr);
  surface->Unlock(kDrawSurfaceLockWrite);
  base->SetSource(nullptr, 0, 0, 1, 1, nullptr);
  base->SetSource(surface, 20, 20, 1, 1, &covered);
  base->DrawPrimitives(kPrimitiveRects, rect, 2);
  base->Flush();
  EXPECT_EQ(Pixel(21, 21), 0xE01010u);
  base->SetSource(nullptr, 0, 0, 1, 1, nullptr);
  base->EndDraw();
  // The link goes with the surface and gives its image back.
  const sint32 image = context->GetCurrentImage();
  surface->Release();
  EXPECT_EQ(context->FindImage(image), nullptr);
}

// A linked surface made again at another size (a window buffer after a resize keeps its
// surface object and its link) gets an image of its new size: the old image's tiles would
// read past the new pixels or leave the grown part undrawn.
TEST_F(Draw2DTest, ALinkedSurfaceMadeAgainAtAnotherSizeGetsANewImage) {
  const struct {
    sint32 before, after;
  } cases[] = {{8, 16}, {300, 8}};
  AttachTarget();
  cIJQDrawContext* base = context;
  const uint32 white = 0xFFFFFFFF;
  base->SetColors(0, 1, &white);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    cIJQUnknown* object = JQNewDrawSurface();
    object->AddRef();
    cIJQDrawSurface* surface = nullptr;
    ASSERT_TRUE(object->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&surface)));
    object->Release();
    ASSERT_TRUE(surface->Create(c.before, 8, kPixelFormatA8R8G8B8, 32));
    surface->Fill(0xFF10E070, nullptr);
    base->BeginDraw();
    cJQDrawRect covered;
    base->SetSource(surface, 20, 20, 1, 1, &covered);
    ASSERT_GE(context->GetCurrentImage(), 0);
    base->SetSource(nullptr, 0, 0, 1, 1, nullptr);
    // Made again in place: the link stays attached.
    surface->Destroy();
    ASSERT_TRUE(surface->Create(c.after, c.after, kPixelFormatA8R8G8B8, 32));
    surface->Lock(kDrawSurfaceLockWrite);
    surface->Fill(0xFFE01010, nullptr);
    surface->Unlock(kDrawSurfaceLockWrite);
    device.Clear(0xFF000000);
    base->SetSource(surface, 20, 20, 1, 1, &covered);
    const sint32 image = context->GetCurrentImage();
    ASSERT_GE(image, 0);
    EXPECT_EQ(context->FindImage(image)->width, c.after);
    EXPECT_EQ(context->FindImage(image)->height, c.after);
    const float rect[4] = {20, 20, 20 + float(c.after), 20 + float(c.after)};
    base->DrawPrimitives(kPrimitiveRects, rect, 2);
    base->Flush();
    base->SetSource(nullptr, 0, 0, 1, 1, nullptr);
    base->EndDraw();
    EXPECT_EQ(Pixel(20, 20), 0xE01010u);
    EXPECT_EQ(Pixel(19 + c.after, 19 + c.after), 0xE01010u);
    surface->Release();
    EXPECT_EQ(context->FindImage(image), nullptr);
  }
}

TEST_F(Draw2DTest, ASurfaceOwnedByAnotherKindIsNoImage) {
  class Owner final : public cIJQSurfaceOwner {
   public:
    bool QueryInterface(uint32, void**) override { return false; }
    uint32 AddRef() override { return 1; }
    uint32 Release() override { return 1; }
    bool Accept(cIJQDrawSurface*) override { return true; }
    void KeyChanged() override {}
  } owner;
  cIJQUnknown* object = JQNewDrawSurface();
  object->AddRef();
  cIJQDrawSurface* surface = nullptr;
  ASSERT_TRUE(object->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&surface)));
  object->Release();
  ASSERT_TRUE(surface->Create(8, 8, kPixelFormatA8R8G8B8, 32));
  ASSERT_TRUE(surface->SetOwner(&owner));
  cJQDrawRect covered;
  static_cast<cIJQDrawContext*>(context)->SetSource(surface, 0, 0, 1, 1, &covered);
  EXPECT_EQ(context->GetCurrentImage(), -1);
  surface->SetOwner(nullptr);
  surface->Release();
}

// Many images of mixed sizes, well past one page, made, held, released, given new pixels and
// repacked in a seeded order: after every step each held image has tiles on live pages, no
// two tiles share page area, every page's use count is the number of tiles on it, and every
// tile shows its image's own pixels (also after a repack moved it, and after new pixels).
TEST_F(Draw2DTest, ImagesPastManyPagesKeepTheirPixelsThroughReleasesAndRepacks) {
  struct sHeld {
    sint32 image, w, h;
    uint32 tag;
    int refs;
  };
  auto colour = [](uint32 tag, sint32 x, sint32 y) {
    return 0xFF000000u | (tag & 0xFF) << 16 | ((uint32(x) * 7 + uint32(y) * 13 + tag) & 0xFFFF);
  };
  cIJQGraphic4PixelFormat* argb = JQGetPixelFormatTable()->GetByFormat(D3DFMT_A8R8G8B8);
  auto fill = [&](const sHeld& h) {
    std::vector<uint32> pixels(size_t(h.w) * h.h);
    for (sint32 y = 0; y < h.h; ++y)
      for (sint32 x = 0; x < h.w; ++x) pixels[size_t(y) * h.w + x] = colour(h.tag, x, y);
    context->UpdateImagePixels(h.image, pixels.data(), argb, uint32(h.w), uint32(h.h), uint32(h.w) * 4, nullptr);
  };
  std::vector<sHeld> held;
  std::mt19937 rng(17);
  uint32 nextTag = 1;
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    const uint32 op = rng() % 100;
    if (op < 40 || held.empty()) {
      const sint32 sides[] = {1, 3, 64, 100, 200, 254, 255, 256, 257, 300, 520};
      sHeld h{-1, sides[rng() % 11], sides[rng() % 11], nextTag++, 1};
      h.image = context->CreateImage(h.w, h.h, 32, 8);
      ASSERT_GE(h.image, 0) << h.w << "x" << h.h;
      for (const sHeld& other : held) ASSERT_NE(other.image, h.image) << "one record for two images";
      context->AddRefImage(h.image);
      fill(h);
      held.push_back(h);
    } else if (op < 50) {
      sHeld& h = held[rng() % held.size()];
      context->AddRefImage(h.image);
      ++h.refs;
    } else if (op < 80) {
      const size_t i = rng() % held.size();
      context->ReleaseImage(held[i].image);
      if (--held[i].refs == 0) {
        EXPECT_EQ(context->FindImage(held[i].image), nullptr);
        held.erase(held.begin() + sint64(i));
      }
    } else if (op < 88) {
      sHeld& h = held[rng() % held.size()];
      h.tag = nextTag++;
      fill(h);
    } else if (op < 95) {
      context->RepackIfNeeded();
      EXPECT_FALSE(context->IsRepackNeeded());
    } else {
      context->RepackImages();
    }
    const auto& pages = context->PageList(2);
    std::vector<sint32> tilesOnPage(pages.packers.size(), 0);
    std::vector<std::vector<cJQDrawRect>> areas(pages.packers.size());
    for (const sHeld& h : held) {
      const auto* record = context->FindImage(h.image);
      ASSERT_NE(record, nullptr);
      ASSERT_EQ(record->pageList, 2);
      ASSERT_EQ(record->tiles.size(), size_t(record->columns) * size_t(record->rows));
      const sint32 bx = record->borderX ? 1 : 0, by = record->borderY ? 1 : 0;
      sint32 y = 0;
      size_t k = 0;
      for (sint32 i = 0; i < record->rows; ++i) {
        sint32 x = 0, rowHeight = 0;
        for (sint32 j = 0; j < record->columns; ++j, ++k) {
          const auto& tile = record->tiles[k];
          ASSERT_GE(tile.page, 0);
          ASSERT_LT(size_t(tile.page), pages.packers.size());
          ASSERT_NE(pages.textures[tile.page], nullptr) << "a tile on a page without texture";
          const auto* node = NodeOf(context, *record, k);
          ASSERT_NE(node, nullptr);
          ASSERT_TRUE(node->used);
          const cJQDrawRect rect{node->left, node->top, node->right, node->bottom};
          for (const cJQDrawRect& other : areas[tile.page]) {
            cJQDrawRect overlap;
            ASSERT_FALSE(JQIntersectRect(rect, other, &overlap)) << "two tiles share page area";
          }
          areas[tile.page].push_back(rect);
          ++tilesOnPage[tile.page];
          const sint32 tw = rect.right - rect.left - 2 * bx, th = rect.bottom - rect.top - 2 * by;
          cJQGraphic4Texture* texture = pages.textures[tile.page];
          ASSERT_EQ(PageTexel(texture, rect.left + bx, rect.top + by), colour(h.tag, x, y)) << "image " << h.image;
          ASSERT_EQ(PageTexel(texture, rect.right - 1 - bx, rect.bottom - 1 - by),
                    colour(h.tag, x + tw - 1, y + th - 1))
              << "image " << h.image;
          x += tw;
          rowHeight = th;
        }
        ASSERT_EQ(x, h.w);
        y += rowHeight;
      }
      ASSERT_EQ(y, h.h);
    }
    for (size_t p = 0; p < pages.packers.size(); ++p) ASSERT_EQ(pages.packers[p].GetUsedCount(), tilesOnPage[p]) << p;
  }
  for (const sHeld& h : held)
    for (int i = 0; i < h.refs; ++i) context->ReleaseImage(h.image);
  context->RepackImages();
  EXPECT_TRUE(context->PageList(2).packers.empty());
}
