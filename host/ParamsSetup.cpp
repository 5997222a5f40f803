/*
 * The parameter table is turned into host definitions and registered in table order. For each row
 * except the input layer, setupParameters calls describeParam, adds a default handle if the row is
 * arbitrary data, and passes the result to add_param. Once all rows are accepted it registers the
 * custom control's events and reports the parameter count.
 */
#include "host/ParamsSetup.h"

#include <algorithm>
#include <cstring>

#include "curve/CurveCallbacks.h"
#include "model/UiStrings.h"

namespace tarnu {
namespace {

PF_ParamType hostType(ParamKind kind) {
  switch (kind) {
    case ParamKind::Layer:
      return PF_Param_LAYER;
    case ParamKind::FloatSlider:
      return PF_Param_FLOAT_SLIDER;
    case ParamKind::Popup:
      return PF_Param_POPUP;
    case ParamKind::Checkbox:
      return PF_Param_CHECKBOX;
    case ParamKind::Color:
      return PF_Param_COLOR;
    case ParamKind::Point:
      return PF_Param_POINT;
    case ParamKind::ArbitraryData:
      return PF_Param_ARBITRARY_DATA;
    case ParamKind::GroupStart:
      return PF_Param_GROUP_START;
    case ParamKind::GroupEnd:
      return PF_Param_GROUP_END;
  }
  // The switch has no default, so compilers can warn when a kind is added without a case. This
  // line is reached only by a value outside the enumeration.
  return PF_Param_RESERVED;
}

// Point defaults are given to the host as percentages of the layer in 16.16 fixed point, not as
// pixels: 50 percent becomes 50 * 65536 = 3276800.
PF_Fixed percentToFixed(double percent) {
  return static_cast<PF_Fixed>(percent * static_cast<double>(PF_Fixed_ONE));
}

}  // namespace

PF_ParamDef describeParam(const ParamRow& row) {
  PF_ParamDef def;
  // Later steps rely on this clearing: flags are added with |=, the name gets its terminator from
  // it, and fields not set below stay zero.
  std::memset(&def, 0, sizeof def);
  def.param_type = hostType(row.kind);
  // The host matches saved values to parameters by this id, so changing a row's diskId cuts
  // existing projects off from their values.
  def.uu.id = row.diskId;
  if (row.kind != ParamKind::GroupEnd) {
    const char* name = uiString(row.nameString);
    // A name too long for the field is cut, with one byte kept for the terminator: a 32-byte field
    // holds at most 31 characters.
    const size_t length = std::min(std::strlen(name), sizeof def.name_do_not_use_directly - 1);
    std::memcpy(def.name_do_not_use_directly, name, length);
  }
  if ((row.special & kParamSupervised) != 0) def.flags |= PF_ParamFlag_SUPERVISE;
  if ((row.special & kParamCustomControl) != 0) {
    def.ui_flags |= PF_PUI_CONTROL;
    def.ui_width = row.uiWidth;
    def.ui_height = row.uiHeight;
  }
  if ((row.special & kParamInvisible) != 0) def.ui_flags |= PF_PUI_INVISIBLE;

  switch (row.kind) {
    case ParamKind::FloatSlider: {
      PF_FloatSliderDef& fs = def.u.fs_d;
      // value keeps the default in full; the host's range and default fields are floats.
      fs.value = row.sliderDefault;
      fs.dephault = static_cast<PF_FpShort>(row.sliderDefault);
      fs.valid_min = static_cast<PF_FpShort>(row.validMin);
      fs.valid_max = static_cast<PF_FpShort>(row.validMax);
      fs.slider_min = static_cast<PF_FpShort>(row.sliderMin);
      fs.slider_max = static_cast<PF_FpShort>(row.sliderMax);
      fs.precision = row.precision;
      break;
    }
    case ParamKind::Popup:
      def.u.pd.value = row.popupDefault;
      def.u.pd.dephault = static_cast<A_short>(row.popupDefault);
      def.u.pd.num_choices = static_cast<A_short>(row.itemCount);
      def.u.pd.u.namesptr = uiString(row.itemsString);
      break;
    case ParamKind::Checkbox:
      // value and dephault stay zero, so checkboxes start unchecked. This string is the label
      // beside the box, separate from the parameter's name.
      def.u.bd.u.nameptr = uiString(kUiNone);
      break;
    case ParamKind::Color: {
      const PF_Pixel colour{row.colorDefault.alpha, row.colorDefault.red, row.colorDefault.green,
                            row.colorDefault.blue};
      def.u.cd.value = def.u.cd.dephault = colour;
      break;
    }
    case ParamKind::Point:
      def.u.td.x_value = def.u.td.x_dephault = percentToFixed(row.pointDefaultXPercent);
      def.u.td.y_value = def.u.td.y_dephault = percentToFixed(row.pointDefaultYPercent);
      break;
    case ParamKind::Layer:
      def.u.ld.dephault = PF_LayerDefault_NONE;
      break;
    case ParamKind::ArbitraryData:
      // dephault is still null here. The refcon comes back to the effect with each arbitrary-data
      // callback for this parameter.
      def.u.arb_d.id = static_cast<A_short>(row.diskId);
      def.u.arb_d.refconPV = curveRefcon();
      break;
    case ParamKind::GroupStart:
    case ParamKind::GroupEnd:
      break;
  }
  return def;
}

PF_Err setupParameters(PF_InData* in_data, PF_OutData* out_data) {
  for (const ParamRow& row : kParamTable) {
    // The host supplies the input layer itself as parameter 0, so adding it would shift every
    // later index.
    if (row.index == kParamInputLayer) continue;
    PF_ParamDef def = describeParam(row);
    if (row.kind == ParamKind::ArbitraryData) {
      // A default that cannot be made leaves the parameter with a null default.
      PF_ArbitraryH curve = nullptr;
      if (newCurveHandle(in_data, &curve) == PF_Err_NONE) def.u.arb_d.dephault = curve;
    }
    // Index -1 appends, so the order of the table decides each parameter's index and must agree
    // with ParamIndex, which the other units use to read params.
    if (const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def)) {
      // The host did not take the parameter, so its default handle is still ours.
      if (row.kind == ParamKind::ArbitraryData && def.u.arb_d.dephault != nullptr &&
          in_data->utils != nullptr) {
        in_data->utils->host_dispose_handle(def.u.arb_d.dephault);
      }
      return err;
    }
  }

  PF_CustomUIInfo info;
  std::memset(&info, 0, sizeof info);
  // Asks for events in the Effect Controls window, where the curve is drawn, and not in the
  // composition or layer windows.
  info.events = PF_CustomEFlag_EFFECT;
  const PF_Err err = in_data->inter.register_ui(in_data->effect_ref, &info);
  // The count includes the input layer, and it is set even when register_ui has failed.
  out_data->num_params = kParamCount;
  return err;
}

}  // namespace tarnu
