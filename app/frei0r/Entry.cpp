// The frei0r entry points. Nothing may escape into the host: a failure to construct answers a
// null instance, any other failure leaves the call without effect.

// frei0r.h declares C functions without saying so to C++.
extern "C" {
#include <frei0r.h>
}

#include <exception>

#include "app/frei0r/Filter.h"

using tarnu::frei0r::Filter;
using tarnu::frei0r::filterParams;
using tarnu::frei0r::FreiType;

// f0r_get_param_info casts the type straight to the frei0r constant, so the values have to agree.
static_assert(int(FreiType::Bool) == F0R_PARAM_BOOL && int(FreiType::Double) == F0R_PARAM_DOUBLE &&
              int(FreiType::Color) == F0R_PARAM_COLOR);
// Filter reads and writes the host's colour values through UnitColor pointers.
static_assert(sizeof(tarnu::frei0r::UnitColor) == sizeof(f0r_param_color_t));

extern "C" {

// Nothing to prepare: the shared host is created with the first Filter, and it is never destroyed,
// which leaves f0r_deinit empty.
int f0r_init() { return 1; }

void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (!info) return;
  info->name = "Tarnu Ink";
  info->author = "Tarnu Tools";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = 1;
  info->minor_version = 0;
  info->num_params = int(filterParams().size());
  info->explanation = "GPU-accelerated fluid ink simulation";
}

void f0r_get_param_info(f0r_param_info_t* info, int index) {
  const auto& params = filterParams();
  // An index outside the table leaves info untouched.
  if (!info || index < 0 || std::size_t(index) >= params.size()) return;
  const auto& p = params[std::size_t(index)];
  // These pointers refer to strings owned by the filterParams() table, which must outlive the
  // host's use of them.
  info->name = p.name.c_str();
  info->type = int(p.type);
  info->explanation = p.explanation.c_str();
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  // At the limit a frame takes 16384 * 16384 * 4 bytes, exactly 1 GiB; a side of 16385 is refused.
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return nullptr;
  try {
    return new Filter(width, height);
  } catch (...) {
    return nullptr;
  }
}

// Deleting null does nothing, so the null answer of a failed construction may be passed here.
void f0r_destruct(f0r_instance_t instance) { delete static_cast<Filter*>(instance); }

// Filter::set itself ignores a null value or an index out of range.
void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (!instance) return;
  try {
    static_cast<Filter*>(instance)->set(index, param);
  } catch (...) {
  }
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (!instance) return;
  try {
    static_cast<Filter*>(instance)->get(index, param);
  } catch (...) {
  }
}

void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe, uint32_t* outframe) {
  if (!instance || !inframe || !outframe) return;
  try {
    static_cast<Filter*>(instance)->update(time, inframe, outframe);
  } catch (...) {
  }
}

// A filter has one input, so the other two frames are ignored.
void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1, const uint32_t*,
                 const uint32_t*, uint32_t* outframe) {
  f0r_update(instance, time, inframe1, outframe);
}

}  // extern "C"
