// What the benchmarks that run whole programs share: a scratch folder of their own, removed at
// exit; the dense polynomial files they load, made once per size and seed; the cores a run is
// given; and the kernel's time a run took.
#pragma once

#include <sched.h>
#include <sys/time.h>

#include <cstdint>
#include <string>

namespace bench {

// The path of name in the scratch folder.
std::string ScratchFile(const std::string& name);

// Dense: exponents 0 to n-1, full-range coefficients, ten terms a line.
std::string DenseFile(std::int32_t n, std::uint32_t seed);

// The first count cores this process may run on.
cpu_set_t FirstCores(int count);

// A time of the system's accounting (a process's user or kernel time) in seconds.
double SecondsOf(const timeval& time);

// The kernel's time in this process so far, its threads' that have ended included.
double KernelSeconds();

}  // namespace bench
