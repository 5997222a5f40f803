#pragma once

// The render command: one output frame from the parameters.

#include "platform/ae/EffectApi.h"

namespace tarnu {

// PF_Cmd_RENDER. Returns the iterate's result, PF_Err_OUT_OF_MEMORY when the frame's grid is
// beyond the most cells a render takes on or no solver can be had, or
// PF_Err_INTERNAL_STRUCT_DAMAGED, leaving the output untouched, when the output world or the
// host's time values cannot describe a frame (no output, a size of 0, a time scale of 0).
// Allocation failures and missing suites propagate as exceptions to the entry point.
PF_Err renderFrame(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                   PF_LayerDef* output);

}  // namespace tarnu
