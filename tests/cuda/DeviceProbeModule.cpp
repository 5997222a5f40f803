// A small shared library holding tarnu_device, read by the fat-binary test in place of the
// effect module.
#include "solver/ComputeDevice.h"

extern "C" __attribute__((visibility("default"))) const char* tarnu_probe_description() {
  return tarnu::compute_device_description();
}
