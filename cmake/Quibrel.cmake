# Shared build settings and helpers for every layer.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(QUIBREL_SANITIZE)
  add_compile_options(-fsanitize=${QUIBREL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${QUIBREL_SANITIZE})
endif()

# quibrel_layer(NAME DEPS...): a static library from every .cpp below the calling folder.
# Globbing keeps layer folders free of a hand-kept source list.
function(quibrel_layer name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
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
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()
