#pragma once

#include <QWidget>
#include <array>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTimeEdit;

namespace qb {
class TCustomBackupJob;
class TScheduler;
}  // namespace qb

namespace qb::ui {

// The scheduler frame of the Options page: edits the schedule of one job. Like the
// page, it works on copies: LoadSchedule fills the controls, SaveSchedule writes
// them back; only "&Default" changes the schedule at once.
class TTScheduler : public QWidget {
  Q_OBJECT
 public:
  explicit TTScheduler(QWidget* parent = nullptr);

  // The job whose schedule the frame edits (null: none; load and save do nothing).
  // REQUIRES: the job outlives its use here or is replaced before it goes.
  void SetJob(TCustomBackupJob* job);
  TCustomBackupJob* Job() const { return m_job; }

  // Every control from its schedule value (the monthly lists take value - 1 as index).
  void LoadSchedule();
  // Every value from its control, in the order of the fields; a value that does not
  // convert raises std::runtime_error and leaves the later ones as they were.
  void SaveSchedule();

 private:
  QWidget* BuildOnce();
  QWidget* BuildEvery();
  QWidget* BuildHourly();
  QWidget* BuildDaily();
  QWidget* BuildWeekly();
  QWidget* BuildMonthly();
  void ShowDetailsOf(int interval);
  void btnDefaultClick();
  TScheduler* Schedule() const;

  TCustomBackupJob* m_job = nullptr;

  QCheckBox* m_enable;
  QButtonGroup* m_intervals;
  QStackedWidget* m_details;
  QDateEdit* m_onceDate;
  QTimeEdit* m_onceTime;
  QSpinBox* m_everyMinutes;
  QSpinBox* m_hourlyHours;
  QSpinBox* m_hourlyMinutes;
  QSpinBox* m_dailyDays;
  QTimeEdit* m_dailyHour;
  QSpinBox* m_weeklyWeeks;
  QTimeEdit* m_weeklyHour;
  std::array<QCheckBox*, 7> m_weekDays{};
  QTimeEdit* m_monthlyHour;
  QRadioButton* m_monthlyAtDay;
  QRadioButton* m_monthlyAtWeekday;
  QSpinBox* m_monthlyDay;
  QComboBox* m_monthlyDayIndexOf;
  QComboBox* m_monthlyDayOf;
  std::array<QCheckBox*, 12> m_months{};
};

}  // namespace qb::ui
