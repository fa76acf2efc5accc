# The fuzz targets' seed inputs, replayed through their entry points as tests.

foreach(target line_parser_fuzz prompt_text_fuzz)
  add_executable(${target}_replay fuzz/${target}.cpp fuzz/replay_main.cpp)
  target_compile_options(${target}_replay PRIVATE ${ZARNIVEL_WARNINGS})
  target_link_libraries(${target}_replay PRIVATE zarnivel_core simdjson::simdjson
    nlohmann_json::nlohmann_json)
  string(REPLACE "_fuzz" "" seeds ${target})
  add_test(NAME ${target}_replay
    COMMAND ${target}_replay ${CMAKE_SOURCE_DIR}/fuzz/corpus/${seeds})
endforeach()
