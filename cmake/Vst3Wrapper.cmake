# JUCE's VST3 client wrapper with our fixes (cmake/patches/juce_vst3_wrapper.patch): a chunk
# whose private-data trailer claims more bytes than the chunk holds is refused instead of
# being read past its end, and a block longer than the host announced is processed in
# slices of the announced size instead of overflowing the wrapper's scratch buffer.
#
# The plug-in client module is copied from wherever JUCE's package keeps its modules into
# the build tree and patched there at configure time; the VST3 format target then compiles
# the copy. The installed JUCE is never touched.

set(_zel_wrapper_patch ${CMAKE_SOURCE_DIR}/cmake/patches/juce_vst3_wrapper.patch)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_zel_wrapper_patch})

get_target_property(_zel_juce_modules juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(_zel_client_original ${_zel_juce_modules}/juce_audio_plugin_client)
set(ZEL_PATCHED_JUCE_MODULES ${CMAKE_BINARY_DIR}/juce-patched CACHE INTERNAL "Parent folder of the patched JUCE plug-in client module")
set(_zel_client_copy ${ZEL_PATCHED_JUCE_MODULES}/juce_audio_plugin_client)

# Redone only when the patch or the module it applies to changed, so a reconfigure does not
# touch the copy's timestamps and rebuild the wrapper.
file(SHA256 ${_zel_wrapper_patch} _zel_patch_hash)
file(SHA256 ${_zel_client_original}/VST3/juce_VST3_Wrapper.cpp _zel_wrapper_hash)
set(_zel_stamp_text "${_zel_patch_hash} ${_zel_wrapper_hash}")
set(_zel_stamp ${ZEL_PATCHED_JUCE_MODULES}/patched.stamp)
set(_zel_stamp_found "")
if(EXISTS ${_zel_stamp})
  file(READ ${_zel_stamp} _zel_stamp_found)
endif()
if(NOT _zel_stamp_found STREQUAL _zel_stamp_text)
  find_program(ZEL_PATCH_EXECUTABLE patch REQUIRED)
  file(REMOVE_RECURSE ${ZEL_PATCHED_JUCE_MODULES})
  file(MAKE_DIRECTORY ${ZEL_PATCHED_JUCE_MODULES})
  file(COPY ${_zel_client_original} DESTINATION ${ZEL_PATCHED_JUCE_MODULES})
  execute_process(
    COMMAND ${ZEL_PATCH_EXECUTABLE} --batch --forward --quiet -p1 -i ${_zel_wrapper_patch}
    WORKING_DIRECTORY ${_zel_client_copy}
    RESULT_VARIABLE _zel_patch_result
    OUTPUT_VARIABLE _zel_patch_output
    ERROR_VARIABLE _zel_patch_output)
  if(NOT _zel_patch_result EQUAL 0)
    file(REMOVE_RECURSE ${ZEL_PATCHED_JUCE_MODULES})
    message(FATAL_ERROR "The VST3 wrapper patch does not apply to ${_zel_client_original}:\n${_zel_patch_output}")
  endif()
  file(WRITE ${_zel_stamp} "${_zel_stamp_text}")
  message(STATUS "Patched JUCE's VST3 wrapper into ${_zel_client_copy}")
endif()

# The format target lists the module's wrapper sources; point them at the copy.
get_target_property(_zel_vst3_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
string(REPLACE "${_zel_client_original}/" "${_zel_client_copy}/" _zel_vst3_patched_sources "${_zel_vst3_sources}")
if(_zel_vst3_patched_sources STREQUAL _zel_vst3_sources)
  message(FATAL_ERROR "The VST3 format target does not compile the wrapper from ${_zel_client_original}")
endif()
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${_zel_vst3_patched_sources}")

# The wrapper reaches its own module through <juce_audio_plugin_client/...> as well as by
# relative paths; a target compiling it finds the copy first, so both name the same files
# (clang's #pragma once goes by the file, not by its contents).
function(zel_use_patched_vst3_wrapper target)
  target_include_directories(${target} BEFORE PRIVATE ${ZEL_PATCHED_JUCE_MODULES})
endfunction()
