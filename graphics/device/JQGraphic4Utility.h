#pragma once
// Small shared graphics helpers: the cached 2D drawing object, counted references to the images
// it keeps, the direction of a cube-map texel, hue/saturation/value to RGB, and a copy of vertex
// data between two vertex formats.
#include "framework/core/JQUnknown.h"

class cJQGraphic4VertexFormat;

constexpr uint32 kJQGraphic4Draw2DHolderService = 0x89027355;
constexpr uint32 kIIDJQGraphic4Draw2DHolder = 0x4C9282F2;

// What image references need of the 2D drawing object: the count of an image entry.
class cIJQGraphic4Draw2DImages {
 public:
  virtual void AddImageRef(sint32 handle) = 0;
  virtual void ReleaseImageRef(sint32 handle) = 0;

 protected:
  ~cIJQGraphic4Draw2DImages() = default;
};

// The Draw2D holder service (kJQGraphic4Draw2DHolderService, kIIDJQGraphic4Draw2DHolder).
class cIJQGraphic4Draw2DHolder : public cIJQUnknown {
 public:
  virtual cIJQGraphic4Draw2DImages* GetDraw2D() = 0;

 protected:
  ~cIJQGraphic4Draw2DHolder() = default;
};

// The holder's 2D drawing object, fetched again while it is null or the service table changed;
// null while no holder runs.
cIJQGraphic4Draw2DImages* GetDraw2D();

// A counted reference to an image entry of the 2D drawing object (-1: none). While no drawing
// object exists, references are not counted.
class cJQGraphic4HandleRef {
 public:
  cJQGraphic4HandleRef() = default;
  explicit cJQGraphic4HandleRef(sint32 handle);
  cJQGraphic4HandleRef(const cJQGraphic4HandleRef& other);
  cJQGraphic4HandleRef& operator=(const cJQGraphic4HandleRef& other);
  ~cJQGraphic4HandleRef() { Release(); }

  void Release();
  bool IsEmpty() const { return mnHandle == -1; }
  sint32 GetHandle() const { return mnHandle; }

 private:
  sint32 mnHandle = -1;
};

// The unnormalised direction of texel (x, y) of a cube face (0-5) of `edge` texels; other faces
// give (0, 0, 0). Returns `out` (three floats).
float* CubeMapTexelDirection(float* out, uint32 face, sint32 x, sint32 y, sint32 edge);
// Hue in degrees (any value; infinite or NaN count as 0), saturation and value 0-1; `out` gets
// red, green, blue.
float* HueSaturationValueToRGB(float* out, float hue, float saturation, float value);
// Copies the destination stream's elements of `count` vertices from the source stream (found by
// usage and index, stepped by the source's own vertex size). Returns the bytes written; 0 (and
// nothing written) when the source lacks a destination element.
uint32 CopyVertexElements(const void* source, uint32 sourceStart, const cJQGraphic4VertexFormat* sourceFormat,
                          uint32 sourceStream, void* destination, uint32 destinationStart,
                          const cJQGraphic4VertexFormat* destinationFormat, uint32 destinationStream, uint32 count);
