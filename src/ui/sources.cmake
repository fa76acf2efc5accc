# Sources of zarnivel_ui (Qt 6 Widgets and D-Bus), one concept per file pair.
set(ZARNIVEL_UI_SOURCES
  src/ui/fonts.cpp
  src/ui/text_colours.cpp
  src/ui/elided_label.cpp
  src/ui/meter.cpp
  src/ui/panel_section.cpp
  src/ui/menu_panel.cpp
  src/ui/tray_label.cpp
  src/ui/tray_icon_image.cpp
  src/ui/qt_scheduler.cpp
  src/ui/dbus_notifier.cpp
  src/ui/status_notifier_item.cpp
  src/ui/window_registry.cpp
  src/ui/single_instance.cpp
  src/ui/zarnivel_app.cpp
  src/ui/tray_application.cpp
  # Replaced at merge by the windows branch.
  src/ui/save_dialog.cpp
  src/ui/clients_window.cpp
  src/ui/settings_window.cpp
)
