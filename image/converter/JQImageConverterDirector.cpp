/*
 * Registers the converter, reader and writer classes with a COM director, and moves UI images
 * between resource streams and drawing surfaces. Loading and saving both ask the resource for its
 * UI-image interface, pass the bytes through a memory stream and leave the codec work to a
 * converter made for that one call. Loading decodes into the surface the resource hands out, so
 * the resource has to exist, with its format code set, before its stream is read.
 */
#include "image/converter/JQImageConverterDirector.h"

#include "image/converter/JQImageConverter.h"
#include "image/resources/JQImageResources.h"

namespace {
cIJQUnknown* MakeConverter() { return new cJQImageConverter(); }
cIJQUnknown* MakeReader() { return new cJQImageReader(); }
cIJQUnknown* MakeWriter() { return new cJQImageWriter(); }
}  // namespace

cJQImageConverterDirector::cJQImageConverterDirector() {
  RegisterClass(kClsidJQImageConverter, MakeConverter);
  RegisterClass(kClsidJQImageReader, MakeReader);
  RegisterClass(kClsidJQImageWriter, MakeWriter);
}

uint32 cJQImageConverterDirector::GetDirectorId() { return kJQImageConverterDirectorId; }

cJQImageConverterDirector* cJQImageConverterDirector::Instance() {
  // Never destroyed: a COM object going away during static destruction
  // still walks the directors that hold this one.
  static auto* director = new cJQImageConverterDirector();
  return director;
}

bool cJQImageConverterResourceFactory::CreateResourceEx(uint32 type, uint32 iid, void** out, uint32 extra1, uint32) {
  if (type != kResTypeUIImage || !out) return false;
  auto* r = new cUB3Buffer(sint32(extra1 & 0xFFFF));
  // This reference keeps the new object alive during QueryInterface. After the Release below, only
  // the reference given to the caller is left.
  r->AddRef();
  bool ok = r->QueryInterface(iid, out);
  r->Release();
  return ok;
}

bool cJQImageConverterResourceFactory::CreateResource(uint32 type, uint32 iid, void** out) {
  return CreateResourceEx(type, iid, out, uint32(mnFormatCode), 0);
}

bool cJQImageConverterResourceFactory::ReadFromStream(cIJQUnknown* resource, cJQIStream& stream) {
  void* p = nullptr;
  if (!resource || !resource->QueryInterface(kIIDJQUIImage, &p)) return false;
  auto* ui = static_cast<cUB3Buffer*>(p);
  // The record's bytes, as a stream the codecs can seek in.
  auto* bytes = new cJQImageMemoryStream(3);
  bytes->AddRef();
  // The loop runs until the first failed read, so everything left in the stream is taken as the
  // image's bytes.
  uint8 b;
  while (stream.ReadUInt8(b)) bytes->Data().push_back(b);
  cIJQImageSurface* surface = ui->GetSurface();
  auto* conv = new cJQImageConverter();
  conv->AddRef();
  bool ok = surface && conv->ReadUIImage(surface, ui->GetFormatCode(), bytes);
  conv->Release();
  // GetSurface hands over a reference, so it is given back whether or not the conversion worked.
  if (surface) surface->Release();
  bytes->Release();
  ui->Release();
  return ok;
}

bool cJQImageConverterResourceFactory::WriteToStream(cIJQUnknown* resource, cJQOStream& stream) {
  void* p = nullptr;
  if (!resource || !resource->QueryInterface(kIIDJQUIImage, &p)) return false;
  auto* ui = static_cast<cUB3Buffer*>(p);
  auto* bytes = new cJQImageMemoryStream(3);
  bytes->AddRef();
  cIJQImageSurface* surface = ui->GetSurface();
  auto* conv = new cJQImageConverter();
  conv->AddRef();
  // The && order means nothing reaches the output stream unless the encoding succeeded.
  bool ok = surface && conv->WriteUIImage(surface, bytes) &&
            stream.WriteBytes(bytes->Data().data(), uint32(bytes->Data().size()));
  conv->Release();
  if (surface) surface->Release();
  bytes->Release();
  ui->Release();
  return ok;
}
