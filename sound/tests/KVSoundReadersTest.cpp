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
#include "sound/KVFloorSounds.h"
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
  // A data chunk that claims more than its form holds is not found (so ReadAll never asks
  // for more than the file).
  Bytes pastParent = WaveImage(16, 1, data, 0x7FFFFF00);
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
      {"data past its parent", pastParent, 5},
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

}  // namespace
