#pragma once

#include <memory>

#include "solver/ISolver.h"

namespace tarnu {

// Creates a CUDA solver of width x height cells and runs its device set-up and warm-up, on the
// driver the probe found usable. Returns null when CUDA is not usable or when the set-up fails
// (the kernel image does not load, grid below 8 x 8, no memory, no stream, a failed warm-up);
// never throws for a CUDA error. Only create_solver calls it in production.
std::unique_ptr<ISolver> make_cuda_solver(int width, int height);

}  // namespace tarnu
