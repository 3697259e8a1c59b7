// JPEG codec rows: glue over the IJG libjpeg API (row 2), and the row of the
// Intel JPEG Library (row 3), which is loaded at run time on the original
// platform. No such library exists here: it is reported absent exactly as a
// library that fails to load, so that row cannot read, recognises nothing and
// writes through the IJG writer.
#include <cstdio>
#include <cstring>
#include <csetjmp>
#include <exception>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

#include "image/ImbrixInternal.h"
#include "image/codecs/ImbrixJPEG.h"

using namespace nImbrix;

namespace {

const char kArgbMarkerText[] = "IMBRIXARGB";  // payload of the APP13 marker, no terminating zero
constexpr int kArgbMarker = JPEG_APP0 + 13;   // 0xED
constexpr size_t kIoBufferSize = 4096;

// --- error manager ---------------------------------------------------------

struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
  bool writing;
  // What the stream threw during the operation. The exception may not pass
  // through libjpeg's frames: StreamCall keeps it and the caller ends the
  // operation through ERREXIT; it is thrown on once everything is freed.
  std::exception_ptr streamFailure;
};

void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  if (err->writing) (*cinfo->err->output_message)(cinfo);
  longjmp(err->jump, 1);
}

void JpegQuietMessage(j_common_ptr) {}

// Runs stream calls for libjpeg (inside its callbacks, or between setjmp and
// the library's calls); false when they threw, the exception then kept for
// the operation to throw on. The caller leaves through ERREXIT only after
// this returns: a long jump out of a catch block would never end the caught
// exception.
template <class tCall>
bool StreamCall(j_common_ptr cinfo, tCall&& call) {
  try {
    call();
    return true;
  } catch (...) {
    reinterpret_cast<JpegError*>(cinfo->err)->streamFailure = std::current_exception();
    return false;
  }
}

// After the jump back from an error exit, once everything is freed: throws on
// what the stream threw, when that ended the operation.
void ThrowStreamFailure(std::exception_ptr failure) {
  if (failure) std::rethrow_exception(failure);
}

// --- data source and destination over the stream ---------------------------

struct JpegSource {
  jpeg_source_mgr pub;
  cIJQImageStream* stream;
  JOCTET* buffer;
  bool started;
  bool argbFlag;  // set by the APP13 marker reader
};

boolean SrcFill(j_decompress_ptr cinfo) {
  auto* s = reinterpret_cast<JpegSource*>(cinfo->src);
  sint32 n = 0;
  bool atEnd = false;
  if (!StreamCall(reinterpret_cast<j_common_ptr>(cinfo), [&] {
        n = ImbrixRead(s->stream, s->buffer, static_cast<sint32>(kIoBufferSize));
        if (n <= 0) atEnd = uint64(s->stream->Tell()) >= ImbrixSize(s->stream);
      }))
    ERREXIT(cinfo, JERR_FILE_READ);
  if (n <= 0) {
    // An empty file is an error; a file that ends early gets a warning and a
    // supplied end-of-image marker. Nothing read short of the stream's end is
    // a failed read, not an end of the data: an error too.
    if (!s->started) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    if (!atEnd) ERREXIT(cinfo, JERR_FILE_READ);
    static const JOCTET kEoi[2] = {0xFF, JPEG_EOI};
    WARNMS(cinfo, JWRN_JPEG_EOF);
    s->pub.next_input_byte = kEoi;
    s->pub.bytes_in_buffer = 2;
    return TRUE;
  }
  s->started = true;
  s->pub.next_input_byte = s->buffer;
  s->pub.bytes_in_buffer = static_cast<size_t>(n);
  return TRUE;
}

void SrcSkip(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
  if (count <= 0) return;
  while (count > static_cast<long>(src->pub.bytes_in_buffer)) {
    count -= static_cast<long>(src->pub.bytes_in_buffer);
    SrcFill(cinfo);
  }
  src->pub.next_input_byte += count;
  src->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void SrcTerm(j_decompress_ptr) {}

void AttachSource(j_decompress_ptr cinfo, JpegSource* src, cIJQImageStream* stream, JOCTET* buffer) {
  std::memset(src, 0, sizeof(*src));
  src->stream = stream;
  src->buffer = buffer;
  src->pub.init_source = [](j_decompress_ptr) {};
  src->pub.fill_input_buffer = SrcFill;
  src->pub.skip_input_data = SrcSkip;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = SrcTerm;
  cinfo->src = &src->pub;
}

// Reads an APP13 marker and notes whether its payload begins with the
// four-channel text.
boolean ReadArgbMarker(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
  auto nextByte = [&](int& out) -> bool {
    if (src->pub.bytes_in_buffer == 0) (*src->pub.fill_input_buffer)(cinfo);
    out = *src->pub.next_input_byte++;
    --src->pub.bytes_in_buffer;
    return true;
  };
  int hi, lo;
  nextByte(hi);
  nextByte(lo);
  long length = (hi << 8) + lo - 2;
  char text[sizeof(kArgbMarkerText) - 1];
  long got = 0;
  while (length > 0) {
    int b;
    nextByte(b);
    if (got < long(sizeof(text))) text[got] = static_cast<char>(b);
    ++got;
    --length;
  }
  if (got >= long(sizeof(text)) && std::memcmp(text, kArgbMarkerText, sizeof(text)) == 0) src->argbFlag = true;
  return TRUE;
}

struct JpegDest {
  jpeg_destination_mgr pub;
  cIJQImageStream* stream;
  JOCTET* buffer;
};

void DestInit(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<JpegDest*>(cinfo->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kIoBufferSize;
}

boolean DestEmpty(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<JpegDest*>(cinfo->dest);
  bool ok = false;
  StreamCall(reinterpret_cast<j_common_ptr>(cinfo), [&] {
    ok = ImbrixWrite(d->stream, d->buffer, static_cast<sint32>(kIoBufferSize)) == static_cast<sint32>(kIoBufferSize);
  });
  if (!ok) ERREXIT(cinfo, JERR_FILE_WRITE);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kIoBufferSize;
  return TRUE;
}

void DestTerm(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<JpegDest*>(cinfo->dest);
  sint32 n = static_cast<sint32>(kIoBufferSize - d->pub.free_in_buffer);
  bool ok = n <= 0;
  if (n > 0) StreamCall(reinterpret_cast<j_common_ptr>(cinfo), [&] { ok = ImbrixWrite(d->stream, d->buffer, n) == n; });
  if (!ok) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// --- the decompressor with everything it owns ------------------------------

struct JpegReader {
  jpeg_decompress_struct cinfo;
  JpegError err;
  JpegSource src;
  JOCTET buffer[kIoBufferSize];
};

// Makes a decompressor over the stream positioned at 0 and reads the header.
// Call inside the setjmp of r->err.jump.
void StartReader(JpegReader* r, cIJQImageStream* stream) {
  jpeg_create_decompress(&r->cinfo);
  jpeg_set_marker_processor(&r->cinfo, kArgbMarker, ReadArgbMarker);
  bool seeked = false;
  StreamCall(reinterpret_cast<j_common_ptr>(&r->cinfo), [&] { seeked = ImbrixSeek(stream, 0) != 0; });
  if (!seeked) ERREXIT(&r->cinfo, JERR_INPUT_EMPTY);
  AttachSource(&r->cinfo, &r->src, stream, r->buffer);
  r->src.argbFlag = false;
  jpeg_read_header(&r->cinfo, TRUE);
}

JpegReader* NewReader(bool) {
  auto* r = static_cast<JpegReader*>(ImbrixAlloc(sizeof(JpegReader)));
  if (!r) return nullptr;
  new (r) JpegReader();  // zeroed
  r->cinfo.err = jpeg_std_error(&r->err.pub);
  r->err.pub.error_exit = JpegErrorExit;
  r->err.pub.output_message = JpegQuietMessage;
  r->err.writing = false;
  return r;
}

void FreeReader(JpegReader* r) {
  jpeg_destroy_decompress(&r->cinfo);
  r->~JpegReader();
  ImbrixFree(r);
}

// What the stream threw, taken from a reader about to be freed.
std::exception_ptr TakeStreamFailure(JpegReader* r) {
  std::exception_ptr failure = r->err.streamFailure;
  r->err.streamFailure = nullptr;
  return failure;
}

// What ReadHeader keeps for ReadPixels, so that reading one image decodes the
// file once: the decompressor, started on the image's first scan line, whose
// lines ReadPixels then decodes straight into the caller's rows.
struct JpegCache {
  uint32 width, height, components;
  bool bgra;  // lines come out as the caller's blue-green-red-alpha pixels
  JpegReader* reader;
  uint32 streamPosition;  // where the decompressor's next read continues
};

// Asks libjpeg-turbo for blue-green-red-alpha scan lines where the output
// would be RGB, so no conversion pass is needed (the filler byte comes out as
// 255). Returns whether it did; plain IJG libraries keep RGB and the
// conversion in ConvertLine.
bool AskForBgra(j_decompress_ptr c) {
#ifdef JCS_EXTENSIONS
  if (c->out_color_space == JCS_RGB) {
    c->out_color_space = JCS_EXT_BGRA;
    return true;
  }
#else
  (void)c;
#endif
  return false;
}

void FreeCache(void* state) {
  auto* c = static_cast<JpegCache*>(state);
  if (!c) return;
  if (c->reader) FreeReader(c->reader);
  ImbrixFree(c);
}

ImbrixAboutRecord* JpegAbout() {
  ImbrixAboutRecord* a = ImbrixNewAbout(kImbrixTagJPEG, 0x0000B3D7, 80);
  if (!a) return nullptr;
  a->fileType = 0x4A504547;
  SetText(a->extensions[0], 8, ".jpg");
  SetText(a->extensions[1], 8, ".jpeg");
  SetText(a->extensions[2], 8, ".jfif");
  SetText(a->credit, 32, "Imbrix JPEG codec over libjpeg");
  SetText(a->versionText, 8, "1.12");
  SetText(a->shortName, 8, "JPG");
  SetText(a->name, 16, "JPeg");
  SetText(a->longName, 68, "JPeg");
  return a;
}

bool JpegMagic(cIJQImageStream* stream) {
  uint8 b[4];
  if (!ImbrixSeek(stream, 0) || ImbrixRead(stream, b, 4) != 4) return false;
  uint32 v = GetBE32(b);
  return v == 0xFFD8FFE0 || v == 0xFFD8FFE1 || v == 0xFFD8FFED;
}

sint32 JpegRecognise(cIJQImageStream* stream) { return JpegMagic(stream) ? 99 : 0; }

sint32 JpegOpen(ImbrixHandle** handle, cIJQImageStream* stream, sint32, sint32) {
  if (!handle) return 0;
  *handle = ImbrixNewHandle(kImbrixTagJPEG, stream, 1);
  return *handle ? 1 : 0;
}

sint32 JpegClose(ImbrixHandle* handle) {
  if (!handle) return 0;
  FreeCache(handle->state);
  ImbrixFree(handle);
  return 1;
}

ImbrixImageRecord* JpegReadHeader(ImbrixHandle* handle, sint32) {
  if (!handle) return nullptr;
  FreeCache(handle->state);
  handle->state = nullptr;
  JpegReader* r = NewReader(false);
  if (!r) return nullptr;
  JpegCache* cache = static_cast<JpegCache*>(ImbrixAlloc(sizeof(JpegCache)));
  if (!cache) {
    ImbrixFree(r);
    return nullptr;
  }
  std::memset(cache, 0, sizeof(*cache));
  if (setjmp(r->err.jump)) {
    std::exception_ptr failure = TakeStreamFailure(r);
    FreeCache(cache);
    FreeReader(r);
    ThrowStreamFailure(failure);
    return nullptr;
  }
  StartReader(r, handle->stream);
  j_decompress_ptr c = &r->cinfo;
  if (!ImbrixValidDimensions(c->image_width, c->image_height)) ERREXIT(c, JERR_IMAGE_TOO_BIG);
  // Outputs as ReadPixels asks for them: YCbCr as RGB, YCCK as CMYK.
  if (c->jpeg_color_space == JCS_YCbCr) c->out_color_space = JCS_RGB;
  if (c->jpeg_color_space == JCS_YCCK) c->out_color_space = JCS_CMYK;
  cache->bgra = AskForBgra(c);
  // Starting reads the whole file for a progressive image, and everything up
  // to the first scan line otherwise; a damaged header fails here.
  jpeg_start_decompress(c);
  cache->width = c->output_width;
  cache->height = c->output_height;
  cache->components = static_cast<uint32>(c->output_components);

  ImbrixImageRecord* rec = ImbrixNewImageRecord(kImbrixTagJPEG);
  if (!rec) ERREXIT(c, JERR_OUT_OF_MEMORY);
  rec->width = static_cast<sint32>(c->output_width);
  rec->height = static_cast<sint32>(c->output_height);
  rec->subFormat = r->src.argbFlag ? 1 : 0;
  rec->compressed = 1;
  rec->quality = 70;
  rec->alphaBits = 0;
  rec->redBits = rec->greenBits = rec->blueBits = 8;
  // The density counts as a resolution only when it is given in dots per
  // inch (or per centimetre); a bare aspect ratio says nothing of it.
  if (c->saw_JFIF_marker) {
    if (c->density_unit == 1) rec->resolution = static_cast<float32>(c->X_density);
    if (c->density_unit == 2) rec->resolution = static_cast<float32>(c->X_density * 2.54);
  }
  if (c->output_components == 1) {
    rec->bufferBits = 8;
    rec->fileBits = 8;
    rec->paletteCount = 256;
    for (int i = 0; i < 256; ++i) rec->palette[i] = {uint8(i), uint8(i), uint8(i), 255};
  } else {
    rec->bufferBits = 32;
    rec->fileBits = 24;
  }
  cache->reader = r;
  cache->streamPosition = handle->stream->Tell();
  handle->state = cache;
  return rec;
}

// Whether the four channels of a CMYK (or YCCK) file hold the inks inverted,
// 255 for no ink: the convention of the files that carry Adobe's marker,
// which is what every CMYK JPEG in circulation does.
bool InvertedInks(j_decompress_ptr c) {
  return c->saw_Adobe_marker && (c->jpeg_color_space == JCS_CMYK || c->jpeg_color_space == JCS_YCCK);
}

// Converts one decoded line into the caller's row. `inverted`: CMYK lines
// hold 255 minus each ink.
void ConvertLine(const uint8* in, uint32 width, uint32 components, bool argb, bool bgra, uint8* out,
                 bool inverted = false) {
  if (components == 1 || bgra) {
    std::memcpy(out, in, size_t(width) * components);
    return;
  }
  for (uint32 x = 0; x < width; ++x, in += components, out += 4) {
    if (argb && components == 4) {
      out[0] = in[3];
      out[1] = in[2];
      out[2] = in[1];
      out[3] = in[0];
    } else if (components == 4) {
      auto ink = [](uint32 a, uint32 k) -> uint8 { return a + k >= 255 ? 0 : static_cast<uint8>(255 - (a + k)); };
      const uint8 flip = inverted ? 255 : 0;
      const uint8 k = in[3] ^ flip;
      out[2] = ink(in[0] ^ flip, k);
      out[1] = ink(in[1] ^ flip, k);
      out[0] = ink(in[2] ^ flip, k);
      out[3] = 255;
    } else {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = 255;
    }
  }
}

sint32 JpegReadPixels(ImbrixHandle* handle, ImbrixImageRecord* record, void* buffer, sint32 rowStride) {
  if (!handle || !PixelCallOk(record, buffer, rowStride)) return 0;
  auto* base = static_cast<uint8*>(buffer);
  const sint32 bufBytes = record->bufferBits / 8;
  if (auto* cache = static_cast<JpegCache*>(handle->state); cache && cache->reader) {
    if (cache->width != uint32(record->width) || cache->height != uint32(record->height)) return 0;
    if ((cache->components == 1) != (bufBytes == 1) || (cache->components != 1 && cache->components < 3)) return 0;
    // The started decompressor is used up by this call, whatever its outcome
    // (a later call decodes the file again).
    JpegReader* r = cache->reader;
    cache->reader = nullptr;
    uint8* volatile line = nullptr;
    if (setjmp(r->err.jump)) {
      if (line) ImbrixFree(line);
      std::exception_ptr failure = TakeStreamFailure(r);
      FreeReader(r);
      ThrowStreamFailure(failure);
      return 0;
    }
    j_decompress_ptr c = &r->cinfo;
    // The stream goes on where the decompressor left it, even if it was moved
    // in between.
    bool seeked = false;
    StreamCall(reinterpret_cast<j_common_ptr>(c),
               [&] { seeked = ImbrixSeek(handle->stream, cache->streamPosition) != 0; });
    if (!seeked) ERREXIT(c, JERR_INPUT_EOF);
    if (!cache->bgra && cache->components != 1) {
      line = static_cast<uint8*>(ImbrixAlloc(uint64(cache->width) * cache->components));
      if (!line) ERREXIT(c, JERR_OUT_OF_MEMORY);
    }
    while (c->output_scanline < c->output_height) {
      uint8* out = base + sint64(c->output_scanline) * rowStride;
      // Grey and blue-green-red-alpha lines are the caller's rows already.
      JSAMPROW row = line ? line : out;
      jpeg_read_scanlines(c, &row, 1);
      if (line) ConvertLine(line, cache->width, cache->components, record->subFormat & 1, false, out, InvertedInks(c));
    }
    jpeg_finish_decompress(c);
    if (line) ImbrixFree(line);
    FreeReader(r);
    return 1;
  }
  JpegReader* r = NewReader(false);
  if (!r) return 0;
  uint8* volatile line = nullptr;
  if (setjmp(r->err.jump)) {
    if (line) ImbrixFree(line);
    std::exception_ptr failure = TakeStreamFailure(r);
    FreeReader(r);
    ThrowStreamFailure(failure);
    return 0;
  }
  StartReader(r, handle->stream);
  j_decompress_ptr c = &r->cinfo;
  if (c->jpeg_color_space == JCS_YCbCr) c->out_color_space = JCS_RGB;
  if (c->jpeg_color_space == JCS_YCCK) c->out_color_space = JCS_CMYK;
  const bool bgra = AskForBgra(c);
  jpeg_start_decompress(c);
  uint32 components = static_cast<uint32>(c->output_components);
  if (c->output_width != uint32(record->width) || c->output_height < uint32(record->height) ||
      (components == 1) != (bufBytes == 1) || (components != 1 && components < 3))
    ERREXIT(c, JERR_IMAGE_TOO_BIG);
  line = static_cast<uint8*>(ImbrixAlloc(uint64(c->output_width) * components));
  if (!line) ERREXIT(c, JERR_OUT_OF_MEMORY);
  bool argb = r->src.argbFlag || (record->subFormat & 1);
  while (c->output_scanline < c->output_height) {
    uint32 y = c->output_scanline;
    // Blue-green-red-alpha lines go straight into the caller's rows.
    const bool direct = bgra && y < uint32(record->height);
    JSAMPROW row = direct ? base + sint64(y) * rowStride : line;
    jpeg_read_scanlines(c, &row, 1);
    if (!direct && y < uint32(record->height))
      ConvertLine(line, c->output_width, components, argb, bgra, base + sint64(y) * rowStride, InvertedInks(c));
  }
  jpeg_finish_decompress(c);
  ImbrixFree(line);
  FreeReader(r);
  return 1;
}

}  // namespace

// The IJG writer, shared with the Intel row's fallback.
sint32 ImbrixJpegWriteIJG(ImbrixHandle* handle, ImbrixImageRecord* rec, const void* pixels, sint32 rowStride) {
  if (!handle || !PixelCallOk(rec, pixels, rowStride)) return 0;
  if (rec->paletteCount < 0 || rec->paletteCount > 256) return 0;
  struct Writer {
    jpeg_compress_struct cinfo;
    JpegError err;
    JpegDest dest;
    JOCTET buffer[kIoBufferSize];
  };
  auto* w = static_cast<Writer*>(ImbrixAlloc(sizeof(Writer)));
  if (!w) return 0;
  new (w) Writer();  // zeroed
  w->cinfo.err = jpeg_std_error(&w->err.pub);
  w->err.pub.error_exit = JpegErrorExit;
  w->err.writing = true;
  uint8* volatile line = nullptr;
  if (setjmp(w->err.jump)) {
    if (line) ImbrixFree(line);
    jpeg_destroy_compress(&w->cinfo);
    std::exception_ptr failure = w->err.streamFailure;
    w->~Writer();
    ImbrixFree(w);
    ThrowStreamFailure(failure);
    return 0;
  }
  jpeg_create_compress(&w->cinfo);
  j_compress_ptr c = &w->cinfo;
  w->dest.stream = handle->stream;
  w->dest.buffer = w->buffer;
  w->dest.pub.init_destination = DestInit;
  w->dest.pub.empty_output_buffer = DestEmpty;
  w->dest.pub.term_destination = DestTerm;
  c->dest = &w->dest.pub;

  const int quality = rec->compressed ? rec->quality : 100;
  const bool eightBit = rec->bufferBits == 8;
  const bool argb = (rec->subFormat & 1) != 0;
  bool grey = false;
  if (!argb && eightBit) {
    grey = true;
    for (sint32 i = 0; i < rec->paletteCount; ++i) {
      const ImbrixPaletteEntry& p = rec->palette[i];
      if (p.red != p.green || p.green != p.blue) grey = false;
    }
  }
  c->image_width = static_cast<JDIMENSION>(rec->width);
  c->image_height = static_cast<JDIMENSION>(rec->height);
  c->input_components = argb ? 4 : grey ? 1 : 3;
  c->in_color_space = argb ? JCS_UNKNOWN : grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(c);
  jpeg_set_quality(c, quality < 0 ? 0 : quality > 100 ? 100 : quality, TRUE);
  if (rec->resolution == 0) {
    c->density_unit = 0;
    c->X_density = c->Y_density = 1;
  } else {
    c->density_unit = 1;
    c->X_density = c->Y_density = static_cast<UINT16>(ResolutionField(rec->resolution, 0xFFFF));
  }
  jpeg_start_compress(c, TRUE);
  if (argb)
    jpeg_write_marker(c, kArgbMarker, reinterpret_cast<const JOCTET*>(kArgbMarkerText),
                      sizeof(kArgbMarkerText) - 1);
  const uint32 comps = static_cast<uint32>(c->input_components);
  line = static_cast<uint8*>(ImbrixAlloc(uint64(rec->width) * comps));
  if (!line) ERREXIT(c, JERR_OUT_OF_MEMORY);
  const auto* base = static_cast<const uint8*>(pixels);
  while (c->next_scanline < c->image_height) {
    const uint8* src = base + sint64(c->next_scanline) * rowStride;
    uint8* out = line;
    for (sint32 x = 0; x < rec->width; ++x) {
      uint8 b, g, r, a;
      if (eightBit) {
        const ImbrixPaletteEntry& p = rec->palette[src[x]];
        b = p.blue;
        g = p.green;
        r = p.red;
        a = p.alpha;
      } else {
        b = src[x * 4];
        g = src[x * 4 + 1];
        r = src[x * 4 + 2];
        a = src[x * 4 + 3];
      }
      if (comps == 1) {
        *out++ = g;
      } else if (comps == 3) {
        *out++ = r;
        *out++ = g;
        *out++ = b;
      } else {
        *out++ = a;
        *out++ = r;
        *out++ = g;
        *out++ = b;
      }
    }
    JSAMPROW row = line;
    jpeg_write_scanlines(c, &row, 1);
  }
  jpeg_finish_compress(c);
  ImbrixFree(line);
  jpeg_destroy_compress(c);
  w->~Writer();
  ImbrixFree(w);
  return 1;
}

namespace {

sint32 JpegWrite(ImbrixHandle* handle, ImbrixImageRecord* rec, const void* pixels, sint32 rowStride) {
  return ImbrixJpegWriteIJG(handle, rec, pixels, rowStride);
}

// --- Intel JPEG Library row ------------------------------------------------

enum IntelLoadState { kNotTried, kLoaded, kFailed };
IntelLoadState gIntelState = kNotTried;

// Tries "ijl15.dll", "ijl11.dll" and "ijl10.dll" in turn. The library is a
// Windows component that this platform cannot load, so every try fails and
// the row keeps its fallbacks.
bool IntelLoad() {
  static const char* const kNames[] = {"ijl15.dll", "ijl11.dll", "ijl10.dll"};
  for (const char* name : kNames) {
    (void)name;  // no loader for Windows libraries here
  }
  return false;
}

ImbrixAboutRecord* IntelAbout() {
  ImbrixAboutRecord* a = ImbrixNewAbout(kImbrixTagIJPG, 0x0000B317, 80);
  if (!a) return nullptr;
  if (gIntelState == kNotTried) gIntelState = IntelLoad() ? kLoaded : kFailed;
  if (gIntelState == kFailed) a->capabilities &= ~0x3FFu;
  a->fileType = 0x2E6A7067;  // '.jpg'
  SetText(a->extensions[0], 8, ".jpg");
  SetText(a->extensions[1], 8, ".ijpg");
  SetText(a->extensions[2], 8, ".ijl");
  SetText(a->credit, 32, "Imbrix Intel JPEG codec");
  SetText(a->versionText, 8, "1.19");
  SetText(a->shortName, 8, "ijl");
  SetText(a->name, 16, "iJPeg");
  SetText(a->longName, 68, "Intel JPeg");
  return a;
}

sint32 IntelRecognise(cIJQImageStream* stream) {
  if (!JpegMagic(stream)) return 0;
  return IntelLoad() ? 100 : 0;
}

sint32 IntelOpenRead(ImbrixHandle**, cIJQImageStream*, sint32, sint32) {  // needs the library
  return 0;
}

ImbrixImageRecord* IntelReadHeader(ImbrixHandle*, sint32) { return nullptr; }
sint32 IntelReadPixels(ImbrixHandle*, ImbrixImageRecord*, void*, sint32) { return 0; }

sint32 IntelCloseRead(ImbrixHandle* handle) {
  if (!handle) return 0;
  ImbrixFree(handle);
  return 1;
}

sint32 IntelOpenWrite(ImbrixHandle** handle, cIJQImageStream* stream, sint32, sint32) {
  if (!handle) return 0;
  *handle = ImbrixNewHandle(kImbrixTagIJPG, stream, 1);
  return *handle ? 1 : 0;
}

sint32 IntelWrite(ImbrixHandle* handle, ImbrixImageRecord* rec, const void* pixels, sint32 rowStride) {
  if (!rec || rec->bufferBits != 32) return 0;
  // Without the library the IJG writer writes the image.
  if (!IntelLoad()) return ImbrixJpegWriteIJG(handle, rec, pixels, rowStride);
  return 0;
}

sint32 IntelCloseWrite(ImbrixHandle* handle) {
  if (!handle) return 0;
  ImbrixFree(handle);
  return 1;
}

}  // namespace

bool ImbrixIntelJpegAvailable() { return IntelLoad(); }

const ImbrixCodec kImbrixJPEGCodec = {JpegAbout, JpegRecognise, JpegOpen,  JpegReadHeader, JpegReadPixels,
                                      JpegClose, JpegOpen,      JpegWrite, JpegClose};

const ImbrixCodec kImbrixIntelJPEGCodec = {IntelAbout,     IntelRecognise, IntelOpenRead,
                                           IntelReadHeader, IntelReadPixels, IntelCloseRead,
                                           IntelOpenWrite, IntelWrite,     IntelCloseWrite};
