#pragma once
// Graphics option properties and font descriptions.
//
// The twelve graphics option properties are registered, and "reparseShaders"
// requested after every change, by cKVGraphicsOptionListener (persist/),
// which the application makes at start. What a change does lives here: each
// option sets or removes a global material attribute (scope 0 of the
// material attribute registry) that the material-definition language reads
// when it builds shaders. Install puts the effect into the listener.
//
// ParseFontDescription turns one entry of the "Font Styles" section of
// "FontStyle.ini" into a font of the font manager with its style, colours and
// spacing, and the style id the caller registers it under with the control
// manager.
#include "framework/core/JQTypes.h"

class cIJQFont;

class cKVGraphicsOptionProperties {
 public:
  // The effect of one option change: (option message id, boolean value,
  // whether the message carried a value). Ids not in the table, the unsigned
  // option and messages without a value change no attribute.
  static void Apply(uint32 id, bool value, bool hasValue);
  // Installs Apply as the graphics option listener's handler.
  static void Install();
};

// Up to four fields separated by ',' (face, size, attributes, style id); null
// without a font manager or when the manager makes no font. `styleId` gets
// the fourth field read as hexadecimal (0 when there is none). The caller
// owns the font's reference.
cIJQFont* ParseFontDescription(const char* description, uint32* styleId);
