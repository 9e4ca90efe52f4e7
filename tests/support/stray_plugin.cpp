// Plug-ins built wrong on purpose, for the check of how a plug-in binds: one
// calls a host function no host defines; the others use a host class but are
// linked against the host layer or carry a library search path (see
// tests/CMakeLists.txt).
#include "host_interface.h"

#ifdef DRELK_STRAY_UNBOUND
extern "C" void drelk_absent_host_call();
#endif

extern "C" __attribute__((visibility("default"))) void get_providers() {
#ifdef DRELK_STRAY_UNBOUND
  drelk_absent_host_call();
#else
  SMDController controller;  // binds to the host's class
#endif
}
