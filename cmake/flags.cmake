# Per-target compile settings. Nothing here touches the global flags: every
# target of the project calls kralopak_target_options() on itself.
#
# The codec's arithmetic is exact single precision, rounded after every named
# operation. Contracting a multiply and a subtract into one fused operation
# skips a rounding, and x87 excess precision keeps bits that single precision
# drops; both change codes. So contraction is off everywhere and 32-bit x86
# uses SSE arithmetic.

include(CheckCXXSourceCompiles)
check_cxx_source_compiles("
#if !defined(__i386__) && !defined(_M_IX86)
#error not 32-bit x86
#endif
int main() { return 0; }" KRALOPAK_X86_32)

function(kralopak_target_options target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    -ffp-contract=off)
  if(KRALOPAK_X86_32)
    target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
  endif()
  if(KRALOPAK_HARDEN)
    # Debian's hardening flags (dpkg-buildflags with hardening=+all):
    # checked string and memory functions, stack protection, and every
    # symbol bound at load time behind a read-only relocation table. None
    # touches the arithmetic.
    target_compile_options(${target} PRIVATE -fstack-protector-strong -Wformat -Werror=format-security)
    target_compile_definitions(${target} PRIVATE _FORTIFY_SOURCE=2)
    target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now)
  endif()
  if(KRALOPAK_SANITIZE)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(KRALOPAK_TSAN)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
  if(KRALOPAK_FUZZ)
    # The fuzz build (clang): coverage for libFuzzer on every target, and
    # both sanitizers, stopping at the first finding. The harnesses link
    # libFuzzer itself (fuzz/CMakeLists.txt).
    target_compile_options(${target} PRIVATE
      -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# The programs (kralopak, kpk) carry the little of the C++ runtime they use
# (threads, a lock, operator new) rather than loading all of libstdc++:
# mapping and relocating the shared runtime alone costs more resident
# memory than a whole run of kralopak. The library itself links it as
# usual.
function(kralopak_program_options target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT WIN32 AND NOT KRALOPAK_SANITIZE AND NOT KRALOPAK_TSAN)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
