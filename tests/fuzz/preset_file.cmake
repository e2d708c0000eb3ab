# The preset reader lives in the plug-in's shared code.
if(NOT TARGET zel_shared_usage)
  message(FATAL_ERROR "${ZEL_FUZZER} needs the shared code: configure with -DZEL_BUILD_PLUGIN=ON")
endif()
target_link_libraries(${ZEL_FUZZER} PRIVATE zel_shared_usage)
