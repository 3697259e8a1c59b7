#pragma once
// Ids of the scene-graph core and the small interfaces through which it
// reaches what later modules supply: the name table (materials module), the
// texture and material managers, the material parser, the display list, the
// LOD settings and the fonts of the missing-texture placeholder. Modules hand
// their objects over with the SGProvide* functions (or register classes with
// the COM object); the cached accessors give every part of the program the
// manager in use.
#include "framework/core/JQUnknown.h"

constexpr uint32 kSceneGraphService = 0xE5074B6B;
constexpr sint32 kSceneGraphServicePriority = 200000;
constexpr uint32 kIIDSceneGraphSystem = 0x25074B4D;
constexpr uint32 kIIDSceneGraphSystemAlt = 0x894978CD;
constexpr uint32 kClsidSceneGraphSystem = 0x65074B5E;
constexpr uint32 kClsidSGClassRegistry = 0xE5259C1B;
constexpr uint32 kIIDSGClassRegistry = 0x85259C23;

constexpr uint32 kClsidImageData = 0x1C4A276C;
constexpr uint32 kIIDImageData = 0xFC49F6EE;
constexpr uint32 kClsidLevelInfo = 0xED534136;
constexpr uint32 kIIDLevelInfo = 0x0D54228E;
constexpr uint32 kClsidMaterialDefinition = 0x49596978;
constexpr uint32 kIIDMaterialDefinition = 0x49596972;
constexpr uint32 kIIDMaterialDefinitionSelf = 0x4DB89B60;

// Interfaces every scene-graph resource answers with its resource interface.
constexpr uint32 kIIDSGResource = 0x5B0AAA74;
constexpr uint32 kIIDSGReadable = 0x9B11BF70;
constexpr uint32 kIIDSGWritable = 0x9B4BBCA3;
constexpr uint32 kIIDSGResourceRef = 0xBB11A53E;

constexpr uint32 kIIDNameTable = 0x4CAA9810;
constexpr uint32 kClsidDisplayList = 0x49D02F15;
constexpr uint32 kIIDDisplayList = 0x49D02F0B;
constexpr uint32 kClsidRenderGroupRegistry = 0x4973819D;
constexpr uint32 kIIDRenderGroupRegistry = 0xC9737F2C;
constexpr uint32 kClsidLODSettings = 0x2C674B2C;
constexpr uint32 kIIDLODSettings = 0x2C674B25;
constexpr uint32 kIIDMaterialParser = 0x4959875C;

class cIJQCommandParser;

// The scene graph's store of interned names (handles are signed, -1 = none).
class cINameTable : public cIJQUnknown {
 public:
  virtual void Init() = 0;
  virtual void Shutdown() = 0;
  virtual sint32 Intern(const char* text, bool keepCase) = 0;
  virtual void AddRefHandle(sint32 handle) = 0;
  virtual void ReleaseHandle(sint32 handle) = 0;
  virtual const char* GetString(sint32 handle) = 0;
  virtual uint32 GetLength(sint32 handle) = 0;
  virtual uint32 GetHash(sint32 handle) = 0;
  virtual uint32 GetCRC(sint32 handle) = 0;

 protected:
  ~cINameTable() = default;
};

// What the core uses of the texture manager. Every operation ignores -1.
class cISGTextureManager {
 public:
  virtual void Start() = 0;
  virtual void Shutdown() = 0;
  virtual sint32 GetTextureHandle(const char* name) = 0;
  virtual void AddRefHandle(sint32 handle) = 0;
  virtual void ReleaseHandle(sint32 handle) = 0;
  // The scene-graph texture object of the handle, null for none.
  virtual cIJQUnknown* GetTexture(sint32 handle) = 0;
  virtual const char* GetTextureName(sint32 handle) = 0;
  // The sampling settings: the texture format flags (bit 0 keeps colour
  // depths above 16 bits, bit 1 lets a texture keep its image's own format
  // when the device supports it), the filter quality (0-3) and the MIP LOD
  // bias. Scene-graph textures read the format flags when they choose their
  // device format.
  struct sFilterSettings {
    uint32 formatFlags = 3;
    uint32 filterQuality = 3;
    float32 lodBias = -0.2f;
  };
  virtual sFilterSettings GetFilterSettings() { return {}; }

 protected:
  ~cISGTextureManager() = default;
};

// What the core uses of the material manager.
class cISGMaterialManager {
 public:
  virtual void Start() = 0;
  virtual void Shutdown() = 0;
  virtual void Update() = 0;
  virtual sint32 GetMaterialHandle(const char* name) = 0;
  virtual void AddRefHandle(sint32 handle) = 0;
  virtual void ReleaseHandle(sint32 handle) = 0;

 protected:
  ~cISGMaterialManager() = default;
};

// The display list the service creates and drives at start and stop.
class cISGDisplayList : public cIJQUnknown {
 public:
  virtual bool Start() = 0;
  virtual bool Shutdown() = 0;

 protected:
  ~cISGDisplayList() = default;
};

// The material-definition language's parser as the service holds it: its
// variables are the material attribute defaults ("stdMatSpecPower", ...), per
// material or global (null material), and its command-parser face runs the
// material scripts of the service's command-file parser.
class cIMaterialParser : public cIJQUnknown {
 public:
  virtual void SetVariable(const char* material, const char* name, const char* value) = 0;
  // A null name empties the chosen list.
  virtual void RemoveVariable(const char* material, const char* name) = 0;
  virtual float32 EvaluateFloat(const char* expression) = 0;
  virtual cIJQCommandParser* GetCommandParser() = 0;

 protected:
  ~cIMaterialParser() = default;
};
// Makes a new material parser with one reference (the materials module
// provides it; without one the service runs without a material parser).
using tSGMaterialParserFactory = cIMaterialParser* (*)();
void SGProvideMaterialParserFactory(tSGMaterialParserFactory factory);
tSGMaterialParserFactory SGProvidedMaterialParserFactory();

// The level-of-detail settings the service makes at start and drops at stop.
class cISGLODSettings : public cIJQUnknown {
 public:
  virtual bool Init() = 0;
  virtual bool Shutdown() = 0;

 protected:
  ~cISGLODSettings() = default;
};

// A 32-bit texture level opened for drawing: pixels are 32-bit words
// (alpha in bits 24-31, then red, green, blue).
struct sSGLockedLevel {
  uint8* mpBits = nullptr;
  uint32 mnPitch = 0;
  uint32 mnWidth = 0;
  uint32 mnHeight = 0;
};

// What the missing-texture placeholder and the text billboards use of the
// font module: a font by face and size, text widths, the line height, and
// text drawn into a level (clipped to it) in a 32-bit colour.
class cISGFont {
 public:
  virtual uint32 GetTextWidth(const char* text, uint32 length) = 0;
  virtual uint32 GetLineHeight() = 0;
  virtual void DrawText(const sSGLockedLevel& level, sint32 x, sint32 y, const char* text, uint32 length,
                        uint32 color) = 0;
  // For the text billboards: the distance from one line to the next (the
  // glyph height plus the font's line spacing), the height of a line of
  // glyphs alone, and the render mode (1: monochrome, every covered pixel
  // in the text colour; 3: blended over the pixels below). A font that does
  // not tell answers its line height for both and keeps its mode.
  virtual uint32 GetLineAdvance() { return GetLineHeight(); }
  virtual uint32 GetGlyphLineHeight() { return GetLineHeight(); }
  virtual void SetRenderMode(sint32 mode) { (void)mode; }

 protected:
  ~cISGFont() = default;
};
class cISGFontSource {
 public:
  // The font manager keeps the font; null when it has none.
  virtual cISGFont* GetFont(const char* face, uint32 size) = 0;

 protected:
  ~cISGFontSource() = default;
};
// The font module hands its manager over here (null: no text is drawn).
void SGProvideFontSource(cISGFontSource* source);
cISGFontSource* SGProvidedFontSource();

// Hand-over points for the modules that implement the managers (no
// reference is taken; the objects live for the whole run).
void SGProvideNameTable(cINameTable* table);
void SGProvideTextureManager(cISGTextureManager* manager);
void SGProvideMaterialManager(cISGMaterialManager* manager);
cINameTable* SGProvidedNameTable();
cISGTextureManager* SGProvidedTextureManager();
cISGMaterialManager* SGProvidedMaterialManager();

// Cached accessors: the scene-graph service's managers (the provided ones
// when no service runs). No reference is added.
cINameTable* GetNameTable();
cISGTextureManager* GetTextureManager();
cISGMaterialManager* GetMaterialManager();
// The material parser's variable interface (null while none exists).
cIMaterialParser* GetAttributeRegistry();
// Forgets the cached pointers (a test that swaps managers).
void SGResetAccessorCaches();

// The scene graph's render-object holder: the program's render object (made
// outside the program by class id) is installed here. The holder keeps one
// reference; Get hands the held object out with a new reference (or null).
void SGSetRenderObject(cIJQUnknown* object);
cIJQUnknown* SGGetRenderObject();
