#pragma once
// What the input-method tests share.

namespace imetest {

// Stops a service the test started and registered with `framework`, takes it
// off the framework and lets go of the test's reference.
template <class Framework, class Service>
void StopAndUnregister(Framework& framework, Service* service) {
  service->Stop();
  framework.UnregisterService(service);
  service->Release();
}

}  // namespace imetest
