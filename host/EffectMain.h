#pragma once

// The module's exported entry point and the pieces of it that need no other unit.

#include "host/EffectIdentity.h"
#include "platform/ae/EffectApi.h"

extern "C" {
// Called by the host for every command. Never lets an exception out: an allocation failure
// becomes PF_Err_OUT_OF_MEMORY, a thrown PF_Err is returned as it is, and anything else becomes
// PF_Err_INTERNAL_STRUCT_DAMAGED.
PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                  PF_LayerDef* output, void* extra);
}

namespace tarnu {

PF_Err globalSetup(PF_OutData* out_data);

// PF_Cmd_ABOUT: name, version, description and the compute device, through the host's sprintf.
PF_Err about(PF_InData* in_data, PF_OutData* out_data);

}  // namespace tarnu
