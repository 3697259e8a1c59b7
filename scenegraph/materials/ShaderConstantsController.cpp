/*
 * Fills vertex and pixel program constant registers from a list of bindings, each naming a source
 * value, a register set, a first register and a register count. AddBinding collects the bindings
 * and widens one register span per set; validation then checks those spans against the device
 * limits and each binding against the shape of its source. At draw time Apply asks the device
 * state for the storage of each span in use and has ComputeBinding write every numeric binding
 * through a small bounded writer, while boolean sets are filled directly. ApplyForValidation takes
 * the same storage but only zeroes it, since no part is being drawn then. Lights are addressed by
 * slot throughout, so the light bindings and the loop data must agree on one order: directional,
 * point, spot.
 */
#include "scenegraph/materials/ShaderConstantsController.h"

#include <cmath>
#include <cstring>

#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "scenegraph/materials/ShaderLights.h"

using namespace nShaderControllers;

namespace {

// Register storage of one set as the draw context hands it out, and how a computed float
// reaches it. Float sets take the value. Integer sets take the same bindings as 32-bit integer
// registers: the translation components of the affine row forms are truncated toward zero,
// counts and indices (the loop data) and the numbers a script gives (immediate and attribute
// data: the counts, starts and steps of the program's loops) are converted as integers, and
// every other component keeps its float bit pattern.
enum eConversion { kBits = 0, kTruncate = 1, kInteger = 2 };

// Apply sets one of the two pointers, floats for sets 0 and 3 and ints for sets 1 and 4; with
// neither set, writes do nothing.
struct sRegisterWriter {
  float* floats = nullptr;
  int* ints = nullptr;
  uint32 limit = 0;  // registers of the entry (writes at or past it are dropped)
  uint32 base = 0;   // first register of the entry in the storage

  // Registers count from the binding's own first one. With base 2, register 1 and component 3 land
  // at index (2 + 1) * 4 + 3 = 15.
  void Set(uint32 reg, uint32 component, float value, eConversion conversion = kBits) const {
    // The limit is the binding's register count, so a source with more rows or lights than were
    // bound cannot spill into the registers of the next binding. Several cases of ComputeBinding
    // rely on this instead of checking the count themselves.
    if (reg >= limit || component > 3) return;
    const uint32 i = (base + reg) * 4 + component;
    if (floats) {
      floats[i] = value;
    } else if (ints) {
      if (conversion == kBits) {
        // The bit pattern is copied, not the number: 1.0f arrives in the integer register as
        // 0x3F800000.
        std::memcpy(&ints[i], &value, 4);
      } else {
        // Held inside the integer range: a float past it has no defined conversion.
        const float t = std::trunc(value);
        // Only a NaN differs from itself; it becomes 0.
        if (!(t == t)) {
          ints[i] = 0;
        } else if (t >= 2147483648.0f) {
          // The test is against 2^31 because 2147483647 has no exact float; the largest float
          // below 2^31 still converts normally.
          ints[i] = 2147483647;
        } else if (t < -2147483648.0f) {
          ints[i] = -2147483647 - 1;
        } else {
          ints[i] = static_cast<int>(t);
        }
      }
    }
  }
  void Set4(uint32 reg, float x, float y, float z, float w, eConversion conversion = kBits) const {
    Set(reg, 0, x, conversion);
    Set(reg, 1, y, conversion);
    Set(reg, 2, z, conversion);
    Set(reg, 3, w, conversion);
  }
};

// Register i = (rotation row i, translation i), i < min(count, 3).
void WriteRows(const sRegisterWriter& w, uint32 firstReg, const cTransform& t, uint32 rows) {
  for (uint32 i = 0; i < rows && i < 3; ++i) {
    w.Set(firstReg + i, 0, t.mMatrix(i, 0));
    w.Set(firstReg + i, 1, t.mMatrix(i, 1));
    w.Set(firstReg + i, 2, t.mMatrix(i, 2));
    w.Set(firstReg + i, 3, t.mvTranslation[static_cast<int>(i)], kTruncate);
  }
}

// Register i takes row i, so a count below 4 sends just the leading rows. Unlike WriteRows,
// nothing is truncated here: in an integer set every element keeps its float bits.
void WriteMatrix(const sRegisterWriter& w, const cMatrix4& m, uint32 rows) {
  for (uint32 i = 0; i < rows && i < 4; ++i) w.Set4(i, m(i, 0), m(i, 1), m(i, 2), m(i, 3));
}

// Element 0 of the part's transforms is the geometry's own; a missing part or transform array
// gives a default transform, so callers need no check.
cTransform GeomToCamera(const cRenderPart* item) {
  return item && item->mpTransform ? item->mpTransform[0] : cTransform();
}

// cTransform::Invert works in place, so the argument is taken by value and the caller's transform,
// often one owned by the context, stays as it was. cMatrix4::Invert returns its result instead.
cTransform Inverse(cTransform t) {
  t.Invert();
  return t;
}

// The camera-to-clip matrix with the depth offset d applied to element 9.
cMatrix4 WithDepthOffset(cMatrix4 m, float d) {
  // The offset is scaled by element 13: with d = 4 and element 13 equal to 1, element 9 changes by
  // -4/32768, about -0.000122. The matrix is a copy, so the context's projection is not touched.
  m.m[9] += d * (-1.0f / 32768.0f) * m.m[13];
  return m;
}

// An entry of a part's light list can be empty (a light with no values for the shaders). It
// keeps its slot as a light that adds nothing, so the registers of the lights after it stay
// where the part's light counts, and so its program, expect them.
class cDarkLight final : public cIShaderLight {
 public:
  void GetColor(const cRenderPart*, float out[3]) const override { out[0] = out[1] = out[2] = 0.0f; }
  float GetSpecularScale() const override { return 0.0f; }
  float GetFalloffRate() const override { return 0.0f; }
  float GetRange() const override { return 0.0f; }
  // A cone whose inner and outer edges differ, so that the spot helpers stay finite.
  float GetConeAngle() const override { return 0.0f; }
  // With a cone of 0 and a penumbra of pi, the outer cosine is cos(pi/2), about 0, and the inner
  // one is cos(0) = 1. Their difference is about 1, so its reciprocal stays finite.
  float GetPenumbra() const override { return 3.14159265f; }
  void GetDirection(const cRenderPart*, float out[3]) const override { out[0] = out[1] = 0.0f, out[2] = 1.0f; }
  void GetPosition(const cRenderPart*, float out[3]) const override { out[0] = out[1] = out[2] = 0.0f; }
};

// One stateless instance stands in for every empty entry, so the result is never null and must not
// be freed.
const cIShaderLight* LightOrDark(const cIShaderLight* light) {
  static const cDarkLight dark;
  return light ? light : &dark;
}

// The standard lights of an item in slot order: directional, point, spot.
struct sStandardLights {
  const cIShaderLight* lights[48];
  uint32 types[48];
  uint32 count = 0;
  uint32 perType[3] = {0, 0, 0};

  explicit sStandardLights(const cRenderPart* item) {
    for (uint32 type = kLightDirectional; type <= kLightSpot; ++type) {
      uint32 start, n;
      GetLightRange(item, type, &start, &n);
      // The arrays hold 48 lights; those past that are left out of perType too, so the loop data
      // never counts a light that has no slot.
      for (uint32 i = 0; i < n && count < 48; ++i) {
        lights[count] = LightOrDark(item->mpShaderLights->lights[start + i]);
        types[count++] = type;
        // Index 0 is directional, 1 point and 2 spot. Empty entries are counted as well, since
        // they keep their slot as a dark light.
        ++perType[type - 1];
      }
    }
  }
};

// Cone and penumbra are full angles in radians, hence the halving. A 60 degree cone with a 20
// degree penumbra has its outer edge at cos(40 degrees), about 0.766, and its inner edge at cos(30
// degrees), about 0.866.
float SpotOuterCos(const cIShaderLight* l) { return std::cos((l->GetConeAngle() + l->GetPenumbra()) * 0.5f); }
float SpotInnerCos(const cIShaderLight* l) { return std::cos(l->GetConeAngle() * 0.5f); }

// Evaluates one binding for one part. Registers are relative to the binding, and whatever a case
// does not write keeps the value already in the storage, which is why the packed light cases clear
// their registers first. An unknown binding id writes nothing.
void ComputeBinding(const sShaderConstantBinding& e, const sRegisterWriter& w, cViewContext* ctx,
                    const cRenderPart* item) {
  const uint32 count = e.count;
  switch (e.bindingId) {
    case kBindGeomToCamera:
      WriteRows(w, 0, GeomToCamera(item), count);
      break;
    case kBindCameraToGeom:
      WriteRows(w, 0, Inverse(GeomToCamera(item)), count);
      break;
    case kBindGlobalToCamera:
      WriteRows(w, 0, ctx->mViewTransform, count);
      break;
    case kBindCameraToGlobal:
      WriteRows(w, 0, ctx->mCameraTransform, count);
      break;
    case kBindGeomToGlobal:
    case kBindGlobalToGeom: {
      // The part carries only its geometry-to-camera transform, so the world transform is composed
      // by following it with camera-to-global; the opposite direction is the inverse of the whole
      // product.
      cTransform t = GeomToCamera(item);
      t.Concatenate(ctx->mCameraTransform);
      WriteRows(w, 0, e.bindingId == kBindGeomToGlobal ? t : Inverse(t), count);
      break;
    }
    case kBindClipToCamera:
      WriteMatrix(w, ctx->mProjection.Invert(), count);
      break;
    case kBindCameraToClip:
      WriteMatrix(w, ctx->mProjection, count);
      break;
    case kBindClipToViewTarget:
      WriteMatrix(w, ctx->mClipToViewTarget, count);
      break;
    case kBindGeomToClip:
    case kBindClipToGeom: {
      // The right-hand factor applies first: geometry to camera, then camera to clip.
      const cMatrix4 m = ctx->mProjection * GeomToCamera(item).ToMatrix4();
      WriteMatrix(w, e.bindingId == kBindGeomToClip ? m : m.Invert(), count);
      break;
    }
    case kBindGeomToClipFromParentView: {
      // The renderable's transform places the node in this view's camera space (the display
      // list queues it so); followed by this view's camera-to-global transform it is the node's
      // world transform, which the parent view's global-to-clip matrix takes on.
      const cViewContext* view = ctx->mpParent ? ctx->mpParent : ctx;
      cTransform world = item && item->mpRenderable ? item->mpRenderable->mWorldTransform : cTransform();
      world.Concatenate(ctx->mCameraTransform);
      WriteMatrix(w, view->mViewProjection * world.ToMatrix4(), count);
      break;
    }
    case kBindGlobalToClip:
      WriteMatrix(w, ctx->mViewProjection, count);
      break;
    case kBindClipToGlobal:
      WriteMatrix(w, ctx->mViewProjection.Invert(), count);
      break;
    case kBindCameraToClipWithDepthOffset:
      WriteMatrix(w, WithDepthOffset(ctx->mProjection, e.data[0]), count);
      break;
    case kBindPosesToCamera:
    case kBindPosesToCameraPacked: {
      // Pose p is the transform the part's bone index table names in its slot p (package
      // data): an index at or past the transforms the item has (its geometry's palette entries,
      // not the part's bone count, which only limits the poses) gives the identity instead of a
      // read outside them.
      const uint32 bones = item && item->mpTransform ? item->mContext.GetTransformCount() : 0;
      // Each pose takes three registers, so a count of 10 gives at most 3 poses and leaves the
      // tenth register alone.
      const uint32 poses = std::min(count / 3, bones);
      for (uint32 p = 0; p < poses; ++p) {
        // Without an index table, or past its end, pose p simply uses transform p.
        const uint32 index = item->mpBoneIndices && p < item->mnBoneIndexCount ? item->mpBoneIndices[p] : p;
        const cTransform t = index < item->mnPaletteEntryCount ? item->mpTransform[index] : cTransform();
        if (e.bindingId == kBindPosesToCamera) {
          WriteRows(w, 3 * p, t, 3);
        } else {
          // The packed form sends rotation rows 0 and 1 in the first two registers and the
          // translation in the third. The last rotation row is not sent, and the fourth component
          // of all three registers is left unwritten.
          for (int c = 0; c < 3; ++c) {
            w.Set(3 * p, c, t.mMatrix(0, c));
            w.Set(3 * p + 1, c, t.mMatrix(1, c));
            w.Set(3 * p + 2, c, t.mvTranslation[c], kTruncate);
          }
        }
      }
      break;
    }
    case kBindMorphWeights: {
      const uint32 n = item ? std::min(count, item->mContext.GetMorphChannelCount()) : 0;
      for (uint32 k = 0; k < n; ++k) {
        // Weights are packed four to a register, counted on from the start channel: with start
        // channel 2, weight 3 has slot 5, which is register 1, component 1. A part without a
        // weight array writes zeros.
        const uint32 slot = e.startChannel + k;
        w.Set(slot / 4, slot % 4, item->mpMorphWeights ? item->mpMorphWeights[k] : 0.0f);
      }
      break;
    }
    case kBindFrameInfo: {
      const float t = ctx->mfFrameValue;
      // Subtracting the floor keeps the second component in [0, 1) for negative values too: 12.25
      // gives 0.25 and -0.25 gives 0.75. The unwrapped value follows in the last component.
      w.Set4(0, 0.0f, t - std::floor(t), static_cast<float>(ctx->mnFrameNumber), t);
      break;
    }
    case kBindAmbientLight: {
      const cShaderLightList* list = item ? item->mpShaderLights : nullptr;
      if (list) {
        w.Set4(0, list->ambient[0], list->ambient[1], list->ambient[2], 0.0f);
      } else {
        w.Set4(0, 0.0f, 0.0f, 0.0f, 0.0f);
      }
      break;
    }
    case kBindImmediateData:
      w.Set4(0, e.data[0], e.data[1], e.data[2], e.data[3], kInteger);
      break;
    case kBindAttributeData: {
      float values[4];
      // The local array holds four values, so the dimension is capped before it is used as a read
      // size.
      const uint32 dim = std::min<uint32>(e.dimension, 4);
      const bool fromBlock = ReadAttributeFloats(item, e.attributeOffset, dim, values);
      // The start channel shifts the target component: start channel 1 and dimension 2 write
      // components 1 and 2. When the block gives no value, the binding's own data for those same
      // components is used.
      for (uint32 i = 0; i < dim && e.startChannel + i < 4; ++i)
        w.Set(0, e.startChannel + i, fromBlock ? values[i] : e.data[e.startChannel + i], kInteger);
      break;
    }
    case kBindShapeColorIndex0: {
      // Starts as ones, so anything GetShapeColor leaves unfilled reads as 1.
      float argb[4] = {1.0f, 1.0f, 1.0f, 1.0f};
      GetShapeColor(item, 0, argb);
      // Element 0 moves to the last component, turning the A, R, G, B order into R, G, B, A.
      w.Set4(0, argb[1], argb[2], argb[3], argb[0]);
      break;
    }
    case kBindLinearFog: {
      const cIShaderLight* fog = GetLight(item, kLightLinearFog, 0);
      if (fog) {
        const float s = fog->GetFogStart(), en = fog->GetFogEnd();
        // Scale and offset of a linear ramp, distance * x + y, which is 1 at the fog start and 0
        // at its end. A start of 10 and an end of 50 give -0.025 and 1.25, so distance 30 yields
        // 0.5.
        w.Set4(0, -1.0f / (en - s), en / (en - s), 0.0f, 1.0f);
      } else {
        w.Set4(0, 0.0f, 0.0f, 0.0f, 1.0f);
      }
      break;
    }
    case kBindAllTextureLights: {
      uint32 start, n;
      GetLightRange(item, kLightEnvironmentCube, &start, &n);
      for (uint32 l = 0; l < n; ++l) {
        for (uint32 sel = 0; sel < 4; ++sel) {
          float v[4];
          LightOrDark(item->mpShaderLights->lights[start + l])->GetTextureData(sel, v);
          // Four registers per light, one for each selector, so light 2 fills registers 8 to 11.
          // Element 0 of the data goes to the last component.
          w.Set4(4 * l + sel, v[1], v[2], v[3], v[0]);
        }
      }
      break;
    }
    case kBindAllStandardLightData: {
      const sStandardLights L(item);
      // Each light owns four registers and the loop ends with the bound count: 8 registers serve
      // two lights. Validation insists on a multiple of 4, so no light is cut in half.
      for (uint32 k = 0; k < L.count && 4 * k < count; ++k) {
        const cIShaderLight* l = L.lights[k];
        float dir[3], pos[3], col[3];
        l->GetDirection(item, dir);
        l->GetPosition(item, pos);
        l->GetColor(item, col);
        const float spec = l->GetSpecularScale(), range2 = l->GetRange() * l->GetRange();
        const uint32 r = 4 * k;
        // The layout within the four registers is direction, colour, specular colour, position. A
        // directional light leaves the position register unwritten, and a point light the
        // direction register.
        switch (L.types[k]) {
          case kLightDirectional:
            w.Set4(r, dir[0], dir[1], dir[2], 0.0f);
            w.Set4(r + 1, col[0], col[1], col[2], 1.0f);
            w.Set4(r + 2, col[0] * spec, col[1] * spec, col[2] * spec, 1.0f);
            break;
          case kLightPoint:
            w.Set4(r + 1, col[0], col[1], col[2], 1.0f);
            w.Set4(r + 2, col[0] * spec, col[1] * spec, col[2] * spec, range2);
            w.Set4(r + 3, pos[0], pos[1], pos[2], l->GetFalloffRate());
            break;
          default:
            w.Set4(r, dir[0], dir[1], dir[2], std::cos(l->GetPenumbra() * 0.5f));
            w.Set4(r + 1, col[0], col[1], col[2], 1.0f / (SpotOuterCos(l) - SpotInnerCos(l)));
            w.Set4(r + 2, col[0] * spec, col[1] * spec, col[2] * spec, range2);
            w.Set4(r + 3, pos[0], pos[1], pos[2], l->GetFalloffRate());
            break;
        }
      }
      break;
    }
    // Fixed layout for eight lights: directions in registers 0 to 7, colours with specular scale
    // in 8 to 15, positions in 16 to 23, then two registers each of packed falloff rates, squared
    // ranges, outer cosines and spot scales. The literal offsets depend on the count of 32 that
    // validation demands.
    case kBindAllStandardLightData2: {
      const sStandardLights L(item);
      // The packed registers are written one component at a time and only for light types that
      // have the value, so they must be cleared first or skipped components would keep old values.
      for (uint32 r = 24; r < 32; ++r) w.Set4(r, 0.0f, 0.0f, 0.0f, 0.0f);
      for (uint32 k = 0; k < L.count && k < 8; ++k) {
        const cIShaderLight* l = L.lights[k];
        const uint32 type = L.types[k];
        float dir[3], pos[3], col[3];
        l->GetDirection(item, dir);
        l->GetPosition(item, pos);
        l->GetColor(item, col);
        if (type == kLightPoint) {
          w.Set4(k, 0.0f, 0.0f, 0.0f, 0.0f);
        } else {
          w.Set4(k, dir[0], dir[1], dir[2], 0.0f);
        }
        w.Set4(8 + k, col[0], col[1], col[2], l->GetSpecularScale());
        if (type == kLightDirectional) {
          w.Set4(16 + k, 0.0f, 0.0f, 0.0f, 0.0f);
        } else {
          w.Set4(16 + k, pos[0], pos[1], pos[2], 0.0f);
          // Light 5 goes to register 24 + 1, component 1.
          w.Set(24 + k / 4, k % 4, l->GetFalloffRate());
          w.Set(26 + k / 4, k % 4, l->GetRange() * l->GetRange());
        }
        if (type == kLightSpot) {
          w.Set(28 + k / 4, k % 4, SpotOuterCos(l));
          // Scales (cosine - outer cosine) so that it runs from 0 at the outer edge to 1 at the
          // inner edge. For the 60 and 20 degree spot the scale is 1 / (0.866 - 0.766), about 10.
          w.Set(30 + k / 4, k % 4, 1.0f / (SpotInnerCos(l) - SpotOuterCos(l)));
        }
      }
      break;
    }
    case kBindAllStandardLightCameraSpaceDirections: {
      uint32 start, n;
      GetLightRange(item, kLightDirectional, &start, &n);
      for (uint32 k = 0; k < n; ++k) {
        float dir[3];
        LightOrDark(item->mpShaderLights->lights[start + k])->GetDirection(item, dir);
        w.Set4(k, dir[0], dir[1], dir[2], 0.0f);
      }
      break;
    }
    case kBindAllStandardLightCameraSpacePositions: {
      const sStandardLights L(item);
      for (uint32 k = 0; k < L.count; ++k) {
        float pos[3] = {0.0f, 0.0f, 0.0f};
        // A directional light has no position but still takes its register, filled with zeros, so
        // that index k names the same light here as in the colour bindings.
        if (L.types[k] != kLightDirectional) L.lights[k]->GetPosition(item, pos);
        w.Set4(k, pos[0], pos[1], pos[2], 0.0f);
      }
      break;
    }
    case kBindAllStandardLightColors:
    case kBindAllStandardLightColorsHalf: {
      const float scale = e.bindingId == kBindAllStandardLightColors ? 1.0f : 0.5f;
      const sStandardLights L(item);
      for (uint32 k = 0; k < L.count; ++k) {
        float col[3];
        L.lights[k]->GetColor(item, col);
        // The half variant scales the colour only; the last component stays 1.
        w.Set4(k, col[0] * scale, col[1] * scale, col[2] * scale, 1.0f);
      }
      break;
    }
    case kBindAllStandardLightSquaredRangesPacked:
    case kBindAllStandardLightFalloffRatesPacked:
    case kBindAllStandardLightSpotHelper1Packed:
    case kBindAllStandardLightSpotHelper2Packed: {
      for (uint32 r = 0; r < count; ++r) w.Set4(r, 0.0f, 0.0f, 0.0f, 0.0f);
      const sStandardLights L(item);
      for (uint32 k = 0; k < L.count; ++k) {
        const cIShaderLight* l = L.lights[k];
        const uint32 type = L.types[k];
        // The skipped light still uses up its index. With one directional and two point lights,
        // the point values land in components 1 and 2 of register 0 and component 0 stays 0.
        if (type == kLightDirectional) continue;
        float v;
        if (e.bindingId == kBindAllStandardLightSquaredRangesPacked) {
          v = l->GetRange() * l->GetRange();
        } else if (e.bindingId == kBindAllStandardLightFalloffRatesPacked) {
          v = l->GetFalloffRate();
        } else if (type != kLightSpot) {
          continue;
        } else if (e.bindingId == kBindAllStandardLightSpotHelper1Packed) {
          v = SpotOuterCos(l);
        } else {
          v = 1.0f / (SpotInnerCos(l) - SpotOuterCos(l));
        }
        w.Set(k / 4, k % 4, v);
      }
      break;
    }
    // One register per light slot: outer cosine, spot scale, falloff rate, squared range. Point
    // lights have zeros in the first two and directional lights are zero throughout. Validation
    // fixes the count at 8, so the writer drops lights from slot 8 on.
    case kBindAllStandardLightExtraData: {
      for (uint32 r = 0; r < count; ++r) w.Set4(r, 0.0f, 0.0f, 0.0f, 0.0f);
      const sStandardLights L(item);
      for (uint32 k = 0; k < L.count; ++k) {
        const cIShaderLight* l = L.lights[k];
        const float range2 = l->GetRange() * l->GetRange();
        if (L.types[k] == kLightPoint) {
          w.Set4(k, 0.0f, 0.0f, l->GetFalloffRate(), range2);
        } else if (L.types[k] == kLightSpot) {
          w.Set4(k, SpotOuterCos(l), 1.0f / (SpotInnerCos(l) - SpotOuterCos(l)), l->GetFalloffRate(), range2);
        }
      }
      break;
    }
    // Each light type has a pair of registers holding iteration count, first light index and step.
    // The first of each pair has a count of 0 and the second covers all lights of the type. With 2
    // directional, 3 point and 1 spot light, the second registers read (2, 0, 1), (3, 2, 1) and
    // (1, 5, 1).
    case kBindAllStandardLightLoopDataPerVertex: {
      const sStandardLights L(item);
      const float D = static_cast<float>(L.perType[0]), P = static_cast<float>(L.perType[1]),
                  S = static_cast<float>(L.perType[2]);
      w.Set4(0, 0, 0, 1, 0, kInteger);
      w.Set4(1, D, 0, 1, 0, kInteger);
      w.Set4(2, 0, 0, 1, 0, kInteger);
      w.Set4(3, P, D, 1, 0, kInteger);
      w.Set4(4, 0, 0, 1, 0, kInteger);
      w.Set4(5, S, D + P, 1, 0, kInteger);
      break;
    }
    // Here the pair splits a type into its first light and the rest. With 2 directional, no point
    // and 3 spot lights, the counts and starts are (1, 0) and (1, 1), then (0, 0) twice, then (1,
    // 2) and (2, 3).
    case kBindAllStandardLightLoopDataPerPixel: {
      const sStandardLights L(item);
      float first = 0.0f;
      for (uint32 t = 0; t < 3; ++t) {
        const float n = static_cast<float>(L.perType[t]);
        const bool present = n > 0.0f;
        const uint32 r = 2 * t;
        if (present) {
          w.Set4(r, 1.0f, first, 1, 0, kInteger);
          w.Set4(r + 1, n - 1.0f, first + 1.0f, 1, 0, kInteger);
        } else {
          w.Set4(r, 0.0f, 0.0f, 1, 0, kInteger);
          w.Set4(r + 1, 0.0f, t == 0 ? 1.0f : 0.0f, 1, 0, kInteger);
        }
        // Advances past this type's slots, so the next type starts where sStandardLights placed
        // it.
        first += n;
      }
      break;
    }
    case kBindPerPixelLightColors: {
      for (uint32 t = 0; t < 3; ++t) {
        // Takes just the first light of each type, one register per type. The last component is 1
        // when GetLight returned a light and 0 when it did not.
        const cIShaderLight* l = GetLight(item, kLightDirectional + t, 0);
        if (l) {
          float col[3];
          l->GetColor(item, col);
          w.Set4(t, col[0], col[1], col[2], 1.0f);
        } else {
          w.Set4(t, 0.0f, 0.0f, 0.0f, 0.0f);
        }
      }
      break;
    }
    default:
      break;
  }
}

// Storage of registers start..end of one set, or null when the state object refuses it.
void* EditSet(cJQGraphic4DeviceStateDX* state, uint32 set, uint32 start, uint32 count) {
  // Sets 0 to 2 are the vertex float, integer and boolean registers, and 3 to 5 the same for pixel
  // programs. The callers index the result as four 32-bit values per register for floats and
  // integers, but one per register for booleans.
  switch (set) {
    case 0:
      return state->EditVertexShaderConstantsF(start, count);
    case 1:
      return state->EditVertexShaderConstantsI(start, count);
    case 2:
      return state->EditVertexShaderConstantsB(start, count);
    case 3:
      return state->EditPixelShaderConstantsF(start, count);
    case 4:
      return state->EditPixelShaderConstantsI(start, count);
    default:
      return state->EditPixelShaderConstantsB(start, count);
  }
}

// Vertex before pixel for floats, then integers, then booleans. Both apply methods walk the sets
// in this order.
constexpr uint32 kSetOrder[6] = {0, 3, 1, 4, 2, 5};

}  // namespace

// Each set keeps a single span with an exclusive end, covering gaps between bindings: 3 registers
// at 4 and 1 register at 10 give 4 to 11. An unknown register set counts as set 0, and Apply has
// to use the same mapping for its offsets to fit.
void cShaderConstantsController::AddBinding(const sShaderConstantBinding& entry) {
  mBindings.push_back(entry);
  sRange& r = mRanges[entry.registerSet < 6 ? entry.registerSet : 0];
  r.start = std::min(r.start, static_cast<sint32>(std::min<uint32>(entry.startRegister, 0x7FFFFFFF)));
  // Added in 64 bits so that a huge start register cannot wrap round to a small end and slip under
  // the device limit.
  const uint64 end = static_cast<uint64>(entry.startRegister) + entry.count;
  r.end = static_cast<uint32>(std::max<uint64>(r.end, std::min<uint64>(end, 0xFFFFFFFFu)));
}

// Hash and comparison both work on the raw bytes of the bindings in order, including fields a
// binding does not use and any padding. Entries must therefore be filled consistently, or
// controllers that act alike will count as different.
uint32 cShaderConstantsController::KeyDataHash() const {
  return HashBytes(mBindings.data(), static_cast<uint32>(mBindings.size() * sizeof(sShaderConstantBinding)), 0);
}

bool cShaderConstantsController::KeyDataEquals(const cShaderControllerBase& other) const {
  // The cast is unchecked: the caller must already know that the other controller is of this
  // class.
  const auto& o = static_cast<const cShaderConstantsController&>(other);
  return mBindings.size() == o.mBindings.size() &&
         (mBindings.empty() ||
          std::memcmp(mBindings.data(), o.mBindings.data(), mBindings.size() * sizeof(sShaderConstantBinding)) == 0);
}

// Checks register limits first, then each binding on its own. Without caps every limit is 0, so
// anything bound at all fails. The shape checks matter later, because ComputeBinding takes them
// for granted.
bool cShaderConstantsController::OnInitDeviceResourcesAndValidate(cJQGraphic4DX9Driver* caps,
                                                                  const cRenderShaderContext&, bool hardwareVP,
                                                                  bool verbose) {
  // Device property numbers by register set. Just the three vertex sets differ between hardware
  // and software vertex processing.
  static const uint32 kCapHW[6] = {16, 18, 20, 22, 23, 24};
  static const uint32 kCapSW[6] = {17, 19, 21, 22, 23, 24};
  static const char* const kMessages[6] = {
      "...failed -- too many float vertex program constants bound\n",
      "...failed -- too many integer vertex program constants bound\n",
      "...failed -- too many boolean vertex program constants bound\n",
      "...failed -- too many float pixel program constants bound\n",
      "...failed -- too many integer pixel program constants bound\n",
      "...failed -- too many boolean pixel program constants bound\n"};
  for (uint32 set = 0; set < 6; ++set) {
    const uint32 limit = caps ? caps->GetIntProperty(hardwareVP ? kCapHW[set] : kCapSW[set]) : 0;
    // The end is exclusive, so a span ending exactly at the limit still fits.
    if (mRanges[set].end > limit) {
      if (verbose) ShaderValidationTrace(kTraceSource, "%s", kMessages[set]);
      return false;
    }
  }
  for (const sShaderConstantBinding& e : mBindings) {
    const char* message = nullptr;
    const uint8 id = e.bindingId;
    // These tests compare id ranges and so depend on the order of the binding enum: the ids up to
    // kBindGlobalToGeom are affine transforms with three rows, and the next range holds four-row
    // matrices. A new id placed among them inherits their limit.
    if (id <= kBindGlobalToGeom && e.count > 3) {
      message = "...failed -- too many constants for source data\n";
    } else if (id >= kBindClipToCamera && id <= kBindCameraToClipWithDepthOffset && e.count > 4) {
      message = "...failed -- too many constants for source data\n";
    } else if ((id == kBindFrameInfo || id == kBindAmbientLight || id == kBindImmediateData ||
                id == kBindShapeColorIndex0 || id == kBindLinearFog || id == kBindAttributeData) &&
               e.count != 1) {
      message = "...failed -- constant count must be 1\n";
    } else if (id == kBindAttributeData && e.attributeOffset < 0) {
      message = "...failed -- no attribute data offset\n";
    } else if (id == kBindAttributeData && e.startChannel + e.dimension > 4) {
      message = "...failed -- channel and data dimension exceed 4\n";
    } else if (id == kBindAllStandardLightData && e.count % 4 != 0) {
      message = "...failed -- constant count must be multiple of 4\n";
    } else if (id == kBindAllStandardLightData2 && e.count != 32) {
      message = "...kAllStandardLightData2 failed -- constant count must be 32\n";
    } else if (id == kBindAllStandardLightExtraData && e.count != 8) {
      message = "...AllStandardLightExtraData binding - constant count must be 8\n";
    } else if (id == kBindPerPixelLightColors && e.count != 3) {
      message = "...perPixelLightColor binding - constant count must be 3\n";
    }
    if (message) {
      if (verbose) ShaderValidationTrace(kTraceSource, "%s", message);
      return false;
    }
  }
  return true;
}

// Runs in two passes: storage for all the sets is fetched first, then the bindings are written
// into it. The pointers must stay valid while the other sets are being fetched.
void cShaderConstantsController::Apply(cViewContext* context, const cRenderPart* item) {
  cJQGraphic4DeviceStateDX* state = context ? context->mpDeviceState : nullptr;
  if (!state) return;
  void* storage[6] = {};
  for (uint32 set : kSetOrder) {
    // Skips a set without bindings, whose span is empty; its storage pointer then stays null.
    if (mRanges[set].end == 0 || static_cast<uint32>(mRanges[set].start) >= mRanges[set].end) continue;
    storage[set] = EditSet(state, set, static_cast<uint32>(mRanges[set].start),
                           mRanges[set].end - static_cast<uint32>(mRanges[set].start));
  }
  for (const sShaderConstantBinding& e : mBindings) {
    const uint32 set = e.registerSet < 6 ? e.registerSet : 0;
    if (!storage[set]) continue;
    // The storage begins at the span's first register, not at register 0: with a span from 4, a
    // binding at register 10 starts at offset 6.
    const uint32 r = e.startRegister - static_cast<uint32>(mRanges[set].start);
    if (set == 2 || set == 5) {
      auto* b = static_cast<nJQD3D9::BOOL*>(storage[set]);
      // Boolean registers ignore the binding id: all of the binding's registers take the one truth
      // value of its first data element.
      for (uint32 i = 0; i < e.count; ++i) b[r + i] = e.data[0] != 0.0f ? 1 : 0;
      continue;
    }
    sRegisterWriter w;
    if (set == 0 || set == 3) {
      w.floats = static_cast<float*>(storage[set]);
    } else {
      w.ints = static_cast<int*>(storage[set]);
    }
    w.limit = e.count;
    w.base = r;
    ComputeBinding(e, w, context, item);
  }
}

void cShaderConstantsController::ApplyForValidation(cJQGraphic4DeviceStateDX* state, const cRenderShaderContext&) {
  if (!state) return;
  for (uint32 set : kSetOrder) {
    if (mRanges[set].end == 0 || static_cast<uint32>(mRanges[set].start) >= mRanges[set].end) continue;
    const uint32 start = static_cast<uint32>(mRanges[set].start), n = mRanges[set].end - start;
    void* p = EditSet(state, set, start, n);
    // A boolean register is 4 bytes and any other is 16, so 7 float registers clear 112 bytes. The
    // whole span is zeroed, gaps included.
    if (p) std::memset(p, 0, static_cast<size_t>(n) * (set == 2 || set == 5 ? 4 : 16));
  }
}

cIJQUnknown* NewShaderConstantsController() {
  return static_cast<cIShaderController*>(new cShaderConstantsController());
}
