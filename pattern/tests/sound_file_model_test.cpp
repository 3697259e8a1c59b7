// PlaySoundFile against a model of what it asks of the sound side: which
// decoders are tried in which order and how a refusing one is let go, what the
// voice is given (source mode, value, start arguments), and what is still held
// afterwards (a started voice keeps its decoder and its open file; everything
// else is let go). Seeded sequences change which decoders and voices exist,
// write, replace and remove the file between calls, play it (also twice
// over) and stop the playing voices, comparing the calls and what is open
// with the model after every step. Fake decoders and a fake voice stand in
// for the sound module through the record-reader maker and a COM object.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/util/KVSoundStreamIf.h"
#include "framework/util/KVSoundVoiceIf.h"
#include "persist/JQDBRecord.h"
#include "pattern/KVSoundFilePlayback.h"

namespace {

namespace fs = std::filesystem;

// What exists on the sound side, and the calls made to it.
struct sWorld {
  bool classDecoder = false, xa = true, pcm = true, voice = true, plays = true;
  std::vector<std::string> calls;
  int liveDecoders = 0, liveVoices = 0;
};
sWorld* gWorld = nullptr;

void Call(const std::string& text) { gWorld->calls.push_back(text); }

// A decoder that accepts a stream whose first byte is its own letter
// (class decoder 'C', XA 'X', plain reader 'P'); it reads from the start, as
// the real readers do.
class cFakeDecoder final : public cIKVSoundStream {
 public:
  explicit cFakeDecoder(char letter) : mLetter(letter) { ++gWorld->liveDecoders; }
  ~cFakeDecoder() override { --gWorld->liveDecoders; }
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDSoundStream && iid != kIIDJQUnknown) return false;
    *out = static_cast<cIKVSoundStream*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++mnRefs; }
  uint32 Release() override {
    if (--mnRefs) return mnRefs;
    if (mpRecord) mpRecord->Release();
    delete this;
    return 0;
  }
  void SetSource(cJQDBRecordStream* record) override {
    Call(std::string(1, mLetter) + (record ? " source" : " let go"));
    if (record) record->AddRef();
    if (mpRecord) mpRecord->Release();
    mpRecord = record;
  }
  bool SetName(const char*) override { return false; }
  bool GetName(cIJQString&) override { return false; }
  bool Open() override {
    Call(std::string(1, mLetter) + " open");
    mFirst = FirstByte();
    return mFirst == mLetter;
  }
  // The first byte of the stream, or 0 when it cannot be read.
  char FirstByte() {
    char byte = 0;
    if (!mpRecord || !mpRecord->SeekTo(0) || !mpRecord->ReadBytes(&byte, 1)) return 0;
    return byte;
  }
  void Close() override { Call(std::string(1, mLetter) + " close"); }
  bool IsOpen() override { return mValid == 1; }
  uint32 GetLength() override { return 0; }
  uint32 Read(void*, uint32) override { return 0; }
  bool Rewind() override { return false; }
  const sKVSoundFormat* GetFormat() override { return nullptr; }
  bool IsValid() override {
    if (mValid < 0) mValid = Open() ? 1 : 0;
    return mValid == 1;
  }
  void SetValid(bool valid) override { mValid = valid ? 1 : 0; }
  uint32 GetPosition() override { return 0; }
  void SetPosition(uint32) override {}
  bool Lock(const void**, uint32*) override { return false; }
  bool Unlock() override { return false; }
  bool IsLocked() override { return false; }

  char mLetter;
  char mFirst = 0;  // the first byte when it was opened
  uint32 mnRefs = 1;
  int mValid = -1;
  cJQDBRecordStream* mpRecord = nullptr;
};

class cFakeVoice;
std::vector<cFakeVoice*> gPlaying;  // what the sound system holds

class cFakeVoice final : public cIKVSoundVoice, public cIKVSoundVoiceSource {
 public:
  cFakeVoice() { ++gWorld->liveVoices; }
  ~cFakeVoice() override {
    --gWorld->liveVoices;
    if (mpSource) mpSource->Release();
  }
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDSoundVoice || iid == kIIDJQUnknown) *out = static_cast<cIKVSoundVoice*>(this);
    else if (iid == kIIDSoundVoiceSource) *out = static_cast<cIKVSoundVoiceSource*>(this);
    else return false;
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++mnRefs; }
  uint32 Release() override {
    if (--mnRefs) return mnRefs;
    delete this;
    return 0;
  }
  bool SetSource(cIKVSoundStream* stream, sint32 mode) override {
    auto* decoder = static_cast<cFakeDecoder*>(stream);
    Call(std::string("voice source ") + (decoder ? std::string(1, decoder->mLetter) : "none") + " mode " +
         std::to_string(mode));
    if (stream) stream->AddRef();
    if (mpSource) mpSource->Release();
    mpSource = decoder;
    return true;
  }
  cIKVSoundStream* GetSource() override { return mpSource; }
  bool Init() override {
    Call("voice init");
    return true;
  }
  bool Shutdown() override { return true; }
  bool Reserved5(sint32, sint32, sint32, sint32) override { return false; }
  bool Play(sint32 volume, bool loop, sint32 mode) override {
    Call("voice play " + std::to_string(volume) + (loop ? " loop" : " once") + " mode " + std::to_string(mode));
    if (!gWorld->plays) return false;
    AddRef();
    gPlaying.push_back(this);
    return true;
  }
  bool IsPlaying() override { return false; }
  bool Stop() override { return true; }
  bool StopNow() override { return true; }
  bool Reserved10() override { return false; }
  sint32 Reserved11() override { return 0; }
  sint32 GetUserValue() override { return 0; }
  void SetUserValue(sint32 value) override { Call("voice user value " + std::to_string(value)); }
  bool SetPan(sint32 pan) override {
    Call("voice pan " + std::to_string(pan));
    return true;
  }
  bool SetVolume(sint32 volume) override {
    Call("voice volume " + std::to_string(volume));
    return true;
  }

  uint32 mnRefs = 1;
  cFakeDecoder* mpSource = nullptr;
};

cIKVSoundStream* MakeReader(sint32 kind) {
  if (kind == kKVRecordReaderXA) return gWorld->xa ? new cFakeDecoder('X') : nullptr;
  if (kind == kKVRecordReaderPCM) return gWorld->pcm ? new cFakeDecoder('P') : nullptr;
  return nullptr;
}

class cFakeCOM final : public cIJQCOM {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool CreateObject(uint32 clsid, uint32 iid, void** out) override {
    cIJQUnknown* made = nullptr;
    if (clsid == kClsidSoundStreamDecoder) {
      Call("make decoder");
      if (gWorld->classDecoder) made = static_cast<cIKVSoundStream*>(new cFakeDecoder('C'));
    } else if (clsid == kClsidKVSoundVoice) {
      Call("make voice");
      if (gWorld->voice) made = static_cast<cIKVSoundVoice*>(new cFakeVoice());
    }
    if (!made) return false;
    const bool ok = made->QueryInterface(iid, out);
    made->Release();
    return ok;
  }
  cIJQFrameWork* GetFrameWork() override { return nullptr; }
  bool AddLibrary(const char*) override { return false; }
  void FreeUnusedLibraries() override {}
  bool NewUniqueId(uint32*) override { return false; }
  bool NewUniqueIds(uint32*, uint32) override { return false; }
  bool Start() override { return true; }
  void Stop() override {}
  void SetRunning(bool) override {}
  void ForEachLibrary(tJQLibraryCallback, void*) override {}
  uint32 GetLibraries(cIJQCOMLibrary**, uint32* count) override { return *count = 0; }
};

size_t OpenDescriptors() {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

class SoundFileModel : public ::testing::Test {
 protected:
  void SetUp() override {
    gWorld = &mWorld;
    mPrevious = JQCOMInstance();
    JQGetModuleCOMDirector()->BindCOM(&mCOM, cJQString("fake-sound.so"));
    KVSetRecordReaderMaker(&MakeReader);
    mDir = fs::temp_directory_path() / ("kvsoundmodel-" + std::to_string(::getpid()));
    fs::remove_all(mDir);
    fs::create_directories(mDir);
  }
  void TearDown() override {
    StopAll();
    KVSetRecordReaderMaker(nullptr);
    JQGetModuleCOMDirector()->UnbindCOM(&mCOM);
    if (mPrevious) JQGetModuleCOMDirector()->BindCOM(mPrevious, cJQString(""));
    gWorld = nullptr;
    std::error_code ec;
    fs::remove_all(mDir, ec);
  }
  void StopAll() {
    for (cFakeVoice* v : gPlaying) v->Release();
    gPlaying.clear();
  }
  // Writes the file whole under another name and moves it over the old one,
  // as a replacement by another program would.
  void Replace(const fs::path& path, char first) {
    const fs::path part = path.string() + ".new";
    std::ofstream(part, std::ios::binary) << first << "-sound bytes";
    fs::rename(part, path);
  }

  sWorld mWorld;
  cFakeCOM mCOM;
  cIJQCOM* mPrevious = nullptr;
  fs::path mDir;
};

// The calls one PlaySoundFile should make, and its result.
bool Expect(const sWorld& w, bool exists, char first, std::vector<std::string>& calls) {
  calls.clear();
  if (!exists) return false;
  struct sTry {
    bool present;
    char letter;
  } const tries[] = {{w.classDecoder, 'C'}, {w.xa, 'X'}, {w.pcm, 'P'}};
  calls.push_back("make decoder");
  char accepted = 0;
  for (const sTry& t : tries) {
    if (!t.present) continue;
    const std::string l(1, t.letter);
    calls.push_back(l + " source");
    calls.push_back(l + " open");
    if (first == t.letter) {
      accepted = t.letter;
      break;
    }
    calls.push_back(l + " let go");
  }
  if (!accepted) return false;
  calls.push_back("make voice");
  if (!w.voice) return false;
  calls.push_back(std::string("voice source ") + accepted + " mode 2");
  calls.push_back("voice init");
  calls.push_back("voice pan 512");
  calls.push_back("voice play 1024 once mode 1");
  return w.plays;
}

TEST_F(SoundFileModel, SeededSequencesMatchTheModel) {
  const char letters[] = {'C', 'X', 'P', 'Z'};
  for (uint32 seed = 1; seed <= 80; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    const fs::path path = mDir / ("wood" + std::to_string(seed) + ".XA");
    bool exists = false;
    char first = 0;
    const size_t baseDescriptors = OpenDescriptors();
    mWorld = sWorld();
    for (int step = 0; step < 40; ++step) {
      const size_t op = pick(10);
      if (op == 0) {
        mWorld.classDecoder = pick(3) == 0;
        mWorld.xa = pick(4) != 0;
        mWorld.pcm = pick(4) != 0;
        mWorld.voice = pick(5) != 0;
        mWorld.plays = pick(5) != 0;
      } else if (op == 1 || op == 2) {
        first = letters[pick(std::size(letters))];
        Replace(path, first);
        exists = true;
      } else if (op == 3) {
        fs::remove(path);
        exists = false;
      } else if (op == 4) {
        // The voices stop; each still reads what it was started on, even
        // when the file has been replaced or removed since.
        for (cFakeVoice* v : gPlaying) {
          ASSERT_NE(v->mpSource, nullptr);
          EXPECT_EQ(v->mpSource->FirstByte(), v->mpSource->mFirst) << "seed " << seed << " step " << step;
        }
        StopAll();
      } else {
        const size_t playingBefore = gPlaying.size();
        std::vector<std::string> want;
        const bool expected = Expect(mWorld, exists, first, want);
        mWorld.calls.clear();
        const bool played = PlaySoundFile(path.string().c_str());
        EXPECT_EQ(played, expected) << "seed " << seed << " step " << step;
        EXPECT_EQ(mWorld.calls, want) << "seed " << seed << " step " << step;
        EXPECT_EQ(gPlaying.size(), playingBefore + (expected ? 1 : 0));
        EXPECT_EQ(fs::exists(path), exists) << "a missing file is not made";
      }
      // Only started voices are alive, each holding one decoder and its file.
      EXPECT_EQ(mWorld.liveVoices, int(gPlaying.size())) << "seed " << seed << " step " << step;
      EXPECT_EQ(mWorld.liveDecoders, int(gPlaying.size())) << "seed " << seed << " step " << step;
      EXPECT_EQ(OpenDescriptors(), baseDescriptors + gPlaying.size()) << "seed " << seed << " step " << step;
      if (::testing::Test::HasFailure()) return;
    }
    StopAll();
    EXPECT_EQ(OpenDescriptors(), baseDescriptors);
  }
}

// A path that names a folder, or a file that cannot be read: nothing plays
// and nothing stays open.
TEST_F(SoundFileModel, FoldersAndUnreadableFilesPlayNothing) {
  const size_t base = OpenDescriptors();
  mWorld.classDecoder = true;
  EXPECT_FALSE(PlaySoundFile(mDir.string().c_str()));
  EXPECT_EQ(std::count(mWorld.calls.begin(), mWorld.calls.end(), "make voice"), 0);
  const fs::path locked = mDir / "locked.XA";
  std::ofstream(locked, std::ios::binary) << "X-sound";
  fs::permissions(locked, fs::perms::none);
  if (::access(locked.c_str(), R_OK) != 0) {  // not when the tests run with every right
    mWorld.calls.clear();
    EXPECT_FALSE(PlaySoundFile(locked.string().c_str()));
    EXPECT_EQ(mWorld.calls, std::vector<std::string>{}) << "no decoder is offered a file that did not open";
  }
  EXPECT_EQ(mWorld.liveVoices, 0);
  EXPECT_EQ(mWorld.liveDecoders, 0);
  EXPECT_EQ(OpenDescriptors(), base);
}

// Game data copied from another system differs in letter case, and paths may
// be written with either separator: the file found on disk is the one played,
// and no file is made under the asked spelling.
TEST_F(SoundFileModel, PathsInAnotherCaseOrWithBackslashesFindTheFile) {
  fs::create_directories(mDir / "Brightfold");
  std::ofstream(mDir / "Brightfold" / "GRASS.xa", std::ios::binary) << "X-sound";
  const std::string dir = mDir.string();
  std::string backslashed = dir + "\\brightfold\\grass.XA";
  for (const std::string& path : {dir + "/brightfold/grass.XA", dir + "/BRIGHTFOLD/Grass.Xa", backslashed}) {
    mWorld.calls.clear();
    EXPECT_TRUE(PlaySoundFile(path.c_str())) << path;
    EXPECT_NE(std::find(mWorld.calls.begin(), mWorld.calls.end(), "voice play 1024 once mode 1"), mWorld.calls.end())
        << path;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(mDir / "Brightfold"), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(mDir / "brightfold"));
}

// The file record stream against a byte model of its file: seeded runs of
// reads, writes, seeks (absolute and relative), size changes and reopening
// through a new file object, compared after every step with the model's
// bytes, length and position, and at the end with the file on disk.
TEST(FileRecordStreamModel, SeededOperationsMatchTheBytes) {
  const fs::path dir = fs::temp_directory_path() / ("kvfilestreammodel-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (uint32 seed = 1; seed <= 150; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](uint32 n) { return uint32(rng() % n); };
    const std::string path = (dir / ("s" + std::to_string(seed) + ".bin")).string();
    std::vector<uint8> model;
    uint32 pos = 0;
    cJQRefPtr<cJQFile> file(new cJQFile(path.c_str()));
    cJQRefPtr<cJQFileRecordStream> s(
        new cJQFileRecordStream(file.get(), kJQFileRead | kJQFileWrite, kJQFileCreateAlways));
    ASSERT_TRUE(s->IsOpenedHere());
    for (int step = 0; step < 60; ++step) {
      const uint32 op = pick(7);
      const std::string at = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " op " +
                             std::to_string(op);
      if (op == 0 || op == 1) {
        const uint32 n = pick(40);
        std::vector<uint8> got(n + 1, 0xEE);
        const bool ok = s->ReadBytes(got.data(), n);
        if (n == 0) {
          ASSERT_TRUE(ok) << at << ": nothing to read";
        } else if (pos + n <= model.size()) {
          ASSERT_TRUE(ok) << at;
          ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, model.begin() + pos)) << at;
          pos += n;
        } else {
          ASSERT_FALSE(ok) << at;
          // A short read may leave the position anywhere up to the end.
          const uint32 now = s->GetPosition();
          ASSERT_GE(now, std::min<uint32>(pos, uint32(model.size()))) << at;
          ASSERT_LE(now, std::max<uint32>(pos, uint32(model.size()))) << at;
          ASSERT_TRUE(s->SeekTo(pos)) << at;
        }
      } else if (op == 2) {
        const uint32 n = pick(40);
        std::vector<uint8> data(n);
        for (uint8& b : data) b = uint8(rng());
        ASSERT_TRUE(s->WriteBytes(data.data(), n) || n == 0) << at;
        if (n && model.size() < pos + n) model.resize(pos + n, 0);  // a gap reads as zeros
        std::copy(data.begin(), data.end(), model.begin() + pos);
        pos += n;
      } else if (op == 3) {
        const uint32 to = pick(uint32(model.size()) + 8);
        ASSERT_TRUE(s->SeekTo(to)) << at;
        pos = to;
      } else if (op == 4) {
        const sint32 by = sint32(pick(30)) - 15;
        const bool ok = s->SeekBy(by);
        if (sint64(pos) + by < 0) {
          ASSERT_FALSE(ok) << at;
        } else {
          ASSERT_TRUE(ok) << at;
          pos = uint32(sint64(pos) + by);
        }
      } else if (op == 5) {
        const uint32 size = pick(uint32(model.size()) + 20);
        ASSERT_TRUE(s->SetSize(size)) << at;
        model.resize(size, 0);
      } else {
        // Reopen through a new file object on the same path: opened as the
        // stream was made, with create-always, it starts empty.
        cJQRefPtr<cJQFile> other(new cJQFile(path.c_str()));
        s->SetFile(other.get());
        ASSERT_TRUE(s->IsOpenedHere()) << at;
        EXPECT_FALSE(file->IsOpen()) << at;
        file = other;
        pos = 0;
        model.clear();
      }
      ASSERT_EQ(s->GetPosition(), pos) << at;
      ASSERT_EQ(s->GetSize(), model.size()) << at;
    }
    s = nullptr;
    EXPECT_FALSE(file->IsOpen());
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8> disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(disk, model) << "seed " << seed;
    if (::testing::Test::HasFailure()) break;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
