#pragma once

// The arbitrary-data callbacks of one parameter: PF_Cmd_ARBITRARY_CALLBACK with id and refconPV
// filled in from the parameter's declaration, sent through its instance like any command.
// Handles made by these belong to the caller: give them back with dispose().
//
//   std::vector<std::uint8_t> bytes;
//   fx.arbitraryData(index).flatten(fx.arbitrary(index), bytes);

#include <cstdint>
#include <span>
#include <vector>

#include "platform/ae/EffectSuites.h"

namespace tarnu::hostkit {

class EffectInstance;

class ArbitraryData {
 public:
  // Throws HostError when index is not an arbitrary-data parameter of fx.
  ArbitraryData(EffectInstance& fx, int index);

  // Fills in id and refconPV and sends extra as it is otherwise.
  PF_Err callback(PF_ArbParamsExtra& extra);
  PF_Err create(PF_ArbitraryH& out);  // NEW_FUNC
  PF_Err copy(PF_ArbitraryH source, PF_ArbitraryH& out);
  PF_Err dispose(PF_ArbitraryH handle);
  // FLAT_SIZE, then FLATTEN into a buffer of that size.
  PF_Err flatten(PF_ArbitraryH handle, std::vector<std::uint8_t>& bytes);
  PF_Err unflatten(std::span<const std::uint8_t> bytes, PF_ArbitraryH& out);
  PF_Err compare(PF_ArbitraryH a, PF_ArbitraryH b, PF_ArbCompareResult& result);
  PF_Err interpolate(PF_ArbitraryH left, PF_ArbitraryH right, double t, PF_ArbitraryH& out);
  // Unflattens bytes into the parameter's new value and disposes the old one. Throws HostError
  // when the module answers success but makes no handle (the old value is then kept).
  PF_Err setFromFlat(std::span<const std::uint8_t> bytes);

 private:
  PF_ArbParamsExtra extra(PF_FunctionSelector selector) const;
  PF_Err send(PF_ArbParamsExtra& extra);

  EffectInstance& fx_;
  int index_;
  A_long id_;
  void* refcon_;
};

}  // namespace tarnu::hostkit
