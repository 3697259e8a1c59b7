#pragma once
// The property service: the program's store of named settings (one name-keyed
// property map held by a system service) with a registry of listeners that
// are told, by a message of their own type, when a property changes.
#include <map>
#include <string>

#include "framework/core/JQSystemService.h"
#include "framework/util/JQMessageIf.h"
#include "framework/util/JQPropertyMap.h"

constexpr uint32 kPropertyService = 0x0AC1887E;
constexpr uint32 kIIDJQPropertyListenerRegistry = 0x6BB22F38;

class cIJQPropertyListenerRegistry : public cIJQUnknown {
 public:
  // The service's map (no reference added).
  virtual cIJQPropertyMapString* GetPropertyMap() = 0;
  // True when a new registration was made. The new listener is told of an
  // existing value at once; a missing value with a default is stored and
  // every listener of the name is told.
  virtual bool AddPropertyListener(cIJQMessageListener* listener, uint32 messageType,
                                   const char* name, const AnyValue* defaultValue) = 0;
  // False when nobody is registered for the name.
  virtual bool RemovePropertyListener(cIJQMessageListener* listener, uint32 messageType,
                                      const char* name) = 0;
  virtual bool RemovePropertyListenerEverywhere(cIJQMessageListener* listener) = 0;

 protected:
  ~cIJQPropertyListenerRegistry() = default;
};

// Notification message: type = the registration's type, data word 0 = the
// property's name (const char*), data word 1 = its current value
// (const AnyValue*), both valid during the call.
class cJQPropertyService : public cJQPropertyMapString,
                           public cIJQPropertyListenerRegistry,
                           public cJQSystemService {
 public:
  cJQPropertyService();
  ~cJQPropertyService() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQSystemService::AddRef(); }
  uint32 Release() override { return cJQSystemService::Release(); }

  // Notifies every listener of the name after each successful store.
  bool SetValue(const char* name, const AnyValue& value) override;

  cIJQPropertyMapString* GetPropertyMap() override { return this; }
  bool AddPropertyListener(cIJQMessageListener* listener, uint32 messageType, const char* name,
                           const AnyValue* defaultValue) override;
  bool RemovePropertyListener(cIJQMessageListener* listener, uint32 messageType,
                              const char* name) override;
  bool RemovePropertyListenerEverywhere(cIJQMessageListener* listener) override;

  // Removes every registration, then every property.
  bool Stop() override;

 private:
  using Registrations = std::map<cIJQMessageListener*, uint32>;  // listener -> type
  void Notify(const char* name);
  std::map<std::string, Registrations, JQPropertyNameLess> mListeners;
};
