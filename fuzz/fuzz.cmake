# libFuzzer targets (clang): cmake -DZARNIVEL_FUZZ=ON with CXX=clang++, then run
# e.g. ./line_parser_fuzz -max_total_time=180 <copy of fuzz/corpus/line_parser>.
# The seed inputs also replay as ordinary tests in every build (fuzz/replay.cmake).

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZARNIVEL_FUZZ needs clang (CXX=clang++)")
endif()

# Coverage instrumentation for the code under test.
target_compile_options(zarnivel_core PRIVATE -fsanitize=fuzzer-no-link)
# Whatever links the instrumented library needs the coverage runtime too.
target_link_options(zarnivel_core INTERFACE -fsanitize=fuzzer-no-link)

foreach(target line_parser_fuzz prompt_text_fuzz)
  add_executable(${target} fuzz/${target}.cpp)
  target_compile_options(${target} PRIVATE ${ZARNIVEL_WARNINGS} -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${target} PRIVATE zarnivel_core simdjson::simdjson
    nlohmann_json::nlohmann_json)
endforeach()
