#pragma once
// The product library's accessors of long-lived objects: the data-folder
// accessors (GetDataFolderPath and the others, persist/KVDataFolders.h) and
// two service accessors. Each service accessor keeps the interface it found
// (no reference) and asks the framework again while the service is missing
// or after the service table changed.
#include "pattern/KVPackageRegistry.h"
#include "persist/KVDataFolders.h"
#include "persist/KVPersistSystem.h"

// The persistence system (service 0x056B906E, interface 0x9AF5E924); null
// when there is none.
cIKVPersistSystem* GetPersistSystem();
// The package registry (service 0x0DC7057A, interface 0xCDB467AE); null when
// there is none.
cIKVPackageRegistry* GetPackageRegistry();
