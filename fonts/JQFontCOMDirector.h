#pragma once
// The font module's director (id kFontDirectorID): the font manager, font and
// glyph blitter classes. It hangs below the graphics
// module's director once that adds it; until then the program's top director does.
#include "framework/core/JQDirector.h"

constexpr uint32 kFontDirectorID = 0x5AA40BD3;

class cJQFontCOMDirector : public cJQCOMDirector {
 public:
  cJQFontCOMDirector();
  uint32 GetDirectorId() override;
  // Creates the font manager service and registers it with the framework;
  // true whether or not that succeeds.
  bool OnStart(cIJQCOM* com) override;
};

// Built on first use, lives until exit.
cJQFontCOMDirector* JQGetFontCOMDirector();
