# sornel_engine: the driver framework, the wrappers the application holds, the engine functions.
add_library(sornel_engine STATIC
  ${CMAKE_CURRENT_LIST_DIR}/audio_driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ormix_driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ormix_wrappers.cpp
)
target_link_libraries(sornel_engine PUBLIC sornel_engine_core)
