// The sound stream readers against small models of their formats, on seeded images cut at
// every byte and read in seeded pieces of every size: the same bytes, the same length, the
// same positions and the same refusals. The models decode from the format rules alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "persist/KVPersistLoadQueue.h"
#include "sound/KVSoundFileService.h"
#include "sound/KVSoundReaders.h"
#include "sound/tests/KVLpcBitWriter.h"

namespace kvstreammodel {

using Bytes = std::vector<uint8_t>;

struct Rng {
  uint32_t state;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }
  Bytes Fill(size_t n) {
    Bytes b(n);
    for (uint8_t& x : b) x = uint8_t(Next() >> 11);
    return b;
  }
  // A piece size: mostly small and odd-friendly, now and then large or zero.
  uint32_t Piece() {
    switch (Below(8)) {
      case 0: return 0;
      case 1: return 1 + Below(3);
      case 2: return 3840 + Below(200);
      default: return 1 + Below(150);
    }
  }
};

void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void PutTag(Bytes& b, const char* t) { b.insert(b.end(), t, t + 4); }
uint32_t Get32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}
uint16_t Get16(const Bytes& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
Bytes Prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + long(std::min(n, b.size()))); }

cKVRawRecordStream* NewRecord(const Bytes& bytes) {
  auto* r = new cKVRawRecordStream(cJQResourceKey{0x2026960B, 7, 9, 0}, uint32_t(bytes.size()), uint32_t(bytes.size()),
                                   false);
  if (!bytes.empty()) std::memcpy(r->GetBuffer(), bytes.data(), bytes.size());
  r->AddRef();
  return r;
}

cIKVSoundStream* OnRecord(cIKVSoundStream* reader, const Bytes& bytes) {
  cKVRawRecordStream* r = NewRecord(bytes);
  reader->SetSource(r);
  r->Release();
  return reader;
}

// Reads the stream in seeded pieces, checking each count against what the model still owes
// and the position after each read. Stops at the first 0 for a non-zero request.
::testing::AssertionResult ReadsLikeModel(cIKVSoundStream* s, const Bytes& want, Rng& rng) {
  Bytes got;
  uint32_t position = s->GetPosition();
  for (int guard = 0; guard < 100000; ++guard) {
    const uint32_t n = rng.Piece();
    std::vector<uint8_t> buf(n + 8, 0xCD);
    const uint32_t r = s->Read(buf.data(), n);
    const uint32_t owed = uint32_t(want.size() - got.size());
    if (r != std::min(n, owed))
      return ::testing::AssertionFailure() << "read of " << n << " at " << got.size() << " gave " << r << ", owed "
                                           << owed;
    for (size_t i = n; i < buf.size(); ++i)
      if (buf[i] != 0xCD) return ::testing::AssertionFailure() << "wrote past the buffer at " << got.size();
    got.insert(got.end(), buf.begin(), buf.begin() + r);
    position += r;
    if (s->GetPosition() != position)
      return ::testing::AssertionFailure() << "position " << s->GetPosition() << " after " << position << " bytes";
    if (n != 0 && r == 0) break;
  }
  if (got != want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure() << "bytes differ at " << i << " of " << want.size();
  }
  uint8_t after[4];
  if (s->Read(after, 4) != 0) return ::testing::AssertionFailure() << "a read after the end gave bytes";
  return ::testing::AssertionSuccess();
}

class Folder {
 public:
  Folder() {
    mDir = std::filesystem::temp_directory_path() /
           ("kvstreammodel-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(mDir);
  }
  ~Folder() { std::filesystem::remove_all(mDir); }
  std::string Write(const Bytes& bytes) {
    const std::filesystem::path p = mDir / "s.bin";
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p.string();
  }

 private:
  std::filesystem::path mDir;
};

template <class T>
T* NamedReader(const std::string& path) {
  auto* r = new T;
  r->AddRef();
  r->SetName(path.c_str());
  return r;
}

// ---- XA --------------------------------------------------------------------------------------
// Header: 'X' 'A' two free bytes, decoded size, then tag 1, channels, rate, byte rate, block
// alignment, bits. Frames of 15 bytes per channel, read in blocks of 3,840 bytes: per channel
// a head byte (pair k high, shift s low), then 14 bytes (interleaved per channel for stereo),
// high nibble first. new = c1 last + c2 previous + nibble 2^(12-s), nothing for s > 12,
// saturated to 16 bits (the saturated value is the history). Float history rounded to
// nearest, or integer history rounded down. A pair above 3 is corrupt: the data ends there.
struct XAModel {
  bool open = false;
  sint32 error = 0;
  Bytes pcm;
};

XAModel DecodeXA(const Bytes& image, bool floatHistory) {
  XAModel m;
  if (image.size() < 24) {
    m.error = 4;
    return m;
  }
  const uint32_t channels = Get16(image, 10);
  if (image[0] != 'X' || image[1] != 'A' || Get16(image, 8) != 1 || channels < 1 || channels > 2 ||
      Get16(image, 22) != 16) {
    m.error = 3;
    return m;
  }
  m.open = true;
  const uint32_t decoded = Get32(image, 4);
  const double c1[4] = {0.0, 0.9375, 1.796875, 1.53125};
  const double c2[4] = {0.0, 0.0, -0.8125, -0.859375};
  double last[2] = {}, prev[2] = {};
  std::vector<int16_t> out;
  const size_t frame = 15 * channels;
  for (size_t at = 24; at + frame <= image.size() && out.size() * 2 < decoded; at += frame) {
    bool corrupt = false;
    for (uint32_t c = 0; c < channels; ++c) corrupt = corrupt || image[at + c] > 0x3F;
    if (corrupt) {
      m.error = 3;
      break;
    }
    std::vector<int16_t> f(28 * channels);
    for (uint32_t c = 0; c < channels; ++c) {
      const uint32_t k = image[at + c] >> 4, s = image[at + c] & 15;
      for (uint32_t i = 0; i < 28; ++i) {
        const uint8_t byte = image[at + channels + (i / 2) * channels + c];
        const int nib = int8_t(uint8_t((i % 2 == 0 ? byte >> 4 : byte) << 4)) >> 4;
        const double step = s <= 12 ? double(nib) * double(1 << (12 - s)) : 0.0;
        double y;
        if (floatHistory)  // single precision throughout, as the history is kept
          y = double((float(c1[k]) * float(last[c]) + float(c2[k]) * float(prev[c])) + float(step));
        else
          y = std::floor(c1[k] * last[c] + c2[k] * prev[c] + step);
        y = std::clamp(y, -32768.0, 32767.0);
        prev[c] = last[c];
        last[c] = y;
        f[i * channels + c] = int16_t(std::nearbyint(y));
      }
    }
    out.insert(out.end(), f.begin(), f.end());
  }
  m.pcm.resize(out.size() * 2);
  if (!out.empty()) std::memcpy(m.pcm.data(), out.data(), m.pcm.size());
  if (m.pcm.size() > decoded) m.pcm.resize(decoded);
  return m;
}

Bytes SeededXA(Rng& rng, uint16_t channels, uint32_t frames, uint32_t decoded) {
  Bytes b = {'X', 'A', uint8_t(rng.Next()), uint8_t(rng.Next())};
  Put32(b, decoded);
  Put16(b, 1);
  Put16(b, channels);
  Put32(b, 8000 + rng.Below(40000));
  Put32(b, rng.Next());
  Put16(b, uint16_t(rng.Next()));
  Put16(b, 16);
  for (uint32_t f = 0; f < frames; ++f) {
    Bytes fr = rng.Fill(15 * channels);
    // Mostly small shifts and loud nibbles, so that saturation and every pair are reached.
    for (uint32_t c = 0; c < channels; ++c) fr[c] = uint8_t((rng.Below(4) << 4) | (rng.Below(3) ? rng.Below(4) : rng.Below(16)));
    b.insert(b.end(), fr.begin(), fr.end());
  }
  return b;
}

TEST(StreamReaderModel, XAReadersMatchTheModelOnImagesCutAtEveryByte) {
  Folder folder;
  Rng rng{0x5EED1};
  for (uint16_t channels : {1, 2}) {
    // Two blocks and a few frames, one corrupt frame near the end, and a decoded size a little
    // past what the frames give, so that every cut ends the data in the frames.
    const uint32_t frames = 2 * 3840 / (15u * channels) + 3;
    Bytes image = SeededXA(rng, channels, frames, frames * 56u * channels + 10);
    image[24 + (frames - 1) * 15u * channels + (channels - 1)] = 0x5C;
    for (size_t cut = 0; cut <= image.size(); ++cut) {
      const Bytes part = Prefix(image, cut);
      const XAModel wantRec = DecodeXA(part, true), wantFile = DecodeXA(part, false);
      const std::string where = "channels " + std::to_string(channels) + " cut " + std::to_string(cut);

      cIKVSoundStream* rec = OnRecord(KVCreateXARecordDecoder(), part);
      ASSERT_EQ(rec->IsValid(), wantRec.open) << where;
      EXPECT_EQ(static_cast<cKVXARecordDecoder*>(rec)->GetError(), wantRec.open ? 0 : wantRec.error) << where;
      if (wantRec.open) {
        EXPECT_EQ(rec->GetLength(), Get32(part, 4)) << where;
        EXPECT_EQ(rec->GetFormat()->mnChannels, channels) << where;
        EXPECT_EQ(rec->GetFormat()->mnSamplesPerSec, Get32(part, 12)) << where;
        ASSERT_TRUE(ReadsLikeModel(rec, wantRec.pcm, rng)) << where;
        EXPECT_EQ(static_cast<cKVXARecordDecoder*>(rec)->GetError(), wantRec.error) << where;
      }
      rec->Release();

      // The file reader on every twentieth cut and on the cuts around frames and blocks.
      const size_t inFrame = cut < 24 ? 0 : (cut - 24) % (15u * channels);
      if (cut % 20 != 0 && inFrame > 1 && cut > 30 && cut + 2 < image.size()) continue;
      auto* file = NamedReader<cKVXAFileReader>(folder.Write(part));
      ASSERT_EQ(file->Open(), wantFile.open) << where;
      EXPECT_EQ(file->GetError(), wantFile.open ? 0 : wantFile.error) << where;
      if (wantFile.open) {
        EXPECT_EQ(file->GetLength(), Get32(part, 4)) << where;
        ASSERT_TRUE(ReadsLikeModel(file, wantFile.pcm, rng)) << where;
        EXPECT_EQ(file->GetError(), wantFile.error) << where;
      }
      file->Release();
    }
  }
}

// Looping: a rewind anywhere (inside a frame, at a block's end, after the end) gives the
// samples again from the first; a stored position is only stored.
TEST(StreamReaderModel, XARewindAfterReadsOfEverySizeStartsAgain) {
  Folder folder;
  Rng rng{0xA11CE};
  for (uint16_t channels : {1, 2}) {
    const uint32_t frames = 700 / channels;
    const Bytes image = SeededXA(rng, channels, frames, frames * 56u * channels - 3);
    const XAModel wantRec = DecodeXA(image, true), wantFile = DecodeXA(image, false);
    cIKVSoundStream* rec = OnRecord(KVCreateXARecordDecoder(), image);
    auto* file = NamedReader<cKVXAFileReader>(folder.Write(image));
    ASSERT_TRUE(rec->IsValid());
    ASSERT_TRUE(file->Open());
    for (int round = 0; round < 12; ++round) {
      const uint32_t stop = round == 0 ? uint32_t(wantRec.pcm.size()) + 5 : rng.Below(uint32_t(wantRec.pcm.size()));
      for (cIKVSoundStream* s : {rec, static_cast<cIKVSoundStream*>(file)}) {
        std::vector<uint8_t> junk(stop + 1);
        uint32_t done = 0;
        while (done < stop) {
          const uint32_t got = s->Read(junk.data() + done, std::min<uint32_t>(stop - done, 1 + rng.Below(300)));
          if (got == 0) break;
          done += got;
        }
        ASSERT_TRUE(s->Rewind()) << round;
        EXPECT_EQ(s->GetPosition(), 0u) << round;
      }
      ASSERT_TRUE(ReadsLikeModel(rec, wantRec.pcm, rng)) << "record, round " << round;
      ASSERT_TRUE(ReadsLikeModel(file, wantFile.pcm, rng)) << "file, round " << round;
      ASSERT_TRUE(rec->Rewind());
      ASSERT_TRUE(file->Rewind());
    }
    // Another record in the same decoder: read from its own start.
    const Bytes other = SeededXA(rng, channels, 40, 40 * 56u * channels);
    cKVRawRecordStream* record = NewRecord(other);
    rec->SetSource(record);
    record->Release();
    EXPECT_EQ(rec->GetPosition(), 0u);
    ASSERT_TRUE(ReadsLikeModel(rec, DecodeXA(other, true).pcm, rng)) << "second record";
    rec->Release();
    file->Release();
  }
}

// ---- Record PCM reader ---------------------------------------------------------------------
// A "RIFF" "WAVE" form is walked chunk by chunk (bodies padded to even sizes): the first
// "fmt " gives the format (at most 20 bytes), the first "data" after it the samples, cut to
// the record and taken whole for a size of 0. Anything else, and a form whose walk does not
// reach both, is scanned by aligned words for the tags, where a word inside the body of a
// chunk the walk read (while its names were still names) and that ends inside the record is
// content, not a tag. Only tag 1 is linear PCM.
struct PcmModel {
  bool open = false;
  Bytes format;  // 20 bytes
  Bytes data;
  size_t dataStart = 0;
  bool walked = false;
};

PcmModel ModelPcm(const Bytes& b) {
  PcmModel m;
  size_t fmtBody = 0, fmtSize = 0, dataHead = 0;
  bool found = false;
  std::vector<std::pair<size_t, size_t>> bodies;
  auto content = [&](size_t at) {
    for (const auto& s : bodies)
      if (at >= s.first && at < s.second) return true;
    return false;
  };
  if (b.size() >= 12 && Get32(b, 0) == 0x46464952 && Get32(b, 8) == 0x45564157) {
    m.walked = true;
    bool haveFmt = false, names = true;
    for (uint64_t at = 12; at + 8 <= b.size();) {
      const uint32_t tag = Get32(b, at), size = Get32(b, at + 4);
      for (int i = 0; i < 4; ++i) names = names && b[at + i] >= 0x20 && b[at + i] <= 0x7E;
      if (names && at + 8 + size <= b.size()) bodies.emplace_back(size_t(at + 8), size_t(at + 8 + size));
      if (tag == 0x61746164) {
        found = haveFmt;
        dataHead = size_t(at);
        break;
      }
      if (tag == 0x20746D66 && !haveFmt) {
        haveFmt = true;
        fmtBody = size_t(at + 8);
        fmtSize = size;
      }
      at += 8 + uint64_t(size) + (size & 1);
    }
  }
  if (!found) {
    size_t at = 0;
    for (; at + 4 <= b.size() && (Get32(b, at) != 0x20746D66 || content(at)); at += 4) {
    }
    if (at + 8 > b.size()) return m;
    fmtSize = Get32(b, at + 4);
    fmtBody = at + 8;
    at = fmtBody + std::min<size_t>(fmtSize, 20);
    if (at > b.size()) return m;
    for (; at + 4 <= b.size() && (Get32(b, at) != 0x61746164 || content(at)); at += 4) {
    }
    if (at + 4 > b.size()) return m;
    dataHead = at;
  }
  const size_t take = std::min<size_t>(fmtSize, 20);
  if (fmtBody + take > b.size()) return m;
  if (take < 2 || Get16(b, fmtBody) != 1) return m;
  if (dataHead + 8 > b.size()) return m;
  const size_t start = dataHead + 8, rest = b.size() - start;
  const uint32_t size = Get32(b, dataHead + 4);
  const size_t length = size == 0 || size > rest ? rest : size;
  m.open = true;
  m.format.assign(20, 0);
  std::copy(b.begin() + long(fmtBody), b.begin() + long(fmtBody + take), m.format.begin());
  m.data.assign(b.begin() + long(start), b.begin() + long(start + length));
  m.dataStart = start;
  return m;
}

Bytes Chunk(const char* tag, const Bytes& body, uint32_t sizeField) {
  Bytes b;
  PutTag(b, tag);
  Put32(b, sizeField);
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0x5A);
  return b;
}

Bytes PcmFormat(Rng& rng, uint32_t size) {
  Bytes f;
  Put16(f, 1);
  Put16(f, 1 + rng.Below(2));
  Put32(f, 8000 + rng.Below(40000));
  Put32(f, rng.Next());
  Put16(f, uint16_t(1 + rng.Below(4)));
  Put16(f, rng.Below(2) ? 8 : 16);
  while (f.size() < size) f.push_back(uint8_t(rng.Next()));
  f.resize(size);
  return f;
}

// Seeded forms: odd chunk sizes around the format and the data, a "LIST" whose body holds
// aligned "data" and "fmt " words, data sizes of 0, exact, short of and past the record.
std::vector<Bytes> SeededPcmImages(Rng& rng) {
  std::vector<Bytes> out;
  for (int i = 0; i < 10; ++i) {
    const uint32_t fmtSize = std::vector<uint32_t>{16, 17, 18, 20, 40, 19}[rng.Below(6)];
    Bytes list = rng.Fill(10 + rng.Below(30));
    for (size_t at = 0; at + 4 <= list.size(); at += 8) std::memcpy(list.data() + at, rng.Below(2) ? "data" : "fmt ", 4);
    const Bytes data = rng.Fill(1 + rng.Below(300));
    const uint32_t dataField = std::vector<uint32_t>{uint32_t(data.size()), 0, uint32_t(data.size() / 2),
                                                     uint32_t(data.size() + 50)}[rng.Below(4)];
    Bytes body;
    PutTag(body, "WAVE");
    const Bytes fmt = Chunk("fmt ", PcmFormat(rng, fmtSize), fmtSize);
    const Bytes lst = Chunk("LIST", list, uint32_t(list.size()));
    if (i % 3 == 0) body.insert(body.end(), lst.begin(), lst.end());
    body.insert(body.end(), fmt.begin(), fmt.end());
    if (i % 3 != 2) body.insert(body.end(), lst.begin(), lst.end());
    const Bytes dat = Chunk("data", data, dataField);
    body.insert(body.end(), dat.begin(), dat.end());
    Bytes b;
    PutTag(b, "RIFF");
    Put32(b, i % 4 == 3 ? 0 : uint32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    out.push_back(b);
  }
  // Bare images, no RIFF form: the tags at aligned words.
  for (int i = 0; i < 3; ++i) {
    Bytes b = rng.Fill(4 * rng.Below(4));
    for (size_t at = 0; at + 4 <= b.size(); at += 4) b[at] = 'x';
    PutTag(b, "fmt ");
    Put32(b, 16 + 4 * rng.Below(2));
    const Bytes f = PcmFormat(rng, Get32(b, b.size() - 4));
    b.insert(b.end(), f.begin(), f.end());
    PutTag(b, "data");
    const Bytes data = rng.Fill(2 * rng.Below(100));
    Put32(b, i == 0 ? 0 : uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    out.push_back(b);
  }
  return out;
}

TEST(StreamReaderModel, RecordPcmReaderMatchesTheModelOnImagesCutAtEveryByte) {
  Rng rng{0xFEED5};
  int index = 0;
  for (const Bytes& image : SeededPcmImages(rng)) {
    for (size_t cut = 0; cut <= image.size(); ++cut) {
      const Bytes part = Prefix(image, cut);
      const PcmModel want = ModelPcm(part);
      const std::string where = "image " + std::to_string(index) + " cut " + std::to_string(cut);
      cIKVSoundStream* r = OnRecord(KVCreateRecordWaveReader(), part);
      ASSERT_EQ(r->IsValid(), want.open) << where;
      if (want.open) {
        EXPECT_EQ(static_cast<cKVRecordWaveReader*>(r)->GetDataStart(), want.dataStart) << where;
        EXPECT_EQ(std::memcmp(r->GetFormat(), want.format.data(), 20), 0) << where;
        EXPECT_EQ(r->GetLength(), want.data.size()) << where;
        ASSERT_TRUE(ReadsLikeModel(r, want.data, rng)) << where;
      }
      r->Release();
    }
    ++index;
  }
}

// Seeks: SetPosition anywhere (past the end too) then reads of every size give the data from
// there; rewinds and whole-data locks give it from the start again.
TEST(StreamReaderModel, RecordPcmReaderSeeksAndLocksLikeTheModel) {
  Rng rng{0xC0FFEE};
  for (const Bytes& image : SeededPcmImages(rng)) {
    const PcmModel want = ModelPcm(image);
    ASSERT_TRUE(want.open);
    cIKVSoundStream* r = OnRecord(KVCreateRecordWaveReader(), image);
    ASSERT_TRUE(r->IsValid());
    const uint32_t length = uint32_t(want.data.size());
    for (int round = 0; round < 20; ++round) {
      const uint32_t to = rng.Below(length + 10);
      r->SetPosition(to);
      const uint32_t at = std::min(to, length);
      EXPECT_EQ(r->GetPosition(), at) << round;
      ASSERT_TRUE(ReadsLikeModel(r, Bytes(want.data.begin() + at, want.data.end()), rng)) << "seek to " << to;
      if (round % 5 == 4) {
        ASSERT_TRUE(r->Rewind());
        EXPECT_EQ(r->GetPosition(), 0u);
        const void* whole = nullptr;
        uint32_t size = 0;
        ASSERT_TRUE(r->Lock(&whole, &size));
        EXPECT_EQ(Bytes(static_cast<const uint8_t*>(whole), static_cast<const uint8_t*>(whole) + size), want.data);
        EXPECT_TRUE(r->Unlock());
        EXPECT_FALSE(r->IsLocked());
        ASSERT_TRUE(ReadsLikeModel(r, want.data, rng)) << "after the lock";
        ASSERT_TRUE(r->Rewind());
      }
    }
    r->Release();
  }
}

// A form cut short of its "data" chunk, behind a "LIST" whose text holds the word "data" at
// an aligned offset: the word is the list's content, so the record holds no samples. A form
// whose "LIST" declares a size past the end still has its aligned tags found by the word scan.
TEST(StreamReaderModel, RecordPcmReaderTakesNoTagFromInsideAChunk) {
  Rng rng{0x1157};
  Bytes fmt;
  Put16(fmt, 1);
  Put16(fmt, 1);
  Put32(fmt, 11025);
  Put32(fmt, 11025);
  Put16(fmt, 1);
  Put16(fmt, 8);
  Bytes list;
  PutTag(list, "INFO");
  PutTag(list, "data");  // at record offset 52
  PutTag(list, "base");
  const Bytes samples = rng.Fill(40);
  Bytes body;
  PutTag(body, "WAVE");
  for (const Bytes& c : {Chunk("fmt ", fmt, 16), Chunk("LIST", list, 12), Chunk("data", samples, 40)})
    body.insert(body.end(), c.begin(), c.end());
  Bytes image;
  PutTag(image, "RIFF");
  Put32(image, uint32_t(body.size()));
  image.insert(image.end(), body.begin(), body.end());
  const size_t dataHead = 12 + 24 + 20;
  ASSERT_EQ(Get32(image, dataHead), 0x61746164u);
  for (size_t cut : {dataHead - 1, dataHead, dataHead + 4, dataHead + 7}) {
    cIKVSoundStream* r = OnRecord(KVCreateRecordWaveReader(), Prefix(image, cut));
    EXPECT_FALSE(r->IsValid()) << "cut " << cut;
    r->Release();
  }
  cIKVSoundStream* whole = OnRecord(KVCreateRecordWaveReader(), image);
  ASSERT_TRUE(whole->IsValid());
  ASSERT_TRUE(ReadsLikeModel(whole, samples, rng));
  whole->Release();

  // "LIST" of 4 bytes whose size field says far more.
  Bytes odd;
  PutTag(odd, "RIFF");
  Put32(odd, 0);
  PutTag(odd, "WAVE");
  PutTag(odd, "LIST");
  Put32(odd, 0x7FFFFFF0);
  PutTag(odd, "INFO");
  const Bytes f = Chunk("fmt ", fmt, 16);
  odd.insert(odd.end(), f.begin(), f.end());
  const Bytes d = Chunk("data", samples, 40);
  odd.insert(odd.end(), d.begin(), d.end());
  cIKVSoundStream* r = OnRecord(KVCreateRecordWaveReader(), odd);
  ASSERT_TRUE(r->IsValid());
  ASSERT_TRUE(ReadsLikeModel(r, samples, rng));
  r->Release();
}

// ---- WAVE file reader ----------------------------------------------------------------------
// The form reaches the end of the file; the "fmt " chunk must hold 16 bytes of tag 1; the
// first "data" chunk gives the samples, cut to the file.
TEST(StreamReaderModel, WaveFileReaderMatchesTheChunkBodiesOnFilesCutAtEveryByte) {
  Folder folder;
  Rng rng{0xBEEF7};
  std::vector<Bytes> images = SeededPcmImages(rng);
  images.resize(10);  // the RIFF forms
  int index = 0;
  for (const Bytes& image : images) {
    const PcmModel full = ModelPcm(image);
    for (size_t cut = 0; cut <= image.size(); ++cut) {
      const Bytes part = Prefix(image, cut);
      // The model: chunks walked from byte 12 to the end of the file.
      bool open = false;
      size_t dataStart = 0, dataLength = 0;
      if (part.size() >= 12) {
        bool fmtOk = false;
        for (uint64_t at = 12; at + 8 <= part.size();) {
          const uint32_t tag = Get32(part, at), size = Get32(part, at + 4);
          if (tag == 0x20746D66 && !fmtOk) {
            fmtOk = size >= 16 && at + 8 + 16 <= part.size() && Get16(part, at + 8) == 1;
            if (!fmtOk) break;
          } else if (tag == 0x61746164 && fmtOk) {
            open = true;
            dataStart = size_t(at + 8);
            dataLength = std::min<size_t>(size, part.size() - dataStart);
            break;
          }
          at += 8 + uint64_t(size) + (size & 1);
        }
      }
      const std::string where = "image " + std::to_string(index) + " cut " + std::to_string(cut);
      auto* w = NamedReader<cKVWaveFileReader>(folder.Write(part));
      ASSERT_EQ(w->Open(), open) << where << " error " << w->GetError();
      if (open) {
        EXPECT_EQ(w->GetError(), 0) << where;
        EXPECT_EQ(std::memcmp(w->GetFormat(), full.format.data(), 16), 0) << where;
        EXPECT_EQ(w->GetLength(), dataLength) << where;
        const Bytes want(part.begin() + long(dataStart), part.begin() + long(dataStart + dataLength));
        ASSERT_TRUE(ReadsLikeModel(w, want, rng)) << where;
        ASSERT_TRUE(w->Rewind()) << where;
        ASSERT_TRUE(ReadsLikeModel(w, want, rng)) << where << " after a rewind";
      } else {
        const sint32 e = w->GetError();
        EXPECT_TRUE(e == 3 || e == 4 || e == 5) << where << " error " << e;
        uint8_t b[4];
        EXPECT_EQ(w->Read(b, 4), 0u) << where;
      }
      w->Release();
    }
    ++index;
  }
}

// ---- UTM0 ----------------------------------------------------------------------------------
Bytes UtmImage(const Bytes& stream, uint32_t decoded) {
  Bytes b;
  PutTag(b, "UTM0");
  Put32(b, decoded);
  Put32(b, 20);
  Put16(b, 1);
  Put16(b, 1);
  Put32(b, 22050);
  Put32(b, 44100);
  Put16(b, 2);
  Put16(b, 16);
  Put32(b, 0);
  b.insert(b.end(), stream.begin(), stream.end());
  return b;
}

Bytes SeededLpc(Rng& rng, uint32_t frames) {
  cLpcBitWriter w;
  w.Header(false, 0, 3, 5);
  for (uint32_t f = 0; f < frames; ++f) {
    const uint32_t six[4] = {20 + rng.Below(10), 18 + rng.Below(6), 30 + rng.Below(8), 28 + rng.Below(4)};
    const uint32_t five[8] = {16, 15, 16, 17, 16, 16, 15, 16};
    w.Coefficients(six, five);
    for (uint32_t s = 0; s < 4; ++s) {
      w.Subframe(20 + rng.Below(60), rng.Below(8), 8 + rng.Below(6));
      const uint32_t at = rng.Below(100);
      w.Zeros0(at).Small(rng.Below(2) ? 1 : -1).Zeros0(107 - at);
    }
  }
  return w.Bytes();
}

// A stream cut anywhere gives the samples of the whole stream up to where its data ends;
// the read that meets the end of the data (a frame cut short) zero-fills its buffer, and every
// read after it gives nothing. Heads cut short are refused.
TEST(StreamReaderModel, UtmDecoderOnImagesCutAtEveryByte) {
  Rng rng{0x07770};
  const uint32_t frames = 3;
  const Bytes image = UtmImage(SeededLpc(rng, frames), frames * 864);
  cIKVSoundStream* whole = OnRecord(KVCreateUtmDecoder(), image);
  ASSERT_TRUE(whole->IsValid());
  Bytes full(frames * 864);
  ASSERT_EQ(whole->Read(full.data(), uint32_t(full.size())), full.size());
  whole->Release();
  for (size_t cut = 0; cut <= image.size(); ++cut) {
    const std::string where = "cut " + std::to_string(cut);
    cIKVSoundStream* r = OnRecord(KVCreateUtmDecoder(), Prefix(image, cut));
    if (cut < 32) {
      EXPECT_FALSE(r->IsValid()) << where;
      r->Release();
      continue;
    }
    if (!r->IsValid()) {
      EXPECT_LT(cut, 34u) << where;  // only a stream without its 15-bit header is refused
      r->Release();
      continue;
    }
    EXPECT_EQ(r->GetLength(), frames * 864u) << where;
    Bytes got;
    bool bad = false;
    for (int guard = 0; guard < 10000 && !bad; ++guard) {
      const uint32_t n = rng.Piece() & ~1u;
      std::vector<uint8_t> buf(n + 2, 0xCD);
      const uint32_t g = r->Read(buf.data(), n);
      ASSERT_LE(got.size() + g, full.size()) << where;
      ASSERT_EQ(r->GetPosition(), got.size() + g) << where;
      bad = static_cast<cKVUtmDecoder*>(r)->IsBad();
      if (bad) {
        ASSERT_TRUE(std::all_of(buf.begin(), buf.begin() + n, [](uint8_t x) { return x == 0; })) << where;
      } else {
        // Fewer than asked only where the data ends between frames: the stream then ends.
        ASSERT_LE(g, std::min<size_t>(n, full.size() - got.size())) << where;
        ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + g, full.begin() + long(got.size()))) << where;
      }
      got.insert(got.end(), buf.begin(), buf.begin() + g);
      if (g < n) break;
    }
    if (cut == image.size()) {
      EXPECT_FALSE(bad);
    }
    uint8_t after[4] = {1, 1, 1, 1};
    EXPECT_EQ(r->Read(after, 4), 0u) << where;
    // Looping starts from the header again, a spoilt stream too.
    ASSERT_TRUE(r->Rewind()) << where;
    EXPECT_FALSE(static_cast<cKVUtmDecoder*>(r)->IsBad()) << where;
    EXPECT_EQ(r->GetPosition(), 0u) << where;
    if (got.size() >= 2) {
      uint8_t first[2];
      ASSERT_EQ(r->Read(first, 2), 2u) << where;
      EXPECT_EQ(std::memcmp(first, full.data(), 2), 0) << where;
    }
    r->Release();
  }
}

// ---- The record chain ----------------------------------------------------------------------
// The first reader of the chain (XA decoder, PCM reader, UTM0 decoder) that accepts a record
// reads it; a record none of them takes gives no stream.
TEST(StreamReaderModel, TheRecordChainPicksTheReaderOfEachFormat) {
  Rng rng{0xC4A1};
  const Bytes xa = SeededXA(rng, 1, 3, 3 * 56);
  const Bytes pcm = SeededPcmImages(rng)[0];
  const Bytes utm = UtmImage(SeededLpc(rng, 1), 864);
  Bytes xaStereo8 = SeededXA(rng, 2, 3, 3 * 112);
  xaStereo8[22] = 8;  // not 16 bits: no XA stream, and no tags for the others either
  struct Case {
    const char* name;
    const Bytes& image;
    int reader;  // 0 XA, 1 PCM, 2 UTM0, -1 none
  } cases[] = {{"xa", xa, 0}, {"pcm", pcm, 1}, {"utm", utm, 2}, {"xa of 8 bits", xaStereo8, -1}};
  for (const Case& c : cases) {
    cKVRawRecordStream* record = NewRecord(c.image);
    cIKVSoundStream* s = KVOpenSoundRecordStream(record);
    const int got = !s ? -1 : dynamic_cast<cKVXARecordDecoder*>(s) ? 0 : dynamic_cast<cKVRecordWaveReader*>(s) ? 1
                                                                      : dynamic_cast<cKVUtmDecoder*>(s) ? 2 : 3;
    EXPECT_EQ(got, c.reader) << c.name;
    if (s) s->Release();
    record->Release();
  }
}

}  // namespace kvstreammodel
