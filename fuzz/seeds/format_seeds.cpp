// Seed inputs of the fuzz targets that read files and records of the formats
// the tool itself writes, made with our own writers:
//   <out>/image_png, image_jpeg, image_bmp, image_targa, image_shape,
//   image_content, pattern_image, graphics_image_file, image_resource/ pictures written by the image library's own
//                               codecs (true colour with and without alpha,
//                               paletted, a shape file of two images);
//   <out>/platform_registry/    a registry file written by the registry layer;
//   <out>/pattern_entries/      catalogue entries of every kind (the first byte
//                               picks the kind, as the target reads it);
//   <out>/math_mesh/            a cube and a ray, in the target's layout;
//   <out>/d3d9_shader_assembler, d3d9_shader_tokens/ vertex and pixel programs
//                               as text and as our assembler's tokens;
//   <out>/props_binary_set, props_xml_set/ property sets of both kinds written
//                               by the sets themselves, binary and XML;
//   <out>/util_streams/         every kind of value the stream target reads, in
//                               both byte orders, written by the output stream;
//   <out>/util_ini, app_resource_groups, command_script, util_text_lines,
//   strings_text_parsing, resource_text_records/ the tool's own data files
//                               (resource groups, log settings script, text
//                               list) from the data folder, when it is given.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQMemoryRecord.h"
#include "framework/util/JQMemoryStream.h"
#include "framework/util/JQPropertySet.h"
#include "image/ImbrixLibrary.h"
#include "image/JQImageSurface.h"
#include "image/resources/JQImageResources.h"
#include "pattern/KVCatalogEntries.h"
#include "platform/d3dx/JQD3DX.h"
#include "platform/win/JQWinRegistry.h"
#include "fuzz/seeds/seed_writers.h"

namespace {

namespace fs = std::filesystem;

// Creates the target's folder on the way, so callers can name any path below the output folder. An
// error there is not checked by itself: the stream then fails to open and the result is false.
bool Write(const fs::path& path, const std::vector<uint8>& bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(f);
}

// ---- pictures ----

std::vector<uint8> Encode(sint32 row, sint32 w, sint32 h, sint32 bits, sint32 alpha, uint32 tag, int images) {
  // ImbrixSelectCodec hands nothing back for ImbrixOpenWrite to take, so the chosen codec is state
  // kept in the library. The lock is held until the function returns, which keeps other holders
  // from choosing another codec in between.
  cJQLockHolder<> lock(ImbrixLibraryLock());
  auto* s = new cJQImageMemoryStream(3);
  s->AddRef();
  ImbrixSelectCodec(row);
  ImbrixHandle* handle = nullptr;
  bool ok = ImbrixOpenWrite(&handle, s, 0, images) != 0;
  for (int i = 0; ok && i < images; ++i) {
    // A shape record has a size of its own and carries the image name filled in below, so the tag
    // must decide the size before any field is set.
    ImbrixImageRecord* r =
        ImbrixNewImageRecord(tag, tag == kImbrixTagShape ? kImbrixShapeImageRecordSize : kImbrixImageRecordSize);
    // Each further image is one pixel wider, so the two images of two.shp are 6 and 7 wide and
    // cannot be mistaken for each other.
    r->width = w + i;
    r->height = h;
    // bufferBits describes the pixels in memory, fileBits those in the file. True colour is handed
    // over as 32 bits even for a 24-bit file: rgb.png has 8 * 8 * 4 = 256 bytes of pixels.
    r->bufferBits = bits <= 8 ? 8 : 32;
    r->fileBits = bits;
    r->alphaBits = alpha;
    r->redBits = r->greenBits = r->blueBits = 8;
    if (tag == kImbrixTagShape) std::snprintf(r->name, sizeof r->name, "image%d", i);
    std::vector<uint8> pixels(size_t(r->width) * h * (r->bufferBits / 8));
    // A fixed formula instead of random bytes gives the same picture on every run; byte 7, for
    // example, is 203 + 1 = 204.
    for (size_t p = 0; p < pixels.size(); ++p) pixels[p] = uint8(p * 29 + p / 7);
    if (bits <= 8) {
      r->paletteCount = 1 << bits;
      for (int c = 0; c < r->paletteCount; ++c) r->palette[c] = {uint8(c * 3), uint8(c * 5), uint8(255 - c), 255};
      // An index has to name an existing palette entry. At 8 bits there are 256 entries and the
      // remainder changes nothing; at 4 bits it would bring 204 down to 12.
      for (auto& p : pixels) p = uint8(p % r->paletteCount);
    }
    ok = ImbrixWriteImage(handle, r, pixels.data(), r->width * (r->bufferBits / 8));
    ImbrixFree(r);
  }
  // Closing comes before "&& ok" so that an opened handle is closed even after a failed image, and
  // a failed close also fails the picture.
  ok = handle && ImbrixCloseWrite(handle) && ok;
  // The bytes are copied out before the stream is released. An empty result is how the caller
  // learns of a failure.
  std::vector<uint8> out = ok ? s->Data() : std::vector<uint8>();
  s->Release();
  return out;
}

bool ImageSeeds(const fs::path& out) {
  // One picture to encode: the folder it goes to first, its file name, then the arguments of
  // Encode in their order.
  struct sPicture {
    const char* target;
    const char* name;
    sint32 row, w, h, bits, alpha;
    uint32 tag;
    int images;
  } const pictures[] = {
      {"image_png", "rgba.png", kImbrixRowPNG, 17, 9, 32, 8, kImbrixTagPNG, 1},
      {"image_png", "rgb.png", kImbrixRowPNG, 8, 8, 24, 0, kImbrixTagPNG, 1},
      {"image_png", "palette.png", kImbrixRowPNG, 12, 5, 8, 0, kImbrixTagPNG, 1},
      {"image_jpeg", "rgb.jpg", kImbrixRowJPEG, 24, 16, 24, 0, kImbrixTagJPEG, 1},
      {"image_bmp", "rgb.bmp", kImbrixRowBMP, 13, 7, 24, 0, kImbrixTagBMP, 1},
      {"image_bmp", "palette.bmp", kImbrixRowBMP, 9, 9, 8, 0, kImbrixTagBMP, 1},
      {"image_targa", "rgba.tga", kImbrixRowTGA, 11, 6, 32, 8, kImbrixTagTGA, 1},
      {"image_targa", "rgb.tga", kImbrixRowTGA, 7, 7, 24, 0, kImbrixTagTGA, 1},
      {"image_shape", "two.shp", kImbrixRowShape, 6, 4, 32, 8, kImbrixTagShape, 2},
      {"image_shape", "palette.shp", kImbrixRowShape, 5, 5, 8, 0, kImbrixTagShape, 1},
  };
  for (const auto& p : pictures) {
    const auto bytes = Encode(p.row, p.w, p.h, p.bits, p.alpha, p.tag, p.images);
    if (bytes.empty()) {
      std::fprintf(stderr, "our codec did not write %s\n", p.name);
      return false;
    }
    // The codec row decides which further targets get the same bytes. A BMP lands in five folders,
    // a PNG or a TGA in fewer, and a shape file only in its own and in image_content.
    const bool patternImage = p.row == kImbrixRowPNG || p.row == kImbrixRowBMP;
    const bool graphicsFile = p.row != kImbrixRowShape;
    if (!Write(out / p.target / p.name, bytes) || !Write(out / "image_content" / p.name, bytes) ||
        (patternImage && !Write(out / "pattern_image" / p.name, bytes)) ||
        (graphicsFile && !Write(out / "graphics_image_file" / p.name, bytes)) ||
        (p.row == kImbrixRowBMP && !Write(out / "image_resource" / p.name, bytes)))
      return false;
  }
  // The image resource service's stored forms, written by the service.
  auto* service = new cJQImageResourceService();
  service->AddRef();
  bool ok = true;
  // Width, height, the third argument of Create, and the fourth. The third also names the file
  // (stored_3, stored_9, stored_2), so two rows with the same value would overwrite each other.
  const sint32 forms[][4] = {{5, 3, 3, 16}, {7, 4, 9, 32}, {1, 1, 2, 8}};
  for (const auto& f : forms) {
    cIJQImageSurface* s = JQImageMakeSurface();
    auto* m = new cJQMemoryStream(true);
    m->AddRef();
    // After a failure the remaining rounds skip the work but still reach the two Release calls at
    // the end of the loop.
    ok = ok && s->Create(f[0], f[1], f[2], f[3]);
    if (ok && s->Lock(kJQSurfaceLockWrite)) {
      // Opaque pixels with x in the red byte and y in the blue one: (4, 2) becomes 0xFFA00078. The
      // factors fit the sizes above, as the largest values are 6 * 40 = 240 and 3 * 60 = 180; a
      // wider form would spill out of its byte.
      for (sint32 y = 0; y < f[1]; ++y)
        for (sint32 x = 0; x < f[0]; ++x) s->SetPixel(x, y, 0xFF000000u | uint32(x * 40) << 16 | uint32(y * 60));
      s->Unlock(kJQSurfaceLockWrite);
    }
    ok = ok && service->WriteImageStream(s, m->Out());
    if (ok) {
      const uint8* d = static_cast<const uint8*>(m->GetData());
      ok = Write(out / "image_resource" / ("stored_" + std::to_string(f[2]) + ".bin"),
                 std::vector<uint8>(d, d + m->GetSize()));
    }
    m->Release();
    s->Release();
  }
  service->Release();
  if (!ok) std::fprintf(stderr, "the image resource service did not write its stored forms\n");
  return ok;
}

// ---- the registry ----

bool RegistrySeed(const fs::path& dir) {
  using namespace nJQWin;
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Points the registry layer at the seed file, so it has to come before the first registry call.
  // The call with null further down ends this once the key is closed.
  JQSetRegistryFile((dir / "registry.txt").string().c_str());
  HKEY k = nullptr;
  bool ok = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\HV Games\\The Qels 2", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k, nullptr) == ERROR_SUCCESS;
  if (ok) {
    const char* path = "C:\\Games\\\"Qels\" 2";
    const char* expand = "%HOME%\\Games";
    const DWORD one = 1;
    const BYTE blob[] = {1, 2, 0xff};
    // String sizes count the closing zero, hence strlen + 1 and 8 for "default". The value with a
    // null name is the key's default value. A failed call skips the rest, but the key is still
    // closed below.
    ok = RegSetValueExA(k, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), DWORD(std::strlen(path) + 1)) ==
             ERROR_SUCCESS &&
         RegSetValueExA(k, "Expand", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand),
                        DWORD(std::strlen(expand) + 1)) == ERROR_SUCCESS &&
         RegSetValueExA(k, "Installed", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4) == ERROR_SUCCESS &&
         RegSetValueExA(k, "Blob", 0, REG_BINARY, blob, 3) == ERROR_SUCCESS &&
         RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("default"), 8) == ERROR_SUCCESS;
    RegCloseKey(k);
  }
  JQSetRegistryFile(nullptr);
  // The lock file would otherwise stay in the folder and be taken for another seed.
  fs::remove(dir / "registry.txt.lock", ec);
  return ok;
}

// ---- catalogue entries ----

bool EntrySeeds(const fs::path& dir) {
  // The position in this table is the byte written in front of the entry, so the order must stay
  // in step with the target's reading of it.
  static const uint32 kTypes[5] = {kTypeFloorWallEntry, kTypeRoofEntry, kTypeFenceEntry, kTypePrvhEntry,
                                   kTypeTerrainPaintEntry};
  for (uint8 kind = 0; kind < 5; ++kind) {
    cKVPatternCatalogEntry* entry = KVNewCatalogEntry(kTypes[kind]);
    entry->AddRef();
    entry->SetName("Stand-in stone floor");
    entry->SetDescription("A plain floor.");
    // Cost and GUID move with the kind, so the entries differ in more than their type: kind 4
    // costs 14 and has the GUID 0x123456B.
    entry->SetCost(10u + kind);
    entry->SetGuid(0x1234567u + kind);
    entry->SetVersion(2);
    cJQRefPtr<cJQMemoryStream> out(new cJQMemoryStream());
    // The result is kept in a variable so that the entry is released before a failure returns.
    const bool ok = KVWriteEntryBytes(entry, *out);
    entry->Release();
    if (!ok) return false;
    // The braces make a vector of one element holding kind; parentheses would make one of kind
    // zero bytes.
    std::vector<uint8> bytes{kind};
    bytes.insert(bytes.end(), out->GetData(), out->GetData() + out->GetSize());
    if (!Write(dir / ("entry" + std::to_string(kind)), bytes)) return false;
  }
  return true;
}

// ---- a mesh in the math target's layout ----

bool MeshSeed(const fs::path& dir) {
  std::vector<uint8> bytes;
  // Appends a value's bytes as they lie in memory, so the argument's type sets the width. The
  // casts at the calls matter: a bare int would add four bytes where the layout has one.
  auto put = [&bytes](const auto& v) {
    const auto* p = reinterpret_cast<const uint8*>(&v);
    bytes.insert(bytes.end(), p, p + sizeof v);
  };
  // The vertex count is stored less one, while the triangle count below is stored as it is.
  put(uint8(7));   // 8 vertices
  put(uint8(12));  // 12 triangles
  // The three low bits of i are the x, y and z of a corner: i = 5 gives (1, 0, 1).
  for (int i = 0; i < 8; ++i) {
    put(float(i & 1));
    put(float((i >> 1) & 1));
    put(float((i >> 2) & 1));
  }
  // Each pair of neighbouring triangles makes one side of the cube; the first two use corners 0 to
  // 3, where z is 0. Every index must stay below the 8 vertices written above.
  const uint16 faces[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
                               {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
  for (const auto& f : faces)
    for (uint16 v : f) put(v);
  // With these six floats the file has 194 bytes: 2 for the counts, 96 for positions, 72 for
  // indices and 24 here.
  for (float v : {-1.0f, 0.5f, 0.5f, 1.0f, 0.0f, 0.0f}) put(v);  // a ray through the cube
  return Write(dir / "cube", bytes);
}

// ---- shader programs ----

bool ShaderSeeds(const fs::path& textDir, const fs::path& tokenDir) {
  const char* const programs[] = {
      "vs_1_1\ndcl_position v0\ndcl_texcoord v1\nm4x4 oPos, v0, c0\nmov oT0, v1\n",
      ("vs_2_0\ndcl_position v0\ndcl_normal v1\nm4x4 oPos, v0, c0\ndp3 r0.x, v1, c4\nmax r0.x, r0.x, c5.x\n"
       "mul oD0, r0.x, c6\n"),
      "ps_1_1\ntex t0\nmul r0, t0, v0\n",
      "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmul r0, r0, c0\nmov oC0, r0\n",
  };
  int n = 0;
  for (const char* text : programs) {
    const std::string name = "program" + std::to_string(n++);
    // The text is stored without its closing zero and before it is assembled, so a refused program
    // still leaves its .asm file behind.
    if (!Write(textDir / (name + ".asm"), std::vector<uint8>(text, text + std::strlen(text)))) return false;
    nJQD3D9::ID3DXBuffer* code = nullptr;
    nJQD3D9::ID3DXBuffer* errors = nullptr;
    // Success needs both the result code and a code buffer. The errors buffer is released apart
    // from that, since it may be filled on either outcome.
    const bool assembled = nJQD3D9::D3DXAssembleShader(text, nJQWin::UINT(std::strlen(text)), nullptr, nullptr, 0,
                                                       &code, &errors) == nJQD3D9::D3D_OK &&
                           code;
    if (errors) errors->Release();
    if (!assembled) {
      std::fprintf(stderr, "our assembler refused %s\n", name.c_str());
      return false;
    }
    const auto* p = static_cast<const uint8*>(code->GetBufferPointer());
    // The tokens are copied out of the buffer before its release, and the result is checked only
    // afterwards so that a failed write does not leak it.
    const bool ok = Write(tokenDir / (name + ".tokens"), std::vector<uint8>(p, p + code->GetBufferSize()));
    code->Release();
    if (!ok) return false;
  }
  return true;
}

// ---- property sets ----

bool PropertySetSeeds(const fs::path& out) {
  // Two sets that differ in their key type, text here and numbers below, holding between them
  // boolean, integer, float and string values.
  cJQRefPtr<cJQPropertySetString> names(new cJQPropertySetString());
  names->SetValue("Hat", AnyBoolean(true));
  names->SetValue("Volume", AnyUint32(3));
  names->SetValue("Scale", AnyFloat32(1.5f));
  names->SetValue("Title", AnyString("Stand-in stone floor"));
  cJQRefPtr<cJQPropertySetUint32> ids(new cJQPropertySetUint32());
  ids->SetValue(7, AnyUint32(5));
  ids->SetValue(0x1234, AnyString("seven"));
  // One set in one form. The XML forms go to props_binary_set as well, so that target gets all
  // four files and props_xml_set only the two XML ones.
  struct sForm {
    const char* name;
    cIJQPropertySerializer* set;
    bool binary;
    bool xmlTarget;
  } const forms[] = {{"names.bin", names.get(), true, false},
                     {"ids.bin", ids.get(), true, false},
                     {"names.xml", names.get(), false, true},
                     {"ids.xml", ids.get(), false, true}};
  for (const auto& f : forms) {
    // A new record for each form keeps the bytes of one file apart from those of the next.
    cJQRefPtr<cJQMemoryRecord> record(new cJQMemoryRecord());
    if (!f.set->Write(*record, nullptr, f.binary)) return false;
    if (!Write(out / "props_binary_set" / f.name, record->Bytes())) return false;
    if (f.xmlTarget && !Write(out / "props_xml_set" / f.name, record->Bytes())) return false;
  }
  return true;
}

// ---- binary streams ----

bool StreamSeeds(const fs::path& dir) {
  // The same number picks the output stream's byte order and leads the file, so the reader can be
  // set to the order the values were written in.
  for (uint8 order : {0, 1}) {
    cJQRefPtr<cJQMemoryStream> out(new cJQMemoryStream(order & 1));
    cJQRefPtr<cJQMemoryStream> inner(new cJQMemoryStream());
    inner->WriteUInt32(0x01020304);
    // Each value follows a byte from 0 to 4 that names its kind. The 64-bit number has eight
    // different bytes, so a swapped order shows, and 300 is too large for a single byte.
    bool ok = out->WriteUInt8(0) && out->WriteCString("stand-in floor") && out->WriteUInt8(1) &&
              out->WriteString(cJQString("a counted text")) && out->WriteUInt8(2) && JQWriteVarUInt(*out, 300) &&
              out->WriteUInt8(3) && out->WriteUInt64(0x1122334455667788ull) && out->WriteUInt8(4) &&
              inner->Write(*out);
    if (!ok) return false;
    std::vector<uint8> bytes{order};
    bytes.insert(bytes.end(), out->GetData(), out->GetData() + out->GetSize());
    if (!Write(dir / ("order" + std::to_string(order)), bytes)) return false;
  }
  return true;
}

// ---- the tool's own data files ----

bool DataFileSeeds(const fs::path& data, const fs::path& out) {
  // A file below the data folder and the targets that each get an unchanged copy of it.
  struct sCopy {
    const char* file;
    std::vector<const char*> targets;
  } const copies[] = {
      {"Sys/BFResources.ini", {"util_ini", "app_resource_groups", "util_text_lines"}},
      {"Res/BFConfig/LogSettings.cheat", {"command_script", "util_text_lines"}},
      {"Text/bfkt.txt", {"util_text_lines", "strings_text_parsing", "resource_text_records"}},
  };
  for (const auto& c : copies) {
    std::ifstream in(data / c.file, std::ios::binary);
    if (!in) continue;  // a data file that is not there gives no seed
    std::vector<uint8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the last part of the path is kept: Sys/BFResources.ini becomes
    // util_ini/BFResources.ini.
    for (const char* target : c.targets)
      if (!Write(out / target / fs::path(c.file).filename(), bytes)) return false;
  }
  return true;
}

}  // namespace

// The groups run in turn and the first failure stops the rest, leaving the files already written
// in place. A null data folder skips the last group and still counts as success; the test must
// come first, because a path cannot be built from a null pointer.
bool WriteFormatSeeds(const std::filesystem::path& out, const char* dataFolder) {
  return ImageSeeds(out) && RegistrySeed(out / "platform_registry") && EntrySeeds(out / "pattern_entries") &&
         MeshSeed(out / "math_mesh") && ShaderSeeds(out / "d3d9_shader_assembler", out / "d3d9_shader_tokens") &&
         PropertySetSeeds(out) && StreamSeeds(out / "util_streams") &&
         (!dataFolder || DataFileSeeds(dataFolder, out));
}
JQ_SEED_WRITER(WriteFormatSeeds);
