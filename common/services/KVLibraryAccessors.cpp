/*
 * Forwards two service lookups to the accessors that find the services.
 */
#include "common/services/KVLibraryAccessors.h"

#include "framework/core/JQSystemService.h"

cIKVPersistSystem* GetPersistSystem() { return JQGetPersistSystem(); }

cIKVPackageRegistry* GetPackageRegistry() { return KVRegisteredPackageRegistry(); }
