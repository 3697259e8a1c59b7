/*
 * Registers the font manager, font and glyph blitter factories under their class ids in the
 * constructor. OnStart creates the manager by id and hands it to the framework as a service.
 */
#include "fonts/JQFontCOMDirector.h"

#include "fonts/JQFont.h"
#include "fonts/JQFontManager.h"
#include "fonts/JQGlyphBlitter.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQSystemService.h"

cJQFontCOMDirector::cJQFontCOMDirector() {
  RegisterClass(kServiceIdFontManager, &JQNewFontManager);
  RegisterClass(kClsidJQFont, &JQNewFont);
  RegisterClass(kCLSIDJQGlyphBlitter, &JQNewGlyphBlitter);
}

uint32 cJQFontCOMDirector::GetDirectorId() { return kFontDirectorID; }

bool cJQFontCOMDirector::OnStart(cIJQCOM* com) {
  if (!com) return true;
  cJQRefPtr<cIJQSystemService> service;
  if (com->CreateObject(kServiceIdFontManager, kIIDJQSystemService, service.AsOutVoid()) && service) {
    cIJQFrameWork* framework = com->GetFrameWork();
    // Falls back to the global instance when the COM object has no framework; with neither, the
    // service stays unregistered.
    if (!framework) framework = JQFrameWorkInstance();
    if (framework) framework->RegisterService(service.get());
  }
  return true;
}

cJQFontCOMDirector* JQGetFontCOMDirector() {
  static cJQFontCOMDirector* director = new cJQFontCOMDirector();
  return director;
}
