# Sources of zarnivel_ui (Qt 6 Widgets and D-Bus), one concept per file pair.
set(ZARNIVEL_UI_SOURCES
  src/ui/fonts.cpp
  src/ui/secondary_text.cpp
  src/ui/grouped_box.cpp
  src/ui/elided_label.cpp
  src/ui/percent_text.cpp
  src/ui/save_dialog.cpp
  src/ui/client_rules_model.cpp
  src/ui/rule_cell_delegate.cpp
  src/ui/clients_window.cpp
  src/ui/settings_window.cpp
)
