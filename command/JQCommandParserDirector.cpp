#include "command/JQCommandParserDirector.h"

#include "command/JQCommandFileParser.h"
#include "command/JQCommandParser.h"

cJQCommandParserCOMDirector::cJQCommandParserCOMDirector() {
  RegisterClass(kClassJQCommandParser, &JQCreateCommandParserObject);
  RegisterClass(kClassJQCommandFileParser, &JQCreateCommandFileParserObject);
}

cJQCommandParserCOMDirector& JQCommandParserDirector() {
  static cJQCommandParserCOMDirector sDirector;
  return sDirector;
}
