#include "command/JQCommandParserDirector.h"

#include "command/JQCommandFileParser.h"
#include "command/JQCommandParser.h"

cJQCommandParserCOMDirector::cJQCommandParserCOMDirector() {
  RegisterClass(kClassJQCommandParser, &JQCreateCommandParserObject);
  RegisterClass(kClassJQCommandFileParser, &JQCreateCommandFileParserObject);
}

cJQCommandParserCOMDirector& JQCommandParserDirector() {
  // Never destroyed: a COM object going away during static destruction
  // still walks the directors that hold this one.
  static auto* sDirector = new cJQCommandParserCOMDirector();
  return *sDirector;
}
