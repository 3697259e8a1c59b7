// Seed inputs of anim_entry_streams, from our own writers: a selector byte
// and a stream form (blend envelopes of each build mode, with corners and
// transitions, and an unbounded one; clip, path and look-at entries with and
// without an envelope).
#include <filesystem>
#include <fstream>
#include <string>

#include "anim/runtime/BlendEnvelope.h"
#include "anim/runtime/ChoreoEntry.h"
#include "framework/util/JQMemoryStream.h"
#include "fuzz/seeds/seed_writers.h"

namespace {

namespace fs = std::filesystem;

// Serialises the object into memory before the file is opened, so an object that refuses to write
// leaves no file behind. The file is the selector byte followed by the stream's bytes, with no
// length field between them.
template <class T>
bool Seed(const fs::path& path, char selector, T* object) {
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  if (!object->Write(*stream)) return false;
  std::ofstream f(path, std::ios::binary);
  f.put(selector);
  f.write(reinterpret_cast<const char*>(stream->GetData()), stream->GetSize());
  return bool(f);
}

}  // namespace

bool WriteAnimEntrySeeds(const fs::path& out) {
  const fs::path dir = out / "anim_entry_streams";
  std::error_code ec;
  // Passing an error code keeps this call from throwing. A directory that could not be made shows
  // up later, when Seed fails to open its file.
  fs::create_directories(dir, ec);
  const struct {
    const char* name;
    sBlendEnvelopeParams p;
  } kEnvelopes[] = {
      {"envelope_clip", {1, 0, 0, 1, 0, 300, 300, 1000}},
      {"envelope_corners", {1, 1, 0, 1, 0, 300, 200, 1000, true}},
      {"envelope_motion", {2, 0, 0.1f, 1, 0.3f, 100, 100, 1000, true, 60, 40, 0.5f, 0.2f}},
      {"envelope_endless", {1, 2, 0, 1, 0, 300, 300, kFloatTimeInfinite}},
  };
  bool ok = true;
  cJQRefPtr<cBlendEnvelope> envelope;
  for (const auto& e : kEnvelopes) {
    // Each pass builds a new object, so nothing carries over from the previous parameters. After
    // the loop the reference still holds the last one, the endless envelope, and the three entries
    // below share it.
    envelope = new cBlendEnvelope();
    envelope->Build(e.p);
    ok = ok && Seed(dir / e.name, 0, envelope.get());
  }
  cJQRefPtr<cChoreoClipEntry> clip(new cChoreoClipEntry());
  cJQRefPtr<cChoreoPathEntry> path(new cChoreoPathEntry());
  cJQRefPtr<cChoreoLookAtEntry> look(new cChoreoLookAtEntry());
  // The plain forms must be written here, because the loop below changes these same three objects.
  ok = ok && Seed(dir / "clip_plain", 1, clip.get()) && Seed(dir / "path_plain", 2, path.get()) &&
       Seed(dir / "lookat_plain", 3, look.get());
  for (cIChoreoEntry* e : {static_cast<cIChoreoEntry*>(clip.get()), static_cast<cIChoreoEntry*>(path.get()),
                           static_cast<cIChoreoEntry*>(look.get())}) {
    e->SetStartTime(100);
    e->SetLoopCount(3);
    e->SetSpeed(-1.5f);
    e->SetEnvelope(envelope.get());
    // The rotation is of unit length: 0.36 + 0.64 = 1.
    e->SetOffset(cRigidTransform({1, 2, 3}, {0, 0, 0.6f, 0.8f}), nullptr);
    // The first update falls exactly on the start time and the second 350 later, so the running
    // seeds store entries that have already been advanced.
    e->Update(100);
    e->Update(450);
  }
  look->SetLookAtName("door");
  look->SetTurnSpeed(2);
  return ok && Seed(dir / "clip_running", 1, clip.get()) && Seed(dir / "path_running", 2, path.get()) &&
         Seed(dir / "lookat_running", 3, look.get());
}
JQ_SEED_WRITER(WriteAnimEntrySeeds);
