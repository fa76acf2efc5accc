# Sources of zarnivel_ui (Qt 6 Widgets and D-Bus), one concept per file pair.
set(ZARNIVEL_UI_SOURCES
  src/ui/fonts.cpp
  src/ui/text_colours.cpp
  src/ui/elided_label.cpp
  src/ui/meter.cpp
  src/ui/panel_section.cpp
  src/ui/menu_panel.cpp
)
