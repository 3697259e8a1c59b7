// The RIFF file functions over hand-built files (nested LIST, odd chunk sizes, chunks that
// run past their parent or the file), the buffered reads of the WAVE reader, the WAV
// writer's files, and the timer period calls.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sound/JQMMSystem.h"
#include "platform/sound/JQWaveWriter.h"
#include "platform/win/tests/JQWinTestUtil.h"

using namespace nJQDSound;

namespace {

// Little builder of RIFF bytes: chunks are written with their real or a stated size.
struct cRiff {
  std::vector<uint8_t> bytes;
  cRiff& Tag(const char* t) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(t[i]));
    return *this;
  }
  cRiff& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  cRiff& Raw(const std::string& s) {
    for (char c : s) bytes.push_back(static_cast<uint8_t>(c));
    return *this;
  }
  // A chunk with its content, padded to even length.
  cRiff& Chunk(const char* id, const std::string& content) {
    Tag(id).U32(static_cast<uint32_t>(content.size())).Raw(content);
    if (content.size() & 1) bytes.push_back(0);
    return *this;
  }
  std::string Str() const { return std::string(bytes.begin(), bytes.end()); }
};

// "RIFF" <size> <form> + body (size counted from the bytes).
std::string Form(const char* riffOrList, const char* form, const std::string& body) {
  cRiff r;
  r.Tag(riffOrList).U32(static_cast<uint32_t>(body.size() + 4)).Tag(form).Raw(body);
  return r.Str();
}

class Mmio : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = mDir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  nJQWinTest::cTempDir mDir;
};

TEST_F(Mmio, WaveFromOurWriterReadsThroughDescentsAndTheIoBuffer) {
  std::vector<int16_t> samples(5000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 7);
  const WAVEFORMATEXTENSIBLE wf = JQMakeWaveFormat(1, 22050);
  const std::vector<uint8_t> image = JQMakeWaveImage(wf.Format, samples.data(), samples.size() * 2);
  Write("Tone.WAV", std::string(image.begin(), image.end()));

  // Found whatever the case of the name asked for.
  MMIOINFO open{};
  open.cchBuffer = 1000;  // smaller than the data: the reader must advance several times
  HMMIO h = mmioOpenA((mDir / "tone.wav").c_str(), &open, MMIO_READ | MMIO_ALLOCBUF);
  ASSERT_NE(h, nullptr);
  MMCKINFO riff{};
  riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  ASSERT_EQ(mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
  EXPECT_EQ(riff.dwDataOffset, 8u);
  EXPECT_EQ(riff.cksize, image.size() - 8);
  MMCKINFO fmt{};
  fmt.ckid = mmioFOURCC('f', 'm', 't', ' ');
  ASSERT_EQ(mmioDescend(h, &fmt, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
  ASSERT_EQ(fmt.cksize, 16u);
  WAVEFORMATEX read{};
  ASSERT_EQ(mmioRead(h, reinterpret_cast<char*>(&read), 16), 16);
  EXPECT_EQ(read.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(read.nChannels, 1);
  EXPECT_EQ(read.nSamplesPerSec, 22050u);
  EXPECT_EQ(read.nAvgBytesPerSec, 44100u);
  EXPECT_EQ(read.nBlockAlign, 2);
  EXPECT_EQ(read.wBitsPerSample, 16);
  ASSERT_EQ(mmioAscend(h, &fmt, 0), MMSYSERR_NOERROR);
  ASSERT_EQ(mmioSeek(h, static_cast<LONG>(riff.dwDataOffset + 4), SEEK_SET), 12);
  MMCKINFO data{};
  data.ckid = mmioFOURCC('d', 'a', 't', 'a');
  ASSERT_EQ(mmioDescend(h, &data, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
  ASSERT_EQ(data.cksize, 10000u);

  // The WAVE reader's loop: copy from the I/O buffer, advance it when used up.
  std::vector<char> got;
  MMIOINFO info{};
  ASSERT_EQ(mmioGetInfo(h, &info, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(info.cchBuffer, 1000);
  int advances = 0;
  while (got.size() < data.cksize) {
    if (info.pchNext == info.pchEndRead) {
      ASSERT_EQ(mmioAdvance(h, &info, MMIO_READ), MMSYSERR_NOERROR);
      ++advances;
    }
    const size_t take = std::min<size_t>(data.cksize - got.size(), info.pchEndRead - info.pchNext);
    got.insert(got.end(), info.pchNext, info.pchNext + take);
    info.pchNext += take;
  }
  ASSERT_EQ(mmioSetInfo(h, &info, 0), MMSYSERR_NOERROR);
  EXPECT_GE(advances, 10);
  EXPECT_EQ(std::memcmp(got.data(), samples.data(), got.size()), 0);
  // The end of the file: nothing more comes, and it says so.
  EXPECT_EQ(mmioRead(h, got.data(), 10), 0);
  ASSERT_EQ(mmioGetInfo(h, &info, 0), MMSYSERR_NOERROR);
  info.pchNext = info.pchEndRead;
  EXPECT_EQ(mmioAdvance(h, &info, MMIO_READ), MMIOERR_CANNOTREAD);
  EXPECT_EQ(info.pchNext, info.pchEndRead);
  // A seek back into the data is read again through the buffer.
  ASSERT_EQ(mmioSeek(h, static_cast<LONG>(data.dwDataOffset + 2), SEEK_SET), 46);
  int16_t second = 0;
  ASSERT_EQ(mmioRead(h, reinterpret_cast<char*>(&second), 2), 2);
  EXPECT_EQ(second, 7);
  EXPECT_EQ(mmioClose(h, 0), MMSYSERR_NOERROR);
}

TEST_F(Mmio, NestedListAndOddChunksArePaddedAsRiffSays) {
  cRiff info;
  info.Chunk("INAM", "Tiles").Chunk("ISFT", "JQ01");  // 5 bytes + pad, then 4
  cRiff body;
  body.Raw(Form("LIST", "INFO", info.Str())).Chunk("odd ", "abc").Chunk("data", std::string("\x01\x02\x03\x04", 4));
  const std::string path = Write("nested.wav", Form("RIFF", "WAVE", body.Str()));
  HMMIO h = mmioOpenA(path.c_str(), nullptr, MMIO_READ);  // unbuffered
  ASSERT_NE(h, nullptr);
  MMCKINFO riff{};
  ASSERT_EQ(mmioDescend(h, &riff, nullptr, 0), MMSYSERR_NOERROR);  // the chunk where we stand
  EXPECT_EQ(riff.ckid, FOURCC_RIFF);
  EXPECT_EQ(riff.fccType, mmioFOURCC('W', 'A', 'V', 'E'));
  MMCKINFO list{};
  list.fccType = mmioFOURCC('I', 'N', 'F', 'O');
  ASSERT_EQ(mmioDescend(h, &list, &riff, MMIO_FINDLIST), MMSYSERR_NOERROR);
  EXPECT_EQ(list.dwDataOffset, 20u);
  EXPECT_EQ(list.cksize, 4u + 14u + 12u);
  MMCKINFO item{};
  ASSERT_EQ(mmioDescend(h, &item, &list, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(item.ckid, mmioFOURCC('I', 'N', 'A', 'M'));
  EXPECT_EQ(item.cksize, 5u);
  char name[6] = {};
  EXPECT_EQ(mmioRead(h, name, 5), 5);
  EXPECT_STREQ(name, "Tiles");
  ASSERT_EQ(mmioAscend(h, &item, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 38);  // past the pad byte
  ASSERT_EQ(mmioDescend(h, &item, &list, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(item.ckid, mmioFOURCC('I', 'S', 'F', 'T'));
  // Nothing more in the list: the search stops at its end, not in the chunks after it.
  ASSERT_EQ(mmioAscend(h, &item, 0), MMSYSERR_NOERROR);
  MMCKINFO want{};
  want.ckid = mmioFOURCC('d', 'a', 't', 'a');
  EXPECT_EQ(mmioDescend(h, &want, &list, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND);
  ASSERT_EQ(mmioAscend(h, &list, 0), MMSYSERR_NOERROR);
  // From the list's end the search steps over the odd chunk and its pad.
  ASSERT_EQ(mmioDescend(h, &want, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
  EXPECT_EQ(want.cksize, 4u);
  EXPECT_EQ(want.dwDataOffset, 50u + 12u + 8u);
  char d[4];
  EXPECT_EQ(mmioRead(h, d, 10), 4);  // only what the file holds
  MMIOINFO unbuffered{};
  EXPECT_EQ(mmioAdvance(h, &unbuffered, MMIO_READ), MMIOERR_UNBUFFERED);
  EXPECT_EQ(mmioClose(h, 0), MMSYSERR_NOERROR);
}

TEST_F(Mmio, ChunksRunningPastTheirParentOrTheFileAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* find;  // chunk searched for inside the RIFF form
  };
  cRiff pastFile;  // "data" says 1,000 bytes in a file that holds 4 of them
  pastFile.Chunk("fmt ", std::string(16, 'f')).Tag("data").U32(1000).Raw("abcd");
  cRiff pastParent;  // the form ends after "fmt "; "data" beyond it is outside
  pastParent.Tag("RIFF").U32(4 + 24).Tag("WAVE").Chunk("fmt ", std::string(16, 'f')).Chunk("data", "0123");
  cRiff stepOver;  // an unknown chunk whose size runs past the form hides what follows
  stepOver.Tag("junk").U32(0x7FFFFFF0).Chunk("data", "0123");
  cRiff shortList;  // a LIST too short for its type
  shortList.Tag("LIST").U32(2).Raw("ab").Chunk("data", "0123");
  const Case cases[] = {
      {"past the file", Form("RIFF", "WAVE", pastFile.Str()), "data"},
      {"past the parent", pastParent.Str(), "data"},
      {"past the form", Form("RIFF", "WAVE", stepOver.Str()), "data"},
      {"short list", Form("RIFF", "WAVE", shortList.Str()), "data"},
  };
  for (const Case& c : cases) {
    const std::string path = Write("bad.wav", c.bytes);
    HMMIO h = mmioOpenA(path.c_str(), nullptr, MMIO_READ | MMIO_ALLOCBUF);
    ASSERT_NE(h, nullptr) << c.what;
    MMCKINFO riff{};
    ASSERT_EQ(mmioDescend(h, &riff, nullptr, 0), MMSYSERR_NOERROR) << c.what;
    MMCKINFO want{};
    want.ckid = mmioFOURCC(c.find[0], c.find[1], c.find[2], c.find[3]);
    EXPECT_EQ(mmioDescend(h, &want, &riff, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND) << c.what;
    EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 12) << c.what;  // where the search began
    EXPECT_EQ(mmioClose(h, 0), MMSYSERR_NOERROR);
  }
  // A RIFF chunk that claims more than the file, at the top level.
  const std::string path = Write("cut.wav", Form("RIFF", "WAVE", std::string(100, 'x')).substr(0, 60));
  HMMIO h = mmioOpenA(path.c_str(), nullptr, MMIO_READ);
  MMCKINFO riff{};
  riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  EXPECT_EQ(mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF), MMIOERR_CHUNKNOTFOUND);
  // A file too short for a chunk header.
  mmioClose(h, 0);
  const std::string tiny = Write("tiny.wav", "RIFF");
  h = mmioOpenA(tiny.c_str(), nullptr, MMIO_READ);
  EXPECT_EQ(mmioDescend(h, &riff, nullptr, 0), MMIOERR_CHUNKNOTFOUND);
  mmioClose(h, 0);
}

TEST_F(Mmio, BadCallsAreRefused) {
  MMIOINFO info{};
  EXPECT_EQ(mmioOpenA((mDir / "missing.wav").c_str(), &info, MMIO_READ), nullptr);
  EXPECT_EQ(info.wErrorRet, MMIOERR_FILENOTFOUND);
  const std::string path = Write("a.wav", Form("RIFF", "WAVE", ""));
  for (DWORD flags : {MMIO_WRITE, MMIO_READWRITE, MMIO_CREATE}) {
    info = {};
    EXPECT_EQ(mmioOpenA(path.c_str(), &info, flags), nullptr);
    EXPECT_EQ(info.wErrorRet, MMSYSERR_INVALFLAG);
  }
  char own[16];
  info = {};
  info.pchBuffer = own;  // a buffer of the caller's is not taken
  EXPECT_EQ(mmioOpenA(path.c_str(), &info, MMIO_ALLOCBUF), nullptr);
  EXPECT_EQ(info.wErrorRet, MMSYSERR_INVALPARAM);

  HMMIO h = mmioOpenA(path.c_str(), nullptr, MMIO_ALLOCBUF);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(mmioSeek(h, -1, SEEK_SET), -1);
  EXPECT_EQ(mmioSeek(h, 0, 7), -1);
  EXPECT_EQ(mmioSeek(h, 0, SEEK_END), 12);
  EXPECT_EQ(mmioRead(h, own, -1), -1);
  MMCKINFO ck{};
  EXPECT_EQ(mmioDescend(h, &ck, nullptr, MMIO_FINDCHUNK | MMIO_FINDLIST), MMSYSERR_INVALFLAG);
  EXPECT_EQ(mmioDescend(h, nullptr, nullptr, 0), MMSYSERR_INVALPARAM);
  ASSERT_EQ(mmioGetInfo(h, &info, 0), MMSYSERR_NOERROR);
  info.pchNext = info.pchBuffer + info.cchBuffer + 1;  // outside the buffer's valid bytes
  EXPECT_EQ(mmioSetInfo(h, &info, 0), MMSYSERR_INVALPARAM);
  EXPECT_EQ(mmioAdvance(h, &info, MMIO_READ), MMSYSERR_INVALPARAM);
  EXPECT_EQ(mmioAdvance(h, &info, MMIO_WRITE), MMSYSERR_INVALFLAG);
  EXPECT_EQ(mmioClose(h, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(mmioClose(h, 0), MMSYSERR_INVALHANDLE);  // closed already
  EXPECT_EQ(mmioRead(h, own, 1), -1);
  EXPECT_EQ(mmioDescend(h, &ck, nullptr, 0), MMSYSERR_INVALHANDLE);
}

TEST_F(Mmio, WaveWriterFilesMatchTheImageAndCarryTheExtensibleForm) {
  const WAVEFORMATEXTENSIBLE six = JQMakeWaveFormat(6, 48000);
  EXPECT_EQ(six.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(six.dwChannelMask, KSAUDIO_SPEAKER_5POINT1);
  EXPECT_EQ(JQMakeWaveFormat(4, 48000).dwChannelMask, KSAUDIO_SPEAKER_QUAD);
  const char data[5] = {1, 2, 3, 4, 5};  // odd: padded
  const std::vector<uint8_t> image = JQMakeWaveImage(six.Format, data, 5);
  ASSERT_EQ(image.size(), 12u + 48u + 8u + 6u);
  const cRiff expectHead = cRiff().Tag("RIFF").U32(4 + 48 + 8 + 6).Tag("WAVE").Tag("fmt ").U32(40);
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 20), expectHead.bytes);
  EXPECT_EQ(image[20] | (image[21] << 8), 0xFFFE);
  EXPECT_EQ(image[36] | (image[37] << 8), 22);  // cbSize
  EXPECT_EQ(image[40], 0x3F);                    // channel mask
  EXPECT_EQ(std::memcmp(&image[44], &KSDATAFORMAT_SUBTYPE_PCM, 16), 0);
  EXPECT_EQ(image.back(), 0);

  cJQWaveFileWriter w;
  const std::string path = mDir / "out.wav";
  ASSERT_TRUE(w.Open(path.c_str(), six.Format));
  ASSERT_TRUE(w.Write(data, 2));
  ASSERT_TRUE(w.Write(data + 2, 3));
  ASSERT_TRUE(w.Close());
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(file, image);
  EXPECT_FALSE(w.Open((mDir / "no/such/folder/x.wav").c_str(), six.Format));
}

TEST(TimerPeriod, BeginAndEndPair) {
  EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
  EXPECT_EQ(timeEndPeriod(3), TIMERR_NOCANDO);  // never begun
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOCANDO);
  const DWORD t = timeGetTime();
  EXPECT_LE(t, timeGetTime());
}

}  // namespace
