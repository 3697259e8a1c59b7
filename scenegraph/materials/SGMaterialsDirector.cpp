#include "scenegraph/materials/SGMaterialsDirector.h"

#include "scenegraph/core/SGCore.h"
#include "scenegraph/materials/NameTable.h"

// Each class of the module registers here with a factory that makes a new
// object of it.
cSGMaterialsCOMDirector::cSGMaterialsCOMDirector() {}

cSGMaterialsCOMDirector* SGGetMaterialsCOMDirector() {
  static cSGMaterialsCOMDirector director;
  return &director;
}

void SGMaterialsInstall() { SGProvideNameTable(&NameTableInstance()); }
