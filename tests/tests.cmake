# Unit tests live beside the code as *_test.cpp; end-to-end tests and fixtures under tests/.
# One executable per subsystem; ctest runs them all.

function(zarnivel_test name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${ZARNIVEL_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    ZARNIVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZARNIVEL_CORPUS_DIR="${CMAKE_SOURCE_DIR}/tests/corpus/real"
    ZARNIVEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE zarnivel_core GTest::gtest GTest::gtest_main GTest::gmock
    simdjson::simdjson nlohmann_json::nlohmann_json PkgConfig::ICU PkgConfig::SQLITE3)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "TZ=UTC;LC_ALL=C.UTF-8")
endfunction()

# Interface tests: Qt Widgets offscreen, zone and locale pinned by the test.
function(zarnivel_ui_test name)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_compile_options(${name} PRIVATE ${ZARNIVEL_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    ZARNIVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZARNIVEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE zarnivel_ui Qt6::Test GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "TZ=UTC;LC_ALL=C.UTF-8;QT_QPA_PLATFORM=offscreen" LABELS ui)
endfunction()

zarnivel_test(records_tests
  src/core/records/shared_text_test.cpp
)

zarnivel_test(pricing_tests
  src/core/pricing/pricing_test.cpp
)

zarnivel_test(platform_tests
  src/core/platform/icu_calendar_test.cpp
  src/core/platform/local_date_test.cpp
  src/core/platform/atomic_file_test.cpp
  src/core/platform/autostart_test.cpp
  src/core/platform/executables_test.cpp
  src/core/platform/paths_test.cpp
  src/core/platform/uuid_test.cpp
)

zarnivel_test(settings_tests
  src/core/store/settings_test.cpp
)

zarnivel_test(live_tests
  src/core/store/merge_records_test.cpp
  src/core/store/refresh_test.cpp
  src/core/store/alerts_test.cpp
  src/core/store/csv_export_test.cpp
  tests/live/live_store_test.cpp
)

zarnivel_test(scan_tests
  src/core/scan/byte_search_test.cpp
  src/core/scan/json_check_test.cpp
  src/core/scan/line_parser_test.cpp
  src/core/scan/prompt_text_test.cpp
  src/core/scan/scanner_test.cpp
  src/core/scan/timestamp_test.cpp
  src/core/scan/tool_result_line_test.cpp
  tests/scan/corpus_test.cpp
)

# Files of gigabytes: slow, so registered only with -DZARNIVEL_SLOW_TESTS=ON
# (then `ctest -L slow` runs them alone and `ctest -LE slow` leaves them out).
if(ZARNIVEL_SLOW_TESTS)
  add_executable(scan_slow_tests tests/slow/large_file_test.cpp)
  target_compile_options(scan_slow_tests PRIVATE ${ZARNIVEL_WARNINGS})
  target_include_directories(scan_slow_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(scan_slow_tests PRIVATE zarnivel_core GTest::gtest GTest::gtest_main)
  gtest_discover_tests(scan_slow_tests DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS slow TIMEOUT 600)
endif()

zarnivel_test(platform_unicode_tests
  src/core/platform/unicode_test.cpp
)

zarnivel_test(store_tests
  src/core/store/time_figures_test.cpp
  src/core/store/calibration_test.cpp
  src/core/store/daily_costs_test.cpp
  src/core/store/grouping_test.cpp
  src/core/store/store_test.cpp
)

zarnivel_test(history_tests
  src/core/history/key_migration_test.cpp
  src/core/history/ledger_test.cpp
  tests/history/history_store_test.cpp
  tests/history/ledger_property_test.cpp
  tests/history/resume_test.cpp
)

zarnivel_test(share_tests
  src/core/share/segment_test.cpp
  src/core/share/share_folder_option_test.cpp
  tests/share/share_store_test.cpp
)

zarnivel_test(report_tests
  src/core/report/empty_state_test.cpp
  src/core/records/money_test.cpp
  tests/report/report_test.cpp
  tests/report/tables_test.cpp
)
target_compile_definitions(report_tests PRIVATE ZARNIVEL_EXECUTABLE="$<TARGET_FILE:zarnivel>")
add_dependencies(report_tests zarnivel)
include(fuzz/replay.cmake)

# The interface's tests (Qt offscreen), left out when only the core is built.
if(ZARNIVEL_UI)
zarnivel_ui_test(panel_tests
  src/ui/panel/meter_test.cpp
  src/ui/panel/menu_panel_test.cpp
  src/ui/panel/panel_placement_test.cpp
  tests/ui/figures_agree_test.cpp
  src/ui/widgets/text_colours_test.cpp
  src/ui/widgets/work_area_test.cpp
  src/ui/widgets/appearance_test.cpp
  tests/ui/ui_test_main.cpp
)
zarnivel_ui_test(ui_label_tests
  src/ui/tray/tray_label_test.cpp
  src/ui/tray/tray_icon_image_test.cpp
  tests/ui/ui_test_main.cpp
)
target_link_libraries(ui_label_tests PRIVATE nlohmann_json::nlohmann_json)

zarnivel_ui_test(ui_app_tests
  src/ui/tray/start_environment_test.cpp
  tests/ui/qt_scheduler_test.cpp
  tests/ui/zarnivel_app_test.cpp
  tests/ui/ui_test_main.cpp
)

# Interface tests that need a session bus: the executable starts its own
# private bus with dbus-run-session and runs every case inside it.
add_executable(ui_dbus_tests
  tests/ui/status_notifier_item_test.cpp
  tests/ui/dbus_notifier_test.cpp
  tests/ui/colour_scheme_watcher_test.cpp
  tests/ui/app_process_test.cpp
  tests/ui/ui_test_main.cpp
)
set_target_properties(ui_dbus_tests PROPERTIES AUTOMOC ON)
target_compile_options(ui_dbus_tests PRIVATE ${ZARNIVEL_WARNINGS})
target_include_directories(ui_dbus_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(ui_dbus_tests PRIVATE ZARNIVEL_EXECUTABLE="$<TARGET_FILE:zarnivel>")
target_link_libraries(ui_dbus_tests PRIVATE zarnivel_ui Qt6::Test GTest::gtest
  nlohmann_json::nlohmann_json)
add_dependencies(ui_dbus_tests zarnivel)
find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
add_test(NAME ui_dbus_tests COMMAND ${DBUS_RUN_SESSION} -- $<TARGET_FILE:ui_dbus_tests>)
set_tests_properties(ui_dbus_tests PROPERTIES
  ENVIRONMENT "TZ=UTC;LC_ALL=C.UTF-8;QT_QPA_PLATFORM=offscreen" LABELS "ui;dbus" TIMEOUT 300)
zarnivel_ui_test(ui_windows_tests
  src/ui/windows/percent_text_test.cpp
  tests/ui/clients_window_test.cpp
  tests/ui/daily_chart_test.cpp
  tests/ui/settings_window_test.cpp
  tests/ui/share_section_test.cpp
  tests/ui/windows_test_main.cpp
)
target_link_libraries(ui_windows_tests PRIVATE nlohmann_json::nlohmann_json)

# Opens one window over a given home folder, for looking at it by hand. Not installed.
add_executable(windows_driver tests/ui/windows_driver.cpp)
set_target_properties(windows_driver PROPERTIES AUTOMOC ON)
target_compile_options(windows_driver PRIVATE ${ZARNIVEL_WARNINGS})
target_link_libraries(windows_driver PRIVATE zarnivel_ui Qt6::Test)
endif()

zarnivel_test(cli_tests
  src/cli/command_line_test.cpp
  src/cli/qt_platform_test.cpp
  tests/cli/command_line_process_test.cpp
)
target_link_libraries(cli_tests PRIVATE zarnivel_cli)
target_compile_definitions(cli_tests PRIVATE ZARNIVEL_EXECUTABLE="$<TARGET_FILE:zarnivel>"
  ZARNIVEL_CORE_EXECUTABLE="$<TARGET_FILE:zarnivel-core>"
  ZARNIVEL_HELPERS_FROM_BIN="${ZARNIVEL_HELPERS_FROM_BIN}"
  ZARNIVEL_PROJECT_VERSION="${PROJECT_VERSION}")
add_dependencies(cli_tests zarnivel)
if(ZARNIVEL_UI)
  target_compile_definitions(cli_tests PRIVATE
    ZARNIVEL_TRAY_EXECUTABLE="$<TARGET_FILE:zarnivel-tray>")
endif()
# A bar runs zarnivel every few seconds: it loads no interface library, nor
# those of the logs, the ledger and the calendar.
add_test(NAME zarnivel_links_only_the_c_and_cxx_runtimes
  COMMAND sh -c "readelf -d \"$1\" | grep NEEDED && ! readelf -d \"$1\" | grep NEEDED | grep -iE 'qt|icu|sqlite|simdjson|uuid'"
          sh $<TARGET_FILE:zarnivel>)
# Nor does it reach the store: its translation unit includes no header of
# core/store/ (store.h alone is some 85k preprocessed lines) and its binary
# holds none of the store's code.
add_test(NAME zarnivel_reaches_no_store
  COMMAND sh -c "deps=$(\"$1\" -std=c++20 -MM -I\"$2/src\" \"$2/src/main.cpp\") || exit 1; \
    if printf '%s' \"$deps\" | grep -n 'core/store/'; then exit 1; fi; \
    ! nm -C \"$3\" | grep -m3 'zarnivel::Store::'"
          sh ${CMAKE_CXX_COMPILER} ${CMAKE_SOURCE_DIR} $<TARGET_FILE:zarnivel>)

# The manual page as read from the checkout: this version, no groff warnings.
add_test(NAME manual_page
  COMMAND ${CMAKE_SOURCE_DIR}/tests/data/check_manual_page.sh
          ${CMAKE_SOURCE_DIR}/docs/zarnivel.1 ${PROJECT_VERSION})
set_tests_properties(manual_page PROPERTIES SKIP_RETURN_CODE 77 LABELS data)

# The installed desktop file and AppStream metadata, checked by the desktops'
# own validators (skipped only where a validator is not installed).
foreach(tool appstreamcli desktop-file-validate)
  add_test(NAME installed_data_${tool}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/data/validate_installed_data.sh ${CMAKE_BINARY_DIR} ${tool})
  set_tests_properties(installed_data_${tool} PROPERTIES SKIP_RETURN_CODE 77 LABELS data)
endforeach()

# Claude Code's limit readings, the store's use of them and the status line command.
zarnivel_test(limits_tests
  src/core/limits/limit_reading_test.cpp
  src/core/limits/limits_file_test.cpp
  src/core/store/limit_readings_test.cpp
  src/core/statusline/status_line_test.cpp
)

zarnivel_test(bar_tests
  src/core/bar/bar_format_test.cpp
  src/core/bar/status_file_test.cpp
  src/core/platform/thread_scheduler_test.cpp
  tests/bar/bar_command_test.cpp
)
target_compile_definitions(bar_tests PRIVATE ZARNIVEL_EXECUTABLE="$<TARGET_FILE:zarnivel>")
add_dependencies(bar_tests zarnivel)
