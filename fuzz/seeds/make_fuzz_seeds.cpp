// Writes the fuzz targets' seed inputs with our own writers:
//   <out>/persist_codec/        compressed blocks (normal and fast mode) of
//                               text, runs, RGBA-like and random bytes;
//   <out>/persist_package_open/ packages: empty, one record, compressed and
//                               stored records, 64 records, a package with a
//                               hole left by a deleted record.
//   <out>/scenegraph_node_records/ composition trees: a lone root, a root with
//                               named transform children, a skeleton chain.
//   <out>/scenegraph_datalist/  data-list values: a nested list of every type
//                               in binary form and in text form.
//   <out>/scenegraph_extension_records/ the four node extensions, each led by
//                               the target's class-selector byte.
//   fonts_sfnt/, fonts_compact_glyph/, fonts_raster/: see fonts_seeds.cpp.
//   anim_records/, anim_predictive_map/: see anim_seeds.cpp.
//   skin_descriptor_records/: see skin_seeds.cpp.
//   image, registry, catalogue entry, mesh, shader and data-file seeds: see
//                               format_seeds.cpp.
//   and the folders of every writer registered with JQ_SEED_WRITER (the
//   other files of fuzz/seeds/).
// Usage: fuzz_make_seeds <output folder> [<data folder>]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "fuzz/seeds/seed_writers.h"
#include "persist/JQDBCompression.h"
#include "persist/JQDBPackageFile.h"
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGTextStreams.h"
#include "scenegraph/core/tests/support/NodeTreeResource.h"
#include "scenegraph/materials/NameTable.h"

namespace {

namespace fs = std::filesystem;

// Builds small inputs with the library's own codec, package, scene and stream classes and stores
// each one as a file under the output folder. main creates this file's folders, runs its seed
// functions in a fixed order, then runs the writers held by JQSeedWriters, and ends with exit code
// 1 at the first failure. The functions report failure only by returning false; main prints the
// message. Samples feeds both the codec and the package seeds, so the position of its entries
// matters to PackageSeeds.
bool WriteBytes(const fs::path& path, const std::vector<uint8>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(f);
}

// Returns five buffers in a fixed order: 3024 bytes of text (56 copies of a 54-byte phrase), 2000
// zeros, 4096 bytes of pixels, 600 bytes of noise and a single byte.
std::vector<std::vector<uint8>> Samples() {
  // The fixed seed makes the noise the same on every run, so the files built from it do not change
  // between runs.
  std::mt19937 rng(7);
  std::vector<std::vector<uint8>> out;
  std::string text;
  while (text.size() < 3000) text += "the floor pattern of the wall, the wall of the floor; ";
  out.emplace_back(text.begin(), text.end());
  out.emplace_back(2000, uint8(0));
  std::vector<uint8> rgba;
  for (int i = 0; i < 1024; ++i) {
    // Sixteen neighbouring pixels share one value, which gives short repeats four bytes apart:
    // pixel 100 has v = 6 and is stored as 6, 3, 249, 255.
    const uint8 v = uint8(i / 16);
    rgba.insert(rgba.end(), {v, uint8(v / 2), uint8(255 - v), 255});
  }
  out.push_back(rgba);
  std::vector<uint8> noise(600);
  for (auto& b : noise) b = uint8(rng());
  out.push_back(noise);
  out.push_back({'a'});
  return out;
}

// Sample k yields block 2k in normal mode and block 2k+1 in fast mode, so the five samples give
// block0 to block9.
bool CodecSeeds(const fs::path& dir) {
  cJQCompressor codec;
  int n = 0;
  for (const auto& sample : Samples()) {
    for (bool fast : {false, true}) {
      codec.SetFastMode(fast);
      // The buffer is sized for the codec's worst case; Compress reports the real length, and the
      // resize below cuts off the unused tail before the file is written.
      std::vector<uint8> block(codec.GetMaxCompressedSize(uint32(sample.size())));
      uint32 length = 0;
      if (!codec.Compress(sample.data(), uint32(sample.size()), block.data(), length)) return false;
      block.resize(length);
      if (!WriteBytes(dir / ("block" + std::to_string(n++)), block)) return false;
    }
  }
  return true;
}

// Writes the records under keys that differ only in the third field, the record's index. Once a
// step fails the later ones are skipped through ok, but Close and Shutdown still run.
bool Package(const fs::path& path, const std::vector<std::vector<uint8>>& records, bool deleteFirst) {
  cJQRefPtr<cJQDBSegmentPackedFile> file(new cJQDBSegmentPackedFile());
  file->Init();
  file->SetPath(cJQString(path.string().c_str()));
  bool ok = file->Open(true, true);
  for (uint32 i = 0; ok && i < records.size(); ++i)
    ok = file->WriteRecord(cJQResourceKey{0x53545223, 0x7F000001, i, 0}, records[i].data(), uint32(records[i].size()));
  ok = ok && file->Flush();
  // The delete comes after a successful flush and is flushed again, so it acts on a package whose
  // records were already written out.
  if (ok && deleteFirst) ok = file->DeleteRecord(cJQResourceKey{0x53545223, 0x7F000001, 0, 0}) && file->Flush();
  file->Close();
  file->Shutdown();
  return ok;
}

bool PackageSeeds(const fs::path& dir) {
  const auto samples = Samples();
  std::vector<std::vector<uint8>> many;
  // Record i has 20 + i bytes of one letter, so lengths run from 20 to 83; record 27 is 47 bytes
  // of 'b'.
  for (int i = 0; i < 64; ++i) many.push_back(std::vector<uint8>(20 + i, uint8('a' + i % 26)));
  return Package(dir / "empty.package", {}, false) && Package(dir / "one.package", {samples[4]}, false) &&
         Package(dir / "mixed.package", samples, false) && Package(dir / "many.package", many, false) &&
         Package(dir / "hole.package", samples, true);
}

// The shape sets both size and form: 0 leaves the root alone, 1 hangs three nodes under it, 2
// makes a chain of six with bone ids 0 to 5.
bool NodeTreeSeed(const fs::path& path, int shape) {
  cJQRefPtr<sgtest::cNodeTreeResource> resource(new sgtest::cNodeTreeResource());
  cJQRefPtr<cCompositionTreeNode> root(new sgtest::cOwnedRoot(resource.get()));
  resource->mRoot = root;
  cCompositionTreeNode* parent = root.get();
  for (int i = 0; i < shape * 3; ++i) {
    cJQRefPtr<cTransformNode> node(new cTransformNode());
    node->SetName(("node" + std::to_string(i)).c_str());
    node->SetTranslation({float(i), 1, 0});
    node->SetBoneId(shape == 2 ? i : kNoBoneId);
    parent->AddChild(node.get());
    if (shape == 2) parent = node.get();  // a chain
  }
  cSGMemoryWriter out;
  if (!SGWriteResourceRecord(resource.get(), out)) return false;
  // Drops the resource's hold on the root, which was itself made from the resource. This has to
  // follow the write, since the record is written from the resource.
  resource->mRoot.Clear();
  return WriteBytes(path, std::vector<uint8>(out.mBytes.begin(), out.mBytes.end()));
}

// The install and the name table come before the first tree. main also calls this before the
// registered writers, and those in geometry_seeds.cpp and more_seeds.cpp create scene objects with
// no install step of their own.
bool NodeTreeSeeds(const fs::path& dir) {
  SGMaterialsInstall();
  NameTableInstance().Init();
  return NodeTreeSeed(dir / "root", 0) && NodeTreeSeed(dir / "children", 1) && NodeTreeSeed(dir / "skeleton", 2);
}

bool DataListSeeds(const fs::path& dir) {
  cJQRefPtr<cDataListValue> root(new cDataListValue());
  root->SetName("anim");
  root->SetList();
  // Shared by three setters: the two-part vector uses 0.5 and -1, the three-part one adds 2, and
  // the quaternion takes all four.
  const float32 v[4] = {0.5f, -1, 2, 1};
  const uint8 bytes[3] = {0, 7, 255};
  // Names and fills a child before attaching it, and returns it so that a list can serve as the
  // parent of a later call, as "inner" does for "deep".
  auto add = [&](const char* name, const std::function<void(cDataListValue&)>& set, cDataListValue* to) {
    cJQRefPtr<cDataListValue> child(new cDataListValue());
    child->SetName(name);
    set(*child);
    to->AddChild(child.get());
    return child;
  };
  add("on", [](cDataListValue& c) { c.SetBool(true); }, root.get());
  add("count", [](cDataListValue& c) { c.SetSint32(-3); }, root.get());
  add("f", [](cDataListValue& c) { c.SetFloat32(0.25f); }, root.get());
  add("uv", [&](cDataListValue& c) { c.SetVector2f(v); }, root.get());
  add("p", [&](cDataListValue& c) { c.SetVector3f(v); }, root.get());
  add("label", [](cDataListValue& c) { c.SetString("Bip01 Head"); }, root.get());
  add("rot", [&](cDataListValue& c) { c.SetQuaternionf(v); }, root.get());
  add("raw", [&](cDataListValue& c) { c.SetByteArray(bytes, 3); }, root.get());
  auto inner = add("inner", [](cDataListValue& c) { c.SetList(); }, root.get());
  add("deep", [](cDataListValue& c) { c.SetSint32(1); }, inner.get());
  cSGMemoryWriter binary;
  cJQRefPtr<cSGTextOStream> text(new cSGTextOStream());
  // Both forms are produced before either file is written, so a failed conversion leaves no half
  // pair.
  if (!root->Write(binary) || !root->WriteText(*text, 0)) return false;
  return WriteBytes(dir / "binary", std::vector<uint8>(binary.mBytes.begin(), binary.mBytes.end())) &&
         WriteBytes(dir / "text", std::vector<uint8>(text->GetText().begin(), text->GetText().end()));
}

bool ExtensionSeeds(const fs::path& dir) {
  cJQRefPtr<cTagExtension> tag(new cTagExtension());
  tag->SetTag("Bip01 Head");
  cJQRefPtr<cSkinExtension> skin(new cSkinExtension());
  skin->SetName("body");
  skin->SetValue(7);
  cJQRefPtr<cBoneDataExtension> bone(new cBoneDataExtension());
  bone->SetFactor(0.5f);
  cJQRefPtr<cDataListExtension> data(new cDataListExtension());
  data->SetListName("anim");
  data->SetSint32("frames", 12);
  data->AddList("events");
  // The index in this array is the selector byte and also picks the file name, so the two arrays
  // must keep the same order: 2 is the bone data extension.
  cExtension* all[] = {tag.get(), skin.get(), bone.get(), data.get()};
  const char* names[] = {"tag", "skin", "bone_data", "data_list"};
  for (uint8 i = 0; i < 4; ++i) {
    cSGMemoryWriter out;
    out.WriteUint8(i);  // the target's class selector
    if (!all[i]->Write(out) || !WriteBytes(dir / names[i], std::vector<uint8>(out.mBytes.begin(), out.mBytes.end())))
      return false;
  }
  return true;
}

}  // namespace

// The list is built on the first call, so a writer that registers during static initialisation
// finds it ready whatever order the files are initialised in.
std::vector<sJQSeedWriter>& JQSeedWriters() {
  static std::vector<sJQSeedWriter> writers;
  return writers;
}

// Returns 2 for a wrong argument count, 1 when a seed cannot be written and 0 on success.
int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <output folder> [<data folder>]\n", argv[0]);
    return 2;
  }
  const fs::path out(argv[1]);
  // Folder errors are not checked here; a missing folder shows up when a file in it cannot be
  // opened and its writer returns false.
  std::error_code ec;
  for (const char* name : {"persist_codec", "persist_package_open", "scenegraph_node_records", "scenegraph_datalist",
                           "scenegraph_extension_records"})
    fs::create_directories(out / name, ec);
  if (!CodecSeeds(out / "persist_codec") || !PackageSeeds(out / "persist_package_open") ||
      !NodeTreeSeeds(out / "scenegraph_node_records") || !DataListSeeds(out / "scenegraph_datalist") ||
      !ExtensionSeeds(out / "scenegraph_extension_records")) {
    std::fprintf(stderr, "cannot write the seeds under %s\n", argv[1]);
    return 1;
  }
  // Registration order across files is not fixed by the language, so a copy is sorted by name text
  // to get the same order each run. A writer that reads another's output, as CopyLed in
  // more_seeds.cpp does, depends on that order.
  std::vector<sJQSeedWriter> writers = JQSeedWriters();
  std::sort(writers.begin(), writers.end(),
            [](const sJQSeedWriter& a, const sJQSeedWriter& b) { return std::string(a.name) < b.name; });
  for (const sJQSeedWriter& w : writers)
    if (!w.write(out, argc == 3 ? argv[2] : nullptr)) {
      std::fprintf(stderr, "cannot write the seeds of %s under %s\n", w.name, argv[1]);
      return 1;
    }
  return 0;
}
