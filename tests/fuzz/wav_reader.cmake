# Extra sources of wav_reader_fuzzer: the WAV reader is plain C++17 (no JUCE).
target_sources(wav_reader_fuzzer PRIVATE ${CMAKE_SOURCE_DIR}/dsp/WavReader.cpp)
target_include_directories(wav_reader_fuzzer PRIVATE ${CMAKE_SOURCE_DIR})
