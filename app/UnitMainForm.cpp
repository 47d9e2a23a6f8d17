// Construction of the main window: controls, captions and their layout.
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
#include <QBoxLayout>
#include <QGridLayout>
#include <QKeySequence>
#include <QLayout>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

namespace pivora {

namespace {

// The contact button's picture: a small envelope.
QIcon ContactIcon() {
  // The pixmap is 16 by 16, the icon size the contact toolbar uses, and starts transparent so only
  // the envelope's own strokes show around it.
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel coordinates below, drawn with antialiasing, keep the thin outline from smearing
  // across two pixel rows.
  p.setPen(QPen(QColor(40, 90, 170), 1.2));
  p.setBrush(QColor(250, 250, 250));
  // The body spans x from 1.5 to 14.5 and y from 3.5 to 12.5; the two lines that follow run from
  // its top corners to the centre point (8, 9) and draw the flap as a V.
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
  // The style paints the row first and the line goes on top of it; save and restore keep the
  // changed pen from reaching whatever the same painter draws next.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    painter->save();
    // Midlight comes from the current palette, so the grid line follows a light or dark theme like
    // the row does.
    painter->setPen(option.palette.color(QPalette::Midlight));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->restore();
  }
};

// A black frame that holds one thumbnail with a thin border.
QFrame* ScreenFrame(QWidget* parent, const char* name) {
  auto* frame = Named(new QFrame(parent), name);
  SetColour(frame, QPalette::Window, Qt::black);
  auto* layout = new QVBoxLayout(frame);
  // The 2-pixel margins leave a band of the frame showing around the image inside; that band is
  // the thin border.
  layout->setContentsMargins(2, 2, 2, 2);
  return frame;
}

}  // namespace

// The converter is built in the initialiser list, before the body runs, so every step below can
// already reach it.
TfrmMain::TfrmMain(QWidget* parent) : QWidget(parent, Qt::Window), FConverter(std::make_unique<TZEraziVIV>()) {
  QApplication::setApplicationName(text::AppTitle);
  setWindowTitle(QString(text::MainCaptionFormat).arg(text::AppVersion));
  setFont(FormFont());

  // The shell hooks go in first, because message boxes and the sound are reached through them.
  InstallDefaultShell();
  BuildForm();
  OpenAtDefaultSize(*this, DefaultSize);
  // Reading the settings needs the controls built by BuildForm, since it writes the saved output
  // folder into edtOutPath.
  ReadConfig();
  // The folder is taken from the edit only after ReadConfig has filled it, either with the saved
  // value or with the default folder.
  FOutputFolder = edtOutPath->text();
  WireConverterEvents();
  setAcceptDrops(true);
  bbAdd->setFocus();
  // Runs last, once the list and every action exist.
  UpdateActions();
}

// The button copies the action's caption and enabled state once; afterwards only the enabled state
// keeps following the action. For example, SetConvertingState disabling actRemove greys out
// bbRemove too.
QPushButton* TfrmMain::BindButton(QPushButton* button, QAction* action) {
  button->setText(action->text());
  button->setEnabled(action->isEnabled());
  // QAction::changed also fires for other changes, but this handler copies only the enabled state.
  connect(action, &QAction::changed, button, [button, action] {
    button->setEnabled(action->isEnabled());
  });
  connect(button, &QPushButton::clicked, this, [this, action] { RunAction(action); });
  return button;
}

// The action is parented to the window, so it lives as long as the window; the bool that triggered
// carries is dropped, since the handler takes no arguments.
QAction* TfrmMain::NewAction(const char* caption, const char* name, void (TfrmMain::*execute)()) {
  auto* action = new QAction(caption, this);
  action->setObjectName(name);
  connect(action, &QAction::triggered, this, execute);
  return action;
}

void TfrmMain::BuildForm() {
  // The actions must exist before BindButton reads their captions and states.
  actAdd = NewAction(text::AddCaption, "actAdd", &TfrmMain::actAddExecute);
  actRemove = NewAction(text::RemoveCaption, "actRemove", &TfrmMain::actRemoveExecute);
  actSettings = NewAction(text::SettingsCaption, "actSettings", &TfrmMain::actSettingsExecute);
  actBrowse = NewAction(text::BrowseCaption, "actBrowse", &TfrmMain::actBrowseExecute);
  // The window's own keys; the buttons' mnemonics come with their captions.
  actAdd->setShortcut(QKeySequence::Open);
  actRemove->setShortcut(QKeySequence::Delete);
  // Shortcuts fire only for actions added to a widget; added to the window, the two keys work
  // wherever the focus is inside it.
  addActions({actAdd, actRemove});

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(10, 3, 12, 11);
  root->setSpacing(3);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(5);
  bbAdd = BindButton(Named(new QPushButton(this), "bbAdd"), actAdd);
  bbRemove = BindButton(Named(new QPushButton(this), "bbRemove"), actRemove);
  bbSettings = BindButton(Named(new QPushButton(this), "bbSettings"), actSettings);
  for (QPushButton* b : {bbAdd, bbRemove, bbSettings}) {
    SetMinimum(b, 80, 24);
    buttons->addWidget(b);
  }
  // The stretch pushes the contact toolbar to the right-hand end of the row.
  buttons->addStretch(1);
  // Creates tbMenu, so it has to come before the toolbar is added to the row.
  BuildContactMenu();
  buttons->addWidget(tbMenu);
  root->addLayout(buttons);

  BuildInputPanel();
  // A stretch of 1 gives the input panel all the spare height when the window grows.
  root->addWidget(panInput, 1);
  root->addSpacing(7);
  BuildOutputGroup();
  root->addWidget(gbOutput);
  root->addSpacing(9);
  BuildConvertGroup();
  root->addWidget(gbConvert);

  // Along the window, top to bottom.
  QWidget* order[] = {bbAdd, bbRemove, bbSettings, lvInput, cbPresets, bbBrowse, bbPause, bbConvert};
  // Links each widget to the next one: the 8 widgets take 7 calls.
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  // Enter presses the focused button, as Space does.
  for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(true);
}

void TfrmMain::BuildContactMenu() {
  tbMenu = Named(new QToolBar(text::MenuCaption, this), "tbMenu");
  tbMenu->setMovable(false);
  tbMenu->setFloatable(false);
  // Together with the margins set below, this takes away the toolbar's own frame and padding, so
  // the 24-pixel button sits flush in the button row.
  tbMenu->setStyleSheet("QToolBar { border: 0px; padding: 0px; spacing: 0px; }");
  tbMenu->setIconSize(QSize(16, 16));
  tbMenu->layout()->setContentsMargins(0, 0, 0, 0);
  tbContact = new QToolButton(tbMenu);
  tbContact->setObjectName("tbContact");
  tbContact->setText(text::ContactCaption);
  tbContact->setToolTip(text::ContactCaption);
  tbContact->setIcon(ContactIcon());
  tbContact->setToolButtonStyle(Qt::ToolButtonIconOnly);
  tbContact->setAutoRaise(true);
  tbContact->setCursor(Qt::PointingHandCursor);
  tbContact->setFixedSize(24, 24);
  // The window filters this button's mouse presses, and the menu opens on the press itself (see
  // eventFilter).
  tbContact->installEventFilter(this);
  tbMenu->addWidget(tbContact);

  // The menu is not attached to the button with setMenu; tbContactMouseDown pops it up.
  pmContact = new QMenu(this);
  pmContact->setObjectName("pmContact");
  connect(pmContact->addAction(text::OurSite), &QAction::triggered, this, &TfrmMain::pmOurSiteClick);
  connect(pmContact->addAction(text::Email), &QAction::triggered, this, &TfrmMain::pmEmailClick);
  connect(pmContact->addAction(text::News), &QAction::triggered, this, &TfrmMain::pmNewsClick);
}

void TfrmMain::BuildInputPanel() {
  panInput = Named(new QFrame(this), "panInput");
  SetColour(panInput, QPalette::Window, Qt::white);
  auto* column = new QVBoxLayout(panInput);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  lvInput = Named(new QTreeWidget(panInput), "lvInput");
  lvInput->setColumnCount(1);
  lvInput->setHeaderLabels({text::InputColumn});
  lvInput->header()->setStretchLastSection(true);
  // With the header not clickable, a click on it cannot start sorting.
  lvInput->header()->setSectionsClickable(false);
  // No expand decoration, so the tree shows as a flat list.
  lvInput->setRootIsDecorated(false);
  lvInput->setItemsExpandable(false);
  lvInput->setUniformRowHeights(true);
  lvInput->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvInput->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvInput->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The delegate is parented to the list and is deleted with it.
  lvInput->setItemDelegate(new TGridLineDelegate(lvInput));
  // Both scrollbars are off because the fixed height below holds the header and just one row.
  lvInput->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lvInput->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The header and the one row the list holds.
  lvInput->setFixedHeight(lvInput->header()->sizeHint().height() + lvInput->fontMetrics().height() + 5 +
                          2 * lvInput->frameWidth());
  column->addWidget(lvInput);

  // The thumbnails, and over them the getting-started panel while the list
  // is empty.
  auto* stack = new QGridLayout;
  stack->setContentsMargins(0, 0, 0, 0);
  // A stretch of 1 lets the thumbnail area take the panel's remaining height under the list.
  column->addLayout(stack, 1);
  panFront = Named(new QWidget(panInput), "panFront");
  auto* pair = new QHBoxLayout(panFront);
  pair->setContentsMargins(1, 0, 1, 0);
  pair->setSpacing(3);
  panLeftScree = ScreenFrame(panFront, "panLeftScree");
  imgLeftScree = Named(new TImageBox(panLeftScree, TPictureFit::pfStretch), "imgLeftScree");
  panLeftScree->layout()->addWidget(imgLeftScree);
  panRightScree = ScreenFrame(panFront, "panRightScree");
  // Disabling the frame also disables the image box placed inside it.
  panRightScree->setEnabled(false);
  imgRightScree = Named(new TImageBox(panRightScree, TPictureFit::pfFit), "imgRightScree");
  panRightScree->layout()->addWidget(imgRightScree);
  // Equal stretch factors give the two thumbnails half the width each.
  pair->addWidget(panLeftScree, 1);
  pair->addWidget(panRightScree, 1);
  // panFront and panBack share grid cell (0, 0) and overlap there; panBack, created later, lies
  // above it.
  stack->addWidget(panFront, 0, 0);

  panBack = Named(new QFrame(panInput), "panBack");
  SetColour(panBack, QPalette::Window, Qt::white);
  // The labels take their grey text from the panel.
  SetColour(panBack, QPalette::WindowText, QColor(128, 128, 128));
  auto* steps = new QVBoxLayout(panBack);
  // The large left and top margins place the steps away from the panel's corner.
  steps->setContentsMargins(180, 70, 10, 10);
  steps->setSpacing(8);
  auto* title = new QLabel(text::GettingStarted, panBack);
  QFont big = font();
  // The window font from FormFont is already set when this runs. The title is 1.75 times its size,
  // so 9 pt becomes 15.75 pt.
  big.setPointSizeF(font().pointSizeF() * 1.75);
  big.setBold(true);
  title->setFont(big);
  steps->addWidget(title);
  steps->addSpacing(7);
  for (const char* line : {text::Step1, text::Step2, text::Step3}) {
    auto* l = new QLabel(line, panBack);
    QFont f = font();
    f.setPointSizeF(font().pointSizeF() * 1.25);
    l->setFont(f);
    l->setContentsMargins(20, 0, 0, 0);
    steps->addWidget(l);
  }
  // The stretch keeps the title and the steps at the top.
  steps->addStretch(1);
  stack->addWidget(panBack, 0, 0);
}

void TfrmMain::BuildOutputGroup() {
  gbOutput = Named(new QGroupBox(text::OutputGroupCaption, this), "gbOutput");
  QGridLayout* grid = GridOf(gbOutput, {12, 2, 13, 5}, 10, 7);

  cbPresets = Named(new QComboBox(gbOutput), "cbPresets");
  // Item i is preset i, and cbPresetsChange stores the chosen index as FPresetIndex.
  for (int i = 0; i < PresetCount; ++i) cbPresets->addItem(QString::fromUtf8(PresetCaptions[i]));
  cbPresets->setCurrentIndex(0);
  SetMinimum(cbPresets, 260);
  // activated fires only when the user picks an item. The setCurrentIndex(0) calls in
  // LoadThumbnail and ConverterTerminate therefore do not run cbPresetsChange, and do not clear
  // the done line.
  connect(cbPresets, &QComboBox::activated, this, &TfrmMain::cbPresetsChange);
  grid->addWidget(cbPresets, 0, 0, Qt::AlignLeft);

  edtOutPath = Named(new QLineEdit(gbOutput), "edtOutPath");
  // The edit never takes typing. Its text comes from ReadConfig and from the folder chosen through
  // actBrowse.
  edtOutPath->setEnabled(false);
  QPalette face = edtOutPath->palette();
  // A disabled edit would show a greyed base; this gives it the button face colour instead.
  face.setColor(QPalette::Disabled, QPalette::Base, face.color(QPalette::Button));
  edtOutPath->setPalette(face);
  grid->addWidget(edtOutPath, 1, 0);

  bbBrowse = BindButton(Named(new QPushButton(gbOutput), "bbBrowse"), actBrowse);
  SetMinimum(bbBrowse, 90);
  grid->addWidget(bbBrowse, 1, 1);
}

void TfrmMain::BuildConvertGroup() {
  gbConvert = Named(new QGroupBox(text::ConvertGroupCaption, this), "gbConvert");
  QGridLayout* grid = GridOf(gbConvert, {12, 0, 10, 1}, 10, 3);

  pbProgress = Named(new QProgressBar(gbConvert), "pbProgress");
  pbProgress->setRange(0, 100);
  pbProgress->setValue(0);
  pbProgress->setTextVisible(false);
  pbProgress->setFixedHeight(12);
  // The bar spans columns 0 and 1, above the label and the Pause button; bbConvert takes column 2
  // on both rows.
  grid->addWidget(pbProgress, 0, 0, 1, 2);

  // Takes the room it gets: a finished output's path and other long texts
  // are shortened to it rather than widening the window.
  labProgress = Named(new QLabel(gbConvert), "labProgress");
  // With an Ignored horizontal policy the label's text cannot widen the window; ShowDone shortens
  // the path to the label's actual width.
  labProgress->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  labProgress->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // ShowDone puts the output folder's file URL in the link, so clicking it opens that folder.
  connect(labProgress, &QLabel::linkActivated, this, [this](const QString& link) { OpenOnDesktop(QUrl(link)); });
  grid->addWidget(labProgress, 1, 0);

  bbPause = Named(new QPushButton(text::PauseCaption, gbConvert), "bbPause");
  // Room for the longer of its captions.
  bbPause->setText(text::ResumeCaption);
  SetMinimum(bbPause, 52);
  bbPause->setText(text::PauseCaption);
  // Tag 0 means the next click pauses and 1 means it resumes (see bbPauseClick).
  bbPause->setProperty("Tag", 0);
  // Stays hidden until SetConvertingState starts a conversion.
  bbPause->hide();
  connect(bbPause, &QPushButton::clicked, this, &TfrmMain::bbPauseClick);
  grid->addWidget(bbPause, 1, 1);

  bbConvert = Named(new QPushButton(text::ConvertCaption, gbConvert), "bbConvert");
  SetMinimum(bbConvert, 90, 35);
  // Tag 0 makes the next click start converting; SetConvertingState sets it to 1, and then the
  // click stops the conversion.
  bbConvert->setProperty("Tag", 0);
  connect(bbConvert, &QPushButton::clicked, this, &TfrmMain::bbConvertClick);
  grid->addWidget(bbConvert, 0, 2, 2, 1);
  // Column 0 takes all the extra width, so the bar and the label grow while the buttons keep their
  // size.
  grid->setColumnStretch(0, 1);
}

}  // namespace pivora
