#include "app/KVMainDirector.h"

#include "anim/runtime/AnimDirector.h"
#include "app/KVDebugConsole.h"
#include "app/KVToolTipMgr.h"
#include "app/camera/KVCameraClasses.h"
#include "app/render/KVRenderClasses.h"
#include "app/screens/KVPreviewView.h"
#include "app/screens/KVTileView.h"
#include "app/screens/KVToolTipWindow.h"
#include "app/screens/KVWebServiceDialog.h"
#include "character/KVCharacterCatalogEntry.h"
#include "character/KVCharacterDescription.h"
#include "character/KVCharacterPropertySetResource.h"
#include "character/KVCharacterSystem.h"
#include "character/face/KVFaceGeometryBuilder.h"
#include "character/face/KVFaceResource.h"
#include "character/face/KVFaceSystem.h"
#include "character/skins/KVSkinCatalog.h"
#include "common/services/KVCommonDirectors.h"
#include "framework/core/JQConnectionRegistry.h"
#include "framework/core/JQFrameWorkCoreDirector.h"
#include "framework/core/JQSystemService.h"
#include "framework/core/JQValueMessage.h"
#include "framework/core/JQValueMessageServer.h"
#include "framework/util/JQFile.h"
#include "framework/util/JQLocale.h"
#include "framework/util/JQPropertySet.h"
#include "framework/util/JQUtilDirectors.h"
#include "graphics/JQGraphic4Director.h"
#include "graphics/canvas/JQGraphic4ModuleDirector.h"
#include "image/converter/JQImageConverterDirector.h"
#include "image/resources/JQImageModuleDirector.h"
#include "math/MathDirector.h"
#include "net/exchange/KVPackageFiles.h"
#include "pattern/screens/KVPatternEditors.h"
#include "pattern/screens/KVPatternListWindow.h"
#include "persist/KVDBPersistLibraryDirector.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/nodes/LightAccess.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "sound/KVAudioDirector.h"
#include "sound/KVSoundSystem.h"
#include "ui/manager/JQWinMgrW32.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/debug/JQSpy.h"
#include "ui/script/JQWinScriptDirector.h"

namespace {

cIJQUnknown* NewLocaleService() { return static_cast<cIJQSystemService*>(new cJQLocaleService()); }
cIJQUnknown* NewValueMessageServer() { return static_cast<cIJQSystemService*>(new cJQValueMessageServer()); }
cIJQUnknown* NewPropertySetFactory() { return static_cast<cIJQPersistResourceFactory*>(new cJQPropertySetFactory()); }
cIJQUnknown* NewSkinCatalog() { return static_cast<cIJQSystemService*>(new cKVSkinCatalog()); }

// The persistence library's director, with the image module's classes and the
// image converter below it (both modules are built after the library, so the
// program hands their directors in before the library director is made).
cIJQCOMDirector* PersistenceDirector() {
  cKVPersistLibraryDirector::AddModuleDirector(JQGetImageModuleDirector());
  cKVPersistLibraryDirector::SetImageConverterDirector(cJQImageConverterDirector::Instance());
  return cKVPersistLibraryDirector::Get();
}

void CreateAndRegister(cIJQCOM* com, uint32 clsid) {
  cJQRefPtr<cIJQSystemService> service;
  if (!com->CreateObject(clsid, kIIDJQSystemService, service.AsOutVoid()) || !service) return;
  cIJQFrameWork* framework = com->GetFrameWork();
  if (!framework) framework = JQFrameWorkInstance();
  if (framework) framework->RegisterService(service.get());
}

}  // namespace

cKVMainDirector::cKVMainDirector() {
  // Sub-directors in the tool's order. The graphics classes and graphics
  // layer, product and common libraries, UI scripts, spy tool,
  // window classes and the sound modules join here with their modules.
  cIJQCOMDirector* geometry = JQGetGeometryDirector();
  cIJQCOMDirector* graphics = JQGetGraphic4COMDirector();
  cIJQCOMDirector* math = JQGetMathDirector();
  cIJQCOMDirector* sceneGraph = SGGetCOMDirector();  // adds the command parser's director itself
  cIJQCOMDirector* sceneGraphMaterials = SGGetMaterialsCOMDirector();
  cIJQCOMDirector* sceneGraphGeometry = SGGetGeometryCOMDirector();
  cIJQCOMDirector* sceneGraphNodes = SGGetNodesCOMDirector();
  cIJQCOMDirector* animation = GetAnimDirector();
  // The product common library and the product library (face and character
  // classes); classes of later modules are handed to them before they are built.
  cKVCommonCOMDirector::HandInClass(kClsidKVPackageFileWriter, {&KVNewPackageFileWriter, nullptr});
  cKVCommonCOMDirector::HandInClass(kClsidKVPackageFileReader, {&KVNewPackageFileReader, nullptr});
  KVHandInCameraClasses();
  KVHandInRenderClasses();
  cKVCommonCOMDirector::HandInClass(kClassKVDebugConsole, {&KVNewDebugConsoleObject, nullptr});
  // The tool screens' main window starts the tool's own tooltip manager.
  KVSetToolTipManagerMaker(&KVNewToolTipMgr);
  cIJQCOMDirector* common = KVGetCommonCOMDirector();
  cKVCharacterCOMDirector::HandInClass(kClsidFaceSystem, {&KVNewFaceSystemObject, nullptr});
  cKVCharacterCOMDirector::HandInClass(kClsidFaceGeometryBuilder, {&KVNewFaceGeometryBuilderObject, nullptr});
  cKVCharacterCOMDirector::HandInClass(kTypeFaceResource, {&KVNewFaceResourceObject, nullptr});
  cKVCharacterCOMDirector::HandInClass(kClsidSkinCatalog, {&NewSkinCatalog, nullptr});
  cKVCharacterCOMDirector::HandInClass(kClsidCharacterSystem, {&KVNewCharacterSystemObject, nullptr});
  cKVCharacterCOMDirector::HandInClass(kTypeCharacterCatalogEntry, {&KVNewCharacterCatalogEntryObject, nullptr});
  cKVCharacterCOMDirector::HandInClass(kTypeCharacterPropertySetResource,
                                       {&KVNewCharacterPropertySetResourceObject, nullptr});
  cKVCharacterCOMDirector::HandInClass(kTypeCharacterDescription, {&KVNewCharacterDescriptionObject, nullptr});
  // The web service's dialog has a module director of its own.
  cIJQCOMDirector* webDialog = KVGetWebServiceDialogDirector();
  cIJQCOMDirector* character = KVGetCharacterCOMDirector();
  cIJQCOMDirector* persistence = PersistenceDirector();
  cIJQCOMDirector* xmlReader = JQGetXMLReaderDirector();
  cIJQCOMDirector* tagTokenizer = JQGetTagTokenizerDirector();
  cIJQCOMDirector* xmlWriter = JQGetXMLWriterDirector();
  cIJQCOMDirector* connections = JQGetConnectionModuleDirector();
  cIJQCOMDirector* audio = KVGetAudioDirector();  // the audio framework module
  cIJQCOMDirector* soundSystem = KVGetSoundSystemDirector();  // the sound output and the voices
  // The graphics module's director, with the font and 2D drawing directors below it.
  cIJQCOMDirector* graphicsModule = JQGetGraphic4ModuleDirector();
  cIJQCOMDirector* uiScripts = JQGetWinScriptDirector();  // the UI-script manager, reader and custom window
  cIJQCOMDirector* windows = JQGetWinClassDirector();  // the UI toolkit's window classes and services
  cIJQCOMDirector* spy = JQGetSpyDirector();  // the spy tool: its key filter and the test-runner window
  for (cIJQCOMDirector* d : {geometry, graphics, math, sceneGraph, sceneGraphMaterials, sceneGraphGeometry, sceneGraphNodes, animation, common, webDialog, character, persistence, xmlReader,
                             tagTokenizer, xmlWriter, connections, audio, soundSystem, graphicsModule, uiScripts, spy, windows})
    AddSubDirector(d);

  // The control classes of the tool screens.
  RegisterClass(kCLSIDKVPreviewView, &KVNewPreviewView);
  RegisterClass(kCLSIDKVToolTipWindow, &KVNewToolTipWindow);
  RegisterClass(kCLSIDKVTileView, &KVNewTileView);
  RegisterClass(kClassIdJQLocaleService, &NewLocaleService);
  RegisterClass(kCLSIDJQValueMessageServer, &NewValueMessageServer);
  RegisterClass(kClsidJQFile, &JQCreateFileObject);
  RegisterClass(kCLSIDJQPropertySetFactory, &NewPropertySetFactory);

  AddSubDirector(JQGetFrameWorkCoreDirector());

  mStartOrder = {connections, persistence, graphics, sceneGraph, animation, xmlReader, character, common, tagTokenizer, graphicsModule};
}

bool cKVMainDirector::OnStart(cIJQCOM* com) {
  if (!com) return true;
  JQGetFrameWorkCoreDirector()->OnStart(com);
  CreateAndRegister(com, kClassIdJQLocaleService);
  CreateAndRegister(com, kCLSIDJQValueMessageServer);
  // The scene graph's names live in the materials module's table.
  SGMaterialsInstall();
  // The display list reaches the light nodes (a later module) through this access.
  cDisplayList::SetDefaultLightAccess(SGNodesLightAccess());
  for (cIJQCOMDirector* d : mStartOrder) d->OnStart(com);
  CreateAndRegister(com, kClsidKVCommonWindowService);
  // The window manager and the control manager, then the UI-script manager.
  JQGetWinClassDirector()->OnStart(com);
  JQGetWinScriptDirector()->OnStart(com);
  // The spy tool installs its key filter at the end of start-up ("JQSpy").
  JQGetSpyDirector()->OnStart(com);
  // The audio service and the sound-file service.
  KVGetAudioDirector()->OnStart(com);
  // The sound system service (the sound output).
  KVGetSoundSystemDirector()->OnStart(com);
  // The pattern lists (screens 2 to 5), the pattern editors and the roof viewer (screens 6 to 9).
  KVRegisterPatternListScreens();
  KVRegisterPatternEditorScreens();
  return true;
}

cKVMainDirector* KVGetMainDirector() {
  static cKVMainDirector* director = new cKVMainDirector();
  return director;
}
