#pragma once

// A host parameter array filled with the table's defaults, as a freshly applied effect holds it.

#include <array>
#include <cstring>

#include "model/ParamTable.h"
#include "model/UiStrings.h"
#include "platform/ae/EffectApi.h"

namespace tarnu::test {

class ParamArray {
 public:
  explicit ParamArray(A_long layerWidth = 1920, A_long layerHeight = 1080) {
    for (const ParamRow& row : kParamTable) {
      PF_ParamDef& def = defs_[row.index];
      std::memset(&def, 0, sizeof def);
      std::strncpy(def.name_do_not_use_directly, paramName(row), PF_MAX_EFFECT_PARAM_NAME_LEN);
      // uu holds change flags once the host has taken the disk id at add_param; all clear here.
      if (row.special & kParamCustomControl) {
        def.ui_flags |= PF_PUI_CONTROL;
        def.ui_width = row.uiWidth;
        def.ui_height = row.uiHeight;
      }
      if (row.special & kParamInvisible) def.ui_flags |= PF_PUI_INVISIBLE;
      if (row.special & kParamSupervised) def.flags |= PF_ParamFlag_SUPERVISE;
      switch (row.kind) {
        case ParamKind::Layer:
          def.param_type = PF_Param_LAYER;
          def.u.ld.dephault = PF_LayerDefault_NONE;
          break;
        case ParamKind::FloatSlider:
          def.param_type = PF_Param_FLOAT_SLIDER;
          def.u.fs_d.value = row.sliderDefault;
          def.u.fs_d.dephault = static_cast<float>(row.sliderDefault);
          def.u.fs_d.valid_min = static_cast<float>(row.validMin);
          def.u.fs_d.valid_max = static_cast<float>(row.validMax);
          def.u.fs_d.slider_min = static_cast<float>(row.sliderMin);
          def.u.fs_d.slider_max = static_cast<float>(row.sliderMax);
          def.u.fs_d.precision = row.precision;
          break;
        case ParamKind::Popup:
          def.param_type = PF_Param_POPUP;
          def.u.pd.value = row.popupDefault;
          def.u.pd.dephault = static_cast<A_short>(row.popupDefault);
          def.u.pd.num_choices = static_cast<A_short>(row.itemCount);
          def.u.pd.u.namesptr = uiString(row.itemsString);
          break;
        case ParamKind::Checkbox:
          def.param_type = PF_Param_CHECKBOX;
          def.u.bd.u.nameptr = "";
          break;
        case ParamKind::Color: {
          def.param_type = PF_Param_COLOR;
          const PF_Pixel c{row.colorDefault.alpha, row.colorDefault.red, row.colorDefault.green,
                           row.colorDefault.blue};
          def.u.cd.value = def.u.cd.dephault = c;
          break;
        }
        case ParamKind::Point:
          def.param_type = PF_Param_POINT;
          def.u.td.x_dephault = static_cast<PF_Fixed>(row.pointDefaultXPercent * PF_Fixed_ONE);
          def.u.td.y_dephault = static_cast<PF_Fixed>(row.pointDefaultYPercent * PF_Fixed_ONE);
          def.u.td.x_value =
              static_cast<PF_Fixed>(layerWidth * row.pointDefaultXPercent / 100 * PF_Fixed_ONE);
          def.u.td.y_value =
              static_cast<PF_Fixed>(layerHeight * row.pointDefaultYPercent / 100 * PF_Fixed_ONE);
          break;
        case ParamKind::ArbitraryData:
          def.param_type = PF_Param_ARBITRARY_DATA;
          def.u.arb_d.id = static_cast<A_short>(row.diskId);
          break;
        case ParamKind::GroupStart:
          def.param_type = PF_Param_GROUP_START;
          break;
        case ParamKind::GroupEnd:
          def.param_type = PF_Param_GROUP_END;
          break;
      }
      ptrs_[row.index] = &def;
    }
  }
  ParamArray(const ParamArray&) = delete;
  ParamArray& operator=(const ParamArray&) = delete;

  PF_ParamDef** list() { return ptrs_.data(); }
  PF_ParamDef& operator[](ParamIndex i) { return defs_[i]; }
  const std::array<PF_ParamDef, kParamCount>& defs() const { return defs_; }

  void clearChangeFlags() {
    for (PF_ParamDef& def : defs_) def.uu.change_flags = 0;
  }

 private:
  std::array<PF_ParamDef, kParamCount> defs_{};
  std::array<PF_ParamDef*, kParamCount> ptrs_{};
};

}  // namespace tarnu::test
