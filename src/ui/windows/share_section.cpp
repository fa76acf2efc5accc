/*
 * Builds the part of the settings form about sharing through a folder: a line naming the folder, a
 * line for trouble with it, two buttons and one line per computer that the store's share status
 * lists. The constructor wires the buttons, subscribes to the store and draws once; every store
 * signal then calls redraw, which rebuilds all text from the store's settings and share status.
 * The destructor unsubscribes. Choosing a folder goes through a replaceable chooser, then saves
 * the settings and starts a refresh; stopping only clears the folder from the settings.
 */
#include "ui/windows/share_section.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/widgets/fonts.h"
#include "ui/widgets/text_colours.h"

namespace zarnivel::ui {
namespace {

// Shared label maker: plain text format so a folder path or problem string holding markup is shown
// as typed, and word wrap so a long path wraps instead of widening the form.
QLabel* textRow(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFont(ui::font(TextStyle::Callout));
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

std::optional<QString> askForFolder(QWidget* parent) {
  const QString folder =
      QFileDialog::getExistingDirectory(parent, QStringLiteral("Share usage through this folder"),
                                        QString(), QFileDialog::ShowDirsOnly);
  // The dialog returns an empty string when cancelled; mapping it to nullopt meets the
  // FolderChooser rule of being absent on cancel.
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

}  // namespace

ShareSection::ShareSection(Store& store, QWidget* parent, FolderChooser chooser)
    : QWidget(parent), store_(store), chooser_(chooser ? std::move(chooser) : askForFolder) {
  setObjectName(QStringLiteral("otherComputers"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  folder_ = textRow(this);
  folder_->setObjectName(QStringLiteral("shareFolder"));
  makeSecondary(folder_);
  layout->addWidget(folder_);
  problem_ = textRow(this);
  problem_->setObjectName(QStringLiteral("shareProblem"));
  QPalette red = problem_->palette();
  // The problem line takes a fixed red through WindowText, the palette role a QLabel draws its
  // text with.
  red.setColor(QPalette::WindowText, QColor(0xc5, 0x22, 0x1f));
  problem_->setPalette(red);
  layout->addWidget(problem_);

  auto* buttons = new QHBoxLayout;
  share_ = new QPushButton(QStringLiteral("Share usage through this folder\u2026"), this);
  share_->setObjectName(QStringLiteral("chooseShareFolder"));
  stop_ = new QPushButton(QStringLiteral("Stop sharing"), this);
  stop_->setObjectName(QStringLiteral("stopSharing"));
  buttons->addWidget(share_);
  buttons->addWidget(stop_);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  computers_ = new QVBoxLayout;
  computers_->setSpacing(2);
  layout->addLayout(computers_);

  connect(share_, &QPushButton::clicked, this, [this] { choose(); });
  connect(stop_, &QPushButton::clicked, this, [this] { stop(); });
  subscription_ = store_.subscribe([this] { redraw(); });
  // Draws now, so the labels are filled before the store's next signal.
  redraw();
}

ShareSection::~ShareSection() {
  store_.unsubscribe(subscription_);
}

void ShareSection::redraw() {
  const std::optional<std::string>& folder = store_.settings().shareFolder;
  const share::ShareStatus& status = store_.shareStatus();
  folder_->setText(folder
                       ? QStringLiteral("Sharing through %1").arg(QString::fromStdString(*folder))
                       : QStringLiteral("Add up usage from your other computers through a "
                                        "folder that a sync tool keeps alike on each of them."));
  // The problem shows only when it belongs to the folder set now: with folder "/a" and a status
  // still about "/b", or with no folder set, the line is hidden even if the status holds a
  // problem.
  const bool trouble = folder && status.folder == *folder && !status.problem.empty();
  problem_->setText(trouble ? QString::fromStdString(status.problem) : QString());
  problem_->setVisible(trouble);
  stop_->setEnabled(folder.has_value());

  const Instant now = store_.environment().clock.now();
  int row = 0;
  // Existing labels are reused in order and new ones added only for extra computers; the cast
  // holds because only textRow labels go into computers_. With 3 lines and 1 computer, row 0 gets
  // new text and rows 1 and 2 are removed below.
  for (const share::ComputerSeen& computer : status.computers) {
    QLabel* line = nullptr;
    if (row < computers_->count()) {
      line = static_cast<QLabel*>(computers_->itemAt(row)->widget());
    } else {
      line = textRow(this);
      computers_->addWidget(line);
    }
    line->setText(QString::fromStdString(share::computerLine(computer, now)));
    ++row;
  }
  while (computers_->count() > row) {
    // Always takes at `row`, since later items move down; both the label and its layout item are
    // deleted.
    QLayoutItem* item = computers_->takeAt(row);
    delete item->widget();
    delete item;
  }
}

void ShareSection::choose() {
  const std::optional<QString> chosen = chooser_(window());
  // An empty string from a custom chooser counts as a cancel, so the settings stay as they were.
  if (!chosen || chosen->isEmpty()) return;
  // The settings are copied, changed and handed back whole, so every other field keeps its value.
  Settings settings = store_.settings();
  settings.shareFolder = chosen->toStdString();
  store_.setSettings(std::move(settings));
  store_.refresh();
}

void ShareSection::stop() {
  Settings settings = store_.settings();
  // Unlike choose, no refresh is started; redraw follows from the store's own signal.
  settings.shareFolder.reset();
  store_.setSettings(std::move(settings));
}

}  // namespace zarnivel::ui
