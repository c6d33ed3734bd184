# sornel_engine: the driver framework, the wrappers the application holds, the engine functions.
add_library(sornel_engine STATIC
  ${CMAKE_CURRENT_LIST_DIR}/audio_driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ormix_driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ormix_wrappers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/functions.cpp
)
# The engine functions load through the loader registry and select the output stream driver, whose
# library in turn builds on this one (CMake links the two static libraries as a cycle).
target_link_libraries(sornel_engine PUBLIC sornel_engine_core sornel_output sornel_rtaudio)
