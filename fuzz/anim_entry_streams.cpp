// Arbitrary bytes as the stream forms of the choreography: the first byte
// picks the form (blend envelope, clip entry, path entry, look-at entry),
// the rest is the stream. Nothing may
// crash, hang, leak or read out of bounds; a refused stream leaves the
// object as it was; an accepted one writes a stream that reads back to the
// same bytes. The queries of an accepted envelope are run at a few times.
#include <cstddef>
#include <cstdint>
#include <string>

#include "anim/runtime/BlendEnvelope.h"
#include "anim/runtime/ChoreoEntry.h"
#include "framework/util/JQMemoryStream.h"

namespace {

// The forms the selector byte picks from.
constexpr uint8_t kForms = 4;

cJQRefPtr<cJQMemoryStream> StreamOf(const void* data, size_t size) {
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  if (size) stream->WriteBytes(data, uint32(size));
  return stream;
}

template <class T>
std::string Saved(T* object) {
  cJQRefPtr<cJQMemoryStream> out(new cJQMemoryStream());
  if (!object->Write(*out)) __builtin_trap();
  return std::string(reinterpret_cast<const char*>(out->GetData()), out->GetSize());
}

// Read, and check the refusal or the round trip.
template <class T>
bool ReadChecked(T* object, const uint8_t* data, size_t size) {
  const std::string before = Saved(object);
  auto in = StreamOf(data, size);
  if (!object->Read(*in)) {
    if (Saved(object) != before) __builtin_trap();
    return false;
  }
  const std::string after = Saved(object);
  auto again = StreamOf(after.data(), after.size());
  if (!object->Read(*again) || Saved(object) != after) __builtin_trap();
  return true;
}

void Envelope(const uint8_t* data, size_t size) {
  cJQRefPtr<cBlendEnvelope> envelope(new cBlendEnvelope());
  envelope->Build(1, 0, 0, 1, 0, 300, 300, 1000, true, 0, 0, 0, 0);
  if (!ReadChecked(envelope.get(), data, size)) return;
  for (float t : {-100.0f, 0.0f, 250.0f, 999.0f, 5000.0f}) {
    envelope->GetValueAt(t);
    envelope->Integrate(0.0f, t);
    float out = 0.0f;
    envelope->Advance(t, 100.0f, &out);
    envelope->SegmentIndexAt(t, 0);
  }
  envelope->GetPeakValue();
  envelope->GetBlendOutStartTime();
  envelope->GetEndTime();
}

template <class T>
void Entry(const uint8_t* data, size_t size) {
  cJQRefPtr<T> entry(new T());
  entry->SetStartTime(5);
  entry->SetClipTime(12);
  if (!ReadChecked(entry.get(), data, size)) return;
  for (sint32 t : {0, 40, 40, 1000, 100000, kTimeMax}) {
    entry->Update(t);
    entry->GetRemainingTicks(true);
    entry->GetRemainingTicks(false);
    entry->GetPlannedEndTime(false);
    entry->GetTicksForClipTime(250.0f);
    entry->IsFinished();
  }
  entry->ShiftTime(-1000);
  entry->Freeze();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  switch (data[0] % kForms) {
    case 1:
      Entry<cChoreoClipEntry>(data + 1, size - 1);
      break;
    case 2:
      Entry<cChoreoPathEntry>(data + 1, size - 1);
      break;
    case 3:
      Entry<cChoreoLookAtEntry>(data + 1, size - 1);
      break;
    default:
      Envelope(data + 1, size - 1);
      break;
  }
  return 0;
}
