# Every dependency comes from Debian's packages (scripts/install-deps.sh installs them).
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Threads REQUIRED)

if(ZEL_BUILD_PLUGIN)
  find_package(JUCE CONFIG REQUIRED)
endif()

if(ZEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

if(ZEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
