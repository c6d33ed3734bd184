# Helpers shared by the folders' CMakeLists.

# sornel_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...] [SOUND_SERVER] [ALONE]
#                 [TIMEOUT seconds])
# One GoogleTest executable in bin/, its cases registered with CTest one by one. Every test of the project is
# added through here, and this is the one place that attaches labels and the other CTest properties.
# LABELS: "tsan" (also built and run under ThreadSanitizer; the target sornel_tsan_tests builds these alone), "x11" (needs the test command's Xvfb display),
# "e2e" (drives the real program), "jack" (needs the "jack" stage's JACK server), "app" and "gui" (the
# application's and the toolkit's in-process tests).
# SOUND_SERVER: the cases play into, record or upset the test command's sound server. They are labelled
# "pulse", linked with sornel_test_support, and hold the lock "sornel_null_sink", so that no two of them use
# the one null sink at the same time when CTest runs tests in parallel.
# ALONE: the cases judge the timing of the whole path to the sink over seconds (a dropout fails them), so CTest
# runs nothing beside them: on a machine of two cores a busy test next to them starves the client's threads.
function(sornel_add_test name)
  cmake_parse_arguments(T "SOUND_SERVER;ALONE" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE SORNEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             SORNEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(labels ${T_LABELS})
  if("tsan" IN_LIST labels)
    add_dependencies(sornel_tsan_tests ${name})
  endif()
  set(props "")
  if(T_SOUND_SERVER)
    target_link_libraries(${name} PRIVATE sornel_test_support)
    list(APPEND labels pulse)
    string(APPEND props " RESOURCE_LOCK sornel_null_sink")
  endif()
  if(T_ALONE)
    string(APPEND props " RUN_SERIAL TRUE")
  endif()
  if(labels)
    list(SORT labels)
    list(JOIN labels ";" joined)
    string(APPEND props " LABELS \"${joined}\"")
  endif()
  if(T_ENVIRONMENT)
    list(JOIN T_ENVIRONMENT ";" joined)
    string(APPEND props " ENVIRONMENT \"${joined}\"")
  endif()
  if(T_TIMEOUT)
    string(APPEND props " TIMEOUT ${T_TIMEOUT}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  if(props)
    # The cases are known only once CTest has run the executable (PRE_TEST discovery), and the labels are a
    # list, which would not pass through gtest_discover_tests' PROPERTIES whole: a file that CTest includes
    # after the discovery sets the properties on every discovered case.
    set(file "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
    file(WRITE "${file}" "set_tests_properties(\${${name}_TESTS} PROPERTIES${props})\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
  endif()
endfunction()

# sornel_add_fuzzer(<name> SOURCES ... [LIBS ...])
# A libFuzzer target; its seed corpus lives in tests/fuzz/corpus/<name>/.
function(sornel_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
