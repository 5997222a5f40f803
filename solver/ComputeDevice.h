#pragma once

// The compute-device probe and the per-render solver selection.

#include <memory>

#include "model/Popups.h"
#include "solver/ISolver.h"

// Asks the NVIDIA driver of a hybrid-graphics machine to run CUDA work on the discrete GPU.
extern "C" int NvOptimusEnablementCuda;

namespace tarnu {

// Probes CUDA device 0 once per process; concurrent callers wait for the one probing. A probe
// that throws is not complete, and the next call probes again.
void probe_compute_device();

// Whether the CUDA solver may be used: a device of compute capability 5 or higher.
bool cuda_available();

// One line naming the compute device, for the About text; valid for the life of the process.
// "GPU: <name> (SM <major>.<minor>, <memory> GB)" or a text starting "CPU (".
const char* compute_device_description();

// A CUDA solver of width x height cells when mode is not Processing::Cpu (Auto, Gpu and any
// number outside the list alike), CUDA is usable and the solver sets up; otherwise a CPU solver
// resized to the grid. Processing::Cpu makes no CUDA call at all. Throws only what the CPU
// solver's resize throws.
std::unique_ptr<ISolver> create_solver(Processing mode, int width, int height);

namespace detail {

// Tests only: forgets the probe so that the next call probes again. Must not race with any
// other call of this unit.
void reset_compute_device_probe_for_testing();

}  // namespace detail
}  // namespace tarnu
