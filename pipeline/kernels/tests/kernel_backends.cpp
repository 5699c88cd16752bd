/*
 * Holds the one shared instance of each back-end, built on its first use, and converts between
 * floats and binary16 bit patterns for test data. half_bits refuses values that half precision
 * would round, so half_value gives back exactly what went in.
 */
#include "pipeline/kernels/tests/kernel_backends.h"

#include <bit>
#include <cmath>
#include <stdexcept>

namespace velmora_kernel_tests {

opencl_backend& opencl()
{
    static opencl_backend b;
    return b;
}

metal_backend& metal()
{
    static metal_backend b;
    return b;
}

std::uint16_t half_bits(float exact)
{
    // NaN is refused here too, since it compares unequal to everything.
    if (exact != ref::round_to_half(exact, ref::dialect::opencl))
        throw std::invalid_argument("value is not exact in half precision");
    const std::uint32_t f = std::bit_cast<std::uint32_t>(exact);
    const std::uint16_t sign = static_cast<std::uint16_t>((f >> 16) & 0x8000u);
    const float a = std::fabs(exact);
    if (std::isinf(a))
        return sign | 0x7C00u;
    if (a == 0.0f)
        return sign;
    int e = 0;
    std::frexp(a, &e);  // a = m * 2^e, m in [0.5, 1)
    if (e - 1 < -14)    // subnormal: a multiple of 2^-24
        return sign | static_cast<std::uint16_t>(std::ldexp(a, 24));
    const std::uint16_t exponent = static_cast<std::uint16_t>(e - 1 + 15);
    // The leading 1 is implicit, so 1024 comes off the 11-bit significand: 1.5 has e = 1, gives
    // 1536 - 1024 = 512 with exponent 15, and packs to 0x3E00.
    const std::uint16_t mantissa = static_cast<std::uint16_t>(std::ldexp(a, 11 - e) - 1024.0f);
    return sign | static_cast<std::uint16_t>(exponent << 10) | mantissa;
}

float half_value(std::uint16_t bits)
{
    const float sign = (bits & 0x8000u) ? -1.0f : 1.0f;
    const int exponent = (bits >> 10) & 0x1F;
    const int mantissa = bits & 0x3FF;
    if (exponent == 0)
        return sign * std::ldexp(static_cast<float>(mantissa), -24);
    if (exponent == 31)
        return mantissa ? NAN : sign * INFINITY;
    return sign * std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
}

}  // namespace velmora_kernel_tests
