// Seed inputs of anim_entry_streams, from our own writers: a selector byte
// and a stream form (blend envelopes of each build mode, with corners and
// transitions, and an unbounded one).
#include <filesystem>
#include <fstream>
#include <string>

#include "anim/runtime/BlendEnvelope.h"
#include "framework/util/JQMemoryStream.h"

namespace {

namespace fs = std::filesystem;

bool Seed(const fs::path& path, char selector, cIBlendEnvelope* envelope) {
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  if (!envelope->Write(*stream)) return false;
  std::ofstream f(path, std::ios::binary);
  f.put(selector);
  f.write(reinterpret_cast<const char*>(stream->GetData()), stream->GetSize());
  return bool(f);
}

}  // namespace

bool WriteAnimEntrySeeds(const fs::path& out) {
  const fs::path dir = out / "anim_entry_streams";
  std::error_code ec;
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
  for (const auto& e : kEnvelopes) {
    cJQRefPtr<cBlendEnvelope> envelope(new cBlendEnvelope());
    envelope->Build(e.p);
    ok = ok && Seed(dir / e.name, 0, envelope.get());
  }
  return ok;
}
