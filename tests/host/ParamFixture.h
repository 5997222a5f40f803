#pragma once

// A host parameter array filled with the table's defaults, as a freshly applied effect holds it:
// each parameter as the effect declares it, after the host has taken it.

#include <array>

#include "host/ParamsSetup.h"
#include "model/ParamTable.h"
#include "platform/ae/EffectApi.h"

namespace tarnu::test {

class ParamArray {
 public:
  explicit ParamArray(A_long layerWidth = 1920, A_long layerHeight = 1080) {
    for (const ParamRow& row : kParamTable) {
      PF_ParamDef& def = defs_[row.index];
      def = describeParam(row);
      // The host keeps the disk id itself; uu then holds the change flags, all clear here.
      def.uu.change_flags = 0;
      if (row.kind == ParamKind::Point) {
        // The host places the point's default, a percentage, on the layer.
        def.u.td.x_value =
            static_cast<PF_Fixed>(layerWidth * row.pointDefaultXPercent / 100 * PF_Fixed_ONE);
        def.u.td.y_value =
            static_cast<PF_Fixed>(layerHeight * row.pointDefaultYPercent / 100 * PF_Fixed_ONE);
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
