// Where an installed program keeps its table and log, what it says when asked for help, and why a run that
// sent nothing sent nothing.
#include "support/BinaryRun.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::BinaryRun;
using testsupport::fileExists;
using testsupport::fileNames;
using testsupport::logMessages;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// The bytes are single-byte encoded (\xE4 is the a umlaut), while the program's messages are
// compared as UTF-8 further down. The leading tab makes the first column nameless, so the header
// has six columns and the key sits in the last one, Parameter.
const std::string kHeader = "\tBeschreibung\tEmpf\xE4nger\tBetreff\tText\tParameter\r\n";

// Builds a table with one template. Text and key go in as they are, so a tab or line break in
// either would shift the columns. table("Rechnung", "Betrag %1") run with the arguments Rechnung
// 4711 sends the text "Betrag 4711".
std::string table(const std::string& key, const std::string& text) {
    return kHeader + "\tVorlage\tanna@example.org\tBetreff\t" + text + "\t" + key + "\r\n";
}

// Creates the directory with its parents and hands the path back, so that a caller can append a
// file name in the same expression. A directory that already exists is fine.
std::string mkdirs(const std::string& path) {
    QDir().mkpath(QString::fromStdString(path));
    return path;
}

// Takes the bytes as UTF-8, so it suits paths and arguments but not the single-byte table texts.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// The copy lives in a directory of root's; the tree around it (home, XDG places) belongs to the test user.
class InstalledTest : public ::testing::Test {
protected:
    // Both checks are fatal: when one fails, gtest does not run the test body, so no test goes on
    // with the ids still at 0, which would be root's.
    void SetUp() override {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr) << "the tests run the program as the user nobody";
        m_uid = nobody->pw_uid;
        m_gid = nobody->pw_gid;
        ASSERT_EQ(::geteuid(), 0u) << "the tests run as root, to run the program as another user";
    }

    // Calling this creates the directory but not the file, so writeFile can follow at once and a
    // test without a table of the user's simply does not write one.
    std::string userTable() { return mkdirs(m_run.path("config/korvalo")) + "/Korvalo.cfg"; }
    std::string userLog() { return mkdirs(m_run.path("state/korvalo")) + "/Korvalo.log"; }
    // Ends in a slash because "new/" is appended to it; the notice below names the same directory
    // without the slash.
    std::string mailbox() const { return m_run.path("data/korvalo/mailbox/"); }
    // One entry per mail in new/, in the order fileNames gives. The offset 11 is the length of the
    // search text, CR LF included, so "\r\nSubject: Betreff\r\n" yields "Betreff". A mail without
    // such a line gives an empty string, which keeps the number of entries equal to the number of
    // mails. A folded subject would be cut at its first line.
    std::vector<std::string> inboxSubjects() const {
        std::vector<std::string> subjects;
        for (const std::string& name : fileNames(mailbox() + "new/")) {
            const std::string mail = readFile(mailbox() + "new/" + name);
            const auto at = mail.find("\r\nSubject: ");
            subjects.push_back(at == std::string::npos ? "" : mail.substr(at + 11, mail.find('\r', at + 11) - at - 11));
        }
        return subjects;
    }
    // The complete text expected on standard error, line end included, when a mail is sent without
    // any account configured.
    std::string noticeOfTheLocalMailbox() const {
        return "korvalo: kein Mailkonto eingerichtet: Mail im lokalen Postfach " + m_run.path("data/korvalo/mailbox") +
               " abgelegt\n";
    }

    // Runs the copy as root from a system program directory: a private mount of the copy's directory over
    // /usr/local/sbin, seen by the program alone.
    BinaryRun::Result runInstalledAsRoot(const QStringList& arguments) {
        // sh takes the first argument after the script as $0, here the copy's directory, and
        // passes the rest on as "$@". The && keeps a program that happens to be in /usr/local/sbin
        // from being run when the mount fails, and exec makes the exit code that of the program
        // itself. Mounting needs root, so tests call this before runAs.
        QStringList wrapper{
            QStringLiteral("-m"),
            QStringLiteral("--propagation"),
            QStringLiteral("private"),
            QStringLiteral("sh"),
            QStringLiteral("-c"),
            QStringLiteral("mount --bind \"$0\" /usr/local/sbin && exec /usr/local/sbin/korvalo \"$@\""),
            q(m_run.dir())};
        return m_run.runProgram(QStringLiteral("unshare"), wrapper + arguments);
    }

    // Each test gets a fresh fixture and with it a copy of its own, so tables, logs and mails of
    // one test cannot show up in another.
    BinaryRun m_run;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

// The table and log are found in the user's config and state directories, and the directory of the
// program gains no file from the run.
TEST_F(InstalledTest, AUserOfAProgramInADirectoryTheyCannotWriteKeepsTableAndLogInTheirOwnPlaces) {
    writeFile(userTable(), table("Rechnung", "Betrag %1"));
    writeFile(userLog(), "");
    // Taken once the test's own files are in place, so that the comparison at the end shows only
    // what the run added.
    const std::vector<std::string> before = fileNames(m_run.dir());
    m_run.runAs(m_uid, m_gid);

    const auto r = m_run.run({QStringLiteral("Rechnung"), QStringLiteral("4711")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Compared as a whole, not searched: a warning about the table or log would fail here too.
    EXPECT_EQ(r.err, noticeOfTheLocalMailbox());
    EXPECT_EQ(logMessages(userLog()), (std::vector<std::string>{"Mail wurde gesendet. Text=Betrag 4711"}));
    EXPECT_EQ(inboxSubjects(), (std::vector<std::string>{"Betreff"}));
    EXPECT_EQ(fileNames(m_run.dir()), before);
}

// Each table holds a key the other lacks, so the exit codes tell which one was read: "Daneben" is
// found, while "Eigen" fails with 65 although the user's own table has it. The two tables are not
// merged.
TEST_F(InstalledTest, ATableBesideTheProgramKeepsItsPlaceForAUserWhoCannotWriteThere) {
    writeFile(m_run.path("Korvalo.cfg"), table("Daneben", "von nebenan"));
    writeFile(userTable(), table("Eigen", "aus dem eigenen Verzeichnis"));
    m_run.runAs(m_uid, m_gid);

    const auto beside = m_run.run({QStringLiteral("Daneben")});
    EXPECT_EQ(beside.exitCode, 0) << beside.err;
    const auto own = m_run.run({QStringLiteral("Eigen")});
    EXPECT_EQ(own.exitCode, 65);
    EXPECT_NE(own.err.find("in " + m_run.path("Korvalo.cfg")), std::string::npos) << own.err;
}

// The same key stands in both tables with different texts, so the text in the log shows which
// table a run used. Root's run from the system directory and the user's run must both follow
// KORVALO_DIR.
TEST_F(InstalledTest, KorvaloDirHoldsTableAndLogWhereverTheProgramIs) {
    const std::string chosen = mkdirs(m_run.path("home/tables")) + "/";
    // The key is written here with the single byte \xE4 and passed below as a Unicode argument, so
    // the runs also depend on the two forms being matched.
    writeFile(chosen + "Korvalo.cfg", table("Gew\xE4hlt", "aus KORVALO_DIR"));
    writeFile(chosen + "Korvalo.log", "");
    writeFile(userTable(), table("Gew\xE4hlt", "aus dem Benutzerverzeichnis"));
    writeFile(userLog(), "");
    m_run.environment().insert(QStringLiteral("KORVALO_DIR"), q(chosen));

    // Root's run comes first, because runAs then switches m_run to the other user.
    const auto asRoot = runInstalledAsRoot({QStringLiteral("Gewählt")});
    EXPECT_EQ(asRoot.exitCode, 0) << asRoot.err;
    m_run.runAs(m_uid, m_gid);
    const auto asUser = m_run.run({QStringLiteral("Gewählt")});
    EXPECT_EQ(asUser.exitCode, 0) << asUser.err;

    // One line from each run, so both users wrote to the same log.
    EXPECT_EQ(logMessages(chosen + "Korvalo.log"),
              (std::vector<std::string>(2, "Mail wurde gesendet. Text=aus KORVALO_DIR")));
    EXPECT_EQ(readFile(userLog()), "");
}

// Through the bind mount the table and log of the copy lie right beside the program in
// /usr/local/sbin. They would be used in an ordinary directory, as the test of the table beside
// the program shows, but here the user's places must win.
TEST_F(InstalledTest, RootsInstalledProgramNeverUsesTheSystemDirectory) {
    writeFile(m_run.path("Korvalo.cfg"), table("Rechnung", "aus dem Programmverzeichnis"));
    writeFile(m_run.path("Korvalo.log"), "");
    writeFile(userTable(), table("Rechnung", "aus dem Benutzerverzeichnis"));
    writeFile(userLog(), "");

    const auto r = runInstalledAsRoot({QStringLiteral("Rechnung")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(logMessages(userLog()),
              (std::vector<std::string>{"Mail wurde gesendet. Text=aus dem Benutzerverzeichnis"}));
    // The log beside the program existed and root could write to it, so its staying empty shows
    // that it was passed over by choice and not for lack of rights.
    EXPECT_EQ(readFile(m_run.path("Korvalo.log")), "");

    // The help has to name the places this run would really use, not those beside the program.
    const auto help = runInstalledAsRoot({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find(m_run.path("config/korvalo/Korvalo.cfg")), std::string::npos) << help.out;
    EXPECT_NE(help.out.find(m_run.path("state/korvalo/Korvalo.log")), std::string::npos) << help.out;
}

// One call and its outcome. outStart is compared as a prefix, so the help text can change after
// its first words.
struct UsageCase {
    const char* name;
    QStringList arguments;
    int exitCode;
    const char* outStart; // nullptr: nothing on standard output
};

// With a second parameter, --help and --version are looked up as template keys like any other
// word; the table has no such key, hence 65 and the message about the missing template.
TEST(UsageTest, HelpAndVersionAnswerOnlyAsTheSoleParameter) {
    const UsageCase cases[] = {
        {"Help", {QStringLiteral("--help")}, 0, "Aufruf: korvalo "},
        {"HelpShort", {QStringLiteral("-h")}, 0, "Aufruf: korvalo "},
        {"Version", {QStringLiteral("--version")}, 0, "korvalo " KORVALO_VERSION "\n"},
        {"HelpWithAValueIsAKey", {QStringLiteral("--help"), QStringLiteral("x")}, 65, nullptr},
        {"VersionWithAValueIsAKey", {QStringLiteral("--version"), QStringLiteral("x")}, 65, nullptr},
    };
    for (const UsageCase& c : cases) {
        BinaryRun run;
        writeFile(run.path("Korvalo.cfg"), table("Rechnung", "Text"));
        const auto r = run.run(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << r.err;
        if (c.outStart == nullptr) {
            EXPECT_EQ(r.out, "") << c.name;
            EXPECT_NE(r.err.find("korvalo: keine Vorlage: "), std::string::npos) << c.name << r.err;
        } else {
            // substr shortens without an error when the output is shorter than the expected start,
            // so empty output is reported as a mismatch.
            EXPECT_EQ(r.out.substr(0, std::strlen(c.outStart)), c.outStart) << c.name;
            EXPECT_EQ(r.err, "") << c.name;
        }
    }
    // No table is written for this run: the help names the places even while the files are not
    // there.
    BinaryRun run;
    const auto help = run.run({QStringLiteral("--help")});
    for (const std::string& place : {run.path("Korvalo.cfg"), run.path("Korvalo.log"),
                                     run.path("config/korvalo/profiles.ini"), run.path("data/korvalo/mailbox")}) {
        EXPECT_NE(help.out.find(place), std::string::npos) << place << "\n" << help.out;
    }
}

// One failing call. The reason is searched for in standard error, so other output may stand around
// it.
struct ReasonCase {
    const char* name;
    std::optional<std::string> cfg; // nothing: no Korvalo.cfg
    QStringList arguments;
    int exitCode;
    std::string reason; // "<dir>" stands for the copy's directory
};

// The exit code separates the causes: 65 when no usable template is found for the key, 78 when the
// table itself is unusable, 64 when the call names no key. A missing table counts as 65, an empty
// one as 78.
TEST(ReasonTest, EveryUnattendedRunThatSentNothingSaysWhyOnStandardError) {
    const std::string aTable = table("Rechnung", "Betrag %1");
    std::string wide = kHeader;
    // Goes in before the closing CR LF, hence size() - 2. Six columns and five more make eleven,
    // one above the ten the message allows.
    wide.insert(wide.size() - 2, "\tA\tB\tC\tD\tE");
    const ReasonCase cases[] = {
        {"WrongKey",
         aTable,
         {QStringLiteral("Mahnung")},
         65,
         "korvalo: keine Vorlage: keine aktivierte Vorlage mit dem Schl\xC3\xBCssel \xE2\x80\x9EMahnung\xE2\x80\x9C in "
         "<dir>Korvalo.cfg\n"},
        {"DisabledTemplate",
         kHeader + "#\tV\ta@example.org\tS\tT\tRechnung\r\n",
         {QStringLiteral("Rechnung")},
         65,
         "korvalo: keine Vorlage: keine aktivierte Vorlage mit dem Schl\xC3\xBCssel \xE2\x80\x9ERechnung\xE2\x80\x9C "
         "in "
         "<dir>Korvalo.cfg\n"},
        {"SeparatedByBlanks",
         "x Beschreibung Empf\xE4nger Betreff Text Parameter\r\nx V a@example.org S T Rechnung\r\n",
         {QStringLiteral("Rechnung")},
         65,
         "korvalo: keine Vorlage: keine aktivierte Vorlage mit dem Schl\xC3\xBCssel \xE2\x80\x9ERechnung\xE2\x80\x9C "
         "in "
         "<dir>Korvalo.cfg (die Tabelle hat nur eine Spalte: nicht durch Tabulatoren getrennt?)\n"},
        {"EmptyText",
         table("Rechnung", ""),
         {QStringLiteral("Rechnung")},
         65,
         "korvalo: Vorlage ohne Text: die Vorlage \xE2\x80\x9ERechnung\xE2\x80\x9C in <dir>Korvalo.cfg hat keinen "
         "Text\n"},
        {"NoTable",
         std::nullopt,
         {QStringLiteral("Rechnung")},
         65,
         "korvalo: keine Vorlage: keine aktivierte Vorlage mit dem Schl\xC3\xBCssel \xE2\x80\x9ERechnung\xE2\x80\x9C "
         "in "
         "<dir>Korvalo.cfg (Tabelle fehlt)\n"},
        {"EmptyFile",
         "",
         {QStringLiteral("Rechnung")},
         78,
         "korvalo: Tabelle unbrauchbar: <dir>Korvalo.cfg enth\xC3\xA4lt keine Vorlagen\n"},
        {"HeaderOnly",
         kHeader,
         {QStringLiteral("Rechnung")},
         78,
         "korvalo: Tabelle unbrauchbar: <dir>Korvalo.cfg enth\xC3\xA4lt keine Vorlagen\n"},
        {"TooWide",
         wide + "\tV\ta@example.org\tS\tT\tRechnung\r\n",
         {QStringLiteral("Rechnung")},
         78,
         "korvalo: Tabelle unbrauchbar: <dir>Korvalo.cfg hat mehr als 10 Spalten\n"},
        {"EmptyKey",
         aTable,
         {QStringLiteral("?")},
         64,
         "korvalo: kein Schl\xC3\xBCssel: der erste Parameter nennt keinen Schl\xC3\xBCssel\n"},
    };
    for (const ReasonCase& c : cases) {
        BinaryRun run;
        // Without a value the file is not created at all, which differs from the empty string of
        // the EmptyFile case.
        if (c.cfg) {
            writeFile(run.path("Korvalo.cfg"), *c.cfg);
        }
        const auto r = run.run(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
        std::string reason = c.reason;
        // Replaces the first "<dir>" only, so a reason may contain it once; 5 is its length. The
        // EmptyKey reason names no path and stays as it is.
        if (const auto at = reason.find("<dir>"); at != std::string::npos) {
            reason.replace(at, 5, run.dir());
        }
        EXPECT_NE(r.err.find(reason), std::string::npos) << c.name << ": " << r.err;
        // A run could report a failure and still have delivered something, so the local mailbox is
        // looked at as well.
        EXPECT_EQ(fileNames(run.path("data/korvalo/mailbox/new")), std::vector<std::string>{}) << c.name;
    }
}

// With no LC_ variable and no LANG the program has no date conventions to go by and must fall back
// to day.month.year.
TEST(DateTest, WithoutALocaleTheLogHasGermanDates) {
    BinaryRun run;
    writeFile(run.path("Korvalo.cfg"), table("Rechnung", "Text"));
    writeFile(run.path("Korvalo.log"), "");
    // As cron or env -i starts it: nothing but the places.
    QProcessEnvironment bare;
    // The values come from the prepared environment, so even the bare run stays within the copy's
    // own directories.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        bare.insert(QLatin1String(name), run.environment().value(QLatin1String(name)));
    }
    run.environment() = bare;
    const auto r = run.run({QStringLiteral("Rechnung")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string log = readFile(run.path("Korvalo.log"));
    // Without the multiline option ^ matches only at the start of the log, so the first entry is
    // the one tested. The time of day may be absent.
    static const QRegularExpression german(
        QStringLiteral(R"(^\d\d\.\d\d\.\d{4}( \d\d:\d\d:\d\d)? Mail wurde gesendet)"));
    EXPECT_TRUE(german.match(QString::fromLatin1(log)).hasMatch()) << log;
}

} // namespace
