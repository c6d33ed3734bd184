# Tests of the decoders' byte streams, the loader registry and the WAV decoder.
sornel_add_test(output_decoding_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ormix_stream_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/wav_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/loader_test.cpp
  LIBS sornel_output)
