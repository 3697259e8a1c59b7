#pragma once
// Commands and expression functions that read and write named, typed
// properties of a property map from scripts.
#include "command/JQCommandParser.h"
#include "framework/util/JQPropertyMap.h"

// Registers the commands boolProp, intProp, uintProp, sintProp, floatProp,
// stringProp, listProps, listPropNames and the functions boolProp, intProp,
// uintProp, sintProp, floatProp, propExists. Nothing when either is missing.
// The map must outlive the parser.
void RegisterPropertyCheats(cIJQCommandParser* parser, cIJQPropertyMapString* properties);
// The same over the property service's own properties; nothing without it.
void RegisterPropertyServiceCheats(cIJQCommandParser* parser);
