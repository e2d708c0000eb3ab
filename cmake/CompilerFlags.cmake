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

# zel_warnings: link this (PRIVATE) into our own targets only; JUCE's modules keep their own flags.
add_library(zel_warnings INTERFACE)
target_compile_options(zel_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-align
  -Wno-unused-parameter -Wno-missing-field-initializers
  # GCC 12 misreads JUCE's ListenerList iterator bookkeeping as a dangling pointer.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)

# zel_add_simd_kernel(<target> <source>)
# A hot kernel file named *.simd.cpp is compiled twice into <target>: as the
# baseline x86-64 build with ZEL_SIMD_VARIANT=generic, and as a copy built with
# -mavx2 -mfma and ZEL_SIMD_VARIANT=avx2. The file puts its code in a namespace
# named after ZEL_SIMD_VARIANT; a dispatcher picks one at run time
# (__builtin_cpu_supports). Nothing here uses -march=native. With the extra
# argument AVX512 a third copy is built (see below).
function(zel_add_simd_kernel target source)
  get_filename_component(_abs ${source} ABSOLUTE)
  get_filename_component(_name ${source} NAME_WE)
  target_sources(${target} PRIVATE ${_abs})
  set_source_files_properties(${_abs} PROPERTIES COMPILE_DEFINITIONS "ZEL_SIMD_VARIANT=generic")
  set(_copy ${CMAKE_CURRENT_BINARY_DIR}/simd/${_name}_avx2.cpp)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/simd)
  file(WRITE ${_copy}.in "#include \"${_abs}\"\n")
  configure_file(${_copy}.in ${_copy} COPYONLY)
  target_sources(${target} PRIVATE ${_copy})
  set_source_files_properties(${_copy} PROPERTIES
    COMPILE_OPTIONS "-mavx2;-mfma"
    COMPILE_DEFINITIONS "ZEL_SIMD_VARIANT=avx2")
  # AVX512: a third copy with AVX-512F on top of AVX2/FMA, ZEL_SIMD_VARIANT=avx512.
  if("AVX512" IN_LIST ARGN)
    set(_wide ${CMAKE_CURRENT_BINARY_DIR}/simd/${_name}_avx512.cpp)
    file(WRITE ${_wide}.in "#include \"${_abs}\"\n")
    configure_file(${_wide}.in ${_wide} COPYONLY)
    target_sources(${target} PRIVATE ${_wide})
    set_source_files_properties(${_wide} PROPERTIES
      COMPILE_OPTIONS "-mavx2;-mfma;-mavx512f"
      COMPILE_DEFINITIONS "ZEL_SIMD_VARIANT=avx512")
  endif()
endfunction()
