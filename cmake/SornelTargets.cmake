# Helpers shared by the folders' CMakeLists.

# sornel_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...])
# One GoogleTest executable in bin/, its cases registered with CTest one by one.
# LABELS: "pulse" (needs the test command's PulseAudio null sink), "x11" (needs its Xvfb display),
# "tsan" (also built and run under ThreadSanitizer), "e2e" (drives the real program).
function(sornel_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE SORNEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             SORNEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # Lists inside PROPERTIES must keep their separators through test discovery.
  set(props)
  if(T_LABELS)
    list(JOIN T_LABELS "\\;" labels)
    list(APPEND props LABELS "${labels}")
  endif()
  if(T_ENVIRONMENT)
    list(JOIN T_ENVIRONMENT "\\;" environment)
    list(APPEND props ENVIRONMENT "${environment}")
  endif()
  if(props)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# sornel_add_fuzzer(<name> SOURCES ... [LIBS ...])
# A libFuzzer target; its seed corpus lives in tests/fuzz/corpus/<name>/.
function(sornel_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
