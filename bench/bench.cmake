# Benchmarks and tools. Nothing here is registered with ctest: speed and memory
# are measured by running these programs by hand (see tools/README.md).

add_library(zarnivel_loggen STATIC tools/log_generator.cpp)
target_include_directories(zarnivel_loggen PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tools)
target_compile_options(zarnivel_loggen PRIVATE ${ZARNIVEL_WARNINGS})

add_executable(zarnivel_gen_logs tools/gen_logs_main.cpp)
target_compile_options(zarnivel_gen_logs PRIVATE ${ZARNIVEL_WARNINGS})
target_link_libraries(zarnivel_gen_logs PRIVATE zarnivel_loggen)

add_executable(zarnivel_scan_bench bench/scan_bench.cpp)
target_compile_options(zarnivel_scan_bench PRIVATE ${ZARNIVEL_WARNINGS})
target_link_libraries(zarnivel_scan_bench PRIVATE zarnivel_core)

add_executable(zarnivel_figures_bench bench/figures_bench.cpp)
target_compile_options(zarnivel_figures_bench PRIVATE ${ZARNIVEL_WARNINGS})
target_link_libraries(zarnivel_figures_bench PRIVATE zarnivel_core zarnivel_loggen)

if(ZARNIVEL_UI)
  # Run with QT_QPA_PLATFORM=offscreen.
  add_executable(zarnivel_panel_bench bench/panel_bench.cpp)
  target_compile_options(zarnivel_panel_bench PRIVATE ${ZARNIVEL_WARNINGS})
  target_link_libraries(zarnivel_panel_bench PRIVATE zarnivel_ui zarnivel_loggen)
  add_executable(zarnivel_tray_bench bench/tray_bench.cpp)
  target_compile_options(zarnivel_tray_bench PRIVATE ${ZARNIVEL_WARNINGS})
  target_link_libraries(zarnivel_tray_bench PRIVATE zarnivel_ui)
  # The Clients window's daily chart and the window's opening; run with QT_QPA_PLATFORM=offscreen.
  add_executable(zarnivel_chart_bench bench/chart_bench.cpp)
  target_compile_options(zarnivel_chart_bench PRIVATE ${ZARNIVEL_WARNINGS})
  target_link_libraries(zarnivel_chart_bench PRIVATE zarnivel_ui zarnivel_loggen)
endif()
add_executable(zarnivel_memory_bench bench/memory_bench.cpp)
target_compile_options(zarnivel_memory_bench PRIVATE ${ZARNIVEL_WARNINGS})
target_link_libraries(zarnivel_memory_bench PRIVATE zarnivel_core)

add_executable(zarnivel_merge_bench bench/merge_bench.cpp)
target_compile_options(zarnivel_merge_bench PRIVATE ${ZARNIVEL_WARNINGS})
target_link_libraries(zarnivel_merge_bench PRIVATE zarnivel_core)

add_executable(zarnivel_bar_bench bench/bar_bench.cpp)
target_compile_options(zarnivel_bar_bench PRIVATE ${ZARNIVEL_WARNINGS})
target_link_libraries(zarnivel_bar_bench PRIVATE zarnivel_core)

add_executable(zarnivel_ledger_bench bench/ledger_bench.cpp)
target_compile_options(zarnivel_ledger_bench PRIVATE ${ZARNIVEL_WARNINGS})
target_link_libraries(zarnivel_ledger_bench PRIVATE zarnivel_core)

# The share folder's import cost per run with many segments.
add_executable(zarnivel_share_bench bench/share_bench.cpp)
target_compile_options(zarnivel_share_bench PRIVATE ${ZARNIVEL_WARNINGS})
target_link_libraries(zarnivel_share_bench PRIVATE zarnivel_core)
