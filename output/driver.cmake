# sornel_rtaudio: the output-driver registry, the RtAudio driver and the choice of sound system.
add_library(sornel_rtaudio STATIC
  ${CMAKE_CURRENT_LIST_DIR}/rtaudio_driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sound_servers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_driver.cpp
)
target_link_libraries(sornel_rtaudio PUBLIC sornel_engine PkgConfig::RTAUDIO
                                     PRIVATE PkgConfig::LIBPULSE PkgConfig::JACK PkgConfig::ALSA)
