#pragma once
// The command-parser module's component director: registers the parser and
// the command-file parser classes.
#include "framework/core/JQDirector.h"

constexpr uint32 kJQCommandParserDirectorId = 0x69cfc8f9;

class cJQCommandParserCOMDirector : public cJQCOMDirector {
 public:
  cJQCommandParserCOMDirector();
  uint32 GetDirectorId() override { return kJQCommandParserDirectorId; }
};

// The module's director, built on first use.
cJQCommandParserCOMDirector& JQCommandParserDirector();
