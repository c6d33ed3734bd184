# The output driver and its registry. Device-free cases run anywhere; the "pulse" suite plays
# through the test sound server's null sink and records what it received.
sornel_add_test(test_stream_driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_driver_test.cpp
  LIBS sornel_rtaudio)

sornel_add_sound_server_test(test_rtaudio_driver_pulse
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtaudio_driver_pulse_test.cpp
  LIBS sornel_rtaudio)
