// Construction of the main window: controls, captions, places and sizes.
#include "UnitMain.h"

#include "Converter/MainJob.h"
#include "Converter/ZEraziVIV.h"
#include "ImageBox.h"
#include "UnitConst.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

namespace pivora {

namespace {

QFont FormFont() {
  QFont f;
  f.setStyleHint(QFont::SansSerif);
  f.setFamily(f.defaultFamily());
  f.setPointSize(8);
  return f;
}

void Paint(QWidget* w, const QColor& colour) {
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, colour);
  w->setPalette(p);
}

// The contact button's picture: a small envelope.
QIcon ContactIcon() {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(40, 90, 170), 1.2));
  p.setBrush(QColor(250, 250, 250));
  p.drawRect(QRectF(1.5, 3.5, 13, 9));
  p.drawLine(QPointF(1.5, 3.5), QPointF(8, 9));
  p.drawLine(QPointF(14.5, 3.5), QPointF(8, 9));
  return QIcon(pm);
}

}  // namespace

TfrmMain::TfrmMain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      FConverter(std::make_unique<TZEraziVIV>()) {
  QApplication::setApplicationName(text::AppTitle);
  setWindowTitle(QString(text::MainCaptionFormat).arg(text::AppVersion));
  setFont(FormFont());
  setFixedSize(747, 528);
  if (const QScreen* screen = QApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  InstallDefaultShell();
  BuildForm();
  ReadConfig();
  FOutputFolder = edtOutPath->text();
  WireConverterEvents();
  setAcceptDrops(true);
  bbAdd->setFocus();
  UpdateActions();
}

void TfrmMain::BindButton(QPushButton* button, QAction* action) {
  button->setText(action->text());
  button->setEnabled(action->isEnabled());
  connect(action, &QAction::changed, button, [button, action] {
    button->setEnabled(action->isEnabled());
  });
  connect(button, &QPushButton::clicked, this, [this, action] { RunAction(action); });
}

void TfrmMain::BuildForm() {
  actAdd = new QAction(text::AddCaption, this);
  actAdd->setObjectName("actAdd");
  connect(actAdd, &QAction::triggered, this, &TfrmMain::actAddExecute);
  actRemove = new QAction(text::RemoveCaption, this);
  actRemove->setObjectName("actRemove");
  connect(actRemove, &QAction::triggered, this, &TfrmMain::actRemoveExecute);
  actSettings = new QAction(text::SettingsCaption, this);
  actSettings->setObjectName("actSettings");
  connect(actSettings, &QAction::triggered, this, &TfrmMain::actSettingsExecute);
  actBrowse = new QAction(text::BrowseCaption, this);
  actBrowse->setObjectName("actBrowse");
  connect(actBrowse, &QAction::triggered, this, &TfrmMain::actBrowseExecute);

  bbAdd = new QPushButton(this);
  bbAdd->setObjectName("bbAdd");
  bbAdd->setGeometry(10, 3, 80, 24);
  BindButton(bbAdd, actAdd);
  bbRemove = new QPushButton(this);
  bbRemove->setObjectName("bbRemove");
  bbRemove->setGeometry(95, 3, 80, 24);
  BindButton(bbRemove, actRemove);
  bbSettings = new QPushButton(this);
  bbSettings->setObjectName("bbSettings");
  bbSettings->setGeometry(180, 3, 80, 24);
  BindButton(bbSettings, actSettings);

  BuildContactMenu();
  BuildInputPanel();
  BuildOutputGroup();
  BuildConvertGroup();
}

void TfrmMain::BuildContactMenu() {
  tbMenu = new QToolBar(text::MenuCaption, this);
  tbMenu->setObjectName("tbMenu");
  tbMenu->setGeometry(700, 3, 40, 24);
  tbMenu->setMovable(false);
  tbMenu->setFloatable(false);
  tbMenu->setStyleSheet("QToolBar { border: 0px; }");
  tbContact = new QToolButton(tbMenu);
  tbContact->setObjectName("tbContact");
  tbContact->setText(text::ContactCaption);
  tbContact->setToolTip(text::ContactCaption);
  tbContact->setIcon(ContactIcon());
  tbContact->setToolButtonStyle(Qt::ToolButtonIconOnly);
  tbContact->setAutoRaise(true);
  tbContact->setCursor(Qt::PointingHandCursor);
  tbContact->installEventFilter(this);
  tbMenu->addWidget(tbContact);

  pmContact = new QMenu(this);
  pmContact->setObjectName("pmContact");
  connect(pmContact->addAction(text::OurSite), &QAction::triggered, this, &TfrmMain::pmOurSiteClick);
  connect(pmContact->addAction(text::Email), &QAction::triggered, this, &TfrmMain::pmEmailClick);
  connect(pmContact->addAction(text::News), &QAction::triggered, this, &TfrmMain::pmNewsClick);
}

void TfrmMain::BuildInputPanel() {
  panInput = new QFrame(this);
  panInput->setObjectName("panInput");
  panInput->setGeometry(10, 30, 725, 327);
  Paint(panInput, Qt::white);

  lvInput = new QTreeWidget(panInput);
  lvInput->setObjectName("lvInput");
  lvInput->setGeometry(0, 0, 725, 37);
  lvInput->setColumnCount(1);
  lvInput->setHeaderLabels({text::InputColumn});
  lvInput->header()->setStretchLastSection(false);
  lvInput->header()->resizeSection(0, 720);
  lvInput->header()->setSectionsClickable(false);
  lvInput->setRootIsDecorated(false);
  lvInput->setItemsExpandable(false);
  lvInput->setUniformRowHeights(true);
  lvInput->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvInput->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvInput->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvInput->setStyleSheet("QTreeView::item { border-bottom: 1px solid #d8d8d8; }");
  lvInput->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  panFront = new QWidget(panInput);
  panFront->setObjectName("panFront");
  panFront->setGeometry(0, 37, 725, 290);

  panLeftScree = new QFrame(panFront);
  panLeftScree->setObjectName("panLeftScree");
  panLeftScree->setGeometry(1, 0, 360, 290);
  Paint(panLeftScree, Qt::black);
  imgLeftScree = new TImageBox(panLeftScree, /*stretch=*/true);
  imgLeftScree->setObjectName("imgLeftScree");
  imgLeftScree->setGeometry(2, 2, 356, 286);

  panRightScree = new QFrame(panFront);
  panRightScree->setObjectName("panRightScree");
  panRightScree->setGeometry(364, 0, 360, 290);
  panRightScree->setEnabled(false);
  Paint(panRightScree, Qt::black);
  imgRightScree = new TImageBox(panRightScree, /*stretch=*/false);
  imgRightScree->setObjectName("imgRightScree");
  imgRightScree->setGeometry(2, 2, 356, 286);

  // Covers the thumbnails while the list is empty.
  panBack = new QFrame(panInput);
  panBack->setObjectName("panBack");
  panBack->setGeometry(0, 37, 725, 290);
  Paint(panBack, Qt::white);
  QPalette grey = panBack->palette();
  grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
  auto* title = new QLabel(text::GettingStarted, panBack);
  QFont big = font();
  big.setPointSize(14);
  big.setBold(true);
  title->setFont(big);
  title->setPalette(grey);
  title->setGeometry(180, 70, 400, 30);
  int y = 115;
  for (const char* line : {text::Step1, text::Step2, text::Step3}) {
    auto* l = new QLabel(line, panBack);
    QFont f = font();
    f.setPointSize(10);
    l->setFont(f);
    l->setPalette(grey);
    l->setGeometry(200, y, 420, 22);
    y += 30;
  }
}

void TfrmMain::BuildOutputGroup() {
  gbOutput = new QGroupBox(text::OutputGroupCaption, this);
  gbOutput->setObjectName("gbOutput");
  gbOutput->setGeometry(10, 367, 725, 80);

  cbPresets = new QComboBox(gbOutput);
  cbPresets->setObjectName("cbPresets");
  cbPresets->setGeometry(12, 20, 260, 22);
  for (int i = 0; i < PresetCount; ++i) cbPresets->addItem(QString::fromUtf8(PresetCaptions[i]));
  cbPresets->setCurrentIndex(0);
  connect(cbPresets, &QComboBox::activated, this, &TfrmMain::cbPresetsChange);

  edtOutPath = new QLineEdit(gbOutput);
  edtOutPath->setObjectName("edtOutPath");
  edtOutPath->setGeometry(12, 49, 600, 22);
  edtOutPath->setEnabled(false);
  QPalette face = edtOutPath->palette();
  face.setColor(QPalette::Disabled, QPalette::Base, face.color(QPalette::Button));
  edtOutPath->setPalette(face);

  bbBrowse = new QPushButton(gbOutput);
  bbBrowse->setObjectName("bbBrowse");
  bbBrowse->setGeometry(622, 48, 90, 24);
  BindButton(bbBrowse, actBrowse);
}

void TfrmMain::BuildConvertGroup() {
  gbConvert = new QGroupBox(text::ConvertGroupCaption, this);
  gbConvert->setObjectName("gbConvert");
  gbConvert->setGeometry(10, 459, 725, 58);

  pbProgress = new QProgressBar(gbConvert);
  pbProgress->setObjectName("pbProgress");
  pbProgress->setGeometry(12, 20, 602, 12);
  pbProgress->setRange(0, 100);
  pbProgress->setValue(0);
  pbProgress->setTextVisible(false);

  labProgress = new QLabel(gbConvert);
  labProgress->setObjectName("labProgress");
  labProgress->setGeometry(12, 36, 400, 16);

  bbPause = new QPushButton(text::PauseCaption, gbConvert);
  bbPause->setObjectName("bbPause");
  bbPause->setGeometry(562, 35, 52, 20);
  bbPause->setProperty("Tag", 0);
  bbPause->hide();
  connect(bbPause, &QPushButton::clicked, this, &TfrmMain::bbPauseClick);

  bbConvert = new QPushButton(text::ConvertCaption, gbConvert);
  bbConvert->setObjectName("bbConvert");
  bbConvert->setGeometry(625, 15, 90, 35);
  bbConvert->setProperty("Tag", 0);
  connect(bbConvert, &QPushButton::clicked, this, &TfrmMain::bbConvertClick);
}

}  // namespace pivora
