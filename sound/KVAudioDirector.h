#pragma once
// The audio module's director: the audio service, the sound-file service and
// the sound resource source, the file readers, and the helper classes of the
// audio service (settings, command handler, handler registry, request). At
// start it attaches its life-cycle hooks and creates the audio service and
// the sound-file service and adds them to the framework. After start-up the
// settings store loads its default table; before shutdown ticking stops.
#include "framework/core/JQDirector.h"

constexpr uint32 kKVAudioDirectorID = 0xE9D3A40B;
constexpr uint32 kClsidKVSoundFileService = 0x7AF85B98;

struct sKVAudioClassEntry {
  uint32 clsid;
  const char* name;
  // Null while the class's module part is not built.
  tJQFactory factory;
};

class cKVAudioDirector final : public cJQCOMDirector {
 public:
  cKVAudioDirector();
  uint32 GetDirectorId() override { return kKVAudioDirectorID; }
  // Installs the record-reader maker of framework/util/KVSoundStreamIf.h,
  // attaches the hooks, creates and registers the two services (each that
  // could be made); true.
  bool OnStart(cIJQCOM* com) override;

  // The settings store (when the audio service has one) loads its default table.
  bool PostAppInit() override;
  // The audio service stops ticking its lists.
  bool PreAppShutdown() override;

  // The class table in registration order.
  static const sKVAudioClassEntry* Classes(uint32* count);
};

// Built on first use; lives until the process exits.
cKVAudioDirector* KVGetAudioDirector();
