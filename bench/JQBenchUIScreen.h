#pragma once
// The screen of the UI benchmarks: a memory surface of the given size behind
// a draw target with its own paint context, made the windows' screen
// surface, and the font manager with DejaVu Sans at the given size. A
// benchmark's world derives from it and calls MakeScreen once its framework
// stands.
#include "draw2d/JQDrawSurface.h"
#include "draw2d/JQDrawTarget.h"
#include "draw2d/JQPaintContext.h"
#include "draw2d/JQTextRenderer.h"
#include "fonts/JQFontIf.h"
#include "fonts/JQFontManager.h"
#include "ui/window/JQWin.h"

struct sJQBenchUIScreen {
  cJQRefPtr<cIJQDrawSurface> screen;
  cJQRefPtr<cIJQDrawTarget> target;
  cJQFontManager* fonts = nullptr;
  cIJQFont* font = nullptr;
  cIJQGlyphRenderer* renderer = nullptr;

  void MakeScreen(sint32 width, sint32 height, uint32 fontSize) {
    cIJQDrawSurface* memory = nullptr;
    JQNewDrawSurface()->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&memory));
    memory->Create(width, height, kPixelFormatA8R8G8B8, 32);
    memory->Fill(0xFF000000u, nullptr);
    cIJQPaintContext* paint = nullptr;
    JQNewPaintContext()->QueryInterface(kIIDJQPaintContext, reinterpret_cast<void**>(&paint));
    paint->SetTarget(memory);
    JQNewDrawTarget()->QueryInterface(kIIDJQDrawTarget, target.AsOutVoid());
    target->Attach(paint, memory);
    target->QueryInterface(kIIDJQDrawSurface, screen.AsOutVoid());
    Current() = screen.get();
    JQWinSetScreenSurfaceSource([] { return Current(); });
    fonts = new cJQFontManager();
    fonts->AddRef();
    fonts->Init();
    JQNewTextRenderer()->QueryInterface(kIIDJQGlyphRenderer, reinterpret_cast<void**>(&renderer));
    fonts->SetGlyphRenderer(renderer);
    fonts->SetDefaultRenderMode(kFontRenderBlend);
    font = fonts->CreateFontFromFile(cJQString("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), fontSize, 0,
                                     false);
    if (font) font->Open();
  }
  static cIJQDrawSurface*& Current() {
    static cIJQDrawSurface* current = nullptr;
    return current;
  }
};
