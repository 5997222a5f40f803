#pragma once

// PF_Cmd_PARAMS_SETUP: the parameter table declared to the host, row by row.

#include "model/ParamTable.h"
#include "platform/ae/EffectApi.h"

namespace tarnu {

// The host's description of one row, cleared to zero and filled from the table. The
// Appearance Curve's default handle is not made here (see setupParameters).
PF_ParamDef describeParam(const ParamRow& row);

// Adds rows 1..61 in order with add_param (index -1), registers the curve control's events and
// sets num_params to 62. Returns the first refused add's error at once, before num_params is
// set; otherwise the result of register_ui.
PF_Err setupParameters(PF_InData* in_data, PF_OutData* out_data);

}  // namespace tarnu
