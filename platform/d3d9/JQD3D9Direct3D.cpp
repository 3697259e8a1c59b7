// The Direct3D object: one adapter drawn by the GL context, its identity, modes, format checks
// and capabilities, and device creation.
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/d3d9/JQD3D9Device.h"
#include "platform/win/display/JQDisplayBackend.h"

namespace nJQD3D9 {

// IID_IUnknown has the standard COM value. The interface IDs after it are this layer's own and
// differ from one another only in the last digits of the first field and in the final byte, so a
// new interface needs a fresh number in both places.
const IID IID_IUnknown = {0x00000000, 0, 0, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDirect3D9 = {0x4a510001, 0x4a51, 0x4433, {'J', 'Q', 'D', '3', 'D', '9', 0, 1}};
const IID IID_IDirect3DDevice9 = {0x4a510002, 0x4a51, 0x4433, {'J', 'Q', 'D', '3', 'D', '9', 0, 2}};
const IID IID_IDirect3DResource9 = {0x4a510003, 0x4a51, 0x4433, {'J', 'Q', 'D', '3', 'D', '9', 0, 3}};
const IID IID_IDirect3DBaseTexture9 = {0x4a510004, 0x4a51, 0x4433, {'J', 'Q', 'D', '3', 'D', '9', 0, 4}};
const IID IID_IDirect3DTexture9 = {0x4a510005, 0x4a51, 0x4433, {'J', 'Q', 'D', '3', 'D', '9', 0, 5}};
const IID IID_IDirect3DCubeTexture9 = {0x4a510006, 0x4a51, 0x4433, {'J', 'Q', 'D', '3', 'D', '9', 0, 6}};
const IID IID_IDirect3DSurface9 = {0x4a510007, 0x4a51, 0x4433, {'J', 'Q', 'D', '3', 'D', '9', 0, 7}};
const IID IID_IDirect3DVertexBuffer9 = {0x4a510008, 0x4a51, 0x4433, {'J', 'Q', 'D', '3', 'D', '9', 0, 8}};
const IID IID_IDirect3DIndexBuffer9 = {0x4a510009, 0x4a51, 0x4433, {'J', 'Q', 'D', '3', 'D', '9', 0, 9}};
const IID IID_IDirect3DSwapChain9 = {0x4a51000a, 0x4a51, 0x4433, {'J', 'Q', 'D', '3', 'D', '9', 0, 10}};

// Comparing raw bytes is enough because a GUID is 16 bytes of plain fields with no padding between
// them.
bool JQD3D9SameIID(const IID& a, const IID& b) { return std::memcmp(&a, &b, sizeof(IID)) == 0; }


// Returns the one GL context of the process, made on the first call and kept in a function static.
// The static owns it, so callers must not delete the pointer. The result is null when creation
// failed, and every caller has to test for that.
cGLContext* JQD3D9SharedContext() {
  static std::mutex lock;
  static std::unique_ptr<cGLContext> context;
  static bool tried = false;
  // The lock covers both the flag and the pointer, so two threads arriving together cannot create
  // two contexts or see a half-finished attempt.
  std::lock_guard<std::mutex> hold(lock);
  if (!tried) {
    // Set before the attempt, which makes a failure final: later calls return null at once instead
    // of trying again. Changing JQ_D3D9_GL after the first call therefore has no effect.
    tried = true;
    std::string error;
    const char* env = std::getenv("JQ_D3D9_GL");
    // A variable that is set but empty counts as unset, so the display back end then decides.
    std::string name = env && *env ? env : "";
    // The GL back end follows the window system: SDL windows get an SDL context and any other
    // display back end gets EGL. An explicit value skips this choice, and one that is neither
    // "egl" nor "sdl" ends in the error branch with no context.
    if (name.empty()) name = std::strcmp(nJQWin::JQGetDisplayBackend()->Name(), "sdl") == 0 ? "sdl" : "egl";
    if (name == "egl") {
      context = JQD3D9CreateEGLContext(error);
    } else if (name == "sdl") {
      context = JQD3D9CreateSDLContext(error);
    } else {
      error = "unknown GL back end \"" + name + "\"";
    }
    // Success stores an empty text, so an error text from this function remains only when there is
    // no context.
    JQD3D9SetContextError(context ? std::string() : error);
  }
  return context.get();
}

namespace {

// Formats accepted for plain surfaces, textures and cube textures. The depth formats are absent,
// so CheckDeviceFormat refuses D24S8 unless the depth-stencil usage is given.
constexpr D3DFORMAT kTextureFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5,
                                         D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_A8,       D3DFMT_L8,
                                         D3DFMT_A8L8,     D3DFMT_DXT1,     D3DFMT_DXT3,     D3DFMT_DXT5,
                                         D3DFMT_DXT2,     D3DFMT_DXT4,     D3DFMT_X4R4G4B4, D3DFMT_A8B8G8R8,
                                         D3DFMT_V8U8,     D3DFMT_X8L8V8U8, D3DFMT_Q8W8V8U8};
// Each of these is also in kTextureFormats. CheckDeviceFormat relies on that: a render target
// passes this list first and then the general list as well.
constexpr D3DFORMAT kRenderTargetFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5,
                                              D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4};
constexpr D3DFORMAT kDepthFormats[] = {D3DFMT_D16, D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D32};
// Formats the checks accept for the adapter. The mode list is narrower: modes are reported for
// X8R8G8B8 alone.
constexpr D3DFORMAT kDisplayFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5};
// Fields are width, height, refresh rate and format. The last entry is the same mode that
// GetAdapterDisplayMode reports as current, so keep the two in step.
constexpr D3DDISPLAYMODE kModes[] = {{640, 480, 60, D3DFMT_X8R8G8B8},   {800, 600, 60, D3DFMT_X8R8G8B8},
                                     {1024, 768, 60, D3DFMT_X8R8G8B8},  {1280, 720, 60, D3DFMT_X8R8G8B8},
                                     {1280, 1024, 60, D3DFMT_X8R8G8B8}, {1920, 1080, 60, D3DFMT_X8R8G8B8}};

// Taking the array by reference lets the compiler deduce N, so a list can grow without a separate
// count to update.
template <size_t N>
bool In(const D3DFORMAT (&list)[N], D3DFORMAT f) {
  for (D3DFORMAT x : list)
    if (x == f) return true;
  return false;
}
bool ValidType(D3DDEVTYPE t) { return t == D3DDEVTYPE_HAL || t == D3DDEVTYPE_SW || t == D3DDEVTYPE_REF; }

// Holds no data of its own: the answers come from the constant tables above and the shared
// context. Adapter 0 is the sole valid adapter. The Check methods separate two failures:
// D3DERR_INVALIDCALL for a bad adapter or device type, and D3DERR_NOTAVAILABLE for a proper
// question whose answer is no.
class cDirect3D final : public cRefObject<IDirect3D9> {
 public:
  UINT GetAdapterCount() override { return 1; }
  HRESULT GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* id) override {
    if (adapter != 0 || !id) return D3DERR_INVALIDCALL;
    // Clearing first leaves the fields not set below, and the tails of the string buffers, at
    // zero.
    std::memset(id, 0, sizeof *id);
    // Stable texts: configuration scripts match adapters by them.
    std::strcpy(id->Driver, "jqd3d9gl.so");
    std::strcpy(id->Description, "JQ Direct3D 9 on OpenGL 3.3");
    std::strcpy(id->DeviceName, "\\\\.\\DISPLAY1");
    // Four 16-bit parts packed into 64 bits, highest first: 9 in the top part, then 0, 0 and 1,
    // which reads as 9.0.0.1. The casts are needed because shifting a 32-bit int by 48 is
    // undefined.
    id->DriverVersion = (std::int64_t(9) << 48) | (std::int64_t(0) << 32) | 1;
    id->VendorId = 0x4a51;  // our own, so that no rule for a real vendor matches by accident
    id->DeviceId = 0x0d39;
    id->DeviceIdentifier = {0x4a51d3d9, 0x0001, 0x0001, {'J', 'Q', 'G', 'L', '3', '3', 0, 1}};
    id->WHQLLevel = 0;
    return D3D_OK;
  }
  UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override {
    if (adapter != 0 || format != D3DFMT_X8R8G8B8) return 0;
    return UINT(sizeof kModes / sizeof kModes[0]);
  }
  HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) override {
    if (!out || adapter != 0) return D3DERR_INVALIDCALL;
    // Valid indexes run from 0 to the count less one: with six modes, 5 is the last and 6 is
    // refused. Callers may enumerate until this error appears.
    if (format != D3DFMT_X8R8G8B8 || mode >= GetAdapterModeCount(adapter, format)) return D3DERR_INVALIDCALL;
    *out = kModes[mode];
    return D3D_OK;
  }
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
    if (adapter != 0 || !mode) return D3DERR_INVALIDCALL;
    *mode = {1920, 1080, 60, D3DFMT_X8R8G8B8};
    return D3D_OK;
  }
  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT backBuffer,
                          BOOL) override {
    if (adapter != 0 || !ValidType(type)) return D3DERR_INVALIDCALL;
    if (!In(kDisplayFormats, display)) return D3DERR_NOTAVAILABLE;
    // D3DFMT_UNKNOWN passes as a back buffer format, meaning that the caller names none.
    if (backBuffer != D3DFMT_UNKNOWN && !In(kRenderTargetFormats, backBuffer)) return D3DERR_NOTAVAILABLE;
    return D3D_OK;
  }
  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                            D3DRESOURCETYPE rtype, D3DFORMAT f) override {
    if (adapter != 0 || !ValidType(type)) return D3DERR_INVALIDCALL;
    if (!In(kDisplayFormats, adapterFormat)) return D3DERR_NOTAVAILABLE;
    // Depth usage is settled here and never reaches the switch below. Depth formats are offered as
    // plain surfaces only, so D24S8 as a texture is refused.
    if (usage & D3DUSAGE_DEPTHSTENCIL) {
      return (In(kDepthFormats, f) && rtype == D3DRTYPE_SURFACE) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    // This test only narrows the choice; the resource type is still checked below. DXT1, for
    // example, is a valid texture format but fails here when asked for as a render target.
    if (usage & D3DUSAGE_RENDERTARGET) {
      if (!In(kRenderTargetFormats, f)) return D3DERR_NOTAVAILABLE;
    }
    // Only the signed formats are bump maps for the fixed-function bump stages.
    if ((usage & D3DUSAGE_QUERY_LEGACYBUMPMAP) && D3DFormatSignedKind(f) == 0) return D3DERR_NOTAVAILABLE;
    switch (rtype) {
      case D3DRTYPE_SURFACE: case D3DRTYPE_TEXTURE: case D3DRTYPE_CUBETEXTURE:
        return In(kTextureFormats, f) ? D3D_OK : D3DERR_NOTAVAILABLE;
      case D3DRTYPE_VERTEXBUFFER:
        return f == D3DFMT_VERTEXDATA ? D3D_OK : D3DERR_NOTAVAILABLE;
      case D3DRTYPE_INDEXBUFFER:
        return (f == D3DFMT_INDEX16 || f == D3DFMT_INDEX32) ? D3D_OK : D3DERR_NOTAVAILABLE;
      default:
        return D3DERR_NOTAVAILABLE;
    }
  }
  HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE ms,
                                     DWORD* quality) override {
    if (adapter != 0 || !ValidType(type)) return D3DERR_INVALIDCALL;
    // Written before the result is known, so the caller gets a level count even on refusal: 1 for
    // no multisampling, 0 for any other type.
    if (quality) *quality = ms == D3DMULTISAMPLE_NONE ? 1 : 0;
    return ms == D3DMULTISAMPLE_NONE ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT rt,
                                 D3DFORMAT depth) override {
    if (adapter != 0 || !ValidType(type)) return D3DERR_INVALIDCALL;
    // Any listed colour format goes with any listed depth format; bit depths need not match, so
    // R5G6B5 with D24S8 is accepted.
    if (!In(kDisplayFormats, adapterFormat) || !In(kRenderTargetFormats, rt) || !In(kDepthFormats, depth))
      return D3DERR_NOTAVAILABLE;
    return D3D_OK;
  }
  HRESULT CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT src, D3DFORMAT dst) override {
    if (adapter != 0 || !ValidType(type)) return D3DERR_INVALIDCALL;
    return (In(kRenderTargetFormats, src) && In(kRenderTargetFormats, dst)) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
  // The value is a mere non-null token for adapter 0 and must not be dereferenced.
  void* GetAdapterMonitor(UINT adapter) override { return adapter == 0 ? reinterpret_cast<void*>(1) : nullptr; }
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behavior, D3DPRESENT_PARAMETERS* params,
                       IDirect3DDevice9** device) override {
    // Tested apart from the other arguments so that the output can be cleared next; every later
    // failure then leaves the caller with a null device.
    if (!device) return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (adapter != 0 || !params || !ValidType(type)) return D3DERR_INVALIDCALL;
    const DWORD vp = behavior & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                 D3DCREATE_MIXED_VERTEXPROCESSING);
    // Clearing the lowest set bit must leave nothing. Hardware alone is 0x40, and 0x40 & 0x3f is
    // 0, so it passes; hardware with software is 0x60, and 0x60 & 0x5f is 0x40, so it is refused.
    if (vp == 0 || (vp & (vp - 1)) != 0) return D3DERR_INVALIDCALL;  // exactly one mode
    // Every device made here draws through this same context, not one of its own.
    cGLContext* context = JQD3D9SharedContext();
    if (!context) return D3DERR_NOTAVAILABLE;
    auto* d = new cDevice(this, context, type, focus, behavior);
    HRESULT hr = d->Init(params);
    if (FAILED(hr)) {
      // The device is reference counted, so a failed one is given up through Release and not with
      // delete.
      d->Release();
      return hr;
    }
    *device = d;
    return D3D_OK;
  }

 protected:
  bool Answers(const IID& iid) const override {
    return JQD3D9SameIID(iid, IID_IUnknown) || JQD3D9SameIID(iid, IID_IDirect3D9);
  }
};

}  // namespace

// Gives the highest anisotropy the GL driver offers, held between 1 and 16, where 1 means no
// anisotropic filtering.
float JQD3D9MaxAnisotropy() {
  // The lambda runs once, on the first call, and its result is kept for the process. That includes
  // the fallback of 1 when there is no context or it cannot be made current. The first call also
  // has a side effect: it makes the shared context current on the calling thread.
  static const float max = [] {
    cGLContext* context = JQD3D9SharedContext();
    if (!context || !context->MakeCurrent()) return 1.0f;
    GLint count = 0;
    // A core profile has no single extension string, so the names are fetched one by one by index.
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    bool offered = false;
    for (GLint i = 0; i < count && !offered; ++i) {
      const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
      offered = name && (std::strcmp(name, "GL_EXT_texture_filter_anisotropic") == 0 ||
                         std::strcmp(name, "GL_ARB_texture_filter_anisotropic") == 0);
    }
    GLfloat value = 1.0f;
    // Asked only when an extension was found, since GL rejects this enum otherwise; value then
    // stays at 1. Both extensions use the same number.
    if (offered) glGetFloatv(0x84FF /* GL_MAX_TEXTURE_MAX_ANISOTROPY */, &value);
    return std::clamp(value, 1.0f, 16.0f);
  }();
  return max;
}

// Describes the device to applications, which pick their rendering paths from these values. A flag
// added here is a promise that the drawing code must keep. The device type is stored unchecked, so
// callers validate it first.
void JQD3D9FillCaps(D3DDEVTYPE type, D3DCAPS9* caps) {
  // Whatever is not set below stays zero, which reads as not supported.
  std::memset(caps, 0, sizeof *caps);
  caps->DeviceType = type;
  caps->AdapterOrdinal = 0;
  caps->PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
  caps->DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE | D3DDEVCAPS_DRAWPRIMITIVES2EX |
                  D3DDEVCAPS_HWRASTERIZATION;
  caps->PrimitiveMiscCaps = D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                            D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_TSSARGTEMP | D3DPMISCCAPS_BLENDOP |
                            D3DPMISCCAPS_PERSTAGECONSTANT | D3DPMISCCAPS_SEPARATEALPHABLEND |
                            D3DPMISCCAPS_INDEPENDENTWRITEMASKS |
                            D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING;
  caps->RasterCaps = D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_FOGRANGE |
                     D3DPRASTERCAPS_SCISSORTEST | D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_ZTEST |
                     D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_DEPTHBIAS | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS;
  caps->ZCmpCaps = caps->AlphaCmpCaps = 0xff;
  caps->SrcBlendCaps = caps->DestBlendCaps = 0x1fff;
  caps->ShadeCaps = 0x00000008 | 0x00000200 | 0x00004000 | 0x00080000;  // Gouraud colour, specular, alpha, fog
  caps->TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_PROJECTED |
                      D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
  caps->TextureFilterCaps = caps->CubeTextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                                                          D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR |
                                                          D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
  caps->TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                             D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV;
  caps->MaxTextureWidth = caps->MaxTextureHeight = 4096;
  caps->MaxTextureRepeat = 8192;
  caps->MaxTextureAspectRatio = 4096;
  // The cast drops any fraction; the clamp in JQD3D9MaxAnisotropy guarantees a result from 1 to
  // 16.
  caps->MaxAnisotropy = DWORD(JQD3D9MaxAnisotropy());
  // The raster flag and the filter flags are raised together, so an application never sees a limit
  // above 1 without the matching filters, or the filters with a limit of 1.
  if (caps->MaxAnisotropy > 1) {
    caps->RasterCaps |= D3DPRASTERCAPS_ANISOTROPY;
    caps->TextureFilterCaps |= D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC;
    caps->CubeTextureFilterCaps |= D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC;
  }
  caps->MaxVertexW = 1e10f;
  caps->GuardBandLeft = caps->GuardBandTop = -8192;
  caps->GuardBandRight = caps->GuardBandBottom = 8192;
  caps->StencilCaps = D3DSTENCILCAPS_ALL;
  caps->FVFCaps = 8;  // texture coordinate sets
  caps->TextureOpCaps = D3DTEXOPCAPS_ALL;
  // Stages and simultaneous textures share one limit, so each blend stage can have a texture of
  // its own.
  caps->MaxTextureBlendStages = kMaxStages;
  caps->MaxSimultaneousTextures = kMaxStages;
  caps->VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                               D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER;
  caps->MaxActiveLights = kMaxLights;
  caps->MaxUserClipPlanes = 0;
  caps->MaxVertexBlendMatrices = 0;
  caps->MaxPointSize = 64;
  caps->MaxPrimitiveCount = 0xfffff;
  caps->MaxVertexIndex = 0xffffff;
  caps->MaxStreams = kMaxStreams;
  caps->MaxStreamStride = 255;
  caps->VertexShaderVersion = D3DVS_VERSION(2, 0);
  caps->MaxVertexShaderConst = kVertexConstants;
  caps->PixelShaderVersion = D3DPS_VERSION(2, 0);
  caps->PixelShader1xMaxValue = 8;
  caps->DevCaps2 = D3DDEVCAPS2_STREAMOFFSET | D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES;
  caps->MasterAdapterOrdinal = 0;
  caps->NumberOfAdaptersInGroup = 1;
  caps->DeclTypes = D3DDTCAPS_UBYTE4 | D3DDTCAPS_UBYTE4N | D3DDTCAPS_SHORT2N;
  // Goes with the independent write mask and post-shader blending flags in PrimitiveMiscCaps,
  // which matter only with more than one target.
  caps->NumSimultaneousRTs = 4;
  caps->StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                                D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
  caps->MaxVShaderInstructionsExecuted = 65535;
  caps->MaxPShaderInstructionsExecuted = 65535;
}

HRESULT cDirect3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
  // JQD3D9FillCaps writes through the pointer without testing it, so the checks have to come
  // first.
  if (adapter != 0 || !caps || !ValidType(type)) return D3DERR_INVALIDCALL;
  JQD3D9FillCaps(type, caps);
  return D3D_OK;
}

// Returns null for a different SDK version or when no GL context can be had, so a caller learns of
// missing GL here and not first at device creation. The caller owns the returned object and gives
// it up with Release.
IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
  if (sdkVersion != D3D_SDK_VERSION) return nullptr;
  if (!JQD3D9SharedContext()) return nullptr;
  return new cDirect3D();
}

// This and the helpers below turn the public interface pointer into the layer's own device. When
// that yields null, the call does nothing or returns a neutral value: 0, an empty string or false.
void JQD3D9ForceDeviceLoss(IDirect3DDevice9* device, bool persistent) {
  if (cDevice* d = JQD3D9DeviceImpl(device)) d->ForceLoss(persistent);
}
void JQD3D9EndDeviceLoss(IDirect3DDevice9* device) {
  if (cDevice* d = JQD3D9DeviceImpl(device)) d->EndLoss();
}
UINT JQD3D9FixedFunctionProgramCount(IDirect3DDevice9* device) {
  cDevice* d = JQD3D9DeviceImpl(device);
  return d ? d->ProgramCount() : 0;
}

// The text belongs to the device. It is valid only until the device changes its error string or is
// destroyed, so copy it to keep it.
const char* JQD3D9LastProgramError(IDirect3DDevice9* device) {
  cDevice* d = JQD3D9DeviceImpl(device);
  return d ? d->mLastProgramError.c_str() : "";
}

// For callers that want to issue GL calls of their own. Call it before each such batch: once the
// layer has drawn again it may have recorded new state, which outside changes would make stale. On
// false, the context is not current and nothing was forgotten.
bool JQD3D9MakeContextCurrent(IDirect3DDevice9* device) {
  cDevice* d = JQD3D9DeviceImpl(device);
  if (!d || !d->MakeCurrent()) return false;
  // The caller is about to change GL state the layer does not see.
  JQD3D9ForgetGLState();
  return true;
}

}  // namespace nJQD3D9
