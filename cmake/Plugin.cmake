# The one plug-in target. juce_add_plugin makes `ZelTrune`, the shared-code static
# library (our processor, dsp and gui code plus the JUCE modules), and one wrapper
# target per format. Test executables link `ZelTrune`, so JUCE compiles once.

include(Vst3Wrapper)

set(_zel_formats VST3 Standalone)
if(ZEL_AAX_SDK_PATH)
  juce_set_aax_sdk_path(${ZEL_AAX_SDK_PATH})
  list(APPEND _zel_formats AAX)
endif()

juce_add_plugin(ZelTrune
  PRODUCT_NAME "Zel Trune"
  COMPANY_NAME "Corvane DSP"
  VERSION 1.0.1
  PLUGIN_MANUFACTURER_CODE Manu
  PLUGIN_CODE Xejb
  FORMATS ${_zel_formats}
  IS_SYNTH FALSE
  NEEDS_MIDI_INPUT FALSE
  NEEDS_MIDI_OUTPUT FALSE
  IS_MIDI_EFFECT FALSE
  EDITOR_WANTS_KEYBOARD_FOCUS FALSE
  COPY_PLUGIN_AFTER_BUILD FALSE
  VST3_CATEGORIES Fx
  AAX_CATEGORY AAX_ePlugInCategory_Harmonic)
zel_use_patched_vst3_wrapper(ZelTrune_VST3)

file(GLOB_RECURSE _zel_shared_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/processor/*.cpp
  ${CMAKE_SOURCE_DIR}/dsp/*.cpp
  ${CMAKE_SOURCE_DIR}/gui/*.cpp
  ${CMAKE_SOURCE_DIR}/plugin/*.cpp)
# Kernels (*.simd.cpp) are compiled three times (generic, AVX2, AVX-512) through zel_add_simd_kernel.
list(FILTER _zel_shared_sources EXCLUDE REGEX "\\.simd\\.cpp$")
target_sources(ZelTrune PRIVATE ${_zel_shared_sources})
# The compressor's gain and drive pass is written branch-free for the vectoriser; without this
# GCC keeps some float operations on one side of a branch (they might raise a floating-point
# flag), so the loop stays scalar. Results are the same: no flags are read anywhere.
set_source_files_properties(${CMAKE_SOURCE_DIR}/dsp/CompressorStage.cpp PROPERTIES COMPILE_OPTIONS -fno-trapping-math)
file(GLOB _zel_dsp_simd CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/dsp/*.simd.cpp)
foreach(_k IN LISTS _zel_dsp_simd)
  zel_add_simd_kernel(ZelTrune ${_k} AVX512)
endforeach()

target_include_directories(ZelTrune PUBLIC ${CMAKE_SOURCE_DIR})

target_compile_definitions(ZelTrune
  PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STANDALONE_FILTER_WINDOW_USE_KIOSK_MODE=0)

# The JUCE modules are compiled once, here. Linked PRIVATE, their sources do not
# travel to the wrapper targets or the test executables (a PUBLIC link would compile
# every module again in each of them); zel_shared_usage hands consumers the include
# folders and definitions instead.
target_link_libraries(ZelTrune
  PRIVATE
    zel_warnings
    juce::juce_audio_utils
    juce::juce_audio_processors
    juce::juce_dsp
    juce::juce_gui_extra
  PUBLIC
    zel_model
    juce::juce_recommended_config_flags)

# Text in scripts the embedded fonts lack is drawn with a system font that fontconfig
# finds (gui/LookAndFeel.cpp); JUCE links FreeType already.
if(UNIX AND NOT APPLE)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZEL_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
  target_link_libraries(ZelTrune PUBLIC PkgConfig::ZEL_FONTCONFIG)
endif()

add_library(zel_shared_usage INTERFACE)
target_include_directories(zel_shared_usage INTERFACE $<TARGET_PROPERTY:ZelTrune,INCLUDE_DIRECTORIES>)
target_compile_definitions(zel_shared_usage INTERFACE $<TARGET_PROPERTY:ZelTrune,COMPILE_DEFINITIONS>)
target_link_libraries(zel_shared_usage INTERFACE ZelTrune)

if(TARGET zel_resources)
  target_link_libraries(ZelTrune PUBLIC zel_resources)
endif()

# A console program that loads the built VST3 through JUCE's own VST3 hosting, as a DAW
# does (the host tests, the host load benchmark): it compiles its own JUCE modules with
# hosting on and is handed the bundle's path, behind `drive` (Wine's "Z:" for a Windows
# build run on this machine, else nothing).
function(zel_add_vst3_host_app target drive)
  juce_add_console_app(${target} PRODUCT_NAME "${target}")
  target_compile_definitions(${target} PRIVATE
    JUCE_PLUGINHOST_VST3=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    ZEL_VST3_BUNDLE="${drive}$<GENEX_EVAL:$<TARGET_PROPERTY:ZelTrune_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  add_dependencies(${target} ZelTrune_VST3)
endfunction()
