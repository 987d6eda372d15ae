// What a screen reader finds in the wizard: the names, descriptions and
// label relations of the controls, the mnemonics of the Configure page, and
// the events that announce the run's status and failure texts.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <vector>

#include "link/serial_port.h"
#include "private_dir.h"
#include "session/shared_state.h"
#include "ui/wizard_sheet.h"
#include "wizard_driver.h"

#ifdef STBFLASH_QPA_ACCESSIBILITY
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

using namespace stbflash;
#endif

namespace {

using uitest::Label;
using uitest::SheetButton;
using uitest::WaitFor;

struct SeenEvent {
  QPointer<QObject> object;
  QAccessible::Event type;
  QString name;  // the object's accessible name when the event was raised
};

std::vector<SeenEvent> g_events;

void RecordEvent(QAccessibleEvent* event) {
  QAccessibleInterface* iface = event->accessibleInterface();
  g_events.push_back({event->object(), event->type(), iface ? iface->text(QAccessible::Name) : QString()});
}

// As a screen reader's arrival does; false where this build cannot.
bool SetAccessibilityActive(bool active) {
#ifdef STBFLASH_QPA_ACCESSIBILITY
  if (QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility()) {
    platform->setActive(active);
    return QAccessible::isActive() == active;
  }
#endif
  (void)active;
  return false;
}

QString Name(QObject* object) { return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name); }
QString Description(QObject* object) {
  return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Description);
}

class WizardAccessibility : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.ok());
    ClearPreferredPorts();
    SetPreferredPort("/dev/stbflash-test-port");
    SetAccessibilityActive(true);
    m_previousHandler = QAccessible::installUpdateHandler(RecordEvent);
    m_sheet = std::make_unique<CMyPropertySheet>(QStringLiteral("Upgrade"));
    // An empty project folder: a run fails at once for want of set-up files.
    m_sheet->Run().Settings().m_strProjectDir = m_dir.path();
    m_sheet->show();
    g_events.clear();
  }

  void TearDown() override {
    m_sheet.reset();  // ends its run, and waits for the run's thread
    QAccessible::installUpdateHandler(m_previousHandler);
    SetAccessibilityActive(false);
    g_events.clear();
    ClearPreferredPorts();
  }

  template <typename T>
  T* Page1Control(const char* id) {
    return m_sheet->Page1().findChild<T*>(QString::fromLatin1(id));
  }

  // The events raised for `object` since the last clear, of `type`.
  static std::vector<SeenEvent> EventsFor(QObject* object, QAccessible::Event type) {
    std::vector<SeenEvent> found;
    for (const SeenEvent& event : g_events) {
      if (event.object == object && event.type == type) found.push_back(event);
    }
    return found;
  }

  stbtest::PrivateDir m_dir;
  uitest::ModalDriver m_driver;
  std::unique_ptr<CMyPropertySheet> m_sheet;
  QAccessible::UpdateHandler m_previousHandler = nullptr;
};

TEST_F(WizardAccessibility, ConfigureControlsAreNamedByTheirLabelsAndReachedByMnemonics) {
  struct Case {
    QWidget* control;
    const char* label;  // its label's text with the mnemonic
    const char* name;
    Qt::Key key;
  };
  QComboBox* port = Page1Control<QComboBox>("1039");
  QComboBox* rate = Page1Control<QComboBox>("1040");
  QComboBox* parity = Page1Control<QComboBox>("1041");
  QComboBox* operation = Page1Control<QComboBox>("1005");
  QLineEdit* file = Page1Control<QLineEdit>("1008");
  const Case cases[] = {
      {port, "&Port", "Port", Qt::Key_P},       {rate, "&Bits Rate", "Bits Rate", Qt::Key_B},
      {parity, "Pa&rity", "Parity", Qt::Key_R}, {operation, "&Operate Mode", "Operate Mode", Qt::Key_O},
      {file, "&File", "File", Qt::Key_F},
  };
  m_sheet->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(m_sheet.get()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.control, nullptr);
    QLabel* label = nullptr;
    for (QLabel* candidate : m_sheet->Page1().findChildren<QLabel*>()) {
      if (candidate->buddy() == c.control) label = candidate;
    }
    ASSERT_NE(label, nullptr) << "no label names the control";
    EXPECT_EQ(label->text(), c.label);
    EXPECT_EQ(Name(label), c.name);
    EXPECT_EQ(c.control->accessibleName(), c.name);
    EXPECT_FALSE(Description(c.control).isEmpty());

    // A screen reader on Linux names a list through the label relation:
    // there Qt reports the current entry as the list's name. The label comes
    // first, before the group box that Qt adds for the lists inside it.
    const auto labelledBy = QAccessible::queryAccessibleInterface(c.control)->relations(QAccessible::Label);
    ASSERT_FALSE(labelledBy.empty());
    EXPECT_EQ(labelledBy[0].first->object(), label);

    QTest::keyClick(m_sheet.get(), c.key, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), c.control) << "Alt+" << QKeySequence(c.key).toString().toStdString();
  }
  // The list names on the AT-SPI side are their current entries; the field's
  // is its label's.
  EXPECT_EQ(Name(rate), "115200");
  EXPECT_EQ(Name(file), "File");
  EXPECT_EQ(Page1Control<QLabel>("1028")->objectName(), "1028");

  auto* boot = Page1Control<QCheckBox>("1001");
  EXPECT_EQ(boot->text(), "&Include Bootloader");
  EXPECT_EQ(Name(boot), "Include Bootloader");
  EXPECT_FALSE(Description(boot).isEmpty());
  QTest::keyClick(m_sheet.get(), Qt::Key_I, Qt::AltModifier);
  EXPECT_EQ(QApplication::focusWidget(), boot);
  EXPECT_TRUE(WaitFor([&] { return boot->isChecked(); }));

  auto* browse = Page1Control<QPushButton>("1009");
  EXPECT_EQ(browse->text(), "Browse");  // buttons keep their texts
  EXPECT_EQ(Name(browse), "Browse");
  EXPECT_FALSE(Description(browse).isEmpty());
  EXPECT_EQ(m_sheet->Page1().findChild<QGroupBox*>()->title(), "Com Setting");
}

TEST_F(WizardAccessibility, SheetButtonsAreNamedWithoutArrows) {
  const struct {
    int command;
    const char* text;
    const char* name;
  } buttons[] = {{12323, "< Back", "Back"},
                 {12324, "Next >", "Next"},
                 {12325, "Finished", "Finished"},
                 {2, "Cancel", "Cancel"},
                 {9, "Exit", "Exit"}};
  for (const auto& button : buttons) {
    SCOPED_TRACE(button.name);
    QPushButton* widget = SheetButton(*m_sheet, button.command);
    EXPECT_EQ(widget->text(), button.text);
    EXPECT_EQ(Name(widget), button.name);
    EXPECT_FALSE(Description(widget).isEmpty());
  }
}

// Whatever the operator can reach on a page, a screen reader can name and
// describe; names carry none of the marks only the eye needs.
TEST_F(WizardAccessibility, EveryControlOfEveryPageHasANameAndADescription) {
  for (int page : {kPageConfigure, kPageBurn}) {
    m_sheet->SetActivePage(page);
    for (QWidget* widget : m_sheet->findChildren<QWidget*>()) {
      const bool control = widget->focusPolicy() != Qt::NoFocus || qobject_cast<QProgressBar*>(widget);
      if (!control || !widget->isVisibleTo(m_sheet.get())) continue;
      SCOPED_TRACE(widget->metaObject()->className() + (" " + widget->objectName().toStdString()));
      const QString name = Name(widget);
      EXPECT_FALSE(name.isEmpty());
      EXPECT_FALSE(name.contains(QLatin1Char('&')) || name.contains(QLatin1Char('<')) ||
                   name.contains(QLatin1Char('>')));
      EXPECT_FALSE(Description(widget).isEmpty());
    }
  }
  EXPECT_EQ(Name(uitest::Bar(*m_sheet, kCtlBurnBar)), "Burn progress");
  EXPECT_EQ(Name(uitest::Bar(*m_sheet, kCtlTransferBar)), "Transfer progress");
}

TEST(StepDoneName, SaysTheStepOfItsLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"Synchronizing STBs ...\nPlease reset target!", "Synchronisation done"},
      {"Check serial port status ...", "Serial port check done"},
      {"Start downloading ...", "Download done"},
      {"STB data dumping ...", "Data dump done"},
      {"Connectting...", "Connectting done"},  // another text: its first line
      {"", "Step done"},
  };
  for (const auto& [status, name] : cases) EXPECT_EQ(CMyPropertyPage2::StepDoneName(status), name) << status;
}

// The run's texts reach a screen reader as they change: a status line and a
// "Done" mark by their names, a failure as an alert when it appears.
TEST_F(WizardAccessibility, StatusAndFailureTextsAreAnnounced) {
  if (!QAccessible::isActive()) GTEST_SKIP() << "built without Qt's platform headers";
  // Next on a dump starts a run, which fails at once in the empty project
  // folder.
  uitest::Choose(Page1Control<QComboBox>("1005"), 1);
  m_driver.PlanFile(QString::fromStdString(m_dir / "dump.bin"));
  uitest::Click(Page1Control<QPushButton>("1009"));
  uitest::Click(SheetButton(*m_sheet, 12324));
  ASSERT_EQ(m_sheet->ActivePage(), kPageTransfer);
  QLabel* failure = Label(*m_sheet, kCtlFailureText);
  ASSERT_TRUE(WaitFor([&] { return failure->isVisible() && !m_sheet->Run().ThreadsRunning(); }));

  EXPECT_EQ(QAccessible::queryAccessibleInterface(failure)->role(), QAccessible::AlertMessage);
  EXPECT_EQ(Name(failure), failure->text());
  EXPECT_FALSE(Description(failure).isEmpty());
  const auto named = EventsFor(failure, QAccessible::NameChanged);
  ASSERT_FALSE(named.empty());
  EXPECT_EQ(named.back().name, failure->text());
  EXPECT_EQ(EventsFor(failure, QAccessible::Alert).size(), 1u);

  // The threads set a status line's text, show it, then its "Done" mark.
  g_events.clear();
  QLabel* status = Label(*m_sheet, kCtlStatus1);
  QLabel* done = Label(*m_sheet, kCtlDone1);
  m_sheet->SetControlText(kCtlStatus1, QStringLiteral("Check serial port status ..."));
  m_sheet->ShowControl(kCtlStatus1, true);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(status)->role(), QAccessible::StaticText);
  ASSERT_FALSE(EventsFor(status, QAccessible::NameChanged).empty());
  EXPECT_EQ(EventsFor(status, QAccessible::NameChanged).back().name, "Check serial port status ...");
  m_sheet->ShowControl(kCtlDone1, true);
  EXPECT_EQ(done->text(), "Done");
  EXPECT_EQ(Name(done), "Serial port check done");
  EXPECT_FALSE(EventsFor(done, QAccessible::NameChanged).empty());
  // The same mark names the step its line shows next.
  m_sheet->ShowControl(kCtlDone1, false);
  m_sheet->SetControlText(kCtlStatus1, QStringLiteral("Synchronizing STBs ...\nPlease reset target!"));
  m_sheet->ShowControl(kCtlDone1, true);
  EXPECT_EQ(Name(done), "Synchronisation done");

  // The Burn page's outcome texts carry their text from the start; they are
  // announced as they appear.
  uitest::Click(SheetButton(*m_sheet, 12323));
  m_sheet->SetActivePage(kPageBurn);
  g_events.clear();
  m_sheet->ShowControl(kCtlBurnFailure, true);
  QLabel* burnFailure = Label(*m_sheet, kCtlBurnFailure);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(burnFailure)->role(), QAccessible::AlertMessage);
  EXPECT_EQ(EventsFor(burnFailure, QAccessible::Alert).size(), 1u);
  m_sheet->ShowControl(kCtlBurnFailure, false);
  m_sheet->ShowControl(kCtlBurnSuccess, true);
  QLabel* success = Label(*m_sheet, kCtlBurnSuccess);
  ASSERT_FALSE(EventsFor(success, QAccessible::NameChanged).empty());
  EXPECT_EQ(EventsFor(success, QAccessible::NameChanged).back().name, success->text());
}

}  // namespace
