#pragma once

// The host-facing side of the "Appearance Curve" parameter: handles holding one AppearanceCurve
// and the arbitrary-data callbacks through which the host creates, copies, stores, blends and
// compares them.

#include <cstdint>

#include "platform/ae/EffectApi.h"

namespace tarnu {

// Handed to the host as the parameter's refconPV at parameter setup and checked on the way back,
// so that a handle of some other effect's data is never taken for a curve.
inline constexpr uint64_t kCurveRefconTag = 0x5441524E'55435256ull;  // "TARNUCRV"

void* curveRefcon();

// A new 32-byte host handle holding the default curve, stored in *out only on success.
// Returns PF_Err_NONE or PF_Err_OUT_OF_MEMORY; throws PF_Err_BAD_CALLBACK_PARAM when the host's
// handle suite cannot be acquired.
PF_Err newCurveHandle(PF_InData* in_data, PF_ArbitraryH* out);

// out's curve = blendCurves(left, right, tF). A null left or right leaves out as it is and
// returns PF_Err_NONE; a handle whose lock yields nothing leaves it as it is and returns
// PF_Err_OUT_OF_MEMORY.
PF_Err interpolateCurves(PF_InData* in_data, PF_ArbitraryH left, PF_ArbitraryH right, double tF,
                         PF_ArbitraryH out);

// PF_Cmd_ARBITRARY_CALLBACK. A callback that cannot read or make a curve (an allocation or a
// lock that yields nothing) answers PF_Err_OUT_OF_MEMORY and hands out no handle, rather than
// answer success with a default, an unwritten buffer or a null curve in the place of the data.
PF_Err handleArbitraryCallback(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                               PF_ArbParamsExtra* extra);

}  // namespace tarnu
