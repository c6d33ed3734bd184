add_library(sornel_engine_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/music.cpp
)
target_link_libraries(sornel_engine_core PUBLIC Threads::Threads)
