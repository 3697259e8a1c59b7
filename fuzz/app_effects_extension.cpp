// Arbitrary bytes as the effects extension's stored list, read with a
// recording effects system behind a fake common system. A refusal adds
// nothing; a crash, a read past the bytes, an allocation sized by a length or
// count word, or effects added from a refused stream are faults.
#include <cstdint>

#include "app/render/KVEffectsExtension.h"
#include "app/render/tests/effects_fakes.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQMemoryStream.h"

namespace {

struct World {
  World() {
    JQSetFrameWork(&framework);
    common = new rendertest::FakeCommon();
    common->AddRef();
    effects = new rendertest::FakeEffects();
    effects->AddRef();
    effects->unknown.insert("unknown");
    common->effects = effects;
    framework.RegisterService(common);
  }
  cJQFrameWork framework;
  rendertest::FakeCommon* common = nullptr;
  rendertest::FakeEffects* effects = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  cJQRefPtr<cKVEffectsExtension> extension(new cKVEffectsExtension());
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  if (size) stream->WriteBytes(data, static_cast<uint32>(size));
  const bool read = extension->Read(static_cast<cJQIStream&>(*stream));
  if (stream->GetReadPosition() > size) __builtin_trap();
  if (!read && !extension->GetEffects().empty()) __builtin_trap();
  if (extension->GetEffects().size() >= 1000) __builtin_trap();
  // What was read writes back and reads again to the same keys (running
  // effects, so that the write's flush keeps them all).
  for (auto& made : world->effects->made) made->started = true;
  cJQRefPtr<cJQMemoryStream> again(new cJQMemoryStream());
  extension->Write(static_cast<cJQOStream&>(*again));
  cJQRefPtr<cKVEffectsExtension> copy(new cKVEffectsExtension());
  copy->Read(static_cast<cJQIStream&>(*again));
  for (const auto& [key, value] : extension->GetEffects())
    if (value.group != kKVEffectGroupRunTime && !copy->GetEffects().count(key)) __builtin_trap();
  world->effects->made.clear();
  rendertest::Calls().clear();
  return 0;
}
