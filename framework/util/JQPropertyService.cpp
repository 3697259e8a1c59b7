/*
 * Extends the name-keyed map with listeners that are told when a property is set. The table goes
 * from property name to listener to message type, and each registration holds one reference on its
 * listener. SetValue stores first and then notifies, so listeners see the new value. Listeners may
 * call back into the service, so references are dropped after the table has been changed.
 */
#include "framework/util/JQPropertyService.h"

#include <vector>

cJQPropertyService::cJQPropertyService() : cJQSystemService(kPropertyService, 0) {}

cJQPropertyService::~cJQPropertyService() {
  // Taken out first: a listener's destructor may still unregister itself.
  auto listeners = std::move(mListeners);
  // A moved-from container has unspecified content; clearing makes it surely empty for calls that
  // come back during the releases.
  mListeners.clear();
  for (auto& [name, set] : listeners)
    for (auto& [listener, type] : set) listener->Release();
}

// Each cast selects the right base part of the object. The unknown id shares the map's pointer, so
// identity queries agree.
bool cJQPropertyService::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQPropertyListenerRegistry)
    *out = static_cast<cIJQPropertyListenerRegistry*>(this);
  else if (iid == kIIDJQUnknown || iid == kIIDJQPropertyMapString)
    *out = static_cast<cIJQPropertyMapString*>(this);
  else if (iid == kIIDJQSystemService)
    *out = static_cast<cIJQSystemService*>(this);
  else
    return false;
  AddRef();
  return true;
}

bool cJQPropertyService::SetValue(const char* name, const AnyValue& value) {
  // A refused value notifies nobody; an accepted one does so even when it equals the old value.
  if (!cJQPropertyMapString::SetValue(name, value)) return false;
  Notify(name);
  return true;
}

void cJQPropertyService::Notify(const char* name) {
  auto it = mListeners.find(std::string(name));
  if (it == mListeners.end()) return;
  // Walk a copy (holding each listener) so that listeners may register or
  // unregister from inside DoMessage.
  const std::string stored = it->first;
  std::vector<std::pair<cJQRefPtr<cIJQMessageListener>, uint32>> walk;
  for (auto& [listener, type] : it->second) walk.emplace_back(listener, type);
  cJQRefPtr<cIJQMessage> message(JQNewPlainMessage());
  message->SetData0(reinterpret_cast<JQMessageWord>(stored.c_str()));
  for (auto& [listener, type] : walk) {
    // An earlier listener may have unregistered this one, or removed the
    // property: the first hears nothing more, and nobody is handed a value
    // that has been deleted.
    auto now = mListeners.find(stored);
    if (now == mListeners.end() || !now->second.count(listener.get())) continue;
    // Looked up again for each listener, since an earlier one may have replaced the value object.
    AnyValue* value = FindValue(stored.c_str());
    if (!value) break;
    message->SetType(type);
    message->SetData1(reinterpret_cast<JQMessageWord>(value));
    listener->DoMessage(message.get());
  }
}

bool cJQPropertyService::AddPropertyListener(cIJQMessageListener* listener, uint32 type,
                                             const char* name, const AnyValue* defaultValue) {
  if (!listener || !name) return false;
  auto it = mListeners.find(std::string(name));
  if (it == mListeners.end()) it = mListeners.emplace(name, Registrations()).first;
  // The listener is the key, so a second registration for the same name is refused even with
  // another type.
  if (!it->second.emplace(listener, type).second) return false;
  listener->AddRef();
  if (HasValue(name)) {
    if (defaultValue) GetOrAddValue(name, *defaultValue);
    const std::string stored = it->first;
    // Keeps the listener alive if it unregisters itself while handling the message.
    cJQRefPtr<cIJQMessageListener> hold(listener);
    cJQRefPtr<cIJQMessage> message(JQNewPlainMessage());
    message->SetType(type);
    message->SetData0(reinterpret_cast<JQMessageWord>(stored.c_str()));
    message->SetData1(reinterpret_cast<JQMessageWord>(FindValue(name)));
    listener->DoMessage(message.get());
  } else if (defaultValue) {
    GetOrAddValue(name, *defaultValue);
    // The map's GetOrAddValue sends no message, so the new value is announced here, to the new
    // listener as well.
    Notify(name);
  }
  return true;
}

// The type is ignored. The result is true when the name has listeners, even if this one isn't
// among them.
bool cJQPropertyService::RemovePropertyListener(cIJQMessageListener* listener, uint32,
                                                const char* name) {
  if (!name) return false;
  auto it = mListeners.find(std::string(name));
  if (it == mListeners.end()) return false;
  auto entry = it->second.find(listener);
  if (entry != it->second.end()) {
    it->second.erase(entry);
    if (it->second.empty()) mListeners.erase(it);
    // Released last, since this may destroy the listener and its destructor may change the table.
    listener->Release();
  }
  return true;
}

bool cJQPropertyService::RemovePropertyListenerEverywhere(cIJQMessageListener* listener) {
  // The references are dropped after the walk: the last one may destroy the
  // listener, whose destructor may come back here and change the table.
  uint32 removed = 0;
  for (auto it = mListeners.begin(); it != mListeners.end();) {
    auto entry = it->second.find(listener);
    if (entry != it->second.end()) {
      it->second.erase(entry);
      ++removed;
    }
    // Names left without listeners are dropped from the table.
    it = it->second.empty() ? mListeners.erase(it) : std::next(it);
  }
  // One release per registration: a listener found under three names gives back three references.
  for (uint32 i = 0; i < removed; ++i) listener->Release();
  return removed != 0;
}

bool cJQPropertyService::Stop() {
  auto listeners = std::move(mListeners);
  mListeners.clear();
  for (auto& [name, set] : listeners)
    for (auto& [listener, type] : set) listener->Release();
  // Values go after the listeners, so a listener's destructor can still read properties.
  Clear();
  return true;
}
