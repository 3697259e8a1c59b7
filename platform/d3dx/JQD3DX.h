// The D3DX functions the graphics code calls: shader assembly and disassembly, the high-level
// compiler and fragment linker (not available: they fail with a clear error text), surface
// loading, filtering and saving through an image-codec interface, normal maps, and
// vertex-cache ordering.
#pragma once

#include <vector>

#include "platform/d3d9/JQD3D9.h"

namespace nJQD3D9 {

// Result codes of the D3DX functions.
inline constexpr HRESULT D3DXERR_INVALIDDATA = static_cast<HRESULT>(0x88760B59u);
inline constexpr HRESULT D3DXERR_DUPLICATENAMEDFRAGMENT = static_cast<HRESULT>(0x88760B5Au);

// Flags of the shader functions.
inline constexpr DWORD D3DXSHADER_DEBUG = 0x1, D3DXSHADER_SKIPVALIDATION = 0x2,
                       D3DXSHADER_SKIPOPTIMIZATION = 0x4;
// Filter flags.
inline constexpr DWORD D3DX_DEFAULT = 0xFFFFFFFFu, D3DX_FILTER_NONE = 1, D3DX_FILTER_POINT = 2,
                       D3DX_FILTER_LINEAR = 3, D3DX_FILTER_TRIANGLE = 4, D3DX_FILTER_BOX = 5,
                       D3DX_FILTER_MIRROR_U = 0x10000, D3DX_FILTER_MIRROR_V = 0x20000,
                       D3DX_FILTER_MIRROR_W = 0x40000, D3DX_FILTER_MIRROR = 0x70000,
                       D3DX_FILTER_DITHER = 0x80000;
// Normal-map flags and channels.
inline constexpr DWORD D3DX_NORMALMAP_MIRROR_U = 0x10000, D3DX_NORMALMAP_MIRROR_V = 0x20000,
                       D3DX_NORMALMAP_MIRROR = 0x30000, D3DX_NORMALMAP_INVERTSIGN = 0x80000,
                       D3DX_NORMALMAP_COMPUTE_OCCLUSION = 0x100000;
inline constexpr DWORD D3DX_CHANNEL_RED = 1, D3DX_CHANNEL_BLUE = 2, D3DX_CHANNEL_GREEN = 4,
                       D3DX_CHANNEL_ALPHA = 8, D3DX_CHANNEL_LUMINANCE = 16;

enum D3DXIMAGE_FILEFORMAT : DWORD {
  D3DXIFF_BMP = 0, D3DXIFF_JPG = 1, D3DXIFF_TGA = 2, D3DXIFF_PNG = 3, D3DXIFF_DDS = 4,
};

// A block of bytes handed out by the D3DX functions (shader tokens, texts).
struct ID3DXBuffer : IUnknown {
  virtual void* GetBufferPointer() = 0;
  virtual DWORD GetBufferSize() = 0;
};
HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer);

struct D3DXMACRO {
  const char* Name;
  const char* Definition;
};

// Assembles vs_1_1, vs_2_0, ps_1_1 to ps_1_4 and ps_2_0 text into a token stream. Errors go
// to `errors` as "(line): error: text" lines. `defines` are substituted as whole words.
HRESULT D3DXAssembleShader(const char* source, UINT length, const D3DXMACRO* defines, void* include, DWORD flags,
                           ID3DXBuffer** shader, ID3DXBuffer** errors);
// The text of a token stream, one instruction per line.
HRESULT D3DXDisassembleShader(const DWORD* shader, BOOL colorCode, const char* comments, ID3DXBuffer** text);
// The high-level compiler does not exist here: always D3DERR_NOTAVAILABLE with an error text.
HRESULT D3DXCompileShader(const char* source, UINT length, const D3DXMACRO* defines, void* include,
                          const char* function, const char* profile, DWORD flags, ID3DXBuffer** shader,
                          ID3DXBuffer** errors, void** constants);
// The fragment linker does not exist either.
HRESULT D3DXCreateFragmentLinker(IDirect3DDevice9* device, UINT cacheSize, void** linker);
HRESULT D3DXGatherFragments(const char* source, UINT length, const D3DXMACRO* defines, void* include,
                            DWORD flags, ID3DXBuffer** fragments, ID3DXBuffer** errors);
// Constant tables: the description of a program's constants that a "CTAB" comment in its
// code carries (high-level compilers write it; our assembler writes none).
using D3DXHANDLE = const char*;
enum D3DXREGISTER_SET : DWORD { D3DXRS_BOOL = 0, D3DXRS_INT4 = 1, D3DXRS_FLOAT4 = 2, D3DXRS_SAMPLER = 3 };
enum D3DXPARAMETER_CLASS : DWORD {
  D3DXPC_SCALAR = 0, D3DXPC_VECTOR = 1, D3DXPC_MATRIX_ROWS = 2, D3DXPC_MATRIX_COLUMNS = 3, D3DXPC_OBJECT = 4,
  D3DXPC_STRUCT = 5,
};
enum D3DXPARAMETER_TYPE : DWORD {
  D3DXPT_VOID = 0, D3DXPT_BOOL = 1, D3DXPT_INT = 2, D3DXPT_FLOAT = 3, D3DXPT_STRING = 4, D3DXPT_TEXTURE = 5,
  D3DXPT_SAMPLER = 10, D3DXPT_SAMPLER1D = 11, D3DXPT_SAMPLER2D = 12, D3DXPT_SAMPLER3D = 13,
  D3DXPT_SAMPLERCUBE = 14,
};
struct D3DXCONSTANTTABLE_DESC {
  const char* Creator;
  DWORD Version;
  UINT Constants;
};
struct D3DXCONSTANT_DESC {
  const char* Name;
  D3DXREGISTER_SET RegisterSet;
  UINT RegisterIndex, RegisterCount;
  D3DXPARAMETER_CLASS Class;
  D3DXPARAMETER_TYPE Type;
  UINT Rows, Columns, Elements, StructMembers, Bytes;
  const void* DefaultValue;
};
struct ID3DXConstantTable : IUnknown {
  virtual HRESULT GetDesc(D3DXCONSTANTTABLE_DESC* desc) = 0;
  // The handle of the index-th constant (parent null: top level; structure members are not listed).
  virtual D3DXHANDLE GetConstant(D3DXHANDLE parent, UINT index) = 0;
  virtual D3DXHANDLE GetConstantByName(D3DXHANDLE parent, const char* name) = 0;
  // Descriptions of a constant (one per register set it uses); `count` in: room, out: written.
  virtual HRESULT GetConstantDesc(D3DXHANDLE constant, D3DXCONSTANT_DESC* desc, UINT* count) = 0;
};
HRESULT D3DXGetShaderConstantTable(const DWORD* shader, ID3DXConstantTable** table);

// Version token of a shader (0 for null).
DWORD D3DXGetShaderVersion(const DWORD* shader);
// Size in bytes of a shader's token stream including the end token (0 when malformed).
UINT D3DXGetShaderSize(const DWORD* shader);

// Vertex-cache ordering: a new face order (faceRemap[i] = old face of new face i) and a new
// vertex order (vertexRemap[i] = old vertex of new vertex i; a full permutation, vertices that
// no face uses at the end).
HRESULT D3DXOptimizeFaces(const void* indices, UINT faces, UINT vertices, BOOL indices32, DWORD* faceRemap);
HRESULT D3DXOptimizeVertices(const void* indices, UINT faces, UINT vertices, BOOL indices32, DWORD* vertexRemap);

// Meshes: a vertex buffer of one FVF, an index buffer of three indices per face and an attribute
// (subset id) per face.
inline constexpr DWORD D3DXMESH_32BIT = 0x1, D3DXMESH_DONOTCLIP = 0x2, D3DXMESH_POINTS = 0x4,
                       D3DXMESH_RTPATCHES = 0x8, D3DXMESH_VB_SYSTEMMEM = 0x10, D3DXMESH_VB_MANAGED = 0x20,
                       D3DXMESH_VB_WRITEONLY = 0x40, D3DXMESH_VB_DYNAMIC = 0x80, D3DXMESH_IB_SYSTEMMEM = 0x100,
                       D3DXMESH_IB_MANAGED = 0x200, D3DXMESH_IB_WRITEONLY = 0x400, D3DXMESH_IB_DYNAMIC = 0x800,
                       D3DXMESH_VB_SHARE = 0x1000, D3DXMESH_USEHWONLY = 0x2000, D3DXMESH_NPATCHES = 0x4000,
                       D3DXMESH_VB_SOFTWAREPROCESSING = 0x8000, D3DXMESH_IB_SOFTWAREPROCESSING = 0x10000,
                       D3DXMESH_SYSTEMMEM = 0x110, D3DXMESH_MANAGED = 0x220, D3DXMESH_WRITEONLY = 0x440,
                       D3DXMESH_DYNAMIC = 0x880, D3DXMESH_SOFTWAREPROCESSING = 0x18000;
// The faces and vertices one subset uses.
struct D3DXATTRIBUTERANGE {
  DWORD AttribId, FaceStart, FaceCount, VertexStart, VertexCount;
};
struct ID3DXMesh : IUnknown {
  // Draws the faces whose attribute is `attribId` (by the attribute table when one is set).
  virtual HRESULT DrawSubset(DWORD attribId) = 0;
  virtual DWORD GetNumFaces() = 0;
  virtual DWORD GetNumVertices() = 0;
  virtual DWORD GetFVF() = 0;
  virtual HRESULT GetDeclaration(D3DVERTEXELEMENT9 declaration[MAXD3DDECLLENGTH]) = 0;
  virtual DWORD GetNumBytesPerVertex() = 0;
  virtual DWORD GetOptions() = 0;
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  virtual HRESULT GetVertexBuffer(IDirect3DVertexBuffer9** buffer) = 0;
  virtual HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** buffer) = 0;
  virtual HRESULT LockVertexBuffer(DWORD flags, void** data) = 0;
  virtual HRESULT UnlockVertexBuffer() = 0;
  virtual HRESULT LockIndexBuffer(DWORD flags, void** data) = 0;
  virtual HRESULT UnlockIndexBuffer() = 0;
  // `size` in: room in entries (ignored when `table` is null), out: the table's entries.
  virtual HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) = 0;
  virtual HRESULT LockAttributeBuffer(DWORD flags, DWORD** data) = 0;
  virtual HRESULT UnlockAttributeBuffer() = 0;
  virtual HRESULT SetAttributeTable(const D3DXATTRIBUTERANGE* table, DWORD size) = 0;
};
// A mesh of `faces` faces and `vertices` vertices of format `fvf`; `options` choose index size
// and the pools and usages of the buffers (D3DXMESH_*).
HRESULT D3DXCreateMeshFVF(DWORD faces, DWORD vertices, DWORD options, DWORD fvf, IDirect3DDevice9* device,
                          ID3DXMesh** mesh);

// Pixels between surfaces and memory, with filtering (point, linear/triangle/box) and an optional
// colour key (0 for none) that turns matching pixels transparent black.
HRESULT D3DXLoadSurfaceFromMemory(IDirect3DSurface9* dst, const void* palette, const RECT* dstRect,
                                  const void* src, D3DFORMAT srcFormat, UINT srcPitch, const void* srcPalette,
                                  const RECT* srcRect, DWORD filter, D3DCOLOR colorKey);
HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface9* dst, const void* dstPalette, const RECT* dstRect,
                                   IDirect3DSurface9* src, const void* srcPalette, const RECT* srcRect, DWORD filter,
                                   D3DCOLOR colorKey);
// Fills the levels below `srcLevel` from it with the filter.
HRESULT D3DXFilterTexture(IDirect3DBaseTexture9* texture, const void* palette, UINT srcLevel, DWORD filter);
// A normal map from a height map (channel chosen by `channel`), scaled by `amplitude`.
HRESULT D3DXComputeNormalMap(IDirect3DTexture9* dst, IDirect3DTexture9* src, const void* palette, DWORD flags,
                             DWORD channel, float amplitude);

// Image files go through codecs that the graphics module registers from the image library
// (the platform layer knows no file formats of its own).
class cIJQD3DXImageCodec {
 public:
  virtual ~cIJQD3DXImageCodec() = default;
  // Decodes a file image into A8R8G8B8 rows (top row first); false when it is not readable.
  virtual bool Decode(const void* data, UINT size, UINT* width, UINT* height, std::vector<DWORD>* argb) = 0;
  // Encodes A8R8G8B8 rows into a file of the given format; false when the format is not offered.
  virtual bool Encode(D3DXIMAGE_FILEFORMAT format, UINT width, UINT height, const DWORD* argb,
                      std::vector<BYTE>* file) = 0;
  // Encodes A8R8G8B8 rows (width and height multiples of 4) into DXT1/3/5 blocks, block rows
  // top first; false when the format is not offered (then D3DX cannot write that surface).
  virtual bool EncodeBlocks(D3DFORMAT format, UINT width, UINT height, const DWORD* argb,
                            std::vector<BYTE>* blocks) {
    (void)format, (void)width, (void)height, (void)argb, (void)blocks;
    return false;
  }
};
// Sets the codec used by the file functions (null: none, the file functions fail).
void JQD3DXSetImageCodec(cIJQD3DXImageCodec* codec);
HRESULT D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9* dst, const void* dstPalette, const RECT* dstRect,
                                        const void* data, UINT size, const RECT* srcRect, DWORD filter,
                                        D3DCOLOR colorKey, void* info);
HRESULT D3DXSaveSurfaceToFileA(const char* path, D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9* surface,
                               const void* palette, const RECT* srcRect);

}  // namespace nJQD3D9
