#pragma once

// The Options page's tabs that edit plain choices of the active job: "Backup"
// (compression, packing of small files, existing media, verification), "Backup
// Type", "Restore" and "Reports". Each loads from and saves into the job it is
// given.

#include <QWidget>
#include <array>
#include <cstdint>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace qb {
class TCustomBackupJob;
}

namespace qb::ui {

class TOptionsBackupTab : public QWidget {
  Q_OBJECT
 public:
  explicit TOptionsBackupTab(QWidget* parent = nullptr);
  void Load(const TCustomBackupJob& job);
  // VerifyBackupAccuracy, then the compression (the list's level only for
  // "Custom"), then the media handle, then the pack size (0 when "Pack small
  // files" is cleared). A pack size in bytes that is no whole KiB (set on the
  // command line) shows rounded and is kept as it was unless the KiB are changed.
  void Save(TCustomBackupJob& job) const;
  // The custom list: usable only while "Custom" is selected (and a job is there).
  void SetCustomListEnabled(bool jobPresent);

 private:
  void ApplyCustomRule();
  // The KiB the spin box shows for a pack size in bytes: rounded, within its range.
  static int PackKiBShown(int32_t bytes);

  // What the spin box offers when packing is switched on.
  static constexpr int kDefaultPackSmallKiB = 64;

  QButtonGroup* m_compression;
  QComboBox* m_customLevel;
  QButtonGroup* m_mediaHandle;
  QCheckBox* m_verify;
  QCheckBox* m_packSmall;
  QSpinBox* m_packSmallKiB;
  int32_t m_loadedPackBytes = 0;
};

class TOptionsBackupTypeTab : public QWidget {
  Q_OBJECT
 public:
  explicit TOptionsBackupTypeTab(QWidget* parent = nullptr);
  void Load(const TCustomBackupJob& job);
  void Save(TCustomBackupJob& job) const;

 private:
  QButtonGroup* m_types;
  // The retention policy: last, daily, weekly, monthly, yearly (0: rule off).
  std::array<QSpinBox*, 5> m_keep{};
};

class TOptionsRestoreTab : public QWidget {
  Q_OBJECT
 public:
  explicit TOptionsRestoreTab(QWidget* parent = nullptr);
  void Load(const TCustomBackupJob& job);
  void Save(TCustomBackupJob& job) const;

 private:
  QButtonGroup* m_types;
};

// The report choices, and "E-mail me when a run fails": checked, the job's
// confirmation e-mail goes out after failed runs only. Unchecked, the job follows
// the Email tab's program-wide choice; a job set to "always" or "never" on the
// command line keeps that setting until the box is checked.
class TOptionsReportsTab : public QWidget {
  Q_OBJECT
 public:
  explicit TOptionsReportsTab(QWidget* parent = nullptr);
  void Load(const TCustomBackupJob& job);
  void Save(TCustomBackupJob& job) const;

 private:
  std::array<QCheckBox*, 4> m_flags{};
  QCheckBox* m_mailOnFailure;
};

// The job's exclude rules: a list of patterns (typed into the line and added
// with "Add" or Enter; "Remove" drops the selected ones) and the two markers.
class TOptionsExcludeTab : public QWidget {
  Q_OBJECT
 public:
  explicit TOptionsExcludeTab(QWidget* parent = nullptr);
  void Load(const TCustomBackupJob& job);
  void Save(TCustomBackupJob& job) const;

 private:
  void AddPattern();
  void RemovePatterns();
  void UpdateButtons();

  QListWidget* m_patterns;
  QLineEdit* m_pattern;
  QPushButton* m_add;
  QPushButton* m_remove;
  QCheckBox* m_noBackup;
  QCheckBox* m_cacheTags;
};

}  // namespace qb::ui
