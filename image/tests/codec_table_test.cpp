#include <cstring>

#include "framework/util/JQFile.h"
#include "image/JQImageFileStream.h"
#include "image/tests/image_test_util.h"

TEST(ImbrixCodecTable, FiftyRowsAndBadIndicesSelectNull) {
  cJQLockHolder<> lock(ImbrixLibraryLock());
  EXPECT_EQ(ImbrixCodecCount(), 50);
  for (sint32 bad : {50, -1, 1000}) {
    ImbrixSelectCodec(4);
    EXPECT_EQ(ImbrixSelectCodec(bad), 50);
    EXPECT_EQ(ImbrixGetCodec(), 0);
  }
  // Null row: every operation fails.
  ImbrixHandle* h = nullptr;
  EXPECT_EQ(ImbrixOpenRead(&h, nullptr, 0, 1), 0);
  EXPECT_EQ(ImbrixOpenWrite(&h, nullptr, 0, 1), 0);
  ImbrixSelectCodec(7);
  ImbrixAboutRecord* a = ImbrixAbout();
  EXPECT_EQ(a->tag, kImbrixTagNull);
  EXPECT_STREQ(a->longName, "Not Imbrix");
  ImbrixFree(a);
}

TEST(ImbrixCodecTable, DescriptionsCarryTheirFields) {
  struct Case {
    sint32 row;
    uint32 tag, caps, quality;
    const char *ext0, *version, *shortName;
  } cases[] = {
      {kImbrixRowTGA, kImbrixTagTGA, 0x93D7, 100, ".tga", "1.38", "TGA"},
      {kImbrixRowBMP, kImbrixTagBMP, 0x93D7, 100, ".bmp", "1.27", "BMP"},
      {kImbrixRowPNG, kImbrixTagPNG, 0xA3D7, 100, ".png", "1.10", "PNG"},
      {kImbrixRowJPEG, kImbrixTagJPEG, 0xB3D7, 80, ".jpg", "1.12", "JPG"},
      // The Intel library cannot be loaded here: its description loses the low ten bits.
      {kImbrixRowIntelJPEG, kImbrixTagIJPG, 0xB000, 80, ".jpg", "1.19", "ijl"},
      {kImbrixRowShape, kImbrixTagShape, 0x0400B7FF, 75, ".fsh", "4.14", "FSH"},
  };
  cJQLockHolder<> lock(ImbrixLibraryLock());
  for (const Case& c : cases) {
    ImbrixSelectCodec(c.row);
    ImbrixAboutRecord* a = ImbrixAbout();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->tag, c.tag) << c.row;
    EXPECT_EQ(a->recordSize, 256u);
    EXPECT_EQ(a->version, 345u);
    EXPECT_EQ(a->capabilities, c.caps) << c.row;
    EXPECT_EQ(a->defaultQuality, c.quality);
    EXPECT_STREQ(a->extensions[0], c.ext0);
    EXPECT_STREQ(a->versionText, c.version);
    EXPECT_STREQ(a->shortName, c.shortName);
    ImbrixFree(a);
  }
}

TEST(ImbrixCodecTable, ChoosesByExtension) {
  struct Case {
    const char* text;
    sint32 row, slot;
  } cases[] = {
      {"JPG", 2, 0},  {"jpg", 2, 0},   {".jpg", 2, 0},    {"+jpg", 2, 0},  {"jpeg", 2, 1},
      {"ijl", 3, 2},  {"tga?x", 6, 0}, {"photo.tga", 0, -1}, {" tga", 0, -1}, {"png", 4, 0},
      {"Bmp", 5, 0},  {"vst", 6, 3},   {"newfsh", 1, 1},  {"xyz", 0, -1},  {"", 0, -1},
  };
  cJQLockHolder<> lock(ImbrixLibraryLock());
  for (const Case& c : cases) {
    sint32 slot = -1;
    ImbrixSelectCodec(5);
    EXPECT_EQ(ImbrixCodecForExtension(c.text, &slot), c.row) << c.text;
    EXPECT_EQ(ImbrixGetCodec(), c.row) << c.text;
    EXPECT_EQ(slot, c.slot) << c.text;
  }
}

TEST(ImbrixCodecTable, ChoosesByContent) {
  struct Case {
    Bytes head;
    sint32 row;
  } cases[] = {
      {{0xFF, 0xD8, 0xFF, 0xE0, 0, 0}, kImbrixRowJPEG},  // Intel row absent: IJG wins
      {{0xFF, 0xD8, 0xFF, 0xED, 0, 0}, kImbrixRowJPEG},
      {{0xFF, 0xD8, 0xFF, 0xDB, 0, 0}, 0},
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, kImbrixRowPNG},
      {{0x89, 'P', 'N', 'G', 1, 2, 3, 4}, kImbrixRowPNG},
      {{'B', 'M', 0, 0}, kImbrixRowBMP},
      {{'h', 'e', 'l', 'l', 'o'}, 0},
      {{}, 0},
  };
  for (const Case& c : cases) {
    cJQImageMemoryStream* s = NewStream(c.head);
    EXPECT_EQ(ImbrixCodecForContent(s), c.row);
    s->Release();
  }
}

TEST(ImbrixCodecTable, HostHooks) {
  Bytes data = {1, 2, 3, 4, 5};
  cJQImageMemoryStream* s = NewStream(data);
  uint8 buf[8];
  EXPECT_EQ(ImbrixRead(s, buf, -1), 0);
  EXPECT_EQ(ImbrixRead(s, buf, 8), 5);
  EXPECT_EQ(ImbrixSeek(s, 2), 1);
  EXPECT_EQ(ImbrixRead(s, buf, 2), 2);
  EXPECT_EQ(buf[0], 3);
  EXPECT_EQ(ImbrixSize(s), 5u);
  EXPECT_EQ(ImbrixWrite(s, buf, 2), 0);  // read-only stream
  s->Release();
}

// ---------------------------------------------------------------------------
// How every reader and writer drives its stream: data in small pieces, reads
// and seeks that fail, data that ends early, writes that fail or take part.

namespace {

struct StreamSample {
  const char* name;
  sint32 row;
  Bytes file;    // as written to a memory stream
  Bytes pixels;  // as read back whole from a memory stream
  sint32 bufferBits;
};

// Reads image 0 of the stream with codec `row`; ok only when every step did.
Decoded DecodeStream(cIJQImageStream* s, sint32 row) {
  Decoded d;
  cJQLockHolder<> lock(ImbrixLibraryLock());
  ImbrixSelectCodec(row);
  ImbrixHandle* h = nullptr;
  if (ImbrixOpenRead(&h, s, 0, 1)) {
    d.record.reset(ImbrixReadHeader(h, 0));
    if (d.record && ImbrixValidDimensions(d.record->width, d.record->height)) {
      const sint32 bytes = d.record->bufferBits / 8;
      d.pixels.assign(size_t(d.record->width) * d.record->height * bytes, 0xCD);
      d.ok = ImbrixReadPixels(h, d.record.get(), d.pixels.data(), d.record->width * bytes);
    }
    ImbrixSelectCodec(row);
    ImbrixCloseRead(h);
  }
  return d;
}

// Writes the sample's image into the stream; true when the codec says so.
bool EncodeStream(cIJQImageStream* s, sint32 row, ImbrixImageRecord* r, const Bytes& px) {
  cJQLockHolder<> lock(ImbrixLibraryLock());
  ImbrixSelectCodec(row);
  ImbrixHandle* h = nullptr;
  if (!ImbrixOpenWrite(&h, s, 0, 1)) return false;
  bool ok = ImbrixWriteImage(h, r, px.data(), r->width * (r->bufferBits / 8));
  ImbrixSelectCodec(row);
  return ImbrixCloseWrite(h) && ok;
}

struct SampleSource {
  const char* name;
  sint32 row;
  RecordPtr record;
  Bytes pixels;
};

std::vector<SampleSource> SampleSources(sint32 w = 13, sint32 h = 9) {
  Bytes colour(size_t(w) * h * 4), index(size_t(w) * h);
  for (sint32 y = 0; y < h; ++y)
    for (sint32 x = 0; x < w; ++x) {
      uint8* p = &colour[(size_t(y) * w + x) * 4];
      // Runs of equal pixels and changing ones, so that run-length files
      // hold both kinds of packet.
      const sint32 v = x < 6 ? y : x * 17 + y * 5 + sint32((uint32(x * 31 + y) * 2654435761u) >> 28);
      p[0] = uint8(v * 9), p[1] = uint8(v * 3 + 40), p[2] = uint8(200 - v), p[3] = uint8(255 - (x & 3) * 60);
      index[size_t(y) * w + x] = uint8(x < 6 ? y & 15 : (x * 7 + y) & 15);
    }
  auto colourRecord = [&](sint32 compressed, sint32 alpha) {
    RecordPtr r = NewRecord(w, h, 32, alpha);
    r->compressed = compressed;
    r->quality = 90;
    return r;
  };
  auto indexRecord = [&](sint32 compressed) {
    RecordPtr r = NewRecord(w, h, 8);
    r->compressed = compressed;
    r->paletteCount = 16;
    for (sint32 i = 0; i < 16; ++i) r->palette[i] = {uint8(i * 15), uint8(i * 7), uint8(255 - i * 11), 255};
    return r;
  };
  std::vector<SampleSource> out;
  out.push_back({"tga", kImbrixRowTGA, colourRecord(0, 8), colour});
  out.push_back({"tga-rle", kImbrixRowTGA, colourRecord(1, 8), colour});
  out.push_back({"tga-index-rle", kImbrixRowTGA, indexRecord(1), index});
  out.push_back({"bmp", kImbrixRowBMP, colourRecord(0, 0), colour});
  out.push_back({"bmp-rle8", kImbrixRowBMP, indexRecord(1), index});
  out.push_back({"png", kImbrixRowPNG, colourRecord(0, 8), colour});
  out.push_back({"png-index", kImbrixRowPNG, indexRecord(0), index});
  out.push_back({"jpeg", kImbrixRowJPEG, colourRecord(1, 0), colour});
  out.push_back({"shape", kImbrixRowShape, colourRecord(0, 8), colour});
  return out;
}

std::vector<StreamSample> StreamSamples(sint32 w = 13, sint32 h = 9) {
  std::vector<StreamSample> out;
  for (SampleSource& src : SampleSources(w, h)) {
    auto* s = new cTrickStream({}, 3);
    s->AddRef();
    EXPECT_TRUE(EncodeStream(s, src.row, src.record.get(), src.pixels)) << src.name;
    Bytes file = s->data;
    s->Release();
    Decoded whole = DecodeWith(file, src.row);
    EXPECT_TRUE(whole.ok) << src.name;
    out.push_back({src.name, src.row, file, whole.pixels, src.record->bufferBits});
  }
  return out;
}

// Runs one read over a stream made by `setup`; a read must either give the
// pixels of the whole read or fail.
template <typename Setup>
void ExpectWholeOrFailure(const StreamSample& sample, Setup setup, const std::string& what, bool mustSucceed) {
  auto* s = new cTrickStream(sample.file);
  s->AddRef();
  setup(*s);
  Decoded d = DecodeStream(s, sample.row);
  s->Release();
  if (mustSucceed) {
    EXPECT_TRUE(d.ok) << sample.name << " " << what;
  }
  if (d.ok) {
    EXPECT_TRUE(d.pixels == sample.pixels) << sample.name << " " << what << ": other pixels";
  }
}

}  // namespace

TEST(ImbrixStreams, ReadersTakeDataInPiecesOfAnySize) {
  for (const StreamSample& sample : StreamSamples()) {
    for (uint32 chunk : {1u, 2u, 3u, 7u, 18u, 511u, 4096u, 4097u})
      ExpectWholeOrFailure(
          sample, [&](cTrickStream& s) { s.readChunk = chunk; }, "chunk " + std::to_string(chunk), true);
  }
}

TEST(ImbrixStreams, ReadersFailOnAFailedReadSeekOrMissingData) {
  for (const StreamSample& sample : StreamSamples()) {
    const uint64 size = sample.file.size();
    for (uint64 at = 0; at < size; ++at) {
      ExpectWholeOrFailure(
          sample, [&](cTrickStream& s) { s.failReadAt = at; }, "read fails at " + std::to_string(at), false);
      // Data that ends early, with the size told truthfully and wrongly.
      // (A JPEG file that ends early decodes what is there, the rest padded.)
      if (sample.row != kImbrixRowJPEG)
        ExpectWholeOrFailure(
            sample, [&](cTrickStream& s) { s.data.resize(at); }, "ends at " + std::to_string(at), false);
      ExpectWholeOrFailure(
          sample,
          [&](cTrickStream& s) {
            s.data.resize(at);
            s.reportedSize = sint64(size);
          },
          "ends at " + std::to_string(at) + " claiming all", false);
    }
    for (int seek = 1; seek < 12; ++seek)
      ExpectWholeOrFailure(
          sample, [&](cTrickStream& s) { s.failSeekAt = seek; }, "seek fails " + std::to_string(seek), false);
    // A size larger or smaller than the data.
    for (sint64 claim : {sint64(0), sint64(size / 2), sint64(size + 1), sint64(size * 3)})
      ExpectWholeOrFailure(
          sample, [&](cTrickStream& s) { s.reportedSize = claim; }, "claims " + std::to_string(claim), false);
  }
}

TEST(ImbrixStreams, WritersReportEveryFailedOrPartWrite) {
  for (SampleSource& src : SampleSources()) {
    auto* whole = new cTrickStream({}, 3);
    whole->AddRef();
    ASSERT_TRUE(EncodeStream(whole, src.row, src.record.get(), src.pixels)) << src.name;
    const Bytes file = whole->data;
    whole->Release();
    for (bool keepCount : {false, true})
      for (uint64 at = 0; at < file.size(); ++at) {
        auto* s = new cTrickStream({}, 3);
        s->AddRef();
        s->failWriteAt = at;
        s->keepCountOnFailure = keepCount;
        EXPECT_FALSE(EncodeStream(s, src.row, src.record.get(), src.pixels))
            << src.name << " write fails at " << at << (keepCount ? " keeping the count" : "");
        s->Release();
      }
    // A seek that fails: the file goes out whole anyway, or the writer fails.
    for (int seek = 1; seek < 6; ++seek) {
      auto* s = new cTrickStream({}, 3);
      s->AddRef();
      s->failSeekAt = seek;
      if (EncodeStream(s, src.row, src.record.get(), src.pixels)) {
        EXPECT_TRUE(s->data == file) << src.name << " seek " << seek << " fails: other bytes";
      }
      s->Release();
    }
    // Writes that take only part of what they are given: the file still goes
    // out whole, or the writer says it did not.
    for (uint32 chunk : {1u, 3u, 100u}) {
      auto* s = new cTrickStream({}, 3);
      s->AddRef();
      s->writeChunk = chunk;
      if (EncodeStream(s, src.row, src.record.get(), src.pixels)) {
        EXPECT_TRUE(s->data == file) << src.name << " chunk " << chunk << ": other bytes";
      } else {
        ADD_FAILURE() << src.name << " fails on writes of " << chunk << " bytes";
      }
      s->Release();
    }
  }
}

// A framework file whose buffered write-out fails (a full disk) keeps the
// count of the bytes it took; the codecs must still see the write fail.
TEST(ImbrixStreams, WritesToAFullDiskFail) {
  cJQRefPtr<cJQFile> file(new cJQFile("/dev/full"));
  ASSERT_TRUE(file->Open(kJQFileWrite, kJQFileOpenExisting, kJQFileShareRead));
  ASSERT_TRUE(file->SetBufferSizes(0, 4096));
  auto* s = new cJQImageFileStream(file.get());
  s->AddRef();
  const sint32 w = 64, h = 64;
  Bytes px(size_t(w) * h * 4);
  uint32 seed = 12345;
  for (uint8& b : px) b = uint8((seed = seed * 1103515245u + 12345u) >> 24);
  for (sint32 row : {kImbrixRowTGA, kImbrixRowBMP, kImbrixRowPNG, kImbrixRowJPEG, kImbrixRowShape}) {
    RecordPtr r = NewRecord(w, h, 32, 8);
    r->quality = 100;
    EXPECT_FALSE(EncodeStream(s, row, r.get(), px)) << row;
  }
  s->Release();
  file->Close();
}

namespace {

// Closes a codec handle however the steps that use it end.
struct HandleCloser {
  sint32 row;
  bool (*close)(ImbrixHandle*);
  ImbrixHandle* handle = nullptr;
  ~HandleCloser() {
    if (!handle) return;
    ImbrixSelectCodec(row);
    close(handle);
  }
};

}  // namespace

// A stream that throws from inside a read, seek or write (one that runs out
// of memory growing its buffer) while libpng or libjpeg is calling it: the
// exception must not unwind through the library's frames. It reaches the
// caller once the library's structures and the codec's buffers are freed
// (LeakSanitizer reports any left), and a reading handle stays usable: read
// again from the sound stream, it gives the whole image.
TEST(ImbrixStreams, ExceptionsFromTheStreamReachThePngAndJpegCallers) {
  for (const StreamSample& sample : StreamSamples()) {
    if (sample.row != kImbrixRowPNG && sample.row != kImbrixRowJPEG) continue;
    const uint64 size = sample.file.size();
    for (uint64 at = 0; at < size + 12; ++at) {
      const bool bySeek = at >= size;
      const std::string what = std::string(sample.name) +
                               (bySeek ? " seek " + std::to_string(at - size + 1) : " read at " + std::to_string(at));
      auto* s = new cTrickStream(sample.file);
      s->AddRef();
      if (bySeek)
        s->throwSeekAt = int(at - size + 1);
      else
        s->throwReadAt = at;
      cJQLockHolder<> lock(ImbrixLibraryLock());
      ImbrixSelectCodec(sample.row);
      HandleCloser closer{sample.row, &ImbrixCloseRead};
      RecordPtr record;
      Bytes pixels;
      bool ok = false, caught = false;
      auto readPixels = [&] {
        const sint32 bytes = record->bufferBits / 8;
        pixels.assign(size_t(record->width) * record->height * bytes, 0xCD);
        ImbrixSelectCodec(sample.row);
        ok = ImbrixReadPixels(closer.handle, record.get(), pixels.data(), record->width * bytes);
      };
      try {
        if (ImbrixOpenRead(&closer.handle, s, 0, 1)) {
          record.reset(ImbrixReadHeader(closer.handle, 0));
          if (record) readPixels();
        }
      } catch (const std::bad_alloc&) {
        caught = true;
      }
      EXPECT_EQ(caught, s->threw) << what;
      if (caught && closer.handle) {
        s->throwReadAt = ~uint64(0);
        s->throwSeekAt = 0;
        ImbrixSelectCodec(sample.row);
        if (!record) record.reset(ImbrixReadHeader(closer.handle, 0));
        if (record) readPixels();
        EXPECT_TRUE(ok) << what << ", read again";
      }
      if (!caught || closer.handle) {
        EXPECT_TRUE(ok && pixels == sample.pixels) << what;
      }
      s->Release();
    }
  }
  for (SampleSource& src : SampleSources()) {
    if (src.row != kImbrixRowPNG && src.row != kImbrixRowJPEG) continue;
    auto* whole = new cTrickStream({}, 3);
    whole->AddRef();
    ASSERT_TRUE(EncodeStream(whole, src.row, src.record.get(), src.pixels)) << src.name;
    const uint64 size = whole->data.size();
    whole->Release();
    for (uint64 at = 0; at < size; ++at) {
      auto* s = new cTrickStream({}, 3);
      s->AddRef();
      s->throwWriteAt = at;
      bool caught = false;
      {
        cJQLockHolder<> lock(ImbrixLibraryLock());
        ImbrixSelectCodec(src.row);
        HandleCloser closer{src.row, &ImbrixCloseWrite};
        try {
          if (ImbrixOpenWrite(&closer.handle, s, 0, 1))
            ImbrixWriteImage(closer.handle, src.record.get(), src.pixels.data(),
                             src.record->width * (src.record->bufferBits / 8));
        } catch (const std::bad_alloc&) {
          caught = true;
        }
      }
      EXPECT_TRUE(caught && s->threw) << src.name << " write at " << at;
      s->Release();
    }
  }
}

// Files larger than the codecs' and the libraries' own buffers (4096 and
// 16384 bytes), cut, failed and handed out at those boundaries.
TEST(ImbrixStreams, LargerFilesAtBufferBoundaries) {
  const uint64 edges[] = {1, 4095, 4096, 4097, 8192, 16383, 16384, 16385, 32768};
  for (const StreamSample& sample : StreamSamples(150, 97)) {
    const uint64 size = sample.file.size();
    for (uint64 chunk : edges)
      ExpectWholeOrFailure(
          sample, [&](cTrickStream& s) { s.readChunk = uint32(chunk); }, "chunk " + std::to_string(chunk), true);
    for (uint64 at : edges) {
      if (at >= size) continue;
      ExpectWholeOrFailure(
          sample, [&](cTrickStream& s) { s.failReadAt = at; }, "read fails at " + std::to_string(at), false);
      if (sample.row != kImbrixRowJPEG)
        ExpectWholeOrFailure(
            sample, [&](cTrickStream& s) { s.data.resize(at); }, "ends at " + std::to_string(at), false);
    }
  }
  for (SampleSource& src : SampleSources(150, 97)) {
    auto* whole = new cTrickStream({}, 3);
    whole->AddRef();
    ASSERT_TRUE(EncodeStream(whole, src.row, src.record.get(), src.pixels)) << src.name;
    const Bytes file = whole->data;
    whole->Release();
    for (uint64 at : edges) {
      if (at >= file.size()) continue;
      for (bool keepCount : {false, true}) {
        auto* s = new cTrickStream({}, 3);
        s->AddRef();
        s->failWriteAt = at;
        s->keepCountOnFailure = keepCount;
        EXPECT_FALSE(EncodeStream(s, src.row, src.record.get(), src.pixels)) << src.name << " write fails at " << at;
        s->Release();
      }
      auto* s = new cTrickStream({}, 3);
      s->AddRef();
      s->writeChunk = uint32(at);
      EXPECT_TRUE(EncodeStream(s, src.row, src.record.get(), src.pixels) && s->data == file)
          << src.name << " writes of " << at;
      s->Release();
    }
  }
}
