// PNG codec row: glue over libpng, with its memory and stream access routed
// through the library's host hooks and its errors ending in a jump back.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <exception>
#include <new>

#include "image/ImbrixInternal.h"

using namespace nImbrix;

namespace {

const uint8 kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  bool writing = false;
  cIJQImageStream* stream = nullptr;
  // What the stream threw inside a read or write callback. The exception may
  // not pass through libpng's frames: the callback keeps it and ends the
  // operation through png_error, and it is thrown on once the structures are
  // freed (DestroyStateAndThrowStreamFailure).
  std::exception_ptr streamFailure;
};

png_voidp PngAlloc(png_structp, png_alloc_size_t size) { return ImbrixAlloc(size); }
void PngFree(png_structp, png_voidp p) {
  if (p) ImbrixFree(p);
}
void PngWarning(png_structp, png_const_charp) {}
// Errors end the operation quietly: jump back to the codec operation.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The stream callbacks. png_error leaves by a long jump, so it is called only
// once the catch block is left (a jump out of a handler would never end the
// caught exception).
void PngReadData(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  bool ok = false;
  if (length <= 0x7FFFFFFF) {
    try {
      ok = ImbrixRead(state->stream, data, static_cast<sint32>(length)) == static_cast<sint32>(length);
    } catch (...) {
      state->streamFailure = std::current_exception();
    }
  }
  if (!ok) png_error(png, "Read Error");
}

void PngWriteData(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  bool ok = false;
  if (length <= 0x7FFFFFFF) {
    try {
      ok = ImbrixWrite(state->stream, data, static_cast<sint32>(length)) == static_cast<sint32>(length);
    } catch (...) {
      state->streamFailure = std::current_exception();
    }
  }
  if (!ok) png_error(png, "Write Error");
}

void PngFlush(png_structp) {}

// The library here is 1.6; structures are made for the version it reports.
png_structp NewReadStruct() {
  return png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning, nullptr, PngAlloc, PngFree);
}

ImbrixAboutRecord* PngAbout() {
  ImbrixAboutRecord* a = ImbrixNewAbout(kImbrixTagPNG, 0x0000A3D7, 100);
  if (!a) return nullptr;
  a->fileType = 0x00504E47;
  SetText(a->extensions[0], 8, ".png");
  SetText(a->credit, 32, "Imbrix PNG codec over libpng");
  SetText(a->versionText, 8, "1.10");
  SetText(a->shortName, 8, "PNG");
  SetText(a->name, 16, "PNG");
  SetText(a->longName, 68, "Portable Network Graphics");
  return a;
}

sint32 PngRecognise(cIJQImageStream* stream) {
  uint8 sig[8];
  if (!ImbrixSeek(stream, 0) || ImbrixRead(stream, sig, 8) != 8) return 0;
  if (std::memcmp(sig, kPngSignature, 8) == 0) return 100;
  if (std::memcmp(sig, kPngSignature, 4) == 0) return 50;
  return 0;
}

PngState* NewState(cIJQImageStream* stream, bool writing) {
  auto* state = static_cast<PngState*>(ImbrixAlloc(sizeof(PngState)));
  if (!state) return nullptr;
  new (state) PngState();
  state->stream = stream;
  state->writing = writing;
  return state;
}

void DestroyState(PngState* state) {
  if (!state) return;
  if (state->png) {
    if (state->writing)
      png_destroy_write_struct(&state->png, &state->info);
    else
      png_destroy_read_struct(&state->png, &state->info, nullptr);
  }
  state->~PngState();
  ImbrixFree(state);
}

// After a jump back from png_error, once everything else is freed: frees the
// state, and throws on what the stream threw, when that ended the operation.
void DestroyStateAndThrowStreamFailure(PngState* state) {
  std::exception_ptr failure = state ? state->streamFailure : nullptr;
  DestroyState(state);
  if (failure) std::rethrow_exception(failure);
}

// Creates read structures over the stream and reads the header information.
PngState* OpenReadState(cIJQImageStream* stream) {
  // Seeks before anything is made, so that a stream that throws here leaves
  // nothing behind.
  if (!ImbrixSeek(stream, 0)) return nullptr;
  PngState* state = NewState(stream, false);
  if (!state) return nullptr;
  state->png = NewReadStruct();
  if (!state->png) {
    DestroyState(state);
    return nullptr;
  }
  state->info = png_create_info_struct(state->png);
  if (!state->info) {
    DestroyState(state);
    return nullptr;
  }
  if (setjmp(png_jmpbuf(state->png))) {
    DestroyStateAndThrowStreamFailure(state);
    return nullptr;
  }
  png_set_read_fn(state->png, state, PngReadData);
  png_set_user_limits(state->png, kImbrixMaxDimension, kImbrixMaxDimension);
  png_read_info(state->png, state->info);
  return state;
}

sint32 PngOpenRead(ImbrixHandle** handle, cIJQImageStream* stream, sint32, sint32) {
  if (!handle) return 0;
  PngState* state = OpenReadState(stream);
  if (!state) return 0;
  *handle = ImbrixNewHandle(kImbrixTagPNG, stream, 1);
  if (!*handle) {
    DestroyState(state);
    return 0;
  }
  (*handle)->state = state;
  return 1;
}

// Whether a grey or RGB image has a transparency chunk: its one colour (the
// sample values as stored) is fully transparent, every other one opaque.
bool KeyedColour(png_structp png, png_infop info) {
  const int type = png_get_color_type(png, info);
  return (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_RGB) && png_get_valid(png, info, PNG_INFO_tRNS);
}

ImbrixImageRecord* PngReadHeader(ImbrixHandle* handle, sint32) {
  if (!handle || !handle->state) return nullptr;
  auto* state = static_cast<PngState*>(handle->state);
  png_structp png = state->png;
  png_infop info = state->info;
  png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  sint32 depth = png_get_bit_depth(png, info);
  sint32 type = png_get_color_type(png, info);
  if (!ImbrixValidDimensions(width, height)) return nullptr;
  // A transparency chunk in a grey or RGB image names one fully transparent
  // colour (see KeyedColour).
  const bool keyed = KeyedColour(png, info);
  sint32 fileBits;
  switch (type) {
    case PNG_COLOR_TYPE_GRAY:
      // 16-bit samples are compared whole with the key, so those images are
      // read as 32-bit pixels with alpha.
      fileBits = keyed && depth == 16 ? 32 : depth < 8 ? depth : 8;
      break;
    case PNG_COLOR_TYPE_PALETTE:
      fileBits = depth < 8 ? depth : 8;
      break;
    case PNG_COLOR_TYPE_RGB:
      fileBits = 24;
      break;
    default:
      fileBits = 32;
      break;
  }
  ImbrixImageRecord* r = ImbrixNewImageRecord(kImbrixTagPNG);
  if (!r) return nullptr;
  sint32 channelBits = type == PNG_COLOR_TYPE_PALETTE ? 8 : depth;
  r->redBits = r->greenBits = r->blueBits = channelBits;
  r->alphaBits = (type & PNG_COLOR_MASK_ALPHA) || (keyed && fileBits > 8) ? channelBits : 0;
  r->width = static_cast<sint32>(width);
  r->height = static_cast<sint32>(height);
  r->fileBits = fileBits;
  r->bufferBits = fileBits > 8 ? 32 : 8;
  r->quality = 100;
  png_uint_32 resX = 0, resY = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER)
    r->resolution = static_cast<float32>(resX * 0.0254);
  if (r->bufferBits == 8) {
    if (type == PNG_COLOR_TYPE_PALETTE) {
      png_colorp palette = nullptr;
      int count = 0;
      if (!png_get_PLTE(png, info, &palette, &count) || !palette) {
        ImbrixFree(r);
        return nullptr;
      }
      png_bytep trans = nullptr;
      int transCount = 0;
      png_color_16p transColour = nullptr;
      bool hasTrans = png_get_tRNS(png, info, &trans, &transCount, &transColour) != 0;
      if (count > 256) count = 256;
      for (int i = 0; i < count; ++i) {
        uint8 a = (hasTrans && trans && i < transCount) ? trans[i] : 255;
        r->palette[i] = {palette[i].blue, palette[i].green, palette[i].red, a};
      }
      r->paletteCount = count;
      if (hasTrans) r->alphaBits = 8;
    } else {
      sint32 entries = 1 << fileBits;
      for (sint32 i = 0; i < entries; ++i) {
        uint8 g = static_cast<uint8>((i * 255) / (entries - 1));
        r->palette[i] = {g, g, g, 255};
      }
      r->paletteCount = entries;
      // The key is a sample value, that is an index here.
      png_color_16p key = nullptr;
      if (keyed && png_get_tRNS(png, info, nullptr, nullptr, &key) && key && key->gray < entries) {
        r->palette[key->gray].alpha = 0;
        r->alphaBits = 8;
      }
    }
  }
  return r;
}

struct PngReadJob {
  png_bytep block = nullptr;
  png_bytepp rows = nullptr;
};

sint32 PngReadPixels(ImbrixHandle* handle, ImbrixImageRecord* record, void* buffer, sint32 rowStride) {
  if (!handle || !PixelCallOk(record, buffer, rowStride)) return 0;
  PngState* state = OpenReadState(handle->stream);
  if (!state) return 0;
  auto* job = static_cast<PngReadJob*>(ImbrixAlloc(sizeof(PngReadJob)));
  if (!job) {
    DestroyState(state);
    return 0;
  }
  new (job) PngReadJob();
  png_structp png = state->png;
  png_infop info = state->info;
  if (setjmp(png_jmpbuf(png))) {
    if (job->rows) ImbrixFree(job->rows);
    if (job->block) ImbrixFree(job->block);
    ImbrixFree(job);
    DestroyStateAndThrowStreamFailure(state);
    return 0;
  }
  png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  if (sint64(width) != record->width || sint64(height) != record->height) png_error(png, "Size Error");
  int depth = png_get_bit_depth(png, info);
  int type = png_get_color_type(png, info);
  if (depth == 16) png_set_strip_16(png);
  if (depth < 8) png_set_packing(png);
  // Keyed grey and RGB images read into 32-bit pixels get their alpha from
  // the key (grey ones read into indices have it in the palette).
  const bool keyed = record->bufferBits == 32 && KeyedColour(png, info);
  if (type == PNG_COLOR_TYPE_GRAY_ALPHA || (type == PNG_COLOR_TYPE_GRAY && keyed)) png_set_gray_to_rgb(png);
  if (record->bufferBits == 32) {
    // Blue, green, red, alpha straight into the caller's rows; RGB rows get
    // an opaque alpha byte, or alpha 0 where they hold the keyed colour.
    png_set_bgr(png);
    if (keyed)
      png_set_tRNS_to_alpha(png);
    else if (!(type & PNG_COLOR_MASK_ALPHA))
      png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  int channels = png_get_channels(png, info);
  png_size_t rowBytes = png_get_rowbytes(png, info);
  job->rows = static_cast<png_bytepp>(ImbrixAlloc(uint64(height) * sizeof(png_bytep)));
  if (!job->rows) png_error(png, "Memory Error");
  auto* base = static_cast<uint8*>(buffer);
  if (record->bufferBits == 32) {
    if (channels != 4 || rowBytes > png_size_t(width) * 4) png_error(png, "Format Error");
  } else if (channels != 1 || rowBytes > png_size_t(rowStride)) {
    png_error(png, "Format Error");
  }
  for (png_uint_32 y = 0; y < height; ++y) job->rows[y] = base + sint64(y) * rowStride;
  png_read_image(png, job->rows);
  png_read_end(png, nullptr);
  if (job->rows) ImbrixFree(job->rows);
  if (job->block) ImbrixFree(job->block);
  ImbrixFree(job);
  DestroyState(state);
  return 1;
}

sint32 PngCloseRead(ImbrixHandle* handle) {
  if (!handle) return 0;
  DestroyState(static_cast<PngState*>(handle->state));
  ImbrixFree(handle);
  return 1;
}

sint32 PngOpenWrite(ImbrixHandle** handle, cIJQImageStream* stream, sint32, sint32) {
  if (!handle) return 0;
  *handle = ImbrixNewHandle(kImbrixTagPNG, stream, 1);
  return *handle ? 1 : 0;
}

sint32 PngCloseWrite(ImbrixHandle* handle) {
  if (!handle) return 0;
  ImbrixFree(handle);
  return 1;
}

sint32 PngWrite(ImbrixHandle* handle, ImbrixImageRecord* r, const void* pixels, sint32 rowStride) {
  if (!handle || !PixelCallOk(r, pixels, rowStride)) return 0;
  if (handle->currentImage > 0) return 0;  // one image per file
  handle->currentImage = 1;
  if (r->paletteCount < 0 || r->paletteCount > 256) return 0;

  const bool eightBit = r->bufferBits == 8;
  int depth = 8, type;
  sint32 greyBits = r->fileBits < 1 ? 1 : (r->fileBits > 8 ? 8 : r->fileBits);
  auto greyLevel = [&](uint32 index) -> uint8 {
    if (greyBits == 1) return static_cast<uint8>(index * 255);
    uint32 maxv = (1u << greyBits) - 1, half = (1u << greyBits) / 2;
    uint32 v = (index * 255 + half) / maxv;
    return static_cast<uint8>(v > 255 ? 255 : v);
  };
  if (!eightBit) {
    type = r->alphaBits ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  } else {
    depth = r->fileBits <= 1 ? 1 : r->fileBits == 2 ? 2 : r->fileBits <= 4 ? 4 : 8;
    // Samples below eight bits hold exactly `depth` bits: the grey levels are
    // those of that depth (three-bit indices go into four-bit samples).
    if (depth < 8) greyBits = depth;
    // Written as grey only when every palette entry is the grey level that
    // its index turns into, so that no colour of the palette is lost.
    bool grey = true;
    for (sint32 i = 0; i < r->paletteCount; ++i) {
      const ImbrixPaletteEntry& p = r->palette[i];
      if (p.red != p.green || p.green != p.blue || p.green != greyLevel(static_cast<uint32>(i))) grey = false;
    }
    if (grey) {
      type = PNG_COLOR_TYPE_GRAY;
      if (r->alphaBits) {
        type = PNG_COLOR_TYPE_GRAY_ALPHA;
        depth = 8;
      }
    } else {
      type = PNG_COLOR_TYPE_PALETTE;
      // A PNG pixel may not index past its palette. libpng's own check of
      // that skips each row's last pixel and lets the first index past the
      // palette through, so such images would fail or be written as files
      // other readers refuse, by where the index stands and what it is:
      // they are refused here, whatever the index and its place.
      const uint32 entries = r->paletteCount > 0 ? uint32(r->paletteCount) : 1;
      const auto* base = static_cast<const uint8*>(pixels);
      for (sint32 y = 0; y < r->height; ++y) {
        const uint8* row = base + sint64(y) * rowStride;
        for (sint32 x = 0; x < r->width; ++x)
          if (row[x] >= entries) return 0;
      }
    }
  }

  PngState* state = NewState(handle->stream, true);
  if (!state) return 0;
  state->png =
      png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning, nullptr, PngAlloc, PngFree);
  if (!state->png) {
    DestroyState(state);
    return 0;
  }
  state->info = png_create_info_struct(state->png);
  if (!state->info) {
    DestroyState(state);
    return 0;
  }
  auto* job = static_cast<PngReadJob*>(ImbrixAlloc(sizeof(PngReadJob)));
  if (!job) {
    DestroyState(state);
    return 0;
  }
  new (job) PngReadJob();
  png_structp png = state->png;
  png_infop info = state->info;
  if (setjmp(png_jmpbuf(png))) {
    if (job->rows) ImbrixFree(job->rows);
    if (job->block) ImbrixFree(job->block);
    ImbrixFree(job);
    DestroyStateAndThrowStreamFailure(state);
    return 0;
  }
  png_set_write_fn(png, state, PngWriteData, PngFlush);
  const png_uint_32 width = static_cast<png_uint_32>(r->width), height = static_cast<png_uint_32>(r->height);
  png_set_IHDR(png, info, width, height, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (type == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[256];
    png_byte trans[256];
    sint32 count = r->paletteCount > 0 ? r->paletteCount : 1;
    for (sint32 i = 0; i < count; ++i) {
      palette[i] = {r->palette[i].red, r->palette[i].green, r->palette[i].blue};
      trans[i] = r->palette[i].alpha;
    }
    png_set_PLTE(png, info, palette, count);
    if (r->alphaBits) png_set_tRNS(png, info, trans, count, nullptr);
  }
  if (r->resolution != 0) {
    png_uint_32 ppm = ResolutionField(r->resolution * 39.37008 + 0.5, 0xFFFFFFFFu);
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);
  if (depth < 8) png_set_packing(png);

  int channels = type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : type == PNG_COLOR_TYPE_RGB ? 3
                 : type == PNG_COLOR_TYPE_GRAY_ALPHA                            ? 2
                                                                                : 1;
  uint64 rowBytes = uint64(width) * channels;
  job->block = static_cast<png_bytep>(ImbrixAlloc(rowBytes * height));
  job->rows = static_cast<png_bytepp>(ImbrixAlloc(uint64(height) * sizeof(png_bytep)));
  if (!job->block || !job->rows) png_error(png, "Memory Error");
  const auto* base = static_cast<const uint8*>(pixels);
  for (png_uint_32 y = 0; y < height; ++y) {
    const uint8* src = base + sint64(y) * rowStride;
    uint8* dst = job->block + rowBytes * y;
    job->rows[y] = dst;
    for (png_uint_32 x = 0; x < width; ++x) {
      switch (type) {
        case PNG_COLOR_TYPE_RGB_ALPHA:
          dst[0] = src[x * 4 + 2];
          dst[1] = src[x * 4 + 1];
          dst[2] = src[x * 4];
          dst[3] = src[x * 4 + 3];
          dst += 4;
          break;
        case PNG_COLOR_TYPE_RGB:
          dst[0] = src[x * 4 + 2];
          dst[1] = src[x * 4 + 1];
          dst[2] = src[x * 4];
          dst += 3;
          break;
        case PNG_COLOR_TYPE_PALETTE:
          *dst++ = src[x];
          break;
        case PNG_COLOR_TYPE_GRAY:
          *dst++ = greyLevel(src[x]);
          break;
        default:
          *dst++ = greyLevel(src[x]);
          *dst++ = r->palette[src[x]].alpha;
          break;
      }
    }
  }
  png_write_image(png, job->rows);
  png_write_end(png, nullptr);
  ImbrixFree(job->rows);
  ImbrixFree(job->block);
  ImbrixFree(job);
  DestroyState(state);
  return 1;
}

}  // namespace

const ImbrixCodec kImbrixPNGCodec = {PngAbout,     PngRecognise, PngOpenRead, PngReadHeader, PngReadPixels,
                                     PngCloseRead, PngOpenWrite, PngWrite,    PngCloseWrite};
