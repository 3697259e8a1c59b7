// Surfaces, textures, vertex and index buffers and vertex declarations.
#include <algorithm>
#include <cstring>

#include "platform/d3d9/JQD3D9Device.h"

namespace nJQD3D9 {

// ---- Device children ------------------------------------------------------------------------
cDeviceChild::cDeviceChild(cDevice* device) : mDevice(device) { mDevice->AddRef(); }
// Tears down in a fixed order. Private interface references go first, then the video memory charge
// is refunded through mDevice, and the device reference goes last because that Release may destroy
// the device.
cDeviceChild::~cDeviceChild() {
  for (sPrivate& p : mPrivate)
    if (p.unknown) p.unknown->Release();
  if (mVideoBytes) mDevice->RefundVideoMemory(mVideoBytes);
  if (mHold) mDevice->Release();
}
// Stores a copy of the caller's bytes or, with D3DSPD_IUNKNOWN, one counted interface pointer. In
// the second case data points to the pointer, so size must be exactly sizeof(IUnknown*).
HRESULT cDeviceChild::SetPrivate(const GUID& tag, const void* data, DWORD size, DWORD flags) {
  if (!data && size != 0) return D3DERR_INVALIDCALL;
  if ((flags & D3DSPD_IUNKNOWN) && (!data || size != sizeof(IUnknown*))) return D3DERR_INVALIDCALL;
  // A tag has at most one entry, so an earlier value is dropped before the new one is added. The
  // not-found result for a fresh tag is deliberately ignored.
  FreePrivate(tag);
  sPrivate p{tag, {}, nullptr};
  if (flags & D3DSPD_IUNKNOWN) {
    p.unknown = *static_cast<IUnknown* const*>(data);
    if (p.unknown) p.unknown->AddRef();
  } else {
    p.bytes.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
  }
  mPrivate.push_back(std::move(p));
  return D3D_OK;
}
// Works as a two-step query. A null data pointer only reports the size, and a buffer that is too
// small gets D3DERR_MOREDATA with the needed size. For 12 stored bytes and *size of 8, *size
// becomes 12 and nothing is copied.
HRESULT cDeviceChild::GetPrivate(const GUID& tag, void* data, DWORD* size) const {
  if (!size) return D3DERR_INVALIDCALL;
  for (const sPrivate& p : mPrivate) {
    if (!JQD3D9SameIID(p.tag, tag)) continue;
    const DWORD needed = p.unknown ? DWORD(sizeof(IUnknown*)) : DWORD(p.bytes.size());
    if (!data) {
      *size = needed;
      return D3D_OK;
    }
    if (*size < needed) {
      *size = needed;
      return D3DERR_MOREDATA;
    }
    *size = needed;
    if (p.unknown) {
      // The caller receives its own reference and must release it; the stored one stays with the
      // entry.
      p.unknown->AddRef();
      *static_cast<IUnknown**>(data) = p.unknown;
    } else if (needed) {
      std::memcpy(data, p.bytes.data(), needed);
    }
    return D3D_OK;
  }
  return D3DERR_NOTFOUND;
}
HRESULT cDeviceChild::FreePrivate(const GUID& tag) {
  for (auto it = mPrivate.begin(); it != mPrivate.end(); ++it) {
    if (!JQD3D9SameIID(it->tag, tag)) continue;
    if (it->unknown) it->unknown->Release();
    // Erasing invalidates the iterator, so the loop must return here. Tags are unique, so there is
    // no second match to look for.
    mPrivate.erase(it);
    return D3D_OK;
  }
  return D3DERR_NOTFOUND;
}
// Gives up the reference taken in the constructor while keeping the mDevice pointer. From then on
// the device has to outlive this object, since its methods and destructor still use mDevice.
void cDeviceChild::DropDeviceHold() {
  if (mHold) {
    // Cleared before the Release, which may destroy the device and this object with it; the
    // destructor then sees no hold and does not release a second time.
    mHold = false;
    mDevice->Release();
  }
}
HRESULT cDeviceChild::GetDeviceRef(IDirect3DDevice9** out) const {
  if (!out) return D3DERR_INVALIDCALL;
  mDevice->AddRef();
  *out = mDevice;
  return D3D_OK;
}

namespace {
// The interfaces common to the resource classes below; each Answers() adds its own on top of
// these.
bool IsResourceIID(const IID& iid) {
  return JQD3D9SameIID(iid, IID_IUnknown) || JQD3D9SameIID(iid, IID_IDirect3DResource9);
}
// Defines one level of the texture currently bound. Storage is RGBA8 whatever the Direct3D format,
// and a null argb reserves the level without filling it.
void SetGLLevel(GLenum target, GLint level, UINT w, UINT h, const void* argb) {
  glTexImage2D(target, level, GL_RGBA8, GLsizei(w), GLsizei(h), 0, GL_BGRA, GL_UNSIGNED_BYTE, argb);
}
}  // namespace

// ---- Surfaces ---------------------------------------------------------------------------------
cSurface::cSurface(cDevice* device, const D3DSURFACE_DESC& desc, bool lockable)
    : cDeviceChild(device), mDesc(desc), mLockable(lockable) {}

cSurface::~cSurface() {
  Device()->ForgetSurface(this);
  // GL names can only be deleted with the device's context current. A surface that merely borrows
  // its texture's GL name has to leave the deletion to that texture.
  if (mOwnsGL && Device()->MakeCurrent()) {
    if (mGLTexture) {
      glDeleteTextures(1, &mGLTexture);
      JQD3D9GLShadow().ForgetTextures();
    }
    if (mGLRenderbuffer) glDeleteRenderbuffers(1, &mGLRenderbuffer);
  }
  // Balances the device's count of default-pool objects. Levels of a texture are not counted one
  // by one, because the texture registers itself once for all of them.
  if (mDesc.Pool == D3DPOOL_DEFAULT && !mContainer && mOwnsGL && mCountsForReset) Device()->RemoveDefaultPoolObject();
}

namespace {
// A reference to an object the device owns, taken outside the device: it holds the device too.
template <class T>
ULONG AddOutsideRef(T* object, cDevice* device) {
  // The device is held in addition to the object, so a caller who keeps only, say, a device-owned
  // surface still keeps the device alive.
  if (object->OwnedByDevice()) device->AddRef();
  return object->DeviceAddRef();
}
// Lets go of such a reference; the device may go with it (and take the object along).
template <class T>
ULONG ReleaseOutsideRef(T* object, cDevice* device) {
  // Ownership is read before anything is released, since the object may be gone afterwards. The
  // count is saved in n for the same reason: after the device's Release neither object nor device
  // may be touched.
  if (!object->OwnedByDevice()) return object->DeviceRelease();
  const ULONG n = object->DeviceRelease();
  device->Release();
  return n;
}
}  // namespace

ULONG cSurface::AddRef() {
  // A texture level has no lifetime of its own: references to it count on the texture, so holding
  // any level keeps the whole texture and its sibling levels alive.
  if (mContainer) return mContainer->AsUnknown()->AddRef();
  return AddOutsideRef(this, Device());
}
ULONG cSurface::Release() {
  if (mContainer) return mContainer->AsUnknown()->Release();
  return ReleaseOutsideRef(this, Device());
}
// Counts a reference without also holding the device. AddOutsideRef builds on this, and the device
// can use it for its own references without keeping itself alive in a circle.
ULONG cSurface::DeviceAddRef() {
  if (mContainer) return mContainer->AsUnknown()->AddRef();
  return cRefObject<IDirect3DSurface9>::AddRef();
}
ULONG cSurface::DeviceRelease() {
  if (mContainer) return mContainer->AsUnknown()->Release();
  return cRefObject<IDirect3DSurface9>::Release();
}

bool cSurface::Answers(const IID& iid) const {
  return IsResourceIID(iid) || JQD3D9SameIID(iid, IID_IDirect3DSurface9);
}

HRESULT cSurface::GetContainer(const IID& iid, void** container) {
  if (!container) return D3DERR_INVALIDCALL;
  // A level reports its texture and a standalone surface reports the device. Both go through
  // QueryInterface, so the result is counted and an unsupported iid fails there.
  if (mContainer) return mContainer->AsUnknown()->QueryInterface(iid, container);
  return Device()->QueryInterface(iid, container);
}

HRESULT cSurface::GetDesc(D3DSURFACE_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = mDesc;
  return D3D_OK;
}

// Allocates the system-memory copy on first use, filled with zeros, so surfaces that live only in
// OpenGL cost no memory. The row count comes from D3DFormatRows because block-compressed formats
// store rows of blocks instead of pixel rows.
std::vector<BYTE>& cSurface::Memory() {
  if (mMemory.empty()) mMemory.assign(size_t(Pitch()) * D3DFormatRows(mDesc.Format, mDesc.Height), 0);
  return mMemory;
}

HRESULT cSurface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (!locked) return D3DERR_INVALIDCALL;
  // The output is cleared before the remaining checks, so a failed lock leaves a null pointer and
  // no stale address.
  locked->pBits = nullptr;
  locked->Pitch = 0;
  // Only one lock at a time is allowed on a surface, unlike buffers, which count nested locks.
  if (!mLockable || mLocked) return D3DERR_INVALIDCALL;
  if (rect) {
    // Empty and inverted rectangles are refused. The right and bottom edges are exclusive, so on a
    // 64 pixel wide surface right may be 64 but not 65.
    if (rect->left < 0 || rect->top < 0 || rect->right <= rect->left || rect->bottom <= rect->top ||
        UINT(rect->right) > mDesc.Width || UINT(rect->bottom) > mDesc.Height)
      return D3DERR_INVALIDCALL;
    // Blocks cover 4x4 pixels, so a rectangle must start on a multiple of 4 both ways. OR-ing the
    // edges tests both at once: left 8 and top 6 give 14, whose low bits are 2, and the lock is
    // refused.
    if (D3DFormatIsBlockCompressed(mDesc.Format) && ((rect->left | rect->top) & 3) != 0) return D3DERR_INVALIDCALL;
  }
  // The current pixels of a render target are in OpenGL, so they are fetched into memory before
  // the caller gets a pointer to it.
  if (IsRenderTarget() && mGLTexture) ReadFromGL();
  std::vector<BYTE>& mem = Memory();
  size_t offset = 0;
  if (rect) {
    // For compressed formats top / 4 picks the block row, and the pitch of a surface as wide as
    // the left edge gives the bytes to skip within it. For DXT1 with left 8 and top 4, that is one
    // pitch plus two 8-byte blocks.
    if (D3DFormatIsBlockCompressed(mDesc.Format))
      offset = size_t(rect->top / 4) * Pitch() + D3DFormatPitch(mDesc.Format, UINT(rect->left));
    else
      offset = size_t(rect->top) * Pitch() + size_t(rect->left) * D3DFormatBytesPerPixel(mDesc.Format);
  }
  locked->pBits = mem.data() + offset;
  locked->Pitch = int(Pitch());
  mLocked = true;
  mLockFlags = flags;
  return D3D_OK;
}

HRESULT cSurface::UnlockRect() {
  if (!mLocked) return D3DERR_INVALIDCALL;
  mLocked = false;
  // A read-only lock promises no changes, so the upload is skipped.
  if (mLockFlags & D3DLOCK_READONLY) return D3D_OK;
  if (mContainer) {
    // The whole level is uploaded, even when only a rectangle was locked. Textures without a GL
    // copy keep the change in memory alone.
    if (mContainer->mHasGL) mContainer->UploadLevel(mFace, mLevel);
  } else if (IsRenderTarget() && mGLTexture) {
    WriteToGL();
  }
  return D3D_OK;
}

// Fills out with width x height pixels in A8R8G8B8 order, top row first as stored. Render targets
// are read from OpenGL, other surfaces from memory. On failure, as for depth surfaces, out is
// already sized and may be zero or partly filled.
bool cSurface::ReadARGB(std::vector<DWORD>& out) {
  const UINT w = mDesc.Width, h = mDesc.Height;
  out.assign(size_t(w) * h, 0);
  if (IsDepthStencil()) return false;
  if (IsRenderTarget() && mGLTexture) {
    if (!Device()->MakeCurrent()) return false;
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    GLint previous = 0;
    // The caller's read framebuffer is remembered and bound again below, so reading a surface does
    // not disturb the drawing state.
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, mGLTarget, mGLTexture, mGLLevel);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_BGRA, GL_UNSIGNED_BYTE, out.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous));
    glDeleteFramebuffers(1, &fbo);
    // These formats have no alpha channel but their GL storage does, so whatever was drawn there
    // is replaced by opaque alpha.
    if (mDesc.Format == D3DFMT_X8R8G8B8 || mDesc.Format == D3DFMT_R5G6B5 || mDesc.Format == D3DFMT_X1R5G5B5)
      for (DWORD& p : out) p |= 0xff000000u;
    return true;
  }
  const std::vector<BYTE>& mem = Memory();
  if (D3DFormatIsBlockCompressed(mDesc.Format)) {
    // Sizes are rounded up to whole blocks: a width of 5 gives (5 + 3) / 4 = 2 blocks. The test in
    // the inner loop then drops the padding pixels, keeping only column 4 of the second block.
    const UINT bw = (w + 3) / 4, bh = (h + 3) / 4, bytes = mDesc.Format == D3DFMT_DXT1 ? 8 : 16;
    DWORD block[16];
    for (UINT by = 0; by < bh; ++by)
      for (UINT bx = 0; bx < bw; ++bx) {
        D3DDecodeBlock(mDesc.Format, mem.data() + size_t(by) * Pitch() + size_t(bx) * bytes, block);
        for (UINT y = 0; y < 4; ++y)
          for (UINT x = 0; x < 4; ++x)
            if (by * 4 + y < h && bx * 4 + x < w) out[size_t(by * 4 + y) * w + bx * 4 + x] = block[y * 4 + x];
      }
    return true;
  }
  for (UINT y = 0; y < h; ++y)
    if (!D3DConvertToARGB(mDesc.Format, mem.data() + size_t(y) * Pitch(), out.data() + size_t(y) * w, w)) return false;
  return true;
}

// The reverse of ReadARGB: takes at least width x height pixels and stores them where the surface
// keeps its current contents, the GL texture for render targets and memory for the others.
bool cSurface::WriteARGB(const std::vector<DWORD>& in) {
  const UINT w = mDesc.Width, h = mDesc.Height;
  if (in.size() < size_t(w) * h || IsDepthStencil()) return false;
  if (IsRenderTarget() && mGLTexture) {
    if (!Device()->MakeCurrent()) return false;
    JQD3D9GLShadow().ForgetTextures();  // binds on the active unit
    // Binding needs the whole cube map as target, while the upload below names the single face
    // held in mGLTarget.
    glBindTexture(mGLTarget == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP, mGLTexture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(mGLTarget, mGLLevel, 0, 0, GLsizei(w), GLsizei(h), GL_BGRA, GL_UNSIGNED_BYTE, in.data());
    return true;
  }
  if (D3DFormatIsBlockCompressed(mDesc.Format)) return false;  // no block encoder in the device
  std::vector<BYTE>& mem = Memory();
  for (UINT y = 0; y < h; ++y)
    if (!D3DConvertFromARGB(mDesc.Format, in.data() + size_t(y) * w, mem.data() + size_t(y) * Pitch(), w))
      return false;
  // The memory of a texture level is only the source; its GL copy must be refreshed for drawing to
  // see the change.
  if (mContainer && mContainer->mHasGL) mContainer->UploadLevel(mFace, mLevel);
  return true;
}

// Brings the memory copy up to date, converting from ARGB to the surface's own format. If the
// pixels cannot be read, memory keeps its earlier contents.
void cSurface::ReadFromGL() {
  std::vector<DWORD> argb;
  if (!ReadARGB(argb)) return;
  std::vector<BYTE>& mem = Memory();
  for (UINT y = 0; y < mDesc.Height; ++y)
    D3DConvertFromARGB(mDesc.Format, argb.data() + size_t(y) * mDesc.Width, mem.data() + size_t(y) * Pitch(),
                       mDesc.Width);
}

// Sends the memory copy to OpenGL after a writable lock. Callers check for a GL render target
// first, because otherwise WriteARGB would only write back into the same memory.
void cSurface::WriteToGL() {
  std::vector<DWORD> argb(size_t(mDesc.Width) * mDesc.Height);
  std::vector<BYTE>& mem = Memory();
  for (UINT y = 0; y < mDesc.Height; ++y)
    D3DConvertToARGB(mDesc.Format, mem.data() + size_t(y) * Pitch(), argb.data() + size_t(y) * mDesc.Width,
                     mDesc.Width);
  WriteARGB(argb);
}

cSurface* JQD3D9SurfaceImpl(IDirect3DSurface9* surface) { return static_cast<cSurface*>(surface); }

// ---- Textures ---------------------------------------------------------------------------------
cBaseTextureImpl::cBaseTextureImpl(cDevice* device, bool cube, UINT width, UINT height, UINT levels, DWORD usage,
                                   D3DFORMAT format, D3DPOOL pool)
    : cDeviceChild(device), mCube(cube), mWidth(width), mHeight(height), mLevels(levels), mUsage(usage),
      mFormat(format), mPool(pool) {
  // Only default and managed textures get a GL texture; those in other pools live in memory and
  // serve as copy sources or targets.
  mHasGL = pool == D3DPOOL_DEFAULT || pool == D3DPOOL_MANAGED;
  const UINT faces = cube ? 6 : 1;
  // Textures in video memory that are not dynamic cannot be locked; render-target textures
  // are drawn into and read back through the device.
  const bool lockable = !(pool == D3DPOOL_DEFAULT && !(usage & D3DUSAGE_DYNAMIC)) && !(usage & D3DUSAGE_RENDERTARGET);
  const GLenum base = cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
  if (mHasGL && device->MakeCurrent()) {
    glGenTextures(1, &mGLTexture);
    JQD3D9GLShadow().ForgetTextures();  // binds on the active unit
    glBindTexture(base, mGLTexture);
    glTexParameteri(base, GL_TEXTURE_BASE_LEVEL, 0);
    // Limits sampling to the levels that exist. Without it OpenGL expects a chain down to 1x1 and
    // treats a shorter one as incomplete.
    glTexParameteri(base, GL_TEXTURE_MAX_LEVEL, GLint(levels - 1));
    // Render-target textures of formats without alpha hold whatever alpha was drawn; like
    // every texture of such a format they sample with alpha 1.
    // X8R8G8B8 levels are also uploaded with the bytes as they lie, whatever their alpha.
    if (format == D3DFMT_X8R8G8B8 ||
        ((usage & D3DUSAGE_RENDERTARGET) && (format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5)))
      glTexParameteri(base, GL_TEXTURE_SWIZZLE_A, GL_ONE);
  }
  for (UINT f = 0; f < faces; ++f)
    for (UINT l = 0; l < levels; ++l) {
      D3DSURFACE_DESC d{};
      d.Format = format;
      d.Type = D3DRTYPE_SURFACE;
      d.Usage = usage;
      d.Pool = pool;
      // Each level halves the size but never falls below 1: an 8x2 texture has levels of 8x2, 4x1,
      // 2x1 and 1x1.
      d.Width = std::max(1u, width >> l);
      d.Height = std::max(1u, height >> l);
      auto* s = new cSurface(device, d, lockable);
      s->mContainer = this;
      s->mFace = f;
      s->mLevel = l;
      if (mHasGL) {
        s->mGLTexture = mGLTexture;
        // The six face targets are consecutive in the order +X, -X, +Y, -Y, +Z, -Z, the same as
        // D3DCUBEMAP_FACES, so face 2 is +Y in both.
        s->mGLTarget = cube ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f) : GL_TEXTURE_2D;
        s->mGLLevel = GLint(l);
        SetGLLevel(s->mGLTarget, GLint(l), d.Width, d.Height, nullptr);
      }
      // Surfaces are stored face by face with the levels of a face together: with 4 levels, level
      // 2 of face 1 is entry 6.
      mSurfaces.push_back(s);
    }
  if (pool == D3DPOOL_DEFAULT) device->AddDefaultPoolObject();
}

cBaseTextureImpl::~cBaseTextureImpl() {
  Device()->ForgetTexture(this);
  for (cSurface* s : mSurfaces) {
    // The links are cut before the release. With mContainer set, the surface would forward calls
    // to this dying texture, and the shared GL name is deleted once, below.
    s->mContainer = nullptr;
    s->mGLTexture = 0;
    // Names the base class so that the surface's own count drops directly, bypassing the
    // forwarding and device handling of cSurface::Release.
    s->cRefObject<IDirect3DSurface9>::Release();
  }
  if (mGLTexture && Device()->MakeCurrent()) {
    glDeleteTextures(1, &mGLTexture);
    JQD3D9GLShadow().ForgetTextures();
  }
  if (mPool == D3DPOOL_DEFAULT) Device()->RemoveDefaultPoolObject();
}

void cBaseTextureImpl::UploadLevel(UINT face, UINT level) {
  if (!mHasGL || !Device()->MakeCurrent()) return;
  cSurface* s = Surface(face, level);
  const UINT w = s->Desc().Width, h = s->Desc().Height;
  JQD3D9GLShadow().ForgetTextures();  // binds on the active unit
  glBindTexture(mCube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, mGLTexture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // The level's storage was made with the texture: the bytes replace it whole.
  // Formats OpenGL reads as they lie go up from the surface's memory (X8R8G8B8
  // samples alpha 1 by the texture's swizzle); the others through ARGB.
  GLenum glFormat = 0;
  // A render target's pixels are current in OpenGL and not in memory, so its memory is not used as
  // a direct source.
  if (!s->IsRenderTarget() || !s->mGLTexture) {
    if (mFormat == D3DFMT_A8R8G8B8 || mFormat == D3DFMT_X8R8G8B8) glFormat = GL_BGRA;
    else if (mFormat == D3DFMT_A8B8G8R8) glFormat = GL_RGBA;
  }
  // The direct path needs tightly packed rows of 4 bytes per pixel, because no GL row length is
  // set here. A 16 pixel wide level must have a pitch of 64.
  if (glFormat && s->Pitch() == w * 4) {
    glTexSubImage2D(s->mGLTarget, GLint(level), 0, 0, GLsizei(w), GLsizei(h), glFormat, GL_UNSIGNED_BYTE,
                    s->Memory().data());
  } else {
    std::vector<DWORD> argb;
    if (!s->ReadARGB(argb)) return;
    glTexSubImage2D(s->mGLTarget, GLint(level), 0, 0, GLsizei(w), GLsizei(h), GL_BGRA, GL_UNSIGNED_BYTE, argb.data());
  }
  // Only a change of the top level rebuilds the chain, since the smaller levels are derived from
  // it.
  if (level == 0 && (mUsage & D3DUSAGE_AUTOGENMIPMAP)) glGenerateMipmap(mCube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D);
}

void cBaseTextureImpl::UploadAll() {
  for (UINT f = 0; f < (mCube ? 6u : 1u); ++f)
    for (UINT l = 0; l < mLevels; ++l) UploadLevel(f, l);
}

cBaseTextureImpl* JQD3D9TextureImpl(IDirect3DBaseTexture9* texture) {
  if (!texture) return nullptr;
  // The type decides which class to cast to. The casts are unchecked, so the pointer must come
  // from this implementation.
  if (texture->GetType() == D3DRTYPE_CUBETEXTURE) return static_cast<cCubeTexture*>(texture);
  return static_cast<cTexture*>(texture);
}

bool cTexture::Answers(const IID& iid) const {
  return IsResourceIID(iid) || JQD3D9SameIID(iid, IID_IDirect3DBaseTexture9) ||
         JQD3D9SameIID(iid, IID_IDirect3DTexture9);
}
DWORD cTexture::SetLOD(DWORD lod) {
  DWORD old = mLOD;
  // Only managed textures keep a LOD; others ignore the call and return the old value. It is
  // clamped to the last level, so 9 on a 4-level texture becomes 3.
  if (mPool == D3DPOOL_MANAGED) mLOD = std::min(lod, mLevels - 1);
  return old;
}
void cTexture::GenerateMipSubLevels() {
  if (mHasGL && Device()->MakeCurrent()) {
    JQD3D9GLShadow().ForgetTextures();  // binds on the active unit
    glBindTexture(GL_TEXTURE_2D, mGLTexture);
    glGenerateMipmap(GL_TEXTURE_2D);
  }
}
HRESULT cTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (level >= mLevels || !desc) return D3DERR_INVALIDCALL;
  return Surface(0, level)->GetDesc(desc);
}
HRESULT cTexture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (level >= mLevels) return D3DERR_INVALIDCALL;
  *surface = Surface(0, level);
  // The reference is taken on the texture, which is where the surface's Release will drop it.
  AddRef();
  return D3D_OK;
}
HRESULT cTexture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (level >= mLevels) return D3DERR_INVALIDCALL;
  return Surface(0, level)->LockRect(locked, rect, flags);
}
HRESULT cTexture::UnlockRect(UINT level) {
  if (level >= mLevels) return D3DERR_INVALIDCALL;
  return Surface(0, level)->UnlockRect();
}

bool cCubeTexture::Answers(const IID& iid) const {
  return IsResourceIID(iid) || JQD3D9SameIID(iid, IID_IDirect3DBaseTexture9) ||
         JQD3D9SameIID(iid, IID_IDirect3DCubeTexture9);
}
DWORD cCubeTexture::SetLOD(DWORD lod) {
  DWORD old = mLOD;
  if (mPool == D3DPOOL_MANAGED) mLOD = std::min(lod, mLevels - 1);
  return old;
}
HRESULT cCubeTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (level >= mLevels || !desc) return D3DERR_INVALIDCALL;
  return Surface(0, level)->GetDesc(desc);
}
HRESULT cCubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  // The enumeration is unsigned in use as an index, so one upper bound is enough to keep it within
  // the six faces.
  if (level >= mLevels || face > D3DCUBEMAP_FACE_NEGATIVE_Z) return D3DERR_INVALIDCALL;
  *surface = Surface(face, level);
  AddRef();
  return D3D_OK;
}
HRESULT cCubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                               DWORD flags) {
  if (level >= mLevels || face > D3DCUBEMAP_FACE_NEGATIVE_Z) return D3DERR_INVALIDCALL;
  return Surface(face, level)->LockRect(locked, rect, flags);
}
HRESULT cCubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level) {
  if (level >= mLevels || face > D3DCUBEMAP_FACE_NEGATIVE_Z) return D3DERR_INVALIDCALL;
  return Surface(face, level)->UnlockRect();
}

// ---- Buffers -----------------------------------------------------------------------------------
cBufferData::~cBufferData() {
  if (mGL) {
    glDeleteBuffers(1, &mGL);
    // OpenGL may give a deleted name to a later buffer, so the generation moves on to mark
    // remembered names as outdated.
    ++JQD3D9GLShadow().bufferGeneration;
  }
}

// Hands out a pointer into the memory copy and records the range to send later; nothing reaches
// OpenGL until Upload.
HRESULT cBufferData::Lock(UINT offset, UINT size, void** data, DWORD flags) {
  if (!data) return D3DERR_INVALIDCALL;
  *data = nullptr;
  // Compares size with the room left instead of adding it to offset, which could wrap around. In a
  // 100-byte buffer, offset 60 leaves 40 bytes, so size 50 is refused.
  if (offset > mBytes.size() || (size != 0 && (offset == mBytes.size() || size > mBytes.size() - offset)))
    return D3DERR_INVALIDCALL;
  // A size of 0 means everything from offset to the end.
  if (size == 0) size = UINT(mBytes.size()) - offset;
  if ((flags & D3DLOCK_READONLY) && (flags & D3DLOCK_DISCARD)) return D3DERR_INVALIDCALL;
  if (!(flags & D3DLOCK_READONLY)) {
    // Discard counts only for dynamic buffers; on others it is treated as an ordinary write of the
    // locked range.
    if ((flags & D3DLOCK_DISCARD) && (mUsage & D3DUSAGE_DYNAMIC)) {
      mDiscarded = true;
      mDirtyBegin = 0;
      mDirtyEnd = UINT(mBytes.size());
    } else if (mDirtyBegin == mDirtyEnd) {
      mDirtyBegin = offset;
      mDirtyEnd = offset + size;
    } else {
      // Several locks merge into one covering range: 0-16 and 64-80 become 0-80. Sending the bytes
      // between is harmless because memory holds the full contents.
      mDirtyBegin = std::min(mDirtyBegin, offset);
      mDirtyEnd = std::max(mDirtyEnd, offset + size);
    }
  }
  ++mLocks;
  *data = mBytes.data() + offset;
  return D3D_OK;
}

HRESULT cBufferData::Unlock() {
  if (mLocks == 0) return D3DERR_INVALIDCALL;
  --mLocks;
  return D3D_OK;
}

// Leaves the buffer bound to target and returns its name. The first call creates it with the full
// contents, which covers whatever was dirty; later calls send only what changed.
GLuint cBufferData::Upload(GLenum target) {
  if (!mGL) {
    glGenBuffers(1, &mGL);
    glBindBuffer(target, mGL);
    glBufferData(target, GLsizeiptr(mBytes.size()), mBytes.data(),
                 (mUsage & D3DUSAGE_DYNAMIC) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    mDirtyBegin = mDirtyEnd = 0;
    mDiscarded = false;
    return mGL;
  }
  glBindBuffer(target, mGL);
  if (mDiscarded) {
    // Respecifying the whole store lets the driver provide fresh storage instead of waiting for
    // draws that still use the old one.
    glBufferData(target, GLsizeiptr(mBytes.size()), mBytes.data(), GL_STREAM_DRAW);
  } else if (mDirtyEnd > mDirtyBegin) {
    glBufferSubData(target, GLintptr(mDirtyBegin), GLsizeiptr(mDirtyEnd - mDirtyBegin), mBytes.data() + mDirtyBegin);
  }
  mDirtyBegin = mDirtyEnd = 0;
  mDiscarded = false;
  return mGL;
}

cVertexBuffer::cVertexBuffer(cDevice* device, UINT size, DWORD usage, DWORD fvf, D3DPOOL pool)
    : cDeviceChild(device), cBufferData(size, usage, pool), mFVF(fvf) {
  if (pool == D3DPOOL_DEFAULT) device->AddDefaultPoolObject();
}
cVertexBuffer::~cVertexBuffer() {
  // This body runs before the base destructors, so the context is made current here for the
  // glDeleteBuffers in ~cBufferData.
  Device()->MakeCurrent();
  if (mPool == D3DPOOL_DEFAULT) Device()->RemoveDefaultPoolObject();
}
HRESULT cVertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, mUsage, mPool, UINT(mBytes.size()), mFVF};
  return D3D_OK;
}
bool cVertexBuffer::Answers(const IID& iid) const {
  return IsResourceIID(iid) || JQD3D9SameIID(iid, IID_IDirect3DVertexBuffer9);
}

cIndexBuffer::cIndexBuffer(cDevice* device, UINT size, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : cDeviceChild(device), cBufferData(size, usage, pool), mFormat(format) {
  if (pool == D3DPOOL_DEFAULT) device->AddDefaultPoolObject();
}
cIndexBuffer::~cIndexBuffer() {
  Device()->MakeCurrent();
  if (mPool == D3DPOOL_DEFAULT) Device()->RemoveDefaultPoolObject();
}
HRESULT cIndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = {mFormat, D3DRTYPE_INDEXBUFFER, mUsage, mPool, UINT(mBytes.size())};
  return D3D_OK;
}
bool cIndexBuffer::Answers(const IID& iid) const {
  return IsResourceIID(iid) || JQD3D9SameIID(iid, IID_IDirect3DIndexBuffer9);
}

// ---- Vertex declarations -------------------------------------------------------------------------
cVertexDeclaration::cVertexDeclaration(cDevice* device, const D3DVERTEXELEMENT9* elements, DWORD fvf)
    : cDeviceChild(device), mFVF(fvf) {
  // Copies up to the end marker, stream 0xFF, which is not stored. The length bound stops the scan
  // when no marker turns up.
  for (int i = 0; i < MAXD3DDECLLENGTH && elements[i].Stream != 0xFF; ++i) mElements.push_back(elements[i]);
}
ULONG cVertexDeclaration::AddRef() { return AddOutsideRef(this, Device()); }
ULONG cVertexDeclaration::Release() { return ReleaseOutsideRef(this, Device()); }
HRESULT cVertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) {
  if (!count) return D3DERR_INVALIDCALL;
  // The count includes the end marker: 3 elements are reported as 4, and the caller's array needs
  // room for 4. A null array just asks for this count.
  const UINT n = UINT(mElements.size()) + 1;
  if (elements) {
    if (*count < n) return D3DERR_INVALIDCALL;
    std::copy(mElements.begin(), mElements.end(), elements);
    elements[n - 1] = D3DDECL_END();
  }
  *count = n;
  return D3D_OK;
}

}  // namespace nJQD3D9
