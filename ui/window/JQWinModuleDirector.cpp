/*
 * Registers the base window's factory under its class id and hands out one shared director.
 */
#include "ui/window/JQWinModuleDirector.h"

#include "ui/window/JQWin.h"

cJQWinModuleDirector::cJQWinModuleDirector() { RegisterClass(kJQWinClassID, &JQNewWin); }

cJQWinModuleDirector* JQGetWinModuleDirector() {
  static cJQWinModuleDirector* director = new cJQWinModuleDirector();
  return director;
}
