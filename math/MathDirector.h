#pragma once
// Component directors of the math module (the gradient noise) and of the
// geometry module (the bounding volumes). Each is built on first use by its
// accessor, lives until program exit, and is added as a sub-director by the
// program's top director.
#include "framework/core/JQDirector.h"

constexpr uint32 kMathDirectorId = 0xFD21F3F0;
constexpr uint32 kGeometryDirectorId = 0xDCE48EC2;

class cJQMathDirector : public cJQCOMDirector {
 public:
  cJQMathDirector();
  uint32 GetDirectorId() override { return kMathDirectorId; }
};

class cJQGeometryDirector : public cJQCOMDirector {
 public:
  cJQGeometryDirector();
  uint32 GetDirectorId() override { return kGeometryDirectorId; }
};

cJQMathDirector* JQGetMathDirector();
cJQGeometryDirector* JQGetGeometryDirector();
