#pragma once
// A paint context that draws nothing and writes each call it is given to a
// log, one line per call, for routines whose contract is the call sequence.
#include <gtest/gtest.h>

#include <string>

#include "draw2d/JQPaintContextIf.h"

namespace d2test {

inline std::string RectText(const cJQDrawRect& r) {
  return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + "}";
}

class RecordingPaintContext final : public cIJQPaintContext {
 public:
  std::string log;
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override { return --refs; }
  void PushState() override { Add("PushState"); }
  void ResetClip() override { Add("ResetClip"); }
  void IntersectClip(const cJQDrawRect& r) override { Add("IntersectClip " + RectText(r)); }
  void IntersectClipUntranslated(const cJQDrawRect& r) override { Add("IntersectClipUntranslated " + RectText(r)); }
  void Translate(const cJQDrawPoint& p) override { Add("Translate " + Pt(p)); }
  void SetTranslation(const cJQDrawPoint& p) override { Add("SetTranslation " + Pt(p)); }
  void PopState() override { Add("PopState"); }
  void PushAttributes() override { Add("PushAttributes"); }
  void PopAttributes() override { Add("PopAttributes"); }
  cJQDrawRect* GetBounds(cJQDrawRect* out) override { return out; }
  cJQDrawRect* GetClip(cJQDrawRect* out) override { return out; }
  cJQDrawPoint* GetTranslation(cJQDrawPoint* out) override {
    *out = translation;
    return out;
  }
  sint32 GetStateDepth() override { return 0; }
  bool HasTarget() override { return true; }
  bool SetTarget(cIJQUnknown*) override { return true; }
  cIJQDrawContext* GetDrawContext() override { return nullptr; }
  void ResetAttributes() override { Add("ResetAttributes"); }
  void SetColorAt(sint32 i, uint32 c) override { Add("SetColorAt " + std::to_string(i) + " " + Hex(c)); }
  void SetColor(uint32 c) override { Add("SetColor " + Hex(c)); }
  void SetBlendMode(sint32 m) override { Add("SetBlendMode " + std::to_string(m)); }
  void SetPremultiplied(uint8) override { Add("SetPremultiplied"); }
  void SetModulate(uint8) override { Add("SetModulate"); }
  void SetAntialias(uint8) override { Add("SetAntialias"); }
  void SetLineWidth(float32) override { Add("SetLineWidth"); }
  void ClearGradient() override { Add("ClearGradient"); }
  void SetGradient(const float32*, float32, float32) override { Add("SetGradient"); }
  void ClearTexture() override { Add("ClearTexture"); }
  bool SetTexture(cIJQDrawSurface*, float32 x, float32 y, float32 sx, float32 sy) override {
    Add("SetTexture " + std::to_string(int(x)) + "," + std::to_string(int(y)) + (sx == 1.0f && sy == 1.0f ? "" : " scaled"));
    return true;
  }
  void ClearTileRect() override { Add("ClearTileRect"); }
  bool SetTileRect(const cJQDrawRect& r) override {
    Add("SetTileRect " + RectText(r));
    return true;
  }
  void FillClip() override { Add("FillClip"); }
  void DrawPoint(float32, float32) override { Add("DrawPoint"); }
  void DrawLine(float32, float32, float32, float32) override { Add("DrawLine"); }
  void FillRect(const cJQDrawRect& r) override { Add("FillRect " + RectText(r)); }
  void FillEllipse(float32, float32, float32, float32) override { Add("FillEllipse"); }
  void FillEllipseSecond(float32, float32, float32, float32) override { Add("FillEllipseSecond"); }
  bool DrawImage(cIJQDrawSurface*, const cJQDrawRect& s, const cJQDrawRect& d) override {
    Add("DrawImage " + RectText(s) + " " + RectText(d));
    return true;
  }
  bool DrawImageTiled(cIJQDrawSurface*, const cJQDrawRect& s, const cJQDrawRect& d, sint32 dx, sint32 dy) override {
    Add("DrawImageTiled " + RectText(s) + " " + RectText(d) + " " + std::to_string(dx) + "," + std::to_string(dy));
    return true;
  }
  void Flush() override { Add("Flush"); }
  bool IsSuspended() override { return false; }
  void Suspend() override {}
  void Resume() override {}
  sint32 DrawPrimitives(sint32 kind, const float32*, sint32 n) override {
    Add("DrawPrimitives " + std::to_string(kind) + " " + std::to_string(n));
    return kPrimitiveDrawn;
  }
  sint32 DrawPrimitivesUntranslated(sint32 kind, const float32*, sint32 n) override {
    Add("DrawPrimitivesUntranslated " + std::to_string(kind) + " " + std::to_string(n));
    return kPrimitiveDrawn;
  }
  bool LockPixels(cJQPixelBuffer*, uint8) override { return false; }
  void UnlockPixels() override {}

  cJQDrawPoint translation{0, 0};
  uint32 refs = 1;

 private:
  void Add(const std::string& s) { log += s + "\n"; }
  static std::string Hex(uint32 v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
  }
  static std::string Pt(const cJQDrawPoint& p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
};

}  // namespace d2test
