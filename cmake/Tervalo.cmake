# Build-wide settings: dependencies, warnings, sanitizers, the package folder and test helpers.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)
enable_testing()

pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)

option(TERVALO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TERVALO_TSAN "Build with ThreadSanitizer" OFF)
option(TERVALO_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

# The package folder: programs, manifest, settings and stand-in libraries laid out as installed.
set(TERVALO_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package CACHE PATH "Package folder of the build")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${TERVALO_PACKAGE_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${TERVALO_PACKAGE_DIR})
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_BUILD_RPATH "$ORIGIN")
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

option(TERVALO_WERROR "Treat warnings in the project's own code as errors" OFF)
add_library(tervalo_warnings INTERFACE)
target_compile_options(tervalo_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(TERVALO_WERROR)
  target_compile_options(tervalo_warnings INTERFACE -Werror)
endif()

if(TERVALO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TERVALO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(TERVALO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

set(TERVALO_TEST_DIR ${CMAKE_BINARY_DIR}/tests)

# tervalo_add_test(NAME SOURCES ... LIBS ...): a GoogleTest program whose cases CTest runs one by one.
function(tervalo_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  # The fuzz build only builds the fuzz targets and what they need; the test is declared (so that settings
  # made on it configure) but never built or run there.
  if(TERVALO_FUZZ)
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main tervalo_warnings Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TERVALO_TEST_DIR})
  target_compile_definitions(${name} PRIVATE TERVALO_PACKAGE_DIR="${TERVALO_PACKAGE_DIR}"
                                             TERVALO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
endfunction()

# tervalo_add_fuzzer(NAME SOURCES ... LIBS ...): a libFuzzer target, built only with TERVALO_FUZZ.
if(TERVALO_FUZZ)
  add_custom_target(tervalo_fuzzers)
endif()
function(tervalo_add_fuzzer name)
  if(NOT TERVALO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(tervalo_fuzzers ${name})
endfunction()
