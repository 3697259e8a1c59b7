#pragma once
// Image resources kept by the resource system: the UI image (cUB3Buffer,
// type 0x856DDBAC) with its image-buffer service, the image resource
// (cJQImageResource, type 0x62B9DA24) with its service, each keeping its
// pixels in a drawing surface, and the cursor resource (type 0x686AA4B0)
// with its factory, which reads into a cursor object.
#include <string>
#include <vector>

#include "framework/util/JQResourceRecord.h"
#include "framework/util/JQStream.h"
#include "image/JQImageSurface.h"
#include "persist/JQPersistResource.h"

constexpr uint32 kResTypeImageBuffer = 0x856DDBAC;
constexpr uint32 kIIDJQUIImage = 0x06F1568E;
constexpr uint32 kClsidJQImageBufferService = 0x656DDC30;
constexpr uint32 kIIDJQImageBufferService = 0x656DDC26;
constexpr uint32 kResTypeImageResource = 0x62B9DA24;
constexpr uint32 kIIDJQImageResource = 0x22B9DA52;
constexpr uint32 kClsidJQImageResourceService = 0x22B9DA43;
constexpr uint32 kIIDJQImageResourceService = 0xA2C72982;
constexpr uint32 kImageSaveFormCompressed = 2;
constexpr uint32 kImageSaveFormBmp24 = 0x55D4FB53;
constexpr uint32 kResTypeCursor = 0x686AA4B0;
constexpr uint32 kIIDJQCursorResource = 0x88696706;
constexpr uint32 kClsidJQCursorFactory = 0xC8696797;
constexpr uint32 kIIDJQCursorFactory = 0x08696779;

class cIJQCursor;  // the framework's cursor object (framework/util/JQCursor.h)

// Error diffusion into 4-4-4-4 words of the UI image loaders (rows in
// serpentine order, error rows start at zero). `bytesPerPixel` 3 (blue,
// green, red; alpha nibble 15) or 4.
void JQDither4444Buffer(const uint8* rows, sint32 width, sint32 height, sint32 srcStride, sint32 bytesPerPixel,
                        bool bottomUp, uint8* out, sint32 outPitch, std::vector<uint32>& errors);

// The stored image form: {kind 1 raw or 2 compressed, size, width, height,
// pixel-format code, data}; ReadStoredImage also takes kind 0x856DDBAC
// (width, height, then 0xAARRGGBB colours). A new surface is handed out with
// one reference.
bool JQReadStoredImage(cJQIStream& stream, cIJQImageSurface** out);
bool JQWriteStoredImage(cIJQImageSurface* surface, cJQOStream& stream, bool compress);

// What the 2D drawing module installs when it starts: `query` asks the
// drawing surface behind a surface view for an interface; `wrap` makes a
// surface view (one reference) over an object that answers the
// drawing-surface interface. Null clears them.
using tJQImageSurfaceQuery = bool (*)(cIJQImageSurface* surface, uint32 iid, void** out);
using tJQImageSurfaceWrap = cIJQImageSurface* (*)(cIJQUnknown* drawSurface);
void JQImageSetSurfaceQuery(tJQImageSurfaceQuery query, tJQImageSurfaceWrap wrap);
// False when the surface has no drawing surface behind it or it does not
// answer the id.
bool JQImageQuerySurface(cIJQImageSurface* surface, uint32 iid, void** out);

// The class a UI image first asks the framework for (no module of this
// program registers it) and the interface it then takes from that surface.
constexpr uint32 kClsidJQUIImageSurface = 0xC470D326;
constexpr uint32 kIIDJQUIImageSurfaceLink = 0x12F;

// Bitmap resources of the program are BMP files "<id>.bmp" (decimal id) in
// the data folder's "Res/Bitmaps/" (the directory service's data folder), or
// in the folder given here (a text ending in a separator; null: the default).
void JQImageSetBitmapResourceFolder(const char* folder);

// A UI image: a persistable resource owning one drawing surface.
class cUB3Buffer : public cJQPersistResource {
 public:
  explicit cUB3Buffer(sint32 formatCode = 1);
  // kIIDJQUIImage: the UI image; then the resource ids; any other id is asked
  // of the surface (so a UI image also answers as its drawing surface).
  bool QueryInterface(uint32 iid, void** out) override;
  // The surface with a reference added (null when none).
  cIJQImageSurface* GetSurface();
  // Asks the surface for an interface.
  bool QuerySurface(uint32 iid, void** out);
  void SetSurface(cIJQImageSurface* surface);
  sint32 GetFormatCode() const { return mnFormatCode; }
  sint32 GetBitsPerPixel() const { return mnBitsPerPixel; }
  std::string GetDebugDescription() const;

  // BMP data (compression 0 or 8-bit run-length; 4, 8 or 24 bits) from a
  // byte image of the whole file, or true-colour Targa data; the surface is
  // made with the object's pixel format, or with the one given.
  bool LoadBMP(const uint8* data, uint64 size) { return LoadBMP(data, size, mnFormatCode, mnBitsPerPixel); }
  bool LoadBMP(const uint8* data, uint64 size, sint32 surfaceCode, sint32 surfaceBits);
  bool LoadBMPFile(const char* path, sint32 surfaceCode, sint32 surfaceBits);
  bool LoadTarga(const uint8* data, uint64 size);

 protected:
  ~cUB3Buffer() override;

 private:
  cIJQImageSurface* mpSurface = nullptr;
  cIJQUnknown* mpSurfaceLink = nullptr;  // the surface's interface 0x12F, when it has one
  sint32 mnFormatCode;
  sint32 mnBitsPerPixel;
  std::vector<uint32> mErrors;
};

// The image-buffer service: the second factory of UI images, plus loading
// and storing operations.
class cJQImageBufferService : public cJQPersistResourceFactory {
 public:
  // kIIDJQImageBufferService: the service itself; then the factory's ids.
  bool QueryInterface(uint32 iid, void** out) override;
  bool CreateResourceEx(uint32 type, uint32 iid, void** out, uint32 extra1, uint32 extra2) override;
  bool CreateResource(uint32 type, uint32 iid, void** out) override;
  // BMP first; when that fails the same bytes as Targa.
  bool ReadFromStream(cIJQUnknown* resource, cJQIStream& stream) override;
  bool WriteToStream(cIJQUnknown*, cJQOStream&) override { return false; }

  bool LoadBitmapFile(const char* path, cIJQImageSurface** out, sint32 formatCode, sint32 bitsPerPixel);
  // The program's bitmap with that id (see JQImageSetBitmapResourceFolder):
  // only 24-bit bitmaps into 16-bit surfaces; a pooled drawing surface of the
  // bitmap's size and the given format goes into the holder.
  bool LoadBitmapResource(uint32 resourceId, cJQRefPtr<cIJQImageSurface>& holder, sint32 formatCode,
                          sint32 bitsPerPixel);
  bool ReadImage(cIJQImageSurface** out, cJQIStream& stream) { return JQReadStoredImage(stream, out); }
  bool WriteImage(cIJQImageSurface* surface, cJQOStream& stream, bool compress) {
    return JQWriteStoredImage(surface, stream, compress);
  }
  void SetDefaultFormat(sint32 code, sint32 bits) {
    mnDefaultCode = code;
    mnDefaultBits = bits;
  }

 private:
  sint32 mnDefaultCode = 1;
  sint32 mnDefaultBits = 0;
};

// An image resource: loads BMP files, the stored forms and colour lists;
// saves the compressed stored form or a 24-bit BMP.
class cJQImageResource : public cJQPersistResource {
 public:
  cJQImageResource();
  bool QueryInterface(uint32 iid, void** out) override;
  cIJQImageSurface* GetSurface();  // reference added
  bool SetSurface(cIJQImageSurface* surface);
  bool Load(cJQIStream& stream, sint32 formatCode, sint32 bitsPerPixel);
  bool Save(cJQOStream& stream, uint32 form);

 protected:
  ~cJQImageResource() override;

 private:
  cIJQImageSurface* mpSurface = nullptr;
};

class cJQImageResourceService : public cJQPersistResourceFactory {
 public:
  // kIIDJQImageResourceService: the service itself; then the factory's ids.
  bool QueryInterface(uint32 iid, void** out) override;
  bool CreateResource(uint32 type, uint32 iid, void** out) override;
  bool ReadFromStream(cIJQUnknown* resource, cJQIStream& stream) override;
  bool WriteToStream(cIJQUnknown* resource, cJQOStream& stream) override;
  bool ReadImageStream(cIJQImageSurface** out, cJQIStream& stream);
  bool WriteImageStream(cIJQImageSurface* surface, cJQOStream& stream);
  // A loose file read and written as one record (the whole file).
  bool ReadImageFile(const char* path, cIJQImageSurface** out, sint32 formatCode, sint32 bitsPerPixel);
  bool WriteImageFile(const char* path, cIJQImageSurface* surface);
  // Bitmap resources of a module or of the executable. Linux executables
  // carry none, so both fail as a missing resource id would.
  bool LoadModuleBitmap(void* module, uint32 resourceId, cIJQImageSurface** out);
  bool LoadBitmap(uint32 resourceId, cIJQImageSurface** out, sint32 ignored, sint32 formatCode);
  void SetDefaultPixelFormat(sint32 code, sint32 bits) {
    mnCode = code;
    mnBits = bits;
  }
  bool PushSaveForm(uint32 form) {
    mForms.push_back(form);
    return true;
  }
  bool PopSaveForm() {
    if (mForms.size() <= 1) return false;
    mForms.pop_back();
    return true;
  }
  uint32 GetSaveForm() const { return mForms.empty() ? kImageSaveFormCompressed : mForms.back(); }

 private:
  sint32 mnCode = 3, mnBits = 16;
  std::vector<uint32> mForms{kImageSaveFormCompressed};
};

// The cursor resource's own interface (kIIDJQCursorResource).
class cIJQCursorResource : public cIJQUnknown {
 public:
  // Holds the object (a reference added) and releases the one held before; true.
  virtual bool SetCursorObject(cIJQUnknown* object) = 0;
  // The held object's cursor interface (kIIDJQCursor), a reference added.
  virtual bool GetCursorObject(cIJQCursor** out) = 0;
  virtual bool QueryCursorObject(uint32 iid, void** out) = 0;
  virtual bool ReadCursor(cJQIStream& stream) = 0;

 protected:
  ~cIJQCursorResource() = default;
};

// A mouse cursor read from a ".cur" (or ".ico") image into the cursor object
// it owns (a cJQCursor made with the resource): a Windows cursor made from
// the masks when the object shows Windows cursors, else a 32 x 32 surface
// painted with a magenta colour key.
class cJQCursorResource : public cJQPersistResource {
 public:
  cJQCursorResource();
  // The cursor object first, then kIIDJQCursorResource, then the resource's ids.
  bool QueryInterface(uint32 iid, void** out) override;
  bool SetCursorObject(cIJQUnknown* object);
  bool GetCursorObject(cIJQCursor** out);
  bool QueryCursorObject(uint32 iid, void** out);
  // False without a cursor object. Under the Windows-cursor flag, true when a
  // cursor was made; otherwise true when the cursor object got a surface.
  bool ReadCursor(cJQIStream& stream);

 protected:
  ~cJQCursorResource() override;

 private:
  class cFace final : public cIJQCursorResource {
   public:
    explicit cFace(cJQCursorResource* owner) : mpOwner(owner) {}
    bool QueryInterface(uint32 iid, void** out) override { return mpOwner->QueryInterface(iid, out); }
    uint32 AddRef() override { return mpOwner->AddRef(); }
    uint32 Release() override { return mpOwner->Release(); }
    bool SetCursorObject(cIJQUnknown* object) override { return mpOwner->SetCursorObject(object); }
    bool GetCursorObject(cIJQCursor** out) override { return mpOwner->GetCursorObject(out); }
    bool QueryCursorObject(uint32 iid, void** out) override { return mpOwner->QueryCursorObject(iid, out); }
    bool ReadCursor(cJQIStream& stream) override { return mpOwner->ReadCursor(stream); }

   private:
    cJQCursorResource* mpOwner;
  };
  cFace mFace{this};
  cIJQUnknown* mpObject = nullptr;
};

// The cursor factory's own interface (kIIDJQCursorFactory).
class cIJQCursorFactory : public cIJQUnknown {
 public:
  // Reads a cursor into a new resource and hands out its cursor object
  // (kIIDJQCursor, one reference); true on success.
  virtual bool ReadCursorStream(cIJQCursor** out, cJQIStream& stream) = 0;

 protected:
  ~cIJQCursorFactory() = default;
};

// Makes and reads cursor resources (type 0x686AA4B0); they are not saved.
class cJQCursorFactory final : public cJQPersistResourceFactory, public cIJQCursorFactory {
 public:
  // kIIDJQCursorFactory, then the factory's ids.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQPersistResourceFactory::AddRef(); }
  uint32 Release() override { return cJQPersistResourceFactory::Release(); }
  bool CreateResource(uint32 type, uint32 iid, void** out) override;
  bool ReadFromStream(cIJQUnknown* resource, cJQIStream& stream) override;
  bool WriteToStream(cIJQUnknown*, cJQOStream&) override { return false; }
  bool ReadCursorStream(cIJQCursor** out, cJQIStream& stream) override;
};
