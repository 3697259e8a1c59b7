// Draw calls: vertex input from the streams, the program for the current state, GL pipeline
// state from the render and sampler states.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/d3d9/JQD3D9Device.h"
#include "platform/d3d9/JQD3D9Shader.h"

namespace nJQD3D9 {

namespace {

// Turns a Direct3D 9 draw into OpenGL calls. The four draw entry points hand their arguments to
// Draw, which checks them against the buffers, picks or builds a program, sends uniforms, fixed
// pipeline state and textures, describes the vertex input and issues the GL draw. Programs are
// cached in mPrograms under a text key made from the state that shapes their source. What GL
// currently holds is recorded in one sGLShadow, in each program's sent values and in the device's
// attribute and sampler records, so calls are skipped when nothing differs and those records must
// stay in step with GL. The program has to be current before its uniforms are sent, and the vertex
// array bound before attributes and indices. ProcessVertices stands apart: it transforms vertices
// on the CPU, between buffers' byte arrays.
inline float BitsFloat(DWORD d) {
  float f;
  std::memcpy(&f, &d, 4);
  return f;
}

// Row by column product in Direct3D's row-vector convention, so the left matrix is applied first:
// Multiply(world, view) takes a point through world and then view.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

// Inverse transpose of the upper 3x3 (normals), as a 4x4 with no translation.
D3DMATRIX NormalMatrix(const D3DMATRIX& m) {
  const float a = m.m[0][0], b = m.m[0][1], c = m.m[0][2], d = m.m[1][0], e = m.m[1][1], f = m.m[1][2],
              g = m.m[2][0], h = m.m[2][1], i = m.m[2][2];
  // These are the signed cofactors of the first row. They serve both for the determinant, expanded
  // along that row, and as the first row of the result.
  const float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  const float det = a * A + b * B + c * C;
  D3DMATRIX r{};
  r.m[3][3] = 1;
  // A flattened matrix has no inverse. The result then has a zero 3x3 part and a 1 in the corner,
  // so normals become zero instead of infinite or NaN.
  if (std::fabs(det) < 1e-30f) return r;
  // Dividing by the determinant makes scaling come out inverted, as normals need. For a scale of
  // (2, 1, 1), A is 1 and det is 2, so the x entry is 0.5, while y and z stay 1.
  const float inv = 1.0f / det;
  // Cofactor matrix / det = inverse transpose.
  r.m[0][0] = A * inv;
  r.m[0][1] = B * inv;
  r.m[0][2] = C * inv;
  r.m[1][0] = -(b * i - c * h) * inv;
  r.m[1][1] = (a * i - c * g) * inv;
  r.m[1][2] = -(a * h - b * g) * inv;
  r.m[2][0] = (b * f - c * e) * inv;
  r.m[2][1] = -(a * f - c * d) * inv;
  r.m[2][2] = (a * e - b * d) * inv;
  return r;
}

// Multiplies the row vector (v, w) by the matrix. With w = 1 the translation in row 3 is added, as
// for positions; with w = 0 it drops out, as for directions.
void TransformPoint(const D3DMATRIX& m, const D3DVECTOR& v, float w, float out[4]) {
  for (int j = 0; j < 4; ++j) out[j] = v.x * m.m[0][j] + v.y * m.m[1][j] + v.z * m.m[2][j] + w * m.m[3][j];
}

// Unpacks ARGB bytes into r, g, b, a floats from 0 to 1. 0x80FF0000 gives (1, 0, 0, 0.502). The
// alpha shift needs no mask because DWORD is unsigned and 32 bits wide.
void ColorVec(D3DCOLOR c, float out[4]) {
  out[0] = ((c >> 16) & 0xff) / 255.0f;
  out[1] = ((c >> 8) & 0xff) / 255.0f;
  out[2] = (c & 0xff) / 255.0f;
  out[3] = (c >> 24) / 255.0f;
}

// D3DCMP_ALWAYS takes the default branch together with values outside the enumeration, so an unset
// function passes everything.
GLenum CompareFunc(DWORD f) {
  switch (f) {
    case D3DCMP_NEVER: return GL_NEVER;
    case D3DCMP_LESS: return GL_LESS;
    case D3DCMP_EQUAL: return GL_EQUAL;
    case D3DCMP_LESSEQUAL: return GL_LEQUAL;
    case D3DCMP_GREATER: return GL_GREATER;
    case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
    default: return GL_ALWAYS;
  }
}

GLenum StencilOp(DWORD op) {
  switch (op) {
    case D3DSTENCILOP_ZERO: return GL_ZERO;
    case D3DSTENCILOP_REPLACE: return GL_REPLACE;
    // The names cross over here: GL_INCR and GL_DECR clamp at the ends of the range and so match
    // the SAT operations, while Direct3D's plain INCR and DECR wrap round and need the WRAP forms.
    case D3DSTENCILOP_INCRSAT: return GL_INCR;
    case D3DSTENCILOP_DECRSAT: return GL_DECR;
    case D3DSTENCILOP_INVERT: return GL_INVERT;
    case D3DSTENCILOP_INCR: return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR: return GL_DECR_WRAP;
    // Covers D3DSTENCILOP_KEEP and unknown values, which leave the stencil untouched.
    default: return GL_KEEP;
  }
}

// `noDestAlpha`: the target has no alpha channel, so its alpha reads as 1 (as in Direct3D).
GLenum BlendFactor(DWORD b, bool alpha, bool noDestAlpha) {
  if (noDestAlpha) {
    // These substitutions come before the general table, since the GL surface behind such a target
    // may store an alpha that Direct3D says is not there.
    switch (b) {
      case D3DBLEND_DESTALPHA: return GL_ONE;
      case D3DBLEND_INVDESTALPHA: return GL_ZERO;
      case D3DBLEND_SRCALPHASAT: return alpha ? GL_ONE : GL_ZERO;  // min(source alpha, 1 - 1)
      default: break;
    }
  }
  switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return alpha ? GL_SRC_ALPHA : GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return alpha ? GL_ONE_MINUS_SRC_ALPHA : GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return alpha ? GL_DST_ALPHA : GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return alpha ? GL_ONE_MINUS_DST_ALPHA : GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    // The constant is the one glBlendColor sets in ApplyPipelineState. In the alpha equation GL
    // takes its alpha component.
    case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
  }
}

GLenum BlendOp(DWORD op) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    // D3DBLENDOP_ADD and anything unknown add.
    default: return GL_FUNC_ADD;
  }
}

GLint AddressMode(DWORD a) {
  switch (a) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    // Mirrored repeat gives the same result as MIRRORONCE for coordinates from -1 to 1. Beyond
    // that it goes on repeating, where Direct3D would clamp.
    case D3DTADDRESS_MIRRORONCE: return GL_MIRRORED_REPEAT;
    default: return GL_REPEAT;
  }
}

// Attribute location of a declaration usage (fixed-function and translated programs agree).
int AttributeLocation(BYTE usage, BYTE index) {
  switch (usage) {
    case D3DDECLUSAGE_POSITION: case D3DDECLUSAGE_POSITIONT: return index == 0 ? 0 : -1;
    case D3DDECLUSAGE_BLENDWEIGHT: return index == 0 ? 1 : -1;
    case D3DDECLUSAGE_BLENDINDICES: return index == 0 ? 2 : -1;
    case D3DDECLUSAGE_NORMAL: return index == 0 ? 3 : -1;
    case D3DDECLUSAGE_PSIZE: return index == 0 ? 4 : -1;
    case D3DDECLUSAGE_COLOR: return index < 2 ? 5 + index : -1;
    case D3DDECLUSAGE_TEXCOORD: return index < 8 ? 7 + index : -1;
    case D3DDECLUSAGE_TANGENT: return index == 0 ? 15 : -1;
    default: return -1;
  }
}

// Translates a declaration type into glVertexAttribPointer arguments. That call delivers floats
// whatever the source type, so a type that is not normalized arrives as its numeric value: a
// UBYTE4 of 200 reads as 200.0, a UBYTE4N of 255 as 1.0.
void AttributeFormat(BYTE type, GLint* size, GLenum* glType, GLboolean* normalized, bool* integer) {
  *normalized = GL_FALSE;
  *integer = false;
  switch (type) {
    case D3DDECLTYPE_FLOAT1: *size = 1; *glType = GL_FLOAT; break;
    case D3DDECLTYPE_FLOAT2: *size = 2; *glType = GL_FLOAT; break;
    case D3DDECLTYPE_FLOAT3: *size = 3; *glType = GL_FLOAT; break;
    case D3DDECLTYPE_FLOAT4: *size = 4; *glType = GL_FLOAT; break;
    // D3DCOLOR lies in memory as blue, green, red, alpha. Passing GL_BGRA as the size makes GL
    // swap the channels, and GL accepts it only for normalized data.
    case D3DDECLTYPE_D3DCOLOR: *size = GL_BGRA; *glType = GL_UNSIGNED_BYTE; *normalized = GL_TRUE; break;
    case D3DDECLTYPE_UBYTE4: *size = 4; *glType = GL_UNSIGNED_BYTE; break;
    case D3DDECLTYPE_UBYTE4N: *size = 4; *glType = GL_UNSIGNED_BYTE; *normalized = GL_TRUE; break;
    case D3DDECLTYPE_SHORT2: *size = 2; *glType = GL_SHORT; break;
    case D3DDECLTYPE_SHORT4: *size = 4; *glType = GL_SHORT; break;
    case D3DDECLTYPE_SHORT2N: *size = 2; *glType = GL_SHORT; *normalized = GL_TRUE; break;
    case D3DDECLTYPE_SHORT4N: *size = 4; *glType = GL_SHORT; *normalized = GL_TRUE; break;
    case D3DDECLTYPE_USHORT2N: *size = 2; *glType = GL_UNSIGNED_SHORT; *normalized = GL_TRUE; break;
    default: *size = 4; *glType = GL_UNSIGNED_SHORT; *normalized = GL_TRUE; break;
  }
}

// Bytes of an element of a declaration type.
UINT ElementBytes(BYTE type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT2: case D3DDECLTYPE_SHORT4: case D3DDECLTYPE_SHORT4N: case D3DDECLTYPE_USHORT4N: return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    case D3DDECLTYPE_FLOAT4: return 16;
    default: return 4;
  }
}

// False for unknown types and for counts whose vertices a GL draw cannot take (beyond GLsizei).
bool PrimitiveInfo(D3DPRIMITIVETYPE type, UINT count, GLenum* mode, UINT* vertices) {
  // Counted in 64 bits so that a huge count cannot wrap round: 1431655766 triangles would need
  // 4294967298 vertices, which in 32 bits would look like 2.
  uint64_t n;
  switch (type) {
    case D3DPT_POINTLIST: *mode = GL_POINTS; n = count; break;
    case D3DPT_LINELIST: *mode = GL_LINES; n = uint64_t(count) * 2; break;
    // Strips and fans share vertices between neighbours: a line strip needs one vertex more than
    // it has lines, a triangle strip or fan two more than it has triangles.
    case D3DPT_LINESTRIP: *mode = GL_LINE_STRIP; n = uint64_t(count) + 1; break;
    case D3DPT_TRIANGLELIST: *mode = GL_TRIANGLES; n = uint64_t(count) * 3; break;
    case D3DPT_TRIANGLESTRIP: *mode = GL_TRIANGLE_STRIP; n = uint64_t(count) + 2; break;
    case D3DPT_TRIANGLEFAN: *mode = GL_TRIANGLE_FAN; n = uint64_t(count) + 2; break;
    default: return false;
  }
  if (n > 0x7fffffffu) return false;
  *vertices = UINT(n);
  return true;
}

// The lowest and highest of `count` (at least one) indices of 16 or 32 bits.
void IndexRange(const BYTE* data, UINT count, bool wide, DWORD* low, DWORD* high) {
  // The starting values are deliberately the wrong way round, so that the first index replaces
  // both.
  DWORD lo = ~0u, hi = 0;
  for (UINT i = 0; i < count; ++i) {
    DWORD v;
    if (wide) {
      // Copied bytewise because an index pointer supplied by the application need not be aligned.
      std::memcpy(&v, data + size_t(i) * 4, 4);
    } else {
      WORD w;
      std::memcpy(&w, data + size_t(i) * 2, 2);
      v = w;
    }
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  *low = lo;
  *high = hi;
}

}  // namespace

// Gives the bound declaration's elements and its FVF code. Without a declaration it returns null
// and leaves *fvf alone, so callers set that to 0 first. The vector stays the declaration's own.
const std::vector<D3DVERTEXELEMENT9>* cDevice::CurrentElements(DWORD* fvf) {
  if (!mDecl) return nullptr;
  *fvf = mDecl->mFVF;
  return &mDecl->mElements;
}

// Packs the wrap flags into four bits for each stage, stage i at bits 4i to 4i + 3. A flag value
// of 3 for stage 2 gives 3 << 8 = 0x300.
DWORD cDevice::WrapMasks(bool vertexProgram) const {
  DWORD masks = 0;
  for (int i = 0; i < kMaxStages; ++i) {
    // With a vertex program, coordinate set i has render state WRAPi. In the fixed-function
    // pipeline, stage i may read another set through TEXCOORDINDEX, and the wrap state follows the
    // set. The mask drops the generation flags in the upper bits and keeps the index within 0 to
    // 7.
    const DWORD set = vertexProgram ? DWORD(i) : (mState.stage[i][D3DTSS_TEXCOORDINDEX] & 7);
    masks |= (mState.render[D3DRS_WRAP0 + set] & 0xf) << (4 * i);  // WRAP0..7 are consecutive
  }
  return masks;
}

namespace {

// The geometry stage for texture wrapping, or "" when no coordinate wraps (points never need it).
std::string WrapGeometry(DWORD masks, int vertices, bool flat) {
  // WrapKeySuffix tests the same condition. The two must agree, or programs with and without a
  // geometry stage would share a key.
  if (!masks || vertices < 2) return std::string();
  return WrapGeometryText(masks, vertices, flat);
}

// The part of a program key that stands for the geometry stage: masks of 0x300 with triangles give
// "W768/3". Whether shading is flat is not included, because both callers' keys carry that
// already.
std::string WrapKeySuffix(DWORD masks, int vertices) {
  if (!masks || vertices < 2) return std::string();
  return "W" + std::to_string(masks) + "/" + std::to_string(vertices);
}

}  // namespace

// Finds or builds the program for a draw without shaders. `vertices` is the number of vertices in
// one primitive (1, 2 or 3), not in the draw. Returns null on failure, with the message in
// mLastProgramError.
sProgram* cDevice::FixedFunctionProgram(const std::vector<D3DVERTEXELEMENT9>& elements, int vertices) {
  // A member string is reused for the key so that a draw need not allocate a new one each time. It
  // is overwritten by the next call, hence the separate copy in mLastFixedKey.
  std::string& ff = mFixedKeyScratch;
  JQD3D9FixedFunctionKey(mState, elements, mTextures, ff);
  const DWORD wrap = WrapMasks(false);
  std::string suffix = WrapKeySuffix(wrap, vertices);
  // Runs of draws in one state (most of a frame) find their program without a table look-up.
  if (mLastFixedProgram && mLastFixedSuffix == suffix && mLastFixedKey == ff) return mLastFixedProgram;
  std::string key = ff + suffix;
  auto it = mPrograms.find(key);
  sProgram* found = nullptr;
  if (it != mPrograms.end()) {
    if (!it->second.program) return nullptr;
    found = &it->second;
  } else {
    sProgram p;
    std::string error;
    if (!JQD3D9BuildFixedFunctionProgram(ff, p, error, WrapGeometry(wrap, vertices, JQD3D9FixedFunctionFlat(ff)))) {
      mLastProgramError = error;
      return nullptr;
    }
    // The emplaced entry's address is handed out and also kept in mLastFixedProgram, so whatever
    // removes entries from mPrograms must reset that pointer as well.
    found = &mPrograms.emplace(std::move(key), p).first->second;
  }
  mLastFixedKey = ff;
  mLastFixedSuffix = std::move(suffix);
  mLastFixedProgram = found;  // entries of mPrograms stay where they are
  return found;
}

// Serials start at 1, which leaves 0 free to mean "no shader" in ShaderProgram's keys. Since a
// number is not handed out again until the counter wraps, a new shader does not pick up programs
// cached for an older one, as an address could. The counter is atomic, so threads get distinct
// numbers.
UINT NextShaderSerial() {
  static std::atomic<UINT> serial{0};
  return ++serial;
}

// Finds or builds the program when a vertex shader, a pixel shader or both are bound. A missing
// half is filled in with fixed-function text for the current state. Render states that the
// generated source depends on become part of the key, so one shader pair can have several
// programs.
sProgram* cDevice::ShaderProgram(const std::vector<D3DVERTEXELEMENT9>& elements, int vertices) {
  const std::string ff = JQD3D9FixedFunctionKey(mState, elements, mTextures);
  // The comparison functions are numbered from 1, so 0 is free to stand for "no alpha test".
  const int alphaFunc = mState.render[D3DRS_ALPHATESTENABLE] ? int(mState.render[D3DRS_ALPHAFUNC] & 0xf) : 0;
  const bool fog = mState.render[D3DRS_FOGENABLE] != 0;
  const DWORD table = mState.render[D3DRS_FOGTABLEMODE];
  // The table fog mode reaches the translated pixel shader only when fog is on, a pixel shader is
  // bound and the mode is one of EXP, EXP2 and LINEAR. Other cases become 0, so they do not
  // multiply the cached programs.
  const int fogTable = fog && mPixelShader && table >= D3DFOG_EXP && table <= D3DFOG_LINEAR ? int(table) : 0;
  const bool flat = mState.render[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
  const DWORD wrap = WrapMasks(mVertexShader != nullptr);
  // ps 1.x lookups follow the kind of the bound textures.
  DWORD cubeUnits = 0, signedUnits = 0;
  for (int i = 0; i < kMaxSamplers; ++i) {
    if (!mTextures[i]) continue;
    // One bit for each unit: cube textures at units 0 and 2 give 5.
    if (i < kMaxStages && mTextures[i]->GetType() == D3DRTYPE_CUBETEXTURE) cubeUnits |= 1u << i;
    // Two bits for each unit, sampler i at bits 2i and 2i + 1, so a kind has to stay below 4 or it
    // would spill into its neighbour.
    signedUnits |= DWORD(D3DFormatSignedKind(JQD3D9TextureImpl(mTextures[i])->mFormat)) << (2 * i);
  }
  // With cube units 5, no signed kinds, shader serials 3 and 7, no alpha test, no fog, smooth
  // shading and no wrapping, the key is "C5/0S3/7/0nG". The separators keep adjacent numbers from
  // running together. A new input to the translation must be added here too, or draws would get a
  // program made for another state.
  std::string key = "C" + std::to_string(cubeUnits) + "/" + std::to_string(signedUnits) + "S" +
                    std::to_string(mVertexShader ? mVertexShader->mSerial : 0) + "/" +
                    std::to_string(mPixelShader ? mPixelShader->mSerial : 0) + "/" + std::to_string(alphaFunc) +
                    (fog ? "f" + std::to_string(fogTable) : "n") + (flat ? "F" : "G") + WrapKeySuffix(wrap, vertices);
  // A fixed-function half still depends on its state.
  if (!mVertexShader || !mPixelShader) key += ff;
  auto it = mPrograms.find(key);
  // An entry whose program is 0 is a remembered failure and yields null at once.
  if (it != mPrograms.end()) return it->second.program ? &it->second : nullptr;
  std::string vs, fs, error;
  sShaderProgram decoded;
  bool ok = true;
  if (mVertexShader) {
    // The && stops at the first failing step, so `error` describes that step and no undecoded
    // shader is translated.
    ok = DecodeShader(mVertexShader->mTokens.data(), mVertexShader->mTokens.size(), decoded, error) &&
         TranslateVertexShader(decoded, vs, error);
  } else {
    vs = JQD3D9FixedFunctionText(ff, true);
  }
  // Skipped when the vertex half has failed, which keeps the first error for mLastProgramError.
  if (ok && mPixelShader) {
    ok = DecodeShader(mPixelShader->mTokens.data(), mPixelShader->mTokens.size(), decoded, error) &&
         TranslatePixelShader(decoded, alphaFunc, fog, fs, error, cubeUnits, signedUnits, fogTable);
  } else if (ok) {
    fs = JQD3D9FixedFunctionText(ff, false);
  }
  // Flat shading takes the colours of one vertex whichever side the programs come from.
  if (flat) {
    // Exchanges the smooth varying declarations for flat ones in both texts and both directions.
    // The qualifiers and the block's text have to match between stages, so the search relies on
    // the generators emitting exactly what ShaderVaryings returns. A text without that block is
    // left as it is.
    for (std::string* text : {&vs, &fs})
      for (const char* direction : {"out", "in"}) {
        const std::string smooth = ShaderVaryings(direction, false);
        if (size_t at = text->find(smooth); at != std::string::npos)
          text->replace(at, smooth.size(), ShaderVaryings(direction, true));
      }
  }
  sProgram p;
  if (ok) {
    GLuint id = JQD3D9LinkProgram(vs, fs, error, WrapGeometry(wrap, vertices, flat));
    // Uniform locations are looked up once, at link time, and SetProgramUniforms then works from
    // those stored in the entry.
    if (id) JQD3D9LocateUniforms(id, p);
  }
  // Failures are remembered too, so that a bad program is not rebuilt on every draw.
  sProgram& slot = mPrograms.emplace(std::move(key), p).first->second;
  if (!slot.program) mLastProgramError = error;
  return slot.program ? &slot : nullptr;
}

// Sends the state the program reads. GL keeps uniform values in the program object, so the record
// of sent values belongs to the program and not to the device. The program must already be
// current, because glUniform calls act on the current one. A location below 0 means the program
// lacks that uniform, and its value is then not compared or sent.
void cDevice::SetProgramUniforms(const sProgram& p) {
  const sDeviceState& s = mState;
  sUniformCache* sent = p.sent.get();
  auto changed = [sent](sProgram::eUniform u, const void* data, size_t bytes) {
    return sent[u].Changed(data, bytes);
  };
  // Matrices go to GL untransposed. Direct3D's row-major, row-vector matrices have the same memory
  // layout as GL's column-major, column-vector ones, so the program can multiply matrix by vector
  // directly.
  const D3DMATRIX wv = Multiply(s.world, s.view);
  if (p.uWorldView >= 0 && changed(sProgram::kWorldView, &wv, sizeof wv))
    glUniformMatrix4fv(p.uWorldView, 1, GL_FALSE, &wv.m[0][0]);
  if (p.uProj >= 0 && changed(sProgram::kProj, &s.projection, sizeof s.projection))
    glUniformMatrix4fv(p.uProj, 1, GL_FALSE, &s.projection.m[0][0]);
  if (p.uNormalMat >= 0) {
    // Derived from world times view, since lighting is done in view space: the light positions and
    // directions below are transformed by the view matrix as well.
    D3DMATRIX n = NormalMatrix(wv);
    if (changed(sProgram::kNormalMat, &n, sizeof n)) glUniformMatrix4fv(p.uNormalMat, 1, GL_FALSE, &n.m[0][0]);
  }
  if (p.uTexMat >= 0 && changed(sProgram::kTexMat, &s.texture[0], sizeof s.texture))
    glUniformMatrix4fv(p.uTexMat, kMaxStages, GL_FALSE, &s.texture[0].m[0][0]);
  if (p.uViewport >= 0) {
    const float v[4] = {float(s.viewport.X), float(s.viewport.Y), float(s.viewport.Width), float(s.viewport.Height)};
    if (changed(sProgram::kViewport, v, sizeof v)) glUniform4fv(p.uViewport, 1, v);
  }
  // The 16 bytes are the four floats of a D3DCOLORVALUE, in r, g, b, a order, which can go
  // straight into a vec4.
  if (p.uMatDiffuse >= 0 && changed(sProgram::kMatDiffuse, &s.material.Diffuse, 16))
    glUniform4fv(p.uMatDiffuse, 1, &s.material.Diffuse.r);
  if (p.uMatAmbient >= 0 && changed(sProgram::kMatAmbient, &s.material.Ambient, 16))
    glUniform4fv(p.uMatAmbient, 1, &s.material.Ambient.r);
  if (p.uMatSpecular >= 0 && changed(sProgram::kMatSpecular, &s.material.Specular, 16))
    glUniform4fv(p.uMatSpecular, 1, &s.material.Specular.r);
  if (p.uMatEmissive >= 0 && changed(sProgram::kMatEmissive, &s.material.Emissive, 16))
    glUniform4fv(p.uMatEmissive, 1, &s.material.Emissive.r);
  if (p.uMatPower >= 0 && changed(sProgram::kMatPower, &s.material.Power, 4)) glUniform1f(p.uMatPower, s.material.Power);
  float c[4];
  if (p.uAmbient >= 0) {
    ColorVec(s.render[D3DRS_AMBIENT], c);
    if (changed(sProgram::kAmbient, c, sizeof c)) glUniform4fv(p.uAmbient, 1, c);
  }
  if (p.uLightDiffuse >= 0 || p.uLightPos >= 0) {
    float diffuse[kMaxLights][4], specular[kMaxLights][4], ambient[kMaxLights][4], pos[kMaxLights][4],
        dir[kMaxLights][4], att[kMaxLights][4], spot[kMaxLights][4];
    // The program's light i is the i-th enabled light (as in the state key).
    const D3DLIGHT9* active[kMaxLights];
    const int n = JQD3D9ActiveLights(s, active);
    static const D3DLIGHT9 kNone{};
    for (int i = 0; i < kMaxLights; ++i) {
      // Slots past the last enabled light are filled from a zeroed light, so the arrays have
      // defined contents throughout and compare equal from draw to draw.
      const D3DLIGHT9& l = i < n ? *active[i] : kNone;
      std::memcpy(diffuse[i], &l.Diffuse, 16);
      std::memcpy(specular[i], &l.Specular, 16);
      std::memcpy(ambient[i], &l.Ambient, 16);
      // Positions take the view's translation (w = 1), directions only its rotation and scale (w =
      // 0). The direction is not renormalized here.
      TransformPoint(s.view, l.Position, 1, pos[i]);
      TransformPoint(s.view, l.Direction, 0, dir[i]);
      att[i][0] = l.Attenuation0;
      att[i][1] = l.Attenuation1;
      att[i][2] = l.Attenuation2;
      att[i][3] = l.Range;
      // Theta and Phi are full cone angles, so half of each is the angle from the axis. Cosines
      // let the program compare with a dot product: a Phi of 60 degrees is sent as cos 30 = 0.866.
      spot[i][0] = std::cos(l.Theta / 2);
      spot[i][1] = std::cos(l.Phi / 2);
      spot[i][2] = l.Falloff;
      spot[i][3] = 0;
    }
    if (p.uLightDiffuse >= 0 && changed(sProgram::kLightDiffuse, diffuse, sizeof diffuse))
      glUniform4fv(p.uLightDiffuse, kMaxLights, &diffuse[0][0]);
    if (p.uLightSpecular >= 0 && changed(sProgram::kLightSpecular, specular, sizeof specular))
      glUniform4fv(p.uLightSpecular, kMaxLights, &specular[0][0]);
    if (p.uLightAmbient >= 0 && changed(sProgram::kLightAmbient, ambient, sizeof ambient))
      glUniform4fv(p.uLightAmbient, kMaxLights, &ambient[0][0]);
    if (p.uLightPos >= 0 && changed(sProgram::kLightPos, pos, sizeof pos))
      glUniform4fv(p.uLightPos, kMaxLights, &pos[0][0]);
    if (p.uLightDir >= 0 && changed(sProgram::kLightDir, dir, sizeof dir))
      glUniform4fv(p.uLightDir, kMaxLights, &dir[0][0]);
    if (p.uLightAtt >= 0 && changed(sProgram::kLightAtt, att, sizeof att))
      glUniform4fv(p.uLightAtt, kMaxLights, &att[0][0]);
    if (p.uLightSpot >= 0 && changed(sProgram::kLightSpot, spot, sizeof spot))
      glUniform4fv(p.uLightSpot, kMaxLights, &spot[0][0]);
  }
  if (p.uTFactor >= 0) {
    ColorVec(s.render[D3DRS_TEXTUREFACTOR], c);
    if (changed(sProgram::kTFactor, c, sizeof c)) glUniform4fv(p.uTFactor, 1, c);
  }
  if (p.uFogColor >= 0) {
    ColorVec(s.render[D3DRS_FOGCOLOR], c);
    if (changed(sProgram::kFogColor, c, sizeof c)) glUniform4fv(p.uFogColor, 1, c);
  }
  if (p.uFogParams >= 0) {
    // Start, end and density are floats stored bit for bit in DWORD render states, so they are
    // reinterpreted. The table mode is a real integer and is converted by value.
    const float f[4] = {BitsFloat(s.render[D3DRS_FOGSTART]), BitsFloat(s.render[D3DRS_FOGEND]),
                        BitsFloat(s.render[D3DRS_FOGDENSITY]), float(s.render[D3DRS_FOGTABLEMODE])};
    if (changed(sProgram::kFogParams, f, sizeof f)) glUniform4fv(p.uFogParams, 1, f);
  }
  if (p.uAlphaRef >= 0) {
    // Sent on the scale 0 to 255, not 0 to 1, with only the low eight bits of the state counting.
    const float ref = float(s.render[D3DRS_ALPHAREF] & 0xff);
    if (changed(sProgram::kAlphaRef, &ref, 4)) glUniform1f(p.uAlphaRef, ref);
  }
  if (p.uStageConst >= 0) {
    float k[kMaxStages][4];
    for (int i = 0; i < kMaxStages; ++i) ColorVec(s.stage[i][D3DTSS_CONSTANT], k[i]);
    if (changed(sProgram::kStageConst, k, sizeof k)) glUniform4fv(p.uStageConst, kMaxStages, &k[0][0]);
  }
  // The constant registers are compared and sent as a whole, so changing one register resends the
  // entire array.
  if (p.uVSConst >= 0 && changed(sProgram::kVSConst, s.vsConst, sizeof(float) * 4 * kVertexConstants))
    glUniform4fv(p.uVSConst, kVertexConstants, &s.vsConst[0][0]);
  if (p.uPSConst >= 0 && changed(sProgram::kPSConst, s.psConst, sizeof(float) * 4 * kPixelConstants))
    glUniform4fv(p.uPSConst, kPixelConstants, &s.psConst[0][0]);
  if (p.uVSConstI >= 0 && changed(sProgram::kVSConstI, s.vsConstI, sizeof(int) * 4 * 16))
    glUniform4iv(p.uVSConstI, 16, &s.vsConstI[0][0]);
  // Matrix and luminance values are gathered in one pass when either uniform exists, then checked
  // separately. All six are floats held as DWORD bits.
  if (p.uBumpEnv >= 0 || p.uBumpLum >= 0) {
    float m[kMaxStages][4], l[kMaxStages][2];
    for (int i = 0; i < kMaxStages; ++i) {
      const DWORD* st = s.stage[i];
      m[i][0] = BitsFloat(st[D3DTSS_BUMPENVMAT00]);
      m[i][1] = BitsFloat(st[D3DTSS_BUMPENVMAT01]);
      m[i][2] = BitsFloat(st[D3DTSS_BUMPENVMAT10]);
      m[i][3] = BitsFloat(st[D3DTSS_BUMPENVMAT11]);
      l[i][0] = BitsFloat(st[D3DTSS_BUMPENVLSCALE]);
      l[i][1] = BitsFloat(st[D3DTSS_BUMPENVLOFFSET]);
    }
    if (p.uBumpEnv >= 0 && changed(sProgram::kBumpEnv, m, sizeof m)) glUniform4fv(p.uBumpEnv, kMaxStages, &m[0][0]);
    if (p.uBumpLum >= 0 && changed(sProgram::kBumpLum, l, sizeof l)) glUniform2fv(p.uBumpLum, kMaxStages, &l[0][0]);
  }
  if (p.uMagLimit >= 0) {
    float limit[kMaxSamplers];
    // ApplyTextures asks the same function whether to fill the extra magnification unit, so the
    // program is told to read that unit exactly for the samplers where it is set up.
    for (int i = 0; i < kMaxSamplers; ++i) limit[i] = MagnificationLimit(i);
    if (changed(sProgram::kMagLimit, limit, sizeof limit)) glUniform1fv(p.uMagLimit, kMaxSamplers, limit);
  }
  if (p.uVSConstB >= 0) {
    GLint b[16];
    // Any nonzero BOOL is reduced to 1, so that different values for true do not count as a
    // change.
    for (int i = 0; i < 16; ++i) b[i] = s.vsConstB[i] ? 1 : 0;
    if (changed(sProgram::kVSConstB, b, sizeof b)) glUniform1iv(p.uVSConstB, 16, b);
  }
}

// One record for the whole process, created on the first call. Code elsewhere that alters GL state
// tracked here has to update or invalidate the matching field, or later draws will skip calls they
// need.
sGLShadow& JQD3D9GLShadow() {
  static sGLShadow shadow;
  return shadow;
}

// Sets viewport, scissor, depth, stencil, culling, fill and blend state. Render target 0 must be
// set, since its format is read without a null test; Draw calls BindTargets first.
void cDevice::ApplyPipelineState() {
  const auto& r = mState.render;
  const D3DVIEWPORT9& vp = mState.viewport;
  // Nothing it reads has changed since the last draw: the GL state is still as it left it.
  sGLShadow& shadow = JQD3D9GLShadow();
  sPipelineInputs& last = shadow.pipeline;
  const bool depthSurface = mDepthStencil != nullptr;
  const D3DFORMAT target0 = mRenderTargets[0]->Desc().Format;
  // Every input the rest of the method reads has to be compared here. Of the depth surface only
  // its presence matters, and of target 0 only its format, so switching between similar surfaces
  // does not force the state out again.
  if (shadow.pipelineKnown && last.depth == depthSurface && last.target0 == target0 && last.render == r &&
      std::memcmp(&last.viewport, &vp, sizeof vp) == 0 &&
      std::memcmp(&last.scissor, &mState.scissor, sizeof mState.scissor) == 0)
    return;
  last.render = r;
  last.viewport = vp;
  last.scissor = mState.scissor;
  last.depth = depthSurface;
  last.target0 = target0;
  shadow.pipelineKnown = true;
  // Direct3D's top-left origin is passed on unchanged although GL counts from the bottom. The y
  // flip in the programs makes up for it, and the scissor rectangle relies on the same
  // arrangement.
  glViewport(GLint(vp.X), GLint(vp.Y), GLsizei(vp.Width), GLsizei(vp.Height));
  glDepthRange(vp.MinZ, vp.MaxZ);
  if (r[D3DRS_SCISSORTESTENABLE]) {
    const RECT& s = mState.scissor;
    glEnable(GL_SCISSOR_TEST);
    // An inverted rectangle becomes an empty one, since glScissor rejects a negative width or
    // height and would leave the old box in force.
    glScissor(s.left, s.top, std::max(0, int(s.right - s.left)), std::max(0, int(s.bottom - s.top)));
  } else {
    glDisable(GL_SCISSOR_TEST);
  }
  // Without a depth surface the test is off whatever ZENABLE says. In GL a disabled depth test
  // also stops depth writes, so the write mask needs no setting in that case.
  const bool depth = mDepthStencil && r[D3DRS_ZENABLE];
  if (depth) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(CompareFunc(r[D3DRS_ZFUNC]));
    glDepthMask(r[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  // Both states hold float bits. A bias of 0.0001 becomes about 1678 GL units after the scaling
  // below, while the slope factor means the same in both interfaces.
  const float bias = BitsFloat(r[D3DRS_DEPTHBIAS]), slope = BitsFloat(r[D3DRS_SLOPESCALEDEPTHBIAS]);
  if (bias != 0 || slope != 0) {
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Direct3D's bias is in depth units of 0..1; a 24-bit buffer has 2^24 steps.
    glPolygonOffset(slope, bias * 16777215.0f);
  } else {
    glDisable(GL_POLYGON_OFFSET_FILL);
  }
  if (mDepthStencil && r[D3DRS_STENCILENABLE]) {
    glEnable(GL_STENCIL_TEST);
    const GLint ref = GLint(r[D3DRS_STENCILREF] & 0xff);
    const GLuint mask = r[D3DRS_STENCILMASK] & 0xff;
    // glStencilMask sets the write mask for front and back faces together, matching Direct3D's
    // single write mask.
    glStencilMask(r[D3DRS_STENCILWRITEMASK] & 0xff);
    // Direct3D's clockwise faces are GL's front faces here (see the y flip in the programs).
    glStencilFuncSeparate(GL_FRONT, CompareFunc(r[D3DRS_STENCILFUNC]), ref, mask);
    glStencilOpSeparate(GL_FRONT, StencilOp(r[D3DRS_STENCILFAIL]), StencilOp(r[D3DRS_STENCILZFAIL]),
                        StencilOp(r[D3DRS_STENCILPASS]));
    if (r[D3DRS_TWOSIDEDSTENCILMODE]) {
      glStencilFuncSeparate(GL_BACK, CompareFunc(r[D3DRS_CCW_STENCILFUNC]), ref, mask);
      glStencilOpSeparate(GL_BACK, StencilOp(r[D3DRS_CCW_STENCILFAIL]), StencilOp(r[D3DRS_CCW_STENCILZFAIL]),
                          StencilOp(r[D3DRS_CCW_STENCILPASS]));
    } else {
      // With two-sided stencil off, counter-clockwise faces use the same settings as clockwise
      // ones. They must be written out again, as an earlier two-sided draw may have left others in
      // GL.
      glStencilFuncSeparate(GL_BACK, CompareFunc(r[D3DRS_STENCILFUNC]), ref, mask);
      glStencilOpSeparate(GL_BACK, StencilOp(r[D3DRS_STENCILFAIL]), StencilOp(r[D3DRS_STENCILZFAIL]),
                          StencilOp(r[D3DRS_STENCILPASS]));
    }
  } else {
    glDisable(GL_STENCIL_TEST);
  }
  glFrontFace(GL_CCW);
  glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);  // flat shading takes the first vertex's colour
  switch (r[D3DRS_CULLMODE]) {
    // Direct3D names the winding to remove. Clockwise faces are GL's front faces after the y flip,
    // so CW culls GL_FRONT and CCW culls GL_BACK.
    case D3DCULL_CW: glEnable(GL_CULL_FACE); glCullFace(GL_FRONT); break;
    case D3DCULL_CCW: glEnable(GL_CULL_FACE); glCullFace(GL_BACK); break;
    default: glDisable(GL_CULL_FACE); break;
  }
  glPolygonMode(GL_FRONT_AND_BACK, r[D3DRS_FILLMODE] == D3DFILL_POINT       ? GL_POINT
                                   : r[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                                                                            : GL_FILL);
  if (r[D3DRS_ALPHABLENDENABLE]) {
    glEnable(GL_BLEND);
    DWORD src = r[D3DRS_SRCBLEND], dst = r[D3DRS_DESTBLEND];
    // The two BOTH modes set source and destination factors together and override DESTBLEND. They
    // are resolved before the alpha factors are copied from src and dst, so that the alpha
    // equation inherits the resolved pair.
    if (src == D3DBLEND_BOTHSRCALPHA) {
      src = D3DBLEND_SRCALPHA;
      dst = D3DBLEND_INVSRCALPHA;
    } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
      src = D3DBLEND_INVSRCALPHA;
      dst = D3DBLEND_SRCALPHA;
    }
    DWORD srcA = src, dstA = dst, opA = r[D3DRS_BLENDOP];
    if (r[D3DRS_SEPARATEALPHABLENDENABLE]) {
      srcA = r[D3DRS_SRCBLENDALPHA];
      dstA = r[D3DRS_DESTBLENDALPHA];
      opA = r[D3DRS_BLENDOPALPHA];
    }
    // Blending follows target 0's format (GL 3.3 has one blend function for all targets).
    const D3DFORMAT format = target0;
    // These formats store no alpha. With D3DFMT_X8R8G8B8 a DESTALPHA source factor becomes GL_ONE,
    // whatever the surface's unused byte holds.
    const bool noDestAlpha = format == D3DFMT_X8R8G8B8 || format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5;
    glBlendFuncSeparate(BlendFactor(src, false, noDestAlpha), BlendFactor(dst, false, noDestAlpha),
                        BlendFactor(srcA, true, noDestAlpha), BlendFactor(dstA, true, noDestAlpha));
    glBlendEquationSeparate(BlendOp(r[D3DRS_BLENDOP]), BlendOp(opA));
    float bf[4];
    ColorVec(r[D3DRS_BLENDFACTOR], bf);
    glBlendColor(bf[0], bf[1], bf[2], bf[3]);
  } else {
    glDisable(GL_BLEND);
  }
  // One channel mask per render target.
  const DWORD masks[kMaxRenderTargets] = {r[D3DRS_COLORWRITEENABLE], r[D3DRS_COLORWRITEENABLE1],
                                          r[D3DRS_COLORWRITEENABLE2], r[D3DRS_COLORWRITEENABLE3]};
  for (GLuint i = 0; i < GLuint(kMaxRenderTargets); ++i) {
    const DWORD cw = masks[i];
    // The bits are red 1, green 2, blue 4 and alpha 8, so a mask of 7 writes colour and keeps the
    // target's alpha.
    glColorMaski(i, (cw & 1) ? GL_TRUE : GL_FALSE, (cw & 2) ? GL_TRUE : GL_FALSE, (cw & 4) ? GL_TRUE : GL_FALSE,
                 (cw & 8) ? GL_TRUE : GL_FALSE);
  }
}

// Gives the squared texel footprint up to which sampler i counts as magnified, or -1 when it needs
// no separate magnification unit. A level-of-detail bias of 0 gives 1, a bias of 1 gives 0.25 and
// a bias of -1 gives 4. Clamping the bias to 16 either way keeps the result finite.
float cDevice::MagnificationLimit(int i) {
  cBaseTextureImpl* t = JQD3D9TextureImpl(mTextures[i]);
  const DWORD* s = mState.sampler[i];
  const bool anisotropic = s[D3DSAMP_MINFILTER] == D3DTEXF_ANISOTROPIC || s[D3DSAMP_MAGFILTER] == D3DTEXF_ANISOTROPIC;
  // Cube textures have no extra unit. With a maximum anisotropy of 1, or a GL that offers none,
  // the ordinary sampler filters as Direct3D would and the second binding is pointless.
  if (!t || t->mCube || !anisotropic || s[D3DSAMP_MAXANISOTROPY] <= 1 || JQD3D9MaxAnisotropy() <= 1.0f) return -1.0f;
  // A pixel is magnified while its level of detail, log2 of the footprint plus the bias,
  // stays at or below 0: footprint squared <= 4^-bias.
  return std::exp2(-2.0f * std::clamp(BitsFloat(s[D3DSAMP_MIPMAPLODBIAS]), -16.0f, 16.0f));
}

void cDevice::ApplyTextures() {
  // Sampler i uses unit i for 2D textures and unit 16 + i for cube textures. Only bindings and
  // sampler parameters that differ from what is set are sent; the active unit is left at 0.
  // OpenGL has one anisotropy for both filters, and Mesa's software rasteriser filters
  // magnified pixels with it too (a blur of about a texel, texel centres lose their colour),
  // where Direct3D magnifies an anisotropic sampler as a linear one. So an anisotropic 2D
  // sampler's texture is also bound at unit 32 + i with the same states but no anisotropy,
  // and the programs read magnified pixels from there (MagnificationLimit).
  sGLShadow& shadow = JQD3D9GLShadow();
  // GL_NONE stands for an unknown active unit. It equals no real unit, so the first bind then
  // selects its unit explicitly.
  GLenum active = shadow.activeUnit0 ? GL_TEXTURE0 : GL_NONE;
  // Binds a texture unless `known`, the shadow's entry for that unit and target, already names it.
  // The entry is a reference and is updated here, and the active unit changes only when a bind
  // really follows.
  auto bind = [&](GLuint unit, GLenum target, GLuint texture, GLuint& known) {
    if (known == texture) return;
    if (active != GL_TEXTURE0 + unit) {
      active = GL_TEXTURE0 + unit;
      glActiveTexture(active);
    }
    glBindTexture(target, texture);
    known = texture;
  };
  for (int i = 0; i < kMaxSamplers; ++i) {
    cBaseTextureImpl* t = JQD3D9TextureImpl(mTextures[i]);
    const DWORD* s = mState.sampler[i];
    // The unit of the kind that is not in use gets texture 0, so a previous 2D texture does not
    // linger when a cube texture takes over the sampler, or the reverse.
    bind(GLuint(i), GL_TEXTURE_2D, (t && !t->mCube) ? t->mGLTexture : 0, shadow.texture2D[i]);
    bind(GLuint(kMaxSamplers + i), GL_TEXTURE_CUBE_MAP, (t && t->mCube) ? t->mGLTexture : 0, shadow.textureCube[i]);
    if (!t) continue;
    // One sampler object serves both the 2D and the cube unit of sampler i, so its parameters have
    // to be kept only once.
    const GLuint smp = mSamplers[i];
    if (shadow.sampler[i] != smp) {
      glBindSampler(GLuint(i), smp);
      shadow.sampler[i] = smp;
    }
    if (shadow.sampler[kMaxSamplers + i] != smp) {
      glBindSampler(GLuint(kMaxSamplers + i), smp);
      shadow.sampler[kMaxSamplers + i] = smp;
    }
    // Zero-initialized so that fields left unset, such as the anisotropy where GL has none,
    // compare equal between draws.
    sSamplerParams want{};
    // The filter values rise from NONE through POINT and LINEAR to ANISOTROPIC, so this comparison
    // treats anisotropic as linear; the anisotropy itself is a separate parameter.
    const bool linearMin = s[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
    // A texture with a single level ignores the mip filter. GL folds the minification and mip
    // filters into one value, chosen in the lines below.
    const DWORD mip = t->mLevels > 1 ? s[D3DSAMP_MIPFILTER] : D3DTEXF_NONE;
    if (mip == D3DTEXF_NONE) want.minFilter = linearMin ? GL_LINEAR : GL_NEAREST;
    else if (mip == D3DTEXF_POINT) want.minFilter = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    else want.minFilter = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    want.magFilter = s[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST;
    want.wrapS = AddressMode(s[D3DSAMP_ADDRESSU]);
    want.wrapT = AddressMode(s[D3DSAMP_ADDRESSV]);
    want.wrapR = AddressMode(s[D3DSAMP_ADDRESSW]);
    ColorVec(s[D3DSAMP_BORDERCOLOR], want.border);
    want.lodBias = BitsFloat(s[D3DSAMP_MIPMAPLODBIAS]);
    // Anisotropic filtering, up to the sampler's MAXANISOTROPY, where the GL offers it.
    const float most = JQD3D9MaxAnisotropy();
    if (most > 1.0f) {
      const bool anisotropic =
          s[D3DSAMP_MINFILTER] == D3DTEXF_ANISOTROPIC || s[D3DSAMP_MAGFILTER] == D3DTEXF_ANISOTROPIC;
      // Kept between 1 and the GL's limit: a request for 16 where GL offers 8 gives 8, and a
      // request for 0 gives 1.
      want.anisotropy = anisotropic ? std::clamp(float(s[D3DSAMP_MAXANISOTROPY]), 1.0f, most) : 1.0f;
    }
    // The most detailed level allowed: the sampler's and the texture's own (managed) limit.
    const DWORD top = std::max(s[D3DSAMP_MAXMIPLEVEL], t->mLOD);
    // Held to the last existing level: a limit of 5 on a texture with four levels becomes 3. This
    // counts on mLevels being at least 1, as 0 - 1 would wrap to a huge number.
    want.minLod = float(std::min<DWORD>(top, t->mLevels - 1));
    sSamplerParams& have = mSamplerParams[i];
    const bool known = mSamplerKnown[i];
    // A sampler seen for the first time gets all its parameters, since the stored record does not
    // yet describe what GL holds. Afterwards only differences are sent.
    if (!known || have.minFilter != want.minFilter) glSamplerParameteri(smp, GL_TEXTURE_MIN_FILTER, want.minFilter);
    if (!known || have.magFilter != want.magFilter) glSamplerParameteri(smp, GL_TEXTURE_MAG_FILTER, want.magFilter);
    if (!known || have.wrapS != want.wrapS) glSamplerParameteri(smp, GL_TEXTURE_WRAP_S, want.wrapS);
    if (!known || have.wrapT != want.wrapT) glSamplerParameteri(smp, GL_TEXTURE_WRAP_T, want.wrapT);
    if (!known || have.wrapR != want.wrapR) glSamplerParameteri(smp, GL_TEXTURE_WRAP_R, want.wrapR);
    if (!known || std::memcmp(have.border, want.border, sizeof want.border) != 0)
      glSamplerParameterfv(smp, GL_TEXTURE_BORDER_COLOR, want.border);
    if (!known || have.lodBias != want.lodBias) glSamplerParameterf(smp, GL_TEXTURE_LOD_BIAS, want.lodBias);
    // The enumerant belongs to the anisotropic filtering extension, so it is sent only where a
    // limit above 1 shows that GL knows it.
    if (most > 1.0f && (!known || have.anisotropy != want.anisotropy))
      glSamplerParameterf(smp, 0x84FE /* GL_TEXTURE_MAX_ANISOTROPY */, want.anisotropy);
    if (!known || have.minLod != want.minLod) glSamplerParameterf(smp, GL_TEXTURE_MIN_LOD, want.minLod);
    have = want;
    mSamplerKnown[i] = true;
    // Beyond this point t is a 2D texture and anisotropy is available, because MagnificationLimit
    // returns -1 otherwise.
    if (MagnificationLimit(i) < 0.0f) continue;
    const GLuint magUnit = GLuint(2 * kMaxSamplers + i), mag = mMagSamplers[i];
    bind(magUnit, GL_TEXTURE_2D, t->mGLTexture, shadow.textureMag[i]);
    if (shadow.sampler[magUnit] != mag) {
      glBindSampler(magUnit, mag);
      shadow.sampler[magUnit] = mag;
    }
    // A copy of the ordinary sampler's states, mip bias and level limit included, so that the two
    // units differ in anisotropy alone and no seam shows where a program switches between them.
    sSamplerParams magWant = want;
    magWant.anisotropy = 1.0f;
    sSamplerParams& magHave = mMagSamplerParams[i];
    if (!mMagSamplerKnown[i] || !(magHave == magWant)) {
      glSamplerParameteri(mag, GL_TEXTURE_MIN_FILTER, magWant.minFilter);
      glSamplerParameteri(mag, GL_TEXTURE_MAG_FILTER, magWant.magFilter);
      glSamplerParameteri(mag, GL_TEXTURE_WRAP_S, magWant.wrapS);
      glSamplerParameteri(mag, GL_TEXTURE_WRAP_T, magWant.wrapT);
      glSamplerParameteri(mag, GL_TEXTURE_WRAP_R, magWant.wrapR);
      glSamplerParameterfv(mag, GL_TEXTURE_BORDER_COLOR, magWant.border);
      glSamplerParameterf(mag, GL_TEXTURE_LOD_BIAS, magWant.lodBias);
      glSamplerParameterf(mag, 0x84FE /* GL_TEXTURE_MAX_ANISOTROPY */, 1.0f);
      glSamplerParameterf(mag, GL_TEXTURE_MIN_LOD, magWant.minLod);
      magHave = magWant;
      mMagSamplerKnown[i] = true;
    }
  }
  // Also covers the case where the active unit was unknown and nothing had to be bound. Afterwards
  // the shadow may truthfully say that unit 0 is active.
  if (active != GL_TEXTURE0) glActiveTexture(GL_TEXTURE0);
  shadow.activeUnit0 = true;
}

// The common path of the four draw entry points. A non-null upVertices or upIndices selects the
// caller's memory over the bound stream or index buffer, and upVertexCount bounds the vertices
// that may be read from it. Arguments, indices and the vertex range are checked before GL is
// touched; stream sizes are checked later, as they depend on which elements the program uses.
HRESULT cDevice::Draw(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* upVertices, UINT upStride,
                      uint64_t upVertexCount, const void* upIndices, D3DFORMAT upIndexFormat, int baseVertex,
                      UINT startVertex, UINT startIndex, bool indexed) {
  GLenum mode;
  UINT count;
  if (!PrimitiveInfo(type, primitiveCount, &mode, &count)) return D3DERR_INVALIDCALL;
  if (!mInScene) return D3DERR_INVALIDCALL;
  DWORD fvf = 0;
  const std::vector<D3DVERTEXELEMENT9>* elements = CurrentElements(&fvf);
  if (!elements) return D3DERR_INVALIDCALL;
  // An empty draw succeeds without effect, but only after the scene and declaration checks.
  // Returning here also guarantees at least one vertex or index below, which IndexRange and the
  // computation of `last` need.
  if (primitiveCount == 0) return D3D_OK;
  if (indexed && !upIndices && !mIndices) return D3DERR_INVALIDCALL;
  if (mLost) return D3D_OK;  // drawing on a lost device is silently dropped
  // The vertices the draw reads, first to last: every stream must hold them (checked with the
  // elements below), so that nothing is read outside a buffer or the caller's data.
  int64_t first, last;
  size_t indexBytes = 0;
  if (indexed) {
    const bool wide = (upIndices ? upIndexFormat : mIndices->mFormat) == D3DFMT_INDEX32;
    indexBytes = wide ? 4 : 2;
    // The indices must lie within the bound buffer before they are scanned: startIndex 6 with 30
    // indices of 2 bytes needs 72 bytes.
    if (!upIndices && (size_t(startIndex) + count) * indexBytes > mIndices->mBytes.size()) return D3DERR_INVALIDCALL;
    const BYTE* data = upIndices ? static_cast<const BYTE*>(upIndices)
                                 : mIndices->mBytes.data() + size_t(startIndex) * indexBytes;
    DWORD low, high;
    IndexRange(data, count, wide, &low, &high);
    // The base vertex may be negative, so the sum is taken in signed 64 bits. A base of -4 with a
    // lowest index of 2 gives -2, which is refused below, while a lowest index of 4 is fine.
    first = int64_t(baseVertex) + low;
    last = int64_t(baseVertex) + high;
  } else {
    first = startVertex;
    last = int64_t(startVertex) + count - 1;
  }
  if (first < 0 || last > 0x7fffffff || (upVertices && uint64_t(last) >= upVertexCount)) return D3DERR_INVALIDCALL;
  // GL work starts here. The context must be current before the targets are bound, and all calls
  // further down depend on both.
  if (!MakeCurrent() || !BindTargets()) return D3DERR_DRIVERINTERNALERROR;
  // Vertices in one primitive, which decides whether a wrap geometry stage is needed and what
  // input it takes. Strips and fans reach that stage as separate lines and triangles.
  const int perPrimitive = mode == GL_POINTS ? 1 : (mode == GL_LINES || mode == GL_LINE_STRIP) ? 2 : 3;
  sProgram* program = (mVertexShader || mPixelShader) ? ShaderProgram(*elements, perPrimitive)
                                                      : FixedFunctionProgram(*elements, perPrimitive);
  if (!program) return D3DERR_DRIVERINTERNALERROR;
  sGLShadow& shadow = JQD3D9GLShadow();
  // Must precede SetProgramUniforms, whose calls go to the current program.
  if (shadow.program != program->program) {
    glUseProgram(program->program);
    shadow.program = program->program;
  }
  SetProgramUniforms(*program);
  ApplyPipelineState();
  ApplyTextures();
  // mVAO stays bound between draws: nothing else in the layer binds vertex arrays or element
  // buffers outside a draw.
  if (shadow.vao != mVAO) {
    glBindVertexArray(mVAO);
    shadow.vao = mVAO;
  }
  // The attributes this draw wants; sent to mVAO below where they differ from what it holds.
  if (mAttribGeneration != shadow.bufferGeneration) {
    // A changed bufferGeneration means the recorded buffer names no longer prove what mVAO refers
    // to. The record is emptied and GL's arrays and divisors are reset to match, so every
    // attribute in use is described afresh.
    for (sAttribute& a : mAttributes) a = sAttribute{};
    for (GLuint i = 0; i < 16; ++i) {
      glDisableVertexAttribArray(i);
      glVertexAttribDivisor(i, 0);
    }
    mAttribGeneration = shadow.bufferGeneration;
  }
  sAttribute want[16];
  // Vertex data: the user's pointer or the bound streams.
  bool attached[16] = {};
  // Reads the shader's input declarations once and keeps them with the shader. The flag is set
  // even if decoding fails, so the attempt is not repeated and the input list stays empty.
  if (mVertexShader && !mVertexShader->mInputsKnown) {
    sShaderProgram decoded;
    std::string error;
    if (DecodeShader(mVertexShader->mTokens.data(), mVertexShader->mTokens.size(), decoded, error))
      for (const auto& ins : decoded.instructions)
        if (ins.opcode == kOpDcl && ins.dest.type == kRegInput)
          mVertexShader->mInputs.push_back({ins.declUsage, ins.declIndex, ins.dest.index});
    mVertexShader->mInputsKnown = true;
  }
  // Finds the attribute location an element feeds, or -1 when nothing reads it. Fixed-function
  // vertices use the fixed table; a vertex shader's inputs are matched by usage and usage index,
  // and the location is the input register's number.
  auto location = [&](const D3DVERTEXELEMENT9& e) -> int {
    if (!mVertexShader) return AttributeLocation(e.Usage, e.UsageIndex);
    for (const auto& in : mVertexShader->mInputs) {
      // Pre-transformed positions feed a program's position input too.
      const DWORD usage = e.Usage == D3DDECLUSAGE_POSITIONT ? DWORD(D3DDECLUSAGE_POSITION) : e.Usage;
      if (in.usage == usage && in.index == e.UsageIndex) return in.reg < 16 ? int(in.reg) : -1;
    }
    return -1;
  };
  size_t upExtent = 0;  // bytes of a user-pointer vertex that the elements read
  for (const D3DVERTEXELEMENT9& e : *elements) {
    const int loc = location(e);
    // The first element for a location wins. Unread elements are passed over before their stream
    // is examined, so a declaration may mention a stream that is not bound as long as the program
    // does not use it.
    if (loc < 0 || attached[loc]) continue;
    GLuint buffer;
    size_t base;
    UINT stride;
    if (upVertices) {
      // The caller supplies a single block of vertices, which stands for stream 0. Elements of
      // other streams have no data and fall back to the constant values below.
      if (e.Stream != 0) continue;
      buffer = mUPBuffer;
      base = 0;
      stride = upStride;
      upExtent = std::max(upExtent, size_t(e.Offset) + ElementBytes(e.Type));
    } else {
      cVertexBuffer* vb = mStreams[e.Stream];
      if (!vb) return D3DERR_INVALIDCALL;
      base = mStreamOffset[e.Stream];
      stride = mStreamStride[e.Stream];
      // A stride of 0 gives every vertex the stream's first one.
      const uint64_t end = base + (stride ? uint64_t(last) * stride : 0) + e.Offset + ElementBytes(e.Type);
      // Only the bytes actually read must exist, not the whole last stride. With stride 32, last
      // vertex 99 and a 12-byte element at offset 12, the buffer needs 3168 + 12 + 12 = 3192
      // bytes.
      if (end > vb->mBytes.size()) return D3DERR_INVALIDCALL;
      buffer = vb->Upload(GL_ARRAY_BUFFER);
    }
    sAttribute& w = want[loc];
    bool integer;
    AttributeFormat(e.Type, &w.size, &w.type, &w.normalized, &integer);
    w.enabled = true;
    w.buffer = buffer;
    w.stride = GLsizei(stride);
    w.offset = base + e.Offset;
    // GL reads a stride of 0 as "tightly packed"; an attribute that advances per instance stays
    // on its first element through a draw of one instance.
    w.divisor = stride == 0 ? 1 : 0;
    attached[loc] = true;
    // A draw from an array leaves the attribute's constant value undefined.
    shadow.attribValue[loc] = sGLShadow::kAttribUnknown;
  }
  if (upVertices) {
    // The caller's vertices up to the last one's elements (its stride may run past them).
    glBindBuffer(GL_ARRAY_BUFFER, mUPBuffer);
    // The copy starts at the caller's vertex 0, so start vertices and indices keep their meaning.
    // Three vertices of stride 24 whose elements end at byte 16 take 2 * 24 + 16 = 64 bytes, not
    // 72, since the caller's block may end there.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size_t(last) * upStride + upExtent), upVertices, GL_STREAM_DRAW);
  }
  for (GLuint i = 0; i < 16; ++i) {
    sAttribute& have = mAttributes[i];
    const sAttribute& w = want[i];
    if (!w.enabled) {
      // An array left enabled from an earlier draw would still be fetched, perhaps from a buffer
      // too small for this one.
      if (have.enabled) glDisableVertexAttribArray(i);
      have.enabled = false;
      continue;
    }
    if (!(have == w)) {
      // glVertexAttribPointer captures whichever buffer is bound to GL_ARRAY_BUFFER at the time of
      // the call, so the bind must come directly before it.
      glBindBuffer(GL_ARRAY_BUFFER, w.buffer);
      glVertexAttribPointer(i, w.size, w.type, w.normalized, w.stride, reinterpret_cast<const void*>(w.offset));
      if (have.divisor != w.divisor) glVertexAttribDivisor(i, w.divisor);
      if (!have.enabled) glEnableVertexAttribArray(i);
      have = w;
    }
  }
  // Attributes without data read as Direct3D's defaults.
  auto constant = [&](GLuint i, BYTE kind) {
    if (attached[i] || shadow.attribValue[i] == kind) return;
    if (kind == sGLShadow::kAttribZeroOne) glVertexAttrib4f(i, 0, 0, 0, 1);
    else if (kind == sGLShadow::kAttribOnes) glVertexAttrib4f(i, 1, 1, 1, 1);
    else glVertexAttrib4f(i, 0, 0, 0, 0);
    shadow.attribValue[i] = kind;
  };
  for (GLuint i = 0; i < 16; ++i) {
    // A missing attribute reads as (0, 0, 0, 1). Without a vertex shader, a missing diffuse colour
    // (location 5) is opaque white, so textures keep their colours, and a missing specular colour
    // (location 6) is zero, so it adds nothing.
    BYTE kind = sGLShadow::kAttribZeroOne;
    if (!mVertexShader && i == 5) kind = sGLShadow::kAttribOnes;
    if (!mVertexShader && i == 6) kind = sGLShadow::kAttribZeros;
    constant(i, kind);
  }
  if (indexed) {
    const GLenum indexType = indexBytes == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
    size_t indexOffset;
    if (upIndices) {
      // The element buffer binding is stored in the bound vertex array object, so this has to come
      // after mVAO is bound.
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mUPIndexBuffer);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(count * indexBytes), upIndices, GL_STREAM_DRAW);
      indexOffset = 0;
    } else {
      // The returned buffer name is not used: the draw depends on Upload leaving the buffer bound
      // to the target. Whole buffers are uploaded, so startIndex turns into a byte offset.
      mIndices->Upload(GL_ELEMENT_ARRAY_BUFFER);
      indexOffset = size_t(startIndex) * indexBytes;
    }
    // GL adds baseVertex to each index as it fetches, which matches the range checked at the
    // start.
    glDrawElementsBaseVertex(mode, GLsizei(count), indexType, reinterpret_cast<const void*>(indexOffset),
                             baseVertex);
  } else {
    glDrawArrays(mode, GLint(startVertex), GLsizei(count));
  }
  return D3D_OK;
}

HRESULT cDevice::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
  return Draw(type, primitiveCount, nullptr, 0, 0, nullptr, D3DFMT_UNKNOWN, 0, startVertex, 0, false);
}

// The vertex range the application states is not relied on; Draw scans the indices to find the
// real one. A vertex count of 0 is still refused.
HRESULT cDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int baseVertexIndex, UINT, UINT numVertices,
                                      UINT startIndex, UINT primitiveCount) {
  if (numVertices == 0) return D3DERR_INVALIDCALL;
  return Draw(type, primitiveCount, nullptr, 0, 0, nullptr, D3DFMT_UNKNOWN, baseVertexIndex, 0, startIndex, true);
}

// Draws from the caller's memory. The length of that memory is not passed in, so the largest
// 64-bit value is given as the vertex count, which makes Draw's comparison with it pass.
HRESULT cDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* data, UINT stride) {
  if (!data || stride == 0) return D3DERR_INVALIDCALL;
  // The data holds the draw's vertices (as many as its primitives take).
  HRESULT hr = Draw(type, primitiveCount, data, stride, ~uint64_t(0), nullptr, D3DFMT_UNKNOWN, 0, 0, 0, false);
  // Like Direct3D, a user-pointer draw leaves stream 0 unset afterwards.
  if (mStreams[0]) {
    // The device gives up its reference to the buffer and clears the pointer, whether or not the
    // draw succeeded. Only calls refused by the argument check above leave the stream bound.
    mStreams[0]->Release();
    mStreams[0] = nullptr;
  }
  return hr;
}

// Indices count from the start of vertexData, not from minVertexIndex. With minVertexIndex 4 and 8
// vertices, index 11 is the last one accepted; 12 makes the whole draw fail.
HRESULT cDevice::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex, UINT numVertices,
                                        UINT primitiveCount, const void* indexData, D3DFORMAT indexFormat,
                                        const void* vertexData, UINT stride) {
  if (!indexData || !vertexData || stride == 0 || numVertices == 0) return D3DERR_INVALIDCALL;
  if (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
  // The vertex data holds vertices 0 to minVertexIndex + numVertices - 1.
  HRESULT hr = Draw(type, primitiveCount, vertexData, stride, uint64_t(minVertexIndex) + numVertices, indexData,
                    indexFormat, 0, 0, 0, true);
  if (mStreams[0]) {
    mStreams[0]->Release();
    mStreams[0] = nullptr;
  }
  // An indexed draw from user memory unsets the index buffer as well as stream 0, so the
  // application must set both again before an ordinary indexed draw.
  if (mIndices) {
    mIndices->Release();
    mIndices = nullptr;
  }
  return hr;
}

// Works on the buffers' byte arrays with no GL calls. Lighting and texture coordinate generation
// are not computed; apart from the position, fields are copied as they stand.
HRESULT cDevice::ProcessVertices(UINT srcStart, UINT dstIndex, UINT vertexCount, IDirect3DVertexBuffer9* dst,
                                 IDirect3DVertexDeclaration9*, DWORD) {
  // Transforms positions of stream 0 by world, view, projection and the viewport into the
  // destination's pre-transformed vertices (XYZRHW first in each vertex; the fields that both
  // formats have are copied).
  if (!dst) return D3DERR_INVALIDCALL;
  auto* out = static_cast<cVertexBuffer*>(dst);
  // The 16 bytes written at the start of each destination vertex are x, y, z and rhw, so the
  // destination has to have exactly that position format.
  if ((out->mFVF & D3DFVF_POSITION_MASK) != D3DFVF_XYZRHW) return D3DERR_INVALIDCALL;
  cVertexBuffer* in = mStreams[0];
  DWORD fvf = 0;
  const std::vector<D3DVERTEXELEMENT9>* elements = CurrentElements(&fvf);
  if (!in || !elements) return D3DERR_INVALIDCALL;
  const UINT inStride = mStreamStride[0], outStride = D3DFVFSize(out->mFVF);
  // Requires whole strides on both sides, counted from the start vertex and, for the source, from
  // the stream offset as well.
  if ((size_t(srcStart) + vertexCount) * inStride + mStreamOffset[0] > in->mBytes.size() ||
      (size_t(dstIndex) + vertexCount) * outStride > out->mBytes.size())
    return D3DERR_INVALIDCALL;
  int posOffset = -1;
  for (const auto& e : *elements)
    if (e.Usage == D3DDECLUSAGE_POSITION && e.UsageIndex == 0 && e.Stream == 0) posOffset = e.Offset;
  if (posOffset < 0) return D3DERR_INVALIDCALL;
  // The fields after the position that both formats have, each of the same type.
  struct sField {
    // Byte offsets of one shared field within a source and a destination vertex, and its size.
    size_t from, to, bytes;
  };
  std::vector<sField> fields;
  D3DVERTEXELEMENT9 outElements[MAXD3DDECLLENGTH];
  // Fields are matched only if the source declaration has an FVF code; otherwise the position
  // alone is written. Stream 0xFF is the end marker of a declaration.
  if (fvf && D3DDeclFromFVF(out->mFVF, outElements))
    for (int i = 1; outElements[i].Stream != 0xFF; ++i) {  // element 0 is the position
      const D3DVERTEXELEMENT9& o = outElements[i];
      for (const auto& e : *elements)
        if (e.Stream == 0 && e.Usage == o.Usage && e.UsageIndex == o.UsageIndex && e.Type == o.Type)
          fields.push_back({e.Offset, o.Offset, ElementBytes(o.Type)});
    }
  // Combined once before the loop, so each vertex costs a single matrix product.
  const D3DMATRIX wvp = Multiply(Multiply(mState.world, mState.view), mState.projection);
  const D3DVIEWPORT9& vp = mState.viewport;
  for (UINT i = 0; i < vertexCount; ++i) {
    const size_t at = mStreamOffset[0] + (size_t(srcStart) + i) * inStride;
    // The position (and what follows it) must lie inside the source buffer.
    if (at + size_t(posOffset) + 12 > in->mBytes.size()) return D3DERR_INVALIDCALL;
    const BYTE* src = in->mBytes.data() + at;
    BYTE* dstv = out->mBytes.data() + (size_t(dstIndex) + i) * outStride;
    D3DVECTOR p;
    std::memcpy(&p, src + posOffset, 12);
    float c[4];
    TransformPoint(wvp, p, 1, c);
    // The reciprocal of w serves for the perspective divide and is stored as the fourth component.
    // A w of 0 gives 1 to avoid a division by zero.
    const float rhw = c[3] != 0 ? 1.0f / c[3] : 1.0f;
    // Maps clip space to pixels with y pointing down. In a 640 by 480 viewport at the origin, a
    // clip position with x = 1, y = 1 and w = 2 gives rhw 0.5, then x = 1.5 * 320 = 480 and y =
    // 0.5 * 240 = 120. Depth is scaled into MinZ to MaxZ.
    float o[4] = {vp.X + (c[0] * rhw + 1) * vp.Width * 0.5f, vp.Y + (1 - c[1] * rhw) * vp.Height * 0.5f,
                  vp.MinZ + c[2] * rhw * (vp.MaxZ - vp.MinZ), rhw};
    std::memcpy(dstv, o, 16);
    // The first check covers only the position, so each further field is tested by itself and left
    // out if it would run past the source buffer.
    for (const sField& f : fields)
      if (at + f.from + f.bytes <= in->mBytes.size()) std::memcpy(dstv + f.to, src + f.from, f.bytes);
  }
  // The bytes were changed behind the buffer's back, so all of it is marked dirty for the next
  // upload.
  out->mDirtyBegin = 0;
  out->mDirtyEnd = UINT(out->mBytes.size());
  return D3D_OK;
}

}  // namespace nJQD3D9
