#pragma once

// Greying: parameters that have no effect under the current settings are shown disabled
// (PF_PUI_DISABLED) and the others enabled. Nothing is hidden or shown.

#include <array>
#include <cstdint>

#include "model/ParamTable.h"
#include "model/Popups.h"
#include "platform/ae/EffectApi.h"
#include "platform/ae/HostServices.h"

namespace tarnu {

// param is live while the control's value equals liveWhen, and greyed otherwise. Checkbox
// controls count as 1 when their value is non-zero, else 0.
struct GreyingRule {
  ParamIndex param;
  ParamIndex control;
  int32_t liveWhen;
};

// In the order the host is told.
inline constexpr std::array<GreyingRule, 7> kGreyingRules = {{
    {kParamEmitterPoint, kParamEmitterMode, popupValue(EmitterMode::Bloom)},
    {kParamDirection, kParamEmitterMode, popupValue(EmitterMode::Direction)},
    {kParamAppearanceCurve, kParamUseAppearanceCurve, 1},
    {kParamEdgeThreshold, kParamUseAppearanceCurve, 0},
    {kParamEdgeSoftness, kParamUseAppearanceCurve, 0},
    {kParamTransitionProgress, kParamUseTransitionProgress, 1},
    {kParamSimulationSpeed, kParamUseTransitionProgress, 0},
}};

// The three values the rules depend on.
struct GreyingInputs {
  int32_t emitterMode = popupValue(EmitterMode::LayerAlpha);
  bool useAppearanceCurve = false;
  bool useTransitionProgress = false;
};

GreyingInputs greyingInputs(const PF_ParamDef* const params[]);

// Whether rule r of kGreyingRules disables its parameter.
std::array<bool, kGreyingRules.size()> disabledByRule(const GreyingInputs& in);

// Per ParamIndex: true for the parameters the rules grey; false for all others.
std::array<bool, kParamCount> disabledParams(int32_t emitterMode, bool useAppearanceCurve,
                                             bool useTransitionProgress);

// A copy of def with only PF_PUI_DISABLED set or cleared.
PF_ParamDef withDisabled(const PF_ParamDef& def, bool disabled);

// Hands the host a copy of params[index] with PF_PUI_DISABLED set or cleared, through
// PF_UpdateParamUI of the Param Utils suite; the host's result is not used.
void setParamDisabled(SuiteCache& suites, PF_ProgPtr effect_ref, const PF_ParamDef* const params[],
                      ParamIndex index, bool disabled);

// PF_Cmd_UPDATE_PARAMS_UI: every rule is sent on every call, changed or not. Throws
// PF_Err_BAD_CALLBACK_PARAM when the Param Utils suite cannot be acquired.
PF_Err updateParamsUi(const PF_InData* in_data, PF_ParamDef* params[], SuiteCache& suites);

// The same with a suite cache of its own, released before returning.
PF_Err updateParamsUi(const PF_InData* in_data, PF_ParamDef* params[]);

}  // namespace tarnu
