# Tests of the driver framework, the wrappers and the engine functions.
sornel_add_test(engine_frontend_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frontend_test.cpp
  LIBS sornel_engine sornel_output sornel_streams)
# Renders the whole embedded recording (about 10.5 million frames).
sornel_add_test(engine_recording_play_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recording_play_test.cpp
  LIBS sornel_engine sornel_output sornel_streams sornel_recording)
# What the output thread hands off (memory to free, log lines) and its races with the application;
# also run under TSan.
sornel_add_test(engine_output_thread_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/output_thread_test.cpp
  LIBS sornel_engine sornel_output sornel_streams
  LABELS tsan)
