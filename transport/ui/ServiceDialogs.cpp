/*
 * Shows the service's two questions as modal Qt dialogs: whether to send a mail, and which of
 * several addresses is meant. Each dialog lives on the stack, runs its own event loop in exec()
 * and is gone with its child widgets when the method returns, so nothing carries over between
 * calls. Service texts pass through codec::fromAnsi before they reach a widget, and a dialog that
 * is not accepted counts as cancelled.
 */
#include "transport/ui/ServiceDialogs.h"

#include "platform/Codec.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLineEdit* readOnlyLine(const std::string& ansi, const char* objectName, QWidget* parent) {
    auto* edit = new QLineEdit(codec::fromAnsi(ansi), parent);
    edit->setObjectName(QLatin1String(objectName));
    edit->setReadOnly(true);
    // Qt leaves the cursor at the end of the text, which would scroll a long line to its tail;
    // this shows its beginning.
    edit->setCursorPosition(0);
    return edit;
}

} // namespace

ServiceDialogs::ServiceDialogs(QWidget* parent) : m_parent(parent) {}

bool ServiceDialogs::confirmSend(const mapi::SendPreview& preview) {
    QDialog dialog(m_parent);
    dialog.setObjectName(QStringLiteral("SendPreviewDialog"));
    dialog.setWindowTitle(QStringLiteral("Korvalo"));
    dialog.setModal(true);

    // Has no parent yet; addLayout below hands it to the dialog's layout, which then owns it.
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("An:"), readOnlyLine(preview.recipients, "RecipientsEdit", &dialog));
    form->addRow(QStringLiteral("Betreff:"), readOnlyLine(preview.subject, "SubjectEdit", &dialog));
    auto* text = new QPlainTextEdit(codec::fromAnsi(preview.text), &dialog);
    text->setObjectName(QStringLiteral("TextEdit"));
    text->setReadOnly(true);
    form->addRow(QStringLiteral("Text:"), text);

    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* send = buttons->addButton(QStringLiteral("Senden"), QDialogButtonBox::AcceptRole);
    send->setObjectName(QStringLiteral("SendButton"));
    send->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addWidget(buttons);
    dialog.resize(420, 300);
    // Without this the focus would start in the first read-only field.
    send->setFocus();

    // Escape and closing the window reject the dialog, so they give false like "Abbrechen".
    return dialog.exec() == QDialog::Accepted;
}

std::optional<std::size_t> ServiceDialogs::chooseAddress(const std::string& name,
                                                         const std::vector<std::string>& candidates) {
    // Gives the same answer as cancelling, without showing an empty list.
    if (candidates.empty()) {
        return std::nullopt;
    }
    QDialog dialog(m_parent);
    dialog.setObjectName(QStringLiteral("AddressChoiceDialog"));
    dialog.setWindowTitle(QStringLiteral("Korvalo"));
    dialog.setModal(true);

    auto* label = new QLabel(
        QStringLiteral("Mehrere Adressen passen zu \u201E%1\u201C. Bitte eine w\u00E4hlen:").arg(codec::fromAnsi(name)),
        &dialog);
    // The label would otherwise guess the format and could render markup contained in the name.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);

    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("AddressList"));
    for (const std::string& candidate : candidates) {
        list->addItem(codec::fromAnsi(candidate));
    }
    // Preselects the first candidate, so OK works at once and gives the same answer as the
    // standard-error fallback.
    list->setCurrentRow(0);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OkButton"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelButton"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Activating an entry, for instance by double click, chooses it without OK. It is made current
    // first because the result is read from currentRow().
    QObject::connect(list, &QListWidget::itemActivated, &dialog, [list, &dialog](QListWidgetItem* item) {
        list->setCurrentItem(item);
        dialog.accept();
    });

    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(list);
    layout->addWidget(buttons);

    // currentRow() is -1 when nothing is selected, which the cast below would turn into a huge
    // index. Rows were added in the order of candidates, so a row is also the candidate's index.
    if (dialog.exec() != QDialog::Accepted || list->currentRow() < 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(list->currentRow());
}
