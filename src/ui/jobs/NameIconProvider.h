#pragma once

#include <QFileIconProvider>
#include <QHash>
#include <mutex>

namespace qb::ui {

// Icons and type names of files by their names alone. The toolkit's own provider
// reads the start of every file to guess its type, which costs a read per item
// in a folder of thousands and blocks for good on a pipe. Thread-safe (the file
// system model also asks from its gathering thread).
class TNameIconProvider : public QFileIconProvider {
 public:
  QIcon icon(IconType type) const override;
  QIcon icon(const QFileInfo& info) const override;
  QString type(const QFileInfo& info) const override;

 private:
  struct Kind {
    QIcon Icon;
    QString TypeName;
  };
  Kind KindOf(const QString& fileName) const;

  mutable std::mutex m_mutex;
  mutable QHash<QString, Kind> m_kinds;  // by lower-case suffix
};

}  // namespace qb::ui
