#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "core/store/settings.h"

namespace zarnivel {
class Store;
}

namespace zarnivel::ui {

// The store's client rules as an editable table: one row per rule in list
// order, column 0 the client, column 1 the folder text. Every accepted edit
// replaces the store's settings with the one field changed (which saves the
// settings file); an edit that changes nothing writes nothing. Main thread
// only; holds the store by reference and keeps a copy of the rules only to
// tell the views what changed.
class ClientRulesModel : public QAbstractTableModel {
 public:
  enum Column { kClient = 0, kPathContains = 1 };

  explicit ClientRulesModel(Store& store, QObject* parent = nullptr);

  // Brings the table in line with the store's rules: changed cells are
  // reported one by one when the number of rules is the same, otherwise the
  // model is reset. Call on every change signal of the store.
  void refresh();

  // The placeholder a cell shows while its text is empty.
  static QString placeholder(int column);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

 private:
  Store& store_;
  std::vector<ClientRule> rules_;
};

}  // namespace zarnivel::ui
