/*
 * Greying is worked out from three control values and sent to the host as user-interface flags.
 * greyingInputs reads the values from the parameter array, disabledByRule compares each rule's
 * control with its live value, and updateParamsUi sends the results in table order. disabledParams
 * gives the same answer by parameter index, without a host.
 */
#include "host/ParamVisibility.h"

#include "platform/ae/EffectSuites.h"

namespace tarnu {
namespace {

// Stops the build if a rule names a control that is neither popup nor checkbox, or greys a row
// that holds no value or is invisible.
static_assert([] {
  for (const GreyingRule& r : kGreyingRules) {
    const ParamKind control = paramRow(r.control).kind;
    if (control != ParamKind::Popup && control != ParamKind::Checkbox) return false;
    if (!holdsValue(paramRow(r.param)) || paramRow(r.param).special & kParamInvisible) return false;
  }
  return true;
}());

int32_t controlValue(const GreyingInputs& in, ParamIndex control) {
  switch (control) {
    case kParamEmitterMode:
      return in.emitterMode;
    case kParamUseAppearanceCurve:
      return in.useAppearanceCurve ? 1 : 0;
    case kParamUseTransitionProgress:
      return in.useTransitionProgress ? 1 : 0;
    // A new control needs a case here and a field in GreyingInputs. Without them it reads as 0,
    // whatever its setting.
    default:
      return 0;
  }
}

}  // namespace

GreyingInputs greyingInputs(const PF_ParamDef* const params[]) {
  GreyingInputs in;
  in.emitterMode = params[kParamEmitterMode]->u.pd.value;
  in.useAppearanceCurve = params[kParamUseAppearanceCurve]->u.bd.value != 0;
  in.useTransitionProgress = params[kParamUseTransitionProgress]->u.bd.value != 0;
  return in;
}

// With the curve checkbox on, its control reads 1: the curve rule wants 1 and stays live, while
// the two edge rules want 0 and are disabled.
std::array<bool, kGreyingRules.size()> disabledByRule(const GreyingInputs& in) {
  std::array<bool, kGreyingRules.size()> disabled{};
  for (size_t i = 0; i < kGreyingRules.size(); ++i)
    disabled[i] = controlValue(in, kGreyingRules[i].control) != kGreyingRules[i].liveWhen;
  return disabled;
}

std::array<bool, kParamCount> disabledParams(int32_t emitterMode, bool useAppearanceCurve,
                                             bool useTransitionProgress) {
  const auto byRule =
      disabledByRule(GreyingInputs{emitterMode, useAppearanceCurve, useTransitionProgress});
  std::array<bool, kParamCount> disabled{};
  // Each parameter has one rule in the table. If one had two, the later would win here, and would
  // also be the last sent to the host.
  for (size_t i = 0; i < kGreyingRules.size(); ++i) disabled[kGreyingRules[i].param] = byRule[i];
  return disabled;
}

// The other flags must survive, such as the one that marks the curve as a custom control.
PF_ParamDef withDisabled(const PF_ParamDef& def, bool disabled) {
  PF_ParamDef copy = def;
  if (disabled)
    copy.ui_flags |= PF_PUI_DISABLED;
  else
    copy.ui_flags &= ~PF_PUI_DISABLED;
  return copy;
}

void setParamDisabled(SuiteCache& suites, PF_ProgPtr effect_ref, const PF_ParamDef* const params[],
                      ParamIndex index, bool disabled) {
  const auto& utils =
      suites.get<PF_ParamUtilsSuite3>(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3);
  const PF_ParamDef copy = withDisabled(*params[index], disabled);
  utils.PF_UpdateParamUI(effect_ref, index, &copy);
}

PF_Err updateParamsUi(const PF_InData* in_data, PF_ParamDef* params[], SuiteCache& suites) {
  // All rules are evaluated before the first host call, so every update comes from one reading of
  // the controls.
  const auto disabled = disabledByRule(greyingInputs(params));
  for (size_t i = 0; i < kGreyingRules.size(); ++i)
    setParamDisabled(suites, in_data->effect_ref, params, kGreyingRules[i].param, disabled[i]);
  return PF_Err_NONE;
}

PF_Err updateParamsUi(const PF_InData* in_data, PF_ParamDef* params[]) {
  SuiteCache suites(in_data->pica_basicP);
  return updateParamsUi(in_data, params, suites);
}

}  // namespace tarnu
