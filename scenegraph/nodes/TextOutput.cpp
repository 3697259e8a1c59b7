#include "scenegraph/nodes/TextOutput.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "framework/core/JQCOM.h"
#include "framework/core/JQConnectionRegistry.h"
#include "graphics/JQGraphic4Errors.h"
#include "graphics/device/JQGraphic4PixelFormat.h"
#include "graphics/resources/JQGraphic4Resource.h"
#include "graphics/resources/JQGraphic4Surfaces.h"
#include "scenegraph/core/SGHandles.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/materials/MaterialParserInterface.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/ShapeRefNode.h"

namespace {

// The event id of the links that tell the identity keeper when a parent
// goes; no node ever sends it.
constexpr uint32 kMsgTextOutputParentGone = 0x4B86C1C3;

cTextureManager* Textures() { return dynamic_cast<cTextureManager*>(GetTextureManager()); }

// Identity numbers of billboard parents. A parent is linked to the keeper in
// the connection registry; its last release removes the link, and the
// keeper forgets the number, so a later node at the same address gets a new
// one. Numbers count up from 1 and are never handed out twice in a run.
// The textures made for a parent outlive its billboard nodes, but nothing
// can find them by name once the parent is gone: they are then left to go
// with their last handle.
class cTextOutputIdentities final : public cJQAttributeObject {
 public:
  cTextOutputIdentities() { AddRef(); }  // lives for the whole run

  // The parent's number; 0 when it has none and `assign` is false.
  uint32 Identity(cCompositionTreeNode* parent, bool assign) {
    cIJQAttributeObject* key = static_cast<cIJQAttributeObject*>(parent);
    const auto found = mParents.find(key);
    if (found != mParents.end()) return found->second.identity;
    if (!assign) return 0;
    // Without the link the number could outlive the node: then it is not
    // kept, and the parent gets a new one next time.
    const uint32 number = ++mnLast;
    if (parent->Connect(kMsgTextOutputParentGone, this, kMsgTextOutputParentGone)) mParents[key].identity = number;
    return number;
  }
  // Remembers a texture made for the parent (one that has a number).
  void AddTexture(cCompositionTreeNode* parent, const std::string& name) {
    const auto found = mParents.find(static_cast<cIJQAttributeObject*>(parent));
    if (found != mParents.end()) found->second.textures.push_back(name);
  }

  void HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override {
    cJQAttributeObject::HandleEvent(eventId, p1, p2, sender);
    if (eventId != kMsgConnectionChanged || !p2 || p2->GetTypeId() != kTypeIdConnectionChangedValue) return;
    auto* change = static_cast<cJQConnectionChangedValue*>(p2);
    if (change->mnState != 1 || change->mpTarget != static_cast<cIJQAttributeObject*>(this) ||
        change->mnTargetEventId != kMsgTextOutputParentGone)
      return;
    const auto found = mParents.find(change->mpSource);
    if (found == mParents.end()) return;
    const std::vector<std::string> textures = std::move(found->second.textures);
    mParents.erase(found);
    for (const std::string& name : textures) ReleaseTexture(name);
  }

 private:
  struct sParent {
    uint32 identity = 0;
    std::vector<std::string> textures;
  };
  // The entry goes when its last handle does (at once when none is held).
  static void ReleaseTexture(const std::string& name) {
    cTextureManager* textures = Textures();
    if (!textures || !textures->IsTextureRegistered(name.c_str())) return;
    const sint32 handle = textures->GetTextureHandle(name.c_str());
    if (handle == -1) return;
    textures->RegisterTexture(textures->GetTexture(handle), name.c_str(), kTextureDeleteWhenUnused);
    textures->AddRefTexture(handle);
    textures->ReleaseTexture(handle);
  }

  std::unordered_map<cIJQAttributeObject*, sParent> mParents;
  uint32 mnLast = 0;
};

cTextOutputIdentities& Identities() {
  static cTextOutputIdentities* keeper = new cTextOutputIdentities();
  return *keeper;
}

std::string NodeName(const char* name) { return std::string("@@TextOutput_") + (name ? name : ""); }

// A new object of the class through the framework's COM object, or null.
// `Stored` is the type whose pointer the class's QueryInterface hands out
// for `iid`.
template <class T, class Stored = T>
cJQRefPtr<T> CreateByClass(uint32 clsid, uint32 iid) {
  cJQRefPtr<T> made;
  void* object = nullptr;
  if (cIJQCOM* com = JQCOMInstance())
    if (com->CreateObject(clsid, iid, &object) && object) made.Attach(static_cast<T*>(static_cast<Stored*>(object)));
  return made;
}

// The procedural texture behind a texture handle, or null.
cSGProceduralTexture* FilledTextureOf(cTextureManager* textures, sint32 handle) {
  cSGTextureBase* base = textures->GetTexture(handle);
  void* p = nullptr;
  if (!base || !base->QueryInterface(kIIDFilledTexture, &p) || !p) return nullptr;
  return static_cast<cSGProceduralTexture*>(static_cast<cIJQUnknown*>(p));
}

// The lockable face of a surface (one reference), or null.
cIJQGraphic4LockableSurface* Lockable(cIJQGraphic4Surface* surface) {
  void* p = nullptr;
  if (!surface || !surface->QueryInterface(kIIDJQGraphic4LockableSurface, &p)) return nullptr;
  return static_cast<cIJQGraphic4LockableSurface*>(p);
}

cIJQGraphic4PixelFormatRGB* RGBFormatOf(cIJQGraphic4PixelFormat* format) {
  void* p = nullptr;
  if (!format || !format->QueryInterface(kIIDJQGraphic4PixelFormatRGB, &p)) return nullptr;
  return static_cast<cIJQGraphic4PixelFormatRGB*>(p);  // descriptors are not counted
}

std::string FormatFloat(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", double(value));
  return text;
}

}  // namespace

// ---------------------------------------------------------------- cTextOutput

cTextOutput::cTextOutput(uint32 height, uint32 fontSize) : mnFontSize(fontSize) {
  cISGFont* font = Font();
  const uint32 advance = font ? font->GetLineAdvance() : 0;
  // No font, or one without a line advance, still gives one line.
  const uint32 count = advance ? height / advance : 0;
  mLines.resize(count ? count : 1);
}

cISGFont* cTextOutput::Font() const {
  cISGFontSource* source = SGProvidedFontSource();
  cISGFont* font = source ? source->GetFont(kTextOutputFontFace, mnFontSize) : nullptr;
  if (font) font->SetRenderMode(1);
  return font;
}

bool cTextOutput::QueryInterface(uint32 iid, void** out) {
  if (!out || iid != kIIDTextOutput) return false;
  *out = this;
  AddRef();
  return true;
}

void cTextOutput::AddLine(uint32 color, const char* text) {
  cTextOutputLine& line = mLines[mnWritten % mLines.size()];
  line.color = (color & 0x00FFFFFFu) | 0xFF000000u;
  line.text = text ? text : "";
  if (++mnWritten == 0) {
    // The count went past its range. Going on from 0 would take the ring
    // for not yet full and put the next lines out of order (2^32 is no
    // multiple of most ring sizes): the count goes on from a value that
    // keeps the ring full and names the same next position.
    const uint32 n = uint32(mLines.size());
    mnWritten = n + uint32((uint64(1) << 32) % n);
  }
}

void cTextOutput::Clear() {
  const size_t count = mLines.size();
  mLines.assign(count, cTextOutputLine());
  mnWritten = 0;
}

std::vector<cTextOutputLine> cTextOutput::GetLinesInOrder() const {
  const uint32 n = GetRingSize();
  const uint32 held = mnWritten < n ? mnWritten : n;
  const uint32 start = mnWritten < n ? 0 : mnWritten - n;
  std::vector<cTextOutputLine> out;
  for (uint32 i = 0; i < held; ++i) out.push_back(mLines[(start + i) % n]);
  return out;
}

void cTextOutput::Fill(cIJQGraphic4Surface* level0) {
  cIJQGraphic4LockableSurface* lockable = Lockable(level0);
  if (!lockable) return;
  try {
    cJQGraphic4SurfaceLock lock;
    if (lockable->LockAll(&lock, false) && lock.bits) {
      // Transparent black.
      for (uint32 r = 0; r < lock.rowCount; ++r) std::memset(lock.bits + sint64(r) * lock.pitch, 0, lock.rowBytes);
      cIJQGraphic4PixelFormat* format = level0->GetPixelFormat();
      cIJQGraphic4PixelFormatRGB* rgb = RGBFormatOf(format);
      const uint32 bytes = format ? format->GetBitsPerPixel() / 8 : 0;
      // A font without a line advance draws nothing, as no font does.
      cISGFont* font = Font();
      if (font && font->GetLineAdvance() == 0) font = nullptr;
      if (font && rgb && bytes >= 1 && bytes <= 4 && format->GetBitsPerPixel() % 8 == 0) {
        const uint32 w = lock.rowBytes / bytes, h = lock.rowCount;
        // The font draws 32-bit pixels: straight into a level of that
        // layout, else into a cleared scratch level whose drawn pixels are
        // then converted through the level's format.
        const bool direct = format->GetFormat() == nJQD3D9::D3DFMT_A8R8G8B8;
        std::vector<uint32> scratch;
        sSGLockedLevel target{lock.bits, uint32(lock.pitch), w, h};
        if (!direct) {
          scratch.assign(size_t(w) * h, 0);
          target = sSGLockedLevel{reinterpret_cast<uint8*>(scratch.data()), w * 4, w, h};
        }
        const uint32 lineHeight = font->GetGlyphLineHeight();
        const uint32 n = GetRingSize();
        const uint32 start = mnWritten < n ? 0 : mnWritten - n;
        for (uint32 i = 0; i < n; ++i) {
          const cTextOutputLine& line = mLines[(start + i) % n];
          if (line.text.empty()) continue;
          font->DrawText(target, 0, sint32(i * lineHeight), line.text.data(), uint32(line.text.size()), line.color);
        }
        if (!direct)
          for (uint32 y = 0; y < h; ++y)
            for (uint32 x = 0; x < w; ++x) {
              const uint32 p = scratch[size_t(y) * w + x];
              if (p == 0) continue;
              const uint8 bgra[4] = {uint8(p), uint8(p >> 8), uint8(p >> 16), uint8(p >> 24)};
              const uint32 value = rgb->PackColor(bgra);
              uint8* out = lock.bits + sint64(y) * lock.pitch + size_t(x) * bytes;
              for (uint32 b = 0; b < bytes; ++b) out[b] = uint8(value >> (8 * b));
            }
      }
      lockable->Unlock(&lock);
    }
  } catch (const nWKGraphic4::cD3DException&) {
  }
  lockable->Release();
}

// ---------------------------------------------------------------- free functions

std::string TextOutputTextureName(cCompositionTreeNode* parent, const char* name, bool assign) {
  if (!parent) return {};
  const uint32 identity = Identities().Identity(parent, assign);
  if (identity == 0) return {};
  char number[16];
  std::snprintf(number, sizeof number, "%d", sint32(identity));
  return std::string("@@TextOutput_") + number + "_" + (name ? name : "");
}

void CreateTextOutput(cCompositionTreeNode* parent, const cVector3& position, const char* name, uint32 width,
                      uint32 height, const float background[4], uint32 fontSize) {
  if (!parent) return;
  // 1. The billboard exists already.
  const std::string nodeName = NodeName(name);
  for (cCompositionTreeNode* child = parent->GetFirstChild(); child; child = child->GetNextSibling()) {
    const char* childName = child->GetName();
    if (childName && nodeName == childName) return;
  }
  // 2. Material and texture name.
  const std::string materialName = TextOutputTextureName(parent, name, true);

  // 3. The material definition.
  cJQRefPtr<cMaterialDefinition> definition =
      CreateByClass<cMaterialDefinition>(kClsidMaterialDefinition, kIIDMaterialDefinition);
  if (!definition) definition = new cMaterialDefinition();
  definition->SetMaterialName(materialName.c_str());
  definition->SetDefinitionName("BillboardTextOutputMaterial");
  const float alpha = background ? background[0] : 1.0f;
  const float red = background ? background[1] : 0.0f;
  const float green = background ? background[2] : 0.0f;
  const float blue = background ? background[3] : 0.0f;
  definition->SetParameter("width", std::to_string(sint32(width)).c_str());
  definition->SetParameter("height", std::to_string(sint32(height)).c_str());
  definition->SetParameter("textureName", materialName.c_str());
  definition->SetParameter("enableAlphaBlend", alpha != 1.0f ? "true" : "false");
  const std::string color = "(" + FormatFloat(red) + "," + FormatFloat(green) + "," + FormatFloat(blue) + "," +
                            FormatFloat(alpha) + ")";
  definition->SetParameter("backgroundColor", color.c_str());

  // 4. Registered with the material manager; held until the node binds it.
  if (auto* registry = dynamic_cast<cIMaterialDefinitionRegistry*>(GetMaterialManager()))
    registry->RegisterDefinition(definition.get(), 2);
  const cMaterialHandle held(materialName.c_str());

  // 5. The texture and its text output, unless the texture exists: then it
  // and its lines serve the new node.
  if (cTextureManager* textures = Textures(); textures && !textures->IsTextureRegistered(materialName.c_str())) {
    cJQRefPtr<cTextOutput> output(new cTextOutput(height, fontSize));
    cJQRefPtr<cSGProceduralTexture> texture =
        CreateByClass<cSGProceduralTexture, cIJQUnknown>(kClsidFilledTexture, kIIDFilledTexture);
    if (!texture) texture = new cSGProceduralTexture();
    texture->Setup2D(output.get(), width, height, 1,
                     JQGetPixelFormatTable()->GetByFormat(nJQD3D9::D3DFMT_A8R8G8B8), 1.0f);
    // Kept when unused (and refilled when the device comes back): the
    // texture must outlive the node and the material, whose definition is
    // replaced when the billboard is made again.
    const sint32 handle =
        textures->RegisterTexture(texture.get(), materialName.c_str(), kTextureKeepWhenUnused | kTextureRestoreOnDevice);
    definition->AddTextureHandle(cTextureHandle::FromHandle(handle));
    Identities().AddTexture(parent, materialName);
  }

  // 6.-9. The node, its shape and the quad bound to the material.
  cJQRefPtr<cShapeRefNode> node = CreateByClass<cShapeRefNode>(kClsidShapeRefNode, kIIDShapeRefNode);
  if (!node) node = new cShapeRefNode();
  node->SetTranslation(position);
  node->SetName(nodeName.c_str());
  cJQRefPtr<cShape> shape = CreateByClass<cShape, cReferentNode>(kClsidShape, kIIDShape);
  if (!shape) shape = new cShape();
  node->AddShape(shape.get());
  cGeometryNode* quad = nullptr;
  if (BuildQuadMesh(&quad, 0.5f, 0.0f, 1.0f, 0.0f, 0.0f) && quad) {
    quad->Rebuild();
    shape->SetLOD(quad, 0);
    quad->Release();
  }
  shape->SetMaterialBinding(materialName.c_str(), "layer");
  // 10. The tree holds the node from here on.
  parent->AddChild(node.get());
}

void RemoveTextOutput(cCompositionTreeNode* parent, const char* name) {
  if (!parent) return;
  const std::string nodeName = NodeName(name);
  for (cCompositionTreeNode* child = parent->GetFirstChild(); child; child = child->GetNextSibling()) {
    const char* childName = child->GetName();
    if (childName && nodeName == childName) {
      parent->RemoveChild(child);
      return;
    }
  }
}

void FindTextOutput(cTextOutputRefs* out, cCompositionTreeNode* parent, const char* name) {
  if (!out) return;
  *out = cTextOutputRefs();
  cTextureManager* textures = Textures();
  const std::string textureName = TextOutputTextureName(parent, name, false);
  if (!textures || textureName.empty() || !textures->IsTextureRegistered(textureName.c_str())) return;
  cSGProceduralTexture* texture = FilledTextureOf(textures, textures->GetTextureHandle(textureName.c_str()));
  if (!texture) return;
  void* p = nullptr;
  cISGTextureProvider* filler = texture->GetProvider();
  if (!filler || !filler->QueryInterface(kIIDTextOutput, &p) || !p) {
    texture->Release();
    return;
  }
  out->texture = texture;
  out->output = static_cast<cTextOutput*>(p);
}

namespace {
// Runs `change` on the billboard's text output and repaints its texture.
template <class F>
void ChangeTextOutput(cCompositionTreeNode* parent, const char* name, F change) {
  cTextOutputRefs found;
  FindTextOutput(&found, parent, name);
  if (!found.output) return;
  change(*found.output);
  found.texture->Repaint();
  found.output->Release();
  found.texture->Release();
}
}  // namespace

void AddTextOutputLine(cCompositionTreeNode* parent, const char* name, const uint32* color, const char* text) {
  const uint32 value = color ? *color : 0;
  ChangeTextOutput(parent, name, [&](cTextOutput& output) { output.AddLine(value, text); });
}

void ClearTextOutput(cCompositionTreeNode* parent, const char* name) {
  ChangeTextOutput(parent, name, [](cTextOutput& output) { output.Clear(); });
}
