# Shared helpers for the per-folder CMakeLists.txt files.

set(SAYLOOM_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough
    # g++ 12 reports std::optional<std::string> members as maybe-uninitialized at -O2
    # (a known false positive of its inliner); the check stays on at -O0 builds.
    $<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized>
    # Asio's coroutine frames pair their own operator new/delete; g++ 12 with the sanitizers
    # inlined misreads that pairing.
    -Wno-mismatched-new-delete
    # g++ 12 at -O3 (the release build) reports string concatenations such as
    # `"." + name` as overlapping memcpy calls (-Wrestrict, GCC bug 105651, fixed in
    # g++ 13); the sanitizer builds catch real overlaps.
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)

function(sayloom_apply_flags target)
  target_compile_options(${target} PRIVATE ${SAYLOOM_WARNINGS})
  if(SAYLOOM_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(SAYLOOM_SANITIZE)
    # -Og: full checks and exact stack traces; on the heaviest units it compiles
    # in 60 % of the time -O1 takes with the sanitizers (103 s against 173 s for
    # four of them), and the instrumented tests run briefly.
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                              -fno-sanitize-recover=undefined
                                              $<$<NOT:$<CONFIG:Debug>>:-Og>)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# Test sources are compiled for debugging (-Og): they run briefly, and code
# generation at -O2 was most of the build's time. The program code they test
# keeps the build type's flags.
function(sayloom_test_optimization target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og>)
endfunction()

# sayloom_library(<name> [SOURCES ...] [DEPS ...] [PKG ...])
#   A static library from the listed sources (default: every *.cpp in the folder).
#   DEPS are public link dependencies; PKG are pkg-config modules linked publicly.
function(sayloom_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PKG" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    sayloom_apply_flags(${name})
    sayloom_use_src_pch(${name})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    set(scope INTERFACE)
  endif()
  foreach(pkg IN LISTS ARG_PKG)
    string(MAKE_C_IDENTIFIER "pc_${pkg}" pc_target)
    if(NOT TARGET PkgConfig::${pc_target})
      pkg_check_modules(${pc_target} REQUIRED IMPORTED_TARGET GLOBAL ${pkg})
    endif()
    target_link_libraries(${name} ${scope} PkgConfig::${pc_target})
  endforeach()
  if(SAYLOOM_SANITIZE)
    target_link_options(${name} ${scope} -fsanitize=address,undefined)
  endif()
endfunction()

# sayloom_run_in_private_home(<target>)
#   ctest runs (and lists) the GoogleTest cases of <target> through tests/support/private_home.sh
#   (gtest_discover_tests starts a target through its CROSSCOMPILING_EMULATOR): each case gets a
#   fresh HOME and XDG folders, and so does every bus, keyring, browser and sound server it
#   starts. scripts/decoy-home.sh checks in CI that nothing reaches the user's HOME.
function(sayloom_run_in_private_home target)
  set_target_properties(${target} PROPERTIES
    CROSSCOMPILING_EMULATOR "bash;${CMAKE_SOURCE_DIR}/tests/support/private_home.sh")
endfunction()

# sayloom_test(<name> [SOURCES ...] [DEPS ...] [LABEL unit|desktop] [TIMEOUT s])
#   A GoogleTest executable (default sources: every *.cpp in the folder) whose
#   cases ctest discovers and labels. A table case is named by its suite's name
#   generator (tests/core/case_name.hpp), never by a dump of its parameter's bytes.
function(sayloom_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  sayloom_apply_flags(${name})
  sayloom_test_optimization(${name})
  sayloom_use_test_pch(${name})
  if(NOT ARG_LABEL STREQUAL "unit")  # unit tests start nothing and use fakes
    sayloom_run_in_private_home(${name})
  endif()
  gtest_discover_tests(${name} NO_PRETTY_VALUES
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "SAYLOOM_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR};SAYLOOM_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# sayloom_define_built_file(<target> <macro> <built target>)
#   Compiles into <target> the path of another program of this build, <macro>, relative to
#   the build folder: "src/app/sayloom" is the same text in every checkout, so the compiler
#   cache serves a clone from the working tree's objects (an absolute path would not).
#   tests/support/built_file.hpp resolves it at run time. <built target> is built first.
function(sayloom_define_built_file target macro built)
  target_compile_definitions(${target} PRIVATE
    "${macro}=\"$<PATH:RELATIVE_PATH,$<TARGET_FILE:${built}>,${CMAKE_BINARY_DIR}>\"")
  add_dependencies(${target} ${built})
endfunction()

# sayloom_app_test(<name> SOURCES ... [DEPS ...] [NEEDS ...] [WITH ...] [TIMEOUT s] [LABEL l])
#   An end-to-end test of the `sayloom` program (SAYLOOM_BINARY_IN_BUILD names it): one ctest test,
#   label desktop (or LABEL: "browser" for the ones that start whole browsers), that runs the executable under tests/support/app_harness/with_display.sh
#   with the WITH options (--openbox, --keyring, ...). NEEDS are further executables the test
#   starts (built first; see sayloom_define_built_file for their paths).
function(sayloom_app_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;LABEL" "SOURCES;DEPS;NEEDS;WITH" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_LABEL)
    set(ARG_LABEL desktop)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} sayloom_test_app_harness GTest::gtest GTest::gmock
                        GTest::gtest_main)
  sayloom_define_built_file(${name} SAYLOOM_BINARY_IN_BUILD sayloom)
  if(ARG_NEEDS)
    add_dependencies(${name} ${ARG_NEEDS})
  endif()
  sayloom_apply_flags(${name})
  sayloom_test_optimization(${name})
  sayloom_use_test_pch(${name})
  add_test(NAME ${name}
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/support/app_harness/with_display.sh ${ARG_WITH}
                   $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
endfunction()
