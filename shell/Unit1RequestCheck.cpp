/*
 * Connects the form to its request check. Ticks of Timer1 and changes reported by DirMon1 arrive
 * in the form's handlers, which run the check with the matching trigger; the check acts on the
 * form through RequestCheckActions.
 */
#include "shell/Unit1.h"

#include "platform/Dialogs.h"
#include "platform/DirMon.h"

#include <QMetaObject>
#include <QTimer>

// What the request check has the form do.
class TForm1::RequestCheckActions : public RequestActions {
public:
    explicit RequestCheckActions(TForm1& form) : m_form(form) {}

    void ApplyParameters(int count) override { m_form.ApplyParameters(count); }
    void SendCurrentMail() override { m_form.SendCurrentMail(); }
    void WriteLog(const std::string& message) override { m_form.WriteLog(message); }
    void showStandardError(const std::exception& failure) override { dialogs::showStandardError(failure); }
    void explain(const std::string& what, const std::string& description) override {
        // The qualification is needed: a plain explain() would call this override again without
        // end.
        TForm1::explain(what, description);
    }

    void post(std::function<void()> work) override {
        // Dropped with the form if it is gone by then.
        QMetaObject::invokeMethod(&m_form, std::move(work), Qt::QueuedConnection);
    }

    void postAfter(int milliseconds, std::function<void()> work) override {
        // With the form as context object, the call is dropped if the form is destroyed before the
        // time is up.
        QTimer::singleShot(milliseconds, &m_form, std::move(work));
    }

private:
    TForm1& m_form;
};

void TForm1::connectRequestCheck() {
    // The actions must exist before the check that is given them. The form's member order also
    // destroys the check first.
    m_requestActions = std::make_unique<RequestCheckActions>(*this);
    m_requestCheck = std::make_unique<RequestCheck>(
        RequestState{Sending, Polling, BatchMode, RequestFile, RequestFileAge, Parameterlist}, *m_requestActions);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(DirMon1, &TDirMon::DirChange, this, &TForm1::DirMon1DirChange);
}

void TForm1::Timer1Timer() {
    m_requestCheck->run(CheckTrigger::Timer1);
}

void TForm1::DirMon1DirChange() {
    m_requestCheck->run(CheckTrigger::DirMon1);
}

void TForm1::runPendingRequestCheck() {
    m_requestCheck->runPending();
}
