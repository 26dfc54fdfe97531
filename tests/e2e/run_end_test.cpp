#include "platform/Codec.h"
#include "support/BinaryRun.h"
#include "support/ScriptedServer.h"
#include "support/TestSupport.h"
#include "support/Xvfb.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using testsupport::BinaryRun;
using testsupport::fileExists;
using testsupport::logMessages;
using testsupport::writeFile;

namespace {

const std::string kCfg = "\tBeschreibung\tEmpf\xE4nger\tBetreff\tText\tParameter\r\n"
                         "\tRechnung\tanna@example.org\tRechnung %1\tText %1\tRechnung\r\n";

std::vector<std::string> inbox(BinaryRun& run) {
    std::vector<std::string> mails;
    for (const char* sub : {"new/", "cur/"}) {
        const std::string dir = run.path("data/korvalo/mailbox/") + sub;
        for (const std::string& name : testsupport::fileNames(dir)) {
            mails.push_back(testsupport::readFile(dir + name));
        }
    }
    return mails;
}

void useDisplay(BinaryRun& run) {
    run.environment().insert(QStringLiteral("DISPLAY"), testsupport::Xvfb::instance().display());
}

} // namespace

// Qt's own messages stay off standard error, where callers read the program's lines, unless asked for.
TEST(QtMessagesTest, StayOffStandardErrorUnlessAskedFor) {
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "KORVALO_QT_DEBUG=1" : "plain");
        BinaryRun run;
        writeFile(run.path("Korvalo.cfg"), kCfg);
        run.environment().remove(QStringLiteral("XDG_RUNTIME_DIR"));
        if (asked) {
            run.environment().insert(QStringLiteral("KORVALO_QT_DEBUG"), QStringLiteral("1"));
        }
        const auto r = run.runUntilTerminated({});
        EXPECT_FALSE(r.crashed) << r.err;
        EXPECT_EQ(r.err.find("XDG_RUNTIME_DIR") != std::string::npos, asked) << r.err;
    }
}

// Without LANG, as under cron: an argument that is valid UTF-8 is taken as UTF-8, any other as Windows-1252.
TEST(ArgumentsTest, DecodedAsUtf8WhereverValidElseAsWindows1252) {
    const struct {
        const char* name;
        const char* shellWord;
        std::string expected;
    } cases[] = {
        {"utf-8", "$'M\\xc3\\xbcller \\xe2\\x82\\xac'", "M\xFCller \x80"},
        {"windows-1252", "$'M\\xfcller \\x80'", "M\xFCller \x80"},
        {"ascii", "Mueller", "Mueller"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BinaryRun run;
        writeFile(run.path("Korvalo.cfg"), kCfg);
        writeFile(run.path("Korvalo.log"), "");
        QProcess process;
        process.setWorkingDirectory(QString::fromStdString(run.dir()));
        const std::string script = "exec env -i HOME='" + run.path("home") + "' ./korvalo Rechnung " + c.shellWord;
        process.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QString::fromStdString(script)});
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        EXPECT_EQ(logMessages(run.path("Korvalo.log")),
                  (std::vector<std::string>{"Mail wurde gesendet. Text=Text " + c.expected}));
    }
}

// SIGTERM while the mail is on its way: the send finishes, reports and gives its status; a second signal
// ends the run at once.
class SignalTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(m_run.path("Korvalo.cfg"), kCfg);
        writeFile(m_run.path("Korvalo.log"), "");
        // A sendmail that says when it has the mail and takes its time.
        writeFile(m_run.path("slow-sendmail"), "#!/bin/sh\ncat > \"" + m_run.path("handed-over") + ".tmp\"\nmv \"" +
                                                   m_run.path("handed-over") + ".tmp\" \"" + m_run.path("handed-over") +
                                                   "\"\nsleep 3\nexit 0\n");
        ::chmod(m_run.path("slow-sendmail").c_str(), 0755);
        m_run.writeProfiles(
            "[Microsoft Outlook]\naddress = a@example.org\nsmtp = sendmail:" + m_run.path("slow-sendmail") + "\n");
    }

    /// Starts the send, waits until the sendmail has the mail, sends signals, collects.
    QProcess::ExitStatus sendWithSignals(int count, int& exitCode) {
        QProcess process;
        process.setProcessEnvironment(m_run.environment());
        process.setWorkingDirectory(QString::fromStdString(m_run.dir()));
        process.start(QString::fromStdString(m_run.path("korvalo")), {QStringLiteral("Rechnung"), QStringLiteral("x")});
        EXPECT_TRUE(process.waitForStarted());
        QElapsedTimer clock;
        clock.start();
        while (!fileExists(m_run.path("handed-over")) && clock.elapsed() < 20000) {
            QThread::msleep(20);
        }
        EXPECT_TRUE(fileExists(m_run.path("handed-over")));
        for (int i = 0; i < count; ++i) {
            ::kill(static_cast<pid_t>(process.processId()), i == 0 ? SIGTERM : SIGINT);
            QThread::msleep(50);
        }
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "still running";
        }
        exitCode = process.exitCode();
        return process.exitStatus();
    }

    BinaryRun m_run;
};

TEST_F(SignalTest, FirstSignalLetsTheSendFinishAndReport) {
    int exitCode = -1;
    EXPECT_EQ(sendWithSignals(1, exitCode), QProcess::NormalExit);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(logMessages(m_run.path("Korvalo.log")), (std::vector<std::string>{"Mail wurde gesendet. Text=Text x"}));
}

TEST_F(SignalTest, SecondSignalEndsAtOnce) {
    int exitCode = -1;
    EXPECT_EQ(sendWithSignals(2, exitCode), QProcess::CrashExit);
    EXPECT_TRUE(logMessages(m_run.path("Korvalo.log")).empty());
}

// Runs named by a key whose table or key cannot be used end by themselves without a display, with a status
// that says nothing was sent.
struct FailedStartCase {
    const char* name;
    std::string cfg;
    const char* key;
    int status;
    std::string shown;
};

class FailedStartTest : public ::testing::TestWithParam<FailedStartCase> {};

TEST_P(FailedStartTest, EndsByItselfWithoutADisplay) {
    const FailedStartCase& c = GetParam();
    BinaryRun run;
    writeFile(run.path("Korvalo.cfg"), c.cfg);
    const auto r = run.run({QString::fromLatin1(c.key)}, 20000);
    EXPECT_FALSE(r.crashed) << r.err;
    EXPECT_EQ(r.exitCode, c.status) << r.err;
    EXPECT_NE(r.err.find(c.shown + "\n"), std::string::npos) << r.err;
    EXPECT_TRUE(inbox(run).empty());
}

TEST_P(FailedStartTest, StaysWithADisplayAndEndsWithTheSameStatus) {
    if (const auto reason = testsupport::Xvfb::unavailableReason()) {
        GTEST_SKIP() << *reason;
    }
    const FailedStartCase& c = GetParam();
    BinaryRun run;
    writeFile(run.path("Korvalo.cfg"), c.cfg);
    useDisplay(run);
    // The failure is a box on the display; the run waits there until it is ended.
    const auto r = run.runUntilTerminated({QString::fromLatin1(c.key)});
    EXPECT_FALSE(r.crashed) << r.err;
    EXPECT_EQ(r.exitCode, c.status) << r.err;
    EXPECT_TRUE(inbox(run).empty());
}

// A run serving a request file is named by no key: whatever its table, it reports no mail and ends with 0.
TEST_P(FailedStartTest, ARunServingARequestFileOnTheSameTableEndsWithZero) {
    const FailedStartCase& c = GetParam();
    BinaryRun run;
    writeFile(run.path("Korvalo.cfg"), c.cfg);
    for (const std::string& first : {run.path("req.txt"), "1" + run.path("req.txt")}) {
        const auto r = run.runUntilTerminated({QString::fromStdString(first)});
        EXPECT_FALSE(r.crashed) << first << r.err;
        EXPECT_EQ(r.exitCode, 0) << first << r.err;
    }
    EXPECT_TRUE(inbox(run).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedStartTest,
    ::testing::Values(FailedStartCase{"header_only", "\tB\tE\tS\tT\tP\r\n", "Rechnung", 78,
                                      "Korvalo: Ung\u00fcltiger Gitterindex."},
                      FailedStartCase{"empty_file", "", "Rechnung", 78, "Korvalo: Ung\u00fcltiger Gitterindex."},
                      FailedStartCase{"eleven_columns", "\t\t\t\t\t\t\t\t\t\t\r\n\t\t\t\t\t\tRechnung\t\t\t\t\r\n",
                                      "Rechnung", 78, "Korvalo: Fehler bei Bereichspr\u00fcfung."},
                      FailedStartCase{"empty_key", kCfg, "?", 64, "Korvalo: Kein Schl\u00fcssel angegeben."}),
    [](const ::testing::TestParamInfo<FailedStartCase>& info) { return info.param.name; });

TEST(RunEndTest, LogThatCannotBeWrittenAfterTheSendKeepsZero) {
    BinaryRun run;
    writeFile(run.path("Korvalo.cfg"), kCfg);
    // A directory in the log's place: every log line fails, after the mail went out.
    ASSERT_EQ(::mkdir(run.path("Korvalo.log").c_str(), 0755), 0);
    const auto r = run.run({QStringLiteral("Rechnung"), QStringLiteral("x")}, 20000);
    EXPECT_FALSE(r.crashed) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("E/A-Fehler 21"), std::string::npos) << r.err;
    EXPECT_EQ(inbox(run).size(), 1u);
}

// A password with a byte outside ASCII, a control character and the characters IMAP quotes escape.
const std::string kSecret = "Gr\xC3\xBCner\t\"Zimt\\42";

std::string base64(const std::string& bytes) {
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

// An SMTP server that takes any login and refuses the recipient with the password in every form a text can take:
// the base64 the client sent for AUTH PLAIN or LOGIN, the password alone in base64, as UTF-8, as Windows-1252,
// quoted as IMAP quotes it, and percent-encoded. No real server does that; a broken or hostile one may.
class SecretEchoingServer {
public:
    SecretEchoingServer()
        : m_server(testsupport::ScriptedServer::Security::Tls,
                   [](testsupport::ScriptedServer::Connection& connection) { serve(connection); }) {}
    int port() const { return m_server.port(); }

    /// What must not show in any text of the program: the forms that do not contain the password's letters.
    static std::vector<std::string> encodedForms(const std::string& user) {
        return {base64(std::string(1, '\0') + user + '\0' + kSecret), base64(kSecret)};
    }

private:
    static void serve(testsupport::ScriptedServer::Connection& connection) {
        connection.write("220 mail.example.org ESMTP\r\n");
        std::string sent; // base64 of the credentials as the client sent them
        std::string password;
        while (const std::optional<std::string> line = connection.readLine()) {
            const std::string command = QByteArray::fromStdString(line->substr(0, 10)).toUpper().toStdString();
            if (command.starts_with("EHLO")) {
                connection.write("250-mail.example.org\r\n250 AUTH PLAIN LOGIN\r\n");
            } else if (command.starts_with("AUTH PLAIN")) {
                if (line->size() > 11) {
                    sent = line->substr(11);
                } else {
                    connection.write("334 \r\n");
                    sent = connection.readLine().value_or("");
                }
                const std::string plain = QByteArray::fromBase64(QByteArray::fromStdString(sent)).toStdString();
                password = plain.substr(plain.rfind('\0') + 1);
                connection.write("235 2.7.0 Authentication successful\r\n");
            } else if (command.starts_with("AUTH LOGIN")) {
                if (line->size() <= 11) {
                    connection.write("334 VXNlcm5hbWU6\r\n");
                    connection.readLine();
                }
                connection.write("334 UGFzc3dvcmQ6\r\n");
                sent = connection.readLine().value_or("");
                password = QByteArray::fromBase64(QByteArray::fromStdString(sent)).toStdString();
                connection.write("235 2.7.0 Authentication successful\r\n");
            } else if (command.starts_with("RCPT")) {
                std::string quoted;
                for (const char c : password) {
                    quoted += c == '"' || c == '\\' ? std::string{'\\', c} : std::string(1, c);
                }
                const std::string percent = QUrl::toPercentEncoding(QByteArray::fromStdString(password)).toStdString();
                connection.write("550 5.1.1 Nicht " + sent + " " + base64(password) + " " + password + " " +
                                 codec::utf8ToAnsi(password) + " \"" + quoted + "\" " + percent + " bekannt\r\n");
            } else if (command.starts_with("QUIT")) {
                connection.write("221 2.0.0 Bye\r\n");
                return;
            } else {
                connection.write("250 2.0.0 OK\r\n");
            }
        }
    }

    testsupport::ScriptedServer m_server;
};

// A reason on standard error beside the Part's texts, whatever failed.
struct ReasonCase {
    const char* name;
    std::string profile; // "%DIR%" stands for the run's directory, "%PORT%" for the echoing server's port
    int status;
    std::string logLine;
    std::string reason;
};

class FailureReasonTest : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(FailureReasonTest, GoesToStandardErrorBesideTheLogLine) {
    const ReasonCase& c = GetParam();
    const SecretEchoingServer server;
    BinaryRun run;
    writeFile(run.path("Korvalo.cfg"), kCfg);
    writeFile(run.path("Korvalo.log"), "");
    writeFile(run.path("secret.pw"), kSecret + "\n");
    ::chmod(run.path("secret.pw").c_str(), 0600);
    std::string profile = c.profile;
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"%DIR%", run.dir()},
                                      {"%PORT%", std::to_string(server.port())},
                                      {"%CA%", testsupport::ScriptedServer::cafile()}}) {
        for (std::size_t at; (at = profile.find(name)) != std::string::npos;) {
            profile.replace(at, name.size(), value);
        }
    }
    run.writeProfiles(profile);
    const auto r = run.run({QStringLiteral("Rechnung"), QStringLiteral("x")}, 30000);
    EXPECT_FALSE(r.crashed) << r.err;
    EXPECT_EQ(r.exitCode, c.status) << r.err;
    const std::vector<std::string> log = logMessages(run.path("Korvalo.log"));
    ASSERT_FALSE(log.empty()) << r.err;
    EXPECT_EQ(log.back(), c.logLine);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    // "Zimt" is in every form that keeps the password's letters; the base64 forms are looked for as they are.
    std::vector<std::string> forms = SecretEchoingServer::encodedForms("a@example.org");
    forms.push_back("Zimt");
    const std::string logText = testsupport::readFile(run.path("Korvalo.log"));
    for (const std::string& form : forms) {
        EXPECT_EQ(r.err.find(form), std::string::npos) << form << " in " << r.err;
        EXPECT_EQ(logText.find(form), std::string::npos) << form << " in " << logText;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureReasonTest,
    ::testing::Values(
        ReasonCase{"missing_user",
                   "[Microsoft Outlook]\naddress = a@example.org\nsmtp = smtp://127.0.0.1:1\n"
                   "password-file = %DIR%secret.pw\n",
                   69, "Logon gescheitert. Text=Text x", "korvalo: Logon gescheitert: "},
        ReasonCase{"unknown_key",
                   "[Microsoft Outlook]\naddress = a@example.org\nsmtp = sendmail:/usr/sbin/sendmail\nbogus = 1\n", 69,
                   "Logon gescheitert. Text=Text x", "bogus"},
        ReasonCase{"no_sendmail", "[Microsoft Outlook]\naddress = a@example.org\nsmtp = sendmail:/nonexistent\n", 75,
                   "Mail wurde nicht gesendet. Text=Text x", "korvalo: Mail wurde nicht gesendet: "},
        ReasonCase{"refused_port",
                   "[Microsoft Outlook]\naddress = a@example.org\nsmtp = smtp://127.0.0.1:1\n"
                   "user = a@example.org\npassword-file = %DIR%secret.pw\n",
                   75, "Mail wurde nicht gesendet. Text=Text x", "korvalo: Mail wurde nicht gesendet: "},
        ReasonCase{"server_echoing_the_password",
                   "[Microsoft Outlook]\naddress = a@example.org\nsmtp = smtps://127.0.0.1:%PORT%\n"
                   "user = a@example.org\npassword-file = %DIR%secret.pw\ncafile = %CA%\n",
                   75, "Mail wurde nicht gesendet. Text=Text x", "550 5.1.1 Nicht ***"}),
    [](const ::testing::TestParamInfo<ReasonCase>& info) { return info.param.name; });

// A display that cannot be reached: the boxes go to standard error, as without a display.
TEST(DisplayTest, UnreachableDisplayFallsBackToStandardError) {
    BinaryRun run;
    writeFile(run.path("Korvalo.cfg"), kCfg);
    writeFile(run.path("Korvalo.log"), "");
    run.writeProfiles("[Anderes Profil]\n");
    run.environment().insert(QStringLiteral("DISPLAY"), QStringLiteral(":4711"));
    const auto r = run.run({QStringLiteral("Rechnung"), QStringLiteral("x")}, 30000);
    EXPECT_FALSE(r.crashed) << r.err;
    EXPECT_EQ(r.exitCode, 69) << r.err;
    EXPECT_NE(r.err.find("Fehler: Korvalo: Logon gescheitert!\n"), std::string::npos) << r.err;
    EXPECT_EQ(logMessages(run.path("Korvalo.log")), (std::vector<std::string>{"Logon gescheitert. Text=Text x"}));
}
