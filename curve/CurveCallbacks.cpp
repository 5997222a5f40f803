#include "curve/CurveCallbacks.h"

#include <cstring>

#include "curve/AppearanceCurve.h"
#include "platform/ae/EffectSuites.h"
#include "platform/ae/HostServices.h"

namespace tarnu {

namespace {

constexpr A_u_long kCurveBytes = sizeof(AppearanceCurve);

// Locks a handle for the length of one callback. Only a lock that yielded a block is given back:
// a failed lock holds nothing, and unlocking it anyway would take away a lock that some other
// caller of the host holds on the same handle. A null handle is never handed to the host and
// counts as a failed lock.
class HandleLock {
 public:
  HandleLock(PF_InData* in_data, PF_Handle handle) : utils_(in_data->utils), handle_(handle) {
    if (handle_) block_ = utils_->host_lock_handle(handle_);
  }
  ~HandleLock() { unlock(); }
  HandleLock(const HandleLock&) = delete;
  HandleLock& operator=(const HandleLock&) = delete;

  void* block() const { return block_; }

  void unlock() {
    if (block_) utils_->host_unlock_handle(handle_);
    block_ = nullptr;
  }

 private:
  PF_UtilCallbacks* utils_;
  PF_Handle handle_;
  void* block_ = nullptr;
};

bool refconMatches(const void* refcon) {
  return reinterpret_cast<uintptr_t>(refcon) == static_cast<uintptr_t>(kCurveRefconTag);
}

PF_Err newCurveHandle(SuiteCache& suites, PF_InData* in_data, PF_ArbitraryH* out) {
  const PF_HandleSuite1& handles =
      suites.get<PF_HandleSuite1>(kPFHandleSuite, kPFHandleSuiteVersion1);
  PF_Handle handle = handles.host_new_handle(kCurveBytes);
  if (!handle) return PF_Err_OUT_OF_MEMORY;

  PF_Err err = PF_Err_OUT_OF_MEMORY;
  {
    HandleLock lock(in_data, handle);
    if (void* block = lock.block()) {
      AppearanceCurve curve;
      setDefaultCurve(curve);
      std::memcpy(block, &curve, kCurveBytes);
      err = PF_Err_NONE;
    }
  }
  if (err == PF_Err_NONE) {
    *out = handle;
  } else {
    // Nobody else knows this handle; keeping it would leak it.
    handles.host_dispose_handle(handle);
  }
  return err;
}

// A null source is a value without a curve and copies as the default. A source that cannot be
// read fails the copy: a default in its place would silently replace the user's curve.
PF_Err copyCurve(SuiteCache& suites, PF_InData* in_data, PF_ArbitraryH src, PF_ArbitraryH* dst) {
  PF_ArbitraryH made = nullptr;
  if (const PF_Err err = newCurveHandle(suites, in_data, &made)) return err;
  if (src) {
    bool copied = false;
    {
      HandleLock from(in_data, src);
      HandleLock to(in_data, made);
      if (from.block() && to.block()) {
        std::memcpy(to.block(), from.block(), kCurveBytes);
        copied = true;
      }
      from.unlock();
      to.unlock();
    }
    if (!copied) {
      in_data->utils->host_dispose_handle(made);
      return PF_Err_OUT_OF_MEMORY;
    }
  }
  *dst = made;
  return PF_Err_NONE;
}

// A buffer left unwritten would be saved in the project as the curve.
PF_Err flattenCurve(PF_InData* in_data, PF_ArbitraryH curve, A_u_long size, void* buffer) {
  if (size != kCurveBytes) return PF_Err_NONE;
  HandleLock lock(in_data, curve);
  if (!lock.block()) return PF_Err_OUT_OF_MEMORY;
  std::memcpy(buffer, lock.block(), kCurveBytes);
  return PF_Err_NONE;
}

// *out is set only to a handle holding the stored curve: a null one, or one whose bytes could not
// be written, would lose the user's curve on load.
PF_Err unflattenCurve(PF_InData* in_data, A_u_long size, const void* buffer, PF_ArbitraryH* out) {
  if (size != kCurveBytes) return PF_Err_NONE;
  PF_Handle handle = in_data->utils->host_new_handle(kCurveBytes);
  if (!handle) return PF_Err_OUT_OF_MEMORY;
  bool filled = false;
  {
    HandleLock lock(in_data, handle);
    if (lock.block()) {
      std::memcpy(lock.block(), buffer, kCurveBytes);
      filled = true;
    }
  }
  if (!filled) {
    in_data->utils->host_dispose_handle(handle);
    return PF_Err_OUT_OF_MEMORY;
  }
  *out = handle;
  return PF_Err_NONE;
}

// Bytewise on purpose: the stored bytes are the value, so 0.0 and -0.0 differ. Two curves that
// cannot both be read are not known to be equal; a host that reads the answer despite the error
// renders again rather than keep a frame of the other curve.
PF_Err compareCurves(PF_InData* in_data, PF_ArbitraryH a, PF_ArbitraryH b,
                     PF_ArbCompareResult* result) {
  HandleLock lockA(in_data, a);
  HandleLock lockB(in_data, b);
  if (!lockA.block() || !lockB.block()) {
    *result = PF_ArbCompare_NOT_EQUAL;
    return PF_Err_OUT_OF_MEMORY;
  }
  *result = std::memcmp(lockA.block(), lockB.block(), kCurveBytes) != 0 ? PF_ArbCompare_NOT_EQUAL
                                                                        : PF_ArbCompare_EQUAL;
  return PF_Err_NONE;
}

}  // namespace

void* curveRefcon() { return reinterpret_cast<void*>(static_cast<uintptr_t>(kCurveRefconTag)); }

PF_Err newCurveHandle(PF_InData* in_data, PF_ArbitraryH* out) {
  SuiteCache suites(in_data->pica_basicP);
  return newCurveHandle(suites, in_data, out);
}

PF_Err interpolateCurves(PF_InData* in_data, PF_ArbitraryH left, PF_ArbitraryH right, double tF,
                         PF_ArbitraryH out) {
  if (!left || !right || !out) return PF_Err_NONE;
  HandleLock leftLock(in_data, left);
  HandleLock rightLock(in_data, right);
  HandleLock outLock(in_data, out);
  if (!leftLock.block() || !rightLock.block() || !outLock.block()) return PF_Err_OUT_OF_MEMORY;
  AppearanceCurve a, b, blended;
  std::memcpy(&a, leftLock.block(), kCurveBytes);
  std::memcpy(&b, rightLock.block(), kCurveBytes);
  blendCurves(a, b, tF, blended);
  std::memcpy(outLock.block(), &blended, kCurveBytes);
  return PF_Err_NONE;
}

PF_Err handleArbitraryCallback(PF_InData* in_data, PF_OutData* /*out_data*/,
                               PF_ParamDef* /*params*/[], PF_ArbParamsExtra* extra) {
  SuiteCache suites(in_data->pica_basicP);
  auto& u = extra->u;
  switch (extra->which_function) {
    case PF_Arbitrary_NEW_FUNC:
      if (!refconMatches(u.new_func_params.refconPV)) return PF_Err_INTERNAL_STRUCT_DAMAGED;
      return newCurveHandle(suites, in_data, u.new_func_params.arbPH);

    case PF_Arbitrary_DISPOSE_FUNC:
      if (!refconMatches(u.dispose_func_params.refconPV)) return PF_Err_INTERNAL_STRUCT_DAMAGED;
      if (u.dispose_func_params.arbH)
        in_data->utils->host_dispose_handle(u.dispose_func_params.arbH);
      return PF_Err_NONE;

    case PF_Arbitrary_COPY_FUNC:
      if (!refconMatches(u.copy_func_params.refconPV)) return PF_Err_INTERNAL_STRUCT_DAMAGED;
      return copyCurve(suites, in_data, u.copy_func_params.src_arbH, u.copy_func_params.dst_arbPH);

    case PF_Arbitrary_FLAT_SIZE_FUNC:
      *u.flat_size_func_params.flat_data_sizePLu = kCurveBytes;
      return PF_Err_NONE;

    case PF_Arbitrary_FLATTEN_FUNC:
      return flattenCurve(in_data, u.flatten_func_params.arbH, u.flatten_func_params.buf_sizeLu,
                          u.flatten_func_params.flat_dataPV);

    case PF_Arbitrary_UNFLATTEN_FUNC:
      return unflattenCurve(in_data, u.unflatten_func_params.buf_sizeLu,
                            u.unflatten_func_params.flat_dataPV, u.unflatten_func_params.arbPH);

    case PF_Arbitrary_INTERP_FUNC: {
      const auto& p = u.interp_func_params;
      if (!refconMatches(p.refconPV)) return PF_Err_INTERNAL_STRUCT_DAMAGED;
      PF_ArbitraryH made = nullptr;
      if (const PF_Err err = newCurveHandle(suites, in_data, &made)) return err;
      if (const PF_Err err = interpolateCurves(in_data, p.left_arbH, p.right_arbH, p.tF, made)) {
        in_data->utils->host_dispose_handle(made);
        return err;
      }
      *p.interpPH = made;
      return PF_Err_NONE;
    }

    case PF_Arbitrary_COMPARE_FUNC:
      return compareCurves(in_data, u.compare_func_params.a_arbH, u.compare_func_params.b_arbH,
                           u.compare_func_params.compareP);

    default:
      return PF_Err_NONE;
  }
}

}  // namespace tarnu
