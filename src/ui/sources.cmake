# Sources of zarnivel_ui (Qt 6 Widgets and D-Bus), one concept per file pair.
set(ZARNIVEL_UI_SOURCES
  src/ui/fonts.cpp
)
