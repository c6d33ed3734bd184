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
  set(props LABELS "${T_LABELS}")
  if(T_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# sornel_add_fuzzer(<name> SOURCES ... [LIBS ...])
# A libFuzzer target; its seed corpus lives in tests/fuzz/corpus/<name>/.
function(sornel_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
