// The table of decoder forms and decode_planes' choice among them.
#include "decoder_forms.h"

#include "planes.h"
#include "stream.h"
#include "vector_forms.h"

namespace kralopak::detail {

namespace {

std::int32_t portable(const std::uint8_t* planes, std::int32_t k, std::int32_t m, std::uint8_t first, std::uint8_t* out)
{
    decode_planes_portable(planes, k, m, first, out);
    // The portable decoder reports no leaving sample, so this value says nothing about clamping;
    // reports_leaving is false in its entry.
    return BLOCK_SIZE;
}

// Order decides the choice: choose() takes the first entry that runs, so a faster form must stand
// before slower ones.
constexpr decoder_form forms[] = {
#if KRALOPAK_X86_AVX512
    {"avx512vbmi", cpu_feature::avx512_vbmi, true, decode_planes_avx512},
#endif
#if KRALOPAK_X86
    {"avx2", cpu_feature::avx2, true, decode_planes_avx2},
    {"ssse3", cpu_feature::ssse3, true, decode_planes_ssse3},
#endif
    {"portable", cpu_feature::none, false, portable},
};

const decoder_form& choose()
{
    for (const decoder_form& f : forms) {
        if (f.runs()) {
            return f;
        }
    }
    return forms[std::size(forms) - 1];
}

}  // namespace

std::span<const decoder_form> decoder_forms()
{
    return forms;
}

const decoder_form& chosen_decoder_form()
{
    // Chosen on the first call and kept; the reference stays valid because the table is static.
    static const decoder_form& chosen = choose();
    return chosen;
}

void decode_planes(const std::uint8_t* planes, std::int32_t k, std::int32_t m, std::uint8_t first, std::uint8_t* out)
{
    // The pointer is kept too, so later blocks skip the search. The returned sample index is
    // dropped.
    static const auto decode = chosen_decoder_form().decode;
    decode(planes, k, m, first, out);
}

}  // namespace kralopak::detail
