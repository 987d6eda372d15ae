#include "ui/burn_page.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>

#include "session/shared_state.h"
#include "ui/page_reporter.h"
#include "ui/wizard_run_observer.h"
#include "ui/wizard_sheet.h"

namespace stbflash {

namespace {

// Page layout in dialog units.
constexpr int kContentLeft = 125;
constexpr int kBarWidth = 135;
constexpr int kTextHeight = 51;

}  // namespace

CMyPropertyPage3::CMyPropertyPage3(CMyPropertySheet& sheet) : CWizardPage(sheet) {
  QBoxLayout* content = BuildFrame(kContentLeft);
  content->addSpacing(m_dlu.Y(10));
  content->addWidget(NewControlLabel(kCtlBurnWarning, QStringLiteral("Start burning. DO NOT power off!"), this));
  content->addSpacing(m_dlu.Y(32));

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, m_dlu.X(2), 0);
  row->setSpacing(m_dlu.X(6));
  auto* bar = new QProgressBar(this);
  bar->setObjectName(QString::number(kCtlBurnBar));
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);  // the percentage has its own label
  bar->setMinimumWidth(m_dlu.X(kBarWidth));
  bar->setFixedHeight(m_dlu.Y(14));
  row->addWidget(bar, 1);
  QLabel* percent = NewControlLabel(kCtlBurnPct, QStringLiteral("0%"), this);
  percent->setMinimumWidth(m_dlu.X(22));
  row->addWidget(percent);
  content->addLayout(row);
  content->addSpacing(m_dlu.Y(22));

  // Success and failure text share one place; at most one is shown.
  auto* texts = new QGridLayout;
  texts->setContentsMargins(m_dlu.X(1), 0, m_dlu.X(4), 0);
  texts->setRowMinimumHeight(0, m_dlu.Y(kTextHeight));
  QLabel* success =
      NewControlLabel(kCtlBurnSuccess,
                      QStringLiteral("Program upgrade finished successfully .\n\nClick \"Next\" to upgrade other "
                                     "data.\n\nClick \"Finished\" to exit."),
                      this);
  QLabel* failure = NewControlLabel(kCtlBurnFailure,
                                    QStringLiteral("Burning flash is failed.\n\nClick \"Back\" to try again."), this);
  for (QLabel* text : {success, failure}) {
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    texts->addWidget(text, 0, 0);
  }
  content->addLayout(texts);
  content->addStretch(1);

  // Below the page's own controls: the time of the burn.
  QLabel* time = NewControlLabel(kCtlBurnTime, QString(), this);
  time->setAccessibleName(QStringLiteral("Burn time"));
  time->setAccessibleDescription(QStringLiteral("Elapsed time, rate and time left of the burn"));
  QSizePolicy timePolicy = time->sizePolicy();
  timePolicy.setRetainSizeWhenHidden(true);
  time->setSizePolicy(timePolicy);
  time->hide();
  content->addWidget(time);

  MarkLiveText(findChild<QLabel*>(QString::number(kCtlBurnWarning)), LiveText::kStatus,
               QStringLiteral("Warning while the flash is burned"));
  SetAccessible(bar, QStringLiteral("Burn progress"), QStringLiteral("Share of the flash burned so far"));
  percent->setAccessibleDescription(QStringLiteral("Burn progress in percent"));
  MarkLiveText(success, LiveText::kStatus, QStringLiteral("Result of the burn"));
  MarkLiveText(failure, LiveText::kAlert, QStringLiteral("Failure of the burn"));
}

void CMyPropertyPage3::OnSetActive() {
  // The burn cannot be interrupted: no button of the page is live while it
  // runs (Exit stays, under its own rule).
  for (int button : {kButtonBack, kButtonNext, kButtonFinish, kButtonCancel}) m_sheet.EnableButton(button, false);
  m_sheet.ShowControl(kCtlBurnSuccess, false);
  m_sheet.ShowControl(kCtlBurnWarning, true);
  m_sheet.ShowControl(kCtlBurnFailure, false);
  m_sheet.ShowControl(kCtlBurnTime, false);
  // The operator's go-ahead: the worker waits for this to burn, and burns
  // only with the cancel flag clear.
  m_sheet.Run().SharedSession().SetCancelFlag(0);
  m_sheet.Run().GoAhead();
  m_sheet.SetTitleStep(QStringLiteral(" - Step 3: Burn"));
}

}  // namespace stbflash
