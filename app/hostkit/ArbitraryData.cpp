/*
 * Turns operations on one arbitrary-data parameter into PF_Cmd_ARBITRARY_CALLBACK commands for the
 * effect module. The constructor reads the id and refcon from the parameter's declaration once;
 * extra() stamps them into a new request, the calling method adds its handles and buffers, and
 * send() passes it to the instance. Results come back through pointers to the caller's variables,
 * and module errors are returned as PF_Err. setFromFlat() builds on unflatten() and dispose() to
 * replace the parameter's stored value.
 */
#include "app/hostkit/ArbitraryData.h"

#include <string>

#include "app/hostkit/EffectInstance.h"
#include "app/hostkit/HostError.h"

namespace tarnu::hostkit {

ArbitraryData::ArbitraryData(EffectInstance& fx, int index) : fx_(fx), index_(index) {
  // The type check has to come before the reads of def.u: it is a union, and arb_d is meaningful
  // just for the arbitrary-data type. fx is kept by reference, so it must outlive this object.
  const PF_ParamDef& def = fx.param(index);
  if (def.param_type != PF_Param_ARBITRARY_DATA)
    throw HostError(fx.paramLabel(index) + " is not a arbitrary-data parameter");
  id_ = def.u.arb_d.id;
  refcon_ = def.u.arb_d.refconPV;
}

PF_ArbParamsExtra ArbitraryData::extra(PF_FunctionSelector selector) const {
  PF_ArbParamsExtra extra{};
  extra.which_function = selector;
  extra.id = id_;
  // Every selector's record starts with refconPV.
  extra.u.new_func_params.refconPV = refcon_;
  return extra;
}

PF_Err ArbitraryData::send(PF_ArbParamsExtra& extra) {
  return fx_.command(PF_Cmd_ARBITRARY_CALLBACK, &extra);
}

// The caller has already filled in the record, so refconPV is written through the union member
// that matches which_function and the other fields stay as given.
PF_Err ArbitraryData::callback(PF_ArbParamsExtra& extra) {
  extra.id = id_;
  switch (extra.which_function) {
    case PF_Arbitrary_NEW_FUNC:
      extra.u.new_func_params.refconPV = refcon_;
      break;
    case PF_Arbitrary_DISPOSE_FUNC:
      extra.u.dispose_func_params.refconPV = refcon_;
      break;
    case PF_Arbitrary_COPY_FUNC:
      extra.u.copy_func_params.refconPV = refcon_;
      break;
    case PF_Arbitrary_FLAT_SIZE_FUNC:
      extra.u.flat_size_func_params.refconPV = refcon_;
      break;
    case PF_Arbitrary_FLATTEN_FUNC:
      extra.u.flatten_func_params.refconPV = refcon_;
      break;
    case PF_Arbitrary_UNFLATTEN_FUNC:
      extra.u.unflatten_func_params.refconPV = refcon_;
      break;
    case PF_Arbitrary_INTERP_FUNC:
      extra.u.interp_func_params.refconPV = refcon_;
      break;
    case PF_Arbitrary_COMPARE_FUNC:
      extra.u.compare_func_params.refconPV = refcon_;
      break;
    // An unlisted selector is still sent, with id set and its record left as the caller made it.
    default:
      break;
  }
  return send(extra);
}

PF_Err ArbitraryData::create(PF_ArbitraryH& out) {
  // Cleared first, so a module that returns without writing leaves null here and not a stale
  // handle.
  out = nullptr;
  PF_ArbParamsExtra call = extra(PF_Arbitrary_NEW_FUNC);
  call.u.new_func_params.arbPH = &out;
  return send(call);
}

PF_Err ArbitraryData::copy(PF_ArbitraryH source, PF_ArbitraryH& out) {
  out = nullptr;
  PF_ArbParamsExtra call = extra(PF_Arbitrary_COPY_FUNC);
  call.u.copy_func_params.src_arbH = source;
  call.u.copy_func_params.dst_arbPH = &out;
  return send(call);
}

PF_Err ArbitraryData::dispose(PF_ArbitraryH handle) {
  PF_ArbParamsExtra call = extra(PF_Arbitrary_DISPOSE_FUNC);
  call.u.dispose_func_params.arbH = handle;
  return send(call);
}

PF_Err ArbitraryData::flatten(PF_ArbitraryH handle, std::vector<std::uint8_t>& bytes) {
  // Emptied up front so that an error from the sizing call also leaves no old bytes behind.
  bytes.clear();
  A_u_long size = 0;
  PF_ArbParamsExtra sizing = extra(PF_Arbitrary_FLAT_SIZE_FUNC);
  sizing.u.flat_size_func_params.arbH = handle;
  sizing.u.flat_size_func_params.flat_data_sizePLu = &size;
  PF_Err err = send(sizing);
  if (err != PF_Err_NONE) return err;
  // The size must be final before data() is taken below, since growing the vector could move its
  // storage.
  bytes.assign(size, 0);
  PF_ArbParamsExtra flattening = extra(PF_Arbitrary_FLATTEN_FUNC);
  flattening.u.flatten_func_params.arbH = handle;
  flattening.u.flatten_func_params.buf_sizeLu = size;
  flattening.u.flatten_func_params.flat_dataPV = bytes.data();
  err = send(flattening);
  // A failed flatten may have written part of the buffer, so the bytes are dropped.
  if (err != PF_Err_NONE) bytes.clear();
  return err;
}

PF_Err ArbitraryData::unflatten(std::span<const std::uint8_t> bytes, PF_ArbitraryH& out) {
  out = nullptr;
  PF_ArbParamsExtra call = extra(PF_Arbitrary_UNFLATTEN_FUNC);
  call.u.unflatten_func_params.buf_sizeLu = A_u_long(bytes.size());
  call.u.unflatten_func_params.flat_dataPV = bytes.data();
  call.u.unflatten_func_params.arbPH = &out;
  return send(call);
}

PF_Err ArbitraryData::compare(PF_ArbitraryH a, PF_ArbitraryH b, PF_ArbCompareResult& result) {
  // Preset to equal, so result means something only when the returned error is PF_Err_NONE.
  result = PF_ArbCompare_EQUAL;
  PF_ArbParamsExtra call = extra(PF_Arbitrary_COMPARE_FUNC);
  call.u.compare_func_params.a_arbH = a;
  call.u.compare_func_params.b_arbH = b;
  call.u.compare_func_params.compareP = &result;
  return send(call);
}

PF_Err ArbitraryData::interpolate(PF_ArbitraryH left, PF_ArbitraryH right, double t,
                                  PF_ArbitraryH& out) {
  out = nullptr;
  PF_ArbParamsExtra call = extra(PF_Arbitrary_INTERP_FUNC);
  call.u.interp_func_params.left_arbH = left;
  call.u.interp_func_params.right_arbH = right;
  call.u.interp_func_params.tF = t;
  call.u.interp_func_params.interpPH = &out;
  return send(call);
}

PF_Err ArbitraryData::setFromFlat(std::span<const std::uint8_t> bytes) {
  PF_ArbitraryH made = nullptr;
  const PF_Err err = unflatten(bytes, made);
  if (err != PF_Err_NONE) return err;
  PF_ParamDef& def = fx_.param(index_);
  // The parameter is untouched up to this point, so both the early return and this throw keep the
  // old value.
  if (!made)
    throw HostError(fx_.paramLabel(index_) + ": the module made no value from " +
                    std::to_string(bytes.size()) + " bytes");
  PF_ArbitraryH old = def.u.arb_d.value;
  // The new handle goes in before the old one is released, so the parameter never refers to a
  // disposed value.
  def.u.arb_d.value = made;
  // The value can be the same handle as the default, which the parameter still refers to, so that
  // one is not disposed. An error from dispose() is returned even though the new value is already
  // in place.
  if (old && old != def.u.arb_d.dephault) return dispose(old);
  return PF_Err_NONE;
}

}  // namespace tarnu::hostkit
