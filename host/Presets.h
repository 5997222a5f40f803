#pragma once

// The Preset popup's looks: choosing one restores a common base and writes the look's own values
// over it.

#include <cstdint>
#include <span>

#include "model/ParamTable.h"
#include "model/Popups.h"
#include "platform/ae/EffectApi.h"

namespace tarnu {

// A float slider's value, a popup's 1-based item or a checkbox's 0/1.
struct PresetValue {
  ParamIndex index;
  double value;
};

// Written for every item other than Custom, before the item's own values.
std::span<const PresetValue> presetBaseValues();

// The values an item after Custom writes after the base; empty for Custom and any number
// outside the list.
std::span<const PresetValue> presetValues(Preset item);

// PF_Cmd_USER_CHANGED_PARAM. Acts only when extra names the Preset popup and it holds an item
// other than Custom: writes the base, then the item's values, OR-ing
// PF_ChangeFlag_CHANGED_VALUE into every written parameter's change flags. Nothing else is
// touched, out_data included. Always returns PF_Err_NONE.
PF_Err userChangedParam(PF_OutData* out_data, PF_ParamDef* params[],
                        const PF_UserChangedParamExtra* extra);

}  // namespace tarnu
