// Vertex input: flexible formats and declarations against Direct3D 9's definitions, streams,
// the draw calls and which vertices and indices they take, and ProcessVertices.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>

#include "platform/d3d9/tests/JQD3D9TestUtil.h"

namespace nJQD3D9Test {
namespace {

using D3D9Input = cDeviceTest;

// Position and colour come from separate buffers, so the draw works only if the declaration pairs
// each element with its own stream's offset and stride. Both buffers are created without a vertex
// format; the declaration alone gives their bytes a meaning.
TEST_F(D3D9Input, DeclarationOverTwoStreams) {
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                        {1, 4, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                        D3DDECL_END()};
  cRef<IDirect3DVertexDeclaration9> decl;
  ASSERT_EQ(mDevice->CreateVertexDeclaration(elements, decl.out()), D3D_OK);
  UINT count = 0;
  // With a null array the call only reports the number of elements. The end marker is counted, so
  // two real elements give 3.
  ASSERT_EQ(decl->GetDeclaration(nullptr, &count), D3D_OK);
  EXPECT_EQ(count, 3u);
  // Usage and usage index together must be unique across the whole declaration. Putting the second
  // POSITIONT in another stream does not make it a different element.
  const D3DVERTEXELEMENT9 duplicate[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                         {1, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                         D3DDECL_END()};
  cRef<IDirect3DVertexDeclaration9> bad;
  EXPECT_EQ(mDevice->CreateVertexDeclaration(duplicate, bad.out()), D3DERR_INVALIDCALL);

  cRef<IDirect3DVertexBuffer9> pos, col;
  // 80 bytes: 16 of padding, then four vertices of four floats each.
  ASSERT_EQ(mDevice->CreateVertexBuffer(16 + 4 * 16, 0, 0, D3DPOOL_MANAGED, pos.out(), nullptr), D3D_OK);
  ASSERT_EQ(mDevice->CreateVertexBuffer(4 * 8, 0, 0, D3DPOOL_MANAGED, col.out(), nullptr), D3D_OK);
  void* p;
  ASSERT_EQ(pos->Lock(0, 0, &p, 0), D3D_OK);
  // 16 bytes of padding skipped by the stream offset; a quad over the bottom half.
  const float q[4][4] = {{-0.5f, 3.5f, 0.5f, 1}, {7.5f, 3.5f, 0.5f, 1}, {-0.5f, 7.5f, 0.5f, 1}, {7.5f, 7.5f, 0.5f, 1}};
  // Direct3D 9 puts pixel centres at whole coordinates. Edges at -0.5 and 7.5 therefore take in
  // columns 0 to 7 completely, and 3.5 to 7.5 takes in rows 4 to 7, with no centre lying on an
  // edge.
  std::memcpy(static_cast<BYTE*>(p) + 16, q, sizeof q);
  pos->Unlock();
  ASSERT_EQ(col->Lock(0, 0, &p, 0), D3D_OK);
  // Word 2i + 1 is byte 8i + 4, so the last vertex has its colour at byte 28, the final four bytes
  // of the 32.
  for (int i = 0; i < 4; ++i) static_cast<DWORD*>(p)[i * 2 + 1] = 0xff10e0f0u;  // colour at offset 4, stride 8
  col->Unlock();
  Begin();
  mDevice->SetVertexDeclaration(decl);
  mDevice->SetStreamSource(0, pos, 16, 16);
  mDevice->SetStreamSource(1, col, 0, 8);
  ASSERT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  End();
  // Row 2 lies above the quad and keeps the background; row 5 lies inside it and shows the colour
  // from stream 1.
  EXPECT_EQ(Pixel(2, 2), 0xff000000u);
  EXPECT_EQ(Pixel(2, 5), 0xff10e0f0u);
  // Starts at a value other than the expected one, so that a call which leaves the variable alone
  // fails the check.
  DWORD fvf = 1;
  mDevice->GetFVF(&fvf);
  EXPECT_EQ(fvf, 0u);  // a declaration, not a flexible format
  mDevice->SetStreamSource(0, nullptr, 0, 0);
  mDevice->SetStreamSource(1, nullptr, 0, 0);
  // Without a declaration or format nothing can be drawn.
  mDevice->SetVertexDeclaration(nullptr);
  Begin();
  EXPECT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
  End();
}

// ProcessVertices takes its input from stream 0 and reads it by the current vertex format, so both
// have to be set before the call. The output layout comes from the format the destination buffer
// was created with.
TEST_F(D3D9Input, ProcessVerticesWritesScreenPositions) {
  // The members must match XYZ | DIFFUSE byte for byte: three floats and a colour, 16 bytes with
  // no padding. sizeof(sIn) is also the stream's stride.
  struct sIn {
    float x, y, z;
    DWORD c;
  } in[2] = {{0, 0, 0.5f, 0xff112233u}, {1, -1, 0, 0xff445566u}};
  cRef<IDirect3DVertexBuffer9> src, dst;
  ASSERT_EQ(mDevice->CreateVertexBuffer(sizeof in, 0, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DPOOL_SYSTEMMEM, src.out(),
                                        nullptr),
            D3D_OK);
  // An output vertex is 20 bytes: x, y, z and rhw as floats, then the colour.
  ASSERT_EQ(mDevice->CreateVertexBuffer(2 * 20, 0, D3DFVF_XYZRHW | D3DFVF_DIFFUSE, D3DPOOL_SYSTEMMEM, dst.out(),
                                        nullptr),
            D3D_OK);
  void* p;
  ASSERT_EQ(src->Lock(0, 0, &p, 0), D3D_OK);
  std::memcpy(p, in, sizeof in);
  src->Unlock();
  mDevice->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  mDevice->SetStreamSource(0, src, 0, sizeof(sIn));
  ASSERT_EQ(mDevice->ProcessVertices(0, 0, 2, dst, nullptr, 0), D3D_OK);
  ASSERT_EQ(dst->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
  // Seen as words, an output vertex is five long: words 0 to 3 are the position, word 4 the
  // colour, and the second vertex starts at word 5.
  const float* f = static_cast<const float*>(p);
  // Identity transforms on an 8x8 viewport: (0,0) is the centre, (1,-1) the bottom-right corner.
  EXPECT_FLOAT_EQ(f[0], 4);
  EXPECT_FLOAT_EQ(f[1], 4);
  EXPECT_FLOAT_EQ(f[2], 0.5f);
  EXPECT_FLOAT_EQ(f[3], 1);
  EXPECT_EQ(static_cast<const DWORD*>(p)[4], 0xff112233u);
  // The viewport maps x to (x + 1) * 4 and y to (1 - y) * 4, so (1, -1) becomes (8, 8).
  EXPECT_FLOAT_EQ(f[5], 8);
  EXPECT_FLOAT_EQ(f[6], 8);
  dst->Unlock();
  // Ranges past either buffer, also where the first index plus the count wraps around.
  struct {
    // Both buffers hold two vertices. The first two rows run one vertex over in the source and in
    // the destination. In the last two, 0xFFFFFFFF + 2 is 1 in 32 bits, which a plain sum would
    // accept as lying inside the buffer.
    UINT srcStart, dstIndex, count;
  } outside[] = {{1, 0, 2}, {0, 1, 2}, {0xFFFFFFFFu, 0, 2}, {0, 0xFFFFFFFFu, 2}};
  for (const auto& c : outside)
    EXPECT_EQ(mDevice->ProcessVertices(c.srcStart, c.dstIndex, c.count, dst, nullptr, 0), D3DERR_INVALIDCALL)
        << c.srcStart << " " << c.dstIndex;
  mDevice->SetStreamSource(0, nullptr, 0, 0);
  EXPECT_EQ(mDevice->ProcessVertices(0, 0, 3, dst, nullptr, 0), D3DERR_INVALIDCALL);  // no stream
}

// Only pre-transformed destinations take processed vertices, and the fields after the
// position are copied only where both formats lay them out alike.
TEST_F(D3D9Input, ProcessVerticesKeepsToPositionKinds) {
  // Six words per vertex: position in words 0 to 2, the betas in 3 and 4, the colour in 5. They
  // are held as DWORDs so that float bits and colours fit in one array; the plain zeros are also
  // the bits of 0.0f.
  const DWORD src[2][6] = {{0, 0, F2D(0.5f), F2D(0.25f), F2D(0.75f), 0xff112233u},
                           {F2D(1), F2D(-1), 0, F2D(0.5f), F2D(0.5f), 0xff445566u}};
  cRef<IDirect3DVertexBuffer9> in;
  const DWORD inFVF = D3DFVF_XYZB2 | D3DFVF_DIFFUSE;  // position, two betas, colour
  ASSERT_EQ(mDevice->CreateVertexBuffer(sizeof src, 0, inFVF, D3DPOOL_SYSTEMMEM, in.out(), nullptr), D3D_OK);
  void* p;
  ASSERT_EQ(in->Lock(0, 0, &p, 0), D3D_OK);
  std::memcpy(p, src, sizeof src);
  in->Unlock();
  mDevice->SetFVF(inFVF);
  mDevice->SetStreamSource(0, in, 0, sizeof src[0]);
  // Destinations whose position is not XYZRHW (XYZB1, XYZB4 and XYZB5 share its bit).
  for (DWORD fvf : {D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DFVF_XYZB1 | D3DFVF_DIFFUSE, D3DFVF_XYZB4, D3DFVF_XYZB5,
                    D3DFVF_XYZW | D3DFVF_DIFFUSE}) {
    cRef<IDirect3DVertexBuffer9> out;
    // Each destination has room for exactly two vertices of its own format, so lack of space
    // cannot be the reason for the refusal.
    ASSERT_EQ(mDevice->CreateVertexBuffer(2 * D3DFVFSize(fvf), 0, fvf, D3DPOOL_SYSTEMMEM, out.out(), nullptr), D3D_OK);
    EXPECT_EQ(mDevice->ProcessVertices(0, 0, 2, out, nullptr, 0), D3DERR_INVALIDCALL) << std::hex << fvf;
  }
  // XYZRHW | DIFFUSE: the betas that follow the source position are no colour.
  cRef<IDirect3DVertexBuffer9> out;
  ASSERT_EQ(mDevice->CreateVertexBuffer(2 * 20, 0, D3DFVF_XYZRHW | D3DFVF_DIFFUSE, D3DPOOL_SYSTEMMEM, out.out(),
                                        nullptr),
            D3D_OK);
  ASSERT_EQ(mDevice->ProcessVertices(0, 0, 2, out, nullptr, 0), D3D_OK);
  ASSERT_EQ(out->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
  const float* f = static_cast<const float*>(p);
  // Word 0 is the first vertex's x and word 6 the second vertex's y. They come out right only if
  // the source is stepped by its own 24 bytes and the destination by its 20.
  EXPECT_FLOAT_EQ(f[0], 4);
  EXPECT_FLOAT_EQ(f[6], 8);
  // In the source the first beta directly follows the 12-byte position, in the destination the
  // colour directly follows the 16-byte one. Copying everything after the position would put the
  // bits of 0.25 into word 4, and those of 0.5 into word 9 for the second vertex. Only that is
  // ruled out here; what the colour holds instead is left open.
  EXPECT_NE(static_cast<const DWORD*>(p)[4], F2D(0.25f));
  EXPECT_NE(static_cast<const DWORD*>(p)[9], F2D(0.5f));
  out->Unlock();
  mDevice->SetStreamSource(0, nullptr, 0, 0);
}

// The vertices carry no texture coordinates, so the stage has to make them from the normals. A
// constant normal picks one cube face for the whole quad.
TEST_F(D3D9Input, CubeTextureWithCameraSpaceNormals) {
  cRef<IDirect3DCubeTexture9> cube;
  ASSERT_EQ(mDevice->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, cube.out(), nullptr), D3D_OK);
  // One colour per face in the order of D3DCUBEMAP_FACES (+x, -x, +y, -y, +z, -z), so that the
  // pixel tells which face was sampled. Each face is a single texel, hence where on the face the
  // lookup lands makes no difference.
  const DWORD faceColors[6] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xffffff00u, 0xff00ffffu, 0xffff00ffu};
  for (int f = 0; f < 6; ++f) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(f), 0, &lr, nullptr, 0), D3D_OK);
    *static_cast<DWORD*>(lr.pBits) = faceColors[f];
    cube->UnlockRect(D3DCUBEMAP_FACES(f), 0);
  }
  const auto& quad = kClipQuadN;
  Begin();
  mDevice->SetRenderState(D3DRS_LIGHTING, 0);
  mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  mDevice->SetTexture(0, cube);
  mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  // The normal in camera space serves as the three-component lookup direction in place of a
  // coordinate set from the vertex.
  mDevice->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
  mDevice->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
  ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK);
  End();
  EXPECT_EQ(Pixel(4, 4), faceColors[D3DCUBEMAP_FACE_NEGATIVE_Z]);  // normals point down -z
  mDevice->SetTexture(0, nullptr);
}


// ---- Vertex formats against Direct3D 9's definitions ---------------------------------------------

// Component c (x, y, z, w) of an element of `type` stored in `bytes`, as a vertex program sees
// it: missing components read as 0, 0, 0, 1; a D3DCOLOR holds blue, green, red, alpha in
// memory and is read as (red, green, blue, alpha).
float Component(BYTE type, const BYTE* bytes, int c) {
  // Only w has a default of 1. A FLOAT2 of (0.25, 0.5) is thus read as (0.25, 0.5, 0, 1).
  const float missing = c == 3 ? 1.0f : 0.0f;
  // The readers copy with memcpy because `bytes` is a plain byte pointer that need not be aligned
  // for a float or a short. The index counts components, not bytes.
  auto f32 = [&](int i) {
    float f;
    std::memcpy(&f, bytes + 4 * i, 4);
    return f;
  };
  auto s16 = [&](int i) {
    int16_t s;
    std::memcpy(&s, bytes + 2 * i, 2);
    return float(s);
  };
  auto u16 = [&](int i) {
    uint16_t s;
    std::memcpy(&s, bytes + 2 * i, 2);
    return float(s);
  };
  switch (type) {
    case D3DDECLTYPE_FLOAT1: return c < 1 ? f32(c) : missing;
    case D3DDECLTYPE_FLOAT2: return c < 2 ? f32(c) : missing;
    case D3DDECLTYPE_FLOAT3: return c < 3 ? f32(c) : missing;
    case D3DDECLTYPE_FLOAT4: return f32(c);
    // Red and blue change places while green and alpha keep theirs: the bytes 40 80 C0 20 read as
    // red C0, green 80, blue 40, alpha 20.
    case D3DDECLTYPE_D3DCOLOR: return bytes[c == 0 ? 2 : c == 2 ? 0 : c] / 255.0f;
    // Not normalised: the components run from 0 to 255, so tests that show them as a colour scale
    // them by 1/255 first.
    case D3DDECLTYPE_UBYTE4: return float(bytes[c]);
    case D3DDECLTYPE_UBYTE4N: return bytes[c] / 255.0f;
    case D3DDECLTYPE_SHORT2: return c < 2 ? s16(c) : missing;
    case D3DDECLTYPE_SHORT4: return s16(c);
    // Dividing by 32767 maps 32767 to exactly 1 and -32767 to exactly -1. The one value left over,
    // -32768, would fall just below -1 and is clamped.
    case D3DDECLTYPE_SHORT2N: return c < 2 ? std::max(s16(c) / 32767.0f, -1.0f) : missing;
    case D3DDECLTYPE_SHORT4N: return std::max(s16(c) / 32767.0f, -1.0f);
    case D3DDECLTYPE_USHORT2N: return c < 2 ? u16(c) / 65535.0f : missing;
    case D3DDECLTYPE_USHORT4N: return u16(c) / 65535.0f;
    default: return -1000;
  }
}

// vs_2_0: dcl_position v0; dcl_<usage><index> v1; mov oPos, v0; mad oD0, v1, c0, c1. With the
// stage reading the diffuse colour the element shows as the pixel's colour.
void ProbeProgram(IDirect3DDevice9* dev, BYTE usage, BYTE index, cRef<IDirect3DVertexShader9>& vs) {
  const DWORD tokens[] = {0xFFFE0200u, 0x0200001Fu, 0x80000000u, 0x900F0000u, 0x0200001Fu,
                          0x80000000u | usage | (DWORD(index) << 16), 0x900F0001u, 0x02000001u, 0xC00F0000u,
                          0x90E40000u, 0x04000004u, 0xD00F0000u, 0x90E40001u, 0xA0E40000u, 0xA0E40001u,
                          0x0000FFFFu};
  ASSERT_EQ(dev->CreateVertexShader(tokens, vs.out()), D3D_OK);
}
// Passes the interpolated diffuse colour and alpha to the target unchanged, which makes a pixel
// read back equal to what the probe program wrote to oD0. With culling off, the winding of the
// quads does not matter.
void DiffuseOnly(IDirect3DDevice9* dev) {
  dev->SetRenderState(D3DRS_LIGHTING, 0);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
}
// The A8R8G8B8 pixel of a colour (x, y, z, w) = (red, green, blue, alpha), clamped to [0, 1].
DWORD PixelOf(const float v[4]) {
  // Clamping comes before the conversion, so a value out of range cannot spill into a neighbouring
  // channel. The result is rounded, not cut off: 0.5 gives 127.5 and then 128.
  auto b = [](float f) { return DWORD(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f)); };
  return b(v[3]) << 24 | b(v[0]) << 16 | b(v[1]) << 8 | b(v[2]);
}

// An expected vertex element. Stream and method are left out because elements of a flexible format
// are all in stream 0 with the default method; SameElements checks those two against 0.
struct sElement {
  BYTE type, usage, index;
  WORD offset;
};
// What Direct3D 9 lays out for a flexible vertex format, written out from its definition
// (position, blend weights, blend indices as the last beta, normal, point size, diffuse,
// specular, texture coordinate sets), and the vertex size.
struct sPositionKind {
  // The position code together with a LASTBETA flag where there is one, as it goes into the
  // format.
  DWORD bits;
  BYTE type, usage;
  WORD bytes;
  BYTE weightType;  // 0xff: no weights
  // The space the weights take up, which can exceed the size of weightType: plain XYZB5 declares a
  // FLOAT4 of 16 bytes but occupies 20. Later offsets must be counted from this field.
  WORD weightBytes;
  BYTE indexType;   // 0xff: no blend indices
};
// Zero could not mark an absent element, since D3DDECLTYPE_FLOAT1 is itself 0.
constexpr BYTE kNone = 0xff;
// A LASTBETA flag turns the last beta into four packed indices and leaves one weight fewer, while
// the total size stays the same. XYZB3 is 12 + 12 = 24 bytes, and XYZB3 with LASTBETA_UBYTE4 is 12
// + 8 + 4 = 24. With XYZB1 the only beta becomes the indices and no weight is left.
const sPositionKind kPositionKinds[] = {
    {D3DFVF_XYZ, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 12, kNone, 0, kNone},
    {D3DFVF_XYZRHW, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 16, kNone, 0, kNone},
    {D3DFVF_XYZW, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 16, kNone, 0, kNone},
    {D3DFVF_XYZB1, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 12, D3DDECLTYPE_FLOAT1, 4, kNone},
    {D3DFVF_XYZB2, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 12, D3DDECLTYPE_FLOAT2, 8, kNone},
    {D3DFVF_XYZB3, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 12, D3DDECLTYPE_FLOAT3, 12, kNone},
    {D3DFVF_XYZB4, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 12, D3DDECLTYPE_FLOAT4, 16, kNone},
    // Five weights: no type holds them; the first four are declared, the fifth takes its place.
    {D3DFVF_XYZB5, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 12, D3DDECLTYPE_FLOAT4, 20, kNone},
    {D3DFVF_XYZB1 | D3DFVF_LASTBETA_UBYTE4, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 12, kNone, 0,
     D3DDECLTYPE_UBYTE4},
    {D3DFVF_XYZB2 | D3DFVF_LASTBETA_UBYTE4, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 12, D3DDECLTYPE_FLOAT1, 4,
     D3DDECLTYPE_UBYTE4},
    {D3DFVF_XYZB3 | D3DFVF_LASTBETA_UBYTE4, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 12, D3DDECLTYPE_FLOAT2, 8,
     D3DDECLTYPE_UBYTE4},
    {D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 12, D3DDECLTYPE_FLOAT3, 12,
     D3DDECLTYPE_UBYTE4},
    {D3DFVF_XYZB5 | D3DFVF_LASTBETA_UBYTE4, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 12, D3DDECLTYPE_FLOAT4, 16,
     D3DDECLTYPE_UBYTE4},
    {D3DFVF_XYZB1 | D3DFVF_LASTBETA_D3DCOLOR, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 12, kNone, 0,
     D3DDECLTYPE_D3DCOLOR},
    {D3DFVF_XYZB2 | D3DFVF_LASTBETA_D3DCOLOR, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 12, D3DDECLTYPE_FLOAT1, 4,
     D3DDECLTYPE_D3DCOLOR},
    {D3DFVF_XYZB3 | D3DFVF_LASTBETA_D3DCOLOR, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 12, D3DDECLTYPE_FLOAT2, 8,
     D3DDECLTYPE_D3DCOLOR},
    {D3DFVF_XYZB4 | D3DFVF_LASTBETA_D3DCOLOR, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 12, D3DDECLTYPE_FLOAT3, 12,
     D3DDECLTYPE_D3DCOLOR},
    {D3DFVF_XYZB5 | D3DFVF_LASTBETA_D3DCOLOR, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 12, D3DDECLTYPE_FLOAT4, 16,
     D3DDECLTYPE_D3DCOLOR},
};
// D3DFVF_TEXCOORDSIZEn codes of texture set i: two bits at 16 + 2i.
constexpr DWORD kSizeCode[5] = {0, 3, 0, 1, 2};  // by component count 1..4
// A format code with the elements and vertex size it must produce. The elements are in order of
// offset, the position always first and without the end marker.
struct sReferenceFormat {
  DWORD fvf = 0;
  std::vector<sElement> elements;
  UINT size = 0;
};
// Builds the code and the expected layout side by side. XYZB2 with a diffuse colour and one set of
// three components gives the position at 0, weights at 12, colour at 20, texture coordinates at 24
// and a size of 36; the code is 0x10148. `components` must hold at least `sets` entries, each from
// 1 to 4.
sReferenceFormat ReferenceFormat(const sPositionKind& pos, DWORD extras, int sets, const int* components) {
  sReferenceFormat r;
  r.fvf = pos.bits | extras | DWORD(sets) << 8;
  WORD at = 0;
  // Places an element at the running offset and then moves the offset on. The order of the calls
  // below is therefore the order in the vertex, and swapping two of them changes the expected
  // layout.
  auto add = [&](BYTE type, BYTE usage, BYTE index, WORD bytes) {
    r.elements.push_back({type, usage, index, at});
    at = WORD(at + bytes);
  };
  add(pos.type, pos.usage, 0, pos.bytes);
  if (pos.weightType != kNone) add(pos.weightType, D3DDECLUSAGE_BLENDWEIGHT, 0, pos.weightBytes);
  if (pos.indexType != kNone) add(pos.indexType, D3DDECLUSAGE_BLENDINDICES, 0, 4);
  if (extras & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
  if (extras & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0, 4);
  if (extras & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
  if (extras & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
  for (int i = 0; i < sets; ++i) {
    // The size codes do not follow the component counts: two components is code 0, the default,
    // and one component is code 3. Three components in set 1 give 1 << 18.
    r.fvf |= kSizeCode[components[i]] << (16 + 2 * i);
    // FLOAT1 to FLOAT4 are consecutive type values, so the type follows from the component count.
    add(BYTE(D3DDECLTYPE_FLOAT1 + components[i] - 1), D3DDECLUSAGE_TEXCOORD, BYTE(i), WORD(4 * components[i]));
  }
  r.size = at;
  return r;
}
// Every position kind with each extra element and with every count of texture sets, each set
// taking every size in turn.
std::vector<sReferenceFormat> ReferenceFormats() {
  // 18 position kinds, 6 choices of extras and 33 texture layouts (one with no sets, four for each
  // count from 1 to 8) make 3564 formats.
  std::vector<sReferenceFormat> out;
  const DWORD extras[] = {0,
                          D3DFVF_NORMAL,
                          D3DFVF_PSIZE,
                          D3DFVF_DIFFUSE,
                          D3DFVF_SPECULAR,
                          D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE | D3DFVF_SPECULAR};
  for (const sPositionKind& pos : kPositionKinds)
    for (DWORD x : extras)
      for (int sets = 0; sets <= 8; ++sets)
        for (int turn = 0; turn < (sets ? 4 : 1); ++turn) {
          int components[8];
          // Sizes run through 1 to 4 from set to set, and `turn` shifts where they start: turn 2
          // gives 3, 4, 1, 2, 3 and so on. Over the four turns every set takes every size. Without
          // sets the turns would only repeat one format, so the loop then runs once.
          for (int i = 0; i < sets; ++i) components[i] = 1 + (i + turn) % 4;
          out.push_back(ReferenceFormat(pos, x, sets, components));
        }
  return out;
}

::testing::AssertionResult SameElements(const D3DVERTEXELEMENT9* got, const std::vector<sElement>& want) {
  // `got` must have room for one element more than `want`, because the end marker is read as well.
  for (size_t i = 0; i < want.size(); ++i) {
    const D3DVERTEXELEMENT9& g = got[i];
    const sElement& w = want[i];
    if (g.Stream != 0 || g.Offset != w.offset || g.Type != w.type || g.Method != 0 || g.Usage != w.usage ||
        g.UsageIndex != w.index)
      return ::testing::AssertionFailure()
             << "element " << i << ": stream " << int(g.Stream) << " offset " << g.Offset << " type " << int(g.Type)
             << " usage " << int(g.Usage) << "/" << int(g.UsageIndex) << ", expected offset " << w.offset << " type "
             << int(w.type) << " usage " << int(w.usage) << "/" << int(w.index);
  }
  // A marker right after the last expected element proves that the list has nothing extra; the
  // loop above would not notice a longer one.
  const D3DVERTEXELEMENT9& end = got[want.size()];
  if (end.Stream != 0xFF || end.Type != D3DDECLTYPE_UNUSED) return ::testing::AssertionFailure() << "no end marker";
  return ::testing::AssertionSuccess();
}

TEST_F(D3D9Input, FlexibleFormatsLayOutAsDirect3DDefines) {
  const std::vector<sReferenceFormat> formats = ReferenceFormats();
  for (const sReferenceFormat& f : formats) {
    SCOPED_TRACE(testing::Message() << "fvf 0x" << std::hex << f.fvf);
    EXPECT_EQ(D3DFVFSize(f.fvf), f.size);
    // The longest list here has 15 elements (position, weights, indices, normal, point size, two
    // colours, eight texture sets) and the end marker.
    D3DVERTEXELEMENT9 e[MAXD3DDECLLENGTH];
    ASSERT_TRUE(D3DDeclFromFVF(f.fvf, e));
    EXPECT_TRUE(SameElements(e, f.elements));
    // The device's declaration for the format, and the format it reports back.
    ASSERT_EQ(mDevice->SetFVF(f.fvf), D3D_OK);
    DWORD fvf = 0;
    ASSERT_EQ(mDevice->GetFVF(&fvf), D3D_OK);
    EXPECT_EQ(fvf, f.fvf);
    cRef<IDirect3DVertexDeclaration9> decl;
    ASSERT_EQ(mDevice->GetVertexDeclaration(decl.out()), D3D_OK);
    // Going in, this is the room in the array; coming out, the number of elements with the marker.
    // The call overwrites `e`, so the second comparison looks at the device's own list and not at
    // that of D3DDeclFromFVF.
    UINT count = MAXD3DDECLLENGTH;
    ASSERT_EQ(decl->GetDeclaration(e, &count), D3D_OK);
    EXPECT_EQ(count, f.elements.size() + 1);
    EXPECT_TRUE(SameElements(e, f.elements));
    // The same elements make a declaration of their own, which names no flexible format.
    cRef<IDirect3DVertexDeclaration9> own;
    ASSERT_EQ(mDevice->CreateVertexDeclaration(e, own.out()), D3D_OK);
    ASSERT_EQ(mDevice->SetVertexDeclaration(own), D3D_OK);
    ASSERT_EQ(mDevice->GetFVF(&fvf), D3D_OK);
    // `fvf` still held the format's code from the earlier query, so a 0 shows that setting a
    // declaration replaced the format even though its elements are identical.
    EXPECT_EQ(fvf, 0u);
    // A buffer of the format holds at least one vertex.
    cRef<IDirect3DVertexBuffer9> vb;
    // One byte less than a vertex is refused and exactly one vertex is accepted, which ties the
    // device's idea of the vertex size to the reference from both sides.
    EXPECT_EQ(mDevice->CreateVertexBuffer(f.size - 1, 0, f.fvf, D3DPOOL_MANAGED, vb.out(), nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(mDevice->CreateVertexBuffer(f.size, 0, f.fvf, D3DPOOL_MANAGED, vb.out(), nullptr), D3D_OK);
  }
  mDevice->SetVertexDeclaration(nullptr);
  // More than eight texture sets, and position codes Direct3D does not define.
  for (DWORD bad : {D3DFVF_XYZ | 0x900u, D3DFVF_XYZ | 0xf00u, 0x4004u, 0x4006u, 0x400eu}) {
    // A size of 0 is how D3DFVFSize reports an invalid format. The count of texture sets sits in a
    // four-bit field, so codes for nine to fifteen sets can be written although only eight are
    // allowed.
    EXPECT_EQ(D3DFVFSize(bad), 0u) << std::hex << bad;
    EXPECT_EQ(mDevice->SetFVF(bad), D3DERR_INVALIDCALL) << std::hex << bad;
    cRef<IDirect3DVertexBuffer9> vb;
    EXPECT_EQ(mDevice->CreateVertexBuffer(64, 0, bad, D3DPOOL_SYSTEMMEM, vb.out(), nullptr), D3DERR_INVALIDCALL)
        << std::hex << bad;
  }
}

// Each element of a flexible format reaches the vertex program from its own offset: the
// program shows one element as the colour of a quad.
TEST_F(D3D9Input, FlexibleFormatElementsReachTheProgramFromTheirOffsets) {
  std::vector<sReferenceFormat> formats;
  const DWORD all = D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE | D3DFVF_SPECULAR;
  // Pre-transformed formats are left out here: the fixed-function draws elsewhere take them.
  for (const sPositionKind& pos : kPositionKinds)
    for (int turn = 0; turn < 4 && pos.bits != D3DFVF_XYZRHW; ++turn) {
      // Odd turns carry all the extra elements and even turns only the diffuse colour; turns 0 and
      // 1 have eight texture sets, turns 2 and 3 have three. All eight sizes are filled in, but
      // only the first `sets` of them are read.
      int components[8];
      for (int i = 0; i < 8; ++i) components[i] = 1 + (i + turn) % 4;
      formats.push_back(ReferenceFormat(pos, turn % 2 ? all : D3DFVF_DIFFUSE, turn < 2 ? 8 : 3, components));
    }
  DiffuseOnly(mDevice);
  // A probe depends only on usage and index, so each is created once and then used for all the
  // formats that have the element.
  cRef<IDirect3DVertexShader9> probes[16];  // by attribute slot of the usage
  // Gives every usage and index pair a place of its own: colours take 4 and 5, texture sets 0 to 7
  // take 6 to 13, which stays inside the 16 entries.
  auto slot = [](const sElement& e) {
    switch (e.usage) {
      case D3DDECLUSAGE_BLENDWEIGHT: return 0;
      case D3DDECLUSAGE_BLENDINDICES: return 1;
      case D3DDECLUSAGE_NORMAL: return 2;
      case D3DDECLUSAGE_PSIZE: return 3;
      case D3DDECLUSAGE_COLOR: return 4 + e.index;
      default: return 6 + e.index;  // texture coordinates
    }
  };
  for (const sReferenceFormat& f : formats) {
    SCOPED_TRACE(testing::Message() << "fvf 0x" << std::hex << f.fvf);
    // Four vertices of a quad over the target; each word after the position holds a value of its own.
    std::vector<BYTE> bytes(4 * f.size);
    for (int v = 0; v < 4; ++v) {
      BYTE* vertex = bytes.data() + v * f.size;
      // Bit 0 of v chooses right over left and bit 1 bottom over top. The corners come out as top
      // left, top right, bottom left, bottom right, the order a two-triangle strip needs.
      const float corner[4] = {v & 1 ? 1.0f : -1.0f, v & 2 ? -1.0f : 1.0f, 0.5f, 1.0f};
      // A three-float position gets no w and the first element then starts at byte 12; copying all
      // 16 bytes would only be right for the four-float kinds.
      std::memcpy(vertex, corner, f.elements[0].type == D3DDECLTYPE_FLOAT3 ? 12 : 16);
      for (size_t j = 1; j < f.elements.size(); ++j) {
        const sElement& e = f.elements[j];
        // The element is filled up to the start of the next one rather than by the size of its
        // type, so the undeclared fifth weight of XYZB5 gets data too. If the offsets after it
        // were wrong, a probe would read other bytes.
        const WORD end = j + 1 < f.elements.size() ? f.elements[j + 1].offset : WORD(f.size);
        for (WORD at = e.offset; at < end; at += 4) {
          // Numbers the words by element and position, four to an element. It does not depend on
          // v, so all four vertices hold the same values, interpolation changes nothing and one
          // pixel stands for the quad.
          const int k = int(j) * 4 + (at - e.offset) / 4;
          if (e.type == D3DDECLTYPE_D3DCOLOR || e.type == D3DDECLTYPE_UBYTE4) {
            // The step has a different amount in each byte, so the channels differ from each other
            // and from word to word. Word 4 is 0x10305070 + 0x20100818 = 0x30405888.
            const DWORD word = 0x10305070u + DWORD(k) * 0x08040206u;
            std::memcpy(vertex + at, &word, 4);
          } else {
            // Yields sixteenths from 1/16 to 13/16, which stay inside [0, 1] and so reach the
            // pixel unclamped. Word 5 gives 6/16 = 0.375.
            const float value = float(1 + k % 13) / 16.0f;
            std::memcpy(vertex + at, &value, 4);
          }
        }
      }
    }
    // Starts at 1 because element 0 is the position, which the probe needs to place the quad.
    for (size_t j = 1; j < f.elements.size(); ++j) {
      const sElement& e = f.elements[j];
      SCOPED_TRACE(testing::Message() << "element " << j << " usage " << int(e.usage) << "/" << int(e.index));
      // A reference into the cache, so a program created here is still there for the next format.
      cRef<IDirect3DVertexShader9>& probe = probes[slot(e)];
      if (!probe) {
        ASSERT_NO_FATAL_FAILURE(ProbeProgram(mDevice, e.usage, e.index, probe));
      }
      // UBYTE4 arrives as 0 to 255 and would be clamped to 1 nearly everywhere; the other types
      // written here already lie in [0, 1].
      const float scale = e.type == D3DDECLTYPE_UBYTE4 ? 1 / 255.0f : 1.0f;
      const float c0[4] = {scale, scale, scale, scale}, c1[4] = {0, 0, 0, 0};
      mDevice->SetVertexShaderConstantF(0, c0, 1);
      mDevice->SetVertexShaderConstantF(1, c1, 1);
      mDevice->SetVertexShader(probe);
      mDevice->SetFVF(f.fvf);
      Begin();
      ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, bytes.data(), f.size), D3D_OK)
          << JQD3D9LastProgramError(mDevice);
      End();
      float want[4];
      // Reads the expected colour from the first vertex's bytes at the reference offset, so a
      // device that fetches from elsewhere shows another colour. Components the type lacks take
      // part too: a FLOAT1 weight w is expected as (w, 0, 0, 1).
      for (int c = 0; c < 4; ++c) want[c] = Component(e.type, bytes.data() + e.offset, c) * scale;
      EXPECT_TRUE(ColorNear(Pixel(4, 4), PixelOf(want)));
    }
  }
  mDevice->SetVertexShader(nullptr);
}

// Every declaration type converts its bytes as Direct3D 9 defines; the types this device does
// not claim in its caps are refused.
TEST_F(D3D9Input, DeclarationTypesConvertAsDirect3DDefines) {
  auto floats = [](float a, float b, float c, float d) {
    std::array<BYTE, 16> out;
    const float f[4] = {a, b, c, d};
    std::memcpy(out.data(), f, 16);
    return out;
  };
  // Only the first 8 bytes are set and the rest are zero. Values above 32767 keep their bits in
  // the conversion: 65535 is stored as FFFF, which the unsigned types read as 65535 again.
  auto shorts = [](int a, int b, int c, int d) {
    std::array<BYTE, 16> out{};
    const int16_t s[4] = {int16_t(a), int16_t(b), int16_t(c), int16_t(d)};
    std::memcpy(out.data(), s, 8);
    return out;
  };
  struct sRow {
    BYTE type;
    std::array<BYTE, 16> bytes;
    // The program computes value * scale + bias and the expected colour goes through the same
    // formula, so negative values can be seen. For SHORT2, -300 becomes -0.3 + 0.5 = 0.2, and the
    // missing z shows as 0.5.
    float scale, bias;  // maps the values into [0, 1] for the colour
  };
  const std::array<BYTE, 16> color = {0x40, 0x80, 0xC0, 0x20}, ubytes = {10, 20, 200, 255};
  // Rows of short types hold data beyond their own components. FLOAT1 is followed by 0.5, so a
  // device that read too much would show 0.5 in green where the default 0 belongs.
  const sRow rows[] = {
      {D3DDECLTYPE_FLOAT1, floats(0.25f, 0.5f, 0.75f, 0.125f), 1, 0},
      {D3DDECLTYPE_FLOAT2, floats(0.25f, 0.5f, 0.75f, 0.125f), 1, 0},
      {D3DDECLTYPE_FLOAT3, floats(0.25f, 0.5f, 0.75f, 0.125f), 1, 0},
      {D3DDECLTYPE_FLOAT4, floats(0.25f, 0.5f, 0.75f, 0.125f), 1, 0},
      {D3DDECLTYPE_D3DCOLOR, color, 1, 0},
      {D3DDECLTYPE_UBYTE4, ubytes, 1 / 255.0f, 0},
      {D3DDECLTYPE_UBYTE4N, ubytes, 1, 0},
      {D3DDECLTYPE_SHORT2, shorts(-300, 400, 100, -100), 1 / 1000.0f, 0.5f},
      {D3DDECLTYPE_SHORT4, shorts(-300, 400, 100, -100), 1 / 1000.0f, 0.5f},
      {D3DDECLTYPE_SHORT2N, shorts(16384, -32767, 32767, 0), 0.5f, 0.5f},
      {D3DDECLTYPE_SHORT4N, shorts(16384, -32767, 32767, 0), 0.5f, 0.5f},
      {D3DDECLTYPE_USHORT2N, shorts(65535, 16384, 0, 32768), 1, 0},
      {D3DDECLTYPE_USHORT4N, shorts(65535, 16384, 0, 32768), 1, 0},
  };
  DiffuseOnly(mDevice);
  cRef<IDirect3DVertexShader9> probe;
  // The usage and index must match the second element of the declarations below, since that is how
  // the program's v1 finds its data. One program does for all types because the conversion happens
  // before it runs.
  ASSERT_NO_FATAL_FAILURE(ProbeProgram(mDevice, D3DDECLUSAGE_TEXCOORD, 0, probe));
  mDevice->SetVertexShader(probe);
  for (const sRow& r : rows) {
    SCOPED_TRACE(testing::Message() << "type " << int(r.type));
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 16, r.type, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          D3DDECL_END()};
    cRef<IDirect3DVertexDeclaration9> decl;
    ASSERT_EQ(mDevice->CreateVertexDeclaration(elements, decl.out()), D3D_OK);
    // 16 bytes of position, then 16 bytes for the element whatever its type, so that a single
    // stride of 32 fits all rows. Shorter types use the leading bytes.
    BYTE vertices[4][32];
    for (int v = 0; v < 4; ++v) {
      const float corner[4] = {v & 1 ? 1.0f : -1.0f, v & 2 ? -1.0f : 1.0f, 0.5f, 1.0f};
      std::memcpy(vertices[v], corner, 16);
      std::memcpy(vertices[v] + 16, r.bytes.data(), 16);
    }
    const float c0[4] = {r.scale, r.scale, r.scale, r.scale}, c1[4] = {r.bias, r.bias, r.bias, r.bias};
    mDevice->SetVertexShaderConstantF(0, c0, 1);
    mDevice->SetVertexShaderConstantF(1, c1, 1);
    mDevice->SetVertexDeclaration(decl);
    Begin();
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices, 32), D3D_OK)
        << JQD3D9LastProgramError(mDevice);
    End();
    float want[4];
    for (int c = 0; c < 4; ++c) want[c] = Component(r.type, r.bytes.data(), c) * r.scale + r.bias;
    EXPECT_TRUE(ColorNear(Pixel(4, 4), PixelOf(want), 2));
  }
  mDevice->SetVertexShader(nullptr);
  mDevice->SetVertexDeclaration(nullptr);
  // UDEC3, DEC3N, FLOAT16_2 and FLOAT16_4 (types 13 to 16) are not among the device's types.
  D3DCAPS9 caps;
  ASSERT_EQ(mDevice->GetDeviceCaps(&caps), D3D_OK);
  // Bits 6 to 9 of DeclTypes announce these four types. The caps and the refusals below have to
  // agree, because applications choose their formats by the caps.
  EXPECT_EQ(caps.DeclTypes & 0x3C0u, 0u);
  for (BYTE type = 13; type <= 16; ++type) {
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 16, type, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          D3DDECL_END()};
    cRef<IDirect3DVertexDeclaration9> decl;
    EXPECT_EQ(mDevice->CreateVertexDeclaration(elements, decl.out()), D3DERR_INVALIDCALL) << int(type);
  }
}

// ---- Draw calls: which vertices and indices they take --------------------------------------------

// Sixteen pretransformed points, vertex i on pixel (i % 8, i / 8) in a colour of its own.
constexpr UINT kPoints = 16;
// For i up to 15 no channel leaves its byte: red rises to B5, green falls to 69 and blue rises to
// 6B. The colours all differ and none is the black background. Point 5 is 0xff47c339.
DWORD PointColor(UINT i) { return 0xff000000u | (0x10 + i * 0x0b) << 16 | (0xf0 - i * 0x09) << 8 | (0x20 + i * 0x05); }
std::array<sVertexT, kPoints> PointVertices() {
  std::array<sVertexT, kPoints> v;
  // Whole coordinates are pixel centres in Direct3D 9, so a point covers exactly the pixel it is
  // named for. Point 10 is at (2, 1).
  for (UINT i = 0; i < kPoints; ++i) v[i] = {float(i % 8), float(i / 8), 0.5f, 1, PointColor(i)};
  return v;
}

// Gives the draw tests one shared buffer of the sixteen points. A draw of points then shows by
// position which vertices were fetched and by colour whether their data stayed together.
class cDrawCallTest : public cDeviceTest {
 protected:
  void SetUp() override {
    // Runs first because the lines after it already use mDevice.
    cDeviceTest::SetUp();
    mDevice->SetRenderState(D3DRS_LIGHTING, 0);
    mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    const auto points = PointVertices();
    ASSERT_EQ(mDevice->CreateVertexBuffer(sizeof points, 0, kFVFT, D3DPOOL_MANAGED, mVB.out(), nullptr), D3D_OK);
    void* p;
    ASSERT_EQ(mVB->Lock(0, 0, &p, 0), D3D_OK);
    std::memcpy(p, points.data(), sizeof points);
    mVB->Unlock();
  }
  void TearDown() override {
    cDeviceTest::TearDown();
    mVB.reset();
  }
  // An index buffer holding `indices`.
  void Indices(D3DFORMAT format, std::initializer_list<DWORD> indices, cRef<IDirect3DIndexBuffer9>& ib) {
    // Bytes per index, used both for the size of the buffer and for the step when writing.
    const UINT size = format == D3DFMT_INDEX16 ? 2 : 4;
    ASSERT_EQ(mDevice->CreateIndexBuffer(UINT(indices.size()) * size, 0, format, D3DPOOL_MANAGED, ib.out(), nullptr),
              D3D_OK);
    void* p;
    ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
    UINT i = 0;
    for (DWORD index : indices) {
      // Copying from a WORD rather than from the first two bytes of the DWORD gives the right
      // value in any byte order. Values above 65535 would lose their upper half in a 16-bit
      // buffer.
      const WORD small = WORD(index);
      std::memcpy(static_cast<BYTE*>(p) + size * i++, size == 2 ? static_cast<const void*>(&small) : &index, size);
    }
    ib->Unlock();
  }
  // Which of the points are lit, each in its own colour, and nothing else.
  ::testing::AssertionResult Lit(std::initializer_list<UINT> points) {
    // Builds the whole expected image and compares every pixel, so a stray point fails as surely
    // as a missing one. The order of the list does not matter, and an empty list asks for an
    // entirely black target. Point 10 goes to index 1 * mWidth + 2.
    const std::vector<DWORD> px = Pixels();
    std::vector<DWORD> want(px.size(), 0xff000000u);
    for (UINT i : points) want[(i / 8) * mWidth + i % 8] = PointColor(i);
    for (size_t i = 0; i < px.size(); ++i)
      if (px[i] != want[i])
        return ::testing::AssertionFailure() << "pixel " << i % mWidth << "," << i / mWidth << ": 0x" << std::hex
                                             << px[i] << ", expected 0x" << want[i];
    return ::testing::AssertionSuccess();
  }
  cRef<IDirect3DVertexBuffer9> mVB;
};
using D3D9DrawCalls = cDrawCallTest;

TEST_F(D3D9DrawCalls, VerticesComeFromTheStartVertexBaseVertexAndStartIndex) {
  cRef<IDirect3DIndexBuffer9> ib16, ib32;
  ASSERT_NO_FATAL_FAILURE(Indices(D3DFMT_INDEX16, {5, 0, 9, 2, 15, 10, 11, 20}, ib16));
  ASSERT_NO_FATAL_FAILURE(Indices(D3DFMT_INDEX32, {70000, 70001, 70005, 3}, ib32));
  const UINT stride = sizeof(sVertexT);
  // Each case holds its draw as a function, to be run later between Begin and End. The loop sets
  // the default state beforehand, and a case changes only what it is about.
  struct {
    const char* what;
    std::function<HRESULT()> draw;
    std::initializer_list<UINT> lit;
  } cases[] = {
      {"start vertex", [&] { return mDevice->DrawPrimitive(D3DPT_POINTLIST, 3, 4); }, {3, 4, 5, 6}},
      {"stream offset and start vertex",
       [&] {
         // The offset skips two vertices and the start vertex one more, so three points from
         // vertex 3 are drawn.
         mDevice->SetStreamSource(0, mVB, 2 * stride, stride);
         return mDevice->DrawPrimitive(D3DPT_POINTLIST, 1, 3);
       },
       {3, 4, 5}},
      {"no primitives", [&] { return mDevice->DrawPrimitive(D3DPT_POINTLIST, 0, 0); }, {}},
      {"start index",
       [&] {
         mDevice->SetIndices(ib16);
         // After the type come base vertex, lowest index, number of vertices, start index and
         // primitive count. Starting at index 1, three entries are taken: 0, 9 and 2.
         return mDevice->DrawIndexedPrimitive(D3DPT_POINTLIST, 0, 0, 16, 1, 3);
       },
       {0, 9, 2}},
      {"base vertex",
       [&] {
         mDevice->SetIndices(ib16);
         // The base is added to each index: 5, 0, 9, 2 become 8, 3, 12, 5. The range of 0 and 13
         // describes the indices before that addition.
         return mDevice->DrawIndexedPrimitive(D3DPT_POINTLIST, 3, 0, 13, 0, 4);
       },
       {8, 3, 12, 5}},
      {"negative base vertex",
       [&] {
         mDevice->SetIndices(ib16);
         // Entries 5 to 7 are 10, 11 and 20, and less 8 they are 2, 3 and 12. The stated range
         // starts at 10 because it does not include the base vertex.
         return mDevice->DrawIndexedPrimitive(D3DPT_POINTLIST, -8, 10, 13, 5, 3);
       },
       {2, 3, 12}},
      {"32-bit indices with a negative base vertex",
       [&] {
         mDevice->SetIndices(ib32);
         // The indices do not fit in 16 bits, so cutting them short would miss: 70000, 70001 and
         // 70005 less 69990 are 10, 11 and 15.
         return mDevice->DrawIndexedPrimitive(D3DPT_POINTLIST, -69990, 70000, 14, 0, 3);
       },
       {10, 11, 15}},
      {"stream offset, base vertex and 32-bit indices",
       [&] {
         mDevice->SetIndices(ib32);
         mDevice->SetStreamSource(0, mVB, 4 * stride, stride);
         // All three shifts add up: 4 vertices of stream offset, base vertex 1 and index 3, the
         // fourth entry, make vertex 8.
         return mDevice->DrawIndexedPrimitive(D3DPT_POINTLIST, 1, 3, 1, 3, 1);
       },
       {8}},
      {"user pointer",
       [&] {
         const auto points = PointVertices();
         return mDevice->DrawPrimitiveUP(D3DPT_POINTLIST, 3, &points[4], stride);
       },
       {4, 5, 6}},
      {"user pointer, indexed",
       [&] {
         const auto points = PointVertices();
         const WORD indices[3] = {2, 6, 4};
         // The range covers vertices 2 to 6, yet the indices still count from the start of the
         // data and not from the lowest index, so 2, 6, 4 light just those points.
         return mDevice->DrawIndexedPrimitiveUP(D3DPT_POINTLIST, 2, 5, 3, indices, D3DFMT_INDEX16, points.data(),
                                                stride);
       },
       {2, 6, 4}},
      {"user pointer, 32-bit indices",
       [&] {
         const auto points = PointVertices();
         const DWORD indices[2] = {15, 0};
         return mDevice->DrawIndexedPrimitiveUP(D3DPT_POINTLIST, 0, 16, 2, indices, D3DFMT_INDEX32, points.data(),
                                                stride);
       },
       {15, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // State is set anew for every case: earlier ones move the stream offset or leave an index
    // buffer bound, and user-pointer draws leave stream 0 unset.
    mDevice->SetFVF(kFVFT);
    mDevice->SetStreamSource(0, mVB, 0, stride);
    mDevice->SetIndices(nullptr);
    Begin();
    ASSERT_EQ(c.draw(), D3D_OK);
    End();
    EXPECT_TRUE(Lit(c.lit));
  }
}

// As in Direct3D, a user-pointer draw leaves stream 0 unset, and an indexed one the indices too.
TEST_F(D3D9DrawCalls, UserPointerDrawsUnsetStreamZeroAndTheIndices) {
  cRef<IDirect3DIndexBuffer9> ib;
  ASSERT_NO_FATAL_FAILURE(Indices(D3DFMT_INDEX16, {0, 1, 2}, ib));
  const auto points = PointVertices();
  const WORD indices[2] = {1, 0};
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed);
    mDevice->SetFVF(kFVFT);
    mDevice->SetStreamSource(0, mVB, 0, sizeof(sVertexT));
    // The format reads only stream 0. This one is bound just to show that the draw leaves other
    // streams alone.
    mDevice->SetStreamSource(1, mVB, 0, sizeof(sVertexT));
    mDevice->SetIndices(ib);
    Begin();
    ASSERT_EQ(indexed ? mDevice->DrawIndexedPrimitiveUP(D3DPT_POINTLIST, 0, 2, 2, indices, D3DFMT_INDEX16,
                                                        points.data(), sizeof(sVertexT))
                      : mDevice->DrawPrimitiveUP(D3DPT_POINTLIST, 2, points.data(), sizeof(sVertexT)),
              D3D_OK);
    End();
    EXPECT_TRUE(Lit({0, 1}));
    cRef<IDirect3DVertexBuffer9> bound;
    UINT offset = 1, stride = 1;
    ASSERT_EQ(mDevice->GetStreamSource(0, bound.out(), &offset, &stride), D3D_OK);
    EXPECT_EQ(bound.p, nullptr);
    ASSERT_EQ(mDevice->GetStreamSource(1, bound.out(), &offset, &stride), D3D_OK);
    EXPECT_EQ(bound.p, mVB.p);  // other streams stay
    cRef<IDirect3DIndexBuffer9> boundIndices;
    ASSERT_EQ(mDevice->GetIndices(boundIndices.out()), D3D_OK);
    // The plain draw has no indices of its own, so the bound index buffer must survive it.
    EXPECT_EQ(boundIndices.p, indexed ? nullptr : ib.p);
  }
}

// Positions and colours from two streams, each with its own offset and stride; a stride of 0
// gives every vertex the stream's first element; strides need not be multiples of four.
TEST_F(D3D9DrawCalls, StreamsWithTheirOwnOffsetsAndStrides) {
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                        {1, 4, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                        D3DDECL_END()};
  cRef<IDirect3DVertexDeclaration9> decl;
  ASSERT_EQ(mDevice->CreateVertexDeclaration(elements, decl.out()), D3D_OK);
  // Stream 0: positions 21 bytes apart; stream 1: colours at 4 within every 8 bytes.
  const auto points = PointVertices();
  // The position takes 16 of the 21 bytes. Vertex 1 starts at byte 21 and vertex 2 at 42, so most
  // vertices are not aligned to four bytes.
  constexpr UINT kOdd = 21;
  cRef<IDirect3DVertexBuffer9> pos, col;
  ASSERT_EQ(mDevice->CreateVertexBuffer(kPoints * kOdd, 0, 0, D3DPOOL_MANAGED, pos.out(), nullptr), D3D_OK);
  ASSERT_EQ(mDevice->CreateVertexBuffer(8 + kPoints * 8, 0, 0, D3DPOOL_MANAGED, col.out(), nullptr), D3D_OK);
  void* p;
  ASSERT_EQ(pos->Lock(0, 0, &p, 0), D3D_OK);
  // Copies the four position floats that start at x and leaves the colour out, which comes from
  // the other stream.
  for (UINT i = 0; i < kPoints; ++i) std::memcpy(static_cast<BYTE*>(p) + i * kOdd, &points[i].x, 16);
  pos->Unlock();
  ASSERT_EQ(col->Lock(0, 0, &p, 0), D3D_OK);
  // The first 8 bytes are skipped by the stream offset and the next 4 by the element's offset.
  // Colour i is at 8i + 12, and the last one ends at byte 136, the size of the buffer.
  for (UINT i = 0; i < kPoints; ++i) std::memcpy(static_cast<BYTE*>(p) + 8 + i * 8 + 4, &points[i].color, 4);
  col->Unlock();
  mDevice->SetVertexDeclaration(decl);
  mDevice->SetStreamSource(0, pos, 0, kOdd);
  mDevice->SetStreamSource(1, col, 8, 8);
  Begin();
  ASSERT_EQ(mDevice->DrawPrimitive(D3DPT_POINTLIST, 0, kPoints), D3D_OK);
  End();
  EXPECT_TRUE(Lit({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  // Stride 0: every point takes the colour of point 5.
  mDevice->SetStreamSource(1, col, 8 + 5 * 8, 0);
  Begin();
  // The stream offset 48 plus the element's 4 is byte 52, where point 5 has its colour. Vertices 2
  // to 5 keep their own positions, so only the colour stream stands still.
  ASSERT_EQ(mDevice->DrawPrimitive(D3DPT_POINTLIST, 2, 4), D3D_OK);
  End();
  const std::vector<DWORD> px = Pixels();
  // Lit expects each point in its own colour and cannot be used here, so the first row is compared
  // directly.
  for (UINT i = 0; i < 8; ++i) EXPECT_EQ(px[i], i >= 2 && i < 6 ? PointColor(5) : 0xff000000u) << i;
  // And back to a stride: each point its own colour again.
  mDevice->SetStreamSource(1, col, 8, 8);
  Begin();
  ASSERT_EQ(mDevice->DrawPrimitive(D3DPT_POINTLIST, 9, 2), D3D_OK);
  End();
  EXPECT_TRUE(Lit({9, 10}));
}

// Draws that would read vertices or indices past the end of a buffer (or before its start)
// fail and draw nothing; draws that end exactly at the end are drawn.
TEST_F(D3D9DrawCalls, DrawsPastTheEndOfABufferFail) {
  const UINT stride = sizeof(sVertexT);
  cRef<IDirect3DIndexBuffer9> ib16, ib32;
  ASSERT_NO_FATAL_FAILURE(Indices(D3DFMT_INDEX16, {0, 15, 16, 3}, ib16));
  ASSERT_NO_FATAL_FAILURE(Indices(D3DFMT_INDEX32, {0, 0xFFFFFFFFu, 15, 3}, ib32));
  cRef<IDirect3DVertexBuffer9> colors;  // colours for eight points only
  ASSERT_EQ(mDevice->CreateVertexBuffer(8 * 4, 0, 0, D3DPOOL_MANAGED, colors.out(), nullptr), D3D_OK);
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                        {1, 0, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                        D3DDECL_END()};
  cRef<IDirect3DVertexDeclaration9> twoStreams;
  ASSERT_EQ(mDevice->CreateVertexDeclaration(elements, twoStreams.out()), D3D_OK);
  // Switches to positions from stream 0 and colours from stream 1. The loop below undoes it for
  // the next case by setting the format again and clearing stream 1.
  auto useColors = [&](UINT offset, UINT colorStride) {
    mDevice->SetVertexDeclaration(twoStreams);
    mDevice->SetStreamSource(1, colors, offset, colorStride);
  };
  // Each case also names the expected result, and a refused draw must leave the target black. For
  // the count that wraps, 0x55555556 triangles need three times as many vertices, 0x100000002,
  // which 32 bits would keep as a harmless 2.
  struct {
    const char* what;
    std::function<HRESULT()> draw;
    HRESULT result;
    std::initializer_list<UINT> lit;
  } cases[] = {
      {"up to the last vertex", [&] { return mDevice->DrawPrimitive(D3DPT_POINTLIST, 13, 3); }, D3D_OK, {13, 14, 15}},
      {"one vertex past the end", [&] { return mDevice->DrawPrimitive(D3DPT_POINTLIST, 14, 3); }, D3DERR_INVALIDCALL, {}},
      {"a start vertex far past the end",
       [&] { return mDevice->DrawPrimitive(D3DPT_POINTLIST, 0x7FFFFFF0u, 1); }, D3DERR_INVALIDCALL, {}},
      {"a count whose vertices wrap around",
       [&] { return mDevice->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 0x55555556u); }, D3DERR_INVALIDCALL, {}},
      {"a stream offset that moves the last vertex past the end",
       [&] {
         // The sixteen points fill the buffer exactly, so moving them by 4 bytes pushes the end of
         // the last one out by 4.
         mDevice->SetStreamSource(0, mVB, 4, stride);
         return mDevice->DrawPrimitive(D3DPT_POINTLIST, 0, kPoints);
       },
       D3DERR_INVALIDCALL, {}},
      {"a second stream shorter than the draw",
       [&] {
         // Vertices 6 to 8 exist in stream 0, but the colour of vertex 8 would be the ninth of
         // eight. Every stream in use has to be long enough, not just the first.
         useColors(0, 4);
         return mDevice->DrawPrimitive(D3DPT_POINTLIST, 6, 3);
       },
       D3DERR_INVALIDCALL, {}},
      {"a stride-0 stream whose element lies past the end",
       [&] {
         // An offset of 32 is the end of the buffer. With stride 0 the vertex number adds nothing,
         // yet the single element still has to fit.
         useColors(32, 0);
         return mDevice->DrawPrimitive(D3DPT_POINTLIST, 0, 2);
       },
       D3DERR_INVALIDCALL, {}},
      {"an index past the last vertex",
       [&] {
         mDevice->SetIndices(ib16);
         // Takes indices 15 and 16. The second is one past the last vertex and outside the stated
         // range of 16 as well.
         return mDevice->DrawIndexedPrimitive(D3DPT_POINTLIST, 0, 0, 16, 1, 2);
       },
       D3DERR_INVALIDCALL, {}},
      {"indices up to the last vertex",
       [&] {
         mDevice->SetIndices(ib16);
         return mDevice->DrawIndexedPrimitive(D3DPT_POINTLIST, 0, 0, 16, 0, 2);
       },
       D3D_OK, {0, 15}},
      {"a base vertex that moves an index past the end",
       [&] {
         mDevice->SetIndices(ib16);
         // Index 15 was the last valid one; base vertex 1 makes it 16.
         return mDevice->DrawIndexedPrimitive(D3DPT_POINTLIST, 1, 0, 16, 0, 2);
       },
       D3DERR_INVALIDCALL, {}},
      {"a base vertex that moves an index before the start",
       [&] {
         mDevice->SetIndices(ib16);
         // Index 0 with base vertex -1 names a vertex before the start of the buffer.
         return mDevice->DrawIndexedPrimitive(D3DPT_POINTLIST, -1, 0, 16, 0, 2);
       },
       D3DERR_INVALIDCALL, {}},
      {"a 32-bit index that wraps with the base vertex",
       [&] {
         mDevice->SetIndices(ib32);
         // 0xFFFFFFFF + 1 is 0 in 32 bits, so a sum that wraps would wrongly look like vertex 0.
         return mDevice->DrawIndexedPrimitive(D3DPT_POINTLIST, 1, 0, 16, 1, 1);
       },
       D3DERR_INVALIDCALL, {}},
      {"indices past the end of the index buffer",
       [&] {
         mDevice->SetIndices(ib16);
         // Starting at entry 2, three indices reach entry 4 of a buffer that holds entries 0 to 3.
         return mDevice->DrawIndexedPrimitive(D3DPT_POINTLIST, 0, 0, 16, 2, 3);
       },
       D3DERR_INVALIDCALL, {}},
      {"no vertices named",
       [&] {
         mDevice->SetIndices(ib16);
         return mDevice->DrawIndexedPrimitive(D3DPT_POINTLIST, 0, 0, 0, 0, 1);
       },
       D3DERR_INVALIDCALL, {}},
      {"no user-pointer vertices named",
       [&] {
         const auto points = PointVertices();
         const WORD indices[1] = {0};
         return mDevice->DrawIndexedPrimitiveUP(D3DPT_POINTLIST, 0, 0, 1, indices, D3DFMT_INDEX16, points.data(),
                                                stride);
       },
       D3DERR_INVALIDCALL, {}},
      {"a user-pointer index past the vertices given",
       [&] {
         const auto points = PointVertices();
         const WORD indices[2] = {1, 4};
         // The range of 1 and 3 allows vertices 1 to 3. Index 4 is refused although the array has
         // sixteen points, since the range is all the device is told about the data.
         return mDevice->DrawIndexedPrimitiveUP(D3DPT_POINTLIST, 1, 3, 2, indices, D3DFMT_INDEX16, points.data(),
                                                stride);
       },
       D3DERR_INVALIDCALL, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mDevice->SetFVF(kFVFT);
    mDevice->SetStreamSource(0, mVB, 0, stride);
    // Stream 1 is cleared as well, because the colour cases leave a buffer bound there.
    mDevice->SetStreamSource(1, nullptr, 0, 0);
    mDevice->SetIndices(nullptr);
    Begin();
    EXPECT_EQ(c.draw(), c.result);
    End();
    EXPECT_TRUE(Lit(c.lit));
  }
}

// Every primitive type with no primitive, one, and as many as the sixteen vertices hold, from
// a buffer, through indices and from a user pointer; one more fails where it reads past the end.
TEST_F(D3D9DrawCalls, EveryPrimitiveTypeUpToTheEndOfItsVertices) {
  cRef<IDirect3DIndexBuffer9> ib;
  ASSERT_NO_FATAL_FAILURE(Indices(D3DFMT_INDEX16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, ib));
  const auto points = PointVertices();
  const WORD indices[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // Lists take whole groups, so sixteen vertices give 16 / 3 = 5 triangles with one vertex left
  // over. Strips and fans need one vertex per primitive after the first, which gives 15 lines or
  // 14 triangles.
  const struct {
    D3DPRIMITIVETYPE type;
    UINT most;  // primitives that sixteen vertices hold
    UINT one;   // vertices of one primitive
  } types[] = {{D3DPT_POINTLIST, 16, 1},   {D3DPT_LINELIST, 8, 2},      {D3DPT_LINESTRIP, 15, 2},
               {D3DPT_TRIANGLELIST, 5, 3}, {D3DPT_TRIANGLESTRIP, 14, 3}, {D3DPT_TRIANGLEFAN, 14, 3}};
  const UINT stride = sizeof(sVertexT);
  for (const auto& t : types) {
    for (UINT count : {0u, 1u, t.most, t.most + 1}) {
      SCOPED_TRACE(testing::Message() << "type " << t.type << ", " << count << " primitives");
      const HRESULT want = count > t.most ? D3DERR_INVALIDCALL : D3D_OK;
      mDevice->SetFVF(kFVFT);
      // Bound again for every count, since the user-pointer draws of the previous one unset stream
      // 0 and the indices.
      mDevice->SetStreamSource(0, mVB, 0, stride);
      mDevice->SetIndices(ib);
      Begin();
      EXPECT_EQ(mDevice->DrawPrimitive(t.type, 0, count), want);
      EXPECT_EQ(mDevice->DrawIndexedPrimitive(t.type, 0, 0, 16, 0, count), want);
      // A user pointer comes without a length, so one primitive too many could not be refused and
      // would read past the arrays. Only counts that fit are drawn this way.
      if (count <= t.most) {
        EXPECT_EQ(mDevice->DrawPrimitiveUP(t.type, count, points.data(), stride), D3D_OK);
        EXPECT_EQ(mDevice->DrawIndexedPrimitiveUP(t.type, 0, 16, count, indices, D3DFMT_INDEX16, points.data(), stride),
                  D3D_OK);
      }
      End();
      // Points show exactly the vertices they took.
      if (t.type == D3DPT_POINTLIST && count == t.most) {
        EXPECT_TRUE(Lit({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
      }
    }
    // A start vertex that leaves room for one primitive, and one past it.
    SCOPED_TRACE(testing::Message() << "type " << t.type << " at the end");
    mDevice->SetStreamSource(0, mVB, 0, stride);
    Begin();
    // For triangles the start is 13, which uses vertices 13, 14 and 15. Starting at 14 would need
    // vertex 16.
    EXPECT_EQ(mDevice->DrawPrimitive(t.type, kPoints - t.one, 1), D3D_OK);
    EXPECT_EQ(mDevice->DrawPrimitive(t.type, kPoints - t.one + 1, 1), D3DERR_INVALIDCALL);
    End();
  }
}

// A user-pointer draw reads no further than the last vertex's elements, even where the stride
// runs past them (here the data ends at an unreadable page).
TEST_F(D3D9DrawCalls, UserPointerDrawsReadOnlyTheVerticesTheyUse) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  // The second page may not be touched at all: reading a single byte past the first page ends the
  // process, so an overrun cannot go unnoticed.
  ASSERT_EQ(mprotect(static_cast<BYTE*>(map) + page, page, PROT_NONE), 0);
  // Points taken from every other vertex of the sixteen: stride twice the vertex size, the
  // last vertex's bytes end where the readable page ends.
  const auto points = PointVertices();
  const UINT stride = 2 * sizeof(sVertexT);
  BYTE* end = static_cast<BYTE*>(map) + page;
  // Seven full strides and one bare vertex bring the last vertex's final byte right up to the
  // page's end. A device that copied 8 * stride bytes would run into the closed page.
  BYTE* first = end - (7 * stride + sizeof(sVertexT));
  // Vertex i of this data is point 2i, so the points lit tell whether the stride was followed.
  for (UINT i = 0; i < 8; ++i) std::memcpy(first + i * stride, &points[2 * i], sizeof(sVertexT));
  mDevice->SetFVF(kFVFT);
  Begin();
  EXPECT_EQ(mDevice->DrawPrimitiveUP(D3DPT_POINTLIST, 8, first, stride), D3D_OK);
  End();
  EXPECT_TRUE(Lit({0, 2, 4, 6, 8, 10, 12, 14}));
  const WORD indices[3] = {7, 3, 6};
  Begin();
  // The range covers vertices 3 to 7, the last of them at the page's end. Indices 7, 3 and 6 stand
  // for points 14, 6 and 12.
  EXPECT_EQ(mDevice->DrawIndexedPrimitiveUP(D3DPT_POINTLIST, 3, 5, 3, indices, D3DFMT_INDEX16, first, stride), D3D_OK);
  End();
  EXPECT_TRUE(Lit({14, 6, 12}));
  munmap(map, 2 * page);
}

}  // namespace
}  // namespace nJQD3D9Test
