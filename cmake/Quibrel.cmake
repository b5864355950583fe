# Shared build settings and helpers for every layer.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

# Hardening for every binary: stack canaries, position-independent executables (see
# CMAKE_POSITION_INDEPENDENT_CODE), a read-only relocation table bound at start, and checked
# buffer functions where the optimizer can see sizes (not under the sanitizers, which check more).
add_compile_options(-fstack-protector-strong)
add_link_options(-Wl,-z,relro,-z,now)
include(CheckPIESupported)
check_pie_supported()
if(NOT QUIBREL_SANITIZE AND NOT QUIBREL_FUZZ)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=3>)
endif()

# The product's own code (every target quibrel_checked names) meets stricter warnings than tests,
# benchmarks and fuzz targets. QUIBREL_WERROR (set by scripts/test.sh) makes them errors with the
# compiler the code is checked against; another compiler version may warn of new things, which
# then stay warnings instead of breaking a build nobody here has tried.
set(QUIBREL_STRICT_WARNINGS -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor -Wold-style-cast)
option(QUIBREL_WERROR "Make warnings in the product's code errors" OFF)
set(QUIBREL_CHECKED_COMPILER_MAJOR 12)
if(QUIBREL_WERROR)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION MATCHES "^${QUIBREL_CHECKED_COMPILER_MAJOR}\\.")
    list(APPEND QUIBREL_STRICT_WARNINGS -Werror)
  else()
    message(WARNING "QUIBREL_WERROR: warnings stay warnings with ${CMAKE_CXX_COMPILER_ID} "
                    "${CMAKE_CXX_COMPILER_VERSION}; the code is checked with GCC ${QUIBREL_CHECKED_COMPILER_MAJOR}")
  endif()
endif()

if(QUIBREL_SANITIZE)
  add_compile_options(-fsanitize=${QUIBREL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${QUIBREL_SANITIZE})
endif()

# Headers are written from the project root ("store/DBTeacher.h"), yet the project root is on no
# include path: each folder's headers are reached through an include root of their own in the
# build tree that holds only a link named after the folder. A target carries its root to exactly
# the targets that link it, so including a layer one does not link fails to compile.

# quibrel_include_root(TARGET SCOPE FOLDER): gives TARGET (with SCOPE, as for
# target_include_directories) the headers of FOLDER, a path relative to the project root.
function(quibrel_include_root target scope folder)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} ${scope} ${root})
endfunction()

# quibrel_checked(TARGET [FOLDER]): puts TARGET, whose sources live in FOLDER (by default the
# calling folder), in the table of layers that scripts/check_layers.py checks the includes against.
function(quibrel_checked target)
  if(ARGC GREATER 1)
    set(folder ${ARGV1})
  else()
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set_property(TARGET ${target} PROPERTY QUIBREL_FOLDER ${folder})
  set_property(GLOBAL APPEND PROPERTY QUIBREL_CHECKED_TARGETS ${target})
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    target_compile_options(${target} PRIVATE ${QUIBREL_STRICT_WARNINGS})
  endif()
endfunction()

# quibrel_uses_headers(TARGET OTHER): TARGET includes OTHER's own headers without linking it (a
# run-time module built against an interface of the program that loads it).
function(quibrel_uses_headers target other)
  target_include_directories(${target} PRIVATE ${PROJECT_BINARY_DIR}/include/${other})
  set_property(TARGET ${target} APPEND PROPERTY QUIBREL_HEADER_USES ${other})
endfunction()

# quibrel_layer(NAME DEPS... SOURCES FILES...): a static library of the listed .cpp files of the
# calling folder. The list is kept by hand so a file joins the program only by a reviewed change;
# a .cpp in the folder that is not listed stops the configuration instead of being left out
# silently. Sub-folders are separate targets with rules of their own.
function(quibrel_layer name)
  cmake_parse_arguments(L "" "" "SOURCES" ${ARGN})
  if(NOT L_SOURCES)
    message(FATAL_ERROR "quibrel_layer(${name}): no SOURCES listed")
  endif()
  quibrel_unlisted_sources("${CMAKE_CURRENT_SOURCE_DIR}" "${L_SOURCES}")
  add_library(${name} STATIC ${L_SOURCES})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  quibrel_include_root(${name} PUBLIC ${folder})
  quibrel_checked(${name})
  if(L_UNPARSED_ARGUMENTS)
    target_link_libraries(${name} PUBLIC ${L_UNPARSED_ARGUMENTS})
  endif()
endfunction()

# quibrel_unlisted_sources(FOLDER LISTED): stops the configuration when FOLDER holds a .cpp file
# that LISTED (paths relative to FOLDER) does not name.
function(quibrel_unlisted_sources folder listed)
  file(GLOB present RELATIVE ${folder} ${folder}/*.cpp)
  foreach(file ${present})
    if(NOT file IN_LIST listed)
      message(FATAL_ERROR "${folder}/${file} is in no source list: add it to ${folder}/CMakeLists.txt or remove it")
    endif()
  endforeach()
endfunction()

# quibrel_write_layer_table(FILE): what each checked target links, read back from the targets
# themselves once every folder is configured, so the include check and the build share one table.
# "links": what the target itself compiles against; "exports": what it hands on to those that
# link it (a private link of a static library shows there only as $<LINK_ONLY:...>, left out);
# "headers": targets whose own headers it uses without linking them.
function(quibrel_write_layer_table file)
  get_property(targets GLOBAL PROPERTY QUIBREL_CHECKED_TARGETS)
  set(json "{\n")
  set(separator "")
  foreach(target ${targets})
    get_target_property(folder ${target} QUIBREL_FOLDER)
    string(APPEND json "${separator}  \"${target}\": {\"folder\": \"${folder}\"")
    foreach(key_property links:LINK_LIBRARIES exports:INTERFACE_LINK_LIBRARIES
        headers:QUIBREL_HEADER_USES)
      string(REPLACE ":" ";" key_property ${key_property})
      list(GET key_property 0 key)
      list(GET key_property 1 property)
      get_target_property(values ${target} ${property})
      set(items "")
      if(values)
        foreach(value ${values})
          if(NOT value MATCHES "^\\$<")
            list(APPEND items "\"${value}\"")
          endif()
        endforeach()
      endif()
      list(JOIN items ", " items)
      string(APPEND json ", \"${key}\": [${items}]")
    endforeach()
    string(APPEND json "}")
    set(separator ",\n")
  endforeach()
  string(APPEND json "\n}\n")
  file(WRITE ${file} "${json}")
endfunction()

# quibrel_test(NAME SOURCES... LIBS libs... [LABELS labels...] [TIMEOUT seconds]
#              [ENVIRONMENT VAR=value]):
# one GoogleTest executable, its cases registered with CTest one by one.
function(quibrel_test name)
  cmake_parse_arguments(T "" "TIMEOUT;ENVIRONMENT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock quibrel_test_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  set(environment "")
  if(T_ENVIRONMENT)
    set(environment ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}" ${environment})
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
  target_link_libraries(fuzz_${name} PRIVATE ${ARGN} quibrel_fuzz_support)
endfunction()

# quibrel_bench(NAME SOURCES... LIBS ...): a Google Benchmark executable.
function(quibrel_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} quibrel_test_support benchmark::benchmark
    benchmark::benchmark_main)
endfunction()

# The helpers of tests and benchmarks (tests/...) and of the fuzz targets (fuzz/...): headers
# only, seen by whatever links these.
add_library(quibrel_test_support INTERFACE)
quibrel_include_root(quibrel_test_support INTERFACE tests)
add_library(quibrel_fuzz_support INTERFACE)
quibrel_include_root(quibrel_fuzz_support INTERFACE fuzz)

if(QUIBREL_FUZZ)
  # Coverage instrumentation for every layer the fuzz targets link.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
