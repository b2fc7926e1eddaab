// The processor's features from cpuid, and the registers the operating
// system saves from xgetbv (a feature whose registers are not saved is
// not offered).
#include "cpu.h"

#if KRALOPAK_X86
#include <cpuid.h>
#endif

namespace kralopak::detail {

namespace {

#if KRALOPAK_X86

// Bit b of r.
constexpr bool bit(unsigned r, unsigned b)
{
    return ((r >> b) & 1u) != 0;
}

// The state components the operating system saves (XCR0); 0 where the
// processor has no xgetbv or the system has not enabled it.
std::uint64_t saved_state(unsigned leaf1_ecx)
{
    if (!bit(leaf1_ecx, 27)) {  // OSXSAVE
        return 0;
    }
    unsigned lo = 0;
    unsigned hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

std::uint32_t ask_processor()
{
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) {
        return 0;
    }
    const unsigned leaf1_ecx = c;
    std::uint32_t has = 0;
    if (bit(leaf1_ecx, 9)) {
        has |= static_cast<std::uint32_t>(cpu_feature::ssse3);
    }
    if (bit(leaf1_ecx, 19)) {
        has |= static_cast<std::uint32_t>(cpu_feature::sse41);
    }
    const std::uint64_t state = saved_state(leaf1_ecx);
    const bool vector_state = (state & 0x6u) == 0x6u;  // SSE and AVX registers
    const bool wide_state = (state & 0xE6u) == 0xE6u;  // and the masks and 512-bit registers
    unsigned b7 = 0;
    unsigned c7 = 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
        b7 = b;
        c7 = c;
    }
    if (bit(b7, 5) && bit(leaf1_ecx, 28) && vector_state) {
        has |= static_cast<std::uint32_t>(cpu_feature::avx2);
    }
    // F (16), BW (30), VL (31) and VBMI (ECX bit 1).
    if (bit(b7, 16) && bit(b7, 30) && bit(b7, 31) && bit(c7, 1) && wide_state) {
        has |= static_cast<std::uint32_t>(cpu_feature::avx512_vbmi);
    }
    // BMI1 (3) and BMI2 (8), LZCNT (leaf 0x80000001, ECX bit 5).
    if (bit(b7, 3) && bit(b7, 8) && __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && bit(c, 5)) {
        has |= static_cast<std::uint32_t>(cpu_feature::bit_instructions);
    }
    return has;
}

#else

std::uint32_t ask_processor()
{
    return 0;
}

#endif

}  // namespace

bool cpu_has(cpu_feature f)
{
    static const std::uint32_t has = ask_processor();
    const auto wanted = static_cast<std::uint32_t>(f);
    return (has & wanted) == wanted;
}

}  // namespace kralopak::detail
