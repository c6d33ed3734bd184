# Tests of the driver framework, the wrappers and the engine functions.
sornel_add_test(engine_frontend_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frontend_test.cpp
  LIBS sornel_engine sornel_output sornel_streams)
