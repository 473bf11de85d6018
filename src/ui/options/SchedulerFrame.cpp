/*
 * Builds the scheduler frame that edits a job's TScheduler: an enable box, one radio per interval
 * kind and a stacked set of detail groups, one per kind. Radio ids and stacked page indexes both
 * equal the TScheduleInterval value, so clicking a radio shows the matching page. SetJob only
 * stores the job; LoadSchedule copies its schedule into every page's widgets, and SaveSchedule
 * copies all of them back whatever interval is chosen. Without a job, loading, saving and the
 * Default button do nothing.
 */
#include "ui/options/SchedulerFrame.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "model/BackupJob.h"
#include "scheduler/Scheduler.h"
#include "ui/options/OptionsWidgets.h"

namespace qb::ui {

namespace {

// Object name and caption of one interval radio.
struct IntervalInfo {
  const char* radio;
  const char* caption;
};

// In the order of TScheduleInterval.
const IntervalInfo kIntervals[] = {
    {"radOnce", "Once"},   {"radEvery", "Every"},   {"radHourly", "Hourly"},
    {"radDaily", "Daily"}, {"radWeekly", "Weekly"}, {"radMonthly", "Monthly"},
};

const char* const kWeekDayNames[7] = {"chkMonday", "chkTuesday",  "chkWednesday", "chkThursday",
                                      "chkFriday", "chkSaturday", "chkSunday"};
const char* const kWeekDayCaptions[7] = {"Monday", "Tuesday", "Wednesday", "Thrusday", "Friday", "Saturday", "Sunday"};
const char* const kMonthCaptions[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Seconds are shown because FromQTime keeps the time to the second.
QTimeEdit* NewTimePicker(QWidget* parent, const char* name) {
  auto* picker = new QTimeEdit(parent);
  picker->setObjectName(name);
  picker->setDisplayFormat("HH:mm:ss");
  return picker;
}

// Created without a parent; adding it to the stacked widget reparents it.
QGroupBox* NewDetailsGroup(const char* name, const char* caption) {
  auto* group = new QGroupBox(caption);
  group->setObjectName(name);
  return group;
}

// "label [edit] unit" in one row of a grid.
void AddNumberRow(QGridLayout* grid, int row, QWidget* parent, const char* label, QWidget* edit, const char* unit) {
  grid->addWidget(new QLabel(label, parent), row, 0);
  grid->addWidget(edit, row, 1);
  // The unit label is optional; rows without one leave column 2 empty.
  if (unit) grid->addWidget(new QLabel(unit, parent), row, 2);
}

}  // namespace

TTScheduler::TTScheduler(QWidget* parent) : QWidget(parent) {
  setObjectName("TScheduler");
  auto* layout = new QVBoxLayout(this);

  m_enable = new QCheckBox("Enable Scheduler", this);
  m_enable->setObjectName("chkEnableScheduler");
  layout->addWidget(m_enable);

  auto* row = new QHBoxLayout;
  auto* intervals = new QGroupBox(" Intervals ", this);
  intervals->setObjectName("grpIntervals");
  auto* intervalLayout = new QVBoxLayout(intervals);
  m_intervals = new QButtonGroup(this);
  // The id i is also the page index below and the TScheduleInterval value, so the order of
  // kIntervals and the order of the Build calls must agree.
  for (int i = 0; i < 6; ++i) {
    auto* radio = new QRadioButton(kIntervals[i].caption, intervals);
    radio->setObjectName(kIntervals[i].radio);
    m_intervals->addButton(radio, i);
    intervalLayout->addWidget(radio);
  }
  intervalLayout->addStretch(1);
  row->addWidget(intervals);

  // All details groups share one place; the selected interval's group is shown.
  m_details = new QStackedWidget(this);
  m_details->addWidget(BuildOnce());
  m_details->addWidget(BuildEvery());
  m_details->addWidget(BuildHourly());
  m_details->addWidget(BuildDaily());
  m_details->addWidget(BuildWeekly());
  m_details->addWidget(BuildMonthly());
  row->addWidget(m_details, 1);
  layout->addLayout(row, 1);
  connect(m_intervals, &QButtonGroup::idClicked, this, &TTScheduler::ShowDetailsOf);

  auto* bottom = new QHBoxLayout;
  auto* reset = new QPushButton("&Default", this);
  reset->setObjectName("btnDefault");
  connect(reset, &QPushButton::clicked, this, &TTScheduler::btnDefaultClick);
  bottom->addWidget(reset);
  bottom->addStretch(1);
  layout->addLayout(bottom);

  // setChecked emits no idClicked, so the first page is shown by hand.
  m_intervals->button(0)->setChecked(true);
  ShowDetailsOf(0);
}

QWidget* TTScheduler::BuildOnce() {
  QGroupBox* group = NewDetailsGroup("grpOnce", "Once");
  auto* grid = new QGridLayout(group);
  m_onceDate = new QDateEdit(group);
  m_onceDate->setObjectName("dtpOnceDate");
  m_onceDate->setCalendarPopup(true);
  m_onceDate->setMinimumDate(QDate(100, 1, 1));
  m_onceTime = NewTimePicker(group, "dtpOnceTime");
  AddNumberRow(grid, 0, group, "Start Date:", m_onceDate, nullptr);
  AddNumberRow(grid, 1, group, "Start Time:", m_onceTime, nullptr);
  grid->setRowStretch(2, 1);
  grid->setColumnStretch(3, 1);
  return group;
}

QWidget* TTScheduler::BuildEvery() {
  QGroupBox* group = NewDetailsGroup("grpEvery", "Every");
  auto* grid = new QGridLayout(group);
  m_everyMinutes = NewNumberEdit(group, "edEveryMinutes");
  AddNumberRow(grid, 0, group, "Every:", m_everyMinutes, "minutes");
  grid->setRowStretch(1, 1);
  grid->setColumnStretch(3, 1);
  return group;
}

QWidget* TTScheduler::BuildHourly() {
  QGroupBox* group = NewDetailsGroup("grpHourly", "Hourly");
  auto* grid = new QGridLayout(group);
  m_hourlyHours = NewNumberEdit(group, "edHourlyHours");
  m_hourlyMinutes = NewNumberEdit(group, "edHourlyMinutes");
  AddNumberRow(grid, 0, group, "Every:", m_hourlyHours, "hours");
  AddNumberRow(grid, 1, group, "at", m_hourlyMinutes, "minutes after the hour");
  grid->setRowStretch(2, 1);
  grid->setColumnStretch(3, 1);
  return group;
}

QWidget* TTScheduler::BuildDaily() {
  QGroupBox* group = NewDetailsGroup("grpDaily", "Daily");
  auto* grid = new QGridLayout(group);
  m_dailyDays = NewNumberEdit(group, "edDailyDays");
  m_dailyHour = NewTimePicker(group, "dtpDailyHour");
  AddNumberRow(grid, 0, group, "Every:", m_dailyDays, "days");
  AddNumberRow(grid, 1, group, "at", m_dailyHour, nullptr);
  grid->setRowStretch(2, 1);
  grid->setColumnStretch(3, 1);
  return group;
}

QWidget* TTScheduler::BuildWeekly() {
  QGroupBox* group = NewDetailsGroup("grpWeekly", "Weekly");
  auto* grid = new QGridLayout(group);
  m_weeklyWeeks = NewNumberEdit(group, "edWeeklyWeeks");
  m_weeklyHour = NewTimePicker(group, "dtpWeeklyHour");
  // The unit reads "days" although the number counts weeks.
  AddNumberRow(grid, 0, group, "Every:", m_weeklyWeeks, "days");
  AddNumberRow(grid, 1, group, "at", m_weeklyHour, nullptr);
  auto* days = new QGridLayout;
  for (int i = 0; i < 7; ++i) {
    m_weekDays[i] = new QCheckBox(kWeekDayCaptions[i], group);
    m_weekDays[i]->setObjectName(kWeekDayNames[i]);
    // Four day boxes per row, Monday to Thursday and then Friday to Sunday; index 0 is Monday, as
    // in WeeklyDays.
    days->addWidget(m_weekDays[i], i / 4, i % 4);
  }
  grid->addLayout(days, 2, 0, 1, 4);
  grid->setRowStretch(3, 1);
  grid->setColumnStretch(3, 1);
  return group;
}

QWidget* TTScheduler::BuildMonthly() {
  QGroupBox* group = NewDetailsGroup("grpMonthly", "Montly");
  auto* grid = new QGridLayout(group);
  m_monthlyHour = NewTimePicker(group, "dtpMonthlyHour");
  AddNumberRow(grid, 0, group, "Start Time:", m_monthlyHour, nullptr);

  m_monthlyAtDay = new QRadioButton("Day", group);
  m_monthlyAtDay->setObjectName("radMonthlyAtDay");
  m_monthlyDay = NewNumberEdit(group, "edMonthlyDay");
  grid->addWidget(m_monthlyAtDay, 1, 0);
  grid->addWidget(m_monthlyDay, 1, 1);

  m_monthlyAtWeekday = new QRadioButton("The", group);
  m_monthlyAtWeekday->setObjectName("radMonthlyAtWeekday");
  m_monthlyDayIndexOf = new QComboBox(group);
  m_monthlyDayIndexOf->setObjectName("cmbMonthlyDayIndexOf");
  // Item index plus one is the stored MonthlyDayIndexOf; for example "last" at index 4 is stored
  // as 5.
  m_monthlyDayIndexOf->addItems({"first", "second", "third", "fourth", "last"});
  m_monthlyDayOf = new QComboBox(group);
  m_monthlyDayOf->setObjectName("cmbMonthlyDayOf");
  // Same mapping for MonthlyDayOf: Monday at index 0 is stored as 1.
  m_monthlyDayOf->addItems({"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"});
  auto* weekday = new QHBoxLayout;
  weekday->addWidget(m_monthlyDayIndexOf);
  weekday->addWidget(m_monthlyDayOf);
  weekday->addWidget(new QLabel("of the month(s)", group));
  weekday->addStretch(1);
  grid->addWidget(m_monthlyAtWeekday, 2, 0);
  grid->addLayout(weekday, 2, 1, 1, 3);

  auto* months = new QGridLayout;
  for (int i = 0; i < 12; ++i) {
    m_months[i] = new QCheckBox(kMonthCaptions[i], group);
    m_months[i]->setObjectName(QString("chk") + kMonthCaptions[i]);
    // Six months per row, January first; index i matches MonthlyMonths[i].
    months->addWidget(m_months[i], i / 6, i % 6);
  }
  grid->addLayout(months, 3, 0, 1, 4);
  grid->setRowStretch(4, 1);
  grid->setColumnStretch(3, 1);
  return group;
}

void TTScheduler::ShowDetailsOf(int interval) {
  // An id outside the pages, such as -1 or an interval kind with no page, hides the details
  // instead of showing another kind's page.
  if (interval >= 0 && interval < m_details->count()) {
    m_details->setCurrentIndex(interval);
    m_details->setVisible(true);
  } else {
    m_details->setVisible(false);
  }
}

// Only stores the pointer; the widgets keep showing the former schedule until LoadSchedule runs.
void TTScheduler::SetJob(TCustomBackupJob* job) { m_job = job; }

// Load and Save work on the scheduler reached through this pointer, so Save writes into the job's
// schedule directly.
TScheduler* TTScheduler::Schedule() const { return m_job ? &m_job->Scheduler() : nullptr; }

void TTScheduler::LoadSchedule() {
  TScheduler* s = Schedule();
  if (!s) return;
  m_enable->setChecked(s->Enabled());
  const int interval = static_cast<int>(s->Interval);
  // A known interval checks its radio, and the exclusive group clears the old one.
  if (QAbstractButton* radio = m_intervals->button(interval)) {
    radio->setChecked(true);
  } else if (QAbstractButton* checked = m_intervals->checkedButton()) {
    // A kind the frame does not know: no button stands for it.
    m_intervals->setExclusive(false);
    checked->setChecked(false);
    m_intervals->setExclusive(true);
  }
  // For an unknown interval this hides the details, since no page has that index.
  ShowDetailsOf(interval);

  m_onceDate->setDate(ToQDate(s->OnceDate));
  // The once date and time are both read from the single OnceDate value, and Save adds them
  // together again.
  m_onceTime->setTime(ToQTime(s->OnceDate));
  m_everyMinutes->setValue(s->EveryMinutes);
  m_hourlyHours->setValue(s->HourlyHours);
  m_hourlyMinutes->setValue(s->HourlyMinutes);
  m_dailyDays->setValue(s->DailyDays);
  m_dailyHour->setTime(ToQTime(s->DailyHour));
  m_weeklyWeeks->setValue(s->WeeklyWeeks);
  m_weeklyHour->setTime(ToQTime(s->WeeklyHour));
  for (int i = 0; i < 7; ++i) m_weekDays[i]->setChecked(s->WeeklyDays[i]);
  m_monthlyHour->setTime(ToQTime(s->MonthlyHour));
  (s->MonthlyAtDay ? m_monthlyAtDay : m_monthlyAtWeekday)->setChecked(true);
  m_monthlyDay->setValue(s->MonthlyDay);
  // Model values count from 1, combo indexes from 0.
  m_monthlyDayIndexOf->setCurrentIndex(s->MonthlyDayIndexOf - 1);
  m_monthlyDayOf->setCurrentIndex(s->MonthlyDayOf - 1);
  for (int i = 0; i < 12; ++i) m_months[i]->setChecked(s->MonthlyMonths[i]);
}

void TTScheduler::SaveSchedule() {
  TScheduler* s = Schedule();
  if (!s) return;
  s->SetEnabled(m_enable->isChecked());
  // With no radio checked, as after loading an unknown interval, the stored interval is kept.
  if (m_intervals->checkedId() >= 0) s->Interval = static_cast<TScheduleInterval>(m_intervals->checkedId());
  s->OnceDate = FromQDate(m_onceDate->date()) + FromQTime(m_onceTime->time());
  // Only this field is read from the typed text. Text that is no integer raises std::runtime_error
  // after the enabled flag, the interval and the once date are already stored; the fields after it
  // keep their values.
  s->EveryMinutes = NumberFromText(m_everyMinutes);
  s->HourlyHours = m_hourlyHours->value();
  s->HourlyMinutes = m_hourlyMinutes->value();
  s->DailyDays = m_dailyDays->value();
  s->DailyHour = FromQTime(m_dailyHour->time());
  s->WeeklyWeeks = m_weeklyWeeks->value();
  s->WeeklyHour = FromQTime(m_weeklyHour->time());
  for (int i = 0; i < 7; ++i) s->WeeklyDays[i] = m_weekDays[i]->isChecked();
  s->MonthlyHour = FromQTime(m_monthlyHour->time());
  s->MonthlyAtDay = m_monthlyAtDay->isChecked();
  s->MonthlyDay = m_monthlyDay->value();
  s->MonthlyDayIndexOf = m_monthlyDayIndexOf->currentIndex() + 1;
  s->MonthlyDayOf = m_monthlyDayOf->currentIndex() + 1;
  for (int i = 0; i < 12; ++i) s->MonthlyMonths[i] = m_months[i]->isChecked();
}

void TTScheduler::btnDefaultClick() {
  TScheduler* s = Schedule();
  if (!s) return;
  // Resets the schedule in the job, then reloads it so every widget shows the defaults.
  s->Reset();
  LoadSchedule();
}

}  // namespace qb::ui
