# sornel_output: byte streams for decoders, the loader registry, the WAV decoder.
add_library(sornel_output STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ormix_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wav.cpp
)
target_link_libraries(sornel_output PUBLIC sornel_engine_core sornel_streams)
