// The image cache of the 2D drawing context: image records, the texture pages their tiles
// are packed into, uploads with colour key and edge bleeding, repacking, the image draws and
// the surface link that makes a drawing surface an image.
#include <algorithm>
#include <cstring>

#include "draw2d/JQDrawSurface.h"
#include "framework/core/JQSystemService.h"
#include "graphics/canvas/JQGraphic4Draw2D.h"
#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/device/JQGraphic4PixelFormat.h"
#include "graphics/resources/JQGraphic4ImageUtility.h"
#include "graphics/resources/JQGraphic4MemorySurface.h"
#include "graphics/resources/JQGraphic4TextureCaps.h"
#include "graphics/resources/JQGraphic4Textures.h"

using namespace nJQD3D9;

namespace {

// Larger images are refused: their pixels alone would not fit any budget the cache serves.
constexpr sint32 kMaxImageSide = 16384;

// A draw surface's own lock for the time of a copy.
struct sSurfaceLock {
  cIJQDrawSurface* surface;
  uint32 flags;
  bool locked;
  // The result of Lock is kept so that the destructor unlocks only what was locked, with the same
  // flags. Users must test locked before they touch the bits.
  sSurfaceLock(cIJQDrawSurface* s, uint32 f) : surface(s), flags(f), locked(s->Lock(f)) {}
  ~sSurfaceLock() {
    if (locked) surface->Unlock(flags);
  }
};

// Level 0 of a page texture as a lockable surface (referenced).
cIJQGraphic4LockableSurface* PageSurface(cJQGraphic4Texture* texture) {
  cIJQGraphic4Surface* level = texture ? texture->GetLevelSurface(0, 0) : nullptr;
  cIJQGraphic4LockableSurface* lockable = nullptr;
  // A missing texture, a missing level or a level without the lockable interface gives null. The
  // reference passes to the caller; UploadImage hands it to a cJQRefPtr.
  if (!level || !level->QueryInterface(kIIDJQGraphic4LockableSurface, reinterpret_cast<void**>(&lockable)))
    return nullptr;
  return lockable;
}

cIJQGraphic4PixelFormatRGB* AsRGB(cIJQGraphic4PixelFormat* format) {
  cIJQGraphic4PixelFormatRGB* rgb = nullptr;
  if (!format || !format->QueryInterface(kIIDJQGraphic4PixelFormatRGB, reinterpret_cast<void**>(&rgb))) return nullptr;
  return rgb;
}

void CopyPixel(uint8* to, const uint8* from, uint32 bytes) { std::memcpy(to, from, bytes); }

}  // namespace

// Splits a pixel format code into total bits and alpha bits: code 7 gives 16 and 4, code 6 gives
// 16 and 1. Codes without a case count as 32 bits with 8 of alpha. The surface link compares the
// results to notice that its surface changed format.
void JQGraphic4ImageBitsOfCode(sint32 code, sint32* bits, sint32* alphaBits) {
  switch (code) {
    case 2: *bits = 8, *alphaBits = 8; break;
    case 3:
    case 4:
    case 5: *bits = 16, *alphaBits = 0; break;
    case 6: *bits = 16, *alphaBits = 1; break;
    case 7: *bits = 16, *alphaBits = 4; break;
    case 8: *bits = 24, *alphaBits = 0; break;
    default: *bits = 32, *alphaBits = 8; break;
  }
}

// ---- Records ----

bool cJQGraphic4Draw2D::IsLive(sint32 image) const {
  // A record is live exactly while it has a surface. Freed indexes stay in the vector with a null
  // surface, and -1 for no image can be passed here as it is.
  return image >= 0 && size_t(image) < mImages.size() && mImages[image].surface != nullptr;
}

const cJQGraphic4Draw2D::sImage* cJQGraphic4Draw2D::FindImage(sint32 image) const {
  return IsLive(image) ? &mImages[image] : nullptr;
}

// Reuses the index freed last before it grows the vector, and resets the record to its defaults.
// Growing may move the records, so a reference into mImages must not be kept across this call;
// keep the index instead.
sint32 cJQGraphic4Draw2D::AllocImageRecord() {
  if (!mFreeImages.empty()) {
    const sint32 index = mFreeImages.back();
    mFreeImages.pop_back();
    mImages[index] = sImage();
    return index;
  }
  mImages.emplace_back();
  return sint32(mImages.size() - 1);
}

void cJQGraphic4Draw2D::AddRefImage(sint32 image) {
  if (IsLive(image)) ++mImages[image].refCount;
}

void cJQGraphic4Draw2D::ReleaseImage(sint32 image) {
  // Not a live record, or one nobody holds: a second release must not put the index on the
  // free list twice (two images would then share one record).
  if (!IsLive(image) || mImages[image].refCount <= 0) return;
  sImage& record = mImages[image];
  if (--record.refCount > 0) return;
  const bool freed = FreeImageTiles(record);
  // The surface link puts its surface into the record without taking a reference, so a borrowed
  // one must not be released here.
  if (!record.borrowed) record.surface->Release();
  record.surface = nullptr;
  mFreeImages.push_back(image);
  // Only noted here; RepackIfNeeded does the work later, so a run of releases costs one repack.
  if (freed) mbRepackNeeded = true;
}

// Makes an image with a surface of its own: 24 bits or more give a 32-bit surface, 1 to 23 a
// 16-bit one, 0 or less an 8-bit one. The existing pages are tried first, and only when they have
// no room are all images repacked. Returns the index, or -1 after giving the surface and the
// record back.
sint32 cJQGraphic4Draw2D::CreateImage(sint32 width, sint32 height, sint32 bits, sint32 alphaBits) {
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) return -1;
  const sint32 index = AllocImageRecord();
  {
    sImage& record = mImages[index];
    record.width = width;
    record.height = height;
    record.bits = bits;
    record.alphaBits = alphaBits;
  }
  sint32 code = 2;
  uint32 bpp = 8;
  if (bits >= 24) {
    code = 9, bpp = 32;
  } else if (bits >= 1) {
    code = 7, bpp = 16;
  }
  cIJQUnknown* object = JQNewDrawSurface();
  cIJQDrawSurface* surface = nullptr;
  if (object) {
    // One reference is held across the query, so that after this release the object lives on
    // through the interface the query gave.
    object->AddRef();
    if (!object->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&surface))) surface = nullptr;
    object->Release();
  }
  if (surface && surface->Create(width, height, code, bpp)) {
    // Set before the placing, because RepackImages places only records that have a surface.
    mImages[index].surface = surface;
    if (!AllocImageTiles(mImages[index], false)) RepackImages();
    // AllocImageTiles leaves pageList at 3 when it fails, so a lower value means that the first
    // try or the repack placed the image.
    if (mImages[index].pageList < 3) return index;
  }
  if (surface) surface->Release();
  mImages[index].surface = nullptr;
  FreeImageTiles(mImages[index]);
  mFreeImages.push_back(index);
  return -1;
}

// Each out pointer may be null. A dead index gives zeros and a null format. The format reported is
// that of the image's surface, which can differ from the format of the page its tiles lie in.
void cJQGraphic4Draw2D::GetImageInfo(sint32 image, sint32* width, sint32* height, cIJQGraphic4PixelFormat** format) {
  const sImage* record = FindImage(image);
  if (!record) {
    if (width) *width = 0;
    if (height) *height = 0;
    if (format) *format = nullptr;
    return;
  }
  if (width) *width = record->width;
  if (height) *height = record->height;
  if (format) {
    cJQPixelFormat pf;
    record->surface->GetPixelFormat(&pf);
    *format = JQGraphic4Draw2DCodeToFormat(uint32(pf.code));
  }
}

// ---- Pages ----

cIJQGraphic4PixelFormat* cJQGraphic4Draw2D::PageFormat(uint32 list) const {
  // Fixes what the list numbers mean: 0 is 8-bit alpha, 1 is 16-bit colour with alpha, 2 is 32-bit
  // colour with alpha. Any other number, such as the 3 of an unplaced image, has no format.
  cJQGraphic4PixelFormatTable* table = JQGetPixelFormatTable();
  switch (list) {
    case 0: return table->GetByFormat(D3DFMT_A8);
    case 1: return table->FindRGB(16, 4, 4, 4, 4);
    case 2: return table->FindRGB(32, 8, 8, 8, 8);
    default: return nullptr;
  }
}

// Also false while the device is not ready. AllocImageTiles then finds no list and the image stays
// without tiles until it is placed again.
bool cJQGraphic4Draw2D::PageListUsable(uint32 list) const {
  cIJQGraphic4PixelFormat* format = PageFormat(list);
  cJQGraphic4DX9Driver* driver = mpDevice ? mpDevice->GetDriver() : nullptr;
  return format && driver && mpDevice->IsReady() && driver->IsFormatSupported(format, kResourceKindTexture);
}

void cJQGraphic4Draw2D::PageSize(uint32 list, uint32* width, uint32* height) const {
  // Starts from the full page size and lets the device limits adjust it, so the result can differ
  // from kPageSize. The draws therefore take a page's size from the root node of its packer.
  uint32 w = kPageSize, h = kPageSize, levels = 1;
  ClampTextureSizeToDeviceCaps(mpDevice, PageFormat(list), &w, &h, &levels, false);
  *width = w;
  *height = h;
}

bool cJQGraphic4Draw2D::CreatePageTexture(uint32 list, uint32 page) {
  uint32 w, h;
  PageSize(list, &w, &h);
  auto* texture = new cJQGraphic4Texture();
  texture->AddRef();
  bool made = false;
  // An exception counts as a plain failure, so that AllocImageTiles can take its new page entry
  // back.
  try {
    made = texture->CreateTexture(mpDevice, w, h, PageFormat(list), 1, 1.0f, 2);
  } catch (...) {
    made = false;
  }
  if (!made) {
    texture->Release();
    return false;
  }
  // The old texture goes only once the new one exists; a failure leaves the slot as it was.
  cJQGraphic4Texture*& slot = mPages[list].textures[page];
  if (slot) slot->Release();
  slot = texture;
  return true;
}

// Cuts the image into tiles row by row and finds each a node in the pages of one list. That order
// is a rule: the upload, the draws and the tile query walk the tiles the same way and rebuild
// their positions from the node sizes. Without mayCreatePages only existing pages are tried. On
// failure the tiles placed so far are freed and pageList is 3.
bool cJQGraphic4Draw2D::AllocImageTiles(sImage& image, bool mayCreatePages) {
  FreeImageTiles(image);
  if (!mpDevice || image.width <= 0 || image.height <= 0) return false;
  const uint32 preferred = image.bits > 23 ? 2 : 1, fallback = preferred == 2 ? 1 : 2;
  uint32 list;
  if (PageListUsable(preferred))
    list = preferred;
  else if (PageListUsable(fallback))
    list = fallback;
  else
    return false;
  uint32 pw, ph;
  PageSize(list, &pw, &ph);
  // An image exactly as wide as the page needs no border in that direction. With one, a 256 wide
  // image on a 256 page would take two columns, since a bordered tile holds only 254 pixels.
  image.borderX = uint32(image.width) != pw;
  image.borderY = uint32(image.height) != ph;
  const sint32 bx = image.borderX ? 1 : 0, by = image.borderY ? 1 : 0;
  // A border takes one texel on either side of a tile. On 256 by 256 pages a 600 by 100 image has
  // tiles of at most 254 pixels, so its one row has columns of 254, 254 and 92.
  const sint32 tileW = sint32(pw) - 2 * bx, tileH = sint32(ph) - 2 * by;
  if (tileW <= 0 || tileH <= 0) return false;
  // Set before the loop, because FreeImageTiles needs it to find the packers when a later tile
  // fails.
  image.pageList = sint32(list);
  sPageList& pages = mPages[list];
  bool ok = true;
  sint32 rows = 0, columns = 0;
  for (sint32 rowsLeft = image.height; ok && rowsLeft > 0;) {
    const sint32 th = std::min(tileH, rowsLeft);
    columns = 0;
    for (sint32 columnsLeft = image.width; ok && columnsLeft > 0;) {
      const sint32 tw = std::min(tileW, columnsLeft);
      sint32 placedPage = -1, node = -1;
      for (size_t p = 0; p < pages.packers.size(); ++p) {
        // A page without a texture keeps its slot but takes no tiles.
        if (!pages.textures[p] || !pages.textures[p]->IsCreated()) continue;
        node = pages.packers[p].Insert(tw + 2 * bx, th + 2 * by);
        if (node >= 0) {
          placedPage = sint32(p);
          break;
        }
      }
      if (placedPage < 0) {
        if (!mayCreatePages) {
          ok = false;
          break;
        }
        // Packers and textures grow and shrink together, since one index names the same page in
        // both. The packer gets its size only after the texture was made.
        pages.packers.emplace_back();
        pages.textures.push_back(nullptr);
        const uint32 page = uint32(pages.packers.size() - 1);
        if (!CreatePageTexture(list, page)) {
          pages.packers.pop_back();
          pages.textures.pop_back();
          ok = false;
          break;
        }
        pages.packers[page].Reset(sint32(pw), sint32(ph));
        node = pages.packers[page].Insert(tw + 2 * bx, th + 2 * by);
        if (node < 0) {
          ok = false;
          break;
        }
        placedPage = sint32(page);
      }
      image.tiles.push_back({placedPage, node});
      ++columns;
      columnsLeft -= tw;
    }
    ++rows;
    rowsLeft -= th;
  }
  if (!ok) {
    FreeImageTiles(image);
    image.pageList = 3;
    return false;
  }
  image.columns = columns;
  image.rows = rows;
  return true;
}

// Gives the image's nodes back and returns true when a page became empty, which is what makes
// ReleaseImage ask for a repack. An emptied page loses its texture at once, but its slot stays, so
// the page indexes in other images' tiles remain right. The image ends without tiles and with
// pageList 3.
bool cJQGraphic4Draw2D::FreeImageTiles(sImage& image) {
  bool freed = false;
  if (image.pageList >= 0 && image.pageList < 3) {
    sPageList& pages = mPages[image.pageList];
    for (const sTile& tile : image.tiles) {
      if (tile.page < 0 || size_t(tile.page) >= pages.packers.size()) continue;
      cJQRectPacker& packer = pages.packers[tile.page];
      if (packer.GetUsedCount() == 0) continue;
      packer.Remove(tile.node);
      if (packer.GetUsedCount() == 0) {
        packer.Clear();
        if (pages.textures[tile.page]) pages.textures[tile.page]->Release();
        pages.textures[tile.page] = nullptr;
        freed = true;
      }
    }
  }
  image.columns = image.rows = 0;
  image.pageList = 3;
  image.tiles.clear();
  return freed;
}

// Copies the surface's pixels into the image's tiles, directly when both formats agree and through
// the image utility otherwise, then fills the borders at the image's outer edges. The tiles must
// have been placed before. A missing lock, format, node or texture ends the upload without a
// report, and tiles already written stay as they are.
void cJQGraphic4Draw2D::UploadImage(sImage& image) {
  if (!image.surface || image.pageList < 0 || image.pageList >= 3 || image.tiles.empty()) return;
  // Exceptions stop here and do not reach the caller. The surface lock lies inside the block, so
  // it is undone in that case too.
  try {
    sSurfaceLock source(image.surface, 0x40);
    const uint8* bits = image.surface->GetBits();
    if (!source.locked || !bits) return;
    const sint32 pitch = image.surface->GetPitch();
    const uint32 bpp = image.surface->GetBytesPerPixel();
    cJQPixelFormat pf;
    image.surface->GetPixelFormat(&pf);
    cIJQGraphic4PixelFormat* sourceFormat = JQGraphic4Draw2DCodeToFormat(uint32(pf.code));
    cIJQGraphic4PixelFormat* pageFormat = PageFormat(uint32(image.pageList));
    if (!sourceFormat || !pageFormat) return;
    const uint32 pageBpp = pageFormat->GetBitsPerPixel() / 8;
    // The direct path is limited to 2 and 4 byte pixels, because its colour key test reads a pixel
    // as one 16-bit or 32-bit word.
    const bool same = sourceFormat == pageFormat && bpp == pageBpp && (bpp == 2 || bpp == 4);
    // The key as a native pixel of the page format and the mask of its colour bits.
    uint32 nativeKey = 0, mask = 0;
    if (cIJQGraphic4PixelFormatRGB* rgb = AsRGB(pageFormat)) {
      const uint8 key[4] = {uint8(image.colorKey), uint8(image.colorKey >> 8), uint8(image.colorKey >> 16),
                            uint8(image.colorKey >> 24)};
      // White with zero alpha packs to the colour bits alone, so pixels match the key whatever
      // their alpha.
      const uint8 white[4] = {255, 255, 255, 0};
      nativeKey = rgb->PackColor(key);
      mask = rgb->PackColor(white);
    }
    // Zero stands for no key. The surface link sets the top byte of its keys, so a black key
    // arrives as 0xFF000000 and still counts.
    const bool keyed = image.colorKey != 0;
    sPageList& pages = mPages[image.pageList];
    const sint32 bx = image.borderX ? 1 : 0, by = image.borderY ? 1 : 0;
    sint32 x = 0, y = 0;
    size_t k = 0;
    for (sint32 i = 0; i < image.rows; ++i) {
      x = 0;
      sint32 rowHeight = 0;
      for (sint32 j = 0; j < image.columns; ++j, ++k) {
        const sTile& tile = image.tiles[k];
        const cJQRectPacker::sNode* node = pages.packers[tile.page].GetNode(tile.node);
        cJQGraphic4Texture* texture = pages.textures[tile.page];
        if (!node || !texture) return;
        const sint32 l = node->left, t = node->top, r = node->right, b = node->bottom;
        const bool leftEdge = bx && j == 0, topEdge = by && i == 0;
        const bool rightEdge = bx && j == image.columns - 1, bottomEdge = by && i == image.rows - 1;
        // An inner border holds the real neighbouring pixel, so the source starts one pixel early
        // there; an outer edge has no neighbour and is filled further down. With a 600 wide image
        // on 256 pages, tile 0 puts pixels 0 to 254 in texels 1 to 255, and tile 1, whose own
        // pixels start at 254, copies 253 to 508.
        const sint32 sx = x - ((bx && !leftEdge) ? 1 : 0), sy = y - ((by && !topEdge) ? 1 : 0);
        const sint32 dl = l + leftEdge, dt = t + topEdge, dr = r - rightEdge, db = b - bottomEdge;
        const sint32 dw = dr - dl, dh = db - dt;
        cJQRefPtr<cIJQGraphic4LockableSurface> page;
        page.Attach(PageSurface(texture));
        if (!page) return;
        if (!same) {
          const RECT destination{dl, dt, dr, db};
          const uint32 argbKey = image.colorKey;
          GetImageUtility()->LoadSurfaceRectFromMemory(bits + sint64(sy) * pitch + sint64(sx) * bpp, sourceFormat,
                                                       uint32(dw), uint32(dh), uint32(pitch), page.get(),
                                                       &destination, keyed ? &argbKey : nullptr);
        }
        // One lock of the node: the copy (same format) and the edge bleeding.
        cJQGraphic4SurfaceLock lock;
        if (page->LockRect(&lock, l, t, r - l, b - t, false) && lock.bits) {
          uint8* base = lock.bits;
          const sint32 dpitch = lock.pitch;
          if (same) {
            for (sint32 row = 0; row < dh; ++row) {
              const uint8* from = bits + sint64(sy + row) * pitch + sint64(sx) * bpp;
              // The locked bits begin at the node's corner, so only the outer border is skipped
              // here. The conversion above gets its rectangle in page coordinates instead.
              uint8* to = base + sint64(row + topEdge) * dpitch + sint64(leftEdge) * pageBpp;
              if (!keyed) {
                std::memcpy(to, from, size_t(dw) * bpp);
              } else if (bpp == 4) {
                for (sint32 c = 0; c < dw; ++c) {
                  uint32 p;
                  std::memcpy(&p, from + 4 * c, 4);
                  // The exclusive or leaves the bits that differ. With mask 0x00FFFFFF and key
                  // 0xFFFF00FF, pixel 0x00FF00FF leaves 0xFF000000, which masks to 0, so the pixel
                  // is written as 0, alpha included.
                  if (((p ^ nativeKey) & mask) == 0) p = 0;
                  std::memcpy(to + 4 * c, &p, 4);
                }
              } else {
                for (sint32 c = 0; c < dw; ++c) {
                  uint16 p;
                  std::memcpy(&p, from + 2 * c, 2);
                  if (((p ^ nativeKey) & mask) == 0) p = 0;
                  std::memcpy(to + 2 * c, &p, 2);
                }
              }
            }
          }
          const sint32 w = r - l, h = b - t;
          // Columns are filled before rows, so the rows copied below already carry the right
          // corner texels. A node one texel wide has no inner neighbour to copy from.
          if (leftEdge && w >= 2)
            for (sint32 row = 0; row < h; ++row) CopyPixel(base + sint64(row) * dpitch, base + sint64(row) * dpitch + pageBpp, pageBpp);
          if (rightEdge && w >= 2)
            for (sint32 row = 0; row < h; ++row)
              CopyPixel(base + sint64(row) * dpitch + sint64(w - 1) * pageBpp,
                        base + sint64(row) * dpitch + sint64(w - 2) * pageBpp, pageBpp);
          if (topEdge && h >= 2) std::memcpy(base, base + dpitch, size_t(w) * pageBpp);
          if (bottomEdge && h >= 2)
            std::memcpy(base + sint64(h - 1) * dpitch, base + sint64(h - 2) * dpitch, size_t(w) * pageBpp);
          page->Unlock(&lock);
        }
        // Advances by the tile's own pixels without the borders: a bordered node 256 wide adds
        // 254.
        x += (r - l) - 2 * bx;
        rowHeight = (b - t) - 2 * by;
      }
      y += rowHeight;
    }
  } catch (...) {
  }
}

// Replaces the image's pixels and colour key and uploads the result. Pixels of the same format and
// size are copied row by row; others go through the image utility, from the whole source to the
// whole image. A null colorKey removes the key.
void cJQGraphic4Draw2D::UpdateImagePixels(sint32 image, const void* pixels, cIJQGraphic4PixelFormat* format,
                                          uint32 width, uint32 height, uint32 pitch, const uint32* colorKey) {
  if (!IsLive(image) || !pixels || !format) return;
  sImage& record = mImages[image];
  {
    // Held only for this block, so the surface is unlocked before UploadImage takes its own lock
    // on it.
    sSurfaceLock lock(record.surface, kDrawSurfaceLockWrite);
    uint8* bits = record.surface->GetBits();
    if (!lock.locked || !bits) return;
    cJQPixelFormat pf;
    record.surface->GetPixelFormat(&pf);
    cIJQGraphic4PixelFormat* own = JQGraphic4Draw2DCodeToFormat(uint32(pf.code));
    const uint32 bpp = record.surface->GetBytesPerPixel();
    const sint32 ownPitch = record.surface->GetPitch();
    // A pitch shorter than a full row is kept off the direct copy. The product is made in 64 bits
    // so that a large width cannot wrap round and pass the test.
    if (own == format && width == uint32(record.width) && height == uint32(record.height) &&
        uint64_t(pitch) >= uint64_t(width) * bpp) {
      for (uint32 row = 0; row < height; ++row)
        std::memcpy(bits + sint64(row) * ownPitch, static_cast<const uint8*>(pixels) + uint64_t(row) * pitch,
                    size_t(width) * bpp);
    } else if (own && width && height) {
      cJQRefPtr<cJQGraphic4MemorySurface> from(new cJQGraphic4MemorySurface(
          const_cast<uint8*>(static_cast<const uint8*>(pixels)), format, width, height, sint32(pitch)));
      cJQRefPtr<cJQGraphic4MemorySurface> to(
          new cJQGraphic4MemorySurface(bits, own, uint32(record.width), uint32(record.height), ownPitch));
      const RECT sourceRect{0, 0, sint32(width), sint32(height)};
      const RECT destRect{0, 0, record.width, record.height};
      GetImageUtility()->LoadSurfaceRect(from.get(), &sourceRect, to.get(), &destRect, nullptr);
    }
  }
  // Set before the upload, which reads it to clear the matching pixels.
  record.colorKey = colorKey ? *colorKey : 0;
  UploadImage(record);
}

// ---- Repacking ----

void cJQGraphic4Draw2D::RepackImages() {
  // Places the live images afresh, reusing pages that still have a texture and adding pages as
  // needed, then gives back what stayed empty. Image indexes survive this; tiles, nodes and page
  // numbers taken earlier do not.
  mbRepackNeeded = false;
  for (sImage& image : mImages) {
    // Reset by hand and not with FreeImageTiles, which would release the texture of each page it
    // empties, although the pages are about to be used again.
    image.columns = image.rows = 0;
    image.pageList = 3;
    image.tiles.clear();
  }
  // Pages that lost their texture go; the others are emptied to their root size.
  for (sPageList& pages : mPages) {
    // Runs backwards, because erasing page p shifts only the pages behind it, which are done
    // already.
    for (size_t p = pages.packers.size(); p-- > 0;) {
      cJQGraphic4Texture* texture = pages.textures[p];
      if (texture && texture->IsCreated()) {
        // The root node carries the page's size, so it is read before Clear and handed back to
        // Reset.
        const cJQRectPacker::sNode* root = pages.packers[p].GetNode(0);
        const sint32 w = root ? root->right - root->left : sint32(kPageSize);
        const sint32 h = root ? root->bottom - root->top : sint32(kPageSize);
        pages.packers[p].Clear();
        pages.packers[p].Reset(w, h);
      } else {
        if (texture) texture->Release();
        pages.packers.erase(pages.packers.begin() + sint64(p));
        pages.textures.erase(pages.textures.begin() + sint64(p));
      }
    }
  }
  std::vector<std::pair<sint64, sint32>> order;
  for (size_t i = 0; i < mImages.size(); ++i)
    if (mImages[i].surface) order.push_back({sint64(mImages[i].width) * mImages[i].height, sint32(i)});
  // Large images go first and small ones can then fill the gaps. Equal areas go by higher index,
  // which keeps the order definite although std::sort is not stable: areas 4096, 65536 and 4096 at
  // indexes 2, 0 and 5 are placed as 0, 5, 2.
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second > b.second;
  });
  for (const auto& entry : order) {
    sImage& image = mImages[entry.second];
    // An image that finds no room keeps pageList 3, which the draws skip and CreateImage and the
    // link's Update treat as failure.
    if (!AllocImageTiles(image, true)) continue;
    // The context uploads its own images at once. For a borrowed one the surface's link is marked
    // dirty, and the link's next Update does the upload.
    if (!image.borrowed) {
      UploadImage(image);
    } else if (cIJQSurfaceOwner* owner = image.surface->GetOwner()) {
      cJQGraphic4SurfaceImageLink* link = nullptr;
      if (owner->QueryInterface(kIIDJQSurfaceImageLink, reinterpret_cast<void**>(&link)) && link) {
        link->MarkDirty();
        link->Release();
      }
    }
  }
  // Empty pages give their textures back; empty pages at the end go.
  for (sPageList& pages : mPages) {
    for (size_t p = 0; p < pages.packers.size(); ++p) {
      if (pages.packers[p].GetUsedCount() != 0) continue;
      pages.packers[p].Clear();
      if (pages.textures[p]) pages.textures[p]->Release();
      pages.textures[p] = nullptr;
    }
    // Only pages at the end can go; removing one from the middle would shift the page numbers just
    // stored in the tiles.
    while (!pages.packers.empty() && !pages.textures.back()) {
      pages.packers.pop_back();
      pages.textures.pop_back();
    }
  }
  // The remembered page number may now name another page or none.
  mnCurrentPage = -1;
}

void cJQGraphic4Draw2D::RepackIfNeeded() {
  // While the device is not ready the flag stays set and a later call does the work. A repack at
  // that moment would find no usable list and leave all images without tiles.
  if (mbRepackNeeded && mpDevice && mpDevice->IsReady()) RepackImages();
}

// ---- Drawing ----

void cJQGraphic4Draw2D::DrawTileQuad(cJQGraphic4Texture* texture, float x0, float y0, float x1, float y1, float u0,
                                     float v0, float u1, float v1) {
  mpState->SetTexture(0, static_cast<cIJQGraphic4Texture*>(texture));
  uint8 *pos, *col, *tc;
  uint16* idx;
  if (!LockGeometry(4, 6, &pos, &col, &tc, &idx)) return;
  // Each corner is x, y, u, v: the first two floats go to the position and the last two to the
  // texture coordinate.
  const float corners[4][4] = {{x0, y0, u0, v0}, {x1, y0, u1, v0}, {x1, y1, u1, v1}, {x0, y1, u0, v1}};
  for (uint32 k = 0; k < 4; ++k) {
    const uint32 zero = 0;
    std::memcpy(pos + k * kVertexStride, corners[k], 8);
    std::memcpy(col + k * kVertexStride, &zero, 4);
    std::memcpy(tc + k * kVertexStride, corners[k] + 2, 8);
  }
  // Two triangles that share the diagonal from corner 0 to corner 2.
  static const uint16 kIndices[6] = {0, 1, 2, 0, 2, 3};
  std::memcpy(idx, kIndices, sizeof kIndices);
  DrawLockedGeometry();
}

void cJQGraphic4Draw2D::DrawImageAt(sint32 x, sint32 y, sint32 image) {
  const sImage* record = FindImage(image);
  if (!record) return;
  // The sums are made in 64 bits and capped, so they cannot overflow: x 2147483600 with width 100
  // gives a right side of 2147483647, and the image is drawn narrower.
  DrawImageStretched({x, y, sint32(std::min<sint64>(sint64(x) + record->width, INT32_MAX)),
                      sint32(std::min<sint64>(sint64(y) + record->height, INT32_MAX))},
                     image);
}

void cJQGraphic4Draw2D::DrawImageStretched(const cJQDrawRect& destination, sint32 image) {
  const sImage* found = FindImage(image);
  if (!found) return;
  DrawImagePart(destination, image, {0, 0, found->width, found->height});
}

// Maps the source rectangle linearly onto the destination and draws one quad for each tile that
// meets it. Parts of the source outside the image are cut off without changing the scale. An
// unplaced image draws nothing.
void cJQGraphic4Draw2D::DrawImagePart(const cJQDrawRect& destination, sint32 image, const cJQDrawRect& source) {
  if (!DrawReady()) return;
  const sImage* found = FindImage(image);
  if (!found || found->pageList >= 3 || found->tiles.empty()) return;
  const sImage& record = *found;
  const double sw = double(source.right) - source.left, sh = double(source.bottom) - source.top;
  // An empty or reversed source is refused, since its sides divide the scale below.
  if (!(sw > 0 && sh > 0)) return;
  cJQDrawRect clipped;
  if (!JQIntersectRect(source, {0, 0, record.width, record.height}, &clipped)) return;
  const double dw = double(destination.right) - destination.left, dh = double(destination.bottom) - destination.top;
  // The place where the image's own pixel 0 lands. Source 10 to 30 on destination 100 to 140 has
  // scale 2 and gives 80, so pixel 10 lands on 80 + 20 = 100.
  const double dx = double(destination.left) - double(source.left) * dw / sw;
  const double dy = double(destination.top) - double(source.top) * dh / sh;
  const sPageList& pages = mPages[record.pageList];
  const sint32 bx = record.borderX ? 1 : 0, by = record.borderY ? 1 : 0;
  try {
    sint32 y = 0;
    size_t k = 0;
    for (sint32 i = 0; i < record.rows; ++i) {
      sint32 x = 0, rowHeight = 0;
      for (sint32 j = 0; j < record.columns; ++j, ++k) {
        const sTile& tile = record.tiles[k];
        const cJQRectPacker::sNode* node = pages.packers[tile.page].GetNode(tile.node);
        const cJQRectPacker::sNode* root = pages.packers[tile.page].GetNode(0);
        cJQGraphic4Texture* texture = pages.textures[tile.page];
        if (!node || !root || !texture) return;
        const sint32 tw = (node->right - node->left) - 2 * bx, th = (node->bottom - node->top) - 2 * by;
        const float pw = float(root->right - root->left), ph = float(root->bottom - root->top);
        cJQDrawRect part;
        if (JQIntersectRect({x, y, x + tw, y + th}, clipped, &part)) {
          const float x0 = float(dx + part.left * dw / sw), x1 = float(dx + part.right * dw / sw);
          const float y0 = float(dy + part.top * dh / sh), y1 = float(dy + part.bottom * dh / sh);
          // Skips the border and divides by the page width: the first pixel of a bordered tile at
          // node left 0 on a 256 page gets 1/256.
          const float u0 = float(node->left + bx + (part.left - x)) / pw;
          const float u1 = float(node->left + bx + (part.right - x)) / pw;
          const float v0 = float(node->top + by + (part.top - y)) / ph;
          const float v1 = float(node->top + by + (part.bottom - y)) / ph;
          DrawTileQuad(texture, x0, y0, x1, y1, u0, v0, u1, v1);
        }
        x += tw;
        rowHeight = th;
      }
      y += rowHeight;
    }
  } catch (...) {
  }
  // The quads set textures of their own on stage 0, so the remembered page no longer tells which
  // one is set.
  mnCurrentPage = -1;
}

// ---- The draw-context base's image hooks ----

bool cJQGraphic4Draw2D::DeviceSetTexture(cIJQDrawSurface* surface) {
  // Makes the surface's image the current one. The surface's owner is the link to that image: a
  // surface without an owner gets a new link, and any other kind of owner is refused. Both current
  // values are reset first, so a failure leaves no image selected.
  mnCurrentImage = -1;
  mnCurrentPage = -1;
  if (!surface) return false;
  cJQGraphic4SurfaceImageLink* link = nullptr;
  if (cIJQSurfaceOwner* owner = surface->GetOwner()) {
    if (!owner->QueryInterface(kIIDJQSurfaceImageLink, reinterpret_cast<void**>(&link)) || !link) return false;
    // An image index means something only in the context that gave it, so a link to another
    // context is of no use here.
    if (link->GetContext() != this) {
      link->Release();
      return false;
    }
  } else {
    link = new cJQGraphic4SurfaceImageLink(this);
    // This reference keeps the link alive through SetOwner and Update and is dropped on each way
    // out.
    link->AddRef();
    if (!surface->SetOwner(link)) {
      link->Release();
      return false;
    }
  }
  cIJQDraw2DService* service = JQGraphic4Draw2DService();
  const bool ok = link->Update(service ? service->GetTickCount() : 0);
  if (ok) mnCurrentImage = link->GetImage();
  link->Release();
  return ok && mnCurrentImage != -1;
}

// Describes the current image's tiles, each with its page, the page's size, the area it covers in
// the image and the area it has in the page. Both vectors come back empty when no image is
// current, the image is unplaced or a node is missing, so a partial list is never given.
void cJQGraphic4Draw2D::DeviceGetTextureTiles(std::vector<cJQTextureTile>& tiles,
                                              std::vector<cJQTextureTileRect>& rects) {
  const sImage* record = FindImage(mnCurrentImage);
  if (!record || record->pageList >= 3) {
    tiles.clear();
    rects.clear();
    return;
  }
  const size_t n = size_t(record->columns) * size_t(record->rows);
  tiles.resize(n);
  rects.resize(n);
  const sPageList& pages = mPages[record->pageList];
  const sint32 bx = record->borderX ? 1 : 0, by = record->borderY ? 1 : 0;
  sint32 y = 0;
  size_t k = 0;
  for (sint32 i = 0; i < record->rows; ++i) {
    sint32 x = 0, rowHeight = 0;
    for (sint32 j = 0; j < record->columns && k < n; ++j, ++k) {
      const sTile& tile = record->tiles[k];
      const cJQRectPacker::sNode* node = pages.packers[tile.page].GetNode(tile.node);
      const cJQRectPacker::sNode* root = pages.packers[tile.page].GetNode(0);
      if (!node || !root) {
        tiles.clear();
        rects.clear();
        return;
      }
      const sint32 tw = (node->right - node->left) - 2 * bx, th = (node->bottom - node->top) - 2 * by;
      tiles[k] = {tile.page, 1, root->right - root->left, root->bottom - root->top};
      // Both areas leave the borders out and are in pixels. For the second column of a 600 wide
      // image in a node from 0 to 256, the image side runs from 254 to 508 and the page side from
      // 1 to 255.
      rects[k] = {{x, y, x + tw, y + th}, {node->left + bx, node->top + by, node->right - bx, node->bottom - by}};
      x += tw;
      rowHeight = th;
    }
    y += rowHeight;
  }
}

// ---- The surface link ----

cJQGraphic4SurfaceImageLink::cJQGraphic4SurfaceImageLink(cJQGraphic4Draw2D* context) : mpContext(context) {
  mpContext->AddRef();
}

cJQGraphic4SurfaceImageLink::~cJQGraphic4SurfaceImageLink() {
  if (mbTracked) {
    if (cIJQDraw2DService* service = JQGraphic4Draw2DService()) service->RemoveTrackedResource(this);
  }
  // Releases the image through the context, so the context's reference must go after it.
  DropImage();
  mpContext->Release();
}

bool cJQGraphic4SurfaceImageLink::QueryInterface(uint32 iid, void** out) {
  // On failure out is not written, so callers begin with a null pointer.
  if (!out || (iid != kIIDJQUnknown && iid != kIIDJQSurfaceImageLink && iid != kIIDJQSurfaceImageLink2)) return false;
  *out = this;
  AddRef();
  return true;
}

uint32 cJQGraphic4SurfaceImageLink::Release() {
  // Copied first, since the member is gone after the delete.
  const uint32 n = --mnRefCount;
  if (n == 0) delete this;
  return n;
}

// Stores the surface without taking a reference; with null, Update fails from then on. The link
// joins the service's tracked resources once, and when there is no service the next call tries
// again.
bool cJQGraphic4SurfaceImageLink::Accept(cIJQDrawSurface* surface) {
  mpSurface = surface;
  if (!mbTracked) {
    if (cIJQDraw2DService* service = JQGraphic4Draw2DService()) {
      service->AddTrackedResource(this);
      mbTracked = true;
    }
  }
  return surface != nullptr;
}

void cJQGraphic4SurfaceImageLink::DropImage() {
  if (mnImage == -1) return;
  const sint32 image = mnImage;
  // Cleared before the release, so a second call does nothing and the image is not released twice.
  mnImage = -1;
  mpContext->ReleaseImage(image);
}

void cJQGraphic4SurfaceImageLink::Invalidate() {
  mbDirty = true;
  DropImage();
}

// Brings the image in line with the surface: one that no longer fits is dropped, a missing one is
// made, and the pixels are uploaded only when needed. False means no surface or no room; mnImage
// then stays -1, so the next call tries again.
bool cJQGraphic4SurfaceImageLink::Update(uint32 generation) {
  mnGeneration = generation;
  if (!mpSurface) return false;
  // A surface made again at another size or format (a window buffer after a resize) keeps
  // its link: its old image would upload the old rectangle from the new pixels.
  if (mnImage != -1) {
    const cJQGraphic4Draw2D::sImage* record = mpContext->ImageAt(mnImage);
    cJQPixelFormat pf;
    mpSurface->GetPixelFormat(&pf);
    sint32 bits = 0, alphaBits = 0;
    JQGraphic4ImageBitsOfCode(pf.code, &bits, &alphaBits);
    if (!record || record->width != mpSurface->GetWidth() || record->height != mpSurface->GetHeight() ||
        record->bits != bits || record->alphaBits != alphaBits)
      DropImage();
  }
  bool renewed = false;
  if (mnImage == -1) {
    const sint32 index = mpContext->AllocImageRecord();
    {
      cJQGraphic4Draw2D::sImage& record = *mpContext->ImageAt(index);
      record.width = mpSurface->GetWidth();
      record.height = mpSurface->GetHeight();
      record.borrowed = true;
      record.surface = mpSurface;
      cJQPixelFormat pf;
      mpSurface->GetPixelFormat(&pf);
      JQGraphic4ImageBitsOfCode(pf.code, &record.bits, &record.alphaBits);
      // The fields above are filled first, because the repack goes by surface and size to place
      // this record with the others.
      if (!mpContext->AllocImageTiles(record, false)) mpContext->RepackImages();
    }
    cJQGraphic4Draw2D::sImage& record = *mpContext->ImageAt(index);
    if (record.pageList >= 3) {
      // Cleared before the index goes on the free list, so the record no longer counts as live.
      // The borrowed surface itself is left alone.
      record.surface = nullptr;
      mpContext->PushFreeImage(index);
      return false;
    }
    mnImage = index;
    mpContext->AddRefImage(index);
    renewed = true;
  }
  // A new image has no pixels yet, so it is uploaded even when the surface's change count has not
  // moved.
  if (mbDirty || renewed || mpSurface->GetChangeCount() != mnChangeCount) {
    cJQGraphic4Draw2D::sImage* record = mpContext->ImageAt(mnImage);
    if (!record) return false;
    uint32 key = 0;
    // The key is read anew for each upload, so a key removed from the surface does not linger. Red
    // 255, green 0, blue 255 becomes 0xFFFF00FF.
    record->colorKey = 0;
    uint8 r, g, b, a;
    if (mpSurface->GetColorKeyPixel(&key) && mpSurface->PixelToRGBA(key, &r, &g, &b, &a))
      record->colorKey = 0xFF000000u | uint32(r) << 16 | uint32(g) << 8 | b;
    mpContext->UploadImage(*record);
    mnChangeCount = mpSurface->GetChangeCount();
    mbDirty = false;
  }
  return true;
}
