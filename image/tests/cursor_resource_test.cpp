// The cursor resource with the framework's cursor object: Windows cursors made
// from the masks, painted cursors, the resource's and the factory's
// interfaces, and a cursor loaded from a package through the resource manager.
#include <gtest/gtest.h>

#include "framework/util/JQCursor.h"
#include "framework/util/JQMemoryStream.h"
#include "image/resources/JQImageModuleDirector.h"
#include "image/resources/JQImageResources.h"
#include "image/tests/drawn_surface_support.h"
#include "image/tests/image_test_util.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceManager.h"

using namespace nJQWin;

namespace {

using imagetest::cDrawnSurface;
using imagetest::cWindowsCursor;

// New surfaces are drawn cursor surfaces while a test runs.
class CursorResourceTest : public ::testing::Test {
 protected:
  imagetest::DrawnSurfacesScope mSurfaces;
};

cDrawnSurface* ImageOf(cIJQCursor* cursor) { return dynamic_cast<cDrawnSurface*>(cursor->GetImage()); }

// A 32 x 32 two-colour cursor (or icon) file: top row, leftmost pixel white
// (XOR bit), the pixel beside it see-through (AND bit), everything else black.
Bytes CursorBytes(uint16 type, uint16 hotX, uint16 hotY, uint8 size = 32) {
  Bytes f = {0, 0, uint8(type), 0, 1, 0, size, size, 2, 0, uint8(hotX), 0, uint8(hotY), 0};
  const uint32 dataSize = 40 + 8 + 128 + 128, offset = 22;
  for (int i = 0; i < 4; ++i) f.push_back(uint8(dataSize >> (8 * i)));
  for (int i = 0; i < 4; ++i) f.push_back(uint8(offset >> (8 * i)));
  f.resize(22 + 40, 0);
  f.insert(f.end(), {0, 0, 0, 0, 255, 255, 255, 0});  // black, white
  Bytes xorMask(128, 0), andMask(128, 0);
  xorMask[31 * 4] = 0x80;  // the top row is stored last
  andMask[31 * 4] = 0x40;
  f.insert(f.end(), xorMask.begin(), xorMask.end());
  f.insert(f.end(), andMask.begin(), andMask.end());
  return f;
}

struct Stream {
  cJQRefPtr<cJQMemoryStream> m;
  explicit Stream(const Bytes& data) : m(new cJQMemoryStream(true)) {
    m->WriteBytes(data.data(), uint32(data.size()));
  }
  cJQIStream& In() { return m->In(); }
};

void ExpectPaintedCursor(cDrawnSurface* s) {
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->GetWidth(), 32);
  const uint32 magenta = s->MakeColour(255, 0, 255);
  EXPECT_TRUE(s->HasColourKey());
  EXPECT_EQ(s->ColourKey(), magenta);
  EXPECT_EQ(s->PixelAt(1, 0), magenta) << "AND bit set";
  EXPECT_EQ(s->PixelAt(0, 0), s->MakeColour(255, 255, 255));
  EXPECT_EQ(s->PixelAt(5, 5), s->MakeColour(0, 0, 0));
}

// Under the Windows-cursor flag the object gets a made cursor whose image and
// hot spot come back through the platform layer; a hot spot past the size
// becomes 0 and icons have none.
TEST_F(CursorResourceTest, WindowsCursorsCarryTheMasksAndTheHotSpot) {
  const struct {
    uint16 type, hotX, hotY;
    int wantX, wantY;
  } cases[] = {{2, 5, 7, 5, 7}, {2, 40, 3, 0, 3}, {1, 5, 7, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << ": " << c.hotX << "," << c.hotY);
    cJQRefPtr<cJQCursorResource> r(new cJQCursorResource());
    cJQRefPtr<cWindowsCursor> cursor(new cWindowsCursor());
    ASSERT_TRUE(r->SetCursorObject(cursor.get()));
    Stream s(CursorBytes(c.type, c.hotX, c.hotY));
    ASSERT_TRUE(r->ReadCursor(s.In()));
    ASSERT_NE(cursor->GetHandle(), nullptr);
    EXPECT_EQ(cursor->GetImage(), nullptr) << "no surface is painted";
    sJQCursorFrame f;
    ASSERT_TRUE(JQGetCursorFrame(cursor->GetHandle(), &f));
    EXPECT_EQ(f.hotX, c.wantX);
    EXPECT_EQ(f.hotY, c.wantY);
    ASSERT_EQ(f.argb.size(), 32u * 32u);
    EXPECT_EQ(f.argb[0], 0xFFFFFFFFu) << "XOR bit: white";
    EXPECT_EQ(f.argb[1], 0u) << "AND bit: see-through";
    EXPECT_EQ(f.argb[2], 0xFF000000u);
    EXPECT_EQ(f.argb[31 * 32], 0xFF000000u) << "the stored first row is the bottom";
  }
  // A 16 x 16 cursor makes none.
  cJQRefPtr<cJQCursorResource> r(new cJQCursorResource());
  cJQRefPtr<cWindowsCursor> cursor(new cWindowsCursor());
  r->SetCursorObject(cursor.get());
  Stream s(CursorBytes(2, 1, 1, 16));
  EXPECT_FALSE(r->ReadCursor(s.In()));
  EXPECT_EQ(cursor->GetHandle(), nullptr);
}

// Without the flag the object gets a painted surface (magenta where the AND
// bit is set) and the file's hot spot, which it draws the surface around.
TEST_F(CursorResourceTest, PaintedCursorsKeyTheAndMaskAndKeepTheHotSpot) {
  cJQRefPtr<cJQCursorResource> r(new cJQCursorResource());
  cJQRefPtr<cIJQCursor> cursor;
  ASSERT_TRUE(r->GetCursorObject(cursor.AsOutParam()));
  EXPECT_FALSE(cursor->GetUseWindowsCursor());
  Stream s(CursorBytes(2, 5, 7));
  ASSERT_TRUE(r->ReadCursor(s.In()));
  ExpectPaintedCursor(ImageOf(cursor.get()));
  sint16 x = 0, y = 0;
  cursor->GetHotSpot(&x, &y);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 7);
  // A 16 x 16 cursor is not painted: the object gets a blank surface.
  Stream small(CursorBytes(2, 1, 1, 16));
  EXPECT_TRUE(r->ReadCursor(small.In()));
  cDrawnSurface* blank = ImageOf(cursor.get());
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(blank->PixelAt(0, 15), 0u);
}

// The resource asks its cursor object first (so the unknown id is the
// object's), then answers its own interface, then the resource's ids; the
// cursor interface swaps the object, releasing the old one.
TEST_F(CursorResourceTest, InterfacesAnswerInOrderAndTheObjectCanBeSwapped) {
  cJQRefPtr<cJQCursorResource> r(new cJQCursorResource());
  cJQRefPtr<cIJQCursor> own;
  ASSERT_TRUE(r->GetCursorObject(own.AsOutParam()));
  cJQRefPtr<cIJQCursorResource> face;
  ASSERT_TRUE(r->QueryInterface(kIIDJQCursorResource, face.AsOutVoid()));
  const struct {
    const char* name;
    uint32 iid;
    void* want;
  } cases[] = {
      {"cursor", kIIDJQCursor, own.get()},
      {"unknown: the object's", kIIDJQUnknown, static_cast<cIJQUnknown*>(own.get())},
      {"cursor resource", kIIDJQCursorResource, face.get()},
      {"persistable resource", kIIDJQPersistResource, static_cast<cJQPersistResource*>(r.get())},
      {"other", kIIDJQDrawSurface, nullptr},
  };
  for (const auto& c : cases) {
    void* out = nullptr;
    EXPECT_EQ(r->QueryInterface(c.iid, &out), c.want != nullptr) << c.name;
    EXPECT_EQ(out, c.want) << c.name;
    if (out) static_cast<cIJQUnknown*>(out)->Release();  // each face starts with its unknown part
  }

  cJQRefPtr<cJQCursor> other(new cJQCursor());
  const uint32 before = other->AddRef() - 1;
  other->Release();
  EXPECT_EQ(own->AddRef(), 3u);  // ours, the resource's, this one
  own->Release();
  ASSERT_TRUE(face->SetCursorObject(other.get()));
  EXPECT_EQ(own->AddRef(), 2u) << "the old object is released";
  own->Release();
  EXPECT_EQ(other->AddRef(), before + 2) << "the new one is held";
  other->Release();
  cJQRefPtr<cJQCursor> got;
  ASSERT_TRUE(face->QueryCursorObject(kIIDJQCursor, got.AsOutVoid()));
  EXPECT_EQ(got.get(), other.get());

  // Without an object: nothing to ask or to read into; the unknown id is the
  // resource's again.
  ASSERT_TRUE(face->SetCursorObject(nullptr));
  cJQRefPtr<cIJQCursor> none;
  EXPECT_FALSE(face->GetCursorObject(none.AsOutParam()));
  Stream s(CursorBytes(2, 5, 7));
  EXPECT_FALSE(face->ReadCursor(s.In()));
  void* out = nullptr;
  ASSERT_TRUE(r->QueryInterface(kIIDJQUnknown, &out));
  EXPECT_EQ(out, static_cast<cIJQUnknown*>(static_cast<cJQPersistResource*>(r.get())));
  r->Release();
}

// The factory makes and reads cursor resources only, never writes, and reads
// a stream straight into a cursor object.
TEST_F(CursorResourceTest, FactoryServesCursorResourcesOnly) {
  cJQRefPtr<cJQCursorFactory> f(new cJQCursorFactory());
  const struct {
    const char* name;
    uint32 type, iid;
    bool made;
  } creates[] = {
      {"as cursor resource", kResTypeCursor, kIIDJQCursorResource, true},
      {"as persistable resource", kResTypeCursor, kIIDJQPersistResource, true},
      {"as its cursor", kResTypeCursor, kIIDJQCursor, true},
      {"image type", kResTypeImageResource, kIIDJQPersistResource, false},
  };
  for (const auto& c : creates) {
    void* out = nullptr;
    EXPECT_EQ(f->CreateResource(c.type, c.iid, &out), c.made) << c.name;
    if (out) static_cast<cIJQUnknown*>(out)->Release();
  }

  cJQRefPtr<cJQPersistResource> made;
  ASSERT_TRUE(f->CreateResource(kResTypeCursor, kIIDJQPersistResource, made.AsOutVoid()));
  Stream s(CursorBytes(2, 5, 7));
  EXPECT_TRUE(f->ReadFromStream(made.get(), s.In()));
  cJQRefPtr<cIJQCursor> cursor;
  ASSERT_TRUE(made->QueryInterface(kIIDJQCursor, cursor.AsOutVoid()));
  ExpectPaintedCursor(ImageOf(cursor.get()));
  cJQRefPtr<cJQImageResource> image(new cJQImageResource());
  Stream s2(CursorBytes(2, 5, 7));
  EXPECT_FALSE(f->ReadFromStream(image.get(), s2.In())) << "not a cursor resource";
  cJQRefPtr<cJQMemoryStream> sink(new cJQMemoryStream(true));
  EXPECT_FALSE(f->WriteToStream(made.get(), sink->Out()));

  cJQRefPtr<cIJQCursorFactory> face;
  ASSERT_TRUE(f->QueryInterface(kIIDJQCursorFactory, face.AsOutVoid()));
  cIJQCursor* read = nullptr;
  Stream s3(CursorBytes(2, 5, 7));
  ASSERT_TRUE(face->ReadCursorStream(&read, s3.In()));
  ASSERT_NE(read, nullptr);
  ExpectPaintedCursor(ImageOf(read));
  read->Release();
  // Without the drawing surfaces behind new surfaces there is nothing to show.
  JQImageSetSurfaceQuery(nullptr, nullptr);
  read = reinterpret_cast<cIJQCursor*>(1);
  Stream s4(CursorBytes(2, 5, 7));
  EXPECT_FALSE(face->ReadCursorStream(&read, s4.In()));
  EXPECT_EQ(read, nullptr);
}

// A cursor record in a package written here loads through the resource
// manager with the factory the image module's class table makes; the
// resource hands out its cursor object.
TEST_F(CursorResourceTest, ACursorRecordLoadsFromAPackage) {
  TempDir dir;
  cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
  package->Init();
  package->SetPath(cJQString(dir.File("cursors.package").c_str()));
  ASSERT_TRUE(package->Open(true, true));
  const cJQResourceKey key{kResTypeCursor, 0x7F000010, 0x42, 0};
  const Bytes file = CursorBytes(2, 5, 7);
  ASSERT_TRUE(package->WriteRecord(key, file.data(), uint32(file.size())));

  cJQRefPtr<cIJQPersistResourceFactory> factory;
  ASSERT_TRUE(JQGetImageModuleDirector()->CreateObject(kClsidJQCursorFactory, kIIDJQPersistResourceFactory,
                                                       factory.AsOutVoid()));
  cJQRefPtr<cJQResourceManager> manager(new cJQResourceManager());
  ASSERT_TRUE(manager->RegisterResourceFactory(kClsidJQCursorFactory, kResTypeCursor, factory.get()));
  manager->AddSegment(package.get());

  cJQRefPtr<cIJQCursor> cursor;
  ASSERT_TRUE(manager->GetResource(key, kIIDJQCursor, cursor.AsOutVoid()));
  ASSERT_TRUE(cursor);
  ExpectPaintedCursor(ImageOf(cursor.get()));
  sint16 x = 0, y = 0;
  cursor->GetHotSpot(&x, &y);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 7);
  cJQRefPtr<cIJQCursor> again;
  ASSERT_TRUE(manager->GetResource(key, kIIDJQCursor, again.AsOutVoid()));
  EXPECT_EQ(again.get(), cursor.get()) << "the cached resource's cursor";
  cJQRefPtr<cIJQCursor> missing;
  EXPECT_FALSE(manager->GetResource({kResTypeCursor, 0x7F000010, 0x43, 0}, kIIDJQCursor, missing.AsOutVoid()));
  manager->Stop();
  package->Close();
}

}  // namespace
