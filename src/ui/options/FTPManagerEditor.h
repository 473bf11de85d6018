#pragma once

#include <QDialog>
#include <memory>

class QLineEdit;

namespace qb {
class TFTPManagerSession;
}

namespace qb::ui {

class TFtpFields;

// Edits the eleven values of one stored FTP profile. Modal; the caller sets the
// caption. The session changes only when the dialog closes with "&OK".
class TfFTPManagerEditor : public QDialog {
  Q_OBJECT
 public:
  explicit TfFTPManagerEditor(QWidget* parent = nullptr);
  ~TfFTPManagerEditor() override;

  // Copies the session's values into the controls; the session is kept for "&OK".
  // REQUIRES: the session outlives the showing.
  void LoadSession(TFTPManagerSession* session);
  TFTPManagerSession* Session() const { return m_session; }

 private:
  void cmdOKClick();

  TFTPManagerSession* m_session = nullptr;
  QLineEdit* m_name = nullptr;
  std::unique_ptr<TFtpFields> m_fields;
};

}  // namespace qb::ui
