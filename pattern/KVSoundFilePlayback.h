#pragma once
// Sound file playback for the pattern screens: a sound file (the floor and
// terrain sounds, "wood.XA", "Brightfold/grass.XA", ...) exposed to the sound
// readers as a record stream, a decoder found for it, and a sound voice
// started on it once. The sound module is reached through its header-only
// interfaces: the voice by class id through the COM object, the two record
// readers through the maker the audio module installs.
#include "framework/util/JQFile.h"
#include "persist/JQDBRecord.h"

class cIKVSoundStream;

// A record stream whose storage is a framework file. Reads, writes, size and
// position go to the file; the stream opens the file when it is made (unless
// the file is open already) and closes only what it opened.
class cJQFileRecordStream final : public cJQDBRecordStream {
 public:
  // Takes a reference to the file and opens it with the access bits, the
  // creation mode and share mode read, unless the file reports itself open.
  cJQFileRecordStream(cIJQFile* file, uint32 access, uint32 creationMode);

  // False without a file, when the file is not open, or for a null buffer.
  bool ReadBytes(void* buffer, uint32 count) override;
  bool WriteBytes(const void* data, uint32 count) override;
  // 0 without an open file.
  uint32 GetSize() override;
  // Sets the length and keeps the position.
  bool SetSize(uint32 size) override;
  uint32 GetPosition() override;
  // True when the file reports the asked position; without a file only
  // position 0 succeeds.
  bool SeekTo(uint32 position) override;
  bool SeekBy(sint32 delta) override;

  // Closes, takes the new file (a reference) and opens it as the constructor does.
  void SetFile(cIJQFile* file);
  cIJQFile* GetFile() const { return mpFile; }
  // Closes the file when it is open and this stream opened it.
  void CloseFile();
  bool IsOpenedHere() const { return mbOpen != 0; }

 private:
  ~cJQFileRecordStream() override;
  void OpenFile();

  cIJQFile* mpFile = nullptr;  // counted
  uint32 mnAccess = 0;
  uint8 mbOpen = 0;
  uint32 mnCreationMode = 0;
};

// Tries the stream decoder made by class id, then the XA record decoder, then
// the record PCM reader on the record stream; the first that accepts it goes
// to *out with one reference. False (nothing held) when all refuse.
bool OpenSoundStream(cJQDBRecordStream* stream, cIKVSoundStream** out);

// Plays the sound file at the path once (centred, full volume) on a new plain
// voice, which plays on by itself. False, with nothing audible and nothing
// created, for a missing path, a file no decoder accepts, or when no voice
// can be made or started (no sound output).
bool PlaySoundFile(const char* path);

// The sample file of a floor or terrain sound button of the pattern editors
// (4881 "wood.XA" ... 5379 "Brightfold/gravel.XA"); null for any other id.
const char* KVPatternSoundSampleFile(uint32 buttonId);
// Plays the button's sample: the file name appended to the sound data folder
// (the base installation's), through PlaySoundFile. False for another id, an
// undefined folder, or whatever PlaySoundFile refuses.
bool KVPlayPatternSoundSample(uint32 buttonId);
