# Tests of the engine core: mixing numerics, channels, sources.
sornel_add_test(engine_core_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mixer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sound_test.cpp
  LIBS sornel_engine_core)
# The decoding stream runs a worker thread beside the test's; also run under TSan.
sornel_add_test(engine_decoding_stream_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mem_audio_stream_test.cpp
  LIBS sornel_engine_core
  LABELS tsan)
# One thread hammers the application-side calls while another mixes; also run under TSan.
sornel_add_test(engine_concurrency_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/concurrency_test.cpp
  LIBS sornel_engine_core
  LABELS tsan)
