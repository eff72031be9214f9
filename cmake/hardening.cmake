# SPDX-License-Identifier: MIT
# The hardening that distributions give their own packages, for the build
# types that ship: checked buffer and format calls, stack protectors and
# probes, branch targets marked on x86, a position-independent executable and
# a relocation table made read-only before main runs. tuskel_harden(TARGET)
# adds it to one executable. Only ELF hosts take these flags: elsewhere (a
# Windows build) it adds nothing.
#
# A sanitizer build leaves out _FORTIFY_SOURCE: the checked forms of the C
# library's calls would stand between the sanitizer and the calls it watches,
# and are not all intercepted. The rest stays, so that build still runs the
# code that ships.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

option(TUSKEL_HARDEN "Harden the build types that ship (Release, RelWithDebInfo, MinSizeRel)" ON)

set(tuskel_fortify_level 0)
set(tuskel_hardening_compile_options "")
set(tuskel_hardening_link_options "")

if(TUSKEL_HARDEN AND NOT WIN32)
  if(NOT TUSKEL_SANITIZE AND NOT TUSKEL_SANITIZE_THREAD)
    # Level 3 checks buffers whose size is only known at run time; it needs
    # both the compiler and the C library to know it, so ask them together.
    set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
    check_cxx_source_compiles([[
      #include <cstdio>
      #if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
      #error only a lower level is in force
      #endif
      int main() { return 0; }
    ]] TUSKEL_FORTIFY_3)
    unset(CMAKE_REQUIRED_FLAGS)
    if(TUSKEL_FORTIFY_3)
      set(tuskel_fortify_level 3)
    else()
      set(tuskel_fortify_level 2)
    endif()
    # A compiler may define it already, at another level.
    list(APPEND tuskel_hardening_compile_options -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${tuskel_fortify_level})
  endif()
  list(APPEND tuskel_hardening_compile_options -fstack-protector-strong -fPIE)
  check_cxx_compiler_flag(-fstack-clash-protection TUSKEL_HAS_STACK_CLASH_PROTECTION)
  if(TUSKEL_HAS_STACK_CLASH_PROTECTION)
    list(APPEND tuskel_hardening_compile_options -fstack-clash-protection)
  endif()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
    list(APPEND tuskel_hardening_compile_options -fcf-protection)
  endif()
  list(APPEND tuskel_hardening_link_options -pie -Wl,-z,relro -Wl,-z,now)
endif()

# Optimised builds only: _FORTIFY_SOURCE has no effect without optimisation,
# and a Debug build is for the debugger, not for shipping.
set(tuskel_shipping_config "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")

function(tuskel_harden target)
  target_compile_options(${target} PRIVATE "$<${tuskel_shipping_config}:${tuskel_hardening_compile_options}>")
  target_link_options(${target} PRIVATE "$<${tuskel_shipping_config}:${tuskel_hardening_link_options}>")
endfunction()
