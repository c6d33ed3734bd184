# sornel_recording: perfect.zip included in the program image (recording.S), with its address and
# length (recording.h). SORNEL_PERFECT_ZIP and the target sornel_recording_zip come from tools/.

if(NOT SORNEL_PERFECT_ZIP)
  message(FATAL_ERROR "sornel_recording: SORNEL_PERFECT_ZIP is not set (tools/ must come first)")
endif()

add_library(sornel_recording STATIC
  ${CMAKE_CURRENT_LIST_DIR}/recording.S
  ${CMAKE_CURRENT_LIST_DIR}/recording.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording.h)
# .incbin reads the file at assembly time: re-assemble whenever the archive changes, and make sure
# it exists before the assembler runs.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/recording.S PROPERTIES
  COMPILE_DEFINITIONS "SORNEL_RECORDING_ZIP_PATH=\"${SORNEL_PERFECT_ZIP}\""
  OBJECT_DEPENDS "${SORNEL_PERFECT_ZIP}")
add_dependencies(sornel_recording sornel_recording_zip)
