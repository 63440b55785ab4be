# Precompiled headers for the tests: the heavy library headers (GoogleTest,
# Asio, nlohmann/json, {fmt} and the standard library) are compiled once per
# build mode into one header that every test target reuses (REUSE_FROM).
#
# The program's own libraries use one only in the sanitizer build: g++ 12
# loses the system-header status of headers that come from a precompiled
# header, and its known false positives in libstdc++ at -O2 (-Warray-bounds in
# std::string) would then fail the build. Test code, and the libraries of the
# sanitizer build, are compiled at -Og, where those checks do not run.
#
# A reused header is only valid when every user compiles with the same
# defines, so the few defines that differ between targets are made global
# here (FMT_SHARED from {fmt}, _REENTRANT from -pthread).
# Switch it off with -DSAYLOOM_PCH=OFF.
option(SAYLOOM_PCH "Use precompiled headers for the tests (and the libraries of the sanitizer build)" ON)

set(SAYLOOM_TEST_PCH_HEADERS
    <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque>
    <filesystem> <functional> <future> <map> <memory> <mutex> <optional> <set> <span>
    <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>
    <asio/any_io_executor.hpp> <asio/awaitable.hpp> <asio/co_spawn.hpp> <asio/detached.hpp>
    <asio/executor_work_guard.hpp> <asio/io_context.hpp> <asio/post.hpp> <asio/steady_timer.hpp>
    <asio/strand.hpp> <asio/this_coro.hpp> <asio/thread_pool.hpp> <asio/use_awaitable.hpp>
    <fmt/format.h> <nlohmann/json.hpp> <gtest/gtest.h> <gmock/gmock.h>)
# The libraries' header: the same without GoogleTest.
set(SAYLOOM_SRC_PCH_HEADERS ${SAYLOOM_TEST_PCH_HEADERS})
list(REMOVE_ITEM SAYLOOM_SRC_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h>)

# Set in every build, the release build without tests too: its objects are
# then the plain test build's, and the compiler cache serves one from the other.
if(SAYLOOM_PCH)
  add_compile_definitions(FMT_SHARED)
  add_compile_options(-pthread)
  add_link_options(-pthread)
endif()

if(SAYLOOM_PCH AND SAYLOOM_SANITIZE)
  add_library(sayloom_src_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch/pch_anchor.cpp)
  target_link_libraries(sayloom_src_pch PRIVATE fmt::fmt nlohmann_json::nlohmann_json)
  target_precompile_headers(sayloom_src_pch PRIVATE ${SAYLOOM_SRC_PCH_HEADERS})
  sayloom_apply_flags(sayloom_src_pch)
endif()

if(SAYLOOM_PCH AND SAYLOOM_TESTS)

  add_library(sayloom_test_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch/pch_anchor.cpp)
  target_link_libraries(sayloom_test_pch PRIVATE fmt::fmt nlohmann_json::nlohmann_json GTest::gtest GTest::gmock)
  target_precompile_headers(sayloom_test_pch PRIVATE ${SAYLOOM_TEST_PCH_HEADERS})
  sayloom_apply_flags(sayloom_test_pch)
  sayloom_test_optimization(sayloom_test_pch)
endif()

# Lets a library of the sanitizer build reuse the libraries' precompiled header.
function(sayloom_use_src_pch target)
  if(SAYLOOM_PCH AND SAYLOOM_SANITIZE)
    target_precompile_headers(${target} REUSE_FROM sayloom_src_pch)
  endif()
endfunction()

# Lets a test target reuse the precompiled test header.
function(sayloom_use_test_pch target)
  if(SAYLOOM_PCH AND SAYLOOM_TESTS)
    target_precompile_headers(${target} REUSE_FROM sayloom_test_pch)
  endif()
endfunction()
