# Shared build settings and helpers for every layer.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(QUIBREL_SANITIZE)
  add_compile_options(-fsanitize=${QUIBREL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${QUIBREL_SANITIZE})
endif()

# quibrel_layer(NAME DEPS...): a static library from the .cpp files of the calling folder itself.
# Globbing keeps layer folders free of a hand-kept source list; sub-folders are separate targets
# with rules of their own, so the glob does not descend into them.
function(quibrel_layer name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARGN)
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()

# quibrel_test(NAME SOURCES... LIBS libs... [LABELS labels...] [TIMEOUT seconds]):
# one GoogleTest executable, its cases registered with CTest one by one.
function(quibrel_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock quibrel_test_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# quibrel_tests_in_folder(LIBS libs... [LABELS labels...]): one test executable per *_test.cpp in
# the calling folder, so one module's broken test never blocks another's. A file named
# *_threads_test.cpp also gets the "threads" label (run again under ThreadSanitizer); one named
# *_slow_test.cpp gets "slow" (left out of the sanitizer run).
function(quibrel_tests_in_folder)
  cmake_parse_arguments(F "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  foreach(test ${tests})
    get_filename_component(stem ${test} NAME_WE)
    # One label per test: gtest_discover_tests flattens a LABELS list into stray property
    # names, which silently left every test with "unit" only.
    set(labels unit)
    if(stem MATCHES "_threads_test$")
      set(labels threads)
    elseif(stem MATCHES "_slow_test$")
      set(labels slow)
    elseif(F_LABELS)
      set(labels ${F_LABELS})
    endif()
    quibrel_test(${folder}_${stem} SOURCES ${test} LIBS ${F_LIBS} LABELS ${labels})
  endforeach()
endfunction()

# quibrel_fuzz(NAME LIBS...): the libFuzzer target fuzz/fuzz_NAME.cpp, built only with clang.
function(quibrel_fuzz name)
  add_executable(fuzz_${name} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_${name}.cpp)
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(fuzz_${name} PRIVATE ${ARGN})
endfunction()

# quibrel_bench(NAME SOURCES... LIBS ...): a Google Benchmark executable.
function(quibrel_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

if(QUIBREL_FUZZ)
  # Coverage instrumentation for every layer the fuzz targets link.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
