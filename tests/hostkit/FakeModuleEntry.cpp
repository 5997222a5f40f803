// The fake effect as a loadable module, exporting EffectMain the way the real module does.

#include "tests/hostkit/FakeEffect.h"

extern "C" __attribute__((visibility("default"))) PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data,
                                                                    PF_OutData* out_data,
                                                                    PF_ParamDef* params[],
                                                                    PF_LayerDef* output,
                                                                    void* extra) {
  return tarnu::hostkit::fake::EffectMain(cmd, in_data, out_data, params, output, extra);
}
