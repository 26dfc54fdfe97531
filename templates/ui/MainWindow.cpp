/*
 * Builds the main window in code and turns what happens to it into signals, leaving the reactions
 * to receivers. The toolbar buttons share one signal that carries the button's identity. Closing
 * goes through closeEvent, which asks receivers unless closeByProgram has set its flag beforehand.
 * Activation is reported as well, while minimizing is passed on to the tray icon. The grid works
 * directly on the table given to the constructor.
 */
#include "templates/ui/MainWindow.h"

#include "platform/ui/HelpRouter.h"
#include "platform/ui/Systray.h"
#include "templates/TemplateTable.h"
#include "templates/ui/TSortGrid.h"

#include <QCloseEvent>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kStateImageSize = 16;

QIcon glyph(const QString& picture) {
    QIcon icon;
    // A button without a picture gets an empty icon rather than one pointing at a file with no
    // name.
    if (picture.isEmpty()) {
        return icon;
    }
    icon.addFile(QStringLiteral(":/%1.svg").arg(picture), QSize(16, 16), QIcon::Normal);
    icon.addFile(QStringLiteral(":/%1-disabled.svg").arg(picture), QSize(16, 16), QIcon::Disabled);
    return icon;
}

} // namespace

TImageList::TImageList(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("ilImages"));
}

// Replaces the earlier images. A strip 64 pixels wide is cut at 0, 16, 32 and 48; a remainder
// narrower than 16 is dropped. A resource that fails to load has width 0 and leaves the list
// empty.
void TImageList::loadStrip(const QString& resource) {
    const QPixmap strip(resource);
    m_images.clear();
    for (int x = 0; x + kStateImageSize <= strip.width(); x += kStateImageSize) {
        m_images.push_back(strip.copy(x, 0, kStateImageSize, kStateImageSize));
    }
}

const QPixmap& TImageList::image(int index) const {
    // at() throws for an index out of range, and a negative one becomes a huge unsigned value and
    // throws too. The reference holds until the next loadStrip.
    return m_images.at(static_cast<std::size_t>(index));
}

// The table is not owned: the grid keeps its address, so it must live as long as the grid uses it.
// The widgets and helpers created here belong to their Qt parents, so the public pointers to them
// must not be deleted elsewhere.
TMainWindow::TMainWindow(TemplateTable& table, QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Korvalo"));
    setWindowIcon(QIcon(QStringLiteral(":/window-icon.svg")));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    setFont(font);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* panel = new QFrame(central);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameShape(QFrame::StyledPanel);
    // The buttons are placed by pixel, without a layout: 33 less a top of 4 and a height of 25
    // leaves 4 below them as well.
    panel->setFixedHeight(33);
    layout->addWidget(panel);

    addButton(panel, "SpeedButton2", 8, 4, QStringLiteral("save"), QStringLiteral("Einstellungen speichern"), true,
              ToolButton::Save);
    addButton(panel, "SpeedButton3", 40, 4, QStringLiteral("exit"), QStringLiteral("Programm beenden"), true,
              ToolButton::Exit);
    addButton(panel, "SpeedButton4", 88, 4, QStringLiteral("remove-row"), QStringLiteral("Eintrag entfernen"), true,
              ToolButton::RemoveRow);
    addButton(panel, "SpeedButton6", 120, 4, QStringLiteral("add-row"), QStringLiteral("Eintrag hinzuf\u00fcgen"), true,
              ToolButton::AddRow);
    addButton(panel, "SpeedButton1", 152, 4, QStringLiteral("send"), QStringLiteral("Eine Mail sofort versenden"), true,
              ToolButton::Send);
    SpeedButton5 = addButton(panel, "SpeedButton5", 208, 4, QStringLiteral("scheduler"),
                             QStringLiteral("Scheduler deaktivieren"), false, ToolButton::Scheduler);
    SpeedButton5->setCheckable(true);
    // Checking the button from code emits toggled but not clicked, so no toolButtonClicked goes
    // out for the initial state.
    SpeedButton5->setChecked(true);
    QToolButton* help =
        addButton(panel, "SpeedButton7", 248, 4, QStringLiteral("help"), QString(), false, ToolButton::Help);
    help->setAutoRaise(true);
    addButton(panel, "SpeedButton8", 288, 0, QString(), QString(), false, ToolButton::DiagnosticRead);

    StringGrid1 = new TSortGrid(central);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->setTable(&table);
    layout->addWidget(StringGrid1, 1);
    setCentralWidget(central);

    auto* status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("StatusBar1"));
    status->setFixedHeight(19);
    status->setSizeGripEnabled(false);
    for (int i = 0; i < 2; ++i) {
        statusPanels[i] = new QLabel(status);
        statusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        statusPanels[i]->setFrameShape(QFrame::Panel);
        statusPanels[i]->setFrameShadow(QFrame::Sunken);
    }
    statusPanels[0]->setFixedWidth(120);
    status->addWidget(statusPanels[0]);
    // The stretch of 1 gives the second panel all the width that the fixed 120 pixels of the first
    // leave.
    status->addWidget(statusPanels[1], 1);
    setStatusBar(status);

    ilImages = new TImageList(this);
    ilImages->loadStrip(QStringLiteral(":/expmgr-state.png"));
    Systray1 = new TSystray(this, this);
    Systray1->setObjectName(QStringLiteral("Systray1"));
    HTMLhelpRouter1 = new THTMLhelpRouter(this);
    HTMLhelpRouter1->setObjectName(QStringLiteral("HTMLhelpRouter1"));

    move(79, 157);
    resize(536, 438);
}

TMainWindow::~TMainWindow() = default;

QToolButton* TMainWindow::addButton(QWidget* panel, const char* name, int left, int top, const QString& picture,
                                    const QString& hint, bool visible, ToolButton which) {
    auto* button = new QToolButton(panel);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, top, 25, 25);
    button->setIcon(glyph(picture));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(hint);
    button->setVisible(visible);
    // The button's identity is captured by value, since the parameter is gone by the time of a
    // click.
    connect(button, &QToolButton::clicked, this, [this, which] { emit toolButtonClicked(which); });
    return button;
}

void TMainWindow::closeByProgram() {
    // Must be set before close(), which delivers closeEvent before it returns. It is not reset, so
    // later closes skip the question as well.
    m_closingByProgram = true;
    close();
}

void TMainWindow::closeEvent(QCloseEvent* event) {
    if (m_closingByProgram) {
        event->accept();
        return;
    }
    // Accepted before asking, so the window closes unless a receiver calls ignore(). Receivers
    // need a direct connection, because the event is valid only during this call.
    event->accept();
    emit closeRequested(event);
}

void TMainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // ActivationChange comes both when the window gains and when it loses activation; only the
    // gain is reported.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        emit activated();
    } else if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) != 0) {
        // Hiding the window from inside its own state change confuses some window managers.
        QTimer::singleShot(0, Systray1, &TSystray::minimized);
    }
}
