#include "ui/configure_page.h"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QUrl>

#include "link/port_table.h"
#include "link/serial_port.h"
#include "operations/firmware_check.h"
#include "operations/firmware_listing.h"
#include "ui/wizard_sheet.h"

namespace stbflash {

namespace {

// Page layout in dialog units (left edges and widths of the controls).
constexpr int kContentLeft = 112;
constexpr int kComboWidth = 49;
constexpr int kOperationWidth = 98;
constexpr int kFileWidth = 114;
constexpr int kBrowseWidth = 30;

QLabel* NewLabel(const QString& text, QWidget* parent, const char* id = nullptr) {
  auto* label = new QLabel(text, parent);
  if (id) label->setObjectName(QString::fromLatin1(id));
  return label;
}

template <typename List = QComboBox>
List* NewList(const char* id, QWidget* parent) {
  auto* list = new List(parent);
  list->setObjectName(QString::fromLatin1(id));
  list->setMaxVisibleItems(10);
  return list;
}

// What the port list calls a device: the name under /dev/, which is what
// the user knows the port by.
QString PortLabel(const std::string& path) {
  QString label = QString::fromStdString(path);
  if (label.startsWith(QStringLiteral("/dev/"))) label.remove(0, 5);
  return label;
}

std::string g_strPortDescriptionRoot;

const QString kDescriptionDash = QStringLiteral(" \u2014 ");

}  // namespace

void CPortList::AddPort(const std::string& path, const QString& description) {
  const QString name = PortLabel(path);
  const QString whole = QString::fromStdString(path);
  addItem(description.isEmpty() ? name : name + kDescriptionDash + description);
  const int index = count() - 1;
  setItemData(index, whole, kPathRole);
  setItemData(index, name, kNameRole);
  const QString full = description.isEmpty() ? whole : whole + kDescriptionDash + description;
  setItemData(index, full, Qt::ToolTipRole);
  setItemData(index, full, Qt::AccessibleDescriptionRole);
  if (index == currentIndex()) setToolTip(full);
}

std::string CPortList::PortPath(int index) const {
  return QFile::encodeName(itemData(index, kPathRole).toString()).toStdString();
}

int CPortList::TextWidth() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  // The style draws the text one pixel in from either side of the field.
  return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this).width() - 2;
}

QString CPortList::ShownText() const {
  const QString entry = currentText();
  const QFontMetrics metrics = fontMetrics();
  const int width = TextWidth();
  if (metrics.horizontalAdvance(entry) <= width) return entry;
  const QString name = itemData(currentIndex(), kNameRole).toString();
  const QString ellipsis(QChar(0x2026));
  if (entry != name && metrics.horizontalAdvance(name + kDescriptionDash + ellipsis) <= width) {
    return metrics.elidedText(entry, Qt::ElideRight, width);
  }
  return metrics.elidedText(name, Qt::ElideMiddle, width);
}

void CPortList::paintEvent(QPaintEvent*) {
  // QComboBox's own painting, with the text shortened as above rather than
  // cut off at the field's end.
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  if (currentIndex() >= 0) option.currentText = ShownText();
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

CMyPropertyPage1::CMyPropertyPage1(CMyPropertySheet& sheet) : CWizardPage(sheet), m_state(sheet.Run().Settings()) {
  SetDefaults();
  QBoxLayout* content = BuildFrame(kContentLeft);
  content->addSpacing(m_dlu.Y(8));
  BuildComGroup(content);
  content->addSpacing(m_dlu.Y(7));
  BuildFileRows(content);
  content->addStretch(1);

  for (int rate : kRateTable) m_rate->addItem(QString::number(rate));
  for (const char* name : kParityNames) m_parity->addItem(QString::fromLatin1(name));
  m_operation->addItems({QStringLiteral("Upgrade"), QStringLiteral("Data dump")});

  // Only the operator's choices count as selection changes, not the
  // selections that the page itself makes while refreshing its controls.
  connect(m_port, &QComboBox::activated, this, &CMyPropertyPage1::OnPortSelChange);
  connect(m_rate, &QComboBox::activated, this, &CMyPropertyPage1::OnRateSelChange);
  connect(m_parity, &QComboBox::activated, this, &CMyPropertyPage1::OnParitySelChange);
  connect(m_operation, &QComboBox::activated, this, &CMyPropertyPage1::OnOperationSelChange);
  connect(m_browse, &QPushButton::clicked, this, &CMyPropertyPage1::OnBrowse);

  // Files dropped on the field land on the page, which checks them.
  setAcceptDrops(true);
  m_file->setAcceptDrops(false);

  OnInitDialog();
}

void CMyPropertyPage1::SetDefaults() {
  // Every wizard starts from the defaults: nothing of an earlier start is
  // kept. The project folder is not a choice of the page: it stays as the
  // command line or the program's folder set it.
  m_state.m_nPortSel = 0;
  m_state.m_strPortPath.clear();
  m_state.m_nBaudRate = 115200;
  m_state.m_nParity = kParityEven;
  m_state.m_nBootChunkSize = 0;
  m_state.m_nOperation = 0;
  m_state.m_strFileName.clear();
  m_nPortIndex = 0;
  m_nRateIndex = 12;
  m_nParityIndex = 1;
  m_state.m_bIncludeBoot = 0;
}

// Each label names its control for screen readers; the group box's title
// does not count as a name there.
void CMyPropertyPage1::BuildComGroup(QBoxLayout* content) {
  auto* group = new QGroupBox(QStringLiteral("Com Setting"), this);
  auto* comGrid = new QGridLayout(group);
  comGrid->setContentsMargins(m_dlu.X(6), m_dlu.Y(8), m_dlu.X(10), m_dlu.Y(8));
  comGrid->setHorizontalSpacing(m_dlu.X(4));
  comGrid->setVerticalSpacing(m_dlu.Y(7));
  m_port = NewList<CPortList>("1039", group);
  m_rate = NewList("1040", group);
  m_parity = NewList("1041", group);
  for (QComboBox* list : {static_cast<QComboBox*>(m_port), m_rate, m_parity})
    list->setMinimumWidth(m_dlu.X(kComboWidth));
  // Device paths can be long: the list keeps its size and shortens them
  // (CPortList); an open list narrower than its entries shortens them in
  // their middle too.
  m_port->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  m_port->setMinimumContentsLength(10);
  m_port->view()->setTextElideMode(Qt::ElideMiddle);
  connect(m_port, &QComboBox::currentIndexChanged, m_port,
          [this](int index) { m_port->setToolTip(m_port->itemData(index, Qt::ToolTipRole).toString()); });
  QLabel* portLabel = NewLabel(QStringLiteral("&Port"), group);
  QLabel* rateLabel = NewLabel(QStringLiteral("&Bits Rate"), group);
  QLabel* parityLabel = NewLabel(QStringLiteral("Pa&rity"), group);
  comGrid->addWidget(portLabel, 0, 0);
  comGrid->addWidget(m_port, 0, 1);
  comGrid->setColumnMinimumWidth(2, m_dlu.X(8));
  comGrid->setColumnStretch(2, 1);
  comGrid->addWidget(rateLabel, 0, 3);
  comGrid->addWidget(m_rate, 0, 4);
  comGrid->addWidget(parityLabel, 1, 0);
  comGrid->addWidget(m_parity, 1, 1);
  content->addWidget(group);
  SetBuddy(portLabel, m_port, QStringLiteral("Serial port the box is connected to"));
  SetBuddy(rateLabel, m_rate, QStringLiteral("Bit rate of the serial line"));
  SetBuddy(parityLabel, m_parity, QStringLiteral("Parity of the serial line"));
}

void CMyPropertyPage1::BuildFileRows(QBoxLayout* content) {
  auto* grid = new QGridLayout;
  grid->setContentsMargins(m_dlu.X(1), 0, m_dlu.X(4), 0);
  grid->setHorizontalSpacing(m_dlu.X(5));
  grid->setVerticalSpacing(m_dlu.Y(6));
  m_operation = NewList("1005", this);
  m_operation->setMinimumWidth(m_dlu.X(kOperationWidth));
  m_file = new QLineEdit(this);
  m_file->setObjectName(QStringLiteral("1008"));
  m_file->setMinimumWidth(m_dlu.X(kFileWidth));
  m_browse = new QPushButton(QStringLiteral("Browse"), this);
  m_browse->setObjectName(QStringLiteral("1009"));
  m_browse->setMinimumWidth(m_dlu.X(kBrowseWidth));
  m_includeBoot = new QCheckBox(QStringLiteral("&Include Bootloader"), this);
  m_includeBoot->setObjectName(QStringLiteral("1001"));
  QLabel* operationLabel = NewLabel(QStringLiteral("&Operate Mode"), this);
  QLabel* fileLabel = NewLabel(QStringLiteral("&File"), this, "1028");
  grid->addWidget(operationLabel, 0, 0);
  grid->addWidget(m_operation, 0, 1, Qt::AlignLeft);
  grid->addWidget(fileLabel, 1, 0);
  grid->addWidget(m_file, 1, 1);
  grid->addWidget(m_browse, 1, 2);
  grid->addWidget(m_includeBoot, 2, 1, 1, 2);
  grid->setColumnStretch(1, 1);
  content->addLayout(grid);
  SetBuddy(operationLabel, m_operation,
           QStringLiteral("Upgrade writes a firmware file to the box's flash; Data dump reads the flash into a file"));
  SetBuddy(fileLabel, m_file, QStringLiteral("Firmware file to upgrade with, or file to dump the flash into"));
  SetAccessible(m_browse, QStringLiteral("Browse"), QStringLiteral("Chooses the file in a file dialog"));
  SetAccessible(m_includeBoot, QStringLiteral("Include Bootloader"),
                QStringLiteral("Upgrade only: also writes the firmware's boot-loader chunk to the flash"));
}

void CMyPropertyPage1::SetPortDescriptionRoot(const std::string& root) { g_strPortDescriptionRoot = root; }

// The one local file of a drag, when it can be an upgrade's firmware: an
// existing file that is not a folder, in Upgrade mode (a dump's file is
// chosen with the Save As dialog, which asks before replacing one).
QString CMyPropertyPage1::DroppedFirmware(const QMimeData* data) const {
  if (!data || !data->hasUrls() || data->urls().size() != 1 || m_operation->currentIndex() != 0) return QString();
  const QUrl url = data->urls().first();
  if (!url.isLocalFile()) return QString();
  const QFileInfo file(url.toLocalFile());
  return file.exists() && !file.isDir() ? file.absoluteFilePath() : QString();
}

void CMyPropertyPage1::dragEnterEvent(QDragEnterEvent* event) {
  if (DroppedFirmware(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

void CMyPropertyPage1::dropEvent(QDropEvent* event) {
  const QString path = DroppedFirmware(event->mimeData());
  if (path.isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // As a file chosen with Browse: the field shows it, Next is enabled, and
  // Next checks it.
  DoDataExchange(true);
  m_state.m_strFileName = QFile::encodeName(path).toStdString();
  m_sheet.EnableButton(kButtonNext, true);
  DoDataExchange(false);
}

void CMyPropertyPage1::OnInitDialog() {
  DoDataExchange(false);
  // The port list is the port table: the device named on the command line
  // first, then the serial devices found; entry n opens port number n + 1.
  std::vector<std::string> ports = PortTable();
  for (std::size_t i = 0; i < ports.size() && i < static_cast<std::size_t>(kMaxPorts); ++i) {
    m_port->AddPort(ports[i], QString::fromStdString(PortDescription(ports[i], g_strPortDescriptionRoot)));
  }
  m_port->setCurrentIndex(0);
  OnPortSelChange(m_port->count() > 0 ? 0 : -1);
  m_rate->setCurrentIndex(12);
}

void CMyPropertyPage1::DoDataExchange(bool save) {
  if (save) {
    m_state.m_nOperation = m_operation->currentIndex();
    m_state.m_strFileName = QFile::encodeName(m_file->text()).toStdString();
    m_nPortIndex = m_port->currentIndex();
    m_nRateIndex = m_rate->currentIndex();
    m_nParityIndex = m_parity->currentIndex();
    m_state.m_bIncludeBoot = m_includeBoot->isChecked() ? 1 : 0;
  } else {
    m_operation->setCurrentIndex(m_state.m_nOperation);
    m_file->setText(QFile::decodeName(QByteArray::fromStdString(m_state.m_strFileName)));
    m_port->setCurrentIndex(m_nPortIndex);
    m_rate->setCurrentIndex(m_nRateIndex);
    m_parity->setCurrentIndex(m_nParityIndex);
    m_includeBoot->setChecked(m_state.m_bIncludeBoot != 0);
  }
}

void CMyPropertyPage1::OnPortSelChange(int index) {
  if (index < 0) return;
  m_state.m_nPortSel = index;
  // The device the entry names, as listed: the run opens this path even if
  // the port table changes before it starts.
  m_state.m_strPortPath = m_port->PortPath(index);
}

void CMyPropertyPage1::OnRateSelChange(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kRateTable))) return;
  m_nRateIndex = index;
  m_state.m_nBaudRate = kRateTable[index];
}

void CMyPropertyPage1::OnParitySelChange(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kParityTable))) return;
  m_nParityIndex = index;
  m_state.m_nParity = kParityTable[index];
}

void CMyPropertyPage1::OnOperationSelChange(int) {
  DoDataExchange(true);
  m_includeBoot->setEnabled(m_state.m_nOperation == 0);
}

void CMyPropertyPage1::OnBrowse() {
  DoDataExchange(true);
  const bool upgrade = m_state.m_nOperation == 0;
  QFileDialog dialog(&m_sheet);
  dialog.setAcceptMode(upgrade ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog.setFileMode(upgrade ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QStringLiteral("abs"));
  // "All Files" matches every name: "*" is what "*.*" means on the system
  // these filters come from (there it also matches names without a dot).
  dialog.setNameFilters(
      {QStringLiteral("Binary Files(*.abs)"), QStringLiteral("Binary Files(*.bin)"), QStringLiteral("All Files (*)")});
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  DoDataExchange(true);
  m_state.m_strFileName = QFile::encodeName(dialog.selectedFiles().first()).toStdString();
  if (!upgrade) m_strSaveAsChoice = m_state.m_strFileName;
  m_sheet.EnableButton(kButtonNext, true);
  DoDataExchange(false);
}

void CMyPropertyPage1::OnSetActive() {
  m_sheet.EnableButton(kButtonBack, false);
  m_sheet.EnableButton(kButtonNext, !m_state.m_strFileName.empty());
  m_sheet.EnableButton(kButtonFinish, false);
  m_sheet.EnableButton(kButtonCancel, false);
  m_sheet.SetTitleStep(QStringLiteral(" - Step 1: Configure"));
  // Coming back from a later page the controls show the settings again (a
  // failed dump may have cleared the file name).
  if (!m_bFirstActive) DoDataExchange(false);
  m_bFirstActive = false;
}

int CMyPropertyPage1::OnWizardNext() {
  if (!CheckPage()) {
    m_sheet.EnableButton(kButtonNext, false);
    return kStay;
  }
  // No to the replace question keeps Next: the operator may type another
  // name and go on.
  if (!ConfirmDumpOverwrite()) return kStay;
  return kPageTransfer;
}

// A dump replaces its file whole. The Save As dialog asks before it lets the
// operator pick an existing file; a name typed into the field, or the
// firmware file left there from the Upgrade mode, is asked about here, with
// the dialog's own question.
bool CMyPropertyPage1::ConfirmDumpOverwrite() {
  if (m_state.m_nOperation == 0 || m_state.m_strFileName == m_strSaveAsChoice) return true;
  const QFileInfo file(QFile::decodeName(QByteArray::fromStdString(m_state.m_strFileName)));
  // A folder is not replaced: the dump reports that it cannot open it.
  if (!file.exists() || file.isDir()) return true;
  return m_sheet.ShowMessage(QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(file.fileName()),
                             QStringLiteral("Save As"), kIconExclamation, kMbYesNo, true) == kAnswerYes;
}

bool CMyPropertyPage1::CheckPage() {
  DoDataExchange(true);
  if (m_state.m_strFileName.empty()) {
    m_sheet.ShowMessage(QStringLiteral("Please enter bin file name to upgrade(dump)!"), QStringLiteral("Warning"),
                        kIconExclamation, kMbOk);
    return false;
  }
  // The dump file is created by the dump itself.
  if (m_state.m_nOperation != 0) return true;
  for (std::uint32_t id : {kBootChunkId, kAltBootChunkId}) {
    std::uint32_t size = 0;
    if (FindFileChunk(m_state.m_strFileName, id, &size)) {
      m_state.m_nBootChunkSize = static_cast<int>(size);
      return true;
    }
  }
  // The box's details say why, as `stbflash check` does.
  const QString why = QString::fromStdString(WrongFileReason(m_state.m_strFileName));
  m_sheet.ShowMessage(QStringLiteral("Wrong file!"), QString::fromLatin1(CMyPropertySheet::kProgramName), kIconNone,
                      kMbOk, false, QFile::decodeName(QByteArray::fromStdString(m_state.m_strFileName)) + ": " + why);
  return false;
}

}  // namespace stbflash
