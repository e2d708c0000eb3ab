# The plug-in as its VST3 module is built: the shared code and the VST3 wrapper's sources
# (the patched copy, cmake/Vst3Wrapper.cmake), with the wrapper's own definitions.
if(NOT TARGET ZelTrune OR NOT TARGET juce_audio_plugin_client_VST3)
  message(FATAL_ERROR "${ZEL_FUZZER} needs the plug-in: configure with -DZEL_BUILD_PLUGIN=ON")
endif()
target_include_directories(${ZEL_FUZZER} PRIVATE $<TARGET_PROPERTY:ZelTrune,INCLUDE_DIRECTORIES>)
target_link_libraries(${ZEL_FUZZER} PRIVATE ZelTrune juce::juce_audio_plugin_client_VST3)
zel_use_patched_vst3_wrapper(${ZEL_FUZZER})
# The VST3 SDK's interfaces are abstract classes without virtual destructors, by design.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/vst3_chunk_fuzzer.cpp PROPERTIES COMPILE_OPTIONS -Wno-non-virtual-dtor)
