# Warnings for our own targets, sanitizers for every target, and the helper
# that builds a hot kernel twice (baseline x86-64 and AVX2/FMA) for runtime dispatch.

if(ZEL_SANITIZE)
  string(REPLACE "," ";" _zel_sanitizers "${ZEL_SANITIZE}")
  foreach(_s IN LISTS _zel_sanitizers)
    add_compile_options(-fsanitize=${_s})
    add_link_options(-fsanitize=${_s})
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fno-sanitize-recover=all)
endif()

# JUCE's assertions in an optimised build: jassert checks and reports through JUCE's logger.
if(ZEL_JUCE_ASSERTIONS)
  add_compile_definitions(JUCE_LOG_ASSERTIONS=1)
endif()

# zel_warnings: link this (PRIVATE) into our own targets only; JUCE's modules keep their own flags.
add_library(zel_warnings INTERFACE)
target_compile_options(zel_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-align
  -Wno-unused-parameter -Wno-missing-field-initializers
  # GCC 12 misreads JUCE's ListenerList iterator bookkeeping as a dangling pointer.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)

# One copy of a kernel source built with the given options and ZEL_SIMD_VARIANT=<variant>.
function(_zel_add_simd_copy target abs name variant options)
  set(_copy ${CMAKE_CURRENT_BINARY_DIR}/simd/${name}_${variant}.cpp)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/simd)
  file(WRITE ${_copy}.in "#include \"${abs}\"\n")
  configure_file(${_copy}.in ${_copy} COPYONLY)
  target_sources(${target} PRIVATE ${_copy})
  set_source_files_properties(${_copy} PROPERTIES
    COMPILE_OPTIONS "${options}"
    COMPILE_DEFINITIONS "ZEL_SIMD_VARIANT=${variant}")
endfunction()

# zel_add_simd_kernel(<target> <source> [AVX512])
# A hot kernel file named *.simd.cpp is compiled twice into <target>: as the
# baseline x86-64 build with ZEL_SIMD_VARIANT=generic, and as a copy built with
# -mavx2 -mfma and ZEL_SIMD_VARIANT=avx2. The file puts its code in a namespace
# named after ZEL_SIMD_VARIANT; a dispatcher picks one at run time
# (__builtin_cpu_supports). Nothing here uses -march=native. With the extra
# argument AVX512 a third copy is built with -mavx512f and ZEL_SIMD_VARIANT=avx512.
function(zel_add_simd_kernel target source)
  get_filename_component(_abs ${source} ABSOLUTE)
  get_filename_component(_name ${source} NAME_WE)
  target_sources(${target} PRIVATE ${_abs})
  set_source_files_properties(${_abs} PROPERTIES COMPILE_DEFINITIONS "ZEL_SIMD_VARIANT=generic")
  _zel_add_simd_copy(${target} ${_abs} ${_name} avx2 "-mavx2;-mfma")
  if("AVX512" IN_LIST ARGN)
    _zel_add_simd_copy(${target} ${_abs} ${_name} avx512 "-mavx2;-mfma;-mavx512f")
  endif()
endfunction()
