# Build flags and helper functions shared by every folder.
include_guard(GLOBAL)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

set(ZOR_WARNINGS -Wall -Wextra)
if(ZOR_WERROR)
  list(APPEND ZOR_WARNINGS -Werror)
endif()

if(ZOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZOR_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(ZOR_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Where the installed layout is mirrored inside the build tree.
set(ZOR_STAGE ${PROJECT_BINARY_DIR}/stage)

# zor_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
function(zor_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${ZOR_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
endfunction()

# Tests and benchmarks find their peers and pages in the source tree wherever they are started
# from: its folder is compiled in, and ZOR_SOURCE_DIR (set by ctest) only overrides it.
function(zor_source_dir_default name)
  target_compile_definitions(${name} PRIVATE ZOR_DEFAULT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

# One GStreamer plugin registry for the whole build tree, whatever HOME a test sets: without it
# every gst-launch-1.0 (and WebKit's media) under a fresh HOME scans all plugins again, seconds of
# CPU each on a busy machine. The test gst_registry (tests/common) makes it once, before the tests
# and benchmarks, which all require it.
set(ZOR_GST_REGISTRY ${PROJECT_BINARY_DIR}/gst-registry.bin)
set(ZOR_TEST_ENV ZOR_SOURCE_DIR=${PROJECT_SOURCE_DIR} ZOR_BINARY_DIR=${PROJECT_BINARY_DIR}
    GST_REGISTRY=${ZOR_GST_REGISTRY})

# zor_test_environment(test [K=V ...]) - the environment every test and benchmark runs with (the
# source and build folders, the shared GStreamer registry) plus the given entries.
function(zor_test_environment name)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT ${ZOR_TEST_ENV} ${ARGN})
  set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED gst_registry)
endfunction()

# Launcher of the tests that bind fixed ports or the discovery group: a network namespace of their
# own where the runner can make one, else the command as it is (their resource locks then keep
# them apart). Put it first in the COMMAND of such an add_test.
set(ZOR_NETNS_RUN ${PROJECT_SOURCE_DIR}/tests/common/netns_run.sh)

# zor_test(name SOURCES ... [LIBS ...] [LABELS unit|integration|e2e ...] [TIMEOUT s]
#          [DISPLAY] [NOSAN] [TSAN] [ENV K=V ...] [LOCKS lock ...])
# DISPLAY runs the test under xvfb-run and a private session bus; NOSAN keeps it out of the
# sanitizer run; TSAN adds it to the ThreadSanitizer run; LOCKS names the fixed ports it binds
# (sip_gateway_port, ipkts_call_server, media_rtp_ports): it runs under ZOR_NETNS_RUN and holds
# those ctest locks. The targets tsan_tests and sanitizer_tests build what the ThreadSanitizer and
# the AddressSanitizer runs run, and nothing else.
add_custom_target(tsan_tests)
add_custom_target(sanitizer_tests)
function(zor_test name)
  cmake_parse_arguments(A "DISPLAY;NOSAN;TSAN" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;LOCKS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  # Test code drives and checks the libraries, which keep their optimisation; at -O1 it compiles in
  # about two thirds of the time, as most of it is expanded test and mock macros.
  target_compile_options(${name} PRIVATE ${ZOR_WARNINGS} $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  zor_source_dir_default(${name})
  set(labels ${A_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  if(A_NOSAN)
    list(APPEND labels nosan)
  else()
    add_dependencies(sanitizer_tests ${name})
  endif()
  if(A_TSAN)
    list(APPEND labels tsan)
    add_dependencies(tsan_tests ${name})
  endif()
  set(launcher)
  if(A_LOCKS)
    set(launcher ${ZOR_NETNS_RUN})
  endif()
  if(A_DISPLAY)
    add_test(NAME ${name} COMMAND ${launcher} xvfb-run -a -s "-screen 0 1280x800x24"
             dbus-run-session -- $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${launcher} $<TARGET_FILE:${name}>)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${A_TIMEOUT})
  zor_test_environment(${name} ${A_ENV})
  if(A_LOCKS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${A_LOCKS}")
  endif()
endfunction()

# zor_fuzzer(name SOURCES ... [LIBS ...]) - libFuzzer targets, built only with ZOR_FUZZ.
add_custom_target(fuzzers)
function(zor_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzzers)
  add_dependencies(fuzzers ${name})
endfunction()

# zor_bench(name SOURCES ... [LIBS ...]) - Google Benchmark programs, label "bench" (not run by default).
function(zor_bench name)
  cmake_parse_arguments(A "DISPLAY" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${ZOR_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
  zor_source_dir_default(${name})
  if(A_DISPLAY)
    add_test(NAME ${name} COMMAND xvfb-run -a dbus-run-session -- $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS bench)
  zor_test_environment(${name})
endfunction()

if(NOT ZOR_FUZZ)
  find_package(GTest REQUIRED)
endif()
