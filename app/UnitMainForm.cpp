// Construction of the main window: controls, captions, places and sizes.
#include "UnitMain.h"

#include "Converter/MainJob.h"
#include "Converter/ZEraziVIV.h"
#include "FormTools.h"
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
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

namespace pivora {

namespace {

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

// The list's grid lines, drawn under each row after the row itself, so the
// row keeps the style's own look: a selected row shows in the platform's
// selection colours, light or dark theme alike.
class TGridLineDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    painter->save();
    painter->setPen(option.palette.color(QPalette::Midlight));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->restore();
  }
};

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

QPushButton* TfrmMain::BindButton(QPushButton* button, QAction* action) {
  button->setText(action->text());
  button->setEnabled(action->isEnabled());
  connect(action, &QAction::changed, button, [button, action] {
    button->setEnabled(action->isEnabled());
  });
  connect(button, &QPushButton::clicked, this, [this, action] { RunAction(action); });
  return button;
}

QAction* TfrmMain::NewAction(const char* caption, const char* name, void (TfrmMain::*execute)()) {
  auto* action = new QAction(caption, this);
  action->setObjectName(name);
  connect(action, &QAction::triggered, this, execute);
  return action;
}

void TfrmMain::BuildForm() {
  actAdd = NewAction(text::AddCaption, "actAdd", &TfrmMain::actAddExecute);
  actRemove = NewAction(text::RemoveCaption, "actRemove", &TfrmMain::actRemoveExecute);
  actSettings = NewAction(text::SettingsCaption, "actSettings", &TfrmMain::actSettingsExecute);
  actBrowse = NewAction(text::BrowseCaption, "actBrowse", &TfrmMain::actBrowseExecute);

  bbAdd = BindButton(Place(new QPushButton(this), "bbAdd", 10, 3, 80, 24), actAdd);
  bbRemove = BindButton(Place(new QPushButton(this), "bbRemove", 95, 3, 80, 24), actRemove);
  bbSettings = BindButton(Place(new QPushButton(this), "bbSettings", 180, 3, 80, 24), actSettings);

  BuildContactMenu();
  BuildInputPanel();
  BuildOutputGroup();
  BuildConvertGroup();
}

void TfrmMain::BuildContactMenu() {
  tbMenu = Place(new QToolBar(text::MenuCaption, this), "tbMenu", 700, 3, 40, 24);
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
  panInput = Place(new QFrame(this), "panInput", 10, 30, 725, 327);
  SetColour(panInput, QPalette::Window, Qt::white);

  lvInput = Place(new QTreeWidget(panInput), "lvInput", 0, 0, 725, 37);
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
  lvInput->setItemDelegate(new TGridLineDelegate(lvInput));
  lvInput->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  panFront = Place(new QWidget(panInput), "panFront", 0, 37, 725, 290);

  panLeftScree = Place(new QFrame(panFront), "panLeftScree", 1, 0, 360, 290);
  SetColour(panLeftScree, QPalette::Window, Qt::black);
  imgLeftScree = Place(new TImageBox(panLeftScree, TPictureFit::pfStretch), "imgLeftScree", 2, 2, 356, 286);

  panRightScree = Place(new QFrame(panFront), "panRightScree", 364, 0, 360, 290);
  panRightScree->setEnabled(false);
  SetColour(panRightScree, QPalette::Window, Qt::black);
  imgRightScree = Place(new TImageBox(panRightScree, TPictureFit::pfFit), "imgRightScree", 2, 2, 356, 286);

  // Covers the thumbnails while the list is empty.
  panBack = Place(new QFrame(panInput), "panBack", 0, 37, 725, 290);
  SetColour(panBack, QPalette::Window, Qt::white);
  // The labels take their grey text from the panel.
  SetColour(panBack, QPalette::WindowText, QColor(128, 128, 128));
  auto* title = new QLabel(text::GettingStarted, panBack);
  QFont big = font();
  big.setPointSize(14);
  big.setBold(true);
  title->setFont(big);
  title->setGeometry(180, 70, 400, 30);
  int y = 115;
  for (const char* line : {text::Step1, text::Step2, text::Step3}) {
    auto* l = new QLabel(line, panBack);
    QFont f = font();
    f.setPointSize(10);
    l->setFont(f);
    l->setGeometry(200, y, 420, 22);
    y += 30;
  }
}

void TfrmMain::BuildOutputGroup() {
  gbOutput = Place(new QGroupBox(text::OutputGroupCaption, this), "gbOutput", 10, 367, 725, 80);

  cbPresets = Place(new QComboBox(gbOutput), "cbPresets", 12, 20, 260, 22);
  for (int i = 0; i < PresetCount; ++i) cbPresets->addItem(QString::fromUtf8(PresetCaptions[i]));
  cbPresets->setCurrentIndex(0);
  connect(cbPresets, &QComboBox::activated, this, &TfrmMain::cbPresetsChange);

  edtOutPath = Place(new QLineEdit(gbOutput), "edtOutPath", 12, 49, 600, 22);
  edtOutPath->setEnabled(false);
  QPalette face = edtOutPath->palette();
  face.setColor(QPalette::Disabled, QPalette::Base, face.color(QPalette::Button));
  edtOutPath->setPalette(face);

  bbBrowse = BindButton(Place(new QPushButton(gbOutput), "bbBrowse", 622, 48, 90, 24), actBrowse);
}

void TfrmMain::BuildConvertGroup() {
  gbConvert = Place(new QGroupBox(text::ConvertGroupCaption, this), "gbConvert", 10, 459, 725, 58);

  pbProgress = Place(new QProgressBar(gbConvert), "pbProgress", 12, 20, 602, 12);
  pbProgress->setRange(0, 100);
  pbProgress->setValue(0);
  pbProgress->setTextVisible(false);

  // Wide enough for a finished output's path; the Pause button beside it is
  // hidden whenever that path shows.
  labProgress = Place(new QLabel(gbConvert), "labProgress", 12, 36, 540, 16);
  labProgress->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  connect(labProgress, &QLabel::linkActivated, this, [this](const QString& link) { OpenOnDesktop(QUrl(link)); });

  bbPause = Place(new QPushButton(text::PauseCaption, gbConvert), "bbPause", 562, 35, 52, 20);
  bbPause->setProperty("Tag", 0);
  bbPause->hide();
  connect(bbPause, &QPushButton::clicked, this, &TfrmMain::bbPauseClick);

  bbConvert = Place(new QPushButton(text::ConvertCaption, gbConvert), "bbConvert", 625, 15, 90, 35);
  bbConvert->setProperty("Tag", 0);
  connect(bbConvert, &QPushButton::clicked, this, &TfrmMain::bbConvertClick);
}

}  // namespace pivora
