# Every dependency comes from Debian's packages (scripts/install-deps.sh installs them).
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(nlohmann_json 3.10 REQUIRED)
if(CMAKE_CROSSCOMPILING)
  # The json package names the host's whole include folder, whose C library
  # headers would shadow the target's: hand out a folder with its headers only.
  get_target_property(_zel_json_dirs nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  list(GET _zel_json_dirs 0 _zel_json_dir)
  set(_zel_json_only ${CMAKE_BINARY_DIR}/json-include)
  file(MAKE_DIRECTORY ${_zel_json_only})
  file(CREATE_LINK ${_zel_json_dir}/nlohmann ${_zel_json_only}/nlohmann SYMBOLIC)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_zel_json_only})
endif()
find_package(Threads REQUIRED)

if(ZEL_BUILD_PLUGIN)
  find_package(JUCE CONFIG REQUIRED)
  if(WIN32)
    # Debian's JUCE leaves out its bundled image and zlib code, so the graphics
    # module reads PNG and JPEG through the libraries themselves; for Windows they
    # are cross-built into ZEL_WINDOWS_DEPS (scripts/build-windows.sh).
    find_library(ZEL_PNG_LIBRARY NAMES libpng.a REQUIRED)
    find_library(ZEL_JPEG_LIBRARY NAMES libjpeg.a REQUIRED)
    find_library(ZEL_ZLIB_LIBRARY NAMES libz.a REQUIRED)
    find_path(ZEL_IMAGE_INCLUDE_DIR NAMES png.h jpeglib.h REQUIRED)
    target_include_directories(juce_graphics INTERFACE ${ZEL_IMAGE_INCLUDE_DIR})
    target_link_libraries(juce_graphics INTERFACE ${ZEL_PNG_LIBRARY} ${ZEL_JPEG_LIBRARY} ${ZEL_ZLIB_LIBRARY})
  endif()
endif()

if(ZEL_BUILD_TESTS)
  if(CMAKE_CROSSCOMPILING)
    # The host's GoogleTest libraries are Linux builds: compile Debian's
    # GoogleTest sources for the target instead.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    # It defines the GTest:: targets itself.
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endif()

if(ZEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
