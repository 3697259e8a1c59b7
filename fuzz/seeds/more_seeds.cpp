// Seed inputs of the targets whose inputs are our codecs' streams, small records
// and hand-laid token streams, each in the target's own input layout:
//   image_block_dct/          block-texture, "GM" and packed streams from our encoders,
//                             led by the target's selector byte;
//   message_flagged/          flagged messages written in both byte orders;
//   props_token_stream/       token streams (text and binary, tag cut off, selector
//                             byte in front) and tag markup;
//   resource_link_table/      link tables of both versions, laid out by hand;
//   sg_level_records/         texture levels written as resource records;
//   scenegraph_gmdc_records/  an empty geometry container as written;
//   graphics_vertex_optimizer/ index lists for both optimizer paths;
//   graphics_shader_assemble/ the assembler seeds' programs behind a flag byte;
//   graphics_shader_constants/ a constant table (two constants, a sampler) behind
//                             the version selector, as the graphics tests lay one out;
//   graphics_render_states/   default records of a few kinds, kind and length in front;
//   graphics_vertex_formats/  element records of common vertex layouts;
//   graphics_texture_convert/ size and format bytes with a little level data;
//   draw2d_primitives/        a few shapes' bytes;
//   fonts_font_file/          the font seeds' files, plain and wrapped;
//   scenegraph_records/       texture images and a material definition written as
//                             resource records, led by the target's selector byte;
//   persist_serialized_records/ a resource with an embedded object written by the
//                             persist writer, in the field order the target reads;
//   resource_group_cache/     group cache files written as the persist system writes
//                             them: a package holding the one cache record.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQFlaggedMessage.h"
#include "framework/util/JQMemoryRecord.h"
#include "framework/util/JQMemoryStream.h"
#include "framework/util/JQTokenStream.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "image/shape/ImbrixBlockCodec.h"
#include "image/shape/ImbrixGmCodec.h"
#include "image/shape/ImbrixPackedStream.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQDBRecord.h"
#include "persist/JQPersistSerializer.h"
#include "persist/KVMemoryRecord.h"
#include "persist/tests/support/PersistResourceFake.h"
#include "persist/KVPersistSystem.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGResource.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/SGTextStreams.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "fuzz/seeds/seed_writers.h"

namespace {

namespace fs = std::filesystem;
using tBytes = std::vector<uint8>;

// Builds inputs for many separate targets, each group function filling its own folder and
// returning whether all its files were written. WriteMoreSeeds creates the folders first, then
// runs every group even if an earlier one failed, and reports the failures by index. Put, Led and
// Put32 are the shared tools: Led places the selector byte in front of a stream, Put32 lays out
// words by hand, and Put stores the result. The CopyLed groups read folders that this file does
// not fill, so the writers of those folders must have run before.
bool Put(const fs::path& path, const tBytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(f);
}

// Copies the data behind one leading byte; with size 0 the result is that byte alone.
tBytes Led(uint8 first, const uint8* data, size_t size) {
  tBytes out{first};
  out.insert(out.end(), data, data + size);
  return out;
}

// Appends the low byte first whatever the host's byte order: 0x1C0532FA becomes FA 32 05 1C.
void Put32(tBytes& b, uint32 v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8(v >> (8 * i)));
}

// The leading byte names the codec: 0 for block textures, 1 for "GM", 2 for packed streams. Each
// encoder returns the number of bytes it produced, and 0 is treated as failure.
bool BlockSeeds(const fs::path& dir) {
  std::vector<uint8> pixels(16 * 16 * 4);
  // A row is 64 bytes, so i / 64 is the row number and shifts the pattern by 13 per row; byte 64
  // is 448 + 13 = 461, stored as 205.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8(i * 7 + (i / 64) * 13);
  std::vector<uint8> tiles;
  // Takes an 8 by 8 area from the 16 pixel wide image, which is why the row step stays 16 * 4 and
  // not 8 * 4.
  BlockTileImage(pixels.data(), 8, 8, 16 * 4, tiles);
  const uint32 modes[] = {0, kBlockModeExplicitAlpha, kBlockModeInterpolatedAlpha};
  for (int m = 0; m < 3; ++m) {
    // Leaves 16 bytes of room beyond the size of the input tiles; only the n bytes reported by the
    // encoder go into the file.
    tBytes out(16 + tiles.size());
    const uint32 n = BlockEncodeFast(out.data(), tiles.data(), uint32(tiles.size()), modes[m], 8, 8);
    if (!n || !Put(dir / ("block" + std::to_string(m)), Led(0, out.data(), n))) return false;
  }
  for (bool alpha : {false, true}) {
    tBytes out(GmMaxEncodedSize(16, 16));
    const uint32 n = GmEncode(pixels.data(), out.data(), 16, 16, 16 * 4, alpha, 4, false);
    if (!n || !Put(dir / (alpha ? "gm_alpha" : "gm"), Led(1, out.data(), n))) return false;
  }
  // The 23-byte phrase is repeated until the text reaches 400 bytes, which gives 18 copies and 414
  // bytes.
  std::string text;
  while (text.size() < 400) text += "floor tile, wall tile; ";
  tBytes out(PackedStreamMaxSize(text.size()));
  const uint32 n = PackedStreamPack(out.data(), reinterpret_cast<const uint8*>(text.data()), uint32(text.size()));
  return n && Put(dir / "packed", Led(2, out.data(), n));
}

// Writes the same message twice, changing only the stream's byte order, so the two files differ
// just by that setting.
bool MessageSeeds(const fs::path& dir) {
  for (bool order : {true, false}) {
    cJQRefPtr<cIJQMessage> message(JQNewFlaggedMessage());
    // Steps down the class hierarchy one level at a time on a borrowed pointer; message keeps the
    // ownership.
    auto* flagged = static_cast<cJQFlaggedMessage*>(static_cast<cJQMessage*>(message.get()));
    flagged->SetType(0x4B560001);
    flagged->SetData0(7);
    flagged->SetData1(0xFFFFFFFF);
    flagged->SetData3(300);
    flagged->SetFlag(3);
    cJQRefPtr<cJQMemoryStream> out(new cJQMemoryStream(order));
    flagged->Write(*out);
    if (out->HasError() || !Put(dir / (order ? "order1" : "order0"), tBytes(out->GetData(), out->GetData() + out->GetSize())))
      return false;
  }
  return true;
}

// Writes the same three properties as text and as binary. Both files drop the record's first four
// bytes and start with the selector instead, 1 for text and 0 for binary.
bool TokenSeeds(const fs::path& dir) {
  for (bool text : {true, false}) {
    cJQRefPtr<cJQMemoryRecord> record(new cJQMemoryRecord(nullptr, 0));
    {
      // Lives in an inner scope because the record is filled when the stream closes; reading the
      // bytes before that scope ends would miss the output.
      cJQRefPtr<cJQTokenStream> s(new cJQTokenStream());
      if (!(text ? s->CreateText(record->AsUnknown()) : s->CreateBinary(record->AsUnknown()))) return false;
      s->SetUInt32({2, kTokenUInt32, 1}, 640, 0);
      s->SetText({3, kTokenText, 1}, cJQString("floor"), 0);
      cJQTokenTriple triple;
      triple.mnWords[0] = 0x1C0532FA, triple.mnWords[1] = 0x7F000001, triple.mnWords[2] = 9;
      s->SetTriple({4, kTokenTriple, 1}, triple, 0);
      // Uses the same key as the integer set above, so the name belongs to that property. The
      // binary file gets no name.
      if (text) s->SetTokenName({2, kTokenUInt32, 1}, cJQString("width"));
    }  // closing writes the record
    const tBytes& b = record->Bytes();
    // The length test must come first: with fewer than four bytes, the unsigned size - 4 would
    // wrap to a huge count.
    if (b.size() < 4 || !Put(dir / (text ? "text" : "binary"), Led(text ? 1 : 0, b.data() + 4, b.size() - 4)))
      return false;
  }
  const char* markup = "<1 bold=2><2 3=greeting greeting=1>";
  // Stored with selector 0 like the binary stream, and without the string's closing zero.
  return Put(dir / "markup", Led(0, reinterpret_cast<const uint8*>(markup), std::strlen(markup)));
}

// The plain table is a count of 2 and three words per entry, 28 bytes in all. The versioned one
// has 0xFFFF0001 where the other has its count, then a count of 1 and an entry of four words, 24
// bytes in all.
bool LinkTableSeeds(const fs::path& dir) {
  tBytes plain;
  Put32(plain, 2);
  // The commas keep the three writes in one loop body and in this order, which is the order of the
  // words in the file.
  for (uint32 i = 0; i < 2; ++i) Put32(plain, 0), Put32(plain, 0x100 + i), Put32(plain, 0x1C0532FA);
  tBytes versioned;
  Put32(versioned, 0xFFFF0001);
  Put32(versioned, 1);
  Put32(versioned, 0), Put32(versioned, 0x42), Put32(versioned, 0xFF000000), Put32(versioned, 0x49596978);
  return Put(dir / "plain", plain) && Put(dir / "versioned", versioned);
}

// Each row supplies the three arguments of Make and also the file name, so the first becomes
// "level4x4_0". Rows must differ, or a later file would replace an earlier one.
bool LevelSeeds(const fs::path& dir) {
  const uint32 sizes[][3] = {{4, 4, 0}, {8, 2, 1}, {1, 1, 2}};
  for (const auto& s : sizes) {
    cJQRefPtr<cLevelInfo> level(cLevelInfo::Make(s[0], s[1], s[2]));  // made with no reference
    // Fills whatever size Make gave the level, so no byte count has to be worked out here.
    for (size_t i = 0; i < level->mBytes.size(); ++i) level->mBytes[i] = uint8(i * 31);
    cSGMemoryWriter out;
    if (!SGWriteResourceRecord(level.get(), out)) return false;
    const std::string name = "level" + std::to_string(s[0]) + "x" + std::to_string(s[1]) + "_" + std::to_string(s[2]);
    if (!Put(dir / name, tBytes(out.mBytes.begin(), out.mBytes.end()))) return false;
  }
  return true;
}

bool GeometrySeeds(const fs::path& dir) {
  cJQRefPtr<cGeometryDataContainer> c;
  // Attach takes over the reference that comes with the created object instead of adding one,
  // unlike the constructor used in LevelSeeds, whose object starts with none.
  c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
  cSGMemoryWriter out;
  // The null test guards the Write call, so a failed creation ends as a failed seed.
  return c && c->Write(out) && Put(dir / "empty", tBytes(out.mBytes.begin(), out.mBytes.end()));
}

// Produces 24 indices, two triangles for each of the four cells. The leading byte is 0 for the
// "list" file and 1 for the two "vertices" files.
bool IndexSeeds(const fs::path& dir) {
  // A 3 x 3 vertex grid as a triangle list, and the same shifted to start at 10.
  std::vector<uint16> grid;
  for (uint16 y = 0; y < 2; ++y)
    for (uint16 x = 0; x < 2; ++x) {
      // The index of the cell's first corner, with three vertices to a row. The last cell has a =
      // 4 and adds the triangles 4, 5, 7 and 5, 8, 7.
      const uint16 a = uint16(y * 3 + x);
      grid.insert(grid.end(), {a, uint16(a + 1), uint16(a + 3), uint16(a + 1), uint16(a + 4), uint16(a + 3)});
    }
  std::vector<uint16> shifted = grid;
  // Moves the range from 0..8 to 10..18, so the lowest index used is no longer zero.
  for (auto& i : shifted) i = uint16(i + 10);
  auto bytes = [](uint8 first, const std::vector<uint16>& list) {
    // Each index goes out as its two bytes in memory order, hence the doubled size.
    return Led(first, reinterpret_cast<const uint8*>(list.data()), list.size() * 2);
  };
  return Put(dir / "list", bytes(0, grid)) && Put(dir / "vertices", bytes(1, grid)) &&
         Put(dir / "shifted_vertices", bytes(1, shifted));
}

// Copies each file of one folder into another behind a leading byte. The suffix lets a second pass
// over the same source add files instead of replacing those of the first.
bool CopyLed(const fs::path& from, const fs::path& to, uint8 first, const std::string& suffix = "") {
  std::error_code ec;
  int n = 0;
  // A missing source folder does not throw here: the error goes to ec, the loop runs zero times
  // and n stays 0.
  for (const auto& e : fs::directory_iterator(from, ec)) {
    std::ifstream in(e.path(), std::ios::binary);
    // The extra brackets around the first iterator keep the line from being parsed as a function
    // declaration.
    const tBytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!Put(to / (e.path().filename().string() + suffix), Led(first, b.data(), b.size()))) return false;
    ++n;
  }
  // An empty or missing source counts as failure, which exposes a writer that has not run yet.
  return n > 0;
}

// Three fixed areas come first: a 28-byte header, three constant records of 20 bytes and three
// type records of 16, together 136 bytes. The names follow, and every link is an offset from the
// start of the table.
bool ConstantTableSeed(const fs::path& dir) {
  // The table body after the "CTAB" word: header, constant records, type records, names.
  tBytes t(28 + 3 * 20 + 3 * 16);
  // Both setters look up the address on each call, so they stay right after text() has grown the
  // vector and possibly moved it.
  auto put32 = [&](size_t at, uint32 v) { std::memcpy(&t[at], &v, 4); };
  auto put16 = [&](size_t at, uint16 v) { std::memcpy(&t[at], &v, 2); };
  // Appends the string with its closing zero and returns the offset where it begins, for use in a
  // record.
  auto text = [&](const char* s) {
    const size_t at = t.size();
    t.insert(t.end(), s, s + std::strlen(s) + 1);
    return uint32(at);
  };
  // The order of the calls fixes the offsets: "seeds" lands at 136, "world" at 142, "tint" at 148
  // and "base" at 153. The names end at 158 and are padded to 160.
  const uint32 creator = text("seeds"), nb = text("world"), na = text("tint"), ns = text("base");
  while (t.size() % 4) t.push_back(0);
  // The fourth word is the number of constants and the fifth the offset of the first constant
  // record, so both must change if a constant is added.
  put32(0, 28), put32(4, creator), put32(8, 0xFFFE0200), put32(12, 3), put32(16, 28), put32(20, 0), put32(24, creator);
  struct C {
    uint32 name;
    uint16 set, index, count, cls, type, rows, cols;
  } cs[3] = {{nb, 2, 4, 4, 3, 3, 4, 4}, {na, 2, 0, 1, 1, 3, 1, 4}, {ns, 3, 0, 2, 4, 12, 1, 1}};
  for (uint32 i = 0; i < 3; ++i) {
    // For i = 1 the constant record is at 48 and its type record at 104. The last type record ends
    // at 136, exactly where the names begin.
    const size_t ci = 28 + i * 20, ti = 28 + 60 + i * 16;
    put32(ci, cs[i].name), put16(ci + 4, cs[i].set), put16(ci + 6, cs[i].index), put16(ci + 8, cs[i].count);
    // Links the constant to its type record by offset; a wrong value here would make the type
    // fields be read from another place.
    put32(ci + 12, uint32(ti)), put32(ci + 16, 0);
    put16(ti, cs[i].cls), put16(ti + 2, cs[i].type), put16(ti + 4, cs[i].rows), put16(ti + 6, cs[i].cols);
    put16(ti + 8, 1), put16(ti + 10, 0), put32(ti + 12, 0);
  }
  // Selector 1: a vs_2_0 version token; 3: ps_2_0.
  return Put(dir / "vs_2_0", Led(1, t.data(), t.size())) && Put(dir / "ps_2_0", Led(3, t.data(), t.size()));
}

// Appends one default-constructed record as kind, length and the bytes that follow its
// cRenderStateValue part. That works only for types that have this part at their front.
template <class T>
void AddRecord(tBytes& out, uint8 kind) {
  T record;
  const size_t header = sizeof(cRenderStateValue);
  // Drops the common header from the count and caps the rest at 95 bytes, so the length always
  // fits the single byte written below.
  const size_t take = std::min<size_t>(sizeof(T) - header, 95);
  out.push_back(kind);
  out.push_back(uint8(take));
  const auto* p = reinterpret_cast<const uint8*>(&record) + header;
  out.insert(out.end(), p, p + take);
}

// Puts several records back to back in each file; the length byte in front of each tells where the
// next begins. The kind number is given by hand next to the type, so the two must be changed
// together.
bool RenderStateSeeds(const fs::path& dir) {
  tBytes raster, blend, texture;
  AddRecord<cCullModeState>(raster, 4);
  AddRecord<cFillModeState>(raster, 5);
  AddRecord<cFogState>(raster, 8);
  AddRecord<cAlphaBlendState>(blend, 17);
  AddRecord<cAlphaTestFunction>(blend, 19);
  AddRecord<cDepthTestFunction>(blend, 21);
  AddRecord<cStencilOperationState>(blend, 24);
  AddRecord<cTextureBlendState>(texture, 25);
  AddRecord<cTextureAddressingState>(texture, 28);
  AddRecord<cTextureFilterState>(texture, 30);
  return Put(dir / "raster", raster) && Put(dir / "blend", blend) && Put(dir / "texture", texture);
}

bool VertexFormatSeeds(const fs::path& dir) {
  // Records: stream (16 bits, top bit ends the format before), type, usage choice
  // (even: usage table index * 2), usage index in the high nibble, then a raw usage word.
  auto element = [](tBytes& b, uint16 stream, uint8 type, uint8 usage) {
    // Writes the stream number low byte first, then the type and the doubled usage, so usage 5 is
    // stored as 10. With the zero word below, an element takes eight bytes.
    b.push_back(uint8(stream)), b.push_back(uint8(stream >> 8)), b.push_back(type), b.push_back(uint8(usage * 2));
    Put32(b, 0);
  };
  tBytes one, two;
  element(one, 0, 2, 0), element(one, 0, 2, 3), element(one, 0, 4, 5), element(one, 0, 1, 5);
  // The third element has the stream value 0x8000, whose top bit starts a new format, so this file
  // holds two formats of two elements each.
  element(two, 0, 2, 0), element(two, 1, 4, 10), element(two, 0x8000, 2, 0), element(two, 0, 1, 5);
  return Put(dir / "one_stream", one) && Put(dir / "two_formats", two);
}

// Each file is eight leading bytes and 200 bytes of data. The first rises by 5 and wraps, so entry
// 52 is 4; the second falls from 255 to 56.
bool TextureConvertSeeds(const fs::path& dir) {
  tBytes a{0, 1, 7, 7, 3, 3, 2, 0x10}, b{2, 5, 15, 3, 8, 8, 1, 0x01};
  for (int i = 0; i < 200; ++i) a.push_back(uint8(i * 5)), b.push_back(uint8(255 - i));
  return Put(dir / "small", a) && Put(dir / "four_tap", b);
}

// Two hand-picked inputs of 14 and 16 bytes, and a computed one of 24 bytes.
bool PaintSeeds(const fs::path& dir) {
  tBytes a{0x00, 0x80, 0x40, 16, 0, 3, 10, 10, 50, 20, 30, 55, 5, 5};
  tBytes b{0x5A, 0x10, 0xF0, 40, 1, 4, 2, 60, 62, 3, 40, 40, 12, 30, 1, 1};
  tBytes c(24);
  // Climbs in steps of 11 from 3; the last value, 23 * 11 + 3 = 256, wraps to 0.
  for (size_t i = 0; i < c.size(); ++i) c[i] = uint8(i * 11 + 3);
  return Put(dir / "a", a) && Put(dir / "b", b) && Put(dir / "c", c);
}

// Writes an image and a material that refers to it by name, each twice with a different selector,
// so the same record bytes follow each pair of selectors.
bool SceneRecordSeeds(const fs::path& dir) {
  auto save = [&](cSGResource* resource, uint8 selector, const char* name) {
    cSGMemoryWriter out;
    return SGWriteResourceRecord(resource, out) &&
           Put(dir / name, Led(selector, reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size()));
  };
  cJQRefPtr<cImageData> image;
  image.Attach(static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData)));
  image->Init(4, 4, 3, kImageFormatA8R8G8B8, 0.25f, 1);
  for (uint32 level = 0; level < 3; ++level) {
    // Halves the side per level, giving 4, 2 and 1 pixels, or 64, 16 and 4 bytes. This has to
    // agree with the size and level count passed to Init, or the loop would run past a level's
    // data.
    const uint32 side = 4u >> level;
    for (uint32 i = 0; i < side * side * 4; ++i) image->GetLevelData(level)[i] = uint8(i * 29 + level);
  }
  image->SetText("seed");
  image->SetResourceName("floor_txtr", nullptr);
  cJQRefPtr<cMaterialDefinition> material;
  material.Attach(static_cast<cMaterialDefinition*>(SGCreateCoreObject(kClsidMaterialDefinition)));
  material->SetMaterialName("Floor_Tile");
  material->SetDefinitionName("StandardMaterial");
  material->SetParameter("stdMatDiffCoef", "0.8,0.8,0.8,1");
  material->SetParameter("stdMatBaseTextureName", "floor_txtr");
  material->AddTexture("floor_txtr");
  material->SetResourceName("floor_txmt", nullptr);
  // Selector bit 0 picks the material class, bit 1 the package group, bit 2 a size reduction.
  return save(image.get(), 0, "image") && save(image.get(), 2 | 4 | 0x20, "image_reduced") &&
         save(material.get(), 1, "material") && save(material.get(), 3, "material_group");
}

// One entry of the cache record, in the order GroupCacheSeed writes it. The path is only borrowed,
// so the string must outlive the entry.
struct sCacheEntry {
  const char* path;
  uint32 stamp, ownGroup;
  std::vector<uint32> groups;
};

// Writes a package with one record: the version, the number of entries, then each entry with its
// path, stamp, own group and counted group list. An error clears ok, which skips later writes but
// not the clean-up.
bool GroupCacheSeed(const fs::path& path, const std::vector<sCacheEntry>& entries) {
  // A corpus left by an earlier run already holds the record: start from a fresh file.
  std::error_code gone;
  fs::remove(path, gone);
  cJQRefPtr<cJQDBSegmentPackedFile> file(new cJQDBSegmentPackedFile());
  file->Init();
  file->SetPath(cJQString(path.string().c_str()));
  bool ok = file->Open(true, true);
  cJQDBRecord* record = nullptr;
  ok = ok && file->CreateRecord(cJQResourceKey{kTypeGroupCache, 1, 1, 0}, &record) && record;
  if (ok) {
    cJQDBRecordStream* stream = nullptr;
    // Asks the record for its stream interface, which comes with its own reference and is released
    // below even when a write has failed.
    ok = record->QueryInterface(kIIDJQDBRecordStream, reinterpret_cast<void**>(&stream)) && stream;
    ok = ok && stream->WriteUint32(kGroupCacheVersion) && stream->WriteUint32(uint32(entries.size()));
    for (const auto& e : entries)
      ok = ok && stream->WriteString(cJQString(e.path)) && stream->WriteUint32(e.stamp) &&
           stream->WriteUint32(e.ownGroup) && stream->WriteUint32(uint32(e.groups.size())) &&
           (e.groups.empty() || stream->WriteUint32Array(e.groups.data(), uint32(e.groups.size())));
    if (stream) stream->Release();
    // The record is closed after its stream has been released and before the package is, and its
    // own reference is dropped last.
    ok = ok && file->CloseRecord(record);
    record->Release();
  }
  file->Close();
  file->Shutdown();
  return ok;
}

// Covers a record with no entries and one with two; in both entries the group list starts with the
// entry's own group.
bool GroupCacheSeeds(const fs::path& dir) {
  return GroupCacheSeed(dir / "empty", {}) &&
         GroupCacheSeed(dir / "two", {{"/home/user/KV2/Downloads/floors.package", 0x5F000001, 0x7F1A2B3C, {0x7F1A2B3C}},
                                      {"/home/user/KV2/Projects/room.package", 7, 0x7F000010, {0x7F000010, 0x1C0532FA}}});
}

// The target's body: a word, a reference, a text, arrays sized by the word, bools,
// bytes, a name reference and (above the deepest level) an embedded object.
bool WriteBody(cIJQPersistWriter* w, uint32 word, cIJQPersistObject* child, bool withChild) {
  // Three values are enough, since word & 3 picks at most three. The doubles need one, as word >>
  // 31 is 0 or 1: the word 0x80000002 writes two integers and one double.
  const uint32 values[3] = {1, 2, 3};
  const float32 floats[2] = {0.5f, -2};
  const float64 doubles[1] = {1e-3};
  const bool flags[3] = {true, false, true};
  const uint8 bytes[3] = {9, 8, 7};
  return w->WriteUint32(word) && w->WriteReference(nullptr) && w->WriteStringObject(cJQString("floor")) &&
         w->WriteUint32Array(values, word & 3) && w->WriteFloat32Array(floats, 2) &&
         w->WriteFloat64Array(doubles, word >> 31) && w->WriteBoolArray(flags, 3) && w->WriteBytes(bytes, 3) &&
         w->WriteNameReference(sJQNameReference{}) && (!withChild || w->WriteNewObject(child));
}

// The object embedded in the resource. It only supports writing, and its body ends with a null
// child, so the nesting stops here.
class cSeedNode final : public jqpersisttest::PersistObjectFake {
 public:
  cSeedNode() : PersistObjectFake(0x7777F001) {}
  bool ReadObject(cIJQPersistReader*) override { return false; }
  bool WriteObject(cIJQPersistWriter* w) override { return WriteBody(w, 0x80000002, nullptr, true); }
};

// The outer resource, also write-only. Without a child it writes word 1 and a null embedded
// object; with one it writes word 3 and a cSeedNode.
class cSeedResource final : public jqpersisttest::PersistResourceFake {
 public:
  explicit cSeedResource(bool child) : PersistResourceFake(0x7777F002), mbChild(child) {}
  bool ReadObject(cIJQPersistReader*) override { return false; }
  bool WriteObject(cIJQPersistWriter* w) override {
    if (!mbChild) return WriteBody(w, 1, nullptr, true);
    cJQRefPtr<cSeedNode> node(new cSeedNode());
    // The owner is set before the node is handed to the writer; the local pointer keeps the node
    // alive until WriteBody returns.
    node->owner = this;
    return WriteBody(w, 3, node.get(), true);
  }

 private:
  bool mbChild;
};

// Uses a new resource, record and writer for each file, so nothing carries over from the plain
// seed to the embedded one.
bool SerializedSeeds(const fs::path& dir) {
  for (bool child : {false, true}) {
    cJQRefPtr<cSeedResource> resource(new cSeedResource(child));
    cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
    cJQRefPtr<cJQPersistWriter> writer(new cJQPersistWriter());
    if (!writer->WriteResource(resource.get(), record->GetOutputStream(), nullptr)) return false;
    if (!Put(dir / (child ? "embedded" : "plain"), tBytes(record->GetData(), record->GetData() + record->GetSize())))
      return false;
  }
  return true;
}

}  // namespace

// Returns false if any group failed, after all of them have had their turn.
bool WriteMoreSeeds(const fs::path& out) {
  std::error_code ec;
  // Folders come first because Put does not create them. A group that writes to a new folder needs
  // its name added here.
  for (const char* name :
       {"image_block_dct", "message_flagged", "props_token_stream", "resource_link_table", "sg_level_records",
        "scenegraph_gmdc_records", "graphics_vertex_optimizer", "graphics_shader_assemble", "graphics_shader_constants",
        "graphics_render_states", "graphics_vertex_formats", "graphics_texture_convert", "draw2d_primitives",
        "fonts_font_file", "scenegraph_records", "resource_group_cache",
        "persist_serialized_records"})
    fs::create_directories(out / name, ec);
  // The initialisers are evaluated in order and none is skipped, unlike in an && chain. Only the
  // font entry chains two steps, as both copies make up one group.
  const bool ok[] = {
      BlockSeeds(out / "image_block_dct"),
      MessageSeeds(out / "message_flagged"),
      TokenSeeds(out / "props_token_stream"),
      LinkTableSeeds(out / "resource_link_table"),
      LevelSeeds(out / "sg_level_records"),
      GeometrySeeds(out / "scenegraph_gmdc_records"),
      IndexSeeds(out / "graphics_vertex_optimizer"),
      CopyLed(out / "d3d9_shader_assembler", out / "graphics_shader_assemble", 0),
      ConstantTableSeed(out / "graphics_shader_constants"),
      RenderStateSeeds(out / "graphics_render_states"),
      VertexFormatSeeds(out / "graphics_vertex_formats"),
      TextureConvertSeeds(out / "graphics_texture_convert"),
      PaintSeeds(out / "draw2d_primitives"),
      CopyLed(out / "fonts_sfnt", out / "fonts_font_file", 0) &&
          CopyLed(out / "fonts_sfnt", out / "fonts_font_file", 0x31, "_wrapped"),
      SceneRecordSeeds(out / "scenegraph_records"),
      GroupCacheSeeds(out / "resource_group_cache"),
      SerializedSeeds(out / "persist_serialized_records"),
  };
  bool all = true;
  // sizeof gives the number of groups because each bool takes one byte here. The printed number is
  // the position in the array: 7 is the copy of the assembler seeds.
  for (size_t i = 0; i < sizeof ok; ++i)
    if (!ok[i]) std::fprintf(stderr, "seed group %zu failed\n", i), all = false;
  return all;
}
// Hands the function to main, which runs it in name order among the registered writers.
JQ_SEED_WRITER(WriteMoreSeeds);
