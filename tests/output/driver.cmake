# The output driver and its registry. Device-free cases run anywhere; the "pulse" suite plays
# through the test sound server's null sink and records what it received.
sornel_add_test(test_stream_driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_driver_test.cpp ${SORNEL_EXTERNAL_SUPPRESSIONS_SOURCE}
  LIBS sornel_rtaudio)

# Also run under ThreadSanitizer: the output thread mixes while the test thread starts, stops and
# steers channels and opens and closes streams.
sornel_add_sound_server_test(test_rtaudio_driver_pulse
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtaudio_driver_pulse_test.cpp
  LIBS sornel_rtaudio
  TSAN)

# Beside a JACK server: run by the test command's "jack" stage, which starts one at 48 kHz.
sornel_add_sound_server_test(test_rtaudio_driver_jack
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtaudio_driver_jack_test.cpp
  LIBS sornel_rtaudio
  LABELS jack)
