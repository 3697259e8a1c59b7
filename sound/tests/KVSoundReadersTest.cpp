// The sound stream readers over records and files: the record PCM reader, both XA readers
// (also on our encoder's output), the WAVE file reader and the UTM0 decoder, with the
// edge cases of their formats and the mended faults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/core/JQDirector.h"
#include "persist/KVPersistLoadQueue.h"
#include "platform/sound/JQWaveWriter.h"
#include "sound/KVFloorSounds.h"
#include "sound/KVSoundFileService.h"
#include "sound/KVSoundReaders.h"
#include "sound/lib/JQSoundLpcDecoder.h"
#include "sound/tests/KVLpcBitWriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Add16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Add32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void AddTag(Bytes& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// A record holding the bytes; one reference for the caller.
cKVRawRecordStream* MakeRecord(const Bytes& bytes) {
  auto* r = new cKVRawRecordStream(cJQResourceKey{0x2026960B, 1, 2, 0}, uint32_t(bytes.size()),
                                   uint32_t(bytes.size()), false);
  if (!bytes.empty()) std::memcpy(r->GetBuffer(), bytes.data(), bytes.size());
  r->AddRef();
  return r;
}

// A reader with its record set; the reader holds its own reference.
struct RecordReader {
  cIKVSoundStream* reader;
  explicit RecordReader(cIKVSoundStream* made, const Bytes& bytes) : reader(made) {
    cKVRawRecordStream* r = MakeRecord(bytes);
    reader->SetSource(r);
    r->Release();
  }
  ~RecordReader() { reader->Release(); }
  cIKVSoundStream* operator->() { return reader; }
  Bytes ReadAll(uint32_t piece = 1 << 20) {
    Bytes out;
    std::vector<uint8_t> buf(piece);
    while (uint32_t got = reader->Read(buf.data(), piece)) out.insert(out.end(), buf.begin(), buf.begin() + got);
    return out;
  }
};

std::vector<int16_t> Samples(const Bytes& b) {
  std::vector<int16_t> s(b.size() / 2);
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

// ---- Record PCM reader ---------------------------------------------------------------------------

// "RIFF" <size> "WAVE" "fmt " <fmtSize> <format padded to fmtSize> "data" <dataField> <data>.
Bytes WaveImage(uint32_t fmtSize, uint16_t tag, const Bytes& data, uint32_t dataField, const Bytes& tail = {}) {
  Bytes fmt;
  Add16(fmt, tag);
  Add16(fmt, 2);
  Add32(fmt, 22050);
  Add32(fmt, 88200);
  Add16(fmt, 4);
  Add16(fmt, 16);
  Add16(fmt, 0x1234);  // extra size, when the chunk holds it
  Add16(fmt, 0x5678);
  fmt.resize(fmtSize, 0xC3);
  Bytes b;
  AddTag(b, "RIFF");
  Add32(b, uint32_t(4 + 8 + fmtSize + 8 + data.size() + tail.size()));
  AddTag(b, "WAVE");
  AddTag(b, "fmt ");
  Add32(b, fmtSize);
  b.insert(b.end(), fmt.begin(), fmt.end());
  AddTag(b, "data");
  Add32(b, dataField);
  b.insert(b.end(), data.begin(), data.end());
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

TEST(RecordWaveReader, FindsTagsByWordsAndBoundsTheData) {
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* name;
    Bytes image;
    Bytes want;
    uint16_t extra;
  };
  const Case cases[] = {
      {"plain", WaveImage(16, 1, data, 8, {9, 9}), data, 0},
      {"size 0 is the rest of the record", WaveImage(16, 1, data, 0, {9, 10}), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0},
      {"size past the record is cut", WaveImage(16, 1, data, 5000), data, 0},
      {"a 40-byte fmt keeps 20 bytes", WaveImage(40, 1, data, 8), data, 0x1234},
  };
  for (const Case& c : cases) {
    RecordReader r(KVCreateRecordWaveReader(), c.image);
    ASSERT_TRUE(r->IsValid()) << c.name;
    EXPECT_EQ(r->GetLength(), c.want.size()) << c.name;
    EXPECT_EQ(r->GetFormat()->mnChannels, 2) << c.name;
    EXPECT_EQ(r->GetFormat()->mnSamplesPerSec, 22050u) << c.name;
    EXPECT_EQ(r->GetFormat()->mnExtraSize, c.extra) << c.name;
    EXPECT_EQ(r.ReadAll(3), c.want) << c.name;
    EXPECT_EQ(r->Read(nullptr, 4), 0u);
  }
  // Without either tag, or empty, the record is refused so that the next reader can try.
  Bytes noData = WaveImage(16, 1, data, 8);
  std::memcpy(noData.data() + 36, "dat_", 4);
  Bytes noFmt = WaveImage(16, 1, data, 8);
  std::memcpy(noFmt.data() + 12, "fmt_", 4);
  for (const Bytes& bad : {noData, noFmt, Bytes{}, Bytes{'R', 'I'}}) {
    RecordReader r(KVCreateRecordWaveReader(), bad);
    EXPECT_FALSE(r->IsValid());
    EXPECT_EQ(r->GetLength(), 0u);
    uint8_t b[4];
    EXPECT_EQ(r->Read(b, 4), 0u);
  }
}

// A chunk, padded to an even size.
Bytes Chunk(const char* tag, const Bytes& body) {
  Bytes b;
  AddTag(b, tag);
  Add32(b, uint32_t(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
  return b;
}

Bytes WaveForm(std::initializer_list<Bytes> chunks) {
  Bytes body;
  AddTag(body, "WAVE");
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  return Chunk("RIFF", body);
}

// Mono 8-bit at 11,025 Hz, in a chunk body of `size` bytes.
Bytes MonoFormat(uint32_t size) {
  Bytes f;
  Add16(f, 1);
  Add16(f, 1);
  Add32(f, 11025);
  Add32(f, 11025);
  Add16(f, 1);
  Add16(f, 8);
  f.resize(size, 0);
  return f;
}

TEST(RecordWaveReader, ChunksAtEvenOffsetsAreFoundByTheirHeaders) {
  Bytes data(101);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 5 + 1);
  // Tool names of an even but not word-sized length, and a note holding the word "data"
  // (with a size) on a word boundary of the record.
  const Bytes names = Chunk("LIST", {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 2, 0, 0, 0, 'x', 0});
  Bytes note = {'I', 'N', 'F', 'O'};
  AddTag(note, "data");
  Add32(note, 4);
  Add32(note, 0xEEEEEEEE);
  struct Case {
    const char* name;
    Bytes image;
  };
  const Case cases[] = {
      {"names between fmt and data", WaveForm({Chunk("fmt ", MonoFormat(16)), names, Chunk("data", data)})},
      {"names before fmt", WaveForm({names, Chunk("fmt ", MonoFormat(16)), names, Chunk("data", data)})},
      {"an odd fmt and its pad byte", WaveForm({Chunk("fmt ", MonoFormat(17)), Chunk("data", data)})},
      {"a data word inside a note", WaveForm({Chunk("fmt ", MonoFormat(16)), Chunk("LIST", note), Chunk("data", data)})},
  };
  for (const Case& c : cases) {
    RecordReader r(KVCreateRecordWaveReader(), c.image);
    ASSERT_TRUE(r->IsValid()) << c.name;
    EXPECT_EQ(r->GetFormat()->mnSamplesPerSec, 11025u) << c.name;
    EXPECT_EQ(r->GetFormat()->mnBitsPerSample, 8) << c.name;
    EXPECT_EQ(r->GetLength(), data.size()) << c.name;
    EXPECT_EQ(r.ReadAll(7), data) << c.name;
    ASSERT_TRUE(r->Rewind()) << c.name;
    EXPECT_EQ(r.ReadAll(1000), data) << c.name;
  }
}

TEST(RecordWaveReader, PositionRewindAndWholeDataLock) {
  const Bytes data = {10, 11, 12, 13, 14, 15};
  RecordReader r(KVCreateRecordWaveReader(), WaveImage(16, 1, data, 6));
  uint8_t b[8] = {};
  ASSERT_EQ(r->Read(b, 2), 2u);
  EXPECT_EQ(r->GetPosition(), 2u);
  // The position is of the data: the record moves to that byte of the data.
  r->SetPosition(4);
  ASSERT_EQ(r->Read(b, 8), 2u);
  EXPECT_EQ(b[0], 14);
  r->SetPosition(100);  // cut to the data's end
  EXPECT_EQ(r->Read(b, 8), 0u);
  ASSERT_TRUE(r->Rewind());
  ASSERT_EQ(r->Read(b, 1), 1u);
  EXPECT_EQ(b[0], 10);
  const void* whole = nullptr;
  uint32_t size = 0;
  EXPECT_FALSE(r->IsLocked());
  ASSERT_TRUE(r->Lock(&whole, &size));
  ASSERT_TRUE(r->Lock(&whole, &size));
  ASSERT_EQ(size, 6u);
  EXPECT_EQ(Bytes(static_cast<const uint8_t*>(whole), static_cast<const uint8_t*>(whole) + 6), data);
  EXPECT_TRUE(r->Unlock());
  EXPECT_TRUE(r->IsLocked());
  EXPECT_TRUE(r->Unlock());
  EXPECT_FALSE(r->IsLocked());
  EXPECT_FALSE(r->Unlock());
  // Letting go of the record makes the reader ask again.
  r->SetSource(nullptr);
  EXPECT_FALSE(r->IsValid());
}

// ---- XA -----------------------------------------------------------------------------------------------

Bytes XAHeader(uint32_t decoded, uint16_t channels, uint16_t tag = 1, uint16_t bits = 16, const char* magic = "XA") {
  Bytes b = {uint8_t(magic[0]), uint8_t(magic[1]), 0, 0};
  Add32(b, decoded);
  Add16(b, tag);
  Add16(b, channels);
  Add32(b, 22050);
  Add32(b, 22050u * channels * 2);
  Add16(b, uint16_t(channels * 2));
  Add16(b, bits);
  return b;
}

Bytes MonoFrame(uint8_t head, uint8_t fill) {
  Bytes f = {head};
  f.resize(15, fill);
  return f;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    mDir = std::filesystem::temp_directory_path() /
           ("kvsound-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(mDir);
  }
  void TearDown() override { std::filesystem::remove_all(mDir); }

 public:
  std::string Write(const char* name, const Bytes& bytes) {
    const std::filesystem::path p = mDir / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p.string();
  }

 protected:
  std::filesystem::path mDir;
};

// A named reader; the caller releases it.
template <class T>
T* Named(const std::string& path) {
  auto* r = new T;
  r->AddRef();
  r->SetName(path.c_str());
  return r;
}

Bytes ReadStream(cIKVSoundStream* r, uint32_t piece) {
  Bytes out;
  std::vector<uint8_t> buf(piece);
  while (uint32_t got = r->Read(buf.data(), piece)) out.insert(out.end(), buf.begin(), buf.begin() + got);
  return out;
}

using XAReaders = TempFolder;

// Both XA readers over the same bytes: the record decoder and the file reader.
struct BothXA {
  Bytes record, file;
  sint32 recordError = -1, fileError = -1;
  bool recordValid = false, fileValid = false;
};
BothXA ReadBoth(TempFolder& t, const Bytes& image, uint32_t piece = 4096) {
  BothXA out;
  RecordReader rec(KVCreateXARecordDecoder(), image);
  out.recordValid = rec->IsValid();
  if (out.recordValid) out.record = rec.ReadAll(piece);
  out.recordError = static_cast<cKVXARecordDecoder*>(rec.reader)->GetError();
  auto* f = Named<cKVXAFileReader>(t.Write("x.xa", image));
  out.fileValid = f->Open();
  if (out.fileValid) out.file = ReadStream(f, piece);
  out.fileError = f->GetError();
  f->Release();
  return out;
}

TEST_F(XAReaders, OneMonoFrameGivesItsSamples) {
  const BothXA r = ReadBoth(*this, Join({XAHeader(56, 1), MonoFrame(0x10, 0x00), Bytes{}}));
  ASSERT_TRUE(r.recordValid);
  ASSERT_TRUE(r.fileValid);
  // Header byte 0x10 (pair 1, shift 0) and data 0x70: 7 x 4096, then 0.9375 x 28,672.
  Bytes image = Join({XAHeader(56, 1), MonoFrame(0x10, 0x00)});
  image[25] = 0x70;
  const BothXA s = ReadBoth(*this, image);
  ASSERT_EQ(s.record.size(), 56u);
  ASSERT_EQ(s.file.size(), 56u);
  const std::vector<int16_t> a = Samples(s.record), b = Samples(s.file);
  EXPECT_EQ(a[0], 28672);
  EXPECT_EQ(a[1], 26880);
  EXPECT_EQ(a[2], 25200);
  EXPECT_EQ(b[0], 28672);
  EXPECT_EQ(b[1], 26880);
  EXPECT_EQ(b[2], 25200);
}

TEST_F(XAReaders, SamplesSaturateAndTheSaturatedValueIsTheHistory) {
  // 7 x 4096 + 0.9375 x 28,672 = 55,552: saturated to 32,767, and the next is 0.9375 x 32,767
  // (with a wrapped history it would be 0.9375 x -9,984).
  Bytes image = Join({XAHeader(56, 1), MonoFrame(0x10, 0x00)});
  image[25] = 0x77;
  image[26] = 0x00;
  const BothXA s = ReadBoth(*this, image);
  const std::vector<int16_t> a = Samples(s.record), b = Samples(s.file);
  ASSERT_EQ(a.size(), 28u);
  EXPECT_EQ(a[1], 32767);
  EXPECT_EQ(a[2], 30719);
  EXPECT_EQ(b[1], 32767);
  EXPECT_EQ(b[2], 30719);  // 30,719.06 rounded down
  // Negative: -8 x 4096 twice gives -32,768 and stays there.
  image[25] = 0x88;
  const BothXA n = ReadBoth(*this, image);
  EXPECT_EQ(Samples(n.record)[1], -32768);
  EXPECT_EQ(Samples(n.file)[1], -32768);
}

TEST_F(XAReaders, StereoInterleavesLeftAndRight) {
  Bytes frame = {0x10, 0x00};
  frame.resize(30, 0);
  frame[2] = 0x70;  // left: 28,672 then 26,880
  frame[3] = 0x10;  // right (pair 0, shift 0): 4,096 then 0
  const BothXA s = ReadBoth(*this, Join({XAHeader(112, 2), frame}));
  for (const Bytes* out : {&s.record, &s.file}) {
    const std::vector<int16_t> v = Samples(*out);
    ASSERT_EQ(v.size(), 56u);
    EXPECT_EQ(v[0], 28672);
    EXPECT_EQ(v[1], 4096);
    EXPECT_EQ(v[2], 26880);
    EXPECT_EQ(v[3], 0);
  }
}

TEST_F(XAReaders, CorruptFramesAndShortDataEndTheData) {
  const Bytes good = MonoFrame(0x12, 0x35);
  struct Case {
    const char* name;
    Bytes image;
    size_t bytes;
    sint32 error;
  };
  const Case cases[] = {
      // Predictor index 4 (four bits allow 15): the data ends there, error 3.
      {"predictor above 3", Join({XAHeader(56 * 3, 1), good, MonoFrame(0x42, 0x11), good}), 56, 3},
      {"predictor 15", Join({XAHeader(56 * 2, 1), MonoFrame(0xF0, 0x11), good}), 0, 3},
      // The record ends inside a frame: the partial frame is not decoded.
      {"partial last frame", Join({XAHeader(56 * 2, 1), good, Bytes(10, 0x22)}), 56, 0},
      // The decoded size promises more than the data holds.
      {"short data", Join({XAHeader(56 * 50, 1), good, good}), 112, 0},
      // The decoded size is less than the frames hold: cut, also inside a frame.
      {"decoded size cuts", Join({XAHeader(31, 1), good, good}), 31, 0},
  };
  for (const Case& c : cases) {
    for (uint32_t piece : {4096u, 7u}) {
      const BothXA s = ReadBoth(*this, c.image, piece);
      EXPECT_EQ(s.record.size(), c.bytes) << c.name;
      EXPECT_EQ(s.file.size(), c.bytes) << c.name;
      EXPECT_EQ(s.recordError, c.error) << c.name;
      EXPECT_EQ(s.fileError, c.error) << c.name;
    }
  }
}

TEST_F(XAReaders, HeadersOutsideWhatTheReadersHandleAreRefused) {
  const Bytes frame = MonoFrame(0x10, 0x11);
  struct Case {
    const char* name;
    Bytes image;
    sint32 error;
  };
  const Case cases[] = {
      {"magic", Join({XAHeader(56, 1, 1, 16, "XB"), frame}), 3},
      {"format tag 2", Join({XAHeader(56, 1, 2), frame}), 3},
      {"no channels", Join({XAHeader(56, 0), frame}), 3},
      {"three channels", Join({XAHeader(56, 3), frame}), 3},
      {"8 bits", Join({XAHeader(56, 1, 1, 8), frame}), 3},
      {"short header", Bytes{'X', 'A', 0, 0, 56, 0}, 4},
      {"empty", Bytes{}, 4},
  };
  for (const Case& c : cases) {
    const BothXA s = ReadBoth(*this, c.image);
    EXPECT_FALSE(s.recordValid) << c.name;
    EXPECT_FALSE(s.fileValid) << c.name;
    EXPECT_EQ(s.recordError, c.error) << c.name;
    EXPECT_EQ(s.fileError, c.error) << c.name;
  }
  auto* missing = Named<cKVXAFileReader>((mDir / "none.xa").string());
  EXPECT_FALSE(missing->Open());
  EXPECT_EQ(missing->GetError(), 1);
  missing->Release();
}

TEST_F(XAReaders, FileReaderNeverWritesPastNAndRewinds) {
  std::vector<int16_t> tone(300);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(8000 * ((i / 20) % 2 ? 1 : -1) + int(i) * 3);
  const Bytes image = KVEncodeXA(tone.data(), uint32_t(tone.size()), 2 - 1, 22050);
  auto* f = Named<cKVXAFileReader>(Write("t.xa", image));
  ASSERT_TRUE(f->IsValid());
  EXPECT_EQ(f->GetLength(), 600u);
  const Bytes whole = ReadStream(f, 4096);
  ASSERT_EQ(whole.size(), 600u);
  ASSERT_TRUE(f->Rewind());
  // Odd pieces: each Read writes exactly what it returns; the rest comes next time.
  Bytes pieces;
  for (;;) {
    uint8_t buf[8];
    std::memset(buf, 0xAB, sizeof buf);
    const uint32_t got = f->Read(buf, 3);
    for (uint32_t i = got; i < 8; ++i) ASSERT_EQ(buf[i], 0xAB);
    if (!got) break;
    pieces.insert(pieces.end(), buf, buf + got);
  }
  EXPECT_EQ(pieces, whole);
  cJQString name;
  ASSERT_TRUE(f->GetName(name));
  EXPECT_NE(std::string(name.ToChar()).find("t.xa"), std::string::npos);
  f->Release();
}

// Our encoder's output read back by both readers stays near its source: the record decoder
// tracks the encoder's own decoding exactly; the file reader rounds its history down, which
// the predictors can carry up to 64 steps of 1 at most (the gain of pair 2 at DC).
TEST_F(XAReaders, EncodedSoundsReadBackNearTheirSource) {
  for (uint32_t channels : {1u, 2u}) {
    const uint32_t frames = 3000;
    std::vector<int16_t> src(frames * channels);
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < frames; ++i)
      for (uint32_t c = 0; c < channels; ++c) {
        seed = seed * 1103515245u + 12345u;
        const double noise = double(int32_t(seed >> 16) % 2000);
        const double tone = 12000.0 * std::sin(0.05 * i * (c + 1)) + 5000.0 * std::sin(0.31 * i);
        src[i * channels + c] = int16_t(tone + noise);
      }
    const Bytes image = KVEncodeXA(src.data(), frames, channels, 22050);
    ASSERT_EQ(image.size(), 24u + (frames + 27) / 28 * 15 * channels);
    const BothXA s = ReadBoth(*this, image);
    const std::vector<int16_t> a = Samples(s.record), b = Samples(s.file);
    ASSERT_EQ(a.size(), src.size());
    ASSERT_EQ(b.size(), src.size());
    double err = 0, sig = 0;
    int worstFile = 0;
    for (size_t i = 0; i < src.size(); ++i) {
      err += double(a[i] - src[i]) * (a[i] - src[i]);
      sig += double(src[i]) * src[i];
      worstFile = std::max(worstFile, std::abs(int(a[i]) - int(b[i])));
    }
    EXPECT_GT(10 * std::log10(sig / err), 25.0) << channels;  // signal to noise, dB
    EXPECT_LE(worstFile, 64) << channels;
  }
}

TEST(FloorSounds, SameBytesEveryTimeAndReadableByBothReaders) {
  for (uint32_t i = 0; i < kKVFloorSoundCount; ++i) {
    const Bytes a = KVFloorSoundFile(i), b = KVFloorSoundFile(i);
    ASSERT_FALSE(a.empty()) << kKVFloorSoundNames[i];
    EXPECT_EQ(a, b) << kKVFloorSoundNames[i];
    const std::vector<int16_t> src = KVSynthesizeFloorSound(i);
    EXPECT_GT(src.size(), 4000u);
    RecordReader r(KVCreateXARecordDecoder(), a);
    ASSERT_TRUE(r->IsValid());
    EXPECT_EQ(r->GetFormat()->mnSamplesPerSec, 22050u);
    EXPECT_EQ(r->GetFormat()->mnChannels, 1);
    const std::vector<int16_t> back = Samples(r.ReadAll());
    ASSERT_EQ(back.size(), src.size());
    double err = 0, sig = 0;
    for (size_t k = 0; k < src.size(); ++k) {
      err += double(back[k] - src[k]) * (back[k] - src[k]);
      sig += double(src[k]) * src[k];
    }
    EXPECT_GT(10 * std::log10(sig / std::max(err, 1.0)), 15.0) << kKVFloorSoundNames[i];  // noise-like sounds fare worst
  }
  // The sounds differ from each other.
  EXPECT_NE(KVFloorSoundFile(0), KVFloorSoundFile(4));
}

using FloorSoundFiles = TempFolder;
TEST_F(FloorSoundFiles, WritingTwiceGivesIdenticalFiles) {
  ASSERT_TRUE(KVWriteFloorSounds((mDir / "a").string()));
  ASSERT_TRUE(KVWriteFloorSounds((mDir / "b").string()));
  for (const char* name : kKVFloorSoundNames) {
    auto read = [](const std::filesystem::path& p) {
      std::ifstream f(p, std::ios::binary);
      return Bytes(std::istreambuf_iterator<char>(f), {});
    };
    const Bytes a = read(mDir / "a" / name);
    EXPECT_FALSE(a.empty()) << name;
    EXPECT_EQ(a, read(mDir / "b" / name)) << name;
  }
}

// ---- WAVE file reader ------------------------------------------------------------------------------

using WaveReader = TempFolder;

TEST_F(WaveReader, ReadsPcmAndRefusesOtherFormsWithTheirErrors) {
  Bytes data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  auto* w = Named<cKVWaveFileReader>(Write("ok.wav", WaveImage(16, 1, data, 1000)));
  ASSERT_TRUE(w->Open());
  EXPECT_EQ(w->GetLength(), 1000u);
  EXPECT_EQ(w->GetFormat()->mnChannels, 2);
  EXPECT_EQ(w->GetFormat()->mnExtraSize, 0);
  EXPECT_EQ(ReadStream(w, 333), data);
  ASSERT_TRUE(w->Rewind());
  uint32_t size = 0;
  uint8_t* all = w->ReadAll(&size);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(Bytes(all, all + size), data);
  delete[] all;
  const void* locked = nullptr;
  ASSERT_TRUE(w->Lock(&locked, &size));
  EXPECT_EQ(size, 1000u);
  EXPECT_TRUE(w->IsLocked());
  w->Close();  // ends the lock
  EXPECT_FALSE(w->IsLocked());
  w->Release();

  Bytes notRiff = WaveImage(16, 1, data, 1000);
  std::memcpy(notRiff.data(), "RIFX", 4);
  Bytes notWave = WaveImage(16, 1, data, 1000);
  std::memcpy(notWave.data() + 8, "AVI ", 4);
  Bytes noData = WaveImage(16, 1, data, 1000);
  std::memcpy(noData.data() + 36, "dat_", 4);
  // A data chunk that claims more than the file holds is cut to the file (so ReadAll never
  // asks for more than the file).
  auto* past = Named<cKVWaveFileReader>(Write("past.wav", WaveImage(16, 1, data, 0x7FFFFF00)));
  ASSERT_TRUE(past->Open());
  EXPECT_EQ(past->GetLength(), 1000u);
  uint8_t* cut = past->ReadAll(&size);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(Bytes(cut, cut + size), data);
  delete[] cut;
  past->Release();
  struct Case {
    const char* name;
    Bytes image;
    sint32 error;
  };
  const Case cases[] = {
      {"tag 2", WaveImage(16, 2, data, 1000), 3},
      {"fmt of 14 bytes", WaveImage(14, 1, data, 1000), 3},
      {"not RIFF", notRiff, 3},
      {"not WAVE", notWave, 3},
      {"no data chunk", noData, 5},
      {"too short for a chunk", Bytes{'R', 'I', 'F', 'F'}, 5},
  };
  for (const Case& c : cases) {
    auto* r = Named<cKVWaveFileReader>(Write("bad.wav", c.image));
    EXPECT_FALSE(r->Open()) << c.name;
    EXPECT_EQ(r->GetError(), c.error) << c.name;
    EXPECT_EQ(r->ReadAll(&size), nullptr) << c.name;
    r->Release();
  }
  auto* missing = Named<cKVWaveFileReader>((mDir / "none.wav").string());
  EXPECT_FALSE(missing->Open());
  EXPECT_EQ(missing->GetError(), 4);
  missing->Release();
}

class cTestDirector final : public cJQCOMDirector {
 public:
  uint32 GetDirectorId() override { return 0x12345678; }
};

TEST(SoundReaderClasses, FileReadersAreMadeByClassId) {
  cTestDirector director;
  KVRegisterSoundReaderClasses(director);
  for (uint32_t clsid : {kCLSIDKVXAFileReader, kCLSIDKVWaveFileReader}) {
    void* out = nullptr;
    ASSERT_TRUE(director.CreateObject(clsid, kIIDSoundStream, &out)) << std::hex << clsid;
    auto* s = static_cast<cIKVSoundStream*>(out);
    EXPECT_TRUE(s->SetName("x"));
    s->Release();
  }
}

// ---- UTM0 --------------------------------------------------------------------------------------------

Bytes UtmRecord(const Bytes& data, uint32_t decoded, uint32_t formatLength = 20) {
  Bytes b;
  AddTag(b, "UTM0");
  Add32(b, decoded);
  Add32(b, formatLength);
  Add16(b, 1);
  Add16(b, 1);
  Add32(b, 22050);
  Add32(b, 44100);
  Add16(b, 2);
  Add16(b, 16);
  Add32(b, 0);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Frames of a fixed coefficient set, each with a few pulses that differ from frame to frame.
Bytes LpcFrames(uint32_t count) {
  cLpcBitWriter w;
  w.Header(false, 0, 3, 5);
  for (uint32_t f = 0; f < count; ++f) {
    const uint32_t six[4] = {24, 20, 36, 30};  // the first below the threshold: variable code
    const uint32_t five[8] = {18, 14, 16, 17, 15, 16, 16, 16};
    w.Coefficients(six, five);
    for (uint32_t s = 0; s < 4; ++s) {
      w.Subframe(20 + f % 50, 7, 10 + (f + s) % 6);
      const uint32_t at = (f * 13 + s * 29) % 100;
      w.Zeros0(at).Small(f % 2 ? 1 : -1).Zeros0(107 - at);
    }
  }
  return w.Bytes();
}

TEST(UtmDecoder, ChunkedReadsGiveTheSameSamplesAsOneRead) {
  const uint32_t frames = 40;  // 34,560 bytes: 32,768 is not a whole number of frames
  const Bytes record = UtmRecord(LpcFrames(frames), frames * 864);
  RecordReader one(KVCreateUtmDecoder(), record);
  ASSERT_TRUE(one->IsValid());
  EXPECT_EQ(one->GetLength(), frames * 864);
  Bytes buf(frames * 864 + 100);
  ASSERT_EQ(one->Read(buf.data(), uint32_t(buf.size())), frames * 864);
  buf.resize(frames * 864);
  EXPECT_EQ(one->Read(buf.data() + 0, 2), 0u);  // the decoded size is used up
  buf.resize(frames * 864);
  RecordReader chunks(KVCreateUtmDecoder(), record);
  EXPECT_EQ(chunks.ReadAll(32768), buf);
  // Odd counts are cut to even.
  RecordReader odd(KVCreateUtmDecoder(), record);
  uint8_t b[5];
  EXPECT_EQ(odd->Read(b, 5), 4u);
  EXPECT_EQ(std::memcmp(b, buf.data(), 4), 0);
  // Rewind starts again from the header.
  ASSERT_TRUE(odd->Rewind());
  EXPECT_EQ(odd.ReadAll(1000), buf);
  // The samples match a direct decode rounded to nearest.
  nJQSound::LpcFrameDecoder d;
  const Bytes data = LpcFrames(frames);
  ASSERT_EQ(d.Open(data.data(), data.size(), frames * 432), 0);
  std::vector<float> y(frames * 432);
  ASSERT_EQ(d.Decode(y.data(), frames * 432), frames * 432);
  const std::vector<int16_t> s = Samples(buf);
  for (size_t i = 0; i < y.size(); ++i) ASSERT_EQ(s[i], int16_t(std::nearbyint(y[i]))) << i;
}

TEST(UtmDecoder, HeadsThatDoNotFitAreRefused) {
  const Bytes data = LpcFrames(1);
  Bytes badTag = UtmRecord(data, 864);
  badTag[3] = '1';
  Bytes shortHead = UtmRecord(data, 864);
  shortHead.resize(31);
  for (const Bytes& bad : {UtmRecord(data, 864, 18), badTag, shortHead, UtmRecord(Bytes{}, 864), Bytes{}}) {
    RecordReader r(KVCreateUtmDecoder(), bad);
    EXPECT_FALSE(r->IsValid());
    uint8_t b[8];
    EXPECT_EQ(r->Read(b, 8), 0u);
  }
}

// A frame whose sample `at` is v x step[index], everything else zero.
Bytes PulseFrame(uint32_t q0, uint32_t r, uint32_t index, const std::string& code, uint32_t at) {
  cLpcBitWriter w;
  w.Header(false, 0, q0, r).ZeroCoefficients();
  w.Subframe(0, 0, index).Zeros0(at).Code(code).Code("00").Zeros0(106 - at);
  for (int s = 1; s < 4; ++s) w.Subframe(0, 0, 0).Zeros0(108);
  return w.Bytes();
}

TEST(UtmDecoder, OutOfRangeSamplesAndShortDataSpoilTheStream) {
  // Find a step and small value that land beyond +65,536 but whose low 17 bits lie inside
  // the 16-bit range (what a 17-bit test would let through wrapped).
  nJQSound::LpcFrameDecoder probe;
  cLpcBitWriter h;
  h.Header(false, 0, 15, 63);
  ASSERT_EQ(probe.Open(h.Bytes().data(), h.Bytes().size(), 0), 0);
  uint32_t index = 64, value = 0;
  for (uint32_t i = 0; i < 64 && index == 64; ++i)
    for (uint32_t v = 2; v <= 6; ++v) {
      const double y = double(probe.Steps()[i]) * v;
      if (y > 65536.0 + 100 && y < 65536.0 + 30000) {
        index = i;
        value = v;
        break;
      }
    }
  ASSERT_LT(index, 64u);
  const std::string code = std::string(value, '1') + "01";  // +value from state 0
  for (uint32_t at : {10u, 0u}) {
    RecordReader r(KVCreateUtmDecoder(), UtmRecord(PulseFrame(15, 63, index, code, at), 864));
    ASSERT_TRUE(r->IsValid());
    Bytes buf(100, 0x55);
    EXPECT_EQ(r->Read(buf.data(), 100), 2 * (at + 1));
    EXPECT_EQ(buf, Bytes(100, 0));
    buf.assign(100, 0x55);
    EXPECT_EQ(r->Read(buf.data(), 100), 0u);
    EXPECT_EQ(buf, Bytes(100, 0));
    EXPECT_TRUE(static_cast<cKVUtmDecoder*>(r.reader)->IsBad());
  }
  // A frame that runs past the data: bad, with what came before it.
  Bytes two = LpcFrames(2);
  two.resize(two.size() - 3);
  RecordReader cut(KVCreateUtmDecoder(), UtmRecord(two, 2 * 864));
  ASSERT_TRUE(cut->IsValid());
  Bytes buf(2 * 864, 0x55);
  EXPECT_EQ(cut->Read(buf.data(), uint32_t(buf.size())), 0u + 0u + 864u);
  EXPECT_EQ(buf, Bytes(2 * 864, 0));
  // A decoded size beyond the frames: the data is used up, the stream is not bad.
  RecordReader longer(KVCreateUtmDecoder(), UtmRecord(LpcFrames(2), 10 * 864));
  EXPECT_EQ(longer.ReadAll(1000).size(), 2u * 864);
  EXPECT_FALSE(static_cast<cKVUtmDecoder*>(longer.reader)->IsBad());
}

// ---- Differential decoding -----------------------------------------------------------------------
// Small decoders written from the format rules alone, run beside the readers on hand-made and
// seeded random inputs: the readers must give the same bytes, the same length and the same
// error, whatever the piece size of the reads.

struct Lcg {
  uint32_t state;
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }
  Bytes Fill(size_t n) {
    Bytes b(n);
    for (uint8_t& x : b) x = uint8_t(Next());
    return b;
  }
};

uint32_t Le32At(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}
uint16_t Le16At(const Bytes& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

// XA: 24 header bytes, then frames of 15 bytes per channel (a head byte per channel: predictor
// pair in the high nibble, shift in the low; then 14 bytes per channel interleaved, two signed
// nibbles each, high first). A head with a pair above 3 ends the data as corrupt (error 3); a
// partial frame ends it quietly; the output is cut to the decoded size. Values saturate to 16
// bits and the saturated value is the history: kept as float and rounded to nearest, or kept
// as an integer rounded down.
struct XAResult {
  Bytes pcm;
  sint32 error = 0;
};
XAResult ReferenceXA(const Bytes& image, bool floatHistory) {
  static const float c1[4] = {0.0f, 0.9375f, 1.796875f, 1.53125f};
  static const float c2[4] = {0.0f, 0.0f, -0.8125f, -0.859375f};
  XAResult r;
  const uint32_t decoded = Le32At(image, 4);
  const uint32_t channels = Le16At(image, 10);
  const size_t frameBytes = 15 * channels;
  float lastF[2] = {}, prevF[2] = {};
  int32_t lastI[2] = {}, prevI[2] = {};
  std::vector<int16_t> out;
  for (size_t at = 24; at + frameBytes <= image.size() && out.size() * 2 < decoded; at += frameBytes) {
    bool corrupt = false;
    for (uint32_t c = 0; c < channels; ++c) corrupt |= (image[at + c] >> 4) > 3;
    if (corrupt) {
      r.error = 3;
      break;
    }
    std::vector<int16_t> frame(28 * channels);
    for (uint32_t c = 0; c < channels; ++c) {
      const uint32_t k = image[at + c] >> 4, shift = image[at + c] & 15;
      const int32_t scale = shift <= 12 ? 1 << (12 - shift) : 0;
      for (uint32_t i = 0; i < 28; ++i) {
        const uint8_t byte = image[at + channels + (i / 2) * channels + c];
        int32_t nibble = i % 2 == 0 ? byte >> 4 : byte & 15;
        if (nibble >= 8) nibble -= 16;
        int16_t v;
        if (floatHistory) {
          float y = c1[k] * lastF[c] + c2[k] * prevF[c] + float(nibble * scale);
          y = std::min(32767.0f, std::max(-32768.0f, y));
          prevF[c] = lastF[c];
          lastF[c] = y;
          v = int16_t(std::nearbyint(y));
        } else {
          const double y = double(c1[k]) * lastI[c] + double(c2[k]) * prevI[c] + double(nibble * scale);
          const int32_t down = int32_t(std::min(32767.0, std::max(-32768.0, std::floor(y))));
          prevI[c] = lastI[c];
          lastI[c] = down;
          v = int16_t(down);
        }
        frame[i * channels + c] = v;
      }
    }
    out.insert(out.end(), frame.begin(), frame.end());
  }
  r.pcm.resize(out.size() * 2);
  if (!out.empty()) std::memcpy(r.pcm.data(), out.data(), r.pcm.size());
  if (r.pcm.size() > decoded) r.pcm.resize(decoded);
  return r;
}

// A random XA image: `frames` frames of random heads (pairs 0..3, every shift; a corrupt
// head at `corruptAt` when that is a frame), random data, `tail` stray bytes and the decoded
// size given.
Bytes RandomXA(Lcg& rng, uint16_t channels, uint32_t frames, uint32_t tail, uint32_t decoded, uint32_t rate,
               uint32_t corruptAt = ~0u) {
  Bytes b = {'X', 'A', uint8_t(rng.Next()), uint8_t(rng.Next())};
  Add32(b, decoded);
  Add16(b, 1);
  Add16(b, channels);
  Add32(b, rate);
  Add32(b, rng.Next());            // byte rate: not what channels x bits give
  Add16(b, uint16_t(rng.Next()));  // nor the block alignment
  Add16(b, 16);
  for (uint32_t f = 0; f < frames; ++f) {
    Bytes frame = rng.Fill(15 * channels);
    for (uint32_t c = 0; c < channels; ++c) frame[c] = uint8_t((rng.Below(4) << 4) | rng.Below(16));
    if (f == corruptAt) frame[rng.Below(channels)] = uint8_t(((4 + rng.Below(12)) << 4) | rng.Below(16));
    b.insert(b.end(), frame.begin(), frame.end());
  }
  const Bytes stray = rng.Fill(tail);
  b.insert(b.end(), stray.begin(), stray.end());
  return b;
}

const uint32_t kPieces[] = {1, 2, 3, 7, 55, 56, 57, 112, 113, 3839, 3840, 3841, 1u << 20};

TEST_F(XAReaders, BothReadersMatchTheReferenceInEveryPieceSize) {
  Lcg rng{20261220};
  struct Case {
    std::string name;
    Bytes image;
  };
  std::vector<Case> cases;
  for (uint16_t channels : {1, 2}) {
    const uint32_t fb = 15u * channels, pcm = 56u * channels;
    const uint32_t perBlock = 3840 / fb;
    const std::string ch = channels == 1 ? "mono " : "stereo ";
    // Hand-made shapes: block boundaries, a partial last frame, decoded sizes that cut inside a
    // frame, stop one frame short, or promise more than the data holds, huge rates.
    cases.push_back({ch + "one frame", RandomXA(rng, channels, 1, 0, pcm, 22050)});
    cases.push_back({ch + "one block", RandomXA(rng, channels, perBlock, 0, perBlock * pcm, 44100)});
    cases.push_back({ch + "a block and one frame", RandomXA(rng, channels, perBlock + 1, 0, (perBlock + 1) * pcm, 8000)});
    cases.push_back({ch + "three blocks, partial frame", RandomXA(rng, channels, 3 * perBlock, fb - 1, 3 * perBlock * pcm + pcm, 11025)});
    cases.push_back({ch + "odd decoded size", RandomXA(rng, channels, 5, 3, 3 * pcm + 17, 0xFFFFFFFFu)});
    cases.push_back({ch + "decoded size a frame short", RandomXA(rng, channels, 9, 0, 8 * pcm, 1)});
    cases.push_back({ch + "decoded size past the data", RandomXA(rng, channels, perBlock + 3, 5, 0xFFFFFFF0u, 0)});
    cases.push_back({ch + "decoded size 0", RandomXA(rng, channels, 4, 0, 0, 22050)});
    cases.push_back({ch + "no frames", RandomXA(rng, channels, 0, fb - 1, pcm, 22050)});
    cases.push_back({ch + "corrupt in the second block", RandomXA(rng, channels, 2 * perBlock, 0, 2 * perBlock * pcm, 22050, perBlock + 2)});
    cases.push_back({ch + "corrupt after the decoded size", RandomXA(rng, channels, 6, 0, 3 * pcm, 22050, 3)});
    cases.push_back({ch + "corrupt frame the decoded size cuts", RandomXA(rng, channels, 6, 0, 3 * pcm + 1, 22050, 3)});
    // Seeded random shapes.
    for (int i = 0; i < 12; ++i) {
      const uint32_t frames = rng.Below(3 * perBlock + 10);
      const uint32_t corrupt = i % 3 == 0 ? rng.Below(frames + 1) : ~0u;
      uint32_t decoded = frames * pcm;
      switch (i % 4) {
        case 1: decoded = rng.Below(decoded + 1); break;
        case 2: decoded += rng.Below(3 * pcm); break;
        default: break;
      }
      cases.push_back({ch + "random " + std::to_string(i),
                       RandomXA(rng, channels, frames, rng.Below(fb), decoded, rng.Next(), corrupt)});
    }
  }
  for (const Case& c : cases) {
    const XAResult wantRecord = ReferenceXA(c.image, true), wantFile = ReferenceXA(c.image, false);
    for (uint32_t piece : kPieces) {
      const BothXA s = ReadBoth(*this, c.image, piece);
      ASSERT_TRUE(s.recordValid && s.fileValid) << c.name;
      ASSERT_EQ(s.record.size(), wantRecord.pcm.size()) << c.name << " piece " << piece;
      ASSERT_EQ(s.file.size(), wantFile.pcm.size()) << c.name << " piece " << piece;
      ASSERT_TRUE(s.record == wantRecord.pcm) << c.name << " piece " << piece;
      ASSERT_TRUE(s.file == wantFile.pcm) << c.name << " piece " << piece;
      EXPECT_EQ(s.recordError, wantRecord.error) << c.name << " piece " << piece;
      EXPECT_EQ(s.fileError, wantFile.error) << c.name << " piece " << piece;
    }
    // The header's fields are the format, as they stand.
    RecordReader r(KVCreateXARecordDecoder(), c.image);
    ASSERT_TRUE(r->IsValid());
    EXPECT_EQ(r->GetLength(), Le32At(c.image, 4)) << c.name;
    EXPECT_EQ(r->GetFormat()->mnSamplesPerSec, Le32At(c.image, 12)) << c.name;
    EXPECT_EQ(r->GetFormat()->mnAvgBytesPerSec, Le32At(c.image, 16)) << c.name;
    EXPECT_EQ(r->GetFormat()->mnBlockAlign, Le16At(c.image, 20)) << c.name;
    // The whole data can be locked exactly when the frames hold the decoded size.
    const void* whole = nullptr;
    uint32_t size = 0;
    const bool full = wantRecord.pcm.size() == Le32At(c.image, 4);
    ASSERT_EQ(r->Lock(&whole, &size), full) << c.name;
    if (full) {
      EXPECT_EQ(Bytes(static_cast<const uint8_t*>(whole), static_cast<const uint8_t*>(whole) + size), wantRecord.pcm)
          << c.name;
      r->Unlock();
    }
  }
}

// Rewinding anywhere, also in the middle of a frame and of a block, starts the same samples
// again.
TEST_F(XAReaders, RewindInTheMiddleGivesTheSameSamplesAgain) {
  Lcg rng{77};
  for (uint16_t channels : {1, 2}) {
    const Bytes image = RandomXA(rng, channels, 300, 0, 300u * 56 * channels, 22050);
    const XAResult want = ReferenceXA(image, true), wantFile = ReferenceXA(image, false);
    RecordReader rec(KVCreateXARecordDecoder(), image);
    auto* f = Named<cKVXAFileReader>(Write("r.xa", image));
    ASSERT_TRUE(f->Open());
    for (uint32_t stop : {1u, 57u, 3840u * 2 + 5, 14000u}) {
      Bytes junk(stop);
      ASSERT_EQ(rec->Read(junk.data(), stop), stop);
      ASSERT_EQ(f->Read(junk.data(), stop), stop);
      ASSERT_TRUE(rec->Rewind());
      ASSERT_TRUE(f->Rewind());
      EXPECT_EQ(rec->GetPosition(), 0u);
      EXPECT_TRUE(rec.ReadAll(1000) == want.pcm) << stop;
      EXPECT_TRUE(ReadStream(f, 999) == wantFile.pcm) << stop;
      ASSERT_TRUE(rec->Rewind());
      ASSERT_TRUE(f->Rewind());
    }
    f->Release();
  }
}

// RIFF/WAVE: chunks of a tag, a 32-bit size and a body padded to an even size, inside a
// "RIFF" "WAVE" form. The "fmt " body starts with the format record; the "data" body holds
// the samples as stored (8-bit unsigned or 16-bit signed, interleaved), so the reference of
// both readers is the body of the first "data" chunk after "fmt ".
struct WaveCase {
  std::string name;
  Bytes image;
  Bytes data;          // what the readers deliver
  Bytes fileData;      // what the file reader delivers
  Bytes format;        // the fmt body (its first bytes are the format record)
};

Bytes ChunkOf(const char* tag, uint32_t sizeField, const Bytes& body, bool pad = true) {
  Bytes b;
  AddTag(b, tag);
  Add32(b, sizeField);
  b.insert(b.end(), body.begin(), body.end());
  if (pad && (body.size() & 1)) b.push_back(0xA5);  // a pad byte that is not silence
  return b;
}

Bytes FormatBody(Lcg& rng, uint16_t channels, uint16_t bits, uint32_t rate, uint32_t size) {
  Bytes f;
  Add16(f, 1);
  Add16(f, channels);
  Add32(f, rate);
  Add32(f, rng.Next());  // byte rate and block alignment need not agree with channels x bits
  Add16(f, uint16_t(rng.Below(9)));
  Add16(f, bits);
  while (f.size() < size) f.push_back(uint8_t(rng.Next()));
  f.resize(size);
  return f;
}

// The form of the chunks; `dataBody` gets the offset of the body of chunk `dataIndex`.
Bytes Form(const std::vector<Bytes>& chunks, size_t dataIndex, size_t& dataBody, int32_t sizeSlack = 0) {
  Bytes body;
  AddTag(body, "WAVE");
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (i == dataIndex) dataBody = 8 + body.size() + 8;
    body.insert(body.end(), chunks[i].begin(), chunks[i].end());
  }
  Bytes b;
  AddTag(b, "RIFF");
  Add32(b, uint32_t(int32_t(body.size()) + sizeSlack));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

std::vector<WaveCase> WaveCases() {
  Lcg rng{4242};
  std::vector<WaveCase> cases;
  const Bytes list = ChunkOf("LIST", 13, rng.Fill(13));
  const Bytes fact = ChunkOf("fact", 4, rng.Fill(4));
  const Bytes cue = ChunkOf("cue ", 27, rng.Fill(27));
  struct Shape {
    uint16_t channels, bits;
    uint32_t fmtSize, dataSize;
  };
  const Shape shapes[] = {{1, 8, 16, 1001}, {2, 8, 18, 998}, {1, 16, 17, 1002}, {2, 16, 40, 4003}, {2, 16, 19, 1},
                          {1, 16, 20, 0}};
  for (const Shape& sh : shapes) {
    const std::string what = std::to_string(sh.channels) + "ch " + std::to_string(sh.bits) + "bit fmt " +
                             std::to_string(sh.fmtSize) + " data " + std::to_string(sh.dataSize);
    const Bytes fmtBody = FormatBody(rng, sh.channels, sh.bits, 1 + rng.Below(200000), sh.fmtSize);
    const Bytes fmt = ChunkOf("fmt ", sh.fmtSize, fmtBody);
    const Bytes data = rng.Fill(sh.dataSize);
    const Bytes dataChunk = ChunkOf("data", sh.dataSize, data);
    // The record reader takes a size field of 0 for the rest of the record; the file reader
    // for an empty sound.
    auto add = [&](const std::string& name, const Bytes& image, size_t dataBody, uint32_t declared) {
      const Bytes body = declared == 0 ? Bytes(image.begin() + long(dataBody), image.end())
                                       : Bytes(image.begin() + long(dataBody), image.begin() + long(dataBody + declared));
      const Bytes exact(image.begin() + long(dataBody), image.begin() + long(dataBody + declared));
      cases.push_back({what + ", " + name, image, body, exact, fmtBody});
    };
    size_t at = 0;
    Bytes image = Form({fmt, dataChunk}, 1, at);
    add("plain", image, at, sh.dataSize);
    image = Form({list, fmt, fact, cue, dataChunk, list}, 4, at);
    add("extra chunks around", image, at, sh.dataSize);
    image = Form({fmt, cue, list, fact, dataChunk}, 4, at);
    add("extra chunks between", image, at, sh.dataSize);
    image = Join({Form({fmt, dataChunk}, 1, at), rng.Fill(7)});
    add("junk after the form", image, at, sh.dataSize);
    // A data size field short of the bytes that follow: the field counts.
    if (sh.dataSize > 2) {
      const uint32_t less = sh.dataSize - 1 - rng.Below(sh.dataSize / 2);
      image = Form({fmt, ChunkOf("data", less, data, false)}, 1, at);
      add("data field short", image, at, less);
    }
  }
  return cases;
}

TEST(RecordWaveReader, MatchesTheChunkBodiesInEveryPieceSize) {
  for (const WaveCase& c : WaveCases()) {
    Bytes fmt(20, 0);
    std::memcpy(fmt.data(), c.format.data(), std::min<size_t>(20, c.format.size()));
    for (uint32_t piece : kPieces) {
      RecordReader r(KVCreateRecordWaveReader(), c.image);
      ASSERT_TRUE(r->IsValid()) << c.name;
      ASSERT_EQ(std::memcmp(r->GetFormat(), fmt.data(), 20), 0) << c.name;
      EXPECT_EQ(r->GetLength(), c.data.size()) << c.name;
      ASSERT_TRUE(r.ReadAll(piece) == c.data) << c.name << " piece " << piece;
      ASSERT_TRUE(r->Rewind());
      ASSERT_TRUE(r.ReadAll(piece) == c.data) << c.name << " again, piece " << piece;
    }
  }
}

// A-law and mu-law samples are 8-bit codes of a logarithmic curve: voices would play them as
// linear 8-bit PCM, a burst of noise. The record reader refuses them (as the file reader
// refuses every tag but PCM).
TEST(RecordWaveReader, CompandedSamplesAreRefusedNotPlayedAsLinearPcm) {
  Bytes data(200);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0xFF - i);  // mu-law codes near silence
  for (uint16_t tag : {uint16_t(1), uint16_t(6), uint16_t(7)}) {
    Bytes fmt = MonoFormat(16);
    fmt[0] = uint8_t(tag);
    const Bytes image = WaveForm({Chunk("fmt ", fmt), Chunk("fact", {200, 0, 0, 0}), Chunk("data", data)});
    RecordReader r(KVCreateRecordWaveReader(), image);
    EXPECT_EQ(r->IsValid(), tag == 1) << tag;
    cKVRawRecordStream* record = MakeRecord(image);
    cIKVSoundStream* chosen = KVOpenSoundRecordStream(record);
    EXPECT_EQ(chosen != nullptr, tag == 1) << tag;
    if (chosen) chosen->Release();
    record->Release();
  }
}

using WaveDifferential = TempFolder;
TEST_F(WaveDifferential, FileReaderMatchesTheChunkBodiesInEveryPieceSize) {
  for (const WaveCase& c : WaveCases()) {
    auto* w = Named<cKVWaveFileReader>(Write("d.wav", c.image));
    ASSERT_TRUE(w->Open()) << c.name << " error " << w->GetError();
    const sKVSoundFormat* f = w->GetFormat();
    EXPECT_EQ(f->mnChannels, Le16At(c.format, 2)) << c.name;
    EXPECT_EQ(f->mnSamplesPerSec, Le32At(c.format, 4)) << c.name;
    EXPECT_EQ(f->mnBitsPerSample, Le16At(c.format, 14)) << c.name;
    EXPECT_EQ(w->GetLength(), c.fileData.size()) << c.name;
    for (uint32_t piece : kPieces) {
      ASSERT_TRUE(w->Rewind()) << c.name;
      ASSERT_TRUE(ReadStream(w, piece) == c.fileData) << c.name << " piece " << piece;
    }
    uint32_t size = 0;
    uint8_t* all = w->ReadAll(&size);
    ASSERT_NE(all, nullptr) << c.name;
    EXPECT_TRUE(Bytes(all, all + size) == c.fileData) << c.name;
    delete[] all;
    w->Release();
  }
}

// The UTM0 reader beside a direct decode of the same bit stream: the same samples for every
// decoded size (inside a frame, odd, past the frames) and every even or odd piece size.
TEST(UtmDecoder, MatchesADirectDecodeForEveryDecodedSizeAndPiece) {
  const uint32_t frames = 5;
  const Bytes data = LpcFrames(frames);
  nJQSound::LpcFrameDecoder d;
  ASSERT_EQ(d.Open(data.data(), data.size(), frames * 432), 0);
  std::vector<float> y(frames * 432);
  ASSERT_EQ(d.Decode(y.data(), frames * 432), frames * 432);
  Bytes all(y.size() * 2);
  for (size_t i = 0; i < y.size(); ++i) {
    const int16_t v = int16_t(std::nearbyint(y[i]));
    std::memcpy(all.data() + 2 * i, &v, 2);
  }
  for (uint32_t decoded : {frames * 864, frames * 864 - 2, frames * 864 - 101, 864u + 2, 864u, 2u, 0u, 9 * 864u}) {
    const size_t want = std::min<size_t>(decoded & ~1u, all.size());
    for (uint32_t piece : {2u, 3u, 4u, 862u, 863u, 864u, 865u, 1000u, 1u << 20}) {
      RecordReader r(KVCreateUtmDecoder(), UtmRecord(data, decoded));
      ASSERT_TRUE(r->IsValid()) << decoded;
      EXPECT_EQ(r->GetLength(), decoded);
      const Bytes got = r.ReadAll(piece);
      ASSERT_EQ(got.size(), want) << decoded << " piece " << piece;
      ASSERT_TRUE(std::equal(got.begin(), got.end(), all.begin())) << decoded << " piece " << piece;
      EXPECT_FALSE(static_cast<cKVUtmDecoder*>(r.reader)->IsBad());
    }
  }
}

// The linear-predictive stream of a UTM0 record decoded from its rules, in double precision:
// a 15-bit header, then frames of 12 reflection indices and four 108-sample subframes (lag,
// gain, step, residual codes), the long-term predictor over 324 samples of history, and the
// all-pole synthesis in blocks of 12 with coefficients moving to the frame's values over the
// first four blocks. The direct-form coefficients are found from the lattice's impulse
// response. The bit reader runs on across frames (no continuous mode).
class cLpcReference {
 public:
  enum class eFrame { kOk, kEnded, kFailed };

  explicit cLpcReference(const Bytes& data) : mData(data), mnTotal(data.size() * 8) {
    mbHalf = Bit();
    mnThreshold = 32 - Bits(4);
    const uint32_t q0 = Bits(4), r = Bits(6);
    mSteps[0] = (q0 + 1) * 8.0;
    for (int i = 1; i < 64; ++i) mSteps[i] = mSteps[i - 1] * (1.04 + r * 0.001);
  }

  eFrame Frame(double* y) {
    if (mnTotal - std::min(mnTotal, mnAt) < 8) return eFrame::kEnded;
    static const double kTable[64] = {
        0,         -0.996776, -0.990327, -0.983879, -0.977431, -0.970982, -0.964534, -0.958085,
        -0.951637, -0.930754, -0.90496,  -0.879167, -0.853373, -0.827579, -0.801786, -0.775992,
        -0.750198, -0.724405, -0.698611, -0.670635, -0.619048, -0.56746,  -0.515873, -0.464286,
        -0.412698, -0.361111, -0.309524, -0.257937, -0.206349, -0.154762, -0.103175, -0.051587,
        0,         0.051587,  0.103175,  0.154762,  0.206349,  0.257937,  0.309524,  0.361111,
        0.412698,  0.464286,  0.515873,  0.56746,   0.619048,  0.670635,  0.698611,  0.724405,
        0.750198,  0.775992,  0.801786,  0.827579,  0.853373,  0.879167,  0.90496,   0.930754,
        0.951637,  0.958085,  0.964534,  0.970982,  0.977431,  0.983879,  0.990327,  0.996776};
    double target[12], delta[12];
    uint32_t first = 0;
    for (int i = 0; i < 12; ++i) {
      const uint32_t index = i < 4 ? Bits(6) : 16 + Bits(5);
      if (i == 0) first = index;
      target[i] = kTable[index];
      delta[i] = (target[i] - mK[i]) / 4;
    }
    const bool variable = first < mnThreshold;
    double* e = mExcitation + 324;
    for (int sub = 0; sub < 4; ++sub) {
      const uint32_t lag = Bits(8);
      const double gain = Bits(4) / 15.0;
      double scale = mSteps[Bits(6)];
      double res[108] = {};
      if (!mbHalf) {
        Residual(res, 0, 1, 108, variable);
      } else {
        const uint32_t phase = Bit(), fill = Bit();
        Residual(res, phase, 2, 54, variable);
        if (!fill) {
          auto at = [&res](int k) { return k < 0 || k >= 108 ? 0.0 : res[k]; };
          for (int k = 1 - int(phase); k < 108; k += 2)
            res[k] = 0.01803268 * (at(k - 5) + at(k + 5)) - 0.11459156 * (at(k - 3) + at(k + 3)) +
                     0.59738594 * (at(k - 1) + at(k + 1));
          scale /= 2;
        }
      }
      for (int k = 0; k < 108; ++k) {
        const int n = sub * 108 + k;
        const int back = n - 108 - int(lag);
        e[n] = scale * res[k] + gain * (back >= -324 ? e[back] : 0.0);
      }
    }
    if (mnAt > mnTotal) return eFrame::kFailed;
    for (int block = 0; block < 36; ++block) {
      if (block < 4)
        for (int i = 0; i < 12; ++i) mK[i] = block == 3 ? target[i] : mK[i] + delta[i];
      double c[12];
      Direct(c);
      for (int n = block * 12; n < block * 12 + 12; ++n) {
        double v = e[n];
        for (int k = 0; k < 12; ++k) v += c[k] * mY[k];
        for (int k = 11; k > 0; --k) mY[k] = mY[k - 1];
        mY[0] = v;
        y[n] = v;
      }
    }
    std::memmove(mExcitation, mExcitation + 432, 324 * sizeof(double));
    return eFrame::kOk;
  }

 private:
  uint32_t Bit() {
    const uint32_t b = mnAt < mnTotal ? (mData[mnAt / 8] >> (mnAt % 8)) & 1 : 0;
    ++mnAt;
    return b;
  }
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= Bit() << i;
    return v;
  }
  int Signed(int magnitude) { return Bit() ? magnitude : -magnitude; }
  int Large() {
    int ones = 0;
    while (Bit()) ++ones;  // past the data's end bits read 0
    return Signed(7 + ones);
  }

  // `count` values at first, first + stride, ...
  void Residual(double* res, uint32_t first, uint32_t stride, uint32_t count, bool variable) {
    uint32_t state = 0;
    for (uint32_t i = 0; i < count;) {
      int v = 0;
      uint32_t zeros = 0;
      if (!variable) {
        v = Bit() ? (Bit() ? 2 : -2) : 0;
      } else if (state == 0) {
        if (!Bit()) {
          v = Bit() ? -1 : 0;
        } else if (!Bit()) {
          v = 1;
        } else {
          int ones = 2;
          while (ones < 8 && Bit()) ++ones;
          if (ones == 8) {
            zeros = Bits(6) + 7;
          } else {
            v = ones == 7 ? Large() : Signed(ones);
            state = 1;
          }
        }
      } else {
        int ones = 0;
        while (ones < 7 && Bit()) ++ones;
        if (ones == 0) {
          v = Bit() ? Signed(1) : 0;
          state = 0;
        } else if (ones == 7) {
          zeros = Bits(6) + 7;
          state = 0;
        } else {
          v = ones == 6 ? Large() : Signed(ones + 1);
        }
      }
      if (zeros) {
        i += zeros;
        continue;
      }
      res[first + i * stride] = v;
      ++i;
    }
  }

  // y[n] = e[n] + sum c[k] y[n - 1 - k], from the lattice's impulse response.
  void Direct(double* c) const {
    double b[12] = {}, h[13];
    for (int n = 0; n <= 12; ++n) {
      double f = n == 0 ? 1.0 : 0.0, fs[12];
      for (int m = 11; m >= 0; --m) {
        f -= mK[m] * b[m];
        fs[m] = f;
      }
      for (int m = 11; m > 0; --m) b[m] = b[m - 1] + mK[m - 1] * fs[m - 1];
      b[0] = fs[0];
      h[n] = fs[0];
    }
    for (int n = 1; n <= 12; ++n) {
      double v = h[n];
      for (int k = 1; k < n; ++k) v -= c[k - 1] * h[n - k];
      c[n - 1] = v;
    }
  }

  const Bytes& mData;
  size_t mnTotal, mnAt = 0;
  bool mbHalf = false;
  uint32_t mnThreshold = 32;
  double mSteps[64];
  double mK[12] = {}, mY[12] = {};
  double mExcitation[324 + 432] = {};
};

TEST(UtmDecoder, MatchesAReferenceDecoderOnSeededRandomStreams) {
  Lcg rng{31337};
  int compared = 0, spoiled = 0;
  for (int round = 0; round < 40; ++round) {
    const bool half = round % 2 == 1;
    cLpcBitWriter w;
    w.Header(half, rng.Below(16), rng.Below(2), rng.Below(4));
    const uint32_t bytes = 200 + rng.Below(3000);
    for (uint32_t i = 0; i < bytes; ++i) w.Field(rng.Next() & 0xFF, 8);
    const Bytes data = w.Bytes();
    const uint32_t frames = 40;
    RecordReader r(KVCreateUtmDecoder(), UtmRecord(data, frames * 864));
    ASSERT_TRUE(r->IsValid());
    cLpcReference ref(data);
    double want[432];
    for (uint32_t f = 0; f < frames; ++f) {
      const cLpcReference::eFrame status = ref.Frame(want);
      Bytes got(864, 0x55);
      const uint32_t n = r->Read(got.data(), 864);
      const bool bad = static_cast<cKVUtmDecoder*>(r.reader)->IsBad();
      const std::string where = "round " + std::to_string(round) + " frame " + std::to_string(f);
      if (status == cLpcReference::eFrame::kEnded) {
        EXPECT_EQ(n, 0u) << where;
        EXPECT_FALSE(bad) << where;
        break;
      }
      if (status == cLpcReference::eFrame::kFailed) {
        EXPECT_TRUE(bad) << where;
        EXPECT_EQ(got, Bytes(864, 0)) << where;
        break;
      }
      double peak = 0;
      for (double v : want) peak = std::max(peak, std::fabs(v));
      const double tolerance = 2.0 + 2e-3 * peak;
      // A sample beyond the 16-bit range spoils the stream there; near the limit the two
      // precisions may fall either side of it.
      int near = -1, beyond = -1;
      for (int i = 431; i >= 0; --i) {
        if (std::fabs(want[i]) > 32767.5 - tolerance) near = i;
        if (std::fabs(want[i]) > 32767.5 + tolerance) beyond = i;
      }
      if (beyond >= 0) {
        EXPECT_TRUE(bad) << where;
        EXPECT_GE(n, 2u * (near + 1)) << where;
        EXPECT_LE(n, 2u * (beyond + 1)) << where;
        EXPECT_EQ(got, Bytes(864, 0)) << where;
        ++spoiled;
        break;
      }
      if (near >= 0) break;
      ASSERT_FALSE(bad) << where;
      ASSERT_EQ(n, 864u) << where;
      const std::vector<int16_t> s = Samples(got);
      for (int i = 0; i < 432; ++i) ASSERT_NEAR(s[i], want[i], tolerance) << where << " sample " << i;
      ++compared;
    }
  }
  // The streams are not all cut short, and some run out of range.
  EXPECT_GT(compared, 200);
  EXPECT_GT(spoiled, 0);
}


// ---- Sound files as editors write them ----------------------------------------------------------
// A small RIFF writer: chunks in any order, odd bodies with or without their pad byte, any
// size field (past the end, 0, 0xFFFFFFFF) and any RIFF size. The reference of what a reader
// delivers is the data chunk's body as the file holds it, cut where the file ends.

struct RiffPart {
  const char* tag;
  Bytes body;
  int64_t sizeField = -1;  // -1: the body's size
  bool pad = true;         // an odd body is followed by its pad byte
};
struct RiffImage {
  Bytes bytes;
  std::vector<size_t> bodies;  // file offset of each part's body
};
RiffImage MakeRiff(const std::vector<RiffPart>& parts, int64_t riffSize = -1) {
  RiffImage r;
  AddTag(r.bytes, "RIFF");
  Add32(r.bytes, 0);
  AddTag(r.bytes, "WAVE");
  for (const RiffPart& p : parts) {
    AddTag(r.bytes, p.tag);
    Add32(r.bytes, p.sizeField < 0 ? uint32_t(p.body.size()) : uint32_t(p.sizeField));
    r.bodies.push_back(r.bytes.size());
    r.bytes.insert(r.bytes.end(), p.body.begin(), p.body.end());
    if (p.pad && (p.body.size() & 1)) r.bytes.push_back(0);
  }
  const uint32_t size = riffSize < 0 ? uint32_t(r.bytes.size() - 8) : uint32_t(riffSize);
  for (int i = 0; i < 4; ++i) r.bytes[4 + i] = uint8_t(size >> (8 * i));
  return r;
}

// A "fmt " body: the format record, cbSize, and the extensible part (valid bits, channel
// mask, sub-format GUID xxxxxxxx-0000-0010-8000-00AA00389B71), cut or padded to `size`.
struct FmtSpec {
  uint16_t tag = 1, channels = 1, bits = 16;
  uint32_t rate = 22050;
  uint32_t size = 16;
  uint16_t cbSize = 0;
  uint16_t subFormat = 1;
  uint32_t mask = 0;
};
Bytes FmtBody(const FmtSpec& f) {
  Bytes b;
  const uint32_t block = f.channels * ((f.bits + 7u) / 8u);
  Add16(b, f.tag);
  Add16(b, f.channels);
  Add32(b, f.rate);
  Add32(b, f.rate * block);
  Add16(b, uint16_t(block));
  Add16(b, f.bits);
  Add16(b, f.cbSize);
  Add16(b, f.bits);
  Add32(b, f.mask);
  Add32(b, f.subFormat);
  for (uint8_t x : {0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}) b.push_back(x);
  b.resize(f.size, 0);
  return b;
}
FmtSpec Extensible(uint16_t subFormat, uint16_t channels, uint16_t bits, uint32_t mask) {
  FmtSpec f;
  f.tag = 0xFFFE;
  f.channels = channels;
  f.bits = bits;
  f.size = 40;
  f.cbSize = 22;
  f.subFormat = subFormat;
  f.mask = mask;
  return f;
}

struct EditorCase {
  std::string name;
  RiffImage riff;
  size_t dataPart;   // which part is the data chunk
  uint32_t want;     // data bytes the readers deliver (the reference is the body's first bytes)
  FmtSpec fmt;
};

FmtSpec PcmFmt(uint16_t channels, uint16_t bits, uint32_t rate, uint32_t size = 16, uint16_t cbSize = 0) {
  FmtSpec f;
  f.channels = channels;
  f.bits = bits;
  f.rate = rate;
  f.size = size;
  f.cbSize = cbSize;
  return f;
}

std::vector<EditorCase> EditorCases() {
  Lcg rng{19990204};
  std::vector<EditorCase> cases;
  // An INFO list with a software name of odd length and its pad byte.
  Bytes info = {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 9, 0, 0, 0};
  for (char c : std::string("Editor 3")) info.push_back(uint8_t(c));
  info.insert(info.end(), {0, 0});
  const Bytes cue = rng.Fill(28), smpl = rng.Fill(60), bext = rng.Fill(603), junk(28, 0), fact = {0x2C, 1, 0, 0};
  const Bytes data = rng.Fill(601);
  auto add = [&](const std::string& name, const std::vector<RiffPart>& parts, const FmtSpec& f, int64_t riffSize = -1) {
    size_t at = 0;
    while (std::string(parts[at].tag) != "data") ++at;
    cases.push_back({name, MakeRiff(parts, riffSize), at, uint32_t(data.size()), f});
  };
  // Every layout with 16-bit mono; then every sample shape in a plain layout.
  const FmtSpec mono = PcmFmt(1, 16, 22050);
  const Bytes fmt = FmtBody(mono);
  add("LIST INFO, JUNK and bext before fmt",
      {{"LIST", info}, {"JUNK", junk}, {"bext", bext}, {"fmt ", fmt}, {"data", data}}, mono);
  add("fact, cue and an unknown chunk between",
      {{"fmt ", fmt}, {"fact", fact}, {"cue ", cue}, {"xtra", rng.Fill(5)}, {"data", data}}, mono);
  add("smpl, LIST and an odd unknown chunk after data",
      {{"fmt ", fmt}, {"data", data}, {"smpl", smpl}, {"LIST", info}, {"odd ", rng.Fill(3)}}, mono);
  add("odd data without its pad byte, then LIST", {{"fmt ", fmt}, {"data", data, -1, false}, {"LIST", info}}, mono);
  add("data size past the end of the file", {{"fmt ", fmt}, {"data", data, 48000, false}}, mono);
  add("data size 0xFFFFFFFF", {{"fmt ", fmt}, {"data", data, 0xFFFFFFFF, false}}, mono, 0xFFFFFFFF);
  add("RIFF size 0", {{"fmt ", fmt}, {"data", data}}, mono, 0);
  add("RIFF size 0xFFFFFFFF", {{"fmt ", fmt}, {"data", data}}, mono, 0xFFFFFFFF);
  add("RIFF size short of the data", {{"fmt ", fmt}, {"data", data}}, mono, 100);
  add("RIFF size past the file", {{"fmt ", fmt}, {"data", data}}, mono, 9000);
  for (const FmtSpec& f : {PcmFmt(1, 16, 22050, 18), PcmFmt(1, 16, 22050, 18, 22), PcmFmt(2, 16, 44100, 40, 22)})
    add("fmt of " + std::to_string(f.size) + " bytes, cbSize " + std::to_string(f.cbSize),
        {{"fmt ", FmtBody(f)}, {"data", data}}, f);
  const FmtSpec ext = Extensible(1, 2, 16, 3);
  add("extensible PCM, stereo with a channel mask", {{"fmt ", FmtBody(ext)}, {"fact", fact}, {"data", data}}, ext);
  for (const FmtSpec& f : {PcmFmt(1, 8, 8000), PcmFmt(2, 8, 11025), PcmFmt(1, 16, 7999), PcmFmt(2, 16, 22050),
                           PcmFmt(1, 16, 32000), PcmFmt(2, 16, 44100), PcmFmt(2, 16, 48000), PcmFmt(1, 24, 88200),
                           PcmFmt(2, 24, 96000), PcmFmt(2, 32, 44100), PcmFmt(6, 16, 48000), PcmFmt(4, 8, 16000)})
    add(std::to_string(f.channels) + " ch " + std::to_string(f.bits) + " bit " + std::to_string(f.rate) + " Hz",
        {{"fmt ", FmtBody(f)}, {"data", data}}, f);
  return cases;
}

// Both readers take the file as it is laid out: the format, the length, the very bytes of the
// data chunk and nothing of the chunks after it. Whether a voice plays the shape is the
// voice's check.
TEST(RecordWaveReader, FilesAsEditorsWriteThemGiveTheirSamples) {
  for (const EditorCase& c : EditorCases()) {
    RecordReader r(KVCreateRecordWaveReader(), c.riff.bytes);
    ASSERT_TRUE(r->IsValid()) << c.name;
    const sKVSoundFormat* f = r->GetFormat();
    EXPECT_EQ(f->mnChannels, c.fmt.channels) << c.name;
    EXPECT_EQ(f->mnSamplesPerSec, c.fmt.rate) << c.name;
    EXPECT_EQ(f->mnBitsPerSample, c.fmt.bits) << c.name;
    EXPECT_EQ(f->mnExtraSize, c.fmt.size >= 18 ? c.fmt.cbSize : 0) << c.name;
    EXPECT_EQ(r->GetLength(), c.want) << c.name;
    const size_t body = c.riff.bodies[c.dataPart];
    const Bytes want(c.riff.bytes.begin() + long(body), c.riff.bytes.begin() + long(body + c.want));
    EXPECT_TRUE(r.ReadAll(100) == want) << c.name;
  }
}

using EditorFiles = TempFolder;
TEST_F(EditorFiles, TheFileReaderGivesTheirSamples) {
  for (const EditorCase& c : EditorCases()) {
    if (c.fmt.tag != 1) continue;  // the file reader takes tag 1 only
    auto* w = Named<cKVWaveFileReader>(Write("e.wav", c.riff.bytes));
    if (!w->Open()) {
      ADD_FAILURE() << c.name << ", error " << w->GetError();
      w->Release();
      continue;
    }
    const sKVSoundFormat* f = w->GetFormat();
    EXPECT_EQ(f->mnChannels, c.fmt.channels) << c.name;
    EXPECT_EQ(f->mnSamplesPerSec, c.fmt.rate) << c.name;
    EXPECT_EQ(f->mnBitsPerSample, c.fmt.bits) << c.name;
    EXPECT_EQ(w->GetLength(), c.want) << c.name;
    const size_t body = c.riff.bodies[c.dataPart];
    const Bytes want(c.riff.bytes.begin() + long(body), c.riff.bytes.begin() + long(body + c.want));
    EXPECT_TRUE(ReadStream(w, 100) == want) << c.name;
    uint32_t size = 0;
    uint8_t* all = w->ReadAll(&size);
    ASSERT_NE(all, nullptr) << c.name;
    EXPECT_TRUE(Bytes(all, all + size) == want) << c.name;
    delete[] all;
    w->Release();
  }
}

// Tags of coded samples whose fields still say 8 or 16 bits, as editors write them: MPEG
// audio in a WAVE file (a converter fills in 16 bits), and the extensible tag with a
// sub-format other than PCM. A voice would play their bytes as linear PCM, a burst of noise:
// the record reader refuses them, so that the chain has nothing to play. The extensible tag
// with the PCM sub-format is PCM and is taken.
TEST(RecordWaveReader, CodedSamplesBehindPcmSizedFieldsAreRefused) {
  Lcg rng{5};
  const Bytes data = rng.Fill(400);
  FmtSpec mp3;
  mp3.tag = 0x55;
  mp3.size = 30;
  mp3.cbSize = 12;
  FmtSpec mpeg = mp3;
  mpeg.tag = 0x50;
  mpeg.size = 40;
  mpeg.cbSize = 22;
  FmtSpec shortExtensible = Extensible(1, 2, 16, 3);
  shortExtensible.size = 18;  // the tag without the sub-format it names
  struct Case {
    const char* name;
    FmtSpec fmt;
    bool taken;
  };
  const Case cases[] = {
      {"MPEG layer 3, 16 bits", mp3, false},
      {"MPEG, 16 bits", mpeg, false},
      {"extensible mu-law, 8 bits", Extensible(7, 1, 8, 4), false},
      {"extensible A-law, 8 bits", Extensible(6, 2, 8, 3), false},
      {"extensible ADPCM, 16 bits", Extensible(2, 1, 16, 4), false},
      {"extensible float, 32 bits", Extensible(3, 2, 32, 3), false},
      {"extensible without its sub-format", shortExtensible, false},
      {"extensible PCM, 8 bits mono", Extensible(1, 1, 8, 4), true},
      {"extensible PCM, 16 bits stereo", Extensible(1, 2, 16, 3), true},
  };
  for (const Case& c : cases) {
    const RiffImage riff = MakeRiff({{"fmt ", FmtBody(c.fmt)}, {"fact", {200, 0, 0, 0}}, {"data", data}});
    RecordReader r(KVCreateRecordWaveReader(), riff.bytes);
    EXPECT_EQ(r->IsValid(), c.taken) << c.name;
    cKVRawRecordStream* record = MakeRecord(riff.bytes);
    cIKVSoundStream* chosen = KVOpenSoundRecordStream(record);
    record->Release();
    EXPECT_EQ(chosen != nullptr, c.taken) << c.name;
    if (chosen) {
      EXPECT_EQ(chosen->GetFormat()->mnBitsPerSample, c.fmt.bits) << c.name;
      std::vector<uint8_t> got(1000);
      EXPECT_EQ(chosen->Read(got.data(), 1000), 400u) << c.name;
      got.resize(400);
      EXPECT_TRUE(got == data) << c.name;
      chosen->Release();
    }
  }
  // Our own wave writer writes the extensible tag for more than two channels.
  const nJQDSound::WAVEFORMATEXTENSIBLE six = nJQDSound::JQMakeWaveFormat(6, 48000, 16);
  ASSERT_EQ(six.Format.wFormatTag, 0xFFFE);
  RecordReader written(KVCreateRecordWaveReader(), nJQDSound::JQMakeWaveImage(six.Format, data.data(), data.size()));
  ASSERT_TRUE(written->IsValid());
  EXPECT_EQ(written->GetFormat()->mnChannels, 6);
  EXPECT_TRUE(written.ReadAll(64) == data);
}

// A chunk of odd size whose writer forgot the pad byte puts every later chunk one byte off.
// Such a file may be refused, but what a reader takes must be the data chunk's very bytes,
// never a misread of the chunks.
TEST_F(EditorFiles, AMissingPadByteNeverGivesOtherBytes) {
  Lcg rng{9};
  const Bytes data = rng.Fill(600);
  const Bytes fmt = FmtBody(FmtSpec{});
  for (uint32_t odd : {1u, 3u, 13u, 603u}) {
    const RiffPart list{"LIST", rng.Fill(odd), -1, false};
    const std::vector<RiffPart> layouts[] = {{list, {"fmt ", fmt}, {"data", data}},
                                             {{"fmt ", fmt}, list, {"data", data}},
                                             {list, {"fmt ", fmt}, list, {"data", data}}};
    for (const std::vector<RiffPart>& parts : layouts) {
      const RiffImage riff = MakeRiff(parts);
      const Bytes want(riff.bytes.begin() + long(riff.bodies.back()), riff.bytes.end());
      const std::string name = "odd " + std::to_string(odd) + ", " + std::to_string(parts.size()) + " chunks";
      RecordReader r(KVCreateRecordWaveReader(), riff.bytes);
      if (r->IsValid()) {
        EXPECT_TRUE(r.ReadAll(100) == want) << name;
      }
      auto* w = Named<cKVWaveFileReader>(Write("u.wav", riff.bytes));
      if (w->Open()) {
        EXPECT_TRUE(ReadStream(w, 100) == want) << name;
      }
      w->Release();
    }
  }
}
}  // namespace
