/*
 * Turns a button id or a path into a playing sound. The path is wrapped in a framework file, the
 * file in a record stream, the record stream becomes the source of the first decoder that reports
 * itself valid, and that decoder becomes the source of a new voice. Playback holds these in
 * counted pointers, so an early return lets go of whatever was built so far. The record stream
 * notes whether it opened its file itself; that flag decides whether it closes the file and
 * whether playback goes ahead.
 */
#include "pattern/KVSoundFilePlayback.h"

#include <cstring>

#include "framework/core/JQCOM.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/KVSoundStreamIf.h"
#include "framework/util/KVSoundVoiceIf.h"
#include "persist/KVDataFolders.h"

// ---------------------------------------------------------------------------
// cJQFileRecordStream

cJQFileRecordStream::cJQFileRecordStream(cIJQFile* file, uint32 access, uint32 creationMode)
    : cJQDBRecordStream(nullptr, true), mpFile(file), mnAccess(access), mnCreationMode(creationMode) {
  if (mpFile) mpFile->AddRef();
  OpenFile();
}

cJQFileRecordStream::~cJQFileRecordStream() {
  // Closing comes before the release, which may drop the last reference to the file that CloseFile
  // still uses.
  CloseFile();
  if (mpFile) mpFile->Release();
}

// mbOpen becomes 1 only when this call opened the file. A file that was open already leaves it 0,
// so reads work but CloseFile leaves the file open for its owner.
void cJQFileRecordStream::OpenFile() {
  mbOpen = 0;
  if (mpFile && !mpFile->IsOpen())
    mbOpen = mpFile->Open(sint32(mnAccess), sint32(mnCreationMode), kJQFileShareRead) ? 1 : 0;
}

void cJQFileRecordStream::CloseFile() {
  if (mpFile && mpFile->IsOpen() && mbOpen) mpFile->Close();
  mbOpen = 0;
}

void cJQFileRecordStream::SetFile(cIJQFile* file) {
  CloseFile();
  // The new file is referenced before the old one is released, so passing the file already held
  // cannot destroy it in between.
  if (file) file->AddRef();
  if (mpFile) mpFile->Release();
  mpFile = file;
  OpenFile();
}

bool cJQFileRecordStream::ReadBytes(void* buffer, uint32 count) {
  if (!mpFile || !mpFile->IsOpen() || !buffer) return false;
  if (mpFile->Read(buffer, count)) return true;
  // Only a failed read marks the stream with an error; a missing or closed file or a null buffer
  // returns false and leaves mbError alone.
  mbError = true;
  return false;
}

bool cJQFileRecordStream::WriteBytes(const void* data, uint32 count) {
  if (!mpFile || !mpFile->IsOpen() || !data) return false;
  if (mpFile->Write(data, count)) return true;
  mbError = true;
  return false;
}

uint32 cJQFileRecordStream::GetSize() { return mpFile && mpFile->IsOpen() ? mpFile->GetSize() : 0; }

bool cJQFileRecordStream::SetSize(uint32 size) {
  if (!mpFile || !mpFile->IsOpen()) return false;
  const sint32 position = mpFile->GetPosition();
  const bool ok = mpFile->SetLength(size);
  mpFile->Seek(position);
  return ok;
}

uint32 cJQFileRecordStream::GetPosition() {
  if (!mpFile || !mpFile->IsOpen()) return 0;
  return uint32(mpFile->GetPosition());
}

bool cJQFileRecordStream::SeekTo(uint32 position) {
  if (!mpFile) return position == 0;
  // Positions beyond the file's signed 32-bit range cannot be reported.
  if (position > 0x7FFFFFFFu) return false;
  return mpFile->Seek(sint32(position)) == sint32(position);
}

bool cJQFileRecordStream::SeekBy(sint32 delta) {
  if (!mpFile) return delta == 0;
  // The sum is formed in 64 bits so that it cannot wrap: position 0x7FFFFFF0 with delta 0x20 gives
  // 0x80000010, which is refused before the file is moved.
  const sint64 target = sint64(mpFile->GetPosition()) + delta;
  if (target < 0 || target > 0x7FFFFFFF) return false;
  return mpFile->SeekBy(delta) == sint32(target);
}

// ---------------------------------------------------------------------------
// Opening and playing

bool OpenSoundStream(cJQDBRecordStream* stream, cIKVSoundStream** out) {
  if (out) *out = nullptr;
  if (!stream || !out) return false;
  cIJQCOM* com = JQCOMInstance();
  // A step that yields no object is skipped, so a missing COM object still leaves the two record
  // readers to try.
  for (int step = 0; step < 3; ++step) {
    cIKVSoundStream* decoder = nullptr;
    if (step == 0) {
      if (!com || !com->CreateObject(kClsidSoundStreamDecoder, kIIDSoundStream, reinterpret_cast<void**>(&decoder)))
        decoder = nullptr;
    } else {
      decoder = KVMakeRecordReader(step == 1 ? kKVRecordReaderXA : kKVRecordReaderPCM);
    }
    if (!decoder) continue;
    decoder->SetSource(stream);
    if (decoder->IsValid()) {
      *out = decoder;
      return true;
    }
    decoder->SetSource(nullptr);
    decoder->Release();
  }
  return false;
}

bool PlaySoundFile(const char* path) {
  if (!path || !*path) return false;
  const cJQString name(path);
  if (!JQFileExists(name)) return false;
  cJQRefPtr<cJQFile> file(new cJQFile(name));
  // Opened as an existing file: a file removed since the test above is not
  // made anew (empty) in the game's folder.
  cJQRefPtr<cJQFileRecordStream> record(new cJQFileRecordStream(file.get(), kJQFileRead, kJQFileOpenExisting));
  if (!record->IsOpenedHere()) return false;
  cJQRefPtr<cIKVSoundStream> stream;
  if (!OpenSoundStream(record.get(), stream.AsOutParam())) return false;

  cIJQCOM* com = JQCOMInstance();
  cJQRefPtr<cIKVSoundVoice> voice;
  if (!com || !com->CreateObject(kClsidKVSoundVoice, kIIDSoundVoice, voice.AsOutVoid()) || !voice) return false;
  cJQRefPtr<cIKVSoundVoiceSource> source;
  if (!voice->QueryInterface(kIIDSoundVoiceSource, source.AsOutVoid()) || !source) return false;
  source->SetSource(stream.get(), 2);
  voice->Init();
  voice->SetPan(512);
  // The voice holds itself while it plays; without sound output it does not start.
  return voice->Play(1024, false, 1);
}

const char* KVPatternSoundSampleFile(uint32 buttonId) {
  // The ids have a gap: 4884 has no row and gives null.
  static const struct {
    uint32 button;
    const char* file;
  } kSamples[] = {
      {4881, "wood.XA"},   {4882, "lino.XA"},   {4883, "carpet.XA"},           {4885, "cement.XA"},
      {4886, "wdeck.XA"},  {4887, "gravel.XA"}, {4888, "marble.XA"},           {5377, "Brightfold/grass.XA"},
      {5378, "Brightfold/dirt.XA"},             {5379, "Brightfold/gravel.XA"},
  };
  for (const auto& sample : kSamples)
    if (sample.button == buttonId) return sample.file;
  return nullptr;
}

bool KVPlayPatternSoundSample(uint32 buttonId) {
  const char* file = KVPatternSoundSampleFile(buttonId);
  if (!file) return false;
  cJQString folder;
  // An empty folder is refused, since the bare file name would then be looked up relative to the
  // current directory.
  if (!GetDataFolderPath(kDataFolderSound, &folder, true, true) || folder.IsEmpty()) return false;
  // No separator is put in between, so the folder text has to end with one.
  folder.AppendChars(file, uint32(std::strlen(file)));
  return PlaySoundFile(folder.ToChar());
}
