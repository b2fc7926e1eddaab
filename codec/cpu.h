// What the processor running the program offers beyond the instruction set
// the build targets: the one place the codec and the stream ask it. Each
// vector or bit-instruction form of a kernel is compiled for its
// instructions with a target attribute and run only where cpu_has says the
// processor (and, for the wide registers, the operating system) supports
// them.
#ifndef KRALOPAK_CODEC_CPU_H
#define KRALOPAK_CODEC_CPU_H

#include <cstdint>

// 1 where forms for other x86 instruction sets can be compiled beside the
// build's own (GCC and Clang on 32- and 64-bit x86 with SSE2), else 0.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define KRALOPAK_X86 1
#else
#define KRALOPAK_X86 0
#endif

namespace kralopak::detail {

// Instruction sets a form may need, one bit each.
enum class cpu_feature : std::uint32_t {
    none = 0,
    ssse3 = 1u << 0,
    sse41 = 1u << 1,
    avx2 = 1u << 2,              // with the operating system saving the 256-bit registers
    bit_instructions = 1u << 3,  // BMI1, BMI2 and LZCNT together
    avx512_vbmi = 1u << 4,       // AVX-512 F, BW, VL and VBMI, with the 512-bit and mask registers saved
};

// Whether the processor running this program offers f (none: always).
// Asks the processor once, on the first call, and keeps the answer; safe
// from many threads. Off x86 (KRALOPAK_X86 0) only none is offered. Never
// fails.
bool cpu_has(cpu_feature f);

}  // namespace kralopak::detail

#endif
