/*
 * Operates the modal dialogs of ServiceDialogs without a user. The call that opens a dialog blocks
 * until it closes, so a test first sets up an OnModalDialog, whose timer fires inside the dialog's
 * own event loop, checks the widgets and gives the answer. Then the blocked call returns and its
 * result is compared. Texts go in as Windows-1252 and are compared as Unicode.
 */
#include "platform/Codec.h"
#include "support/TitleBar.h"
#include "transport/ui/ServiceDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Hands the next modal dialog to handle once it shows. A dialog that handle leaves open is rejected, so a
// test that misses its button fails instead of hanging.
class OnModalDialog {
public:
    // Must be created before the blocking call and outlive it, since the timer's handler works on
    // this object.
    explicit OnModalDialog(std::function<void(QDialog&)> handle) : m_handle(std::move(handle)) {
        m_poll.setInterval(10);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            // Null until a modal dialog shows; the next tick then looks again.
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                return;
            }
            // Stopped before handle runs, so that one object serves one dialog and no later tick
            // hands it over again.
            m_poll.stop();
            m_seen = true;
            m_handle(*dialog);
            // A click that answers the dialog also hides it. A failed ASSERT inside handle only
            // leaves that lambda, so the dialog can still be open here.
            if (dialog->isVisible()) {
                ADD_FAILURE() << "dialog left open";
                dialog->reject();
            }
        });
        m_poll.start();
    }
    // Tests check this at the end: if no dialog came up, the checks inside handle never ran.
    bool seen() const { return m_seen; }

private:
    std::function<void(QDialog&)> m_handle;
    QTimer m_poll;
    bool m_seen = false;
};

// The literals are split after \xFC because a hex escape swallows all hex digits that follow, and
// the "c" of "ckfrage" is one. In Windows-1252 \x96 is an en dash and \x80 the euro sign.
const mapi::SendPreview kPreview{"Anna M\xFCller <anna@example.org>; bernd@example.org",
                                 "R\xFC"
                                 "ckfrage \x96 5 \x80",
                                 "Guten Tag,\r\nbitte r\xFC"
                                 "ckmelden."};

struct SendCase {
    const char* button;
    bool expected;
};

class ServiceDialogsSendTest : public testing::TestWithParam<SendCase> {};

TEST_P(ServiceDialogsSendTest, PreviewShowsTheMailAndAnswersByButton) {
    const testsupport::ProgramIdentity identity;
    ServiceDialogs dialogs;
    OnModalDialog answer([](QDialog& dialog) {
        EXPECT_EQ(dialog.objectName(), "SendPreviewDialog");
        EXPECT_EQ(testsupport::titleBarText(dialog), "Korvalo");
        auto* recipients = dialog.findChild<QLineEdit*>("RecipientsEdit");
        auto* subject = dialog.findChild<QLineEdit*>("SubjectEdit");
        auto* text = dialog.findChild<QPlainTextEdit*>("TextEdit");
        ASSERT_TRUE(recipients && subject && text);
        EXPECT_EQ(recipients->text(), QString::fromUtf8("Anna Müller <anna@example.org>; bernd@example.org"));
        EXPECT_EQ(subject->text(), QString::fromUtf8("Rückfrage – 5 €"));
        // The CR LF of the mail appears as one line feed, not as an extra blank line.
        EXPECT_EQ(text->toPlainText(), QString::fromUtf8("Guten Tag,\nbitte rückmelden."));
        EXPECT_TRUE(recipients->isReadOnly() && subject->isReadOnly() && text->isReadOnly());

        auto* send = dialog.findChild<QPushButton*>("SendButton");
        auto* cancel = dialog.findChild<QPushButton*>("CancelButton");
        ASSERT_TRUE(send && cancel);
        EXPECT_EQ(send->text(), "Senden");
        EXPECT_EQ(cancel->text(), "Abbrechen");
        // The default button is the one the Enter key presses.
        EXPECT_TRUE(send->isDefault());
        // Closes the dialog, so it comes after all checks.
        dialog.findChild<QPushButton*>(GetParam().button)->click();
    });
    EXPECT_EQ(dialogs.confirmSend(kPreview), GetParam().expected);
    EXPECT_TRUE(answer.seen());
}

INSTANTIATE_TEST_SUITE_P(Buttons, ServiceDialogsSendTest,
                         testing::Values(SendCase{"SendButton", true}, SendCase{"CancelButton", false}));

struct ChoiceCase {
    const char* label;
    // Has to close the dialog, or OnModalDialog rejects it and reports a failure.
    std::function<void(QDialog&, QListWidget&)> act;
    // Index into the candidates as they were passed in; nullopt when the user cancels.
    std::optional<std::size_t> expected;
};

class ServiceDialogsChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ServiceDialogsChoiceTest, ListOffersEveryCandidate) {
    const testsupport::ProgramIdentity identity;
    ServiceDialogs dialogs;
    OnModalDialog answer([](QDialog& dialog) {
        EXPECT_EQ(dialog.objectName(), "AddressChoiceDialog");
        EXPECT_EQ(testsupport::titleBarText(dialog), "Korvalo");
        auto* list = dialog.findChild<QListWidget*>("AddressList");
        ASSERT_TRUE(list);
        // An ASSERT, because item() gives null for a row that does not exist and the next lines
        // use the result.
        ASSERT_EQ(list->count(), 3);
        EXPECT_EQ(list->item(0)->text(), QString::fromUtf8("Anna Maier <anna@example.org>"));
        EXPECT_EQ(list->item(2)->text(), QString::fromUtf8("Jörg Maier <joerg@example.org>"));
        // The first row is selected from the start, which is why plain OK answers 0 in
        // "ok_on_default".
        EXPECT_EQ(list->currentRow(), 0);
        // Any label may carry the name, so all of them are searched.
        bool namesTheRecipient = false;
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            namesTheRecipient |= label->text().contains(QString::fromUtf8("Maier, Jürgen"));
        }
        EXPECT_TRUE(namesTheRecipient);
        GetParam().act(dialog, *list);
    });
    const std::optional<std::size_t> chosen =
        dialogs.chooseAddress("Maier, J\xFCrgen", {"Anna Maier <anna@example.org>", "Hans Maier <hans@example.org>",
                                                   "J\xF6rg Maier <joerg@example.org>"});
    EXPECT_EQ(chosen, GetParam().expected);
    EXPECT_TRUE(answer.seen());
}

// Activating an entry has to close the dialog without OK. The signal is emitted directly because
// the gesture that activates an item depends on the platform. The labels become part of the test
// names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, ServiceDialogsChoiceTest,
    testing::Values(
        ChoiceCase{"ok_on_second",
                   [](QDialog& dialog, QListWidget& list) {
                       list.setCurrentRow(1);
                       dialog.findChild<QPushButton*>("OkButton")->click();
                   },
                   1},
        ChoiceCase{"ok_on_default",
                   [](QDialog& dialog, QListWidget&) { dialog.findChild<QPushButton*>("OkButton")->click(); }, 0},
        ChoiceCase{"activate_third", [](QDialog&, QListWidget& list) { emit list.itemActivated(list.item(2)); }, 2},
        ChoiceCase{"cancel",
                   [](QDialog& dialog, QListWidget& list) {
                       // A row is selected before cancelling, to show that the selection does not
                       // leak into the answer.
                       list.setCurrentRow(2);
                       dialog.findChild<QPushButton*>("CancelButton")->click();
                   },
                   std::nullopt}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return info.param.label; });

TEST(ServiceDialogsTest, NoCandidatesAsksNothing) {
    ServiceDialogs dialogs;
    // Nothing stands ready to close a dialog here, so one that opened would block the test.
    EXPECT_EQ(dialogs.chooseAddress("Niemand", {}), std::nullopt);
}

} // namespace
