// Shape-file codec row (placeholder until the shape-file engine lands).
#include "image/ImbrixInternal.h"

namespace {
ImbrixAboutRecord* ShapeAbout() {
  ImbrixAboutRecord* a = ImbrixNewAbout(kImbrixTagShape, 0x0400B7FF, 75);
  if (!a) return nullptr;
  a->shapeFileWord = 504;
  a->fileType = 0x2E667368;
  nImbrix::SetText(a->extensions[0], 8, ".fsh");
  nImbrix::SetText(a->extensions[1], 8, ".newfsh");
  return a;
}
sint32 Zero(cIJQImageStream*) { return 0; }
sint32 NoOpen(ImbrixHandle**, cIJQImageStream*, sint32, sint32) { return 0; }
ImbrixImageRecord* NoHeader(ImbrixHandle*, sint32) { return nullptr; }
sint32 NoPixels(ImbrixHandle*, ImbrixImageRecord*, void*, sint32) { return 0; }
sint32 NoClose(ImbrixHandle*) { return 0; }
sint32 NoWrite(ImbrixHandle*, ImbrixImageRecord*, const void*, sint32) { return 0; }
}  // namespace
const ImbrixCodec kImbrixShapeCodec = {ShapeAbout, Zero, NoOpen, NoHeader, NoPixels, NoClose, NoOpen, NoWrite, NoClose};
