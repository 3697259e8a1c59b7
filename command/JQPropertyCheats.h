#pragma once
// Commands and expression functions that read and write named, typed
// properties of a property map from scripts.
#include "command/JQCommandParser.h"
#include "framework/util/JQPropertyMap.h"

// The number of an integer property's assignment: integer text is read
// exactly (the language's numbers are 32-bit floats, which would turn
// 16777217 into 16777216 and 4294967295 into 0); any other expression is
// evaluated and truncated toward zero, 0 when beyond 64 bits.
sint64 JQPropertyIntegerValue(cIJQCommandParser* parser, const char* text);

// Registers the commands boolProp, intProp, uintProp, sintProp, floatProp,
// stringProp, listProps, listPropNames and the functions boolProp, intProp,
// uintProp, sintProp, floatProp, propExists. Nothing when either is missing.
// The map must outlive the parser.
void RegisterPropertyCheats(cIJQCommandParser* parser, cIJQPropertyMapString* properties);
// The same over the property service's own properties; nothing without it.
void RegisterPropertyServiceCheats(cIJQCommandParser* parser);
