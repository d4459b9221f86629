// What the benchmarks that run whole programs share: a scratch folder of their own, removed at
// exit; the dense polynomial files they load, made once per size and seed; and the cores a run
// is given.
#pragma once

#include <sched.h>

#include <cstdint>
#include <string>

namespace bench {

// The path of name in the scratch folder.
std::string ScratchFile(const std::string& name);

// Dense: exponents 0 to n-1, full-range coefficients, ten terms a line.
std::string DenseFile(std::int32_t n, std::uint32_t seed);

// The first count cores this process may run on.
cpu_set_t FirstCores(int count);

}  // namespace bench
