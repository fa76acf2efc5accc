/*
 * Presents the Store's client rules as a two-column table built on a local copy, rules_, which the
 * views read. setData writes an edit into a fresh copy of the store's settings, but only after
 * checking the row still holds the rule with the same id. It updates rules_ first and then hands
 * the settings to the store. refresh() compares rules_ with the store after each store change,
 * reporting changed cells or resetting the model when the rule count differs.
 */
#include "ui/windows/client_rules_model.h"

#include "core/store/store.h"

namespace zarnivel::ui {
namespace {

// Any column other than kClient maps to pathContains, including out-of-range columns.
std::string& field(ClientRule& rule, int column) {
  return column == ClientRulesModel::kClient ? rule.client : rule.pathContains;
}

const std::string& field(const ClientRule& rule, int column) {
  return column == ClientRulesModel::kClient ? rule.client : rule.pathContains;
}

}  // namespace

// The copy is taken once here and follows the store only through refresh() and setData.
ClientRulesModel::ClientRulesModel(Store& store, QObject* parent)
    : QAbstractTableModel(parent), store_(store), rules_(store.settings().clientRules) {}

void ClientRulesModel::refresh() {
  const std::vector<ClientRule>& current = store_.settings().clientRules;
  // When the count differs, rows cannot be paired one to one, so the whole model is reset.
  if (current.size() != rules_.size()) {
    beginResetModel();
    rules_ = current;
    endResetModel();
    return;
  }
  for (size_t row = 0; row < current.size(); ++row) {
    // The old rule is copied before it is overwritten, so the comparison below still sees it.
    const ClientRule old = rules_[row];
    rules_[row] = current[row];
    for (int column : {kClient, kPathContains}) {
      // A different id means the row now holds another rule, so both cells are reported even when
      // their text is equal; a row with both fields changed emits two signals.
      if (field(old, column) != field(current[row], column) || old.id != current[row].id) {
        const QModelIndex cell = index(static_cast<int>(row), column);
        emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::EditRole});
      }
    }
  }
}

QString ClientRulesModel::placeholder(int column) {
  return column == kClient ? QStringLiteral("Client name") : QStringLiteral("e.g. acme-model");
}

int ClientRulesModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: any valid parent has no rows or columns.
  return parent.isValid() ? 0 : static_cast<int>(rules_.size());
}

int ClientRulesModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 2;
}

QVariant ClientRulesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const std::string& text = field(rules_[static_cast<size_t>(index.row())], index.column());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return QString::fromStdString(text);
    // Views get the placeholder as the cell's accessible description.
    case Qt::AccessibleDescriptionRole:
      return placeholder(index.column());
    default:
      return {};
  }
}

QVariant ClientRulesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section == kClient) return QStringLiteral("Client");
  if (section == kPathContains) return QStringLiteral("Folder name or path contains");
  return {};
}

Qt::ItemFlags ClientRulesModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

bool ClientRulesModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || index.row() >= rowCount()) return false;
  const auto row = static_cast<size_t>(index.row());
  const std::string text = value.toString().toStdString();
  // Unchanged text counts as accepted but never reaches the store, so nothing is saved.
  if (field(rules_[row], index.column()) == text) return true;

  // The whole settings are copied so that only this one field differs from what the store holds.
  Settings settings = store_.settings();
  if (row >= settings.clientRules.size() || settings.clientRules[row].id != rules_[row].id)
    return false;  // the rules changed under the editor; the reset follows
  field(settings.clientRules[row], index.column()) = text;
  // The copy first, so the change signal finds nothing left to report.
  field(rules_[row], index.column()) = text;
  store_.setSettings(std::move(settings));
  // The edited cell is reported here, since the refresh that follows the store's change finds
  // rules_ already equal to the store.
  emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
  return true;
}

}  // namespace zarnivel::ui
