// main() of the interface tests: one QApplication for the whole executable.
#include <gtest/gtest.h>

#include <QApplication>
#include <QtGlobal>

namespace {

QtMessageHandler previousHandler = nullptr;

// The offscreen platform cannot raise windows or pass on size hints and says so
// at every showing.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("This plugin does not support "))) return;
  if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Test discovery runs the executable without ctest's environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  previousHandler = qInstallMessageHandler(quietHandler);
  return RUN_ALL_TESTS();
}
