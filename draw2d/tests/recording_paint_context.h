#pragma once
// A paint context that writes each call it is given to a log, one line per
// call, for routines whose contract is the call sequence. With an inner paint
// context it also passes every call on (pixel locks excepted: it refuses them,
// as a device-backed paint context does).
#include <gtest/gtest.h>

#include <string>

#include "draw2d/JQPaintContextIf.h"

namespace d2test {

// Edges are written in the order left, top, right, bottom, so a rect with edges 1, 2, 30 and 40
// gives {1,2,30,40}. Expected strings in tests depend on this exact format, without spaces.
inline std::string RectText(const cJQDrawRect& r) {
  return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + "}";
}

class RecordingPaintContext final : public cIJQPaintContext {
 public:
  // Entries accumulate for the life of the object, as no method clears them. A test that checks
  // several phases has to clear the string between them.
  std::string log;
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++refs; }
  // Reaching zero frees nothing: the object's lifetime belongs to whoever created it, so it can
  // live on the stack. The count starts at 1, and a test can compare refs before and after a call
  // to check that references balance.
  uint32 Release() override { return --refs; }
  void PushState() override { Add("PushState"); if (inner) inner->PushState(); }
  void ResetClip() override { Add("ResetClip"); if (inner) inner->ResetClip(); }
  void IntersectClip(const cJQDrawRect& r) override { Add("IntersectClip " + RectText(r)); if (inner) inner->IntersectClip(r); }
  void IntersectClipUntranslated(const cJQDrawRect& r) override { Add("IntersectClipUntranslated " + RectText(r)); if (inner) inner->IntersectClipUntranslated(r); }
  void Translate(const cJQDrawPoint& p) override { Add("Translate " + Pt(p)); if (inner) inner->Translate(p); }
  void SetTranslation(const cJQDrawPoint& p) override { Add("SetTranslation " + Pt(p)); if (inner) inner->SetTranslation(p); }
  void PopState() override { Add("PopState"); if (inner) inner->PopState(); }
  void PushAttributes() override { Add("PushAttributes"); if (inner) inner->PushAttributes(); }
  void PopAttributes() override { Add("PopAttributes"); if (inner) inner->PopAttributes(); }
  // Without inner, out comes back unwritten, so the caller sees whatever it held before the call.
  // GetClip works the same way.
  cJQDrawRect* GetBounds(cJQDrawRect* out) override { return inner ? inner->GetBounds(out) : out; }
  cJQDrawRect* GetClip(cJQDrawRect* out) override { return inner ? inner->GetClip(out) : out; }
  cJQDrawPoint* GetTranslation(cJQDrawPoint* out) override {
    if (inner) return inner->GetTranslation(out);
    *out = translation;
    return out;
  }
  sint32 GetStateDepth() override { return 0; }
  // True without inner, so that code which tests for a target before drawing still goes on to make
  // its calls.
  bool HasTarget() override { return inner ? inner->HasTarget() : true; }
  bool SetTarget(cIJQUnknown* t) override { return inner ? inner->SetTarget(t) : true; }
  cIJQDrawContext* GetDrawContext() override { return inner ? inner->GetDrawContext() : nullptr; }
  void ResetAttributes() override { Add("ResetAttributes"); if (inner) inner->ResetAttributes(); }
  void SetColorAt(sint32 i, uint32 c) override { Add("SetColorAt " + std::to_string(i) + " " + Hex(c)); if (inner) inner->SetColorAt(i, c); }
  void SetColor(uint32 c) override { Add("SetColor " + Hex(c)); if (inner) inner->SetColor(c); }
  void SetBlendMode(sint32 m) override { Add("SetBlendMode " + std::to_string(m)); if (inner) inner->SetBlendMode(m); }
  // The log line leaves out the flag's value, so a test can check that the call happened and
  // where, but not what was passed. SetModulate and SetAntialias do likewise.
  void SetPremultiplied(uint8 f) override {
    Add("SetPremultiplied");
    if (inner) inner->SetPremultiplied(f);
  }
  void SetModulate(uint8 f) override {
    Add("SetModulate");
    if (inner) inner->SetModulate(f);
  }
  void SetAntialias(uint8 f) override {
    Add("SetAntialias");
    if (inner) inner->SetAntialias(f);
  }
  void SetLineWidth(float32) override { Add("SetLineWidth"); }
  void ClearGradient() override { Add("ClearGradient"); if (inner) inner->ClearGradient(); }
  void SetGradient(const float32*, float32, float32) override { Add("SetGradient"); }
  void ClearTexture() override { Add("ClearTexture"); if (inner) inner->ClearTexture(); }
  bool SetTexture(cIJQDrawSurface* s, float32 x, float32 y, float32 sx, float32 sy) override {
    // Offsets are truncated toward zero, so 2.75 logs as 2 and -0.5 as 0. The suffix appears if
    // either scale differs from 1, without giving the values. Testing quiet here, and in FillRect,
    // avoids building a string that Add would only discard.
    if (!quiet) Add("SetTexture " + std::to_string(int(x)) + "," + std::to_string(int(y)) + (sx == 1.0f && sy == 1.0f ? "" : " scaled"));
    return inner ? inner->SetTexture(s, x, y, sx, sy) : true;
  }
  void ClearTileRect() override { Add("ClearTileRect"); if (inner) inner->ClearTileRect(); }
  bool SetTileRect(const cJQDrawRect& r) override {
    Add("SetTileRect " + RectText(r));
    return inner ? inner->SetTileRect(r) : true;
  }
  void FillClip() override { Add("FillClip"); if (inner) inner->FillClip(); }
  void DrawPoint(float32, float32) override { Add("DrawPoint"); }
  void DrawLine(float32, float32, float32, float32) override { Add("DrawLine"); }
  void FillRect(const cJQDrawRect& r) override { if (!quiet) Add("FillRect " + RectText(r)); if (inner) inner->FillRect(r); }
  void FillEllipse(float32, float32, float32, float32) override { Add("FillEllipse"); }
  void FillEllipseSecond(float32, float32, float32, float32) override { Add("FillEllipseSecond"); }
  // The source rect is logged before the destination, and the surface is not identified.
  bool DrawImage(cIJQDrawSurface*, const cJQDrawRect& s, const cJQDrawRect& d) override {
    Add("DrawImage " + RectText(s) + " " + RectText(d));
    return true;
  }
  bool DrawImageTiled(cIJQDrawSurface*, const cJQDrawRect& s, const cJQDrawRect& d, sint32 dx, sint32 dy) override {
    Add("DrawImageTiled " + RectText(s) + " " + RectText(d) + " " + std::to_string(dx) + "," + std::to_string(dy));
    return true;
  }
  void Flush() override { Add("Flush"); if (inner) inner->Flush(); }
  bool IsSuspended() override { return inner && inner->IsSuspended(); }
  // Suspend and Resume leave no log entry, so they can't be checked through the log.
  void Suspend() override {
    if (inner) inner->Suspend();
  }
  void Resume() override {
    if (inner) inner->Resume();
  }
  // Logs the kind and the count but not the float data, then reports the primitives as drawn.
  sint32 DrawPrimitives(sint32 kind, const float32*, sint32 n) override {
    Add("DrawPrimitives " + std::to_string(kind) + " " + std::to_string(n));
    return kPrimitiveDrawn;
  }
  sint32 DrawPrimitivesUntranslated(sint32 kind, const float32*, sint32 n) override {
    Add("DrawPrimitivesUntranslated " + std::to_string(kind) + " " + std::to_string(n));
    return kPrimitiveDrawn;
  }
  // Since no lock is ever granted, UnlockPixels has nothing to undo.
  bool LockPixels(cJQPixelBuffer*, uint8) override { return false; }
  void UnlockPixels() override {}

  // No reference is taken, so the inner context must outlive its use here.
  cIJQPaintContext* inner = nullptr;  // not held
  bool quiet = false;                 // no log (benchmarks)
  // Returned by GetTranslation when there is no inner. Translate and SetTranslation only log and
  // forward, so this changes only when a test assigns it.
  cJQDrawPoint translation{0, 0};
  uint32 refs = 1;

 private:
  void Add(const std::string& s) {
    if (!quiet) log += s + "\n";
  }
  // Zero-padded to eight uppercase digits, so 0xFF00FF becomes 00FF00FF. With the terminator that
  // takes 9 of the 16 bytes.
  static std::string Hex(uint32 v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
  }
  static std::string Pt(const cJQDrawPoint& p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
};

}  // namespace d2test
