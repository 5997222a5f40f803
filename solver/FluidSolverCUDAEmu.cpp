// The CUDA solver compiled as plain C++ against the emulated CUDA runtime.
#include "solver/FluidSolverCUDA.cu"
