# Cross build for Windows x64 with Debian's MinGW-w64 GCC (posix threads: JUCE
# needs std::thread and std::mutex). Used by scripts/build-windows.sh:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/WindowsToolchain.cmake -DZEL_WINDOWS_DEPS=<prefix> ...
# ZEL_WINDOWS_DEPS is the prefix holding the cross-built libpng and libjpeg.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_zel_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_zel_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_zel_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_zel_mingw}-windres)

# Libraries and headers come from the MinGW sysroot and the cross-built prefix
# only; the host's (Linux) libraries must never be picked up. CMake package
# files are searched on the host too: Eigen, nlohmann json and JUCE's own CMake
# support are header-only or host tools (juceaide stays a Linux program).
set(CMAKE_FIND_ROOT_PATH /usr/${_zel_mingw} ${ZEL_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# -mbig-obj: large translation units (JUCE modules, embedded data) exceed the
# default COFF section count.
# -muse-unaligned-vector-move: MinGW GCC does not align the stack to 32 bytes for
# AVX spills on Win64, so aligned vector moves to the stack could fault in the
# AVX2 kernels; the assembler writes the unaligned forms (same speed today).
set(CMAKE_C_FLAGS_INIT "-Wa,-mbig-obj -Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj -Wa,-muse-unaligned-vector-move")

# The runtime (libstdc++, libgcc, winpthread) is linked in: the plug-in and the
# program need no MinGW DLL beside them.
foreach(_kind EXE SHARED MODULE)
  set(CMAKE_${_kind}_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endforeach()

# JUCE's CMake support is the host's (Debian keeps it under the host's
# multiarch folder, which a Windows target does not search).
if(NOT JUCE_DIR)
  file(GLOB _zel_juce_configs /usr/lib/*/cmake/JUCE-*/JUCEConfig.cmake)
  if(_zel_juce_configs)
    list(GET _zel_juce_configs 0 _zel_juce_config)
    get_filename_component(JUCE_DIR ${_zel_juce_config} DIRECTORY)
    set(JUCE_DIR ${JUCE_DIR} CACHE PATH "JUCE's CMake package folder")
  endif()
endif()
