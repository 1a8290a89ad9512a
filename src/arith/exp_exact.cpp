#include "arith/exp_exact.h"

namespace fx {
FX_ISA_BEGIN
namespace exp_exact_detail {

float pow_float_lib(float b, float x) { return float(std::pow(double(b), double(x))); }
float pow2_times_lib(float x, double k) { return float(std::pow(2.0, double(x)) * k); }
float div_pow2_lib(double k, float x) { return float(k / std::pow(2.0, double(x))); }
float tanh_float_lib(float u) { return float(std::tanh(double(u))); }
float tanh_times_lib(float u, double k) { return float(std::tanh(double(u)) * k); }
float sinh_times_lib(float q, float s) {
  return float((long double)std::sinh(double(q)) * (long double)s);
}

}  // namespace exp_exact_detail
FX_ISA_END
}  // namespace fx
